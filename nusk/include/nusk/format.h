// The nusk volume text format, shared by the encoder (libnusk32) and the
// joiner (tolvex-join).  docs/FORMAT.md describes it for people; this file
// is its single definition in code.
//
// A volume is: one header line, the source name in base-85 lines, the
// digest line (the file's SHA-256, when the volume carries it), the body
// lines (data, check and repair lines, each framed with a 4-byte check that
// also binds its place), and one trailer line.
#ifndef NUSK_FORMAT_H
#define NUSK_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "base/volume_rules.h"

namespace nusk {

using tolvex::is_mode;
using tolvex::unit_width;
using tolvex::VolumeKind;

using Bytes = std::vector<unsigned char>;

// Source names longer than this do not fit the header's line budget.
inline constexpr std::size_t max_name_bytes = 255;
// Width of the lines that carry the source name.
inline constexpr std::size_t name_line_chars = 80;
// Bytes of the check that ends every framed body line.
inline constexpr std::size_t frame_check_bytes = 4;

// --- Base-85 text ----------------------------------------------------------

// Characters used for a count of bytes: 5 per full group of 4, one more than
// the bytes of a final partial group.
constexpr std::size_t base85_length(std::size_t bytes) {
  return bytes / 4 * 5 + (bytes % 4 != 0 ? bytes % 4 + 1 : 0);
}
// Writes the base85_length(count) characters of data at out; returns their end.
char *write_base85(char *out, const unsigned char *data, std::size_t count);
void append_base85(std::string &out, const unsigned char *data, std::size_t count);
// False for a character outside the alphabet, a group whose value exceeds
// 32 bits, or a final group of a single character.
bool decode_base85(std::string_view text, Bytes &out);

// --- What header and trailer say about a volume ----------------------------

struct VolumeFacts {
  std::uint32_t volume_no = 0;
  std::uint32_t volume_count = 0;  // 0 only for the single volume of an empty file
  char mode = 'n';                 // '7', '8', 'n' or 's'
  bool no_repair = false;          // made with -i: no repair lines
  std::uint32_t check_interval = 0;       // a check line follows every check_interval data lines
  std::uint32_t file_length = 0;
  std::uint16_t file_crc16 = 0;
  std::uint32_t file_crc32 = 0;
  std::uint32_t volume_length = 0;
  std::uint32_t volume_crc32 = 0;  // known from the trailer
  std::string name;                // source name; known from the header
  bool name_utf8 = false;          // the header marks the name as UTF-8 text
  bool has_digest = false;         // the volume carries the file's SHA-256 (its digest line)
  tolvex::Sha256Digest digest{};   // that digest, when it does
};

// Each kind of volume (tolvex::volume_kinds: a data volume, a recovery
// volume as nusk/recovery_volume.h describes it) writes the same header and
// trailer under the first word of its own, its header tag or trailer tag
// ("nusk1", "nusk1r"; "/nusk1", "/nusk1r"); a reader finds a volume in any
// text by them.
//
// "nusk1 K/N M T LEN C16 C32 VLEN NL CHK": CHK is the CRC-32 of the text
// before it followed by the name bytes, so the name lines are checked too.
// A name marked as UTF-8 has NL written with one leading zero ("011"); the
// check is taken over the plain number, so that a reader that knows no mark
// reads the header as before.
std::string header_line(VolumeKind kind, const VolumeFacts &facts);
// The name in base-85, cut into lines of name_line_chars.
std::vector<std::string> name_lines(const std::string &name);
// "/nusk1 K/N M T LEN C32 VLEN VCRC CHK": CHK covers the text before it.
std::string trailer_line(VolumeKind kind, const VolumeFacts &facts);

// A header line of the kind parsed up to its check: fills every field but
// the name and volume_crc32 and tells how many base-85 name characters
// follow.  False too for facts outside the bounds that a header alone can
// check for its kind (a recovery volume's, nusk/recovery_volume.h).
bool parse_header_fields(VolumeKind kind, std::string_view line, VolumeFacts &facts, std::size_t &name_chars,
                         std::uint32_t &check);
// The check a header line must carry, given its fields and decoded name.
std::uint32_t header_check(VolumeKind kind, const VolumeFacts &facts);
// As parse_header_fields, for a trailer line.
bool parse_trailer(VolumeKind kind, std::string_view line, VolumeFacts &facts);

// --- The digest line ----------------------------------------------------------
//
// "sha256 HEX CHK" right after the name lines: HEX the file's SHA-256 in
// lower-case hex (as sha256sum writes it), CHK the CRC-32 of the volume's
// binding prefix (binding_register), the marker and
// the 32 digest bytes.  So the line belongs to one volume, as its body lines
// do, and a volume without it is read as it always was.
inline constexpr std::string_view digest_marker = "sha256";
std::string digest_line(std::uint32_t binding, const tolvex::Sha256Digest &digest);
// False when the line is not a digest line of the volume with this binding.
bool parse_digest_line(std::string_view line, std::uint32_t binding, tolvex::Sha256Digest &digest);

// --- Body layout -----------------------------------------------------------
//
// Data line j (0-based) is body line j + j / t: a check line follows every
// t data lines.  Data line j belongs to repair block j mod blocks, so that
// neighbouring lines fall into different blocks and a burst of lost lines is
// spread over them.  After the last data (and check) line come the repair
// lines P0 Q0 P1 Q1 ... of the blocks.

enum class LineKind { data, check, repair_p, repair_q };

struct Layout {
  std::uint32_t length = 0;     // source bytes of the volume
  unsigned width = 0;           // unit_width of the mode
  std::uint64_t check_interval = 1;
  std::uint64_t data_lines = 0;
  std::uint64_t check_lines = 0;
  std::uint64_t blocks = 0;     // repair blocks; 0 without repair lines
  std::uint64_t body_lines = 0;
};

struct LinePlace {
  LineKind kind = LineKind::data;
  std::uint64_t index = 0;  // data line, check group or repair block
};

// False when the facts describe no layout (unknown mode, check_interval 0).
bool make_layout(const VolumeFacts &facts, Layout &layout);
LinePlace place_of(const Layout &layout, std::uint64_t body_line);
std::uint64_t body_line_of_data(const Layout &layout, std::uint64_t data_line);
std::uint64_t body_line_of_check(const Layout &layout, std::uint64_t group);
std::uint64_t body_line_of_repair(const Layout &layout, std::uint64_t block, LineKind kind);
// Payload bytes of a body line: a data line holds width bytes (the last
// one the rest), a check line 4, a repair line as many as its block's
// first data line.
std::size_t payload_length(const Layout &layout, std::uint64_t body_line);
// Lines of a whole volume: header, name lines, body and trailer.
std::uint64_t volume_lines(const Layout &layout, std::size_t name_bytes);

// --- Line counts -----------------------------------------------------------
//
// How many lines of each kind a volume has, written once for the encoder
// that writes them (make_layout), the joiner that reads them back, and the
// splitter that plans how many bytes go into one volume (the line budget
// below).

// Data lines of `bytes` source bytes, `width` to a line (the last one the rest).
constexpr std::uint64_t data_lines_for(std::uint64_t bytes, unsigned width) { return (bytes + width - 1) / width; }
// Check lines among `lines` lines: one after every `interval` of them.
constexpr std::uint64_t check_lines_for(std::uint64_t lines, std::uint64_t interval) { return lines / interval; }
// Repair blocks of `data_lines` data lines: one for every `width` of them,
// the last one maybe short; none in a volume made without repair lines.
constexpr std::uint64_t repair_blocks_for(std::uint64_t data_lines, unsigned width, bool no_repair) {
  return no_repair ? 0 : data_lines_for(data_lines, width);
}
// Each repair block has two lines, P and Q.
inline constexpr unsigned repair_lines_per_block = 2;
constexpr std::size_t name_line_count(std::size_t name_bytes) {
  return (base85_length(name_bytes) + name_line_chars - 1) / name_line_chars;
}
// Lines of a volume before its body: the header, the name lines and, when
// the volume carries it, the digest line.
constexpr std::uint64_t lines_before_body(std::size_t name_bytes, bool digest_line) {
  return 1 + name_line_count(name_bytes) + (digest_line ? 1 : 0);
}

// Lines of a volume that are no body line, for the longest name: the
// header, its name lines and the trailer.  A volume is planned with this
// many, so that any name fits in the lines asked for.
inline constexpr std::uint32_t fixed_lines = static_cast<std::uint32_t>(lines_before_body(max_name_bytes, false) + 1);
// The benchmark scripts (bench/common.sh) read the number from this line.
static_assert(fixed_lines == 6);

// --- The line budget -------------------------------------------------------
//
// A volume cut for `lines` lines (the splitter's -m) with a check line
// every `interval`: the fixed lines and the check lines that all `lines`
// lines would have come off first, and what is left, the units, holds the
// data lines and their repair lines.  Signed: a small -m leaves fewer than
// none.
constexpr std::int64_t line_units(std::uint32_t lines, std::uint32_t interval) {
  return std::int64_t{lines} - fixed_lines - static_cast<std::int64_t>(check_lines_for(lines, interval));
}
// Repair lines the units keep back: two for every block of up to `width`
// lines among them, one block more than their whole ones.  Without repair
// lines none, and the data takes two lines more than the units (-2).
constexpr std::int64_t reserved_repair_lines(std::int64_t units, unsigned width, bool no_repair) {
  return no_repair ? -2 : std::int64_t{repair_lines_per_block} * (units / width + 1);
}
// Source bytes of one volume: the units less their repair lines, `width`
// bytes to a line.  Its data, check and repair lines with those of the
// longest name stay within `lines`; without repair lines a volume with the
// longest name may have up to two lines more.
constexpr std::int64_t volume_capacity(std::int64_t units, unsigned width, bool no_repair) {
  return (units - reserved_repair_lines(units, width, no_repair)) * width;
}

// --- Framed body lines -----------------------------------------------------

// CRC-32 register after the volume's binding prefix: its kind's header tag
// and every fact that fixes the layout and the volume's place in its file.
// A line framed under one volume never passes as a line of another, of the
// same kind or of another.
std::uint32_t binding_register(VolumeKind kind, const VolumeFacts &facts);
// Characters of a framed line with count payload bytes.
inline std::size_t framed_length(std::size_t count) { return base85_length(count + frame_check_bytes); }
// Writes base-85 of payload followed by CRC32(binding ++ payload) XOR
// mix(body_line) at out, framed_length(count) characters; returns their end.
char *frame_line(std::uint32_t binding, std::uint64_t body_line, const unsigned char *payload, std::size_t count,
                 char *out);
// Recovers the body line number from a framed text; false when the text is
// no valid line of this volume (bad characters, a number out of range, or a
// payload length that does not fit that line).
bool unframe_line(std::uint32_t binding, const Layout &layout, std::string_view text,
                  std::uint64_t &body_line, Bytes &payload);

// Upper-case hex digits of value, `digits` of them.
std::string hex_text(std::uint32_t value, int digits);

}  // namespace nusk

#endif
