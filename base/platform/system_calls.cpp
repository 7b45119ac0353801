// The table of file calls, the same on every platform: the standard
// library's and the system's calls, unless a test has put in its own; and
// the routines of platform.h that go through it.
#include <atomic>

#include "base/platform.h"
#include "native_calls.h"

namespace tolvex::platform {
namespace {

// The standard library's functions wrapped, since they themselves are not
// to be taken by address.
constexpr SystemCalls standard_calls{
    [](const char *name, const char *mode) { return std::fopen(name, mode); },
    [](void *buffer, std::size_t size, std::size_t count, std::FILE *file) {
      return std::fread(buffer, size, count, file);
    },
    [](const void *buffer, std::size_t size, std::size_t count, std::FILE *file) {
      return std::fwrite(buffer, size, count, file);
    },
    [](std::FILE *file) { return std::fflush(file); },
    [](std::FILE *file) { return std::fclose(file); },
    [](std::FILE *file) { return std::ferror(file); },
    native::seek_file,
    native::create_private_file,
    native::set_file_times,
    native::remove_file,
    native::open_regular_file,
    native::create_new_file,
    native::read_file_start,
    native::flush_to_disk,
    native::make_file_shareable,
    native::replace_file,
    native::rename_to_new_name,
    native::remove_directory,
    [](std::FILE *file, std::fpos_t *position) { return std::fgetpos(file, position); },
    [](std::FILE *file, const std::fpos_t *position) { return std::fsetpos(file, position); }};

std::atomic<const SystemCalls *> calls_in_force{&standard_calls};

}  // namespace

const SystemCalls &system_calls() { return *calls_in_force.load(); }

const SystemCalls &standard_system_calls() { return standard_calls; }

void set_system_calls(const SystemCalls *replacement) {
  calls_in_force = replacement != nullptr ? replacement : &standard_calls;
}

bool create_private_file(const char *name, bool take_leftover, PrivateFile &out) {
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
