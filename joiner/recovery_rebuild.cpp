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

// A recovery volume read back, with its key and CRC table.
struct ReadRecovery {
  const GatheredVolume *volume = nullptr;
  nusk::RecoverySetKey key;
  std::vector<std::uint32_t> crcs;
};

// Reads back every recovery volume once and keeps those that can be used:
// their bytes verify, their key holds the set's count, and their key and
// CRC table are those most of them give (a forged volume may carry its
// own; the first found wins a tie).  One per index.
void find_usable(VolumeRun &run, std::uint32_t count, const std::vector<const GatheredVolume *> &recovery,
                 RebuildSource &source) {
  std::vector<ReadRecovery> read;
  std::vector<bool> have(nusk::max_recovery_set_slices, false);
  for (const GatheredVolume *v : recovery) {
    ReadRecovery r{v, {}, {}};
    const VolumeState state = read_recovery_volume(run, *v, r.key);
    if (state != VolumeState::complete && state != VolumeState::rebuilt) {
      set_aside(run, *v, run.details.empty() ? std::string("it cannot be read back") : run.details.front());
      continue;
    }
    if (have[v->facts.volume_no - 1]) continue;  // another copy was read already
    if (r.key.data_volumes != count || !nusk::read_recovery_crc_table(run.data, r.key, r.crcs)) {
      set_aside(run, *v, "it belongs to a set of " + std::to_string(r.key.data_volumes) + " data volumes");
      continue;
    }
    have[v->facts.volume_no - 1] = true;
    read.push_back(std::move(r));
  }
  const auto agree = [](const ReadRecovery &a, const ReadRecovery &b) { return a.key == b.key && a.crcs == b.crcs; };
  std::size_t best = 0, best_votes = 0;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const auto votes = static_cast<std::size_t>(
        std::count_if(read.begin(), read.end(), [&](const ReadRecovery &r) { return agree(r, read[i]); }));
    if (votes > best_votes) best = i, best_votes = votes;
  }
  for (const ReadRecovery &r : read) {
    if (!agree(r, read[best])) {
      set_aside(run, *r.volume, "its key or CRC table differs from the other recovery volumes'");
      continue;
    }
    source.key = r.key;
    source.crcs = r.crcs;
    source.usable.push_back({r.volume, r.volume->facts.volume_no - 1u});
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
  // The first recovery volumes first; when the rebuilt volumes do not
  // match their CRCs, one of those used is wrong: each is left out in turn
  // while others remain.  A volume whose leaving out helped is set aside.
  const std::size_t need = lost.size();
  bool unreadable = false;
  for (std::size_t left_out = 0; left_out <= need && !unreadable; ++left_out) {
    if (left_out > 0 && source.usable.size() == need) break;
    std::vector<UsableRecovery> subset;
    for (std::size_t i = 0; i < source.usable.size() && subset.size() < need; ++i)
      if (i + 1 != left_out) subset.push_back(source.usable[i]);
    if (!rebuild_from(run, chosen, lost, source, subset, unreadable)) continue;
    if (left_out > 0)
      set_aside(run, *source.usable[left_out - 1].volume,
                "the volumes rebuilt with it did not match their CRC-32, and without it they do");
    return true;
  }
  run.out.problems.push_back(unreadable ? which + " could not be rebuilt: a volume no longer reads back as before"
                                        : which + " could not be rebuilt: the result does not match the CRC-32 "
                                                  "its recovery volumes give");
  return false;
}

}  // namespace tolvex::joiner
