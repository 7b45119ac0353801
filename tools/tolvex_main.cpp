// tolvex ARGS...: one Tolvex call with the arguments as its command text.
// Prints the call's text and exits with its run code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tolvex32.h"
#include "platform/console.h"

namespace {

// Large enough for the text of a whole run: 250 volumes of every source of
// a long command line.
constexpr std::size_t buffer_size = 4u << 20;

// Joins the arguments into a command text; a word with a space is quoted.
// False for a word holding a double quote, which a command text cannot carry.
bool build_command(int argc, char **argv, std::string &command) {
  for (int i = 1; i < argc; ++i) {
    if (std::strchr(argv[i], '"') != nullptr) {
      std::fprintf(stderr, "tolvex: %s: a double quote cannot be passed in a command text\n", argv[i]);
      return false;
    }
    if (i > 1) command += ' ';
    const bool quote = std::strchr(argv[i], ' ') != nullptr;
    if (quote) command += '"';
    command += argv[i];
    if (quote) command += '"';
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string command;
  if (!build_command(argc, argv, command)) return 2;
  std::vector<char> buffer(buffer_size);
  const std::int32_t result = Tolvex(0, command.c_str(), buffer.data(), static_cast<std::int32_t>(buffer.size()));
  tolvex::platform::write_message_text(stdout, buffer.data());
  std::fflush(stdout);
  if (result < 0) return 1;
  return result & ~TOLVEX_RESULT_FLAG;
}
