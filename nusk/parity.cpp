/*
 * Keeps P and Q repair bytes over GF(2^8) and rebuilds up to two lost members of a block from
 * them. P is the XOR of the members; Q is the XOR of each member multiplied by 2 to the power of
 * its position. Log and exp tables built at compile time give powers, inverses and short products,
 * while gf_make_row expands one factor into lookup tables for long runs. Bulk work is dispatched
 * through format_kernels(), and the AVX2 kernels come back to the portable loops here for their
 * tails.
 */
#include "nusk/parity.h"

#include <cstring>
#include <vector>

#include "kernels.h"

namespace nusk {
namespace {

struct GaloisTables {
  std::array<std::uint8_t, 512> exp{};  // doubled so that exp[log a + log b] needs no reduction
  // log[0] stays 0 although zero has no logarithm, so a product by logs must test for zero first.
  std::array<std::uint8_t, 256> log{};
};

constexpr GaloisTables make_galois_tables() {
  GaloisTables t{};
  unsigned x = 1;
  for (unsigned i = 0; i < 255; ++i) {
    t.exp[i] = static_cast<std::uint8_t>(x);
    t.log[x] = static_cast<std::uint8_t>(i);
    x <<= 1;
    // Reduces modulo 0x11D as soon as bit 8 appears: 0x80 doubles to 0x100 and becomes 0x1D, which
    // is exp[8].
    if (x & 0x100u) x ^= 0x11Du;
  }
  // The powers repeat every 255 steps. Filling upward lets exp[510] read exp[255], set earlier in
  // this loop.
  for (unsigned i = 255; i < 512; ++i) t.exp[i] = t.exp[i - 255];
  return t;
}
constexpr auto galois = make_galois_tables();
static_assert(galois.exp[8] == 0x1D);

}  // namespace

// --- GF(2^8) arithmetic and encoding -------------------------------------------

std::uint8_t gf_power(unsigned exponent) { return galois.exp[exponent % 255]; }

// 2^(255 - log) times 2^log is 2^255 = 1. The value must be nonzero; for 1 the index is 255, which
// the doubled table covers.
std::uint8_t gf_inverse(std::uint8_t value) { return galois.exp[255 - galois.log[value]]; }

void xor_bytes(unsigned char *acc, const unsigned char *data, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t a, d;
    // memcpy allows the word access at any alignment of the two buffers.
    std::memcpy(&a, acc + i, 8);
    std::memcpy(&d, data + i, 8);
    a ^= d;
    std::memcpy(acc + i, &a, 8);
  }
  for (; i < count; ++i) acc[i] ^= data[i];
}

void gf_make_row(std::uint8_t factor, GfRow &row) {
  // factor * 2x is factor * x times 2, and factor * (2x + 1) adds factor.
  row.product[0] = 0;
  for (unsigned x = 1; x < 256; ++x) {
    if (x % 2 != 0) {
      row.product[x] = static_cast<std::uint8_t>(row.product[x - 1] ^ factor);
    } else {
      const unsigned half = row.product[x / 2];
      // The cast drops bit 8 and 0x1D folds it back in: for factor 2, product[64] is 0x80, so
      // product[128] is 0x1D.
      row.product[x] = static_cast<std::uint8_t>((half << 1) ^ ((half & 0x80u) != 0 ? 0x1Du : 0u));
    }
  }
  // Any byte v is (v & 15) ^ (v & 0xF0), so its product is low[v & 15] ^ high[v >> 4].
  for (unsigned x = 0; x < 16; ++x) {
    row.low[x] = row.product[x];
    row.high[x] = row.product[x << 4];
  }
  // Bit j of matrix row i is bit i of factor * 2^j. Row i goes into byte 7 - i, the order
  // GF2P8AFFINEQB expects; factor 1 gives the identity, 0x0102040810204080.
  row.matrix = 0;
  for (unsigned i = 0; i < 8; ++i) {
    std::uint64_t bits = 0;
    for (unsigned j = 0; j < 8; ++j) bits |= std::uint64_t{(row.product[1u << j] >> i) & 1u} << j;
    row.matrix |= bits << (8 * (7 - i));
  }
}

void gf_add_row(unsigned char *acc, const unsigned char *data, std::size_t count, const GfRow &row) {
  format_kernels().gf_add_row(acc, data, count, row);
}

// Must accept any count, zero included, because avx2_gf_add_row passes whatever is left after its
// 32-byte steps.
void kernel_detail::portable_gf_add_row(unsigned char *acc, const unsigned char *data, std::size_t count,
                                        const GfRow &row) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    acc[i] ^= row.product[data[i]];
    acc[i + 1] ^= row.product[data[i + 1]];
    acc[i + 2] ^= row.product[data[i + 2]];
    acc[i + 3] ^= row.product[data[i + 3]];
  }
  for (; i < count; ++i) acc[i] ^= row.product[data[i]];
}

void add_to_repair(unsigned char *p, unsigned char *q, const unsigned char *data, std::size_t count,
                   const GfRow &row) {
  format_kernels().add_to_repair(p, q, data, count, row);
}

void kernel_detail::portable_add_to_repair(unsigned char *p, unsigned char *q, const unsigned char *data,
                                           std::size_t count, const GfRow &row) {
  xor_bytes(p, data, count);
  portable_gf_add_row(q, data, count, row);
}

void kernel_detail::portable_combine_tile(const CombineTile &tile) { combine_by_rows<portable_gf_add_row>(tile); }

void gf_add_multiple(unsigned char *acc, const unsigned char *data, std::size_t count, std::uint8_t factor) {
  if (factor == 0) return;
  if (factor == 1) {
    xor_bytes(acc, data, count);
    return;
  }
  // A row costs 255 steps: worth it from a few hundred bytes on.
  if (count >= 256) {
    GfRow row;
    gf_make_row(factor, row);
    gf_add_row(acc, data, count, row);
    return;
  }
  // Two logs add up to at most 508, inside the doubled table: 2 * 0x80 has logs 1 + 7 and gives
  // exp[8] = 0x1D.
  const unsigned shift = galois.log[factor];
  for (std::size_t i = 0; i < count; ++i)
    if (data[i] != 0) acc[i] ^= galois.exp[galois.log[data[i]] + shift];
}

// --- Solving for lost lines ----------------------------------------------------

bool rebuild_lost_members(std::span<BlockMember> members, const unsigned char *p, const unsigned char *q,
                          std::size_t width) {
  std::vector<std::size_t> lost;  // member positions
  for (std::size_t i = 0; i < members.size(); ++i)
    if (!members[i].present) lost.push_back(i);
  if (lost.empty()) return true;
  // Each lost member is an unknown and each absent repair line takes away one of the two
  // equations. One lost member needs either P or Q; two need both.
  if (lost.size() + (p == nullptr ? 1 : 0) + (q == nullptr ? 1 : 0) > 2) return false;
  // The syndromes: P and Q with every member still present taken out.
  std::vector<unsigned char> ps = p != nullptr ? std::vector<unsigned char>(p, p + width) : std::vector<unsigned char>(width, 0);
  std::vector<unsigned char> qs = q != nullptr ? std::vector<unsigned char>(q, q + width) : std::vector<unsigned char>(width, 0);
  // A member shorter than width counts as padded with zeros, which add nothing. No length may
  // exceed width, the size of the syndrome buffers.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!members[i].present) continue;
    gf_add_multiple(ps.data(), members[i].bytes, members[i].length, 1);
    gf_add_multiple(qs.data(), members[i].bytes, members[i].length, gf_power(static_cast<unsigned>(i)));
  }
  std::vector<unsigned char> first(width, 0);
  const unsigned x = static_cast<unsigned>(lost[0]);
  if (lost.size() == 1 && p != nullptr) {
    first = ps;
  } else if (lost.size() == 1) {
    // Without P, qs is 2^x times the lost member, so multiplying by the inverse of 2^x leaves the
    // member itself.
    gf_add_multiple(first.data(), qs.data(), width, gf_inverse(gf_power(x)));
  } else {
    // Dx + Dy = ps and g^x Dx + g^y Dy = qs, so Dx = (qs + g^y ps) / (g^x + g^y).
    const unsigned y = static_cast<unsigned>(lost[1]);
    std::vector<unsigned char> sum = qs;
    gf_add_multiple(sum.data(), ps.data(), width, gf_power(y));
    // The divisor is nonzero as long as the two positions differ modulo 255, since powers of 2
    // repeat after that.
    gf_add_multiple(first.data(), sum.data(), width, gf_inverse(static_cast<std::uint8_t>(gf_power(x) ^ gf_power(y))));
    std::vector<unsigned char> second = ps;
    gf_add_multiple(second.data(), first.data(), width, 1);
    BlockMember &other = members[lost[1]];
    std::memcpy(other.bytes, second.data(), other.length);
    other.present = true;
  }
  BlockMember &member = members[lost[0]];
  std::memcpy(member.bytes, first.data(), member.length);
  member.present = true;
  return true;
}

}  // namespace nusk
