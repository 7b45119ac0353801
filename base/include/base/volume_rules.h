// What the splitter, the encoder and the joiner must agree on about a set of
// volumes: the encoding modes and their line widths, the most volumes a
// source is cut into, and the kinds of volume (data, recovery) with what
// tells them apart: their tags, their extensions and their title.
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

// --- Volume kinds ---------------------------------------------------------
//
// A set holds data volumes (the file's bytes) and may hold recovery volumes
// (bytes that rebuild lost data volumes).  Both are the same text under
// their own words; what differs in the words is one row of volume_kinds.
// What differs in the bytes (a recovery volume's start carries its set's
// key and the data volumes' CRC table) is a switch over the kind where it
// is used, so a new kind fails to compile (-Wswitch) until each is handled.
enum class VolumeKind { data, recovery };

struct VolumeKindRules {
  // The first word of its header line and of its trailer line.  The line
  // checks' binding prefix starts with the header tag, so the lines of two
  // kinds with the same facts differ.  A reader tells the kinds apart by the
  // whole first word: "nusk1r" begins with "nusk1".
  std::string_view header_tag;
  std::string_view trailer_tag;
  // Its extensions: a dot, first_letter advanced by the hundreds, then the
  // tens and units digits; numbers 1 to max_count (the last letter is
  // last_letter).
  char first_letter;
  char last_letter;
  std::uint32_t max_count;
  // How a person is told of volume K: "volume 3 of 7", "recovery volume 1 of 2".
  std::string_view title;
};

inline constexpr std::array<VolumeKindRules, 2> volume_kinds{{
    {"nusk1", "/nusk1", 'I', 'K', max_volumes, "volume"},
    {"nusk1r", "/nusk1r", 'R', 'T', max_recovery_volumes, "recovery volume"},
}};

constexpr const VolumeKindRules &rules_of(VolumeKind kind) { return volume_kinds[static_cast<std::size_t>(kind)]; }

// The kind of the volume whose header line (tag = &VolumeKindRules::
// header_tag) or trailer line (trailer_tag) `line` may be: the kind with
// the longest such tag that begins it, as "nusk1r" begins with "nusk1".
// False when no tag begins it.
constexpr bool kind_by_tag(std::string_view line, std::string_view VolumeKindRules::*tag, VolumeKind &kind) {
  std::size_t longest = 0;
  for (std::size_t k = 0; k < volume_kinds.size(); ++k)
    if (line.starts_with(volume_kinds[k].*tag) && (volume_kinds[k].*tag).size() > longest) {
      longest = (volume_kinds[k].*tag).size();
      kind = static_cast<VolumeKind>(k);
    }
  return longest != 0;
}
// True when the line begins like a header or trailer line of any kind.
constexpr bool starts_volume_tag(std::string_view line) {
  VolumeKind kind{};
  return kind_by_tag(line, &VolumeKindRules::header_tag, kind) ||
         kind_by_tag(line, &VolumeKindRules::trailer_tag, kind);
}

// ".I01" for data volume 1, ".R01" for recovery volume 1 (.I99, .J00, ...
// .K50; .R99, .S00, ... .T54): the recovery volumes of a set follow its
// data volumes under names of their own.
inline constexpr std::size_t extension_length = 4;
using VolumeExtension = std::array<char, extension_length + 1>;  // with its terminator

constexpr VolumeExtension volume_extension(VolumeKind kind, std::uint32_t number) {
  return {'.', static_cast<char>(rules_of(kind).first_letter + number / 100u),
          static_cast<char>('0' + number / 10u % 10u), static_cast<char>('0' + number % 10u), '\0'};
}

// True when `text` ends with a volume extension of any kind, of either
// case (".I01", ".k50", ".R01", ".t54"); `upper` then tells which.
constexpr bool ends_with_volume_extension(std::string_view text, bool &upper) {
  if (text.size() < extension_length) return false;
  const std::string_view ext = text.substr(text.size() - extension_length);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char letter = ext[1];
  bool lower = false;
  upper = false;
  for (const VolumeKindRules &kind : volume_kinds) {
    const char lower_first = static_cast<char>(kind.first_letter - 'A' + 'a');
    const char lower_last = static_cast<char>(kind.last_letter - 'A' + 'a');
    upper = upper || (letter >= kind.first_letter && letter <= kind.last_letter);
    lower = lower || (letter >= lower_first && letter <= lower_last);
  }
  return ext[0] == '.' && (upper || lower) && digit(ext[2]) && digit(ext[3]);
}

// Each kind's last number takes its last letter, and no two kinds share a
// letter.
static_assert([] {
  for (std::size_t k = 0; k < volume_kinds.size(); ++k) {
    const VolumeKindRules &kind = volume_kinds[k];
    if (volume_extension(static_cast<VolumeKind>(k), kind.max_count)[1] != kind.last_letter) return false;
    for (std::size_t other = k + 1; other < volume_kinds.size(); ++other)
      if (volume_kinds[other].first_letter <= kind.last_letter && kind.first_letter <= volume_kinds[other].last_letter)
        return false;
  }
  return true;
}());
static_assert(volume_extension(VolumeKind::data, 1)[1] == 'I' && volume_extension(VolumeKind::data, 1)[3] == '1');
static_assert(volume_extension(VolumeKind::data, max_volumes)[1] == 'K' &&
              volume_extension(VolumeKind::data, max_volumes)[2] == '5');
static_assert(volume_extension(VolumeKind::recovery, 1)[1] == 'R' &&
              volume_extension(VolumeKind::recovery, 1)[3] == '1');
static_assert(volume_extension(VolumeKind::recovery, max_recovery_volumes)[1] == 'T' &&
              volume_extension(VolumeKind::recovery, max_recovery_volumes)[2] == '5');
static_assert([] {
  VolumeKind kind{};
  return kind_by_tag("nusk1r 1/2", &VolumeKindRules::header_tag, kind) && kind == VolumeKind::recovery &&
         kind_by_tag("/nusk1 1/2", &VolumeKindRules::trailer_tag, kind) && kind == VolumeKind::data &&
         !kind_by_tag("/nusk1 1/2", &VolumeKindRules::header_tag, kind);
}());
static_assert([] {
  bool upper = false;
  return ends_with_volume_extension("a.R01", upper) && upper && ends_with_volume_extension("a.t54", upper) &&
         !upper && !ends_with_volume_extension("a.L01", upper) && !ends_with_volume_extension("a.Q01", upper);
}());

}  // namespace tolvex

#endif
