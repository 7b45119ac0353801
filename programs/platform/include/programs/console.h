// Text for a person at a console: the library's messages are code page 932
// bytes, which a UTF-8 terminal shows as readable text only when converted.
#ifndef TOLVEX_PROGRAMS_CONSOLE_H
#define TOLVEX_PROGRAMS_CONSOLE_H

#include <cstddef>
#include <cstdio>

namespace tolvex::program_platform {

// Writes `text` to `out`: converted line by line where `out` is a UTF-8
// terminal and a line is not UTF-8 already, unchanged anywhere else.
void write_message_text(std::FILE *out, const char *text);
// True when the stream is a terminal (a console), where a person reads it.
bool is_terminal(std::FILE *stream);
// Columns of the terminal that the stream shows on; 0 when it is no
// terminal or does not tell.
std::size_t terminal_columns(std::FILE *stream);

}  // namespace tolvex::program_platform

#endif
