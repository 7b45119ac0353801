// Win32 side of the console text: the console shows code page 932 itself.
#include <io.h>

#include "platform/console.h"

namespace tolvex::platform {

void write_message_text(std::FILE *out, const char *text) { std::fputs(text, out); }

bool is_terminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

}  // namespace tolvex::platform
