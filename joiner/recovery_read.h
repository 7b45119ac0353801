// Reading back a recovery volume of the chosen set: the same line checks,
// check lines and inline repair as a data volume (the volume's own binding
// keeps its lines apart), then the set key and index at the start of its
// bytes, checked against its header or trailer; and what the keys of a
// set's recovery volumes tell together.
#ifndef TOLVEX_JOINER_RECOVERY_READ_H
#define TOLVEX_JOINER_RECOVERY_READ_H

#include <cstdint>
#include <functional>
#include <vector>

#include "nusk/recovery_volume.h"
#include "set_choice.h"
#include "volume_walk.h"

namespace tolvex::joiner {

// Reads back, repairs and verifies recovery volume `volume` into run.data
// (run.volume then points at it) and reads its key into `key`.  A volume
// whose bytes verify but do not describe a recovery set (the bounds of
// nusk/recovery_volume.h) is beyond_repair, with run.details saying so.
VolumeState read_recovery_volume(VolumeRun &run, const GatheredVolume &volume, nusk::RecoverySetKey &key);

// The first of `count` items that the most items agree with (each agrees
// with itself): of items that tie, the one found first.  0 for none.
std::size_t first_most_agreed(std::size_t count, const std::function<bool(std::size_t, std::size_t)> &agree);

// The key most of the recovery volumes that read back carry
// (first_most_agreed); data_volumes 0 when none reads back.  For a set of
// which no data volume was found: it stands for the data volumes' cut.
nusk::RecoverySetKey recovery_cut_key(VolumeRun &run, const std::vector<const GatheredVolume *> &recovery);

// The bytes of data slice `data` (0-based) of a set with this key.
std::uint32_t slice_length_of(const nusk::RecoverySetKey &key, std::size_t data);

// True when the key is that of the cut the chosen data volumes come from:
// as many data volumes, and each one found holds the bytes the key gives
// it; `alone`, when its data_volumes is not 0, is the key that stands for
// the cut of a set of which no data volume was found (recovery_cut_key).
// A recovery volume of the file's length and CRC-32 whose key is not was
// made by another cut of the same file.
bool key_fits(const ChosenVolumes &chosen, const nusk::RecoverySetKey &key, const nusk::RecoverySetKey &alone);

}  // namespace tolvex::joiner

#endif
