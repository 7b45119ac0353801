// Win32 side of the console text: the console shows code page 932 itself.
#include <io.h>
#include <windows.h>

#include "programs/console.h"

namespace tolvex::program_platform {

void write_message_text(std::FILE *out, const char *text) { std::fputs(text, out); }

bool is_terminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

std::size_t terminal_columns(std::FILE *stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (GetConsoleScreenBufferInfo(console, &info) == 0) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace tolvex::program_platform
