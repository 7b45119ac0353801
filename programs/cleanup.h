// What an interruption (Ctrl-C, SIGTERM, a closed terminal) must not leave
// behind, for both programs: the names of the run's temporary files and
// directories, and the note the program prints as it ends.  The handler
// runs at any moment, so a name is written whole before it is marked, and
// a note is prepared in a buffer the handler is not reading.
#ifndef TOLVEX_PROGRAMS_CLEANUP_H
#define TOLVEX_PROGRAMS_CLEANUP_H

#include <string>

namespace tolvex::programs {

enum class Leftover { file, directory };

// Marks `path` for removal on an interruption.  Directories are removed
// after the files, the last marked first, so a directory made inside
// another goes before it.  A path too long to keep, or beyond the slots
// there are, is not marked.
void mark_leftover(const std::string &path, Leftover kind = Leftover::file);
// The name is the program's again (removed, renamed or kept on purpose).
void unmark_leftover(const std::string &path);
// Removes what is marked, as the handler does.
void remove_leftovers();

// The note written to standard error when an interruption ends the run,
// after clearing the progress line when `clear_line` (standard error is a
// terminal).  Empty: no note.
void prepare_interruption_note(const std::string &note);
void clear_line_on_interruption(bool clear_line);

// Has an interruption write the note, remove the leftovers and end the
// program as interrupted.
void clean_up_on_interruption();

}  // namespace tolvex::programs

#endif
