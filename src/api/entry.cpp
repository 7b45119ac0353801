// The exported entry points and the frame of one call.
#include <array>
#include <atomic>
#include <new>

#include "api/output_buffer.h"
#include "api/tokenizer.h"
#include "split/run_driver.h"
#include "tolvex32.h"

namespace tolvex {
namespace {

// Raised on entry to Tolvex and lowered on its way out; read from any thread.
// The only state the calls of a process share.
std::atomic<std::int32_t> running_count{0};

// Everything one call works on.  Made afresh by every call and dropped when
// it returns, so calls from two threads never meet.
struct CallState {
  explicit CallState(std::uint32_t owner) : run(output, owner) {}
  OutputBuffer output;
  WordBuffer word;                                          // collects one word of the command
  std::array<char *, argument_slots> argument_vector{};     // program word, words, null
  RunState run;
};

const char *refusal(SplitStatus status) {
  switch (status) {
    case SplitStatus::too_many_words: return ":too many words (at most 4094)";
    case SplitStatus::word_too_long: return ":word too long (at most 8191 bytes)";
    default: return ":out of memory for the command words";
  }
}

std::int32_t run_call(CallState &call, const char *command_text) {
  OutputBuffer &output = call.output;
  if (command_text == nullptr) {
    report(output, program_word, ":no command text");
    return TOLVEX_RESULT_FLAG + run_bad_command;
  }
  call.argument_vector[0] = const_cast<char *>(program_word);
  const SplitResult words = split_command(call.word, &call.argument_vector[1], command_text);
  if (words.status != SplitStatus::ok) {
    report(output, program_word, refusal(words.status));
    return TOLVEX_RESULT_FLAG + run_bad_command;
  }
  const int run_code = split_main(call.run, static_cast<int>(words.count) + 1, call.argument_vector.data());
  release_words(&call.argument_vector[1], words.count);
  return run_code <= 0 ? run_code : TOLVEX_RESULT_FLAG + run_code;
}

std::int32_t start_call(std::uint32_t owner, const char *command_text, char *buffer, std::int32_t size) {
  if (buffer == nullptr || size < 1) return TOLVEX_RESULT_BAD_BUFFER;
  // On the heap: the call's buffers are larger than a host thread's stack
  // may allow.
  CallState *call = new (std::nothrow) CallState(owner);
  if (call == nullptr) {
    OutputBuffer output;
    open_output(output, buffer, size);
    report(output, program_word, ":out of memory for the call");
    return TOLVEX_RESULT_FLAG + run_bad_command;
  }
  open_output(call->output, buffer, size);
  const std::int32_t result = run_call(*call, command_text);
  delete call;
  return result;
}

}  // namespace
}  // namespace tolvex

extern "C" TOLVEX_EXPORT std::int32_t TOLVEX_CALL Tolvex(std::uint32_t owner, const char *commandText, char *buffer,
                                                        std::int32_t bufferSize) {
  ++tolvex::running_count;
  const std::int32_t result = tolvex::start_call(owner, commandText, buffer, bufferSize);
  --tolvex::running_count;
  return result;
}

extern "C" TOLVEX_EXPORT std::int32_t TOLVEX_CALL TolvexGetRunning(void) {
  return tolvex::running_count.load() != 0 ? 1 : 0;
}
