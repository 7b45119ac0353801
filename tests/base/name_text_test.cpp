// Final path components, numbers in option values and in encoder commands.
#include "base/name_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvex {
namespace {

constexpr char sentinel = '#';

TEST(IsLeadByte, Covers0x80To0x9FAnd0xE0To0xFC) {
  for (unsigned c = 0; c < 256; ++c) {
    const bool expected = (c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    EXPECT_EQ(is_lead_byte(static_cast<unsigned char>(c)), expected) << "byte " << c;
  }
}

struct NameCase {
  const char *path;
  const char *name;
  std::ptrdiff_t dot;  // position returned: the last '.', or the terminator
};

void check_names(NameRule rule, const std::vector<NameCase> &cases) {
  for (const NameCase &c : cases) {
    SCOPED_TRACE(std::string("path [") + c.path + "]");
    std::array<char, 64> dest;
    dest.fill(sentinel);
    const char *position = base_name(dest.data(), c.path, rule);
    const std::string name = c.name;
    EXPECT_EQ(std::string(dest.data()), name);
    EXPECT_EQ(position - dest.data(), c.dot);
    EXPECT_EQ(dest[name.size() + 1], sentinel);
  }
}

TEST(BaseName, WindowsNames) {
  check_names(NameRule::cp932, {
                                   {"C:\\data\\photo.jpg", "photo.jpg", 5},
                                   {"archive", "archive", 7},
                                   {"x.tar.gz", "x.tar.gz", 5},
                                   {".profile", ".profile", 0},
                                   // A '.' before the final component does not count.
                                   {"a.b/readme", "readme", 6},
                                   {"dir/", "", 0},
                                   {"C:", "", 0},
                                   {"", "", 0},
                                   {"C:file", "file", 4},
                                   {"-", "-", 1},
                                   {"x/y\\z:w.c", "w.c", 1},
                                   {"d.d\\", "", 0},
                                   {"name.", "name.", 4},
                                   // 表 is 0x95 0x5C: its second byte is no separator.
                                   {"\x95\\.txt", "\x95\\.txt", 2},
                                   {"dir\\\x95\\.txt", "\x95\\.txt", 2},
                                   {"C:\\\x95\\\\\x95\\.txt", "\x95\\.txt", 2},
                                   // ソフト: 0x83 0x5C 0x83 0x74 0x83 0x67.
                                   {"\x83\x5C\x83\x74\x83\x67.txt", "\x83\x5C\x83\x74\x83\x67.txt", 6},
                                   // 0x80 is a lead byte; 'A' is not.
                                   {"\x80\\x", "\x80\\x", 3},
                                   {"A\\x", "x", 1},
                                   // A second byte that has a lead byte's value
                                   // does not start a character of its own.
                                   {"\x88\x9F\\name.txt", "name.txt", 4},
                                   {"\x81\x81/a", "a", 1},
                                   // A half-width kana (0xA0 to 0xDF) is one byte.
                                   {"\xB1\\x", "x", 1},
                                   // A lead byte at the very end.
                                   {"ab\x81", "ab\x81", 3},
                                   // A '.' as a second byte is still a '.' of the copy.
                                   {"a\x81.b", "a\x81.b", 2},
                               });
}

TEST(BaseName, PosixNames) {
  check_names(NameRule::posix, {
                                   {"a\\b.txt", "a\\b.txt", 3},
                                   {"dir/x.tar.gz", "x.tar.gz", 5},
                                   {"/usr/lib/", "", 0},
                                   {"C:file", "C:file", 6},
                                   {"", "", 0},
                                   {"-", "-", 1},
                                   // 表 in UTF-8 is 0xE8 0xA1 0xA8.
                                   {"\xE8\xA1\xA8/x.txt", "x.txt", 1},
                                   {"d/\xE8\xA1\xA8.txt", "\xE8\xA1\xA8.txt", 3},
                                   // あ is 0xE3 0x81 0x82: its last byte has a
                                   // lead byte's value, and the '/' after it
                                   // still separates.
                                   {"\xE3\x81\x82/x.txt", "x.txt", 1},
                                   {"\x80/x", "x", 1},
                               });
}

TEST(BaseName, TheSameBytesSplitDifferentlyUnderTheTwoRules) {
  std::array<char, 32> dest{};
  base_name(dest.data(), "\xE3\x81\x82/x", NameRule::cp932);
  EXPECT_EQ(std::string(dest.data()), "\xE3\x81\x82/x");
  base_name(dest.data(), "\xE3\x81\x82/x", NameRule::posix);
  EXPECT_EQ(std::string(dest.data()), "x");
}

TEST(ParseNumber, CountsEveryByteByItsLowFourBits) {
  struct Case {
    const char *text;
    std::uint32_t value;
  };
  const std::array<Case, 11> cases = {{
      {"500", 500},
      {"", 0},
      {"0", 0},
      {"007", 7},
      {"1k", 21},     // 'k' is 0x6B
      {"-5", 135},    // '-' is 0x2D
      {"12.5", 1345}, // '.' is 0x2E
      {" 1", 1},      // ' ' is 0x20
      {"4294967295", 4294967295u},
      // Wraps modulo 2^32.
      {"4294967296", 0},
      {"10000000000", 1410065408u},
  }};
  for (const Case &c : cases) EXPECT_EQ(parse_number(c.text), c.value) << "[" << c.text << "]";
}

TEST(FormatNumber, WritesUnsignedDecimal) {
  struct Case {
    std::uint32_t value;
    const char *digits;
  };
  const std::array<Case, 8> cases = {{
      {0, "0"},
      {7, "7"},
      {10, "10"},
      {100, "100"},
      {65536, "65536"},
      {999999999, "999999999"},
      {1000000000, "1000000000"},
      {4294967295u, "4294967295"},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.digits);
    std::array<char, 16> dest;
    dest.fill(sentinel);
    const std::string expected = c.digits;
    EXPECT_EQ(format_number(dest.data(), c.value), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(dest.data()), expected);
    EXPECT_EQ(dest[expected.size() + 1], sentinel);
  }
}

TEST(CopyEnd, ReturnsWhereTheNextPieceGoes) {
  std::array<char, 32> dest;
  dest.fill(sentinel);
  EXPECT_EQ(copy_end(dest.data(), ""), dest.data());
  EXPECT_EQ(dest[0], '\0');
  EXPECT_EQ(dest[1], sentinel);

  char *end = copy_end(dest.data(), "TOLVEX32.DLL");
  EXPECT_EQ(end, dest.data() + 12);
  *end++ = ' ';
  end = copy_end(end, "a.I01");
  EXPECT_EQ(end, dest.data() + 18);
  EXPECT_EQ(std::string(dest.data()), "TOLVEX32.DLL a.I01");
  EXPECT_EQ(dest[19], sentinel);
}

}  // namespace
}  // namespace tolvex
