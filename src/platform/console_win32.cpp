// Win32 side of the console text: the console shows code page 932 itself.
#include "platform/console.h"

namespace tolvex::platform {

void write_message_text(std::FILE *out, const char *text) { std::fputs(text, out); }

}  // namespace tolvex::platform
