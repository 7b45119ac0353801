// The exported entry points and the frame of one call.
#include <array>
#include <atomic>

#include "api/output_buffer.h"
#include "api/tokenizer.h"
#include "split/run_driver.h"
#include "tolvex32.h"

namespace tolvex {
namespace {

// Raised on entry to Tolvex and lowered on its way out; read from any thread.
std::atomic<std::int32_t> running_count{0};

// The argument vector: program word, words, null.  One per process.
std::array<char *, argument_slots> argument_vector{};

const char *refusal(SplitStatus status) {
  switch (status) {
    case SplitStatus::too_many_words: return ":too many words (at most 4094)";
    case SplitStatus::word_too_long: return ":word too long (at most 8191 bytes)";
    default: return ":out of memory for the command words";
  }
}

std::int32_t run_call(std::uint32_t owner, const char *command_text, char *buffer, std::int32_t size) {
  if (buffer == nullptr || size < 1) return TOLVEX_RESULT_BAD_BUFFER;
  open_output(buffer, size);
  if (command_text == nullptr) {
    report(program_word, ":no command text");
    return TOLVEX_RESULT_FLAG + run_bad_command;
  }
  argument_vector[0] = const_cast<char *>(program_word);
  const SplitResult words = split_command(&argument_vector[1], command_text);
  if (words.status != SplitStatus::ok) {
    report(program_word, refusal(words.status));
    return TOLVEX_RESULT_FLAG + run_bad_command;
  }
  const int run_code = split_main(owner, static_cast<int>(words.count) + 1, argument_vector.data());
  release_words(&argument_vector[1], words.count);
  return run_code <= 0 ? run_code : TOLVEX_RESULT_FLAG + run_code;
}

}  // namespace
}  // namespace tolvex

extern "C" TOLVEX_EXPORT std::int32_t TOLVEX_CALL Tolvex(std::uint32_t owner, const char *commandText, char *buffer,
                                                        std::int32_t bufferSize) {
  ++tolvex::running_count;
  const std::int32_t result = tolvex::run_call(owner, commandText, buffer, bufferSize);
  --tolvex::running_count;
  return result;
}

extern "C" TOLVEX_EXPORT std::int32_t TOLVEX_CALL TolvexGetRunning(void) {
  return tolvex::running_count.load() != 0 ? 1 : 0;
}
