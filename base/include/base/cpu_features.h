// What the processor offers the fast paths: folding checksums, SHA-256,
// base-85 text and GF(2^8) arithmetic by vector instructions.  Asked once; every
// fast path has an exact portable twin, used on other processors and in
// builds without the intrinsics.
//
// How a family of fast paths picks its kernels (the checksums in
// base/checksum.h, the format's kernels in nusk), one way for all: a record
// of function pointers per path (`XKernels`), each a constant built at
// compile time; `const XKernels &x_kernels()` resolves the best record this
// processor can run on first use and keeps a pointer to it in an atomic, so
// the hot loops call through the record and never ask cpu_features()
// themselves; `x_kernels_for(path)` gives the record of one path (the
// portable one where that path is not available), so that tests and
// benchmarks run every path the processor has.  An atomic rather than a
// function-local static, whose guard a library loaded and released per
// volume would set up again at the same address while another thread still
// reads it.
#ifndef TOLVEX_CPU_FEATURES_H
#define TOLVEX_CPU_FEATURES_H

// The vector paths are built for x86-64 with GCC or clang when the build
// wants them (TOLVEX_X86_INTRINSICS); a 32-bit build uses the portable ones.
#if defined(TOLVEX_X86_INTRINSICS) && defined(__GNUC__) && defined(__x86_64__)
#define TOLVEX_X86 1
#endif

#include <atomic>

namespace tolvex {

struct CpuFeatures {
  bool clmul = false;     // PCLMULQDQ with SSSE3 and SSE4.1
  bool avx2 = false;      // 256-bit integer lanes, saved by the system
  bool clmul512 = false;  // AVX-512 F and BW with VPCLMULQDQ
  bool vbmi512 = false;   // AVX-512 F and BW with VBMI (byte permutes)
  bool gfni512 = false;   // AVX-512 F and BW with GFNI (bit-matrix byte transforms)
  bool sha = false;       // the SHA-256 instructions with SSSE3 and SSE4.1
};

namespace cpu_detail {
// The features found, kept once asked: bit 0 says they were asked, the
// others are the features.  An atomic rather than a local static, whose
// guard a library loaded and released per volume would set up again at
// the same address while another thread still reads it.
extern std::atomic<unsigned> found_features;
// Asks the processor and keeps the answer.
unsigned find_features();
}  // namespace cpu_detail

// All false where the build has no vector paths.  Inline: the hot loops
// ask it for every line.
inline CpuFeatures cpu_features() {
  unsigned found = cpu_detail::found_features.load(std::memory_order_relaxed);
  if (found == 0) found = cpu_detail::find_features();
  CpuFeatures f;
  f.clmul = (found & 2u) != 0;
  f.avx2 = (found & 4u) != 0;
  f.clmul512 = (found & 8u) != 0;
  f.vbmi512 = (found & 16u) != 0;
  f.gfni512 = (found & 32u) != 0;
  f.sha = (found & 64u) != 0;
  return f;
}

}  // namespace tolvex

#endif
