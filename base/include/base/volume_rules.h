// What the splitter, the encoder and the joiner must agree on about a set of
// volumes: the encoding modes and their line widths, the most volumes a
// source is cut into, and the extensions that number data and recovery
// volumes.
#ifndef TOLVEX_VOLUME_RULES_H
#define TOLVEX_VOLUME_RULES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvex {

// The encoding modes: '7', '8', 'n' and 's'.
constexpr bool is_mode(char letter) { return letter == '7' || letter == '8' || letter == 'n' || letter == 's'; }

// Source bytes per data line of a mode: 60 for '7', 70 for 's', and 66 for
// '8', 'n' and any other letter.
constexpr unsigned unit_width(char mode) { return mode == '7' ? 60 : mode == 's' ? 70 : 66; }

// A source is cut into at most this many volumes.
inline constexpr std::uint32_t max_volumes = 250;
// A set has at most 256 volumes in all, so at most 254 recovery volumes
// (two data volumes or more): .T54, clear of the data volumes' letters.
inline constexpr std::uint32_t max_recovery_volumes = 254;

// ".I01" for volume 1: a dot, the letter 'I' advanced by the hundreds, then
// the tens and units digits (.I99, .J00, ... .K50).
inline constexpr std::size_t extension_length = 4;
using VolumeExtension = std::array<char, extension_length + 1>;  // with its terminator

constexpr VolumeExtension volume_extension(std::uint32_t volume_no) {
  return {'.', static_cast<char>('I' + volume_no / 100u), static_cast<char>('0' + volume_no / 10u % 10u),
          static_cast<char>('0' + volume_no % 10u), '\0'};
}

// ".R01" for recovery volume 1, in the same scheme from the letter 'R' on
// (.R99, .S00, ... .T54): the recovery volumes of a set follow its data
// volumes under names of their own.
constexpr VolumeExtension recovery_extension(std::uint32_t recovery_no) {
  return {'.', static_cast<char>('R' + recovery_no / 100u), static_cast<char>('0' + recovery_no / 10u % 10u),
          static_cast<char>('0' + recovery_no % 10u), '\0'};
}

// True when `text` ends with a data or recovery volume extension of either
// case (".I01", ".k50", ".R01", ".t54"); `upper` then tells which.
constexpr bool ends_with_volume_extension(std::string_view text, bool &upper) {
  if (text.size() < extension_length) return false;
  const std::string_view ext = text.substr(text.size() - extension_length);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char letter = ext[1];
  upper = (letter >= 'I' && letter <= 'K') || (letter >= 'R' && letter <= 'T');
  const bool lower = (letter >= 'i' && letter <= 'k') || (letter >= 'r' && letter <= 't');
  return ext[0] == '.' && (upper || lower) && digit(ext[2]) && digit(ext[3]);
}

static_assert(volume_extension(1)[1] == 'I' && volume_extension(1)[3] == '1');
static_assert(volume_extension(max_volumes)[1] == 'K' && volume_extension(max_volumes)[2] == '5');
static_assert(recovery_extension(1)[1] == 'R' && recovery_extension(1)[3] == '1');
static_assert(recovery_extension(max_recovery_volumes)[1] == 'T' && recovery_extension(max_recovery_volumes)[2] == '5');
static_assert([] {
  bool upper = false;
  return ends_with_volume_extension("a.R01", upper) && upper && ends_with_volume_extension("a.t54", upper) &&
         !upper && !ends_with_volume_extension("a.L01", upper) && !ends_with_volume_extension("a.Q01", upper);
}());

}  // namespace tolvex

#endif
