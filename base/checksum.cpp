#include "base/checksum.h"

#include <array>
#include <atomic>

namespace tolvex {
namespace {

// table[0][i] is i << 8 run through eight steps of x^16 + x^12 + x^5 + 1,
// most significant bit first; table[k][i] is that value advanced over k
// further zero bytes, so eight bytes are folded in with eight independent
// lookups (slicing-by-8).
constexpr std::array<std::array<std::uint16_t, 256>, 8> make_crc16_tables() {
  std::array<std::array<std::uint16_t, 256>, 8> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i << 8;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000u) ? (r << 1) ^ 0x1021u : r << 1;
    t[0][i] = static_cast<std::uint16_t>(r);
  }
  for (unsigned i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k)
      t[k][i] = static_cast<std::uint16_t>(((t[k - 1][i] << 8) & 0xFFFFu) ^ t[0][t[k - 1][i] >> 8]);
  return t;
}

// Eight tables for the reflected polynomial 0xEDB88320: table[0] is the
// classic one-byte table, table[k] advances a byte that sits k positions
// further back, so eight bytes are folded in with eight independent lookups
// (slicing-by-8).
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_crc32_tables() {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    t[0][i] = r;
  }
  for (unsigned i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  return t;
}

constexpr auto crc16_tables = make_crc16_tables();
constexpr auto crc32_tables = make_crc32_tables();

static_assert(crc16_tables[0][1] == 0x1021);
static_assert(crc32_tables[0][1] == 0x77073096u);

constexpr ChecksumKernels portable_kernels{CrcPath::portable, crc_detail::portable_crc16, crc_detail::portable_crc32};
// Indexed by CrcPath.
#if defined(TOLVEX_X86)
constexpr ChecksumKernels clmul_kernels{CrcPath::clmul, crc_detail::clmul_crc16, crc_detail::clmul_crc32};
constexpr ChecksumKernels clmul512_kernels{CrcPath::clmul512, crc_detail::clmul512_crc16, crc_detail::clmul512_crc32};
constexpr std::array<const ChecksumKernels *, 3> kernels_by_path{&portable_kernels, &clmul_kernels, &clmul512_kernels};
#else
// A build without the vector paths has the tables alone.
constexpr std::array<const ChecksumKernels *, 3> kernels_by_path{&portable_kernels, &portable_kernels, &portable_kernels};
#endif

// The kernels chosen, null until the first use.  Threads that choose at
// once choose the same.
std::atomic<const ChecksumKernels *> chosen_kernels{nullptr};

}  // namespace

namespace crc_detail {

std::uint16_t portable_crc16(std::uint16_t crc, const unsigned char *data, std::size_t count) {
  const auto &t = crc16_tables;
  unsigned r = crc;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8)
    r = t[7][(r >> 8) ^ data[i]] ^ t[6][(r & 0xFFu) ^ data[i + 1]] ^ t[5][data[i + 2]] ^ t[4][data[i + 3]] ^
        t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
  for (; i < count; ++i) r = t[0][((r >> 8) ^ data[i]) & 0xFFu] ^ ((r << 8) & 0xFFFFu);
  return static_cast<std::uint16_t>(r);
}

std::uint32_t portable_crc32(std::uint32_t crc, const unsigned char *data, std::size_t count) {
  const auto &t = crc32_tables;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // Bytes are combined explicitly, so the result does not depend on the
    // machine's byte order.
    crc ^= static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8 |
           static_cast<std::uint32_t>(data[i + 2]) << 16 | static_cast<std::uint32_t>(data[i + 3]) << 24;
    crc = t[7][crc & 0xFFu] ^ t[6][(crc >> 8) & 0xFFu] ^ t[5][(crc >> 16) & 0xFFu] ^ t[4][crc >> 24] ^
          t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
  }
  for (; i < count; ++i) crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFFu];
  return crc;
}

}  // namespace crc_detail

bool crc_path_available(CrcPath path) {
  if (path == CrcPath::portable) return true;
#if defined(TOLVEX_X86)
  return crc_detail::x86_path_available(path);
#else
  return false;
#endif
}

const ChecksumKernels &checksum_kernels_for(CrcPath path) {
  return crc_path_available(path) ? *kernels_by_path[static_cast<std::size_t>(path)] : portable_kernels;
}

const ChecksumKernels &checksum_kernels() {
  const ChecksumKernels *chosen = chosen_kernels.load(std::memory_order_acquire);
  if (chosen == nullptr) {
    chosen = &checksum_kernels_for(crc_path_available(CrcPath::clmul512) ? CrcPath::clmul512
                                   : crc_path_available(CrcPath::clmul)  ? CrcPath::clmul
                                                                         : CrcPath::portable);
    chosen_kernels.store(chosen, std::memory_order_release);
  }
  return *chosen;
}

namespace {

// a * b modulo the CRC-32 polynomial, both bit-reflected: bit 31 holds
// the coefficient of x^0, bit 0 that of x^31.  b is multiplied by x at
// each step (a shift toward bit 0, the polynomial added when x^32 comes
// out) and added for each term of a.
constexpr std::uint32_t times_mod_crc32(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (; a != 0; a <<= 1) {
    if ((a & 0x80000000u) != 0) product ^= b;
    b = (b & 1u) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

constexpr std::uint32_t crc32_one = 0x80000000u;  // x^0

// powers[k] is x^(8 * 2^k): carrying through 2^k zero bytes.  64 of them
// cover any 64-bit length.
constexpr std::array<std::uint32_t, 64> make_crc32_powers() {
  std::array<std::uint32_t, 64> powers{};
  std::uint32_t power = crc32_one >> 1;  // x^1
  for (int square = 0; square < 3; ++square) power = times_mod_crc32(power, power);
  for (auto &p : powers) {
    p = power;
    power = times_mod_crc32(power, power);
  }
  return powers;
}

constexpr auto crc32_powers = make_crc32_powers();

// One zero byte shifts a register by eight bits: x^8 is bit 23.
static_assert(crc32_powers[0] == 1u << 23);

}  // namespace

std::uint32_t crc32_zeros_operator(std::uint64_t length) {
  std::uint32_t op = crc32_one;
  for (std::size_t k = 0; length != 0; ++k, length >>= 1)
    if ((length & 1) != 0) op = times_mod_crc32(op, crc32_powers[k]);
  return op;
}

std::uint32_t joined_crc32_by(std::uint32_t a, std::uint32_t b, std::uint32_t zeros_operator) {
  return times_mod_crc32(zeros_operator, a) ^ b;
}

std::uint32_t joined_crc32(std::uint32_t a, std::uint32_t b, std::uint64_t length) {
  return joined_crc32_by(a, b, crc32_zeros_operator(length));
}

namespace {

// a * b modulo the CRC-16 polynomial x^16 + x^12 + x^5 + 1, both below
// x^16.
std::uint32_t times_mod_crc16(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (int bit = 0; bit < 16; ++bit)
    if (((b >> bit) & 1u) != 0) product ^= a << bit;
  for (int bit = 30; bit >= 16; --bit)
    if (((product >> bit) & 1u) != 0) product ^= 0x11021u << (bit - 16);
  return product;
}

}  // namespace

// The register is carried through B's zero bytes (times x^(8 length)),
// then B's own register is added.
std::uint16_t joined_crc16(std::uint16_t a, std::uint16_t b, std::uint64_t length) {
  std::uint32_t carried = a, power = 1u << 8;  // x^8: one zero byte
  for (; length != 0; length >>= 1) {
    if ((length & 1) != 0) carried = times_mod_crc16(carried, power);
    power = times_mod_crc16(power, power);
  }
  return static_cast<std::uint16_t>(carried ^ b);
}

}  // namespace tolvex
