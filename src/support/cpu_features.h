// What the processor offers the fast paths: folding checksums, base-85
// text and GF(2^8) arithmetic by vector instructions.  Asked once; every
// fast path has an exact portable twin, used on other processors and in
// builds without the intrinsics.
#ifndef TOLVEX_CPU_FEATURES_H
#define TOLVEX_CPU_FEATURES_H

// The vector paths are built for x86-64 with GCC or clang when the build
// wants them (TOLVEX_X86_INTRINSICS); a 32-bit build uses the portable ones.
#if defined(TOLVEX_X86_INTRINSICS) && defined(__GNUC__) && defined(__x86_64__)
#define TOLVEX_X86 1
#endif

namespace tolvex {

struct CpuFeatures {
  bool clmul = false;     // PCLMULQDQ with SSSE3 and SSE4.1
  bool avx2 = false;      // 256-bit integer lanes, saved by the system
  bool clmul512 = false;  // AVX-512 F and BW with VPCLMULQDQ
  bool vbmi512 = false;   // AVX-512 F and BW with VBMI (byte permutes)
};

// All false where the build has no vector paths.
CpuFeatures cpu_features();

}  // namespace tolvex

#endif
