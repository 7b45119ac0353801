#include "support/checksum.h"

#include <array>

namespace tolvex {
namespace {

// table[0][i] is i << 8 run through eight steps of x^16 + x^12 + x^5 + 1,
// most significant bit first; table[k][i] is that value advanced over k
// further zero bytes, so four bytes are folded in with four independent
// lookups (slicing-by-4).
constexpr std::array<std::array<std::uint16_t, 256>, 4> make_crc16_tables() {
  std::array<std::array<std::uint16_t, 256>, 4> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i << 8;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000u) ? (r << 1) ^ 0x1021u : r << 1;
    t[0][i] = static_cast<std::uint16_t>(r);
  }
  for (unsigned i = 0; i < 256; ++i)
    for (int k = 1; k < 4; ++k)
      t[k][i] = static_cast<std::uint16_t>(((t[k - 1][i] << 8) & 0xFFFFu) ^ t[0][t[k - 1][i] >> 8]);
  return t;
}

// Four tables for the reflected polynomial 0xEDB88320: table[0] is the classic
// one-byte table, table[k] advances a byte that sits k positions further back,
// so four bytes are folded in with four independent lookups (slicing-by-4).
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_crc32_tables() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    t[0][i] = r;
  }
  for (unsigned i = 0; i < 256; ++i)
    for (int k = 1; k < 4; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  return t;
}

constexpr auto crc16_tables = make_crc16_tables();
constexpr auto crc32_tables = make_crc32_tables();

static_assert(crc16_tables[0][1] == 0x1021);
static_assert(crc32_tables[0][1] == 0x77073096u);

}  // namespace

std::uint16_t update_crc16(std::uint16_t crc, const unsigned char *data, std::size_t count) {
  const auto &t = crc16_tables;
  unsigned r = crc;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4)
    r = t[3][(r >> 8) ^ data[i]] ^ t[2][(r & 0xFFu) ^ data[i + 1]] ^ t[1][data[i + 2]] ^ t[0][data[i + 3]];
  for (; i < count; ++i) r = t[0][((r >> 8) ^ data[i]) & 0xFFu] ^ ((r << 8) & 0xFFFFu);
  return static_cast<std::uint16_t>(r);
}

std::uint32_t update_crc32(std::uint32_t crc, const unsigned char *data, std::size_t count) {
  const auto &t = crc32_tables;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // Bytes are combined explicitly, so the result does not depend on the
    // machine's byte order.
    crc ^= static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8 |
           static_cast<std::uint32_t>(data[i + 2]) << 16 | static_cast<std::uint32_t>(data[i + 3]) << 24;
    crc = t[3][crc & 0xFFu] ^ t[2][(crc >> 8) & 0xFFu] ^ t[1][(crc >> 16) & 0xFFu] ^ t[0][crc >> 24];
  }
  for (; i < count; ++i) crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFFu];
  return crc;
}

}  // namespace tolvex
