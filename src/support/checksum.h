// CRC-16/GENIBUS and CRC-32 (the zlib/PNG one) over blocks of bytes.
// Registers are passed in and out so a stream can be fed block by block:
// start CRC-16 at 0xFFFF and CRC-32 at 0xFFFFFFFF, complement at the end.
#ifndef TOLVEX_CHECKSUM_H
#define TOLVEX_CHECKSUM_H

#include <cstddef>
#include <cstdint>

namespace tolvex {

inline constexpr std::uint16_t crc16_start = 0xFFFF;
inline constexpr std::uint32_t crc32_start = 0xFFFFFFFFu;

std::uint16_t update_crc16(std::uint16_t crc, const unsigned char *data, std::size_t count);
std::uint32_t update_crc32(std::uint32_t crc, const unsigned char *data, std::size_t count);

}  // namespace tolvex

#endif
