// One call of the splitter, whichever way the host gives its command: as a
// command text with a buffer for all its text (the Tolvex export), or as
// words with a sink that takes the text as it is written (the tolvex
// program).
#ifndef TOLVEX_CALL_H
#define TOLVEX_CALL_H

#include <cstddef>
#include <cstdint>

#include "api/output_buffer.h"
#include "split/run_state.h"

namespace tolvex {

// Runs the command made of `words` (the program word not among them), its
// text going to `sink` as it is written, with the program's `settings`.
// Returns the run code.
int run_words(std::uint32_t owner, const char *const *words, std::size_t count, const CallSink &sink,
              const ProgramSettings &settings);

// Cuts `command_text` into words and runs them, all text into `buffer` of
// `size` bytes.  Returns the result as the Tolvex export gives it.
std::int32_t run_text(std::uint32_t owner, const char *command_text, char *buffer, std::int32_t size);

}  // namespace tolvex

#endif
