// Volume texts written field by field with the format's own routines, for
// what no encoder makes: a volume that claims sizes its lines cannot hold,
// or a stored name with any bytes.
#ifndef NUSK_CRAFTED_VOLUMES_H
#define NUSK_CRAFTED_VOLUMES_H

#include <array>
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
    text += nusk::header_line(tolvex::VolumeKind::data, f) + "\n";
    for (const std::string &line : nusk::name_lines(f.name)) text += line + "\n";
  }
  nusk::Layout layout;
  nusk::make_layout(f, layout);
  const std::uint32_t binding = nusk::binding_register(tolvex::VolumeKind::data, f);
  for (std::uint64_t j = 0; j < data_lines && j < layout.data_lines; ++j) {
    const std::uint64_t line = nusk::body_line_of_data(layout, j);
    const nusk::Bytes zeros(nusk::payload_length(layout, line), 0);
    text += framed(binding, line, zeros.data(), zeros.size()) + "\n";
  }
  if (trailer) text += nusk::trailer_line(tolvex::VolumeKind::data, f) + "\n";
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
  std::string text = nusk::header_line(tolvex::VolumeKind::data, f) + "\n";
  for (const std::string &line : nusk::name_lines(f.name)) text += line + "\n";
  const std::uint32_t binding = nusk::binding_register(tolvex::VolumeKind::data, f);
  for (std::uint64_t line = 0; line < 3; ++line) text += framed(binding, line, bytes, data.size()) + "\n";
  return text + nusk::trailer_line(tolvex::VolumeKind::data, f) + "\n";
}

// Eight bytes, not all zero, whose XOR into any bytes at any place keeps
// their CRC-32 and CRC-16: both CRCs are linear, so such a difference is
// one whose CRCs from a zero register are zero, wherever it stands.  Found
// by elimination over GF(2): 64 unknown bits, 48 equations.
inline std::array<unsigned char, 8> crc_neutral_difference() {
  // The CRCs of each single bit, as one 48-bit column.
  std::array<std::uint64_t, 64> column{};
  for (int bit = 0; bit < 64; ++bit) {
    std::array<unsigned char, 8> one{};
    one[static_cast<std::size_t>(bit / 8)] = static_cast<unsigned char>(1u << (bit % 8));
    column[static_cast<std::size_t>(bit)] =
        std::uint64_t{tolvex::update_crc32(0, one.data(), 8)} | std::uint64_t{tolvex::update_crc16(0, one.data(), 8)} << 32;
  }
  // Reduce the columns, keeping which bits make each: a column that
  // reduces to zero is a combination of bits with zero CRCs.
  std::array<std::uint64_t, 64> made_of{};
  std::array<int, 48> pivot_column;
  pivot_column.fill(-1);
  for (int c = 0; c < 64; ++c) {
    made_of[static_cast<std::size_t>(c)] = std::uint64_t{1} << c;
    std::uint64_t &v = column[static_cast<std::size_t>(c)];
    for (int row = 0; row < 48 && v != 0; ++row) {
      if ((v >> row & 1u) == 0) continue;
      const int p = pivot_column[static_cast<std::size_t>(row)];
      if (p < 0) {
        pivot_column[static_cast<std::size_t>(row)] = c;
        break;
      }
      v ^= column[static_cast<std::size_t>(p)];
      made_of[static_cast<std::size_t>(c)] ^= made_of[static_cast<std::size_t>(p)];
    }
    if (v == 0) {
      std::array<unsigned char, 8> difference{};
      for (int bit = 0; bit < 64; ++bit)
        if ((made_of[static_cast<std::size_t>(c)] >> bit & 1u) != 0)
          difference[static_cast<std::size_t>(bit / 8)] ^= static_cast<unsigned char>(1u << (bit % 8));
      return difference;
    }
  }
  return {};  // never: 64 columns of 48 bits are dependent
}

}  // namespace crafted

#endif
