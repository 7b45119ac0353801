/*
 * Feeds each block of a source to two CRCs, a SHA-256 and an optional copy in one pass; the cut is
 * later checked against the resulting CRC-32.
 */
#include "source_scan.h"

#include <cerrno>

#include "base/checksum.h"
#include "base/sha256.h"

namespace tolvex::splitter {

std::uint32_t scan_source(Stream &source, SourceFacts &facts, TransferBuffer &buffer, Stream *copy,
                          const ScanWatch *watch) {
  std::uint16_t crc16 = crc16_start;
  std::uint32_t crc32 = crc32_start;
  Sha256 sha256;
  sha256_start(sha256);
  std::uint64_t total = 0;
  bool copy_failed = false;
  std::size_t got = 0;
  // A short read ends the loop, so a source of exactly two buffers takes a third read, of 0 bytes.
  do {
    got = read_stream(source, buffer.data(), buffer.size());
    total += got;
    crc16 = update_crc16(crc16, buffer.data(), got);
    crc32 = update_crc32(crc32, buffer.data(), got);
    sha256_update(sha256, buffer.data(), got);
    // A failed write is only remembered: the checksums go on without the copy.
    if (copy != nullptr && !write_all(*copy, buffer.data(), got)) copy_failed = true;
    if (watch != nullptr) {
      watch->progress.scanned = total;
      tell_progress(watch->output, watch->progress);
    }
  } while (got == buffer.size() && total <= UINT32_MAX);
  // Keeps the low 32 bits: a total of 2^32 + 10 gives 10, so length means nothing when too_large
  // is set.
  facts.length = static_cast<std::uint32_t>(total);
  facts.crc16 = static_cast<std::uint16_t>(~crc16);
  facts.crc32 = ~crc32;
  facts.sha256 = sha256_finish(sha256);
  facts.too_large = total > UINT32_MAX;
  facts.read_failed = stream_failed(source);
  facts.read_error = facts.read_failed ? errno : 0;
  facts.copy_failed = copy_failed;
  return facts.length;
}

}  // namespace tolvex::splitter
