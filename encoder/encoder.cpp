// Nusk: the encoder entry point.  The splitter calls it once per volume with
//   [-r<n>] -O<n> -_<n> -/<n> --<n> -t<n> -x<source> -<[i]mode>o<volume> <temp>
// or NuskSha256 with the file's SHA-256 in front, -h<64 hex digits> and a space,
// and a temporary file holding the volume's bytes (a slice of the source,
// or with -r a recovery volume's head, table and slice); it writes the
// volume as nusk text (nusk/format.h, nusk/recovery_volume.h) under the
// volume name.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nusk/format.h"
#include "nusk/parity.h"
#include "nusk/recovery_volume.h"
#include "request.h"
#include "nusk32.h"
#include "base/platform.h"
#include "base/checksum.h"
#include "base/display_name.h"
#include "base/encoder_command.h"
#include "base/replacement.h"
#include "base/stream.h"

namespace nusk {
namespace {

// Sizes of the call's buffers at most: large blocks for the file calls,
// small enough that the heap keeps them from one volume to the next instead
// of mapping fresh pages each time.  A small volume gets buffers of its
// own size, so that it does not pay for clearing large ones.
constexpr std::size_t text_block = 96u << 10;
constexpr std::size_t slice_block = 96u << 10;
// The longest body line with its line feed (70 payload bytes and the check).
constexpr std::size_t max_line_chars = 94;

// Collects the volume's text and hands it to the file in large blocks;
// remembers the errno of the first failed write.
struct VolumeWriter {
  std::FILE *file = nullptr;
  std::vector<char> text;
  std::size_t used = 0;
  int error = 0;
  std::uint64_t lines = 0;
};

void flush_text(VolumeWriter &w) {
  if (w.error == 0 && w.used != 0 && tolvex::platform::system_calls().write(w.text.data(), 1, w.used, w.file) != w.used)
    w.error = errno != 0 ? errno : EIO;
  w.used = 0;
}

// Room for `chars` more characters at the end of the text.
char *text_room(VolumeWriter &w, std::size_t chars) {
  if (w.text.size() - w.used < chars) flush_text(w);
  if (w.text.size() < chars) w.text.resize(chars);
  return w.text.data() + w.used;
}

void end_line(VolumeWriter &w, char *end) {
  *end++ = '\n';
  w.used = static_cast<std::size_t>(end - w.text.data());
  ++w.lines;
}

void put_line(VolumeWriter &w, const std::string &line) {
  char *at = text_room(w, line.size() + 1);
  std::memcpy(at, line.data(), line.size());
  end_line(w, at + line.size());
}

void put_framed(VolumeWriter &w, std::uint32_t binding, std::uint64_t body_line, const unsigned char *payload,
                std::size_t count) {
  end_line(w, frame_line(binding, body_line, payload, count, text_room(w, max_line_chars)));
}

// Everything one volume's encoding works with, made once per call.
struct VolumeEncoding {
  std::FILE *slice = nullptr;
  VolumeKind kind = VolumeKind::data;  // whose header, trailer and line binding it writes
  VolumeWriter writer;
  std::vector<unsigned char> block;  // a whole number of data lines of the slice
  Bytes parity;                      // P of block b at 2b*width, Q after it
  GfRow row;                         // products by the factor of the current member
};

// The slice's length, which the header states before any byte is read.
// False when the slice is no file of a size that a volume can hold.
bool measure_slice(std::FILE *slice, VolumeFacts &facts) {
  const std::int64_t size = tolvex::platform::stream_size(slice);
  if (size < 0 || size > 0xFFFFFFFF) return false;
  facts.volume_length = static_cast<std::uint32_t>(size);
  return true;
}

void put_check_line(VolumeWriter &w, std::uint32_t binding, std::uint64_t body_line, std::uint32_t group_crc) {
  const std::uint32_t crc = ~group_crc;
  const unsigned char bytes[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                  static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
  put_framed(w, binding, body_line, bytes, 4);
}

// Writes the whole volume text, reading the slice once in blocks of whole
// data lines; the trailer gets the volume's CRC-32 taken on the way.  The
// result is 0, or the errno of a failed read of the slice (as ENOENT, its
// being gone the likely cause) or write.
int encode_volume(VolumeEncoding &e, VolumeFacts &facts, const Layout &layout) {
  VolumeWriter &w = e.writer;
  const std::uint32_t binding = binding_register(e.kind, facts);
  const std::size_t width = layout.width;
  const std::uint64_t interval = layout.check_interval;
  const std::uint64_t blocks = layout.blocks;
  // Whole data lines, no more of them than the volume has.
  const std::uint64_t lines_per_block = std::min<std::uint64_t>(slice_block / width, layout.data_lines);
  e.block.resize(static_cast<std::size_t>(std::max<std::uint64_t>(lines_per_block, 1)) * width);
  e.parity.assign(static_cast<std::size_t>(repair_lines_per_block * blocks * width), 0);
  std::uint32_t group_crc = tolvex::crc32_start;
  std::uint32_t volume_crc = tolvex::crc32_start;

  put_line(w, header_line(e.kind, facts));
  for (const std::string &text : name_lines(facts.name)) put_line(w, text);
  if (facts.has_digest) put_line(w, digest_line(binding, facts.digest));
  std::uint64_t left = layout.length;
  std::uint64_t body_line = 0;   // of data line j
  std::uint64_t in_group = 0;    // data lines since the last check line
  std::uint64_t block_no = 0;    // j mod blocks
  std::uint64_t member = 0;      // j / blocks, whose factor the row holds
  if (blocks != 0) gf_make_row(1, e.row);
  for (std::uint64_t j = 0; j < layout.data_lines;) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, e.block.size()));
    if (tolvex::platform::system_calls().read(e.block.data(), 1, chunk, e.slice) != chunk) return ENOENT;
    left -= chunk;
    volume_crc = tolvex::update_crc32(volume_crc, e.block.data(), chunk);
    // A group's data lines are consecutive bytes of the slice: its check is
    // taken over each block's part of it at once, not line by line.
    std::size_t group_from = 0;
    for (std::size_t at = 0; at < chunk; at += width, ++j) {
      const unsigned char *line = e.block.data() + at;
      const std::size_t count = std::min(width, chunk - at);
      put_framed(w, binding, body_line++, line, count);
      if (++in_group == interval) {
        const std::size_t group_to = at + count;
        group_crc = tolvex::update_crc32(group_crc, e.block.data() + group_from, group_to - group_from);
        put_check_line(w, binding, body_line++, group_crc);
        group_crc = tolvex::crc32_start;
        in_group = 0;
        group_from = group_to;
      }
      if (blocks != 0) {
        unsigned char *p = e.parity.data() + repair_lines_per_block * block_no * width;
        add_to_repair(p, p + width, line, count, e.row);
        if (++block_no == blocks) {
          block_no = 0;
          gf_make_row(gf_power(static_cast<unsigned>(++member)), e.row);
        }
      }
    }
    group_crc = tolvex::update_crc32(group_crc, e.block.data() + group_from, chunk - group_from);
  }
  for (std::uint64_t b = 0; b < blocks; ++b) {
    for (LineKind kind : {LineKind::repair_p, LineKind::repair_q}) {
      const std::uint64_t line = body_line_of_repair(layout, b, kind);
      const unsigned char *p = e.parity.data() + (repair_lines_per_block * b + (kind == LineKind::repair_q ? 1 : 0)) * width;
      put_framed(w, binding, line, p, payload_length(layout, line));
    }
  }
  facts.volume_crc32 = ~volume_crc;
  put_line(w, trailer_line(e.kind, facts));
  flush_text(w);
  return w.error;
}

// Writes the volume so that its name never holds a partial volume; "-" is
// standard output.  0 or an errno.
int write_volume(VolumeEncoding &e, const EncoderRequest &request, VolumeFacts &facts, const Layout &layout,
                 std::uint64_t &lines) {
  VolumeWriter &w = e.writer;
  const std::uint64_t text_chars = volume_lines(layout, facts.name.size()) * max_line_chars;
  w.text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(text_block, text_chars)));
  if (request.volume_name == "-") {
    w.file = stdout;
    int error = encode_volume(e, facts, layout);
    if (error == 0 && tolvex::platform::system_calls().flush(stdout) != 0) error = errno != 0 ? errno : EIO;
    lines = w.lines;
    return error;
  }
  tolvex::Replacement volume;
  if (const int error = tolvex::open_replacement(volume, request.volume_name); error != 0) return error;
  w.file = volume.file.get();
  // The text goes out in whole blocks already: no second copy through stdio.
  std::setvbuf(w.file, nullptr, _IONBF, 0);
  const int error = tolvex::finish_replacement(volume, encode_volume(e, facts, layout));
  lines = w.lines;
  return error;
}

// A recovery volume's bytes begin with their head: it must be the set's the
// command names (length, CRC-32, N, index) and give the file's size, so
// that no other file goes out as a recovery volume.  The file is left at
// its start.
bool recovery_head_fits(std::FILE *slice, const EncoderRequest &request, const VolumeFacts &facts) {
  std::array<unsigned char, recovery_head_bytes> head{};
  RecoverySetKey key;
  const bool read = tolvex::platform::system_calls().read(head.data(), 1, head.size(), slice) == head.size();
  return read && parse_recovery_head(head, facts, key) && key.data_volumes == request.recovery_data_volumes &&
         tolvex::platform::system_calls().seek(slice, 0, SEEK_SET) == 0;
}

// Reads the slice named in `request` and writes its volume: 0, or the errno
// of the failure (ENOENT for a slice that cannot be read as a volume's).
int make_volume(const EncoderRequest &request, VolumeFacts &facts, std::uint64_t &lines) {
  const tolvex::OwnedFile slice(tolvex::platform::system_calls().open(request.temp_name.c_str(), "rb"));
  if (!slice) return ENOENT;
  std::setvbuf(slice.get(), nullptr, _IONBF, 0);  // read in whole blocks already
  if (!measure_slice(slice.get(), facts)) return ENOENT;
  const VolumeKind kind = tolvex::requested_kind(request.recovery_data_volumes);
  switch (kind) {
    case VolumeKind::data:
      break;
    case VolumeKind::recovery:
      if (!recovery_head_fits(slice.get(), request, facts)) return ENOENT;
      break;
  }
  Layout layout;
  make_layout(facts, layout);  // cannot fail: the mode and check_interval were checked when parsed
  VolumeEncoding encoding;
  encoding.slice = slice.get();
  encoding.kind = kind;
  return write_volume(encoding, request, facts, layout, lines);
}

// The source name as the volume keeps it.  A name of ASCII alone reads the
// same everywhere and stays as it is.  Any other is kept as its UTF-8 form,
// marked so in the header, so that it means the same characters on every
// system (on Windows it comes in the ANSI code page).  A name with no such
// form that is plain text, or too long in it, keeps the bytes it came with
// and no mark, as volumes always had.
void keep_name_as_utf8(VolumeFacts &facts) {
  const bool ascii =
      std::all_of(facts.name.begin(), facts.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string utf8;
  if (ascii || !tolvex::platform::name_to_utf8(facts.name, utf8) || utf8.size() > max_name_bytes ||
      !tolvex::shows_as_is(utf8, tolvex::NameRule::posix))
    return;
  facts.name = std::move(utf8);
  facts.name_utf8 = true;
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

namespace nusk {
namespace {

// Writes the volume `request` asks for and leaves its note: 0, or -1 with
// errno set.
std::int32_t answer_request(const EncoderRequest &request, char *output, std::int32_t room) {
  VolumeFacts facts = request.facts;
  keep_name_as_utf8(facts);
  std::uint64_t lines = 0;
  // errno is set after make_volume has closed the slice, which could change it.
  if (const int error = make_volume(request, facts, lines); error != 0) {
    errno = error;
    return -1;
  }
  leave_note(output, room,
             request.volume_name + ": " +
                 std::string(tolvex::rules_of(tolvex::requested_kind(request.recovery_data_volumes)).title) + " " +
                 std::to_string(facts.volume_no) + " of " + std::to_string(facts.volume_count) + ", " +
                 std::to_string(facts.volume_length) + " bytes in " + std::to_string(lines) + " lines\n");
  return 0;
}

}  // namespace
}  // namespace nusk

extern "C" NUSK_EXPORT int32_t NUSK_CALL Nusk(uint32_t, const char *arguments, char *output, int32_t room) {
  nusk::EncoderRequest request;
  if (arguments == nullptr || !nusk::parse_request(arguments, request)) return -2;
  return nusk::answer_request(request, output, room);
}

// The same with the file's SHA-256 in a field in front, written into the
// volume as its digest line.  Its being exported is what tells the
// splitter that this encoder takes the digest.
extern "C" NUSK_EXPORT int32_t NUSK_CALL NuskSha256(uint32_t, const char *arguments, char *output, int32_t room) {
  if (arguments == nullptr) return -2;
  std::string_view text = arguments;
  tolvex::Sha256Digest digest{};
  nusk::EncoderRequest request;
  if (!tolvex::take_digest_field(text, digest) || !nusk::parse_request(text, request)) return -2;
  request.facts.digest = digest;
  request.facts.has_digest = true;
  return nusk::answer_request(request, output, room);
}
