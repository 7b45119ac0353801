// CRC-32 and CRC-16/GENIBUS by folding with carry-less multiplication.
//
// A message is a polynomial over GF(2); its CRC is M(x) * x^w mod P(x),
// w the degree of P.  Only M mod P matters, so the message is kept as a
// 128-bit value X congruent to what has been read so far: reading the next
// 128 bits C makes it X * x^128 + C.  Split X = H * x^64 + L; then
//   X * x^D  is congruent to  H * (x^(D+64) mod P) + L * (x^D mod P),
// two 64-by-w-bit carry-less products, again under 128 bits.  Several such
// values side by side (in xmm or zmm lanes) are folded over a larger
// distance D and combined at the end.  The last 128-bit value is reduced
// modulo P by the tables (the tables started from 0 give C * x^w mod P),
// for CRC-32 after one more product has folded it into 96 bits; the bytes
// after it go through the tables too.
//
// CRC-32 is reflected (the first byte's lowest bit is the highest power), so
// a little-endian 128-bit load has bit j standing for x^(127-j): the low
// 64-bit half is H.  A carry-less product of two such reflected 64-bit
// values stands one power lower than the 128-bit register reads it, so its
// factors are x^(D+63) and x^(D-1) mod P, bit-reversed.
// CRC-16/GENIBUS is not reflected: the 16 bytes are reversed (PSHUFB) so
// that bit j stands for x^j, the high half is H, and the factors are
// x^(D+64) and x^D mod P as they are.
//
// The start register is XORed into the first bytes: for a message of n
// bytes, r * x^(8n) = (r * x^(8n-w)) * x^w puts it on the message's top w
// bits.
#include "base/checksum.h"

#if defined(TOLVEX_X86)

#include <immintrin.h>

#include <array>

#include "base/cpu_features.h"

#define TOLVEX_TARGET_CLMUL __attribute__((target("pclmul,sse4.1,ssse3")))
#define TOLVEX_TARGET_CLMUL512 \
  __attribute__((target("pclmul,sse4.1,ssse3,avx,avx2,avx512f,avx512bw,vpclmulqdq")))

namespace tolvex::crc_detail {
namespace {

// x^n mod p, p given with its top term x^degree.
constexpr std::uint64_t x_power_mod(unsigned n, std::uint64_t p, unsigned degree) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if ((r >> degree) & 1u) r ^= p;
  }
  return r;
}

// A polynomial of degree below 32 as a reflected 64-bit factor: x^i in bit 63 - i.
constexpr std::uint64_t reflected(std::uint64_t v) {
  std::uint64_t r = 0;
  for (unsigned i = 0; i < 32; ++i)
    if ((v >> i) & 1u) r |= std::uint64_t{1} << (63 - i);
  return r;
}

constexpr std::uint64_t crc32_poly = 0x104C11DB7u;  // x^32 + x^26 + ... + 1
constexpr std::uint64_t crc16_poly = 0x11021u;      // x^16 + x^12 + x^5 + 1
static_assert(x_power_mod(32, crc32_poly, 32) == 0x04C11DB7u);
static_assert(x_power_mod(16, crc16_poly, 16) == 0x1021u);

// The two factors of a fold over D bits: the one for the low 64-bit half
// of the value and the one for the high half.
struct FoldFactors {
  std::uint64_t low;
  std::uint64_t high;
};

constexpr FoldFactors crc32_factors(unsigned d) {
  return {reflected(x_power_mod(d + 63, crc32_poly, 32)), reflected(x_power_mod(d - 1, crc32_poly, 32))};
}
constexpr FoldFactors crc16_factors(unsigned d) {
  return {x_power_mod(d, crc16_poly, 16), x_power_mod(d + 64, crc16_poly, 16)};
}

// The fold distances used, in bits: lanes of one xmm register are 128 bits
// apart, four xmm accumulators 512, the lanes of four zmm accumulators 2048.
enum Distance { d128, d256, d384, d512, d1024, d1536, d2048, distance_count };
constexpr std::array<unsigned, distance_count> distance_bits{128, 256, 384, 512, 1024, 1536, 2048};

using FoldTable = std::array<FoldFactors, distance_count>;

constexpr FoldTable make_table(FoldFactors (*factors_for)(unsigned)) {
  FoldTable t{};
  for (unsigned i = 0; i < distance_count; ++i) t[i] = factors_for(distance_bits[i]);
  return t;
}

// What differs between the two checksums.
struct Crc32Kind {
  using Register = std::uint32_t;
  static constexpr bool reversed = false;  // lanes used as loaded
  static constexpr FoldTable table = make_table(crc32_factors);
  static Register tables(Register crc, const unsigned char *data, std::size_t count) {
    return portable_crc32(crc, data, count);
  }
};

struct Crc16Kind {
  using Register = std::uint16_t;
  static constexpr bool reversed = true;  // the bytes of each 128-bit lane reversed
  static constexpr FoldTable table = make_table(crc16_factors);
  static Register tables(Register crc, const unsigned char *data, std::size_t count) {
    return portable_crc16(crc, data, count);
  }
};

// --- 128-bit folding ------------------------------------------------------

template <class Kind>
TOLVEX_TARGET_CLMUL inline __m128i factors(Distance d) {
  return _mm_set_epi64x(static_cast<long long>(Kind::table[d].high), static_cast<long long>(Kind::table[d].low));
}

template <class Kind>
TOLVEX_TARGET_CLMUL inline __m128i load16(const unsigned char *p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  if constexpr (!Kind::reversed) return v;
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// x * x^D + next, reduced below 128 bits.
TOLVEX_TARGET_CLMUL inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The start register placed on the top bits of the first 128-bit value.
template <class Kind>
TOLVEX_TARGET_CLMUL inline __m128i start_value(std::uint32_t crc) {
  if constexpr (Kind::reversed) return _mm_set_epi32(static_cast<int>(crc << 16), 0, 0, 0);
  return _mm_cvtsi32_si128(static_cast<int>(crc));
}

// The folded value back in message byte order, for the tables.
template <class Kind>
TOLVEX_TARGET_CLMUL inline void store16(unsigned char *out, __m128i x) {
  if constexpr (Kind::reversed) x = _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x);
}

// The register of a folded 128-bit value X: X * x^w mod P.  CRC-16 takes
// the value through the tables.
TOLVEX_TARGET_CLMUL inline std::uint16_t reduce(Crc16Kind, __m128i x) {
  unsigned char folded[16];
  store16<Crc16Kind>(folded, x);
  return portable_crc16(0, folded, 16);
}

// CRC-32 first folds the 128 bits into 96 in the register: with X = H * x^64
// + L, X * x^32 is congruent to H * (x^96 mod P) + L * x^32, the product
// (one power low, so by x^95) in bits 32 to 127 and L moved there by a
// 4-byte shift (what the shift brings into bits 0 to 31 is not read).  The
// 96-bit result T = M * x^32 + T_low then needs only one step of the
// tables: T mod P is the register of the 8-byte message M, XOR T_low.
TOLVEX_TARGET_CLMUL inline std::uint32_t reduce(Crc32Kind, __m128i x) {
  constexpr std::uint64_t by_x95 = reflected(x_power_mod(95, crc32_poly, 32));
  const __m128i product = _mm_clmulepi64_si128(x, _mm_cvtsi64_si128(static_cast<long long>(by_x95)), 0x00);
  const __m128i t = _mm_xor_si128(product, _mm_srli_si128(x, 4));
  unsigned char message[8];
  _mm_storel_epi64(reinterpret_cast<__m128i *>(message), _mm_srli_si128(t, 4));
  return portable_crc32(0, message, 8) ^ static_cast<std::uint32_t>(_mm_extract_epi32(t, 3));
}

// Folds the remaining whole 16-byte blocks into x, then reduces x and takes
// the last count % 16 bytes with the tables.
template <class Kind>
TOLVEX_TARGET_CLMUL inline typename Kind::Register finish(__m128i x, const unsigned char *data, std::size_t count) {
  const __m128i k128 = factors<Kind>(d128);
  for (; count >= 16; count -= 16, data += 16) x = fold16(x, k128, load16<Kind>(data));
  return Kind::tables(reduce(Kind{}, x), data, count);
}

// Four xmm accumulators over 64-byte steps; count >= 64.
template <class Kind>
TOLVEX_TARGET_CLMUL typename Kind::Register fold_xmm(typename Kind::Register crc, const unsigned char *data,
                                                 std::size_t count) {
  __m128i a0 = _mm_xor_si128(load16<Kind>(data), start_value<Kind>(crc));
  __m128i a1 = load16<Kind>(data + 16);
  __m128i a2 = load16<Kind>(data + 32);
  __m128i a3 = load16<Kind>(data + 48);
  data += 64;
  count -= 64;
  const __m128i k512 = factors<Kind>(d512);
  for (; count >= 64; count -= 64, data += 64) {
    a0 = fold16(a0, k512, load16<Kind>(data));
    a1 = fold16(a1, k512, load16<Kind>(data + 16));
    a2 = fold16(a2, k512, load16<Kind>(data + 32));
    a3 = fold16(a3, k512, load16<Kind>(data + 48));
  }
  const __m128i x = fold16(a0, factors<Kind>(d384), fold16(a1, factors<Kind>(d256), fold16(a2, factors<Kind>(d128), a3)));
  return finish<Kind>(x, data, count);
}

// --- 512-bit folding ------------------------------------------------------

template <class Kind>
TOLVEX_TARGET_CLMUL512 inline __m512i factors4(Distance d) {
  const auto low = static_cast<long long>(Kind::table[d].low);
  const auto high = static_cast<long long>(Kind::table[d].high);
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

template <class Kind>
TOLVEX_TARGET_CLMUL512 inline __m512i load64(const unsigned char *p) {
  const __m512i v = _mm512_loadu_si512(p);
  if constexpr (!Kind::reversed) return v;
  // Byte i of each lane takes byte 15 - i.
  constexpr long long low = 0x08090A0B0C0D0E0F, high = 0x0001020304050607;
  return _mm512_shuffle_epi8(v, _mm512_set_epi64(high, low, high, low, high, low, high, low));
}

// Each 128-bit lane: lane * x^D + next.
TOLVEX_TARGET_CLMUL512 inline __m512i fold64(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                   next, 0x96);
}

// Four zmm accumulators over 256-byte steps; count >= 256.
template <class Kind>
TOLVEX_TARGET_CLMUL512 typename Kind::Register fold_zmm(typename Kind::Register crc, const unsigned char *data,
                                                        std::size_t count) {
  __m512i a0 = _mm512_xor_si512(load64<Kind>(data), _mm512_inserti32x4(_mm512_setzero_si512(), start_value<Kind>(crc), 0));
  __m512i a1 = load64<Kind>(data + 64);
  __m512i a2 = load64<Kind>(data + 128);
  __m512i a3 = load64<Kind>(data + 192);
  data += 256;
  count -= 256;
  const __m512i k2048 = factors4<Kind>(d2048);
  for (; count >= 256; count -= 256, data += 256) {
    a0 = fold64(a0, k2048, load64<Kind>(data));
    a1 = fold64(a1, k2048, load64<Kind>(data + 64));
    a2 = fold64(a2, k2048, load64<Kind>(data + 128));
    a3 = fold64(a3, k2048, load64<Kind>(data + 192));
  }
  const __m512i k512 = factors4<Kind>(d512);
  __m512i z = fold64(a0, factors4<Kind>(d1536), fold64(a1, factors4<Kind>(d1024), fold64(a2, k512, a3)));
  for (; count >= 64; count -= 64, data += 64) z = fold64(z, k512, load64<Kind>(data));
  // The four lanes, 128 bits apart, into one.
  const __m128i x = fold16(_mm512_maskz_extracti32x4_epi32(0xF, z, 0), factors<Kind>(d384),
                           fold16(_mm512_maskz_extracti32x4_epi32(0xF, z, 1), factors<Kind>(d256),
                                  fold16(_mm512_maskz_extracti32x4_epi32(0xF, z, 2), factors<Kind>(d128),
                                         _mm512_maskz_extracti32x4_epi32(0xF, z, 3))));
  return finish<Kind>(x, data, count);
}

}  // namespace

bool x86_path_available(CrcPath path) {
  const CpuFeatures features = cpu_features();
  switch (path) {
    case CrcPath::portable:
      return true;
    case CrcPath::clmul:
      return features.clmul;
    case CrcPath::clmul512:
      return features.clmul512;
  }
  return false;
}

TOLVEX_TARGET_CLMUL std::uint16_t clmul_crc16(std::uint16_t crc, const unsigned char *data, std::size_t count) {
  if (count < 64) return portable_crc16(crc, data, count);
  return fold_xmm<Crc16Kind>(crc, data, count);
}

TOLVEX_TARGET_CLMUL std::uint32_t clmul_crc32(std::uint32_t crc, const unsigned char *data, std::size_t count) {
  if (count < 64) return portable_crc32(crc, data, count);
  return fold_xmm<Crc32Kind>(crc, data, count);
}

TOLVEX_TARGET_CLMUL512 std::uint16_t clmul512_crc16(std::uint16_t crc, const unsigned char *data, std::size_t count) {
  if (count < 256) return clmul_crc16(crc, data, count);
  return fold_zmm<Crc16Kind>(crc, data, count);
}

TOLVEX_TARGET_CLMUL512 std::uint32_t clmul512_crc32(std::uint32_t crc, const unsigned char *data, std::size_t count) {
  if (count < 256) return clmul_crc32(crc, data, count);
  return fold_zmm<Crc32Kind>(crc, data, count);
}

}  // namespace tolvex::crc_detail

#endif
