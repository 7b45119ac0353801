// The repair lines of a volume: GF(2^8) arithmetic, the encoding of a
// repair block's P and Q lines, and the solving for lost data lines from
// them.  The encoder writes P and Q; the joiner rebuilds what a block lost.
//
// A repair block's members are data lines b, b + blocks, b + 2 blocks, ...
// (docs/FORMAT.md, "Body layout"); member i enters P as it is and Q times
// g^i, so P = sum D_i and Q = sum g^i D_i, a line shorter than P taken as
// padded with zeros.  Any two lost lines of a block (members, P or Q) can
// be rebuilt.
#ifndef NUSK_PARITY_H
#define NUSK_PARITY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nusk {

// --- GF(2^8) arithmetic ------------------------------------------------------

// g^e for the generator g = 2 of x^8 + x^4 + x^3 + x^2 + 1 (0x11D).
std::uint8_t gf_power(unsigned exponent);
std::uint8_t gf_inverse(std::uint8_t value);
// acc[i] ^= factor * data[i] for count bytes.
void gf_add_multiple(unsigned char *acc, const unsigned char *data, std::size_t count, std::uint8_t factor);

// The products factor * x for every byte x, so that a multiply-accumulate
// takes one lookup per byte; the same split by nibbles (factor * x is
// low[x & 15] ^ high[x >> 4]), for lookups 16 or 32 bytes at a time; and
// multiplication by the factor as the 8 x 8 bit matrix it is (it is linear
// over GF(2)), for a bit-matrix instruction 64 bytes at a time: byte 7 - i
// of `matrix` has bit j set when bit i of factor * 2^j is set.
struct GfRow {
  std::array<std::uint8_t, 256> product{};
  std::array<std::uint8_t, 16> low{};
  std::array<std::uint8_t, 16> high{};
  std::uint64_t matrix = 0;
};
void gf_make_row(std::uint8_t factor, GfRow &row);
// acc[i] ^= row.product[data[i]] for count bytes.
void gf_add_row(unsigned char *acc, const unsigned char *data, std::size_t count, const GfRow &row);
// acc[i] ^= data[i] for count bytes.
void xor_bytes(unsigned char *acc, const unsigned char *data, std::size_t count);

// --- Encoding ------------------------------------------------------------------

// A data line added to its block's repair lines in one pass over it:
// p[i] ^= data[i] and q[i] ^= row.product[data[i]] for count bytes, row
// being that of the member's factor g^i.
void add_to_repair(unsigned char *p, unsigned char *q, const unsigned char *data, std::size_t count,
                   const GfRow &row);

// --- Solving for lost lines ----------------------------------------------------

// One member of a repair block as the solver sees it: its bytes (where a
// rebuilt one is written), how many, and whether they are there.
struct BlockMember {
  unsigned char *bytes = nullptr;
  std::size_t length = 0;
  bool present = false;
};

// Rebuilds the lost members of one repair block, in order of their
// positions, from the members present and the block's P and Q lines
// (`width` bytes each, null when lost).  A block gives back at most two
// lost lines of its members, P and Q together: false, with nothing
// written, when more are lost.  The rebuilt members are marked present.
bool rebuild_lost_members(std::span<BlockMember> members, const unsigned char *p, const unsigned char *q,
                          std::size_t width);

}  // namespace nusk

#endif
