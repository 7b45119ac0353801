// Every way of reading base-85 groups back gives the digits' values and
// stops at the first group that is not one, as a plain reference computes
// them: for valid text at every start, and for each way a group fails (a
// character outside the alphabet at any place, a value beyond 32 bits,
// the values either side of that edge).  Built natively and for the
// browser, which has a way of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nusk/kernels.h"

namespace {

constexpr std::pair<nusk::FormatPath, const char *> paths[] = {{nusk::FormatPath::portable, "portable"},
                                                               {nusk::FormatPath::avx2, "avx2"},
                                                               {nusk::FormatPath::vbmi512, "vbmi512"},
                                                               {nusk::FormatPath::gfni512, "gfni512"},
                                                               {nusk::FormatPath::wasm128, "wasm128"}};

using Digits = std::vector<std::uint8_t>;  // five a group

// The groups the reference reads before the first that is not one, and
// their bytes.
std::pair<std::size_t, std::string> reference(const std::string &text) {
  std::string bytes;
  for (std::size_t g = 0; 5 * g + 5 <= text.size(); ++g) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      const std::uint8_t digit = nusk::base85_digit_values[static_cast<unsigned char>(text[5 * g + k])];
      if (digit == nusk::base85_no_digit) return {g, bytes};
      value = value * 85 + digit;
    }
    if (value > 0xFFFFFFFFu) return {g, bytes};
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  }
  return {text.size() / 5, bytes};
}

std::string text_of(const Digits &digits) {
  std::string text;
  for (std::uint8_t d : digits) text += nusk::base85_alphabet[d];
  return text;
}

struct Rng {
  std::uint32_t state;
  std::uint32_t next() { return state = state * 1103515245u + 12345u, state >> 8; }
};

// Digits of `groups` groups, each digit anywhere in 0..84, so that some
// groups are beyond 32 bits.
Digits any_digits(Rng &rng, std::size_t groups) {
  Digits digits(5 * groups);
  for (std::uint8_t &d : digits) d = static_cast<std::uint8_t>(rng.next() % 85);
  return digits;
}

// Digits of groups that are all within 32 bits.
Digits valid_digits(Rng &rng, std::size_t groups) {
  Digits digits;
  for (std::size_t g = 0; g < groups; ++g) {
    std::uint32_t value = rng.next() << 8 ^ rng.next();
    std::uint8_t group[5];
    for (int k = 4; k >= 0; --k, value /= 85) group[k] = static_cast<std::uint8_t>(value % 85);
    digits.insert(digits.end(), group, group + 5);
  }
  return digits;
}

void expect_as_reference(const nusk::FormatKernels &kernels, const char *way, const std::string &text,
                         const std::string &what) {
  // The text at every start within a word, so loads meet every alignment.
  for (std::size_t offset = 0; offset < 4; ++offset) {
    const std::string placed = std::string(offset, '#') + text;
    std::string out(text.size() / 5 * 4 + 16, '\x55');
    const std::size_t groups = text.size() / 5;
    const std::size_t got =
        kernels.base85_decode_groups(reinterpret_cast<unsigned char *>(out.data()), placed.data() + offset, groups);
    const auto [expected, bytes] = reference(text);
    ASSERT_EQ(got, expected) << way << ": " << what << " at offset " << offset;
    ASSERT_EQ(out.substr(0, 4 * got), bytes) << way << ": " << what << " at offset " << offset;
  }
}

TEST(NuskBase85Decode, EveryWayReadsGroupsAsTheReferenceDoes) {
  // Characters a group can hold that are not digits.
  const std::string outside = std::string(" \"'`\\<>&=~\n\x7f\x80\xff", 14) + std::string(1, '\0');
  // Values at the 32-bit edge, where the first two digits make 6993 (the
  // most whose part fits) or 6994.
  const Digits edges = {82, 23, 54, 12, 0,   // 6993 * 85^3 + 4602 * 85 = 0xFFFFFFFF
                        82, 23, 54, 12, 1,   // one more: beyond
                        82, 24, 0,  0,  0,   // 6994 * 85^3: beyond
                        82, 22, 84, 84, 84,  // 6992 * 85^3 + the most of the rest: within
                        84, 84, 84, 84, 84,  // the largest: beyond
                        0,  0,  0,  0,  0};  // 0
  std::size_t ways = 0;
  for (const auto &[path, way] : paths) {
    if (!nusk::format_path_available(path)) continue;
    ++ways;
    const nusk::FormatKernels &kernels = nusk::format_kernels_for(path);
    ASSERT_EQ(kernels.path, path) << way;
    Rng rng{static_cast<std::uint32_t>(path) + 1};
    for (std::size_t groups = 0; groups <= 40; ++groups) {
      expect_as_reference(kernels, way, text_of(valid_digits(rng, groups)), std::to_string(groups) + " valid groups");
      expect_as_reference(kernels, way, text_of(any_digits(rng, groups)),
                          std::to_string(groups) + " groups of any digits");
    }
    for (std::size_t e = 0; e < edges.size() / 5; ++e) {
      for (std::size_t at = 0; at < 12; ++at) {
        Digits digits = valid_digits(rng, 12);
        std::copy(edges.begin() + 5 * e, edges.begin() + 5 * e + 5, digits.begin() + 5 * at);
        expect_as_reference(kernels, way, text_of(digits),
                            "edge value " + std::to_string(e) + " as group " + std::to_string(at));
      }
    }
    for (std::size_t place = 0; place < 60; ++place) {
      for (char c : outside) {
        std::string text = text_of(valid_digits(rng, 12));
        text[place] = c;
        expect_as_reference(
            kernels, way, text,
            "character " + std::to_string(static_cast<unsigned char>(c)) + " at " + std::to_string(place));
      }
    }
  }
  EXPECT_GE(ways, 1u);
#if defined(__wasm_simd128__)
  // The browser's build reads with its vectors.
  EXPECT_EQ(nusk::format_kernels().path, nusk::FormatPath::wasm128);
#endif
}

}  // namespace
