// Names shown in messages: controls, DEL and bytes outside a valid
// character are escaped, valid text is kept, under both name rules.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "base/display_name.h"

namespace {

using tolvex::NameRule;

struct Case {
  std::string name, shown;
};

// Reads a shown name back: \\ is a backslash, \xHH an escaped byte.
// Under code page 932 a double-byte character is read whole, so that its
// trail byte 0x5C is no backslash.  False when the text holds any other
// backslash sequence.
bool read_back(NameRule rule, const std::string &shown, std::string &name, bool &escaped) {
  name.clear();
  escaped = false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto c = static_cast<unsigned char>(shown[i]);
    if (rule == NameRule::cp932 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < shown.size()) {
      name += shown.substr(i, 2);
      ++i;
    } else if (shown[i] != '\\') {
      name += shown[i];
    } else if (shown.compare(i, 2, "\\\\") == 0) {
      name += '\\';
      ++i;
    } else if (shown.compare(i, 2, "\\x") == 0 && i + 3 < shown.size() &&
               std::isxdigit(static_cast<unsigned char>(shown[i + 2])) &&
               std::isxdigit(static_cast<unsigned char>(shown[i + 3]))) {
      name += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
      escaped = true;
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

void check(NameRule rule, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    const std::string shown = tolvex::display_name(c.name, rule);
    EXPECT_EQ(shown, c.shown) << "name of " << c.name.size() << " bytes";
    // The escape is unambiguous: the shown text gives the name back, and a
    // name counts as shown as it is exactly when no byte was escaped.
    std::string back;
    bool escaped = false;
    EXPECT_TRUE(read_back(rule, shown, back, escaped)) << shown;
    EXPECT_EQ(back, c.name) << shown;
    EXPECT_EQ(tolvex::shows_as_is(c.name, rule), !escaped) << shown;
  }
}

TEST(DisplayName, Utf8) {
  using namespace std::string_literals;
  check(NameRule::posix, {
      {"photo.jpg", "photo.jpg"},
      {"", ""},
      {"a\\b", "a\\\\b"},
      {"\\x41", "\\\\x41"},                                  // an escape in the name is told from a real one
      {"a\0b"s, "a\\x00b"},
      {"\x1B]0;owned\x07.txt", "\\x1B]0;owned\\x07.txt"},   // terminal title sequence
      {"line\nbreak\r", "line\\x0Abreak\\x0D"},
      {"\x7F\x1F ~", "\\x7F\\x1F ~"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},              // U+1F600
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},              // U+10FFFF
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                      // U+FFFD
      {"\xC2\xA0", "\xC2\xA0"},                              // U+00A0, the first after the C1 controls
      {"\xC2\x9B" "2J", "\\xC2\\x9B2J"},                     // U+009B, a C1 control (CSI)
      {"\xC0\xAF", "\\xC0\\xAF"},                            // overlong '/'
      {"\xC1\xBF", "\\xC1\\xBF"},                            // overlong
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},                   // overlong '/'
      {"\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},                   // overlong
      {"\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},          // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                   // surrogate U+D800
      {"\xED\xBF\xBF", "\\xED\\xBF\\xBF"},                   // surrogate U+DFFF
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                      // U+D7FF
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},          // beyond U+10FFFF
      {"\xF5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"\x80x", "\\x80x"},                                   // a continuation byte alone
      {"\xE6\x97", "\\xE6\\x97"},                            // cut short at the end
      {"\xE6\x97" "a\xC3\xA9", "\\xE6\\x97a\xC3\xA9"},       // cut short, then valid again
      {"\x93\xFA\x96\x7B", "\\x93\\xFA\\x96{"},              // code page 932 text is no UTF-8
      // Characters that change how the text around them shows.
      {"txt.\xE2\x80\xAE" "fdp.exe", "txt.\\xE2\\x80\\xAEfdp.exe"},  // U+202E right-to-left override
      {"\xE2\x80\xAA\xE2\x80\xAD", "\\xE2\\x80\\xAA\\xE2\\x80\\xAD"},  // U+202A, U+202D
      {"a\xE2\x81\xA6" "b\xE2\x81\xA9", "a\\xE2\\x81\\xA6b\\xE2\\x81\\xA9"},  // isolates U+2066, U+2069
      {"\xE2\x80\x8E\xE2\x80\x8F", "\\xE2\\x80\\x8E\\xE2\\x80\\x8F"},  // U+200E, U+200F marks
      {"\xD8\x9C", "\\xD8\\x9C"},                            // U+061C Arabic letter mark
      {"\xEF\xBB\xBF" "a", "\\xEF\\xBB\\xBF" "a"},              // U+FEFF
      {"soft\xC2\xAD", "soft\\xC2\\xAD"},                     // U+00AD soft hyphen
      {"\xE2\x80\x8B", "\\xE2\\x80\\x8B"},                   // U+200B zero width space
      {"\xE2\x80\xA8", "\\xE2\\x80\\xA8"},                   // U+2028 line separator
      {"\xF3\xA0\x80\x81", "\\xF3\\xA0\\x80\\x81"},          // U+E0001 language tag
      {"\xE2\x80\xAF\xE2\x81\xB0", "\xE2\x80\xAF\xE2\x81\xB0"},  // U+202F and U+2070 are shown
  });
}

TEST(DisplayName, CodePage932) {
  using namespace std::string_literals;
  check(NameRule::cp932, {
      {"photo.jpg", "photo.jpg"},
      {"a\\b", "a\\\\b"},
      {"a\0b"s, "a\\x00b"},
      {"\x1B[2J\x7F", "\\x1B[2J\\x7F"},
      {"\x93\xFA\x96\x7B.txt", "\x93\xFA\x96\x7B.txt"},     // two double-byte characters
      {"\x95\x5C", "\x95\x5C"},                              // a trail byte 0x5C is no backslash
      {"\x81\x40\x9F\xFC\xE0\x80\xFC\x7E", "\x81\x40\x9F\xFC\xE0\x80\xFC\x7E"},  // lead and trail ranges' ends
      {"\xA1\xB1\xDF", "\xA1\xB1\xDF"},                      // half-width katakana
      {"\x80", "\\x80"},
      {"\xA0", "\\xA0"},
      {"\xFD\xFE\xFF", "\\xFD\\xFE\\xFF"},
      {"\x81\x3F", "\\x81?"},                                // trail below 0x40
      {"\x81\x7F", "\\x81\\x7F"},                            // 0x7F is no trail byte, and DEL
      {"\x81\xFD", "\\x81\\xFD"},                            // trail above 0xFC
      {"\x81\x0A", "\\x81\\x0A"},                            // a lead byte never hides a control
      {"ab\x88", "ab\\x88"},                                 // a lead byte at the end
      {"\xC3\xA9", "\xC3\xA9"},                              // UTF-8 bytes that are katakana here
      {"\xE6\x97\xFD", "\xE6\x97\\xFD"},                     // a double-byte character, then a stray byte
  });
}

// Cutting shown text between characters: under code page 932 only the
// code page's lead bytes begin two bytes; 0x80 and 0xFD-0xFF, which the
// name routines split otherwise (0x80) or a wider range took in
// (0xFD-0xFF), are one byte each, as display_name escapes them.
TEST(ShownCharacterBytes, FollowsTheCharactersDisplayNameKeeps) {
  const struct {
    NameRule rule;
    unsigned char first;
    std::size_t bytes;
  } cases[] = {
      {NameRule::cp932, 'A', 1},  {NameRule::cp932, 0x80, 1}, {NameRule::cp932, 0x81, 2},
      {NameRule::cp932, 0x9F, 2}, {NameRule::cp932, 0xA1, 1}, {NameRule::cp932, 0xDF, 1},
      {NameRule::cp932, 0xE0, 2}, {NameRule::cp932, 0xFC, 2}, {NameRule::cp932, 0xFD, 1},
      {NameRule::cp932, 0xFE, 1}, {NameRule::cp932, 0xFF, 1}, {NameRule::posix, 'A', 1},
      {NameRule::posix, 0xBF, 1}, {NameRule::posix, 0xC3, 2}, {NameRule::posix, 0xE2, 3},
      {NameRule::posix, 0xF0, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.first));
    EXPECT_EQ(tolvex::shown_character_bytes(c.first, c.rule), c.bytes);
  }
  // Every byte display_name keeps as the start of a double-byte character
  // is one the cut takes two bytes for, and the name routines take it as a
  // lead byte as well; they alone take 0x80.
  for (unsigned c = 0; c < 256; ++c) {
    // 0x80 is a trail byte only: kept after a byte only as that byte's pair.
    const std::string pair{static_cast<char>(c), '\x80'};
    const bool kept_as_pair = tolvex::display_name(pair, NameRule::cp932) == pair;
    EXPECT_EQ(tolvex::shown_character_bytes(static_cast<unsigned char>(c), NameRule::cp932) == 2, kept_as_pair) << c;
    EXPECT_EQ(tolvex::is_lead_byte(static_cast<unsigned char>(c)), kept_as_pair || c == 0x80) << c;
  }
}

}  // namespace
