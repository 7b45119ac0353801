// Nusk: the encoder entry point.  The splitter calls it once per volume with
//   -O<n> -_<n> -/<n> --<n> -t<n> -x<source> -<[i]mode>o<volume> <temp>
// and a temporary file holding the volume's slice of the source; it writes
// the volume as nusk text (nusk/format.h) under the volume name.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "nusk/format.h"
#include "nusk32.h"
#include "platform/platform.h"
#include "support/checksum.h"
#include "support/replacement.h"

namespace nusk {
namespace {

struct EncoderRequest {
  VolumeFacts facts;  // everything but the volume's own length and CRC-32
  std::string volume_name;
  std::string temp_name;
};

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

bool parse_arguments(const char *arguments, EncoderRequest &request) {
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

// Collects the volume's text and hands it to the file in large pieces;
// remembers the errno of the first failed write.
struct VolumeWriter {
  std::FILE *file = nullptr;
  std::string pending;
  int error = 0;
  std::uint64_t lines = 0;
};

void flush_pending(VolumeWriter &w) {
  if (w.error == 0 && !w.pending.empty() &&
      std::fwrite(w.pending.data(), 1, w.pending.size(), w.file) != w.pending.size())
    w.error = errno != 0 ? errno : EIO;
  w.pending.clear();
}

void put_line(VolumeWriter &w, const std::string &line) {
  w.pending += line;
  w.pending += '\n';
  ++w.lines;
  if (w.pending.size() >= 1u << 16) flush_pending(w);
}

// The slice's length, which the header states before any byte is read.
// False when the slice is no file of a size that a volume can hold.
bool measure_slice(std::FILE *slice, VolumeFacts &facts) {
  const std::int64_t size = tolvex::platform::stream_size(slice);
  if (size < 0 || size > 0xFFFFFFFF) return false;
  facts.volume_length = static_cast<std::uint32_t>(size);
  return true;
}

// Writes the whole volume text, reading the slice once; the trailer gets the
// volume's CRC-32 taken on the way.  The result is 0, or the errno of a
// failed read of the slice (as ENOENT, its being gone the likely cause) or
// write.
int encode_volume(std::FILE *slice, VolumeFacts &facts, const Layout &layout, VolumeWriter &w) {
  const std::uint32_t binding = binding_register(facts);
  const std::size_t width = layout.width;
  Bytes parity(static_cast<std::size_t>(2 * layout.blocks * width), 0);  // P of block b at 2b*width, Q after it
  Bytes line(width);
  std::uint32_t group_crc = tolvex::crc32_start;
  std::uint32_t volume_crc = tolvex::crc32_start;

  put_line(w, header_line(facts));
  for (const std::string &text : name_lines(facts.name)) put_line(w, text);
  for (std::uint64_t j = 0; j < layout.data_lines; ++j) {
    const std::uint64_t body_line = body_line_of_data(layout, j);
    const std::size_t count = payload_length(layout, body_line);
    if (std::fread(line.data(), 1, count, slice) != count) return ENOENT;
    put_line(w, frame_line(binding, body_line, line.data(), count));
    group_crc = tolvex::update_crc32(group_crc, line.data(), count);
    volume_crc = tolvex::update_crc32(volume_crc, line.data(), count);
    if ((j + 1) % layout.check_interval == 0) {
      const std::uint32_t crc = ~group_crc;
      const unsigned char bytes[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                      static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
      put_line(w, frame_line(binding, body_line_of_check(layout, (j + 1) / layout.check_interval - 1), bytes, 4));
      group_crc = tolvex::crc32_start;
    }
    if (layout.blocks != 0) {
      unsigned char *p = parity.data() + 2 * (j % layout.blocks) * width;
      gf_add_multiple(p, line.data(), count, 1);
      gf_add_multiple(p + width, line.data(), count, gf_power(static_cast<unsigned>(j / layout.blocks)));
    }
  }
  for (std::uint64_t b = 0; b < layout.blocks; ++b) {
    for (LineKind kind : {LineKind::repair_p, LineKind::repair_q}) {
      const std::uint64_t body_line = body_line_of_repair(layout, b, kind);
      const unsigned char *p = parity.data() + (2 * b + (kind == LineKind::repair_q ? 1 : 0)) * width;
      put_line(w, frame_line(binding, body_line, p, payload_length(layout, body_line)));
    }
  }
  facts.volume_crc32 = ~volume_crc;
  put_line(w, trailer_line(facts));
  flush_pending(w);
  return w.error;
}

// Writes the volume so that its name never holds a partial volume; "-" is
// standard output.  0 or an errno.
int write_volume(std::FILE *slice, const EncoderRequest &request, VolumeFacts &facts, const Layout &layout,
                 std::uint64_t &lines) {
  VolumeWriter w;
  if (request.volume_name == "-") {
    w.file = stdout;
    int error = encode_volume(slice, facts, layout, w);
    if (error == 0 && std::fflush(stdout) != 0) error = errno != 0 ? errno : EIO;
    lines = w.lines;
    return error;
  }
  tolvex::Replacement volume;
  if (const int error = tolvex::open_replacement(volume, request.volume_name); error != 0) return error;
  w.file = volume.file;
  const int error = tolvex::finish_replacement(volume, encode_volume(slice, facts, layout, w));
  lines = w.lines;
  return error;
}

// Leaves text in the caller's area, cut to fit room bytes with the
// terminating zero.
void leave_note(char *output, std::int32_t room, const std::string &text) {
  if (output == nullptr || room < 1) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(room) - 1);
  std::memcpy(output, text.data(), n);
  output[n] = '\0';
}

}  // namespace
}  // namespace nusk

extern "C" TOLVEX_EXPORT int32_t TOLVEX_CALL Nusk(uint32_t, const char *arguments, char *output, int32_t room) {
  using namespace nusk;
  EncoderRequest request;
  if (!parse_arguments(arguments, request)) return -2;
  VolumeFacts facts = request.facts;
  std::FILE *slice = std::fopen(request.temp_name.c_str(), "rb");
  if (slice == nullptr) {
    errno = ENOENT;
    return -1;
  }
  if (!measure_slice(slice, facts)) {
    std::fclose(slice);
    errno = ENOENT;
    return -1;
  }
  Layout layout;
  make_layout(facts, layout);  // cannot fail: the mode and check_interval were checked when parsed
  std::uint64_t lines = 0;
  const int error = write_volume(slice, request, facts, layout, lines);
  std::fclose(slice);
  if (error != 0) {
    errno = error;
    return -1;
  }
  leave_note(output, room,
             request.volume_name + ": volume " + std::to_string(facts.volume_no) + " of " +
                 std::to_string(facts.volume_count) + ", " + std::to_string(facts.volume_length) + " bytes in " +
                 std::to_string(lines) + " lines\n");
  return 0;
}
