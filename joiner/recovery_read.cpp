/*
 * Verifies recovery volumes and weighs the set keys they carry. Each read reuses the caller's run,
 * so its data and details belong to the last volume read. Keys that read back are put to a vote,
 * or matched against the chosen data volumes by count and length.
 */
#include "recovery_read.h"

namespace tolvex::joiner {

VolumeState read_recovery_volume(VolumeRun &run, const GatheredVolume &volume, nusk::RecoverySetKey &key) {
  run.volume = &volume;
  const VolumeState state = verify_volume(run, true);
  if (state != VolumeState::complete && state != VolumeState::rebuilt) return state;
  // The key may be relied on only when the returned state is complete or rebuilt.
  if (!nusk::parse_recovery_head(run.data, volume.facts, key)) {
    run.details.push_back("its bytes do not describe a set of data volumes");
    return VolumeState::beyond_repair;
  }
  return state;
}

std::size_t first_most_agreed(std::size_t count, const std::function<bool(std::size_t, std::size_t)> &agree) {
  std::size_t best = 0, best_votes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t votes = 0;
    // Keys A, B, B get 1, 2, 2 votes, so index 1 wins.
    for (std::size_t j = 0; j < count; ++j) votes += agree(i, j) ? 1 : 0;
    if (votes > best_votes) best = i, best_votes = votes;  // a tie keeps the first
  }
  return best;
}

nusk::RecoverySetKey recovery_cut_key(VolumeRun &run, const std::vector<const GatheredVolume *> &recovery) {
  std::vector<nusk::RecoverySetKey> keys;
  for (const GatheredVolume *v : recovery) {
    nusk::RecoverySetKey key;
    const VolumeState state = read_recovery_volume(run, *v, key);
    run.details.clear();
    if (state == VolumeState::complete || state == VolumeState::rebuilt) keys.push_back(key);
  }
  if (keys.empty()) return {};
  return keys[first_most_agreed(keys.size(), [&](std::size_t i, std::size_t j) { return keys[i] == keys[j]; })];
}

std::uint32_t slice_length_of(const nusk::RecoverySetKey &key, std::size_t data) {
  // The last slice takes the remainder: 10 bytes in 3 volumes of slice 4 give 4, 4, 2.
  return data + 1 < key.data_volumes ? key.slice_length
                                     : key.file_length - (key.data_volumes - 1) * key.slice_length;
}

bool key_fits(const ChosenVolumes &chosen, const nusk::RecoverySetKey &key, const nusk::RecoverySetKey &alone) {
  if (key.data_volumes + 1 != chosen.size() || (alone.data_volumes != 0 && !(key == alone))) return false;
  // Entry k is data volume k, slice k - 1; a null entry rules nothing out.
  for (std::size_t k = 1; k < chosen.size(); ++k)
    if (chosen[k] != nullptr && chosen[k]->facts.volume_length != slice_length_of(key, k - 1)) return false;
  return true;
}

}  // namespace tolvex::joiner
