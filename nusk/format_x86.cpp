// Base-85 text in vector lanes (AVX-512 VBMI): sixteen groups at once, one per 32-bit lane.  A group's value v
// splits as v = high * 85^2 + low and high = top * 85^2 + middle; a quotient
// by 85^2 is the top of a 32-by-32-bit product, q = v * 2434904643 >> 44,
// exact for every v below 2^32 (2434904643 * 7225 exceeds 2^44 by 1259,
// and 1259 * 2^32 < 2^44).  middle and low, below 85^2, are split by 85 as
// x * 49345 >> 22, exact below 199728.  The five digits become characters
// by a byte permute over the 85-character alphabet held in two registers,
// and a second pair of permutes puts them in text order.
#include "kernels.h"

#if defined(TOLVEX_X86)

// GCC 12 takes the undefined pass-through register of the unmasked AVX-512
// shifts and products for an uninitialized value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <array>
#include <cstdint>

#define NUSK_TARGET_VBMI512 __attribute__((target("avx,avx2,avx512f,avx512bw,avx512vbmi")))

namespace nusk::kernel_detail {
namespace {

// Indexes of the permutes that take group g's characters 0..3 from byte
// 4g + k of the first register and character 4 from byte 4g of the second
// (index bit 6 chooses the register): text bytes 0..63, then 64..79.
constexpr std::array<std::uint8_t, 128> make_text_order() {
  std::array<std::uint8_t, 128> order{};
  for (unsigned p = 0; p < 80; ++p) {
    const unsigned g = p / 5, k = p % 5;
    order[p] = static_cast<std::uint8_t>(k < 4 ? 4 * g + k : 64 + 4 * g);
  }
  return order;
}
constexpr auto text_order = make_text_order();

// Characters 64..84 of the alphabet, padded to a register.
constexpr std::array<char, 64> make_alphabet_upper() {
  std::array<char, 64> upper{};
  for (unsigned i = 64; i < 85; ++i) upper[i - 64] = base85_alphabet[i];
  return upper;
}
constexpr auto alphabet_upper = make_alphabet_upper();

// v / 7225 for 32-bit lanes, by the 64-bit products of the even and the
// odd lanes.
NUSK_TARGET_VBMI512 inline __m512i divide_7225(__m512i v) {
  const __m512i m = _mm512_set1_epi64(2434904643);
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(v, m), 44);
  const __m512i odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(v, 32), m), 44);
  return _mm512_or_si512(even, _mm512_slli_epi64(odd, 32));
}

}  // namespace

NUSK_TARGET_VBMI512 char *vbmi512_base85_groups(char *out, const unsigned char *data, std::size_t groups) {
  const __m512i big_endian = _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
  const __m512i chars_low = _mm512_loadu_si512(base85_alphabet);
  const __m512i chars_high = _mm512_loadu_si512(alphabet_upper.data());
  const __m512i order_first = _mm512_loadu_si512(text_order.data());
  const __m512i order_rest = _mm512_loadu_si512(text_order.data() + 64);
  const __m512i d85_2 = _mm512_set1_epi32(7225);
  const __m512i by85 = _mm512_set1_epi32(49345);
  const __m512i d85 = _mm512_set1_epi32(85);
  for (std::size_t g = 0; g + 16 <= groups; g += 16, data += 64, out += 80) {
    const __m512i v = _mm512_shuffle_epi8(_mm512_loadu_si512(data), big_endian);
    const __m512i high = divide_7225(v);
    const __m512i low = _mm512_sub_epi32(v, _mm512_mullo_epi32(high, d85_2));
    const __m512i top = divide_7225(high);
    const __m512i middle = _mm512_sub_epi32(high, _mm512_mullo_epi32(top, d85_2));
    const __m512i d1 = _mm512_srli_epi32(_mm512_mullo_epi32(middle, by85), 22);
    const __m512i d2 = _mm512_sub_epi32(middle, _mm512_mullo_epi32(d1, d85));
    const __m512i d3 = _mm512_srli_epi32(_mm512_mullo_epi32(low, by85), 22);
    const __m512i d4 = _mm512_sub_epi32(low, _mm512_mullo_epi32(d3, d85));
    // Digits 0..3 of each group as the bytes of its lane, digit 4 alone.
    const __m512i first = _mm512_or_si512(_mm512_or_si512(top, _mm512_slli_epi32(d1, 8)),
                                          _mm512_or_si512(_mm512_slli_epi32(d2, 16), _mm512_slli_epi32(d3, 24)));
    const __m512i c0 = _mm512_permutex2var_epi8(chars_low, first, chars_high);
    const __m512i c4 = _mm512_permutex2var_epi8(chars_low, d4, chars_high);
    _mm512_storeu_si512(out, _mm512_permutex2var_epi8(c0, order_first, c4));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 64),
                     _mm512_castsi512_si128(_mm512_permutex2var_epi8(c0, order_rest, c4)));
  }
  return out;
}

}  // namespace nusk::kernel_detail

#endif
