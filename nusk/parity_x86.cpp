// GF(2^8) products in vector lanes.  AVX2: factor * x is
// low[x & 15] ^ high[x >> 4] (multiplication is linear), two 16-entry
// lookups that PSHUFB does 32 bytes at a time.  GFNI with AVX-512: the
// product is the row's bit matrix times x, one GF2P8AFFINEQB for 64 bytes;
// the instruction's own multiply works modulo another polynomial, but the
// affine transform takes any matrix, so it serves ours.
#include "kernels.h"

#if defined(TOLVEX_X86)

#include <immintrin.h>

#include <array>
#include <cstdint>

#define NUSK_TARGET_AVX2 __attribute__((target("avx,avx2")))
#define NUSK_TARGET_GFNI512 __attribute__((target("avx512f,avx512bw,gfni")))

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

void avx2_combine_tile(const CombineTile &tile) { combine_by_rows<avx2_gf_add_row>(tile); }

namespace {

// A mask of the first `count` bytes of 64, for count below 64.
inline __mmask64 first_bytes(std::size_t count) { return (std::uint64_t{1} << count) - 1; }

NUSK_TARGET_GFNI512 inline __m512i matrix_of(const GfRow &row) {
  return _mm512_set1_epi64(static_cast<long long>(row.matrix));
}

}  // namespace

NUSK_TARGET_GFNI512 void gfni512_gf_add_row(unsigned char *acc, const unsigned char *data, std::size_t count,
                                            const GfRow &row) {
  const __m512i matrix = matrix_of(row);
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i x = _mm512_loadu_si512(data + i);
    _mm512_storeu_si512(acc + i, _mm512_xor_si512(_mm512_loadu_si512(acc + i),
                                                  _mm512_gf2p8affine_epi64_epi8(x, matrix, 0)));
  }
  if (i == count) return;
  const __mmask64 tail = first_bytes(count - i);
  const __m512i x = _mm512_maskz_loadu_epi8(tail, data + i);
  const __m512i a = _mm512_maskz_loadu_epi8(tail, acc + i);
  _mm512_mask_storeu_epi8(acc + i, tail, _mm512_xor_si512(a, _mm512_gf2p8affine_epi64_epi8(x, matrix, 0)));
}

NUSK_TARGET_GFNI512 void gfni512_add_to_repair(unsigned char *p, unsigned char *q, const unsigned char *data,
                                               std::size_t count, const GfRow &row) {
  const __m512i matrix = matrix_of(row);
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i x = _mm512_loadu_si512(data + i);
    _mm512_storeu_si512(p + i, _mm512_xor_si512(_mm512_loadu_si512(p + i), x));
    _mm512_storeu_si512(q + i, _mm512_xor_si512(_mm512_loadu_si512(q + i),
                                                _mm512_gf2p8affine_epi64_epi8(x, matrix, 0)));
  }
  if (i == count) return;
  const __mmask64 tail = first_bytes(count - i);
  const __m512i x = _mm512_maskz_loadu_epi8(tail, data + i);
  _mm512_mask_storeu_epi8(p + i, tail, _mm512_xor_si512(_mm512_maskz_loadu_epi8(tail, p + i), x));
  _mm512_mask_storeu_epi8(q + i, tail, _mm512_xor_si512(_mm512_maskz_loadu_epi8(tail, q + i),
                                                        _mm512_gf2p8affine_epi64_epi8(x, matrix, 0)));
}

namespace {

// Outputs first .. first + G - 1 of the tile, one 64-byte column at a time
// (the last under `tail`): the column of each output stays in a register
// while every input's column is added into it, so each output byte is
// loaded and stored once, and each input byte read once per group.
template <std::size_t G>
NUSK_TARGET_GFNI512 void combine_outputs(const CombineTile &tile, std::size_t first) {
  const std::size_t end = tile.at + tile.count;
  for (std::size_t at = tile.at; at < end; at += 64) {
    const __mmask64 mask = end - at >= 64 ? ~__mmask64{0} : first_bytes(end - at);
    __m512i sums[G];
    for (std::size_t g = 0; g < G; ++g) sums[g] = _mm512_maskz_loadu_epi8(mask, tile.outputs[first + g] + at);
    for (std::size_t i = 0; i < tile.input_count; ++i) {
      if (tile.inputs[i] == nullptr) continue;
      const __m512i x = _mm512_maskz_loadu_epi8(mask, tile.inputs[i] + at);
      const std::uint64_t *matrices = tile.matrices + i * tile.output_count + first;
      for (std::size_t g = 0; g < G; ++g)
        sums[g] = _mm512_xor_si512(
            sums[g], _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(static_cast<long long>(matrices[g])), 0));
    }
    for (std::size_t g = 0; g < G; ++g) _mm512_mask_storeu_epi8(tile.outputs[first + g] + at, mask, sums[g]);
  }
}

}  // namespace

NUSK_TARGET_GFNI512 void gfni512_combine_tile(const CombineTile &tile) {
  std::size_t first = 0;
  for (; first + 8 <= tile.output_count; first += 8) combine_outputs<8>(tile, first);
  switch (tile.output_count - first) {
    case 7: combine_outputs<7>(tile, first); break;
    case 6: combine_outputs<6>(tile, first); break;
    case 5: combine_outputs<5>(tile, first); break;
    case 4: combine_outputs<4>(tile, first); break;
    case 3: combine_outputs<3>(tile, first); break;
    case 2: combine_outputs<2>(tile, first); break;
    case 1: combine_outputs<1>(tile, first); break;
    default: break;
  }
}

}  // namespace nusk::kernel_detail

#endif
