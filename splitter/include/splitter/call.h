// One call of the splitter, whichever way the host gives its command: as a
// command text with a buffer for all its text (the Tolvex export), or as
// words with a sink that takes the text as it is written (the tolvex
// program).
#ifndef TOLVEX_CALL_H
#define TOLVEX_CALL_H

#include <cstddef>
#include <cstdint>

#include "splitter/call_sink.h"

namespace tolvex::splitter {

// What the tolvex program asks of a call beyond its words; a call through
// the Tolvex export keeps the defaults.
struct ProgramSettings {
  // Where the program's own file is (platform::program_directory): the
  // encoder is looked for there first.  Null: beside this module.
  const char *program_directory = nullptr;
  // -o DIR/NAME puts the volumes into DIR (named after NAME, or after the
  // source when NAME is empty) instead of naming them after NAME alone.
  bool volumes_into_output_directory = false;
  // An existing file at a volume's name is replaced only when it is itself a
  // volume text; any other file refuses the source before its first volume.
  // A command line's --force turns it off.
  bool replace_only_volumes = false;
  // The words are a person's command line: the call's options and the
  // program's own (-q/--quiet, --force, -h/--help, -V/--version, and "--",
  // after which every word is a file), read whole before anything is made.
  // A number out of its range, an unknown option, an option without its
  // value, no mode before the first file or no file at all refuse the
  // command (CallSink::command_refused); else the program learns what the
  // command asks (CallSink::command_read) and answers where the temporary
  // files go.
  bool command_line = false;
};

// Runs the command made of `words` (the program word not among them), its
// text going to `sink` as it is written, with the program's `settings`.
// Returns the run code; for a command line, run_bad_command when it was
// refused and run_ok when the program's answer ended the call before
// anything was made.
int run_words(std::uint32_t owner, const char *const *words, std::size_t count, const CallSink &sink,
              const ProgramSettings &settings);

// Cuts `command_text` into words and runs them, all text into `buffer` of
// `size` bytes.  Returns the result as the Tolvex export gives it.
std::int32_t run_text(std::uint32_t owner, const char *command_text, char *buffer, std::int32_t size);

}  // namespace tolvex::splitter

#endif
