// The format's hot loops, base-85 text and GF(2^8) arithmetic, in a
// portable way and in vector ways, and the one record through which the
// format and the parity code call them (the dispatch idiom of
// base/cpu_features.h).  Every way gives the same bytes.  Between
// format.cpp, parity.cpp, their vector files and the tests.
#ifndef NUSK_KERNELS_H
#define NUSK_KERNELS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/cpu_features.h"
#include "nusk/parity.h"

namespace nusk {

// 85 of the 94 visible ASCII characters.  Left out: " ' ` \ (quoting and
// escapes), < > & (HTML and mail quoting), = (quoted-printable) and ~;
// space is never used, so trailing-space damage cannot touch a line.
inline constexpr char base85_alphabet[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%()*+,-./:;?@[]^_{|}";
static_assert(sizeof(base85_alphabet) == 86);

// Digit values by character; base85_no_digit marks a character outside the
// alphabet.
inline constexpr std::uint8_t base85_no_digit = 0x80;
constexpr std::array<std::uint8_t, 256> make_base85_digit_values() {
  std::array<std::uint8_t, 256> table{};
  for (auto &entry : table) entry = base85_no_digit;
  for (int i = 0; i < 85; ++i) table[static_cast<unsigned char>(base85_alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
inline constexpr auto base85_digit_values = make_base85_digit_values();

// The ways: portable (any CPU), AVX2 for the GF(2^8) loops, AVX-512 VBMI
// for base-85 with AVX2 for GF(2^8), AVX-512 VBMI for base-85 with GFNI
// for GF(2^8), and WebAssembly's 128-bit vectors for reading base-85 (a
// build for the browser, which has them or does not load the module).  A
// way the CPU or the build lacks is not available.
enum class FormatPath { portable, avx2, vbmi512, gfni512, wasm128 };
bool format_path_available(FormatPath path);

// Whole base-85 groups: `groups` times 4 bytes to 5 characters each, for a
// multiple of base85_step groups; returns the end of the text written.
using Base85Kernel = char *(*)(char *out, const unsigned char *data, std::size_t groups);
// Whole base-85 groups back: `groups` times 5 characters to 4 bytes each.
// Returns how many groups come before the first that is not one (a
// character outside the alphabet, or a value beyond 32 bits): `groups`
// when all are; the bytes of those before it are written.
using Base85DecodeKernel = std::size_t (*)(unsigned char *out, const char *text, std::size_t groups);
using GfRowKernel = void (*)(unsigned char *acc, const unsigned char *data, std::size_t count, const GfRow &row);
using RepairKernel = void (*)(unsigned char *p, unsigned char *q, const unsigned char *data, std::size_t count,
                              const GfRow &row);
// One tile of a combination of slices (nusk/recovery.h): for every output
// o, outputs[o][at, at + count) ^= the sum over the inputs i of
// factor(i, o) * inputs[i][at, at + count); a null input is left out.
struct CombineTile {
  const unsigned char *const *inputs;
  std::size_t input_count;
  unsigned char *const *outputs;
  std::size_t output_count;
  const std::uint8_t *factors;    // factor(i, o) at [i * output_count + o]
  const std::uint64_t *matrices;  // the same factors as bit matrices
  const GfRow *rows;              // the products by every factor
  std::size_t at;
  std::size_t count;
};
using CombineKernel = void (*)(const CombineTile &tile);
struct FormatKernels {
  FormatPath path;
  Base85Kernel base85_groups;
  std::size_t base85_step;  // groups it takes at a time; the rest go the portable way
  Base85DecodeKernel base85_decode_groups;
  GfRowKernel gf_add_row;
  RepairKernel add_to_repair;
  CombineKernel combine_tile;
};
// The fastest way this CPU has, resolved once on first use.
const FormatKernels &format_kernels();
// The kernels of the given way, for tests and benchmarks; a way that is not
// available gives the portable kernels.
const FormatKernels &format_kernels_for(FormatPath path);

namespace kernel_detail {
char *portable_base85_groups(char *out, const unsigned char *data, std::size_t groups);
std::size_t portable_base85_decode_groups(unsigned char *out, const char *text, std::size_t groups);
void portable_gf_add_row(unsigned char *acc, const unsigned char *data, std::size_t count, const GfRow &row);
void portable_add_to_repair(unsigned char *p, unsigned char *q, const unsigned char *data, std::size_t count,
                            const GfRow &row);
void portable_combine_tile(const CombineTile &tile);
// A combination by one multiply-add per input and output, with `add_row`;
// factors 0 and 1 need no products.
template <GfRowKernel add_row>
void combine_by_rows(const CombineTile &tile) {
  for (std::size_t i = 0; i < tile.input_count; ++i) {
    if (tile.inputs[i] == nullptr) continue;
    const std::uint8_t *factors = tile.factors + i * tile.output_count;
    const unsigned char *input = tile.inputs[i] + tile.at;
    for (std::size_t o = 0; o < tile.output_count; ++o) {
      if (factors[o] == 0) continue;
      if (factors[o] == 1)
        xor_bytes(tile.outputs[o] + tile.at, input, tile.count);
      else
        add_row(tile.outputs[o] + tile.at, input, tile.count, tile.rows[factors[o]]);
    }
  }
}
#if defined(TOLVEX_X86)
// 16 groups (64 bytes) at a time, with AVX-512 VBMI.
char *vbmi512_base85_groups(char *out, const unsigned char *data, std::size_t groups);
// 32 bytes at a time with AVX2, the rest byte by byte.
void avx2_gf_add_row(unsigned char *acc, const unsigned char *data, std::size_t count, const GfRow &row);
void avx2_add_to_repair(unsigned char *p, unsigned char *q, const unsigned char *data, std::size_t count,
                        const GfRow &row);
// Each input added to each output by the AVX2 products.
void avx2_combine_tile(const CombineTile &tile);
// 64 bytes at a time with GFNI and AVX-512, the rest under a byte mask;
// the combination keeps a column of up to eight outputs in registers while
// every input's column is added into them.
void gfni512_gf_add_row(unsigned char *acc, const unsigned char *data, std::size_t count, const GfRow &row);
void gfni512_add_to_repair(unsigned char *p, unsigned char *q, const unsigned char *data, std::size_t count,
                           const GfRow &row);
void gfni512_combine_tile(const CombineTile &tile);
#endif
#if defined(__wasm_simd128__)
// Four groups (20 characters) at a time, the rest group by group.
std::size_t wasm128_base85_decode_groups(unsigned char *out, const char *text, std::size_t groups);
#endif
}  // namespace kernel_detail

}  // namespace nusk

#endif
