// Reading base-85 text with WebAssembly's 128-bit vectors: four groups,
// 20 characters, at a time.  Compiled only for the browser.
#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

#include <array>

#include "kernels.h"

namespace nusk {
namespace {

// Characters 32..127 in six tables of sixteen: a digit's value plus one,
// 0 for a character outside the alphabet.  A swizzle gives 0 for an index
// of 16 or more, so looking a character up in every table (its code less
// the table's first) and joining the results leaves only its own table's
// entry; a character below 32 or above 127 is in none.
constexpr int first_table = 2;
constexpr int tables = 6;
constexpr std::array<std::array<std::uint8_t, 16>, tables> make_digit_tables() {
  std::array<std::array<std::uint8_t, 16>, tables> t{};
  for (int k = 0; k < tables; ++k)
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t digit = base85_digit_values[16 * (first_table + k) + i];
      t[k][i] = digit == base85_no_digit ? 0 : static_cast<std::uint8_t>(digit + 1);
    }
  return t;
}
constexpr auto digit_tables = make_digit_tables();

// Each character's digit plus one, 0 for one outside the alphabet.
v128_t digits_plus_one(v128_t chars) {
  v128_t found = wasm_i8x16_splat(0);
  for (int k = 0; k < tables; ++k) {
    const v128_t table = wasm_v128_load(digit_tables[k].data());
    const v128_t index = wasm_i8x16_sub(chars, wasm_i8x16_splat(static_cast<std::int8_t>(16 * (first_table + k))));
    found = wasm_v128_or(found, wasm_i8x16_swizzle(table, index));
  }
  return found;
}

}  // namespace

std::size_t kernel_detail::wasm128_base85_decode_groups(unsigned char *out, const char *text, std::size_t groups) {
  const v128_t zero = wasm_i8x16_splat(0);
  const v128_t one = wasm_i8x16_splat(1);
  // Pairs of digits times 85 and 1: d0 * 85 + d1 and d2 * 85 + d3.
  const v128_t pair_weights = wasm_i16x8_make(85, 1, 85, 1, 85, 1, 85, 1);
  std::size_t g = 0;
  for (; g + 4 <= groups; g += 4) {
    const char *in = text + 5 * g;
    // Characters 0..15 and 4..19 of the four groups.
    v128_t low = digits_plus_one(wasm_v128_load(in));
    v128_t high = digits_plus_one(wasm_v128_load(in + 4));
    const bool outside = wasm_v128_any_true(wasm_v128_or(wasm_i8x16_eq(low, zero), wasm_i8x16_eq(high, zero)));
    if (outside) break;
    low = wasm_i8x16_sub(low, one);
    high = wasm_i8x16_sub(high, one);
    // Digits 0..3 of each group in turn (characters 16..18 from `high`,
    // which starts at character 4), and digit 4 in the low byte of each
    // group's 32-bit lane.
    const v128_t first_four = wasm_i8x16_shuffle(low, high, 0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 15, 28, 29, 30);
    const v128_t last = wasm_v128_and(
        wasm_i8x16_shuffle(low, high, 4, 4, 4, 4, 9, 9, 9, 9, 14, 14, 14, 14, 31, 31, 31, 31), wasm_i32x4_splat(0xFF));
    // [d0 * 85 + d1, d2 * 85 + d3] of groups 0 and 1, then of 2 and 3.
    const v128_t pairs01 = wasm_i32x4_dot_i16x8(wasm_u16x8_extend_low_u8x16(first_four), pair_weights);
    const v128_t pairs23 = wasm_i32x4_dot_i16x8(wasm_u16x8_extend_high_u8x16(first_four), pair_weights);
    const v128_t top = wasm_i32x4_shuffle(pairs01, pairs23, 0, 2, 4, 6);     // at most 7224
    const v128_t middle = wasm_i32x4_shuffle(pairs01, pairs23, 1, 3, 5, 7);  // at most 7224
    // value = top * 85^3 + middle * 85 + d4.  top * 85^3 fits in 32 bits up
    // to top = 6993; the sum then overflows exactly when the rest exceeds
    // what is left below 2^32.
    const v128_t high_part = wasm_i32x4_mul(top, wasm_i32x4_splat(614125));
    const v128_t rest = wasm_i32x4_add(wasm_i32x4_mul(middle, wasm_i32x4_splat(85)), last);
    const v128_t too_large =
        wasm_v128_or(wasm_u32x4_gt(top, wasm_i32x4_splat(6993)), wasm_u32x4_gt(rest, wasm_v128_not(high_part)));
    if (wasm_v128_any_true(too_large)) break;
    const v128_t value = wasm_i32x4_add(high_part, rest);
    // Each value's bytes, most significant first.
    wasm_v128_store(out + 4 * g,
                    wasm_i8x16_shuffle(value, value, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
  }
  // The last groups, and a block with a group that is not one, which the
  // portable loop places exactly.
  return g + portable_base85_decode_groups(out + 4 * g, text + 5 * g, groups - g);
}

}  // namespace nusk

#endif
