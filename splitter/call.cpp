#include "splitter/call.h"

#include <array>
#include <memory>
#include <new>

#include "tokenizer.h"
#include "run_driver.h"
#include "tolvex32.h"

namespace tolvex::splitter {
namespace {

// Room for the text written between two hand-overs to a sink: one line of
// the library, or one note of the encoder.
constexpr std::size_t scratch_size = 4096;

// Everything one call works on.  Made afresh by every call and dropped when
// it returns, so calls from two threads never meet.
struct CallState {
  explicit CallState(std::uint32_t owner) : run(output, owner) {}
  OutputBuffer output;
  WordBuffer word;                                       // collects one word of a command text
  std::array<char *, argument_slots> argument_vector{};  // program word, words, null
  std::array<char, scratch_size> scratch{};              // the buffer when the text goes to a sink
  RunState run;
};

const char *refusal(WordsStatus status) {
  switch (status) {
    case WordsStatus::too_many_words: return ":too many words (at most 4094)";
    case WordsStatus::word_too_long: return ":word too long (at most 8191 bytes)";
    default: return ":out of memory for the command words";
  }
}

// On the heap: the call's buffers are larger than a host thread's stack
// may allow.  Null when there is no memory for it.
std::unique_ptr<CallState> new_call(std::uint32_t owner) {
  return std::unique_ptr<CallState>(new (std::nothrow) CallState(owner));
}

int run_argument_vector(CallState &call, std::size_t count) {
  call.argument_vector[0] = const_cast<char *>(program_word);
  return split_main(call.run, static_cast<int>(count) + 1, call.argument_vector.data());
}

}  // namespace

int run_words(std::uint32_t owner, const char *const *words, std::size_t count, const CallSink &sink,
              const ProgramSettings &settings) {
  const std::unique_ptr<CallState> call = new_call(owner);
  if (call == nullptr) {
    sink.failure(sink.context, program_word, ":out of memory for the call", 0);
    return run_bad_command;
  }
  open_output(call->output, call->scratch.data(), static_cast<std::int32_t>(call->scratch.size()));
  call->output.sink = &sink;
  call->run.program = settings;
  int run_code = run_bad_command;
  if (count > max_words) {
    report(call->output, program_word, refusal(WordsStatus::too_many_words));
  } else {
    for (std::size_t i = 0; i < count; ++i) call->argument_vector[i + 1] = const_cast<char *>(words[i]);
    call->argument_vector[count + 1] = nullptr;
    run_code = run_argument_vector(*call, count);
  }
  return run_code;
}

std::int32_t run_text(std::uint32_t owner, const char *command_text, char *buffer, std::int32_t size) {
  if (buffer == nullptr || size < 1) return TOLVEX_RESULT_BAD_BUFFER;
  const std::unique_ptr<CallState> call = new_call(owner);
  if (call == nullptr) {
    OutputBuffer output;
    open_output(output, buffer, size);
    report(output, program_word, ":out of memory for the call");
    return TOLVEX_RESULT_FLAG + run_bad_command;
  }
  open_output(call->output, buffer, size);
  int run_code = run_bad_command;
  if (command_text == nullptr) {
    report(call->output, program_word, ":no command text");
  } else {
    const WordsResult words = tokenize_command(call->word, &call->argument_vector[1], command_text);
    if (words.status != WordsStatus::ok) {
      report(call->output, program_word, refusal(words.status));
    } else {
      run_code = run_argument_vector(*call, words.count);
      release_words(&call->argument_vector[1], words.count);
    }
  }
  return run_code <= 0 ? run_code : TOLVEX_RESULT_FLAG + run_code;
}

}  // namespace tolvex::splitter
