// Rebuilding the data volumes of the chosen set that are missing or beyond
// their inline repair from its recovery volumes (nusk/recovery.h).  The
// walk leaves every present data volume in the rebuild spool
// (rebuild_spool.h), a damaged one with the byte ranges its repair lines
// could not give; the recovery volumes are read back once, their keys
// checked and their slices spooled; then one pass over the stripes of the
// slices fills every lost stripe and every damaged range.  Within a
// stripe, each run of bytes whose erasures (the lost volumes and the
// damaged ranges over it) are the same is one pattern, with a rebuild plan
// of its own: any number of volumes may be damaged as long as no byte has
// more erasures than there are recovery volumes.  Each filled volume is
// checked against the CRC-32 table before it is used.
#ifndef TOLVEX_JOINER_RECOVERY_REBUILD_H
#define TOLVEX_JOINER_RECOVERY_REBUILD_H

#include <cstdint>
#include <vector>

#include "nusk/recovery_volume.h"
#include "rebuild_spool.h"
#include "set_choice.h"
#include "volume_walk.h"

namespace tolvex::joiner {

// What the rebuild knows of one data volume of the set.
struct RebuildVolume {
  bool lost = false;            // missing, or none of its bytes usable: not in the spool
  std::vector<ByteRange> bad;   // spooled with these ranges unknown, in order, apart
  bool verified = false;        // spooled, verified by its own checks
  std::uint32_t length = 0;     // its bytes, once spooled or rebuilt
  std::uint32_t crc32 = 0;      // complemented CRC-32 of its bytes, once verified or rebuilt
  bool checked_whole = false;   // its own checks (or the CRC table) cover every byte
  bool rebuilt = false;         // filled from the recovery volumes
  std::uint16_t crc16 = 0;      // CRC-16 register of its bytes from 0, once the rebuild is done
};

// Data volume k is slot k - 1 of the spool; the recovery volumes' slices
// follow.
struct Rebuild {
  RebuildSpool spool;
  std::vector<RebuildVolume> volumes;  // [k - 1] for data volume k
  // The most bytes a data volume whose text lost lines is salvaged with:
  // the largest text a recovery volume of the set was found in, which
  // holds more characters than any genuine data volume has bytes.
  std::uint64_t salvage_bound = 0;
  // For a set of which no data volume was found, the key that stands for
  // its cut (recovery_cut_key); data_volumes 0 otherwise.
  nusk::RecoverySetKey alone;
};

// Stripes are this wide unless the gathering sets a width: the stripes of
// every slice one pass holds (data volumes, chosen recovery volumes) take
// at most this many bytes together.
inline constexpr std::size_t rebuild_stripe_budget = 8u << 20;
// The stripe width for a set of `data_volumes` whose slices are `slice` bytes.
std::size_t rebuild_stripe_width(std::size_t data_volumes, std::size_t slice, std::size_t setting);

// The most erasures any byte of the set has: every lost volume, and the
// damaged ranges that overlap there.  As many recovery volumes rebuild it.
std::size_t erasures_needed(const std::vector<RebuildVolume> &volumes);

// The most choices of recovery volumes one restore tries to rebuild the
// lost volumes with: each is a pass over the stripes of every slice.
inline constexpr std::size_t max_rebuild_tries = 32;

// Fills the lost and damaged volumes of `rebuild` (chosen.size() - 1 data
// volumes) in the spool; `recovery` are the set's recovery volumes.  False,
// with run.out.problems saying why (which volumes are lost, how many
// recovery volumes are present and how many more are needed), when they
// cannot be rebuilt and verified.  Recovery volumes that cannot be used are
// noted in run.out.notes.  On success every data volume is in the spool,
// with its CRC-32 and CRC-16 register, and run.out tells which were
// rebuilt and from how many recovery volumes.
bool rebuild_lost(VolumeRun &run, const ChosenVolumes &chosen, Rebuild &rebuild,
                  const std::vector<const GatheredVolume *> &recovery);

}  // namespace tolvex::joiner

#endif
