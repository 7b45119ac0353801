#include "recovery_read.h"

namespace tolvex::joiner {

VolumeState read_recovery_volume(VolumeRun &run, const GatheredVolume &volume, nusk::RecoverySetKey &key) {
  run.volume = &volume;
  const VolumeState state = verify_volume(run, true);
  if (state != VolumeState::complete && state != VolumeState::rebuilt) return state;
  if (!nusk::parse_recovery_head(run.data, volume.facts, key)) {
    run.details.push_back("its bytes do not describe a set of data volumes");
    return VolumeState::beyond_repair;
  }
  return state;
}

}  // namespace tolvex::joiner
