/*
 * Reads the source once in blocks, feeds each block to both checksums and, if asked, to a copy,
 * then stores the results in `source_facts`.
 */
#include "split/source_scan.h"

#include "split/checksum.h"

namespace tolvex {

std::array<unsigned char, transfer_size> transfer_buffer;
SourceFacts source_facts;
Stream source_stream;

std::uint32_t scan_source(Stream *copy) {
  std::uint16_t crc16 = crc16_start;
  std::uint32_t crc32 = crc32_start;
  std::uint64_t total = 0;
  bool copy_failed = false;
  std::size_t got = 0;
  // A short block ends the loop; a length that is a multiple of 0x8000 costs one more read of 0
  // bytes.
  do {
    got = read_stream(source_stream, transfer_buffer.data(), transfer_buffer.size());
    total += got;
    crc16 = update_crc16(crc16, transfer_buffer.data(), got);
    crc32 = update_crc32(crc32, transfer_buffer.data(), got);
    if (copy != nullptr && !write_all(*copy, transfer_buffer.data(), got)) copy_failed = true;
  } while (got == transfer_buffer.size());
  source_facts.length = static_cast<std::uint32_t>(total);
  source_facts.crc16 = static_cast<std::uint16_t>(~crc16);
  source_facts.crc32 = ~crc32;
  // With 4294967301 bytes `length` wraps to 5, so the 64-bit total decides.
  source_facts.too_large = total > UINT32_MAX;
  source_facts.copy_failed = copy_failed;
  return source_facts.length;
}

}  // namespace tolvex
