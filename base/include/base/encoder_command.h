// The text that asks the encoder for one volume, written and read here and
// nowhere else (the splitter writes it, the encoder reads it):
//   -O<packed> -_<length> -/<crc16> --<crc32> -t<interval> -x<source> -<[i]mode>o<volume> <temp>
// and for a recovery volume the same after one more field in front,
//   -r<data volumes> -O<packed> ...
// whose packed numbers are then the recovery index and the recovery volumes
// made, and whose temporary file holds the recovery volume's bytes (its
// head, the data volumes' CRC table, its recovery slice).
// An encoder that takes the file's SHA-256 (its entry NuskSha256) gets
// one more field in front of either,
//   -h<64 hex digits> -O<packed> ...
// The names go unquoted, so they may hold spaces; nothing marks where one
// ends.  A text whose names can be read in more than one way is therefore
// no request at all, and a writer hands on only a text that reads back as
// the fields it wrote.
#ifndef TOLVEX_ENCODER_COMMAND_H
#define TOLVEX_ENCODER_COMMAND_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/sha256.h"
#include "base/volume_rules.h"

namespace tolvex {

struct EncoderFields {
  // 0 for a data volume; else the N data volumes of the set whose recovery
  // volume this is.
  std::uint32_t recovery_data_volumes = 0;
  std::uint32_t packed = 0;  // pack_volume_numbers below
  std::uint32_t length = 0;  // of the whole source
  std::uint32_t crc16 = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t check_interval = 0;
  std::string_view source;  // the name the volumes carry
  bool no_repair = false;
  char mode = '\0';
  std::string_view volume;  // the volume file, or "-" for standard output
  std::string_view temp;    // the file that holds the volume's slice
  bool operator==(const EncoderFields &) const = default;
};

// The kind of volume a command asks for, from its recovery_data_volumes: a
// recovery volume when it names the data volumes of its set.
constexpr VolumeKind requested_kind(std::uint32_t recovery_data_volumes) {
  return recovery_data_volumes != 0 ? VolumeKind::recovery : VolumeKind::data;
}

// The packed field: volume number × 65536 + volume count × 256 + the tag
// byte's low 8 bits, added as 32-bit numbers (a count of 256 or more
// carries into the volume number; a source never needs more than 250).
constexpr std::uint32_t pack_volume_numbers(std::uint32_t volume_no, std::uint32_t volume_count,
                                            std::uint32_t tag_byte = 0) {
  return volume_no * 65536u + volume_count * 256u + tag_byte % 256u;
}
constexpr std::uint32_t packed_volume_no(std::uint32_t packed) { return packed >> 16; }
constexpr std::uint32_t packed_volume_count(std::uint32_t packed) { return packed >> 8 & 0xFFu; }

// Writes the text of `fields` with its terminator into `dest` of `size`
// bytes; its length, or 0 (and nothing written) when it does not fit.
std::size_t write_encoder_fields(const EncoderFields &fields, char *dest, std::size_t size);

// Reads `text` into `fields`, whose names then point into `text`.  False
// when a number is missing, malformed or beyond 32 bits, or when the names
// cannot be read in exactly one way: the volume name ends with the
// extension of the packed volume number (a recovery extension for a
// recovery volume) or is "-", and is followed by a space and a non-empty
// temporary name.
bool read_encoder_fields(std::string_view text, EncoderFields &fields);

// Writes `fields` and reads the text back: true only when it gives exactly
// `fields` again, so that the encoder cannot take other names from it.
bool write_unambiguous(const EncoderFields &fields, char *dest, std::size_t size);

// The digest field with its space, "-h<64 lower-case hex digits> ", and
// its terminator.
using DigestField = std::array<char, 2 + sha256_hex_chars + 2>;
DigestField digest_field(const Sha256Digest &digest);
// Takes the digest field from the front of `text`; false when it is not
// there whole.
bool take_digest_field(std::string_view &text, Sha256Digest &digest);

}  // namespace tolvex

#endif
