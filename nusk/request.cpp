#include "nusk/request.h"

#include <string_view>

#include "support/replacement.h"

namespace nusk {
namespace {

// Takes "<prefix><digits> " from the front of text.
bool take_number(std::string_view &text, std::string_view prefix, std::uint32_t &value) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  std::size_t i = prefix.size();
  std::uint64_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= 0xFFFFFFFFu)
    v = v * 10 + static_cast<unsigned>(text[i++] - '0');
  if (i == prefix.size() || v > 0xFFFFFFFFu || i >= text.size() || text[i] != ' ') return false;
  value = static_cast<std::uint32_t>(v);
  text.remove_prefix(i + 1);
  return true;
}

// A volume name the splitter would have made from this source name: the
// source name with the extension appended, or put in place of its last
// suffix (-d).
bool derived_from(std::string_view source, std::string_view volume, const std::string &ext) {
  if (volume == "-") return source == "-";
  if (volume.size() < ext.size() || volume.substr(volume.size() - ext.size()) != ext) return false;
  const std::string_view stem = volume.substr(0, volume.size() - ext.size());
  const std::size_t dot = source.rfind('.');
  return stem == source || (dot != std::string_view::npos && stem == source.substr(0, dot));
}

struct NameSplit {
  std::string_view source, volume, temp;
  bool no_repair = false;
  char mode = 0;
};

// Splits "<source> -<[i]mode>o<volume> <temp>".  Spaces inside the names
// are not marked, so every place that could end a field is tried: a volume
// name ends with this volume's extension (or is "-") and is followed by a
// space and a non-empty temporary name.  A split whose volume name follows
// from the source name wins; otherwise the first place, with the longest
// volume name, is taken.
bool split_names(std::string_view text, std::uint32_t volume_no, NameSplit &out) {
  const std::string ext = tolvex::volume_extension(volume_no).data();
  bool found = false;
  for (std::size_t p = 0; p + 4 < text.size(); ++p) {
    if (text[p] != ' ' || text[p + 1] != '-') continue;
    std::size_t q = p + 2;
    const bool no_repair = text[q] == 'i';
    if (no_repair) ++q;
    if (q + 1 >= text.size() || !is_mode(text[q]) || text[q + 1] != 'o') continue;
    const std::string_view source = text.substr(0, p);
    const std::string_view after = text.substr(q + 2);
    for (std::size_t s = after.size(); s-- > 1;) {
      if (after[s] != ' ' || s + 1 >= after.size()) continue;
      const std::string_view volume = after.substr(0, s);
      const bool named_by_ext = volume.size() >= ext.size() && volume.substr(volume.size() - ext.size()) == ext;
      if (!named_by_ext && volume != "-") continue;
      const NameSplit split{source, volume, after.substr(s + 1), no_repair, text[q]};
      if (derived_from(source, volume, ext)) {
        out = split;
        return true;
      }
      if (!found) out = split, found = true;
    }
  }
  return found;
}

}  // namespace

bool parse_request(const char *arguments, EncoderRequest &request) {
  if (arguments == nullptr) return false;
  std::string_view text(arguments);
  std::uint32_t packed = 0, length = 0, crc16 = 0, crc32 = 0, check_interval = 0;
  if (!take_number(text, "-O", packed) || !take_number(text, "-_", length) || !take_number(text, "-/", crc16) ||
      !take_number(text, "--", crc32) || !take_number(text, "-t", check_interval) || text.substr(0, 2) != "-x")
    return false;
  text.remove_prefix(2);
  // The count sits in bits 8..15 and the number above it; a count of 256
  // or more would carry into the number, but the splitter refuses a source
  // that needs more than 250 volumes.
  VolumeFacts &f = request.facts;
  f.volume_no = packed >> 16;
  f.volume_count = packed >> 8 & 0xFFu;
  f.file_length = length;
  f.file_crc16 = static_cast<std::uint16_t>(crc16);
  f.file_crc32 = crc32;
  f.check_interval = check_interval;
  NameSplit split;
  // A volume is never written under the name of a partial file, which
  // nothing would take for a volume.
  if (crc16 > 0xFFFFu || check_interval == 0 || f.volume_no == 0 || !split_names(text, f.volume_no, split) ||
      split.source.size() > max_name_bytes || tolvex::is_partial_name(split.volume))
    return false;
  f.mode = split.mode;
  f.no_repair = split.no_repair;
  f.name = std::string(split.source);
  request.volume_name = std::string(split.volume);
  request.temp_name = std::string(split.temp);
  return true;
}

}  // namespace nusk
