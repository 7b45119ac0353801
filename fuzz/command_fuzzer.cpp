// The command text of a Tolvex call: the tokenizer, the option walk, the
// plan and the cut, with every file kept in memory and no encoder loaded.
//
// Input: one byte that sizes the host's buffer, the command text up to a
// zero byte, then the bytes every source name opens to.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "splitter/encoder_bridge.h"
#include "nusk32.h"
#include "base/platform.h"
#include "tolvex32.h"

namespace {

using tolvex::OwnedFile;

// What every source name opens to in this input.
std::string source_bytes;

// Room of an in-memory slice or spool: more than any source of a fuzz input.
constexpr std::size_t memory_file_size = 1 << 16;

std::FILE *open_in_memory(const char *, const char *) {
  // An empty source is one that cannot be opened: fmemopen needs a byte.
  if (source_bytes.empty()) return nullptr;
  return fmemopen(source_bytes.data(), source_bytes.size(), "rb");
}

// No name is made, so none is removed.
bool create_in_memory(const char *, bool, OwnedFile &out) {
  out = OwnedFile(fmemopen(nullptr, memory_file_size, "w+b"));
  return bool(out);
}

// The standard calls on streams, with opening, making, changing and
// removing files kept in memory; filled in once at start.
tolvex::platform::SystemCalls in_memory;

// The encoder: takes every volume and leaves a short note where there is room.
int32_t NUSK_CALL accepting_nusk(uint32_t, const char *arguments, char *output, int32_t room) {
  if (arguments == nullptr) std::abort();
  if (room >= 3) std::memcpy(output, "v\n", 3);
  return 0;
}

int library_token;
const tolvex::splitter::EncoderLoader no_library{
    [](const char *) -> tolvex::platform::LibraryHandle { return &library_token; },
    [](tolvex::platform::LibraryHandle, const char *) {
      return reinterpret_cast<tolvex::platform::EntryAddress>(&accepting_nusk);
    },
    [](tolvex::platform::LibraryHandle) {}};

bool known_result(int32_t result) {
  if (result == 0) return true;
  const int32_t run_code = result - TOLVEX_RESULT_FLAG;
  return run_code == TOLVEX_RUN_CREATE_ERROR || (run_code >= TOLVEX_RUN_CANT_SPLIT && run_code <= TOLVEX_RUN_CUT_FAILED);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Temporary names point into a directory that is never made: the file
  // calls above never reach the disk.
  setenv("TEMP", "/nonexistent-tolvex-fuzz", 1);
  in_memory = tolvex::platform::standard_system_calls();
  in_memory.open = open_in_memory;
  in_memory.create_private = create_in_memory;
  in_memory.set_times = [](const char *, std::int64_t) { return 0; };
  in_memory.remove = [](const char *) { return 0; };
  tolvex::platform::set_system_calls(&in_memory);
  tolvex::splitter::set_encoder_loader(&no_library);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const auto *text = reinterpret_cast<const char *>(data + 1);
  const std::size_t rest = size - 1;
  const auto end = static_cast<std::size_t>(std::find(text, text + rest, '\0') - text);
  const std::string command(text, end);
  source_bytes.assign(end < rest ? text + end + 1 : text + rest, text + rest);

  // Exactly the host's size, so that a write past it is caught.
  const std::size_t buffer_size = 1 + static_cast<std::size_t>(data[0]) * 64;
  std::vector<char> buffer(buffer_size, '\x7f');
  const int32_t result = Tolvex(0, command.c_str(), buffer.data(), static_cast<int32_t>(buffer_size));
  if (!known_result(result)) std::abort();
  // The text ends within the buffer.
  if (std::memchr(buffer.data(), '\0', buffer_size) == nullptr) std::abort();
  if (TolvexGetRunning() != 0) std::abort();
  return 0;
}
