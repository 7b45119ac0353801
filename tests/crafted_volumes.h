// Volume texts written field by field with the format's own routines, for
// what no encoder makes: a volume that claims sizes its lines cannot hold,
// or a stored name with any bytes.
#ifndef NUSK_CRAFTED_VOLUMES_H
#define NUSK_CRAFTED_VOLUMES_H

#include <cstdint>
#include <string>

#include "nusk/format.h"
#include "base/checksum.h"

namespace crafted {

// One framed body line as text.
inline std::string framed(std::uint32_t binding, std::uint64_t line, const unsigned char *payload, std::size_t count) {
  std::string text(nusk::framed_length(count), '\0');
  text.resize(static_cast<std::size_t>(nusk::frame_line(binding, line, payload, count, text.data()) - text.data()));
  return text;
}

inline nusk::VolumeFacts facts(std::uint32_t volume_no, std::uint32_t volume_count, std::uint32_t file_length,
                               std::uint32_t volume_length, char mode = 'n', bool no_repair = false) {
  nusk::VolumeFacts f;
  f.volume_no = volume_no;
  f.volume_count = volume_count;
  f.mode = mode;
  f.no_repair = no_repair;
  f.check_interval = 200;
  f.file_length = file_length;
  f.file_crc32 = 0x12345678;
  f.volume_length = volume_length;
  f.name = "c.bin";
  return f;
}

// Header (with its name lines) and trailer around the first `data_lines`
// data lines of the volume, holding zero bytes.
inline std::string volume_text(const nusk::VolumeFacts &f, std::uint64_t data_lines, bool header = true,
                               bool trailer = true) {
  std::string text;
  if (header) {
    text += nusk::header_line(f) + "\n";
    for (const std::string &line : nusk::name_lines(f.name)) text += line + "\n";
  }
  nusk::Layout layout;
  nusk::make_layout(f, layout);
  const std::uint32_t binding = nusk::binding_register(f);
  for (std::uint64_t j = 0; j < data_lines && j < layout.data_lines; ++j) {
    const std::uint64_t line = nusk::body_line_of_data(layout, j);
    const nusk::Bytes zeros(nusk::payload_length(layout, line), 0);
    text += framed(binding, line, zeros.data(), zeros.size()) + "\n";
  }
  if (trailer) text += nusk::trailer_line(f) + "\n";
  return text;
}

// The whole and only volume of a file of at most 66 bytes (one data line,
// whose P and Q lines equal it), stored under any name, marked as UTF-8 or
// not; the file's CRCs it claims XORed with the given values (its volume
// CRC-32 is the bytes' own).
inline std::string single_volume(const std::string &name, const std::string &data, bool marked_utf8 = false,
                                 std::uint16_t crc16_xor = 0, std::uint32_t crc32_xor = 0) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
  nusk::VolumeFacts f = facts(1, 1, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(data.size()));
  f.name = name;
  f.name_utf8 = marked_utf8;
  f.file_crc16 = static_cast<std::uint16_t>(~tolvex::update_crc16(tolvex::crc16_start, bytes, data.size()) ^ crc16_xor);
  f.volume_crc32 = ~tolvex::update_crc32(tolvex::crc32_start, bytes, data.size());
  f.file_crc32 = f.volume_crc32 ^ crc32_xor;
  std::string text = nusk::header_line(f) + "\n";
  for (const std::string &line : nusk::name_lines(f.name)) text += line + "\n";
  const std::uint32_t binding = nusk::binding_register(f);
  for (std::uint64_t line = 0; line < 3; ++line) text += framed(binding, line, bytes, data.size()) + "\n";
  return text + nusk::trailer_line(f) + "\n";
}

}  // namespace crafted

#endif
