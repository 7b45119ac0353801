// A person's command line (the tolvex program's words): the call's options
// mixed with the program's own, read whole and strictly before anything is
// made, so that a command that makes no sense cuts nothing.
#ifndef TOLVEX_COMMAND_LINE_H
#define TOLVEX_COMMAND_LINE_H

#include "run_state.h"

namespace tolvex::splitter {

// The words after "--" are files, however they are spelt.
inline constexpr const char *end_of_options = "--";

// Reads words 1..count-1 with the grammar of a command line and tells the
// sink what it found: the line of a refused command (command_refused), or
// the command's facts (command_read), whose answer may end the call or name
// the directory of its temporary files.  True when the call goes on;
// `temp_directory` is then that directory, or null for the lookup.
// `refused` tells whether it ended on a refusal.
bool read_command_line(RunState &run, int count, char **words, const char *&temp_directory, bool &refused);

}  // namespace tolvex::splitter

#endif
