// Small routines on the text of mail shared by its readers: blanks,
// letters in any case, hex digits, UTF-8.
#ifndef TOLVEX_JOINER_MAIL_TEXT_H
#define TOLVEX_JOINER_MAIL_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex::joiner {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The same letters in any case.
inline bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Blanks and carriage returns taken off at either end.
inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The value of a hex digit in either case; -1 for another character.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends a character as UTF-8; one that is no character (0, a surrogate,
// beyond U+10FFFF) as U+FFFD.
void append_utf8(std::uint32_t code, std::string &out);

}  // namespace tolvex::joiner

#endif
