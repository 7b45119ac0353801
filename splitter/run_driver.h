// The run of one call: options, then each source cut into its volumes.
#ifndef TOLVEX_RUN_DRIVER_H
#define TOLVEX_RUN_DRIVER_H

#include "run_state.h"
#include "tolvex32.h"

namespace tolvex::splitter {

// Takes the place of a program name as word 0 of a call's words, and is the
// subject of the messages that concern the call itself.
inline constexpr const char *program_word = "TOLVEX32.DLL";

// Run codes (the result of a call adds 0x8000 to a positive one).
inline constexpr int run_ok = TOLVEX_RUN_OK;
inline constexpr int run_create_error = TOLVEX_RUN_CREATE_ERROR;
inline constexpr int run_cant_split = TOLVEX_RUN_CANT_SPLIT;
inline constexpr int run_open_error = TOLVEX_RUN_OPEN_ERROR;
inline constexpr int run_too_many_volumes = TOLVEX_RUN_TOO_MANY_VOLUMES;
inline constexpr int run_bad_command = TOLVEX_RUN_BAD_COMMAND;
inline constexpr int run_source_refused = TOLVEX_RUN_SOURCE_REFUSED;
inline constexpr int run_cut_failed = TOLVEX_RUN_CUT_FAILED;

// An option group is a '-' followed by at least one letter; a lone "-" is a
// source (standard input).
bool is_option_group(const char *word);
// Walks words 1..count-1 of `words` (word 0 is the program word) with the
// settings of `run` reset to their defaults, and returns the run code of the
// last source processed.  A program's command line is read whole first
// (read_command_line), and may end the call there.
int split_main(RunState &run, int count, char **words);

}  // namespace tolvex::splitter

#endif
