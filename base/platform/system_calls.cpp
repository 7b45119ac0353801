// The table of file calls, the same on every platform: the standard
// library's and the system's calls, unless a test has put in its own; and
// the routines of platform.h that go through it.
#include <atomic>

#include "base/owned_file.h"
#include "base/platform.h"
#include "native_calls.h"

namespace tolvex::platform {
namespace {

// The standard library's functions wrapped, since they themselves are not
// to be taken by address.  Each call is given by its member's name: two
// calls of one signature cannot trade places unnoticed.
constexpr SystemCalls standard_calls{
    .open = [](const char *name, const char *mode) { return std::fopen(name, mode); },
    .read = [](void *buffer, std::size_t size, std::size_t count, std::FILE *file) {
      return std::fread(buffer, size, count, file);
    },
    .write = [](const void *buffer, std::size_t size, std::size_t count, std::FILE *file) {
      return std::fwrite(buffer, size, count, file);
    },
    .flush = [](std::FILE *file) { return std::fflush(file); },
    .close = [](std::FILE *file) { return std::fclose(file); },
    .error = [](std::FILE *file) { return std::ferror(file); },
    .seek = native::seek_file,
    .create_private = native::create_private_file,
    .set_times = native::set_file_times,
    .remove = native::remove_file,
    .open_regular = native::open_regular_file,
    .create_new = native::create_new_file,
    .read_start = native::read_file_start,
    .flush_to_disk = native::flush_to_disk,
    .make_shareable = native::make_file_shareable,
    .replace = native::replace_file,
    .rename_new = native::rename_to_new_name,
    .remove_directory = native::remove_directory,
    .get_position = [](std::FILE *file, std::fpos_t *position) { return std::fgetpos(file, position); },
    .set_position = [](std::FILE *file, const std::fpos_t *position) { return std::fsetpos(file, position); }};

std::atomic<const SystemCalls *> calls_in_force{&standard_calls};

}  // namespace

const SystemCalls &system_calls() { return *calls_in_force.load(); }

const SystemCalls &standard_system_calls() { return standard_calls; }

void set_system_calls(const SystemCalls *replacement) {
  calls_in_force = replacement != nullptr ? replacement : &standard_calls;
}

bool create_private_file(const char *name, bool take_leftover, OwnedFile &out) {
  return system_calls().create_private(name, take_leftover, out);
}

int set_file_times(const char *name, std::int64_t time) { return system_calls().set_times(name, time); }

// An interruption handler calls it too: one lock-free load and a call.
int remove_file(const char *name) { return system_calls().remove(name); }

std::FILE *open_regular_file(const char *name, bool &not_regular) {
  return system_calls().open_regular(name, not_regular);
}

std::FILE *create_new_file(const char *name) { return system_calls().create_new(name); }

FileAtName read_file_start(const char *name, char *buffer, std::size_t size, std::size_t &got) {
  return system_calls().read_start(name, buffer, size, got);
}

int flush_to_disk(std::FILE *file) { return system_calls().flush_to_disk(file); }

int make_file_shareable(std::FILE *file) { return system_calls().make_shareable(file); }

int replace_file(const char *from, const char *to) { return system_calls().replace(from, to); }

int rename_to_new_name(const char *from, const char *to) { return system_calls().rename_new(from, to); }

int remove_directory(const char *name) { return system_calls().remove_directory(name); }

}  // namespace tolvex::platform
