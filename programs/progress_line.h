// The line that tolvex and tolvex-join draw over itself on standard error
// while they work, when standard error is a terminal.  It is kept one
// terminal row long, so that drawing it again leaves no rows of an older
// line behind, and it never draws over a note that waits for the end of its
// line: that line is ended first.
#ifndef TOLVEX_PROGRESS_LINE_H
#define TOLVEX_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tolvex::programs {

struct ProgressLine {
  bool enabled = false;          // standard error is a terminal and the run is not quiet
  bool shown = false;            // a progress line stands on standard error
  bool note_open = false;        // a note on the terminal waits for the end of its line
  bool note_ended_here = false;  // the progress line ended that note's line
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_drawn;
};

// Enables the line when standard error is a terminal and `quiet` is false.
void start_progress(ProgressLine &line, bool quiet);
// True when the line is enabled and a new one is due (ten a second at
// most); the caller then draws it.
bool progress_due(ProgressLine &line);
// Mebibytes a second since the start, for `bytes` done.
double progress_rate(const ProgressLine &line, std::uint64_t bytes);
// Draws "SUBJECT: FACTS" (just FACTS with no subject) over the line, the
// subject shown escaped and shortened from the front, then the whole line
// cut, to fit the terminal's width.
void draw_progress(ProgressLine &line, const std::string &subject, const std::string &facts);
// Clears the line, so that what follows starts on an empty row.
void clear_progress(ProgressLine &line);
// Writes the text of a note to `out`, clearing the line first; a line end
// that the progress line has given the note already is not given twice.
void show_note(ProgressLine &line, std::FILE *out, const char *text, std::size_t count);

}  // namespace tolvex::programs

#endif
