// One pass over a source for its length and checksums.
#ifndef TOLVEX_SOURCE_SCAN_H
#define TOLVEX_SOURCE_SCAN_H

#include <array>
#include <cstdint>

#include "support/stream.h"

namespace tolvex {

struct SourceFacts {
  std::uint32_t length = 0;  // bytes read
  std::uint16_t crc16 = 0;   // CRC-16/GENIBUS of them
  std::uint32_t crc32 = 0;   // CRC-32 of them
  std::int64_t mtime = 0;    // modification time, whole seconds
  bool too_large = false;    // 2^32 bytes or more: `length` cannot hold it
  bool copy_failed = false;  // the copy made while scanning is incomplete
};

inline constexpr std::size_t transfer_size = 0x8000;

// The one buffer through which source data moves.
extern std::array<unsigned char, transfer_size> transfer_buffer;
extern SourceFacts source_facts;
extern Stream source_stream;

// Reads `source_stream` from its position to its end into `source_facts`
// (all but mtime) and returns the length.  With `copy`, every byte read is
// also written there, for a source that cannot be read a second time.
std::uint32_t scan_source(Stream *copy = nullptr);

}  // namespace tolvex

#endif
