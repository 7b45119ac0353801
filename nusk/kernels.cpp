/*
 * Selects at run time the record of function pointers through which base-85 and GF(2^8) work is
 * done. The preprocessor decides which records exist in a build, and format_path_available decides
 * from the CPU's features which of them may run. format_kernels_for applies that test on each
 * call, while format_kernels tries the ways in order of preference and keeps the winner in a
 * shared atomic pointer. The records are constants with static storage, so the references handed
 * out stay valid and no setup call is needed.
 */
#include "kernels.h"

#include <array>
#include <atomic>

namespace nusk {
namespace {

namespace k = kernel_detail;

constexpr FormatKernels portable_kernels{
    FormatPath::portable,      k::portable_base85_groups, 1, k::portable_base85_decode_groups, k::portable_gf_add_row,
    k::portable_add_to_repair, k::portable_combine_tile};
// Indexed by FormatPath.
#if defined(TOLVEX_X86)
constexpr FormatKernels avx2_kernels{
    FormatPath::avx2,      k::portable_base85_groups, 1, k::portable_base85_decode_groups, k::avx2_gf_add_row,
    k::avx2_add_to_repair, k::avx2_combine_tile};
// With a step of 16, the encoder must be given a multiple of 16 groups: of 37 groups it can take
// 32, and the other 5 go the portable way.
constexpr FormatKernels vbmi512_kernels{
    FormatPath::vbmi512,   k::vbmi512_base85_groups, 16, k::portable_base85_decode_groups, k::avx2_gf_add_row,
    k::avx2_add_to_repair, k::avx2_combine_tile};
constexpr FormatKernels gfni512_kernels{
    FormatPath::gfni512,      k::vbmi512_base85_groups, 16, k::portable_base85_decode_groups, k::gfni512_gf_add_row,
    k::gfni512_add_to_repair, k::gfni512_combine_tile};
// Entries must follow the enumerator order of FormatPath: gfni512 has value 3 and so picks the
// fourth entry. The wasm128 slot holds the portable record to keep the array full.
constexpr std::array<const FormatKernels *, 5> kernels_by_path{&portable_kernels, &avx2_kernels, &vbmi512_kernels,
                                                               &gfni512_kernels, &portable_kernels};
#elif defined(__wasm_simd128__)
constexpr FormatKernels wasm128_kernels{
    FormatPath::wasm128,       k::portable_base85_groups, 1, k::wasm128_base85_decode_groups, k::portable_gf_add_row,
    k::portable_add_to_repair, k::portable_combine_tile};
constexpr std::array<const FormatKernels *, 5> kernels_by_path{&portable_kernels, &portable_kernels, &portable_kernels,
                                                               &portable_kernels, &wasm128_kernels};
#else
// A build without the vector paths has the portable loops alone.
constexpr std::array<const FormatKernels *, 5> kernels_by_path{&portable_kernels, &portable_kernels, &portable_kernels,
                                                               &portable_kernels, &portable_kernels};
#endif

// The kernels chosen, null until the first use.  Threads that choose at
// once choose the same.
std::atomic<const FormatKernels *> chosen_kernels{nullptr};

}  // namespace

bool format_path_available(FormatPath path) {
  const tolvex::CpuFeatures features = tolvex::cpu_features();
  switch (path) {
    case FormatPath::portable:
      return true;
    case FormatPath::avx2:
      return features.avx2;
    case FormatPath::vbmi512:
      // The VBMI way takes the AVX2 loops for GF(2^8); a processor with
      // AVX-512 has them (cpu_features asks for both).
      return features.vbmi512 && features.avx2;
    // VBMI is required as well because this record borrows the vbmi512 base-85 encoder.
    case FormatPath::gfni512:
      return features.vbmi512 && features.gfni512;
    case FormatPath::wasm128:
#if defined(__wasm_simd128__)
      return true;
#else
      return false;
#endif
  }
  // Reached only by a value that is no enumerator; false keeps format_kernels_for from indexing
  // past the array with it.
  return false;
}

const FormatKernels &format_kernels_for(FormatPath path) {
  return format_path_available(path) ? *kernels_by_path[static_cast<std::size_t>(path)] : portable_kernels;
}

const FormatKernels &format_kernels() {
  const FormatKernels *chosen = chosen_kernels.load(std::memory_order_acquire);
  if (chosen == nullptr) {
    // gfni512 must be tried before vbmi512: a CPU with AVX2 and both AVX-512 features passes
    // either test, and the first match wins.
    chosen = &format_kernels_for(format_path_available(FormatPath::gfni512)   ? FormatPath::gfni512
                                 : format_path_available(FormatPath::vbmi512) ? FormatPath::vbmi512
                                 : format_path_available(FormatPath::avx2)    ? FormatPath::avx2
                                 : format_path_available(FormatPath::wasm128) ? FormatPath::wasm128
                                                                              : FormatPath::portable);
    chosen_kernels.store(chosen, std::memory_order_release);
  }
  return *chosen;
}

}  // namespace nusk
