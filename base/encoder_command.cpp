/*
 * Turns a set of encoder fields into one command text and parses such a text back. The numbers
 * come first in a fixed order, each ended by a space, then the names, which are unquoted and may
 * hold spaces themselves. The reader therefore tries every split of the names and accepts a text
 * only if exactly one fits. The checked writer relies on this, reading its own output back and
 * comparing. A digest field, with its own prefix and closing space, is built and taken off
 * separately.
 */
#include "base/encoder_command.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/name_text.h"
#include "base/volume_rules.h"

namespace tolvex {
namespace {

// Takes "<prefix><digits> " from the front of text.
bool take_number(std::string_view &text, std::string_view prefix, std::uint32_t &value) {
  // On failure neither text nor value has been changed, as both are assigned only after the last
  // check.
  if (text.substr(0, prefix.size()) != prefix) return false;
  std::size_t i = prefix.size();
  std::uint64_t v = 0;
  // Stopping once v passes 32 bits keeps the 64-bit sum from wrapping, however many digits follow.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= 0xFFFFFFFFu)
    v = v * 10 + static_cast<unsigned>(text[i++] - '0');
  if (i == prefix.size() || v > 0xFFFFFFFFu || i >= text.size() || text[i] != ' ') return false;
  value = static_cast<std::uint32_t>(v);
  text.remove_prefix(i + 1);
  return true;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Every reading of "<source> -<[i]mode>o<volume> <temp>": each place where
// the mode field could begin, with each place after it where the volume
// name could end.  Counts them, up to two, and keeps the first in `fields`.
int count_name_readings(std::string_view text, const std::string_view extension, EncoderFields &fields) {
  int readings = 0;
  // The bound keeps text[p + 3] readable, which the mode needs when an 'i' comes before it.
  for (std::size_t p = 0; p + 3 < text.size(); ++p) {
    if (text[p] != ' ' || text[p + 1] != '-') continue;
    std::size_t q = p + 2;
    const bool no_repair = text[q] == 'i';
    if (no_repair) ++q;
    if (q + 1 >= text.size() || !is_mode(text[q]) || text[q + 1] != 'o') continue;
    const std::string_view after = text.substr(q + 2);
    // Starting at 1 and stopping before the last character means neither the volume nor the temp
    // name can be empty.
    for (std::size_t s = 1; s + 1 < after.size(); ++s) {
      if (after[s] != ' ') continue;
      const std::string_view volume = after.substr(0, s);
      if (volume != "-" && !ends_with(volume, extension)) continue;
      // With extension ".x", "a.x b.x c" splits as "a.x" and "b.x c", or as "a.x b.x" and "c": the
      // second match returns 2 at once.
      if (++readings == 1) {
        fields.source = text.substr(0, p);
        fields.no_repair = no_repair;
        fields.mode = text[q];
        fields.volume = volume;
        fields.temp = after.substr(s + 1);
      } else {
        return readings;
      }
    }
  }
  return readings;
}

// Appends pieces of text within [at, last), keeping the room for a
// terminator at `last`.
struct TextWriter {
  char *at;
  char *last;
  bool fits = true;
  void put(std::string_view piece) {
    // Once a piece has failed to fit, later shorter ones are refused too, so no text with a gap is
    // built.
    if (!fits || piece.size() > static_cast<std::size_t>(last - at)) {
      fits = false;
      return;
    }
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
};

}  // namespace

std::size_t write_encoder_fields(const EncoderFields &f, char *dest, std::size_t size) {
  if (size == 0) return 0;
  TextWriter out{dest, dest + size - 1};
  const auto put_number = [&](std::string_view prefix, std::uint32_t value) {
    std::array<char, 12> digits{};
    out.put(prefix);
    out.put(std::string_view(digits.data(), static_cast<std::size_t>(format_number(digits.data(), value))));
  };
  // Zero is expressed by leaving the field out; the reader rejects an explicit "-r0".
  if (f.recovery_data_volumes != 0) {
    put_number("-r", f.recovery_data_volumes);
    out.put(" ");
  }
  put_number("-O", f.packed);
  put_number(" -_", f.length);
  put_number(" -/", f.crc16);
  put_number(" --", f.crc32);
  put_number(" -t", f.check_interval);
  out.put(" -x");
  out.put(f.source);
  out.put(f.no_repair ? " -i" : " -");
  const char mode_field[] = {f.mode, 'o'};
  out.put(std::string_view(mode_field, 2));
  out.put(f.volume);
  out.put(" ");
  out.put(f.temp);
  // Text that does not fit leaves an empty string, not a truncated command.
  if (!out.fits) {
    dest[0] = '\0';
    return 0;
  }
  *out.at = '\0';
  return static_cast<std::size_t>(out.at - dest);
}

bool read_encoder_fields(std::string_view text, EncoderFields &fields) {
  EncoderFields f;
  if (text.substr(0, 2) == "-r" && (!take_number(text, "-r", f.recovery_data_volumes) || f.recovery_data_volumes == 0))
    return false;
  if (!take_number(text, "-O", f.packed) || !take_number(text, "-_", f.length) || !take_number(text, "-/", f.crc16) ||
      !take_number(text, "--", f.crc32) || !take_number(text, "-t", f.check_interval) || text.substr(0, 2) != "-x")
    return false;
  text.remove_prefix(2);
  // The extension that marks the end of the volume name follows from numbers already read, so
  // these must be parsed first.
  const std::uint32_t number = packed_volume_no(f.packed);
  const VolumeExtension extension = volume_extension(requested_kind(f.recovery_data_volumes), number);
  if (count_name_readings(text, extension.data(), f) != 1) return false;
  fields = f;
  return true;
}

// False may still leave the complete text in dest, when it was written but did not read back
// equal.
bool write_unambiguous(const EncoderFields &fields, char *dest, std::size_t size) {
  const std::size_t length = write_encoder_fields(fields, dest, size);
  EncoderFields read_back;
  return length != 0 && read_encoder_fields(std::string_view(dest, length), read_back) && read_back == fields;
}

namespace {
constexpr std::string_view digest_prefix = "-h";
}  // namespace

DigestField digest_field(const Sha256Digest &digest) {
  DigestField field{};
  const Sha256Hex hex = sha256_hex(digest);
  char *p = std::copy(digest_prefix.begin(), digest_prefix.end(), field.data());
  // The last element of hex is left out and the closing space takes its place.
  p = std::copy(hex.begin(), hex.end() - 1, p);
  *p = ' ';
  return field;
}

bool take_digest_field(std::string_view &text, Sha256Digest &digest) {
  const std::size_t end = digest_prefix.size() + sha256_hex_chars;
  // The size test must precede text[end], and it also guarantees a full run of digits for the
  // parser.
  if (!text.starts_with(digest_prefix) || text.size() <= end || text[end] != ' ' ||
      !parse_sha256_hex(text.substr(digest_prefix.size(), sha256_hex_chars), digest))
    return false;
  text.remove_prefix(end + 1);
  return true;
}

}  // namespace tolvex
