// The caller's text buffer and its writers.
#include "splitter/output_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace tolvex::splitter {
namespace {

// Checks the bounded text buffer by letting its writers work on the front of a larger array and
// then looking at the array's own bytes. A test opens the buffer with a chosen capacity, writes to
// it, and compares the text, the counted length and the bytes just past the terminator. Those
// bytes must still hold the sentinel; any other value means a write went too far. Opening has to
// come first, because it sets the pointer and capacity the writers work from.
constexpr char sentinel = '#';

class OutputBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { storage_.fill(sentinel); }

  // Starts a call's text in a buffer of `capacity` bytes, the rest of the
  // storage left as sentinels.
  void open(std::int32_t capacity) { open_output(output, storage_.data(), capacity); }
  // Reads up to the first zero byte, not by output.length, so a missing terminator shows up as
  // trailing sentinels.
  std::string text() const { return std::string(storage_.data()); }
  char at(std::size_t position) const { return storage_[position]; }

  std::array<char, 4096> storage_{};
  OutputBuffer output;
};

TEST_F(OutputBufferTest, OpenStartsAnEmptyText) {
  open(100);
  EXPECT_EQ(output.text, storage_.data());
  EXPECT_EQ(output.length, 0);
  EXPECT_EQ(output.capacity, 100);
  EXPECT_EQ(at(0), '\0');
  EXPECT_EQ(at(1), sentinel);
}

TEST_F(OutputBufferTest, ReportWritesSubjectMessageAndALineFeed) {
  open(100);
  report(output, "a.txt", ":open error");
  EXPECT_EQ(text(), "a.txt:open error\n");
  EXPECT_EQ(output.length, 17);
  EXPECT_EQ(at(17), '\0');
  EXPECT_EQ(at(18), sentinel);
}

TEST_F(OutputBufferTest, ReportTakesEmptySubjectOrMessageAndAppends) {
  open(100);
  report(output, "", ":x");
  report(output, "name", "");
  report(output, "", "");
  EXPECT_EQ(text(), ":x\nname\n\n");
  EXPECT_EQ(output.length, 9);
}

// Text stops at capacity - 3: of 10 bytes, 7 hold text, index 7 holds the terminator, and 8 and 9
// stay untouched.
TEST_F(OutputBufferTest, KeepsTheLastThreeBytesFree) {
  open(10);
  out_text(output, "0123456789");
  EXPECT_EQ(text(), "0123456");
  EXPECT_EQ(output.length, 7);
  EXPECT_EQ(at(7), '\0');
  EXPECT_EQ(at(8), sentinel);
  EXPECT_EQ(at(9), sentinel);
  // Once full, every later byte is dropped too.
  out_char(output, 'x');
  report(output, "a", "b");
  EXPECT_EQ(text(), "0123456");
  EXPECT_EQ(output.length, 7);
  EXPECT_EQ(at(8), sentinel);
}

TEST_F(OutputBufferTest, CutsATextAfterTheLastByteThatFits) {
  open(7);
  out_text(output, "abc");
  // The literal is split because a d directly after \x5C would be read as another hex digit.
  out_text(output, "\x83\x5C" "d");
  // Room for four bytes: a double-byte character keeps its first byte while
  // its second goes.
  EXPECT_EQ(text(), "abc\x83");
  EXPECT_EQ(output.length, 4);
  EXPECT_EQ(at(5), sentinel);
}

TEST_F(OutputBufferTest, SmallAndNegativeCapacities) {
  struct Case {
    std::int32_t capacity;
    std::int32_t length;  // bytes taken from "abc"
  };
  // INT32_MIN is included because subtracting the 3 reserved bytes from it would overflow 32 bits.
  const std::array<Case, 7> cases = {{
      {5, 2}, {4, 1}, {3, 0}, {1, 0}, {0, 0}, {-1, 0}, {INT32_MIN, 0},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    // Without the refill, the terminator that capacity 5 leaves at index 2 would fail the sentinel
    // check for capacity 4.
    storage_.fill(sentinel);
    open(c.capacity);
    out_text(output, "abc");
    EXPECT_EQ(output.length, c.length);
    EXPECT_EQ(text(), std::string("abc", static_cast<std::size_t>(c.length)));
    EXPECT_EQ(at(static_cast<std::size_t>(c.length) + 1), sentinel);
  }
}

TEST_F(OutputBufferTest, DropsCarriageReturnsOnly) {
  open(100);
  out_text(output, "\r\n");
  EXPECT_EQ(text(), "\n");
  EXPECT_EQ(output.length, 1);
  out_text(output, "a\rb\r\r\nc\r");
  out_char(output, '\r');
  out_char(output, '\n');
  EXPECT_EQ(text(), "\nab\nc\n");
  EXPECT_EQ(output.length, 6);
}

TEST_F(OutputBufferTest, CarriageReturnsTakeNoRoom) {
  open(6);
  // Room for three bytes: a, b and c fill it although four carriage returns come before c, and d
  // is dropped.
  out_text(output, "\r\r\ra\rbc\rd");
  EXPECT_EQ(text(), "abc");
}

TEST_F(OutputBufferTest, UsageIsTwoLines) {
  open(4096);
  usage(output);
  const std::string written = text();
  EXPECT_EQ(written.find('\r'), std::string::npos);
  ASSERT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
  ASSERT_EQ(written.back(), '\n');
  const std::size_t first_end = written.find('\n');
  const std::string first = written.substr(0, first_end);
  // The 2 takes off both line feeds, the one at first_end and the last.
  const std::string second = written.substr(first_end + 1, written.size() - first_end - 2);
  EXPECT_EQ(first.rfind("tolvex 1.12 Multi-Volume ish encoder", 0), 0u) << first;
  EXPECT_EQ(second, "usage: tolvex -{s78n} [-iado<file>T<file>O<n>t<n>m<n>] <encode file> ..");
  EXPECT_EQ(output.length, static_cast<std::int32_t>(written.size()));
}

// The encoder writes straight into the buffer and its text is then counted in.
TEST_F(OutputBufferTest, TextAfterTheEncodersFollowsIt) {
  open(100);
  out_text(output, "crc check..");
  std::strcpy(output.text + output.length, "encoder says\r\nhi\r\n");
  // Without the recount, report would write at offset 11, over the encoder's text.
  output.length = static_cast<std::int32_t>(std::strlen(output.text));
  report(output, "x.I01", ":failed");
  EXPECT_EQ(text(), "crc check..encoder says\r\nhi\r\nx.I01:failed\n");
}

TEST_F(OutputBufferTest, ABufferTheEncoderFilledTakesNothingMore) {
  open(10);
  std::memcpy(storage_.data(), "123456789", 10);
  // The length is already past the writers' own limit of 7, so a check for equality with that
  // limit would miss it.
  output.length = 9;
  out_char(output, 'x');
  report(output, "a", "b");
  usage(output);
  EXPECT_EQ(text(), "123456789");
  EXPECT_EQ(output.length, 9);
  EXPECT_EQ(at(10), sentinel);
}

}  // namespace
}  // namespace tolvex::splitter
