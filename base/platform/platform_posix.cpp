// POSIX side of the platform layer, also the browser's (emscripten's
// POSIX calls over the worker's file systems), where no library is loaded.
#if !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#endif
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/platform.h"
#include "native_calls.h"

namespace tolvex::platform {

#if !defined(__EMSCRIPTEN__)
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
#endif

#if defined(__EMSCRIPTEN__)
// A page loads no libraries: the encoder is not there to be had.
LibraryHandle load_encoder_library(const char *) { return nullptr; }

EntryAddress library_entry(LibraryHandle, const char *) { return nullptr; }

void release_library(LibraryHandle) {}
#else
LibraryHandle load_encoder_library(const char *program_directory) {
  const std::string beside =
      program_directory != nullptr && *program_directory != '\0' ? std::string(program_directory) : own_directory();
  if (!beside.empty()) {
    if (void *library = dlopen((beside + encoder_file).c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    // A program installed in bin/ finds the encoder where the libraries go.
    const std::string installed = beside + TOLVEX_LIBRARY_DIR_FROM_PROGRAMS + "/" + encoder_file;
    if (void *library = dlopen(installed.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  }
  // A bare name: the dynamic linker's standard search, which does not look
  // in the current directory.
  return dlopen(encoder_file, RTLD_NOW | RTLD_LOCAL);
}

EntryAddress library_entry(LibraryHandle library, const char *name) {
  return reinterpret_cast<EntryAddress>(dlsym(library, name));
}

void release_library(LibraryHandle library) { dlclose(library); }
#endif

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

int native::set_file_times(const char *name, std::int64_t time) {
  const timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
  return utimensat(AT_FDCWD, name, times, 0) == 0 ? 0 : -1;
}

int native::remove_file(const char *name) { return unlink(name) == 0 ? 0 : -1; }

int native::replace_file(const char *from, const char *to) { return rename(from, to) == 0 ? 0 : -1; }

int native::rename_to_new_name(const char *from, const char *to) {
#if defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // A filesystem or kernel without the flag: a second link is made only
  // where no name is, then the first name goes.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

int native::flush_to_disk(std::FILE *file) {
  if (std::fflush(file) != 0) return -1;
  return fdatasync(fileno(file)) == 0 ? 0 : -1;
}

std::FILE *native::open_regular_file(const char *name, bool &not_regular) {
  not_regular = false;
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    not_regular = true;
    close(fd);
    return nullptr;
  }
  // Reads of a regular file never wait; the flag is taken off all the same.
  std::FILE *file = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

std::int64_t stream_size(std::FILE *file) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

bool native::create_private_file(const char *name, bool take_leftover, OwnedFile &out) {
  out = OwnedFile();
  // No symbolic link is followed, and a FIFO without a reader fails at once
  // instead of blocking.
  const int fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (take_leftover ? 0 : O_EXCL), 0600);
  if (fd < 0) return false;
  struct stat held {};
  struct stat named {};
  const bool ours = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 1 && held.st_uid == geteuid() &&
                    flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                    // The name must still lead to the file we locked: another
                    // process may have removed it and made a new one meanwhile.
                    lstat(name, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
                    // Emptied only when it holds something: emptying a new, empty
                    // file would make the system write it out on close.
                    (lseek(fd, 0, SEEK_END) == 0 || ftruncate(fd, 0) == 0) && lseek(fd, 0, SEEK_SET) == 0 &&
                    fchmod(fd, 0600) == 0 &&
                    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  // The lock lives on a second descriptor, so closing the stream keeps it.
  const int lock = ours ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  std::FILE *file = lock >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (file == nullptr) {
    if (lock >= 0) close(lock);
    close(fd);
    // Made by us just now (the name was new): nothing of it stays.
    if (!take_leftover) unlink(name);
    errno = EACCES;
    return false;
  }
  out = OwnedFile(file, name, lock);
  return true;
}

void release_claim(std::intptr_t claim) {
  if (claim >= 0) close(static_cast<int>(claim));
}


FileIdentity identity_of(const struct stat &status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), true};
}

FileIdentity name_identity(const char *name) {
  struct stat status {};
  return stat(name, &status) == 0 ? identity_of(status) : FileIdentity{};
}

FileIdentity descriptor_identity(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 ? identity_of(status) : FileIdentity{};
}

FileAtName native::read_file_start(const char *name, char *buffer, std::size_t size, std::size_t &got) {
  got = 0;
  struct stat named {};
  if (lstat(name, &named) != 0) return errno == ENOENT ? FileAtName::none : FileAtName::other;
  if (!S_ISREG(named.st_mode)) return FileAtName::other;
  const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileAtName::other;
  struct stat held {};
  const ssize_t read_bytes = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) ? read(fd, buffer, size) : -1;
  close(fd);
  if (read_bytes < 0) return FileAtName::other;
  got = static_cast<std::size_t>(read_bytes);
  return FileAtName::regular;
}

std::FILE *native::create_new_file(const char *name) {
  const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE *file = fdopen(fd, "w+b");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    unlink(name);
    errno = error;
  }
  return file;
}

int native::make_file_shareable(std::FILE *file) {
  return fchmod(fileno(file), static_cast<mode_t>(0666 & ~native::current_umask())) == 0 ? 0 : -1;
}

bool random_bytes(void *dest, std::size_t count) {
  auto *p = static_cast<unsigned char *>(dest);
  // getentropy gives at most 256 bytes a call.
  for (std::size_t done = 0; done < count;) {
    const std::size_t part = count - done < 256 ? count - done : 256;
    if (getentropy(p + done, part) != 0) return false;
    done += part;
  }
  return true;
}

bool native::fallback_temp_directory(char *dest, std::size_t size, bool &made_for_call) {
  made_for_call = false;
  const std::string own = "/tmp/tolvex-" + std::to_string(geteuid());
  if (own.size() >= size) return false;
  mkdir(own.c_str(), 0700);
  struct stat status {};
  if (lstat(own.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
      (status.st_mode & 07777) == 0700) {
    std::memcpy(dest, own.c_str(), own.size() + 1);
    return true;
  }
  // The name is taken by something that is not ours: a directory of this
  // call alone.
  std::string fresh = "/tmp/tolvex-XXXXXX";
  if (fresh.size() >= size || mkdtemp(fresh.data()) == nullptr) return false;
  std::memcpy(dest, fresh.c_str(), fresh.size() + 1);
  made_for_call = true;
  return true;
}

int native::remove_directory(const char *name) { return rmdir(name) == 0 ? 0 : -1; }

// fseeko takes an off_t, 64 bits wherever files of 4 GiB are possible; an
// offset it cannot hold is refused rather than cut short.
int native::seek_file(std::FILE *file, std::int64_t offset, int origin) {
  const off_t position = static_cast<off_t>(offset);
  if (static_cast<std::int64_t>(position) != offset) {
    errno = EOVERFLOW;
    return -1;
  }
  return fseeko(file, position, origin) == 0 ? 0 : -1;
}

int make_private_directory(const char *name) { return mkdir(name, 0700) == 0 ? 0 : -1; }

std::int64_t environment_value(const char *name, char *dest, std::size_t size) {
  const char *value = std::getenv(name);
  if (value == nullptr) return -1;
  const std::size_t length = std::strlen(value);
  if (size != 0) dest[0] = '\0';
  if (length < size) std::memcpy(dest, value, length + 1);
  return static_cast<std::int64_t>(length);
}

// POSIX names are UTF-8 text already: nothing to convert (whether a name
// is valid UTF-8 is for the caller to judge, as for any name).
bool name_to_utf8(std::string_view name, std::string &utf8) {
  utf8.assign(name);
  return true;
}

bool name_from_utf8(std::string_view utf8, std::string &name) {
  name.assign(utf8);
  return true;
}

}  // namespace tolvex::platform
