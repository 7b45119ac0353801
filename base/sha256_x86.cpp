// SHA-256 blocks by the processor's SHA instructions.  The eight state
// words live in two registers as the instructions want them, ABEF and
// CDGH (A in the highest lane); SHA256RNDS2 runs two rounds on the low two
// words of message plus constant, SHA256MSG1 and SHA256MSG2 extend the
// message four words at a time: for words t..t+3,
//   W[t] = W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]),
// MSG1 gives the first two terms, the W[t-7] come from two earlier groups
// by a byte shift, and MSG2 adds s1, whose last two words depend on the
// first two of the same group.
#include "base/sha256.h"

#if defined(TOLVEX_X86)

#include <immintrin.h>

#define TOLVEX_TARGET_SHA __attribute__((target("sha,sse4.1,ssse3")))

namespace tolvex::sha256_detail {

TOLVEX_TARGET_SHA void sha_ni_blocks(std::uint32_t *state, const unsigned char *blocks, std::size_t count) {
  // Big-endian message words into lanes: the bytes of each lane reversed.
  const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
  const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
  const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
  __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);
  for (std::size_t n = 0; n < count; ++n, blocks += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i group[4];  // message words of group g in group[g % 4]
    for (int g = 0; g < 4; ++g)
      group[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * g)), byte_order);
    for (int g = 0; g < 16; ++g) {
      __m128i &words = group[g % 4];
      if (g >= 4) {
        const __m128i &previous = group[(g + 3) % 4];
        const __m128i extended = _mm_add_epi32(_mm_sha256msg1_epu32(words, group[(g + 1) % 4]),
                                               _mm_alignr_epi8(previous, group[(g + 2) % 4], 4));
        words = _mm_sha256msg2_epu32(extended, previous);
      }
      const auto *constants = reinterpret_cast<const __m128i *>(round_constants.data() + 4 * g);
      __m128i sum = _mm_add_epi32(words, _mm_loadu_si128(constants));
      // Two rounds make the old ABEF the new CDGH: the first call leaves
      // the new ABEF in `cdgh`, the second puts the roles back.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sum);
      sum = _mm_shuffle_epi32(sum, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, sum);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace tolvex::sha256_detail

#endif
