// GF(2^8) products in vector lanes (AVX2): factor * x is
// low[x & 15] ^ high[x >> 4] (multiplication is linear), two 16-entry
// lookups that PSHUFB does 32 bytes at a time.
#include "kernels.h"

#if defined(TOLVEX_X86)

#include <immintrin.h>

#include <array>
#include <cstdint>

// Lets the compiler use AVX2 in the marked functions alone, whatever the build targets, so they
// may run only on a CPU that has it.
#define NUSK_TARGET_AVX2 __attribute__((target("avx,avx2")))

namespace nusk::kernel_detail {
namespace {

// The products of 32 bytes by the row's factor.
NUSK_TARGET_AVX2 inline __m256i products(__m256i x, __m256i low, __m256i high) {
  // AVX2 has no shift for single bytes, so the 16-bit shift drags in bits of the neighbouring
  // byte: 0xAB12 becomes 0x0AB1, and the mask cuts its low byte 0xB1 to 1, the high half of 0x12.
  // The mask also keeps bit 7 clear, for which PSHUFB would give 0.
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  return _mm256_xor_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble)),
                          _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
}

// PSHUFB looks up within each 128-bit lane separately, so both lanes need the 16 entries.
NUSK_TARGET_AVX2 inline __m256i table(const std::array<std::uint8_t, 16> &half) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(half.data())));
}

NUSK_TARGET_AVX2 inline void xor_into(unsigned char *to, __m256i value) {
  __m256i *at = reinterpret_cast<__m256i *>(to);
  _mm256_storeu_si256(at, _mm256_xor_si256(_mm256_loadu_si256(at), value));
}

}  // namespace

NUSK_TARGET_AVX2 void avx2_gf_add_row(unsigned char *acc, const unsigned char *data, std::size_t count,
                                      const GfRow &row) {
  const __m256i low = table(row.low), high = table(row.high);
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32)
    xor_into(acc + i, products(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i)), low, high));
  // Of 70 bytes the loop takes 64 and this call the other 6; below 32 bytes it does all the work.
  portable_gf_add_row(acc + i, data + i, count - i, row);
}

NUSK_TARGET_AVX2 void avx2_add_to_repair(unsigned char *p, unsigned char *q, const unsigned char *data,
                                         std::size_t count, const GfRow &row) {
  const __m256i low = table(row.low), high = table(row.high);
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    // One load serves both lines: the bytes go into P as they are and into Q multiplied.
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i));
    xor_into(p + i, x);
    xor_into(q + i, products(x, low, high));
  }
  portable_add_to_repair(p + i, q + i, data + i, count - i, row);
}

}  // namespace nusk::kernel_detail

#endif
