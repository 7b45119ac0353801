// Reading back a recovery volume of the chosen set: the same line checks,
// check lines and inline repair as a data volume (the volume's own binding
// keeps its lines apart), then the set key and index at the start of its
// bytes, checked against its header or trailer.
#ifndef TOLVEX_JOINER_RECOVERY_READ_H
#define TOLVEX_JOINER_RECOVERY_READ_H

#include "nusk/recovery_volume.h"
#include "volume_walk.h"

namespace tolvex::joiner {

// Reads back, repairs and verifies recovery volume `volume` into run.data
// (run.volume then points at it) and reads its key into `key`.  A volume
// whose bytes verify but do not describe a recovery set (the bounds of
// nusk/recovery_volume.h) is beyond_repair, with run.details saying so.
VolumeState read_recovery_volume(VolumeRun &run, const GatheredVolume &volume, nusk::RecoverySetKey &key);

}  // namespace tolvex::joiner

#endif
