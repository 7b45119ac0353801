// The checks of a file taken in order, in one record: its length, CRC-16
// register, CRC-32 and SHA-256.  Bytes at hand feed all four; a part whose
// CRCs are known already (a volume verified by its own CRC-32, one rebuilt)
// is joined without reading its bytes again, and its bytes are hashed where
// they pass, as SHA-256 cannot be joined from parts.
#ifndef TOLVEX_FILE_CHECKS_H
#define TOLVEX_FILE_CHECKS_H

#include <cstddef>
#include <cstdint>

#include "base/checksum.h"
#include "base/sha256.h"

namespace tolvex {

// The CRCs of one part: its CRC-16 register taken from 0, its CRC-32
// complemented (0 for no bytes).
struct PartChecks {
  std::uint64_t length = 0;
  std::uint16_t crc16 = 0;
  std::uint32_t crc32 = 0;
};

struct FileChecks {
  FileChecks() { sha256_start(sha256); }
  std::uint64_t length = 0;
  std::uint16_t crc16 = crc16_start;  // the register, complemented at the end
  std::uint32_t crc32 = 0;            // complemented: 0 for no bytes
  Sha256 sha256;                      // of the bytes hashed, in order
};

// The CRCs of `count` bytes, as a part.
PartChecks part_checks_of(const unsigned char *data, std::size_t count);
// A part whose CRCs are known continues the file: length and both CRCs
// joined, nothing hashed.
void join_part(FileChecks &checks, const PartChecks &part);
// Bytes that went on in the file's order, into its SHA-256 alone.
inline void hash_bytes(FileChecks &checks, const unsigned char *data, std::size_t count) {
  sha256_update(checks.sha256, data, count);
}
// True when the parts joined make a file of this length and these CRCs
// (CRC-16 complemented, as a header gives it).
bool checks_match(const FileChecks &checks, std::uint64_t length, std::uint16_t crc16, std::uint32_t crc32);

}  // namespace tolvex

#endif
