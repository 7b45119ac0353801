// The survey of --list: the per-volume walk over every volume of the set,
// going on past one that fails, and the set's recovery volumes read back.
#include <algorithm>

#include "joiner/report.h"
#include "joiner/survey.h"
#include "nusk/recovery.h"
#include "recovery_read.h"
#include "recovery_rebuild.h"
#include "set_choice.h"
#include "volume_walk.h"

namespace tolvex::joiner {
namespace {

// Reads back the set's recovery volumes for --list, and tells which lost
// data volumes those that can be used would rebuild.
void survey_recovery(const Gathering &g, VolumeRun &run, const ChosenVolumes &chosen,
                     const nusk::RecoverySetKey &alone, const std::vector<RebuildVolume> &damage, Survey &out) {
  std::vector<const GatheredVolume *> recovery = recovery_volumes_of(g, out.file);
  // The gathering order need not follow the volume numbers, but the listing does.
  std::sort(recovery.begin(), recovery.end(),
            [](const GatheredVolume *a, const GatheredVolume *b) { return a->facts.volume_no < b->facts.volume_no; });
  // Marks numbers, not volumes: two good copies of recovery volume 1 count once, as the second
  // adds nothing to a rebuild.
  std::vector<bool> usable(nusk::max_recovery_set_slices, false);
  for (const GatheredVolume *v : recovery) {
    SurveyedVolume surveyed;
    surveyed.volume_no = v->facts.volume_no;
    // run.out.rebuilt_lines is a running total, so this volume's share is a difference: 7 before
    // and 9 after gives 2.
    const std::uint64_t rebuilt = run.out.rebuilt_lines;
    nusk::RecoverySetKey key;
    surveyed.state = read_recovery_volume(run, *v, key);
    surveyed.rebuilt_lines = run.out.rebuilt_lines - rebuilt;
    // Length and CRC-32 do not tell two cuts of a file apart, but the key does. It is compared
    // just for a volume that read back; a damaged one is still listed with its faults.
    if (verified(surveyed.state) && !key_fits(chosen, key, alone)) {
      out.notes.push_back(other_cut_note(g, *v));  // not one of the set's
      continue;
    }
    out.recovery_made = std::max(out.recovery_made, v->facts.volume_count);
    if (verified(surveyed.state)) usable[surveyed.volume_no - 1] = true;
    surveyed.found_in = place_names(g, *v);
    surveyed.faults = std::move(run.details);
    run.details.clear();
    out.recovery.push_back(std::move(surveyed));
  }
  std::vector<std::uint32_t> lost;
  for (const SurveyedVolume &v : out.volumes)
    if (!verified(v.state)) lost.push_back(v.volume_no);
  const auto present = static_cast<std::size_t>(std::count(usable.begin(), usable.end(), true));
  out.recovery_needed = erasures_needed(damage);
  // Any volume that did not verify is in `lost`, while recovery_needed is worked out from the
  // damage. If 2 are needed and 3 are usable, the whole list becomes rebuildable; with 1 usable it
  // stays empty.
  if (!lost.empty() && out.recovery_needed <= present) out.rebuildable = std::move(lost);
}

}  // namespace

// Once a data volume fixes the set, gaps, damage and a missing header are reported in `out` and
// the result is still true.
bool survey_volumes(const Gathering &g, Survey &out, const ProgressSink &progress) {
  out = Survey();
  Restored planned;
  ChosenVolumes chosen;
  const bool whole = choose_volumes(g, planned, chosen);
  out.notes = planned.notes;
  const GatheredVolume *first = first_possible(g);
  nusk::VolumeFacts set = first != nullptr ? first->facts : nusk::VolumeFacts();
  nusk::RecoverySetKey alone;
  if (!whole && first == nullptr) {
    // Only recovery volumes: their key tells how many data volumes are missing.
    std::vector<std::uint32_t> missing;
    // Filled in just for a set without data volumes; otherwise it keeps its default value and
    // `chosen` has data volumes for key_fits to compare with.
    alone = key_of_recovery_set(g);
    const std::uint32_t count = alone.data_volumes;
    if (count == 0 || !choose_volumes_with_gaps(g, planned, chosen, missing, count)) {
      // Recovery volumes exist but gave no count, so this problem replaces the ones from
      // choose_volumes.
      if (count == 0 && first_of_set(g) != nullptr)
        planned.problems.assign(1, std::string(no_volume_reads_back));
      out.problems = planned.problems;
      return false;
    }
    // first_of_set cannot be null here, as choose_volumes_with_gaps has just succeeded with its
    // result. The facts are rewritten the same way as there.
    set = first_of_set(g)->facts;
    set.volume_no = 1;
    set.volume_count = count;
  }
  bool all_found = true;
  for (std::size_t k = 1; k < chosen.size(); ++k)
    if (chosen[k] == nullptr) all_found = false;
  const GatheredVolume *header = header_of(g, chosen, set);
  out.file = header != nullptr ? file_facts(set, *header) : set;
  out.file.has_digest = set_digest(g, out.file, out.file.digest);
  out.named = header != nullptr;
  // Missing volumes do not become problems here; they show through their state in out.volumes.
  if (header == nullptr) out.problems.push_back(no_header_problem);
  else if (all_found && !whole) out.problems = planned.problems;  // the sizes do not add up

  // A choice that failed early leaves planned.file without the voted digest, so it is copied
  // before the run is built on `planned`.
  planned.file.has_digest = out.file.has_digest;
  planned.file.digest = out.file.digest;
  VolumeRun run(g, planned);
  // What a rebuild would need, counted as the restore counts it: each
  // volume lost, or damaged in the byte ranges its lines cannot give.
  const std::vector<const GatheredVolume *> recovery = recovery_volumes_of(g, out.file);
  std::uint64_t salvage_bound = 0;
  for (const GatheredVolume *v : recovery) salvage_bound = std::max(salvage_bound, text_size(*v));
  // Entry k - 1 belongs to volume k, unlike `chosen`, where volume k is at k.
  std::vector<RebuildVolume> damage(chosen.size() - 1);
  walk_volumes(run, chosen, out.file.name, true, [&](const WalkedVolume &volume) {
    // The whole file's checksum depends on byte order, so data that does not follow on from what
    // came before is kept out of it.
    if (volume.in_order) hash_bytes(run.whole, run.data.data(), run.data.size());
    SurveyedVolume surveyed;
    surveyed.volume_no = volume.volume_no;
    surveyed.state = volume.state;
    if (volume.state != VolumeState::missing) {
      surveyed.found_in = place_names(g, *chosen[volume.volume_no]);
      surveyed.rebuilt_lines = volume.rebuilt_lines;
      // The faults go to this volume's entry. The clear gives the next volume a list known to be
      // empty, which a move alone does not promise.
      surveyed.faults = std::move(run.details);
      run.details.clear();
    }
    RebuildVolume &damaged = damage[volume.volume_no - 1];
    // Salvage is tried just for a volume beyond repair, and when a recovery volume exists to make
    // use of it. If it succeeds, the volume counts by its bad ranges instead of as lost.
    if (!verified(volume.state))
      damaged.lost = volume.state != VolumeState::beyond_repair || recovery.empty() ||
                     !salvage_volume(run, salvage_bound, damaged.bad);
    out.volumes.push_back(std::move(surveyed));
    if (progress) progress({volume.volume_no, run.count, run.whole.length, out.file.file_length});
    return true;
  });
  // With a gap the checksum covers part of the file, and a mismatch would say nothing.
  if (whole && run.in_order && !file_matches(run, out.file)) out.problems.push_back(file_mismatch);
  if (whole && run.in_order) {
    check_digest(run);
    // `whole` means planned.problems was empty after the choice, so whatever it holds now was
    // added since.
    out.problems.insert(out.problems.end(), planned.problems.begin(), planned.problems.end());
  }
  // Tells whether the data volumes suffice by themselves; what recovery volumes could rebuild goes
  // to out.rebuildable.
  out.restorable = whole && run.in_order && out.problems.empty();
  // Must follow the walk, which fills `damage` and out.volumes.
  survey_recovery(g, run, chosen, alone, damage, out);
  return true;
}

}  // namespace tolvex::joiner
