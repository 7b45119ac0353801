#include "recovery_rebuild.h"

#include <algorithm>

#include "base/checksum.h"
#include "nusk/recovery.h"
#include "recovery_read.h"

namespace tolvex::joiner {
namespace {

// A recovery volume whose bytes verified and whose key is the set's.
struct UsableRecovery {
  const GatheredVolume *volume = nullptr;
  std::size_t index = 0;  // its recovery slice, 0-based
};

// What the rebuild works from: the set's key and CRC table, and the
// recovery volumes that can be used, at most one per index.
struct RebuildSource {
  nusk::RecoverySetKey key;
  std::vector<std::uint32_t> crcs;
  std::vector<UsableRecovery> usable;
};

std::uint32_t slice_length_of(const nusk::RecoverySetKey &key, std::size_t data) {
  return data + 1 < key.data_volumes ? key.slice_length
                                     : key.file_length - (key.data_volumes - 1) * key.slice_length;
}

void set_aside(VolumeRun &run, const GatheredVolume &v, const std::string &why) {
  run.out.notes.push_back(volume_title(run.g, v, 0) + ": " + why + "; set aside");
}

// Reads back every recovery volume once and keeps those that can be used:
// their bytes verify, their key is that of the first usable one and holds
// the set's count, and their CRC table is the first one's.
void find_usable(VolumeRun &run, std::uint32_t count, const std::vector<const GatheredVolume *> &recovery,
                 RebuildSource &source) {
  std::vector<bool> have(nusk::max_recovery_set_slices, false);
  std::vector<std::uint32_t> crcs;
  for (const GatheredVolume *v : recovery) {
    nusk::RecoverySetKey key;
    const VolumeState state = read_recovery_volume(run, *v, key);
    if (state != VolumeState::complete && state != VolumeState::rebuilt) {
      set_aside(run, *v, run.details.empty() ? std::string("it cannot be read back") : run.details.front());
      continue;
    }
    const std::size_t index = v->facts.volume_no - 1;
    if (have[index]) continue;  // another copy was read already
    if (key.data_volumes != count || (!source.usable.empty() && !(key == source.key)) ||
        !nusk::read_recovery_crc_table(run.data, key, crcs) || (!source.usable.empty() && crcs != source.crcs)) {
      set_aside(run, *v, "its key or CRC table differs from the set's");
      continue;
    }
    if (source.usable.empty()) source.key = key, source.crcs = crcs;
    have[index] = true;
    source.usable.push_back({v, index});
  }
}

// Reads back data volume d + 1 or the plan's recovery volume and adds it
// into the outputs; false when it no longer verifies.
bool add_one(VolumeRun &run, const ChosenVolumes &chosen, const RebuildSource &source,
             const std::vector<UsableRecovery> &subset, const nusk::SlicePlan &plan, std::size_t input,
             std::span<unsigned char *const> outputs) {
  const nusk::SliceRef ref = plan.inputs[input];
  std::size_t skip = 0;
  VolumeState state = VolumeState::missing;
  if (ref.kind == nusk::SliceKind::data) {
    run.volume = chosen[ref.index + 1];
    state = verify_volume(run, true);
  } else {
    const auto used = std::find_if(subset.begin(), subset.end(), [&](const UsableRecovery &r) { return r.index == ref.index; });
    nusk::RecoverySetKey key;
    state = read_recovery_volume(run, *used->volume, key);
    skip = nusk::recovery_slice_offset(source.key.data_volumes);
    if (!(key == source.key)) return false;
  }
  if (state != VolumeState::complete && state != VolumeState::rebuilt) return false;
  return nusk::add_input(plan, input, run.data.data() + skip, run.data.size() - skip, outputs);
}

// Rebuilds the lost slices from the recovery volumes of `subset`; true when
// every one matched its CRC-32.
bool rebuild_from(VolumeRun &run, const ChosenVolumes &chosen, const std::vector<std::uint32_t> &lost,
                  const RebuildSource &source, const std::vector<UsableRecovery> &subset, bool &unreadable) {
  std::vector<std::size_t> lost_slices, recovery_slices;
  for (std::uint32_t k : lost) lost_slices.push_back(k - 1);
  for (const UsableRecovery &r : subset) recovery_slices.push_back(r.index);
  nusk::SlicePlan plan;
  if (nusk::make_rebuild_plan(source.key.data_volumes, lost_slices, recovery_slices, plan) !=
      nusk::RebuildStatus::ready)
    return false;
  std::vector<nusk::Bytes> slices(lost.size(), nusk::Bytes(source.key.slice_length, 0));
  std::vector<unsigned char *> outputs;
  for (nusk::Bytes &slice : slices) outputs.push_back(slice.data());
  for (std::size_t i = 0; i < plan.inputs.size(); ++i)
    if (!add_one(run, chosen, source, subset, plan, i, outputs)) {
      unreadable = true;
      return false;
    }
  for (std::size_t o = 0; o < lost.size(); ++o) {
    nusk::Bytes &slice = slices[o];
    slice.resize(slice_length_of(source.key, lost_slices[o]));
    if (~update_crc32(crc32_start, slice.data(), slice.size()) != source.crcs[lost_slices[o]]) return false;
  }
  for (std::size_t o = 0; o < lost.size(); ++o) run.rebuilt[lost[o]] = std::move(slices[o]);
  return true;
}

std::string volumes_word(std::size_t count) { return count == 1 ? "volume" : "volumes"; }

// True when every present data volume holds the bytes the key gives it.
bool sizes_fit(const ChosenVolumes &chosen, const nusk::RecoverySetKey &key) {
  for (std::size_t k = 1; k < chosen.size(); ++k)
    if (chosen[k] != nullptr && chosen[k]->facts.volume_length != slice_length_of(key, k - 1)) return false;
  return true;
}

}  // namespace

bool rebuild_lost(VolumeRun &run, const ChosenVolumes &chosen, const std::vector<std::uint32_t> &lost,
                  const std::vector<const GatheredVolume *> &recovery) {
  const auto count = static_cast<std::uint32_t>(chosen.size() - 1);
  RebuildSource source;
  find_usable(run, count, recovery, source);
  std::vector<std::uint64_t> numbers(lost.begin(), lost.end());
  const std::string which = volumes_word(lost.size()) + " " + number_list(numbers) + " of " + std::to_string(count);
  if (source.usable.size() < lost.size()) {
    const std::size_t present = source.usable.size(), more = lost.size() - present;
    run.out.problems.push_back(which + (lost.size() == 1 ? " is" : " are") + " missing or beyond repair; " +
                               std::to_string(present) + " recovery " + volumes_word(present) + " " +
                               (present == 1 ? "is" : "are") + " present, " + std::to_string(more) + " more " +
                               (more == 1 ? "is" : "are") + " needed");
    return false;
  }
  if (!sizes_fit(chosen, source.key)) {
    run.out.problems.push_back("the data volumes' sizes do not match their recovery volumes'");
    return false;
  }
  const std::vector<UsableRecovery> subset(source.usable.begin(),
                                           source.usable.begin() + static_cast<std::ptrdiff_t>(lost.size()));
  bool unreadable = false;
  if (rebuild_from(run, chosen, lost, source, subset, unreadable)) return true;
  run.out.problems.push_back(unreadable ? which + " could not be rebuilt: a volume no longer reads back as before"
                                        : which + " could not be rebuilt: the result does not match the CRC-32 "
                                                  "its recovery volumes give");
  return false;
}

}  // namespace tolvex::joiner
