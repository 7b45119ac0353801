// CRC-16/GENIBUS and CRC-32 (the zlib/PNG one) over blocks of bytes.
// Registers are passed in and out so a stream can be fed block by block:
// start CRC-16 at 0xFFFF and CRC-32 at 0xFFFFFFFF, complement at the end.
#ifndef TOLVEX_CHECKSUM_H
#define TOLVEX_CHECKSUM_H

#include <cstddef>
#include <cstdint>

#include "base/cpu_features.h"

namespace tolvex {

inline constexpr std::uint16_t crc16_start = 0xFFFF;
inline constexpr std::uint32_t crc32_start = 0xFFFFFFFFu;

// The ways of computing them: tables (any CPU), folding with 128-bit
// carry-less multiplication (PCLMULQDQ), and folding over 512-bit registers
// (AVX-512 with VPCLMULQDQ).  All give the same registers; a way the CPU or
// the build lacks is not available.
enum class CrcPath { portable, clmul, clmul512 };
bool crc_path_available(CrcPath path);

// The kernels of one way, in one record (the dispatch idiom of
// cpu_features.h).
using Crc16Kernel = std::uint16_t (*)(std::uint16_t crc, const unsigned char *data, std::size_t count);
using Crc32Kernel = std::uint32_t (*)(std::uint32_t crc, const unsigned char *data, std::size_t count);
struct ChecksumKernels {
  CrcPath path;
  Crc16Kernel crc16;
  Crc32Kernel crc32;
};
// The fastest way this CPU has, resolved once on first use.
const ChecksumKernels &checksum_kernels();
// The kernels of the given way, for tests and benchmarks; a way that is not
// available gives the portable kernels.
const ChecksumKernels &checksum_kernels_for(CrcPath path);

inline std::uint16_t update_crc16(std::uint16_t crc, const unsigned char *data, std::size_t count) {
  return checksum_kernels().crc16(crc, data, count);
}
inline std::uint32_t update_crc32(std::uint32_t crc, const unsigned char *data, std::size_t count) {
  return checksum_kernels().crc32(crc, data, count);
}
// The way update_crc16 and update_crc32 use.
inline CrcPath crc_path_chosen() { return checksum_kernels().path; }
// Runs the given way; one that is not available falls back to portable.
inline std::uint16_t update_crc16_with(CrcPath path, std::uint16_t crc, const unsigned char *data, std::size_t count) {
  return checksum_kernels_for(path).crc16(crc, data, count);
}
inline std::uint32_t update_crc32_with(CrcPath path, std::uint32_t crc, const unsigned char *data, std::size_t count) {
  return checksum_kernels_for(path).crc32(crc, data, count);
}

// Between checksum.cpp and checksum_x86.cpp only; callers use the above.
namespace crc_detail {
std::uint16_t portable_crc16(std::uint16_t crc, const unsigned char *data, std::size_t count);
std::uint32_t portable_crc32(std::uint32_t crc, const unsigned char *data, std::size_t count);
bool x86_path_available(CrcPath path);
std::uint16_t clmul_crc16(std::uint16_t crc, const unsigned char *data, std::size_t count);
std::uint32_t clmul_crc32(std::uint32_t crc, const unsigned char *data, std::size_t count);
std::uint16_t clmul512_crc16(std::uint16_t crc, const unsigned char *data, std::size_t count);
std::uint32_t clmul512_crc32(std::uint32_t crc, const unsigned char *data, std::size_t count);
}  // namespace crc_detail

// --- CRC-32 of joined blocks ---------------------------------------------------
//
// The CRC-32 of A followed by B is the CRC-32 of A carried through |B| zero
// bytes, added to the CRC-32 of B.  Carrying through n zero bytes is
// multiplying by x^(8n) modulo the polynomial, and x^(8n) is the product of
// the powers x^(2^k) for the bits of 8n, taken from a table made at
// compile time.  So the CRC-32 of a whole comes from the CRCs of its parts,
// with no second pass over the bytes and nothing for a caller to keep.
// CRCs here are complemented (finished) values, 0 for no bytes.

// x^(8 length) modulo the CRC-32 polynomial, bit-reflected as the CRCs
// are: what carries a CRC-32 through `length` zero bytes.
std::uint32_t crc32_zeros_operator(std::uint64_t length);
// CRC-32 of A followed by B from both CRCs and B's length.
std::uint32_t joined_crc32(std::uint32_t a, std::uint32_t b, std::uint64_t length);
// The same with B's operator (crc32_zeros_operator of its length) made
// once, for a routine that joins many parts of one length.
std::uint32_t joined_crc32_by(std::uint32_t a, std::uint32_t b, std::uint32_t zeros_operator);

// The CRC-16 register of A followed by B: `a` is A's register (from any
// start), `b` B's register started from 0, `length` B's bytes.
std::uint16_t joined_crc16(std::uint16_t a, std::uint16_t b, std::uint64_t length);

}  // namespace tolvex

#endif
