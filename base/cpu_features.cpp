#include "base/cpu_features.h"

#if defined(TOLVEX_X86)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tolvex {
namespace {

#if defined(TOLVEX_X86)
__attribute__((target("xsave"))) unsigned long long enabled_register_state() { return _xgetbv(0); }

CpuFeatures detect_features() {
  CpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  constexpr unsigned sse2 = 1u << 26;                                      // edx
  constexpr unsigned pclmul = 1u << 1, ssse3 = 1u << 9, sse41 = 1u << 19;  // ecx
  constexpr unsigned osxsave = 1u << 27;
  f.clmul = (d & sse2) != 0 && (c & pclmul) != 0 && (c & ssse3) != 0 && (c & sse41) != 0;
  const bool sse_up_to_41 = (d & sse2) != 0 && (c & ssse3) != 0 && (c & sse41) != 0;
  const bool xsave_known = (c & osxsave) != 0;
  // The SHA instructions use the xmm registers alone, which every x86-64
  // system saves.
  constexpr unsigned sha_extensions = 1u << 29;  // leaf 7, ebx
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) f.sha = sse_up_to_41 && (b & sha_extensions) != 0;
  if (!xsave_known) return f;
  // The system must save the registers a path uses: xmm and ymm (XCR0 bits
  // 1, 2), and for AVX-512 also the opmask and both halves of the zmm
  // registers (bits 5, 6, 7).
  constexpr unsigned long long ymm_state = 0x6u, zmm_state = 0xE6u;
  const unsigned long long state = enabled_register_state();
  if ((state & ymm_state) != ymm_state) return f;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return f;
  constexpr unsigned avx2 = 1u << 5, avx512f = 1u << 16, avx512bw = 1u << 30;  // ebx
  constexpr unsigned vbmi = 1u << 1, gfni = 1u << 8, vpclmulqdq = 1u << 10;   // ecx
  f.avx2 = (b & avx2) != 0;
  if ((state & zmm_state) != zmm_state) return f;
  const bool avx512 = f.avx2 && (b & avx512f) != 0 && (b & avx512bw) != 0;
  f.clmul512 = f.clmul && avx512 && (c & vpclmulqdq) != 0;
  f.vbmi512 = avx512 && (c & vbmi) != 0;
  f.gfni512 = avx512 && (c & gfni) != 0;
  return f;
}


#endif

}  // namespace

namespace cpu_detail {

std::atomic<unsigned> found_features{0};

unsigned find_features() {
#if defined(TOLVEX_X86)
  const CpuFeatures f = detect_features();
  const unsigned found =
      1u | (f.clmul ? 2u : 0u) | (f.avx2 ? 4u : 0u) | (f.clmul512 ? 8u : 0u) | (f.vbmi512 ? 16u : 0u) |
      (f.gfni512 ? 32u : 0u) | (f.sha ? 64u : 0u);
#else
  const unsigned found = 1u;
#endif
  found_features.store(found, std::memory_order_relaxed);
  return found;
}

}  // namespace cpu_detail

}  // namespace tolvex
