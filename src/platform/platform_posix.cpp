// POSIX side of the platform layer.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace tolvex::platform {
namespace {

constexpr const char *encoder_file = "libnusk32.so";

// The directory of the module that holds this code (libtolvex32.so, or the
// program it is linked into), as Windows searches the application's
// directory first.  Empty when it cannot be told.
std::string own_directory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&own_directory), &info) == 0 || info.dli_fname == nullptr) return {};
  const char *slash = std::strrchr(info.dli_fname, '/');
  if (slash == nullptr) return {};
  return std::string(info.dli_fname, static_cast<std::size_t>(slash - info.dli_fname) + 1);
}

}  // namespace

LibraryHandle load_encoder_library() {
  const std::string beside = own_directory();
  if (!beside.empty()) {
    if (void *library = dlopen((beside + encoder_file).c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  }
  // A bare name: the dynamic linker's standard search, which does not look
  // in the current directory.
  return dlopen(encoder_file, RTLD_NOW | RTLD_LOCAL);
}

EntryAddress library_entry(LibraryHandle library, const char *name) {
  return reinterpret_cast<EntryAddress>(dlsym(library, name));
}

void release_library(LibraryHandle library) { dlclose(library); }

int stream_descriptor(std::FILE *file) { return fileno(file); }

void set_binary_mode(std::FILE *) {}

bool stream_seekable(std::FILE *file) { return lseek(fileno(file), 0, SEEK_CUR) != -1; }

bool descriptor_is_directory(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
}

std::int64_t descriptor_mtime(int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return static_cast<std::int64_t>(std::time(nullptr));
  return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

int set_file_times(const char *name, std::int64_t time) {
  const timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
  return utimensat(AT_FDCWD, name, times, 0) == 0 ? 0 : -1;
}

int remove_file(const char *name) { return unlink(name) == 0 ? 0 : -1; }

int replace_file(const char *from, const char *to) { return rename(from, to) == 0 ? 0 : -1; }

std::int64_t stream_size(std::FILE *file) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

bool create_private_file(const char *name, PrivateFile &out) {
  out = PrivateFile{};
  // No symbolic link is followed, and a FIFO without a reader fails at once
  // instead of blocking.
  const int fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat held {};
  struct stat named {};
  const bool ours = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 1 && held.st_uid == geteuid() &&
                    flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                    // The name must still lead to the file we locked: another
                    // process may have removed it and made a new one meanwhile.
                    lstat(name, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
                    ftruncate(fd, 0) == 0 && fchmod(fd, 0600) == 0 &&
                    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  // The lock lives on a second descriptor, so closing the stream keeps it.
  const int lock = ours ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  std::FILE *file = lock >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (file == nullptr) {
    if (lock >= 0) close(lock);
    close(fd);
    return false;
  }
  out.file = file;
  out.lock = lock;
  return true;
}

void release_private_file(PrivateFile &held) {
  if (held.lock >= 0) close(static_cast<int>(held.lock));
  held = PrivateFile{};
}

std::int64_t environment_value(const char *name, char *dest, std::size_t size) {
  const char *value = std::getenv(name);
  if (value == nullptr) return -1;
  const std::size_t length = std::strlen(value);
  if (size != 0) dest[0] = '\0';
  if (length < size) std::memcpy(dest, value, length + 1);
  return static_cast<std::int64_t>(length);
}

}  // namespace tolvex::platform
