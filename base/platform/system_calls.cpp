// The stream calls of the library, the same on every platform: the standard
// library's, unless a test has put in its own.
#include <atomic>

#include "base/platform.h"

namespace tolvex::platform {
namespace {

// Wrapped, since the standard library's functions themselves are not to be
// taken by address.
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
    [](std::FILE *file, long offset, int origin) { return std::fseek(file, offset, origin); },
    create_private_file,
    set_file_times,
    remove_file,
    open_regular_file,
    [](std::FILE *file, std::fpos_t *position) { return std::fgetpos(file, position); },
    [](std::FILE *file, const std::fpos_t *position) { return std::fsetpos(file, position); }};

std::atomic<const SystemCalls *> calls_in_force{&standard_calls};

}  // namespace

const SystemCalls &system_calls() { return *calls_in_force.load(); }

const SystemCalls &standard_system_calls() { return standard_calls; }

void set_system_calls(const SystemCalls *replacement) {
  calls_in_force = replacement != nullptr ? replacement : &standard_calls;
}

}  // namespace tolvex::platform
