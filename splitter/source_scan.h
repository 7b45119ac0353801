// One pass over a source for its length, checksums and SHA-256.
#ifndef TOLVEX_SOURCE_SCAN_H
#define TOLVEX_SOURCE_SCAN_H

#include <cstdint>

#include "run_state.h"

namespace tolvex::splitter {

// Reads `source` from its position to its end through `buffer` into `facts`
// (all but mtime) and returns the length.  It stops early at a read error
// and once the source has passed 4 GiB, and says so in `facts`.  With
// `copy`, every byte read is also written there, for a source that cannot
// be read a second time.
// `watch`, when given, is told the bytes scanned after every block.
struct ScanWatch {
  const OutputBuffer &output;
  Progress &progress;
};
std::uint32_t scan_source(Stream &source, SourceFacts &facts, TransferBuffer &buffer, Stream *copy = nullptr,
                          const ScanWatch *watch = nullptr);

}  // namespace tolvex::splitter

#endif
