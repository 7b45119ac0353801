#include "progress_line.h"

#include <algorithm>

#include "programs/console.h"
#include "base/display_name.h"

namespace tolvex::programs {
namespace {

// The width of a terminal that does not tell its own.
constexpr std::size_t assumed_columns = 80;

// Bytes in the character that begins with `lead`, and the columns it takes
// at most: a character beyond ASCII may be a wide one.
// The text is shown text (display_name), so every byte beyond ASCII in it
// begins or continues a valid character.
std::size_t character_bytes(unsigned char lead) { return shown_character_bytes(lead); }
std::size_t character_columns(unsigned char lead) { return lead < 0x80 ? 1 : 2; }

std::size_t columns_of(const std::string &text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size(); i += character_bytes(static_cast<unsigned char>(text[i])))
    columns += character_columns(static_cast<unsigned char>(text[i]));
  return columns;
}

// The longest start of `text` that takes at most `columns`.
std::string first_columns(const std::string &text, std::size_t columns) {
  std::size_t used = 0, end = 0;
  while (end < text.size()) {
    const auto lead = static_cast<unsigned char>(text[end]);
    if (used + character_columns(lead) > columns) break;
    used += character_columns(lead);
    end += character_bytes(lead);
  }
  return text.substr(0, std::min(end, text.size()));
}

// The longest end of `text` that takes at most `columns`.
std::string last_columns(const std::string &text, std::size_t columns) {
  std::size_t start = 0;
  while (start < text.size() && columns_of(text.substr(start)) > columns)
    start += character_bytes(static_cast<unsigned char>(text[start]));
  return text.substr(std::min(start, text.size()));
}

}  // namespace

void start_progress(ProgressLine &line, bool quiet) {
  line.enabled = !quiet && program_platform::is_terminal(stderr);
  line.started = std::chrono::steady_clock::now();
}

bool progress_due(ProgressLine &line) {
  if (!line.enabled) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - line.last_drawn < std::chrono::milliseconds(100)) return false;
  line.last_drawn = now;
  return true;
}

double progress_rate(const ProgressLine &line, std::uint64_t bytes) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - line.started).count();
  return seconds > 0 ? static_cast<double>(bytes) / (1 << 20) / seconds : 0.0;
}

void draw_progress(ProgressLine &line, const std::string &subject, const std::string &facts) {
  if (!line.enabled) return;
  // The last column stays free: a terminal that wraps on writing it would
  // leave the cursor on the next row.
  const std::size_t known = program_platform::terminal_columns(stderr);
  const std::size_t room = (known != 0 ? known : assumed_columns) - 1;
  std::string text = facts;
  if (!subject.empty()) {
    std::string name = display_name(subject);
    const std::size_t facts_columns = columns_of(facts) + 2;
    if (columns_of(name) + facts_columns > room)
      name = room > facts_columns + 3 ? "..." + last_columns(name, room - facts_columns - 3) : "";
    if (!name.empty()) text = name + ": " + facts;
  }
  text = first_columns(text, room);
  if (line.note_open) {
    std::fputc('\n', stderr);
    line.note_open = false;
    line.note_ended_here = true;
  }
  std::fputs(("\r\033[K" + text).c_str(), stderr);
  std::fflush(stderr);
  line.shown = true;
}

void clear_progress(ProgressLine &line) {
  if (!line.shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  line.shown = false;
}

void show_note(ProgressLine &line, std::FILE *out, const char *text, std::size_t count) {
  clear_progress(line);
  if (line.note_ended_here && count != 0 && text[0] == '\n') {
    ++text;
    --count;
  }
  line.note_ended_here = false;
  if (count == 0) return;
  program_platform::write_message_text(out, std::string(text, count).c_str());
  std::fflush(out);
  // Only a note on the same terminal shares its rows with the progress line.
  if (program_platform::is_terminal(out)) line.note_open = text[count - 1] != '\n';
}

}  // namespace tolvex::programs
