// SHA-256 as FIPS 180-4 defines it: the portable rounds, the padding, the
// hex text, and the choice of the way that compresses the blocks.
#include "base/sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tolvex {
namespace {

constexpr std::array<std::uint32_t, 8> initial_state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Keep n between 1 and 31: at 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr std::uint32_t rotate_right(std::uint32_t x, unsigned n) { return x >> n | x << (32 - n); }

constexpr Sha256Kernels portable_kernels{Sha256Path::portable, sha256_detail::portable_blocks};
#if defined(TOLVEX_X86)
constexpr Sha256Kernels sha_ni_kernels{Sha256Path::sha_ni, sha256_detail::sha_ni_blocks};
#endif

// The kernels chosen, null until the first use.  Threads that choose at
// once choose the same.
std::atomic<const Sha256Kernels *> chosen_kernels{nullptr};

}  // namespace

// Compresses count blocks of 64 bytes each into the eight words of state, in order, since each
// block starts from the state the one before it left. A count of 0 leaves the state as it was.
void sha256_detail::portable_blocks(std::uint32_t *state, const unsigned char *blocks, std::size_t count) {
  const auto &k = round_constants;
  for (std::size_t n = 0; n < count; ++n, blocks += 64) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t)
      w[t] = std::uint32_t{blocks[4 * t]} << 24 | std::uint32_t{blocks[4 * t + 1]} << 16 |
             std::uint32_t{blocks[4 * t + 2]} << 8 | std::uint32_t{blocks[4 * t + 3]};
    // Each new word needs words up to 16 places back, so the schedule must be filled in rising
    // order. For t = 16 it mixes w[0], w[1], w[9] and w[14].
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotate_right(w[t - 15], 7) ^ rotate_right(w[t - 15], 18) ^ w[t - 15] >> 3;
      const std::uint32_t s1 = rotate_right(w[t - 2], 17) ^ rotate_right(w[t - 2], 19) ^ w[t - 2] >> 10;
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t sum1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
      // Each bit of e picks the bit of f where it is 1 and of g where it is 0.
      const std::uint32_t choose = (e & f) ^ (~e & g);
      const std::uint32_t t1 = h + sum1 + choose + k[static_cast<std::size_t>(t)] + w[t];
      const std::uint32_t sum0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
      const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = sum0 + majority;
      // The words shift down one place, from h back to a, so that each is copied before it is
      // overwritten; e takes the old d plus t1 before d changes.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding the words from before the block, modulo 2^32, is what keeps the rounds from being run
    // backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

bool sha256_path_available(Sha256Path path) {
  if (path == Sha256Path::portable) return true;
#if defined(TOLVEX_X86)
  return cpu_features().sha;
#else
  return false;
#endif
}

// Asking for a path that can't run here yields the portable kernels, so the path in the result may
// differ from the one asked for.
const Sha256Kernels &sha256_kernels_for([[maybe_unused]] Sha256Path path) {
#if defined(TOLVEX_X86)
  if (path == Sha256Path::sha_ni && sha256_path_available(path)) return sha_ni_kernels;
#endif
  return portable_kernels;
}

const Sha256Kernels &sha256_kernels() {
  // The acquire pairs with the release store below. The pointer refers to a constant with static
  // lifetime, so it never dangles.
  const Sha256Kernels *chosen = chosen_kernels.load(std::memory_order_acquire);
  if (chosen == nullptr) {
    chosen = &sha256_kernels_for(sha256_path_available(Sha256Path::sha_ni) ? Sha256Path::sha_ni
                                                                           : Sha256Path::portable);
    chosen_kernels.store(chosen, std::memory_order_release);
  }
  return *chosen;
}

void sha256_start_with(Sha256Path path, Sha256 &hash) {
  hash = Sha256{};
  hash.state = initial_state;
  hash.kernels = &sha256_kernels_for(path);
}

void sha256_start(Sha256 &hash) { sha256_start_with(sha256_kernels().path, hash); }

// Takes input in pieces of any size: tops up a partial block first, compresses whole blocks
// straight from the caller's buffer, and keeps the rest. With 60 bytes pending and 100 more, 4
// complete the block, 64 go directly and 32 stay pending. Between calls fewer than 64 bytes are
// pending.
void sha256_update(Sha256 &hash, const unsigned char *data, std::size_t count) {
  if (count == 0) return;  // no bytes may come with no buffer
  hash.total_bytes += count;
  if (hash.pending_bytes != 0) {
    const std::size_t taken = std::min(count, hash.pending.size() - hash.pending_bytes);
    std::memcpy(hash.pending.data() + hash.pending_bytes, data, taken);
    hash.pending_bytes += taken;
    data += taken;
    count -= taken;
    if (hash.pending_bytes < hash.pending.size()) return;
    hash.kernels->blocks(hash.state.data(), hash.pending.data(), 1);
    hash.pending_bytes = 0;
  }
  const std::size_t whole = count / 64;
  if (whole != 0) hash.kernels->blocks(hash.state.data(), data, whole);
  std::memcpy(hash.pending.data(), data + 64 * whole, count - 64 * whole);
  hash.pending_bytes = count - 64 * whole;
}

// The padding: a one bit, zeros, and the length in bits as a big-endian
// 64-bit number, ending a block.
Sha256Digest sha256_finish(Sha256 &hash) {
  const std::uint64_t bits = hash.total_bytes * 8;
  std::array<unsigned char, 72> tail{};
  tail[0] = 0x80;
  // The 0x80 byte, the zeros and the 8 length bytes must end on a block boundary. With 3 bytes
  // pending, 52 zeros make 3 + 1 + 52 + 8 = 64; from 56 pending on, the length no longer fits and
  // a second block is used. At 56 pending the tail is longest, 72 bytes, the size of the array.
  const std::size_t zeros = (hash.pending_bytes < 56 ? 56 : 120) - hash.pending_bytes - 1;
  for (int i = 0; i < 8; ++i) tail[1 + zeros + static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  // The update below counts the padding as input, so the message length is saved and put back.
  const std::uint64_t total = hash.total_bytes;
  sha256_update(hash, tail.data(), 1 + zeros + 8);
  hash.total_bytes = total;
  Sha256Digest digest{};
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(hash.state[i] >> (24 - 8 * j));
  return digest;
}

Sha256Hex sha256_hex(const Sha256Digest &digest) {
  static constexpr char hex[] = "0123456789abcdef";
  Sha256Hex text{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = hex[digest[i] >> 4];
    text[2 * i + 1] = hex[digest[i] & 0xFu];
  }
  return text;
}

// Accepts exactly sha256_hex_chars digits in either case, with no prefix or spaces.
bool parse_sha256_hex(std::string_view text, Sha256Digest &digest) {
  if (text.size() != sha256_hex_chars) return false;
  const auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Decoding into a local leaves the caller's digest untouched when a later character is bad.
  Sha256Digest read{};
  for (std::size_t i = 0; i < read.size(); ++i) {
    const int high = value(text[2 * i]), low = value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    read[i] = static_cast<unsigned char>(high << 4 | low);
  }
  digest = read;
  return true;
}

}  // namespace tolvex
