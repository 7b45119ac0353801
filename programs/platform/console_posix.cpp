// POSIX side of the console text: code page 932 lines become UTF-8 on a
// UTF-8 terminal.
#include <iconv.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <string>

#include "programs/console.h"

namespace tolvex::program_platform {
namespace {

bool valid_utf8(const char *text, std::size_t size) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  for (std::size_t i = 0; i < size;) {
    const unsigned c = p[i];
    const std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
    if (extra == 4 || size - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// One line from code page 932 to UTF-8; false when it is not such text.
bool convert_line(iconv_t converter, const char *line, std::size_t size, std::string &out) {
  out.assign(size * 3 + 1, '\0');
  char *in = const_cast<char *>(line);
  std::size_t in_left = size;
  char *dest = out.data();
  std::size_t out_left = out.size();
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in, &in_left, &dest, &out_left) == static_cast<std::size_t>(-1)) return false;
  out.resize(out.size() - out_left);
  return true;
}

bool utf8_terminal(std::FILE *out) {
  if (!isatty(fileno(out))) return false;
  std::setlocale(LC_CTYPE, "");
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

}  // namespace

bool is_terminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

std::size_t terminal_columns(std::FILE *stream) {
  winsize size{};
  return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void write_message_text(std::FILE *out, const char *text) {
  iconv_t converter = utf8_terminal(out) ? iconv_open("UTF-8", "CP932") : reinterpret_cast<iconv_t>(-1);
  if (converter != reinterpret_cast<iconv_t>(-1)) {
    // File names are UTF-8 already; only lines that are not are the
    // library's code page 932 messages.
    std::string converted;
    while (*text != '\0') {
      const char *end = std::strchr(text, '\n');
      const std::size_t size = end != nullptr ? static_cast<std::size_t>(end - text) : std::strlen(text);
      if (!valid_utf8(text, size) && convert_line(converter, text, size, converted))
        std::fwrite(converted.data(), 1, converted.size(), out);
      else
        std::fwrite(text, 1, size, out);
      if (end == nullptr) break;
      std::fputc('\n', out);
      text = end + 1;
    }
    iconv_close(converter);
    return;
  }
  std::fputs(text, out);
}

}  // namespace tolvex::program_platform
