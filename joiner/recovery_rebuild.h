// Rebuilding the data volumes of the chosen set that are missing or beyond
// their inline repair from its recovery volumes (nusk/recovery.h): the
// recovery volumes are read back and their keys checked, a subset as large
// as the loss is chosen, and every present data volume and chosen recovery
// volume is read back once, one at a time, and added into the lost slices;
// each rebuilt slice is checked against the CRC-32 table before it is used.
#ifndef TOLVEX_JOINER_RECOVERY_REBUILD_H
#define TOLVEX_JOINER_RECOVERY_REBUILD_H

#include <cstdint>
#include <vector>

#include "set_choice.h"
#include "volume_walk.h"

namespace tolvex::joiner {

// Rebuilds data volumes `lost` (1-based, increasing) of `chosen` into
// run.rebuilt; `recovery` are the set's recovery volumes.  False, with
// run.out.problems saying why (which volumes are lost, how many recovery
// volumes are present and how many more are needed), when they cannot be
// rebuilt and verified.  Recovery volumes that cannot be used are noted in
// run.out.notes.
bool rebuild_lost(VolumeRun &run, const ChosenVolumes &chosen, const std::vector<std::uint32_t> &lost,
                  const std::vector<const GatheredVolume *> &recovery);

}  // namespace tolvex::joiner

#endif
