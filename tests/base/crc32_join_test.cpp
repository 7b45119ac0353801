// The CRC-32 and CRC-16 of joined blocks from the CRCs of the blocks.
#include <gtest/gtest.h>

#include <string>

#include "base/checksum.h"
#include "test_support.h"

namespace {

std::uint32_t crc32_of(const std::string &bytes) {
  return ~tolvex::update_crc32(tolvex::crc32_start, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

std::uint16_t crc16_register(std::uint16_t start, const std::string &bytes) {
  return tolvex::update_crc16(start, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

TEST(Crc32Join, JoinedCrcIsTheCrcOfTheWhole) {
  const std::size_t lengths[] = {0, 1, 3, 4, 7, 64, 255, 1000, 4096, 65537};
  unsigned seed = 1;
  for (std::size_t first : lengths) {
    for (std::size_t second : lengths) {
      const std::string a = test_support::random_bytes(first, seed++);
      const std::string b = test_support::random_bytes(second, seed++);
      EXPECT_EQ(tolvex::joined_crc32(crc32_of(a), crc32_of(b), second), crc32_of(a + b)) << first << " + " << second;
      // The operator made once joins the same.
      EXPECT_EQ(tolvex::joined_crc32_by(crc32_of(a), crc32_of(b), tolvex::crc32_zeros_operator(second)),
                crc32_of(a + b))
          << first << " + " << second;
      // The CRC-16 register joins as well, B's taken from 0.
      EXPECT_EQ(tolvex::joined_crc16(crc16_register(tolvex::crc16_start, a), crc16_register(0, b), second),
                crc16_register(tolvex::crc16_start, a + b))
          << first << " + " << second;
    }
  }
}

TEST(Crc32Join, NoBytesCarryNothing) {
  // No bytes have CRC 0; carrying through no bytes changes nothing.
  const std::string a = test_support::random_bytes(100, 9);
  EXPECT_EQ(tolvex::joined_crc32(crc32_of(a), 0, 0), crc32_of(a));
  EXPECT_EQ(crc32_of(""), 0u);
  EXPECT_EQ(tolvex::joined_crc32(0, crc32_of(a), a.size()), crc32_of(a));
}

// A file's CRC from many equal blocks and a shorter last one, as a restore
// joins its volumes.
TEST(Crc32Join, ManyBlocksJoinInOrder) {
  const std::string whole = test_support::random_bytes(10 * 4099 + 17, 5);
  const std::uint32_t block = tolvex::crc32_zeros_operator(4099);
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < whole.size(); at += 4099) {
    const std::string piece = whole.substr(at, 4099);
    crc = piece.size() == 4099 ? tolvex::joined_crc32_by(crc, crc32_of(piece), block)
                               : tolvex::joined_crc32(crc, crc32_of(piece), piece.size());
  }
  EXPECT_EQ(crc, crc32_of(whole));
}

}  // namespace
