// Shows the library's code page 932 messages as readable text on a UTF-8
// terminal; anywhere else the bytes pass unchanged.
#ifndef TOLVEX_TOOLS_CP932_TEXT_H
#define TOLVEX_TOOLS_CP932_TEXT_H

#include <cstdio>

namespace tolvex_tools {

void write_cp932(std::FILE *out, const char *text);

}  // namespace tolvex_tools

#endif
