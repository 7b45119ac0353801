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
#include "nusk/request.h"
#include "nusk32.h"
#include "platform/platform.h"
#include "support/checksum.h"
#include "support/replacement.h"

namespace nusk {
namespace {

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
  if (!parse_request(arguments, request)) return -2;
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
