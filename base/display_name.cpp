#include "base/display_name.h"

#include <cstddef>
#include <utility>

#include "base/cp932.h"

namespace tolvex {
namespace {

bool in_range(unsigned char c, unsigned low, unsigned high) { return c >= low && c <= high; }

// Characters that show nothing of their own but change how the text around
// them is shown: the format controls (Unicode category Cf: direction
// overrides and isolates, marks, joiners, invisible operators, tags) and
// the line and paragraph separators.  A name holding one can pass for
// another, or turn a message around.
constexpr std::pair<char32_t, char32_t> invisible_controls[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool invisible_control(char32_t code) {
  for (const auto &[low, high] : invisible_controls)
    if (code >= low && code <= high) return true;
  return false;
}

// Length of the valid UTF-8 character at text[i] that may be shown as it
// is; 0 when the byte there must be escaped.
std::size_t utf8_character(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return c < 0x20 || c == 0x7F ? 0 : 1;
  std::size_t length = 0;
  unsigned second_low = 0x80, second_high = 0xBF;
  if (in_range(c, 0xC2, 0xDF)) {
    length = 2;
  } else if (in_range(c, 0xE0, 0xEF)) {
    length = 3;
    if (c == 0xE0) second_low = 0xA0;   // below: overlong
    if (c == 0xED) second_high = 0x9F;  // above: surrogates U+D800-U+DFFF
  } else if (in_range(c, 0xF0, 0xF4)) {
    length = 4;
    if (c == 0xF0) second_low = 0x90;   // below: overlong
    if (c == 0xF4) second_high = 0x8F;  // above: beyond U+10FFFF
  } else {
    return 0;  // a continuation byte alone, C0/C1 (overlong) or F5-FF
  }
  if (text.size() - i < length) return 0;
  if (!in_range(static_cast<unsigned char>(text[i + 1]), second_low, second_high)) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (!in_range(static_cast<unsigned char>(text[i + k]), 0x80, 0xBF)) return 0;
  // The C1 controls U+0080-U+009F (C2 80 - C2 9F) can act on a terminal too.
  if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return 0;
  char32_t code = c & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
  return invisible_control(code) ? 0 : length;
}

std::size_t cp932_character(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return c < 0x20 || c == 0x7F ? 0 : 1;
  if (cp932::is_katakana_byte(c)) return 1;
  // The code page's own lead bytes, not the name routines' wider set: a
  // byte 0x80 is no character to show, and is escaped.
  if (!cp932::is_lead_byte(c)) return 0;
  if (i + 1 >= text.size()) return 0;
  return cp932::is_trail_byte(static_cast<unsigned char>(text[i + 1])) ? 2 : 0;
}

std::size_t character_at(std::string_view text, std::size_t i, NameRule rule) {
  return rule == NameRule::cp932 ? cp932_character(text, i) : utf8_character(text, i);
}

}  // namespace

std::string display_name(std::string_view name, NameRule rule) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = character_at(name, i, rule);
    if (length == 0) {  // one byte escaped; the next may begin a character
      const auto c = static_cast<unsigned char>(name[i++]);
      shown += "\\x";
      shown += hex[c >> 4];
      shown += hex[c & 0xFu];
    } else if (length == 1 && name[i] == '\\') {
      shown += "\\\\";
      ++i;
    } else {
      shown.append(name.substr(i, length));
      i += length;
    }
  }
  return shown;
}

std::size_t shown_character_bytes(unsigned char first, NameRule rule) {
  if (rule == NameRule::cp932) return cp932::is_lead_byte(first) ? 2 : 1;
  return first < 0xC0 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
}

bool shows_as_is(std::string_view name, NameRule rule) {
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = character_at(name, i, rule);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace tolvex
