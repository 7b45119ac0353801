// SHA-256 (FIPS 180-4) of a stream of bytes fed block by block.  Every
// volume carries the file's digest beside its CRCs: the CRCs are linear, so
// bytes can be changed without changing them, which no one can do to the
// digest.
#ifndef TOLVEX_SHA256_H
#define TOLVEX_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/cpu_features.h"

namespace tolvex {

inline constexpr std::size_t sha256_bytes = 32;
inline constexpr std::size_t sha256_hex_chars = 2 * sha256_bytes;
using Sha256Digest = std::array<unsigned char, sha256_bytes>;
using Sha256Hex = std::array<char, sha256_hex_chars + 1>;  // with its terminator

// The ways of computing it: the portable rounds, and the processor's SHA
// instructions (SHA-NI).  Both give the same digest; a way the CPU or the
// build lacks is not available.
enum class Sha256Path { portable, sha_ni };
bool sha256_path_available(Sha256Path path);

// The compression of `count` whole 64-byte blocks into the eight state
// words; one record per way (the dispatch idiom of cpu_features.h).
using Sha256BlocksKernel = void (*)(std::uint32_t *state, const unsigned char *blocks, std::size_t count);
struct Sha256Kernels {
  Sha256Path path;
  Sha256BlocksKernel blocks;
};
// The fastest way this CPU has, resolved once on first use.
const Sha256Kernels &sha256_kernels();
// The kernels of the given way, for tests and benchmarks; a way that is not
// available gives the portable kernels.
const Sha256Kernels &sha256_kernels_for(Sha256Path path);

// A digest being taken: start, feed any number of blocks, finish once.
struct Sha256 {
  std::array<std::uint32_t, 8> state{};
  std::array<unsigned char, 64> pending{};  // bytes of a block not yet whole
  std::size_t pending_bytes = 0;
  std::uint64_t total_bytes = 0;
  const Sha256Kernels *kernels = nullptr;
};
void sha256_start(Sha256 &hash);
void sha256_start_with(Sha256Path path, Sha256 &hash);
void sha256_update(Sha256 &hash, const unsigned char *data, std::size_t count);
Sha256Digest sha256_finish(Sha256 &hash);

// The digest in lower-case hex, as sha256sum writes it.
Sha256Hex sha256_hex(const Sha256Digest &digest);
// Reads exactly 64 hex digits (either case); false for anything else.
bool parse_sha256_hex(std::string_view text, Sha256Digest &digest);

// Between sha256.cpp and sha256_x86.cpp only; callers use the above.
namespace sha256_detail {
inline constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
void portable_blocks(std::uint32_t *state, const unsigned char *blocks, std::size_t count);
void sha_ni_blocks(std::uint32_t *state, const unsigned char *blocks, std::size_t count);
}  // namespace sha256_detail

}  // namespace tolvex

#endif
