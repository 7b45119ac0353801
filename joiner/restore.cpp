// The walk over the chosen volumes, and the three uses of it: restore_to
// (restoring, and --check with a sink that keeps nothing), restore_file and
// survey_volumes (--list).
#include <algorithm>

#include "base/checksum.h"
#include "nusk/format.h"
#include "nusk/recovery.h"
#include "recovery_read.h"
#include "recovery_rebuild.h"
#include "volume_walk.h"

namespace tolvex::joiner {
namespace {

constexpr char file_mismatch[] = "the restored file does not match its length and CRCs";

// True when the volumes verified in order make the whole file.
bool file_matches(const VolumeRun &run, const nusk::VolumeFacts &file) {
  return run.length == file.file_length && run.crc32 == file.file_crc32 &&
         static_cast<std::uint16_t>(~run.crc16) == file.file_crc16;
}

bool verified(VolumeState state) { return state == VolumeState::complete || state == VolumeState::rebuilt; }

}  // namespace

const Crc32Carry &carry_for(VolumeRun &run, std::uint64_t length) {
  for (const Crc32Carry &carry : run.carries)
    if (carry.length == length) return carry;
  run.carries.emplace_back();
  make_crc32_carry(run.carries.back(), length);
  return run.carries.back();
}

bool walk_volumes(VolumeRun &run, const ChosenVolumes &chosen, const std::string &name, bool repair_after_lack,
                  const std::function<bool(const WalkedVolume &)> &each) {
  run.count = static_cast<std::uint32_t>(chosen.size() - 1);
  // Line numbers in messages count the header's name lines; without a
  // header they are counted as for an empty name.
  run.first_body_line = 2 + nusk::name_line_count(name.size());
  for (std::uint32_t k = 1; k <= run.count; ++k) {
    WalkedVolume walked;
    walked.volume_no = k;
    run.volume = chosen[k];
    if (const auto kept = run.rebuilt.find(k); kept != run.rebuilt.end()) {
      // Checked against the recovery volumes' CRC table when it was rebuilt.
      run.data = kept->second;
      run.volume_crc32 = ~update_crc32(crc32_start, run.data.data(), run.data.size());
      walked.state = VolumeState::rebuilt;
      walked.from_recovery = true;
    } else if (chosen[k] != nullptr) {
      const std::uint64_t rebuilt = run.out.rebuilt_lines;
      walked.state = verify_volume(run, repair_after_lack || run.lacking.empty());
      walked.rebuilt_lines = run.out.rebuilt_lines - rebuilt;
    }
    if (!verified(walked.state)) run.in_order = false;
    walked.in_order = run.in_order && verified(walked.state);
    if (walked.in_order) {
      run.crc16 = update_crc16(run.crc16, run.data.data(), run.data.size());
      run.crc32 = joined_crc32(run.crc32, run.volume_crc32, carry_for(run, run.data.size()));
      run.length += run.data.size();
    }
    if (!each(walked)) return false;
  }
  return true;
}

bool restore_to(const Gathering &g, Restored &out, const ByteSink &sink, const ProgressSink &progress,
                bool checked_volumes_only) {
  ChosenVolumes chosen;
  std::vector<const GatheredVolume *> recovery;
  if (!choose_for_restore(g, out, chosen, recovery)) return false;
  VolumeRun run(g, out);
  std::uint32_t sent_through = 0;  // volumes 1..sent_through went to the sink
  std::vector<std::uint32_t> lost;
  const auto send = [&](const WalkedVolume &volume) {
    if (volume.state == VolumeState::unreadable) {
      out.problems = std::move(run.details);
      return false;
    }
    if (!volume.in_order) {  // the others are still checked, to tell what fails
      if (volume.state != VolumeState::complete && volume.state != VolumeState::rebuilt) lost.push_back(volume.volume_no);
      return true;
    }
    if (volume.volume_no <= sent_through) return true;
    if (checked_volumes_only && !volume.from_recovery && !checked_whole(run)) {
      out.problems.push_back(volume_title(run.g, *run.volume, run.count) +
                             ": neither its trailer's CRC-32 nor its check lines cover all of its bytes, so it was "
                             "not sent; without -o - the whole file's CRCs would verify them");
      return false;
    }
    if (const int error = sink(run.data.data(), run.data.size()); error != 0) {
      out.sink_error = error;
      return false;
    }
    sent_through = volume.volume_no;
    out.written += run.data.size();
    if (progress) progress({volume.volume_no, run.count, out.written, out.file.file_length});
    return true;
  };
  if (!walk_volumes(run, chosen, out.file.name, !recovery.empty(), send)) return false;
  if (!run.in_order && !recovery.empty()) {
    // Lost and ruined data volumes are rebuilt, then the walk goes on from
    // the first one not sent; its lines were counted by the first walk.
    const std::uint64_t repaired = out.rebuilt_lines;
    if (!rebuild_lost(run, chosen, lost, recovery)) {
      std::vector<std::string> problems = run.lacking.empty() ? std::move(run.faults) : std::move(run.lacking);
      problems.insert(problems.end(), out.problems.begin(), out.problems.end());
      out.problems = std::move(problems);
      return false;
    }
    for (const auto &rebuilt : run.rebuilt) out.rebuilt_volumes.push_back(rebuilt.first);
    out.recovery_used = static_cast<std::uint32_t>(lost.size());
    run.in_order = true;
    run.length = 0;
    run.crc16 = crc16_start;
    run.crc32 = 0;
    run.lacking.clear();
    run.faults.clear();
    lost.clear();
    if (!walk_volumes(run, chosen, out.file.name, true, send)) return false;
    out.rebuilt_lines = repaired;
  }
  if (!run.in_order) {
    out.problems = run.lacking.empty() ? std::move(run.faults) : std::move(run.lacking);
    return false;
  }
  if (!file_matches(run, out.file)) out.problems.push_back(file_mismatch);
  return out.problems.empty();
}

bool restore_file(const Gathering &g, Restored &out) {
  nusk::Bytes data;
  const bool ok = restore_to(g, out, [&](const unsigned char *bytes, std::size_t count) {
    if (data.empty()) data.reserve(out.file.file_length);
    data.insert(data.end(), bytes, bytes + count);
    return 0;
  });
  if (ok) out.data = std::move(data);
  return ok;
}

namespace {

// Reads back the set's recovery volumes for --list, and tells which lost
// data volumes those that can be used would rebuild.
void survey_recovery(const Gathering &g, VolumeRun &run, const ChosenVolumes &chosen, Survey &out) {
  std::vector<const GatheredVolume *> recovery = recovery_volumes_of(g, out.file);
  std::sort(recovery.begin(), recovery.end(),
            [](const GatheredVolume *a, const GatheredVolume *b) { return a->facts.volume_no < b->facts.volume_no; });
  std::vector<bool> usable(nusk::max_recovery_set_slices, false);
  for (const GatheredVolume *v : recovery) {
    SurveyedVolume surveyed;
    surveyed.volume_no = v->facts.volume_no;
    out.recovery_made = std::max(out.recovery_made, v->facts.volume_count);
    const std::uint64_t rebuilt = run.out.rebuilt_lines;
    nusk::RecoverySetKey key;
    surveyed.state = read_recovery_volume(run, *v, key);
    surveyed.rebuilt_lines = run.out.rebuilt_lines - rebuilt;
    if (verified(surveyed.state) && key.data_volumes + 1 != chosen.size()) {
      surveyed.state = VolumeState::beyond_repair;
      run.details.assign(1, "it belongs to a set of " + std::to_string(key.data_volumes) + " data volumes");
    }
    if (verified(surveyed.state)) usable[surveyed.volume_no - 1] = true;
    for (std::uint32_t place : v->found_in) surveyed.found_in.push_back(g.places[place]);
    surveyed.faults = std::move(run.details);
    run.details.clear();
    out.recovery.push_back(std::move(surveyed));
  }
  std::vector<std::uint32_t> lost;
  for (const SurveyedVolume &v : out.volumes)
    if (!verified(v.state)) lost.push_back(v.volume_no);
  const auto present = static_cast<std::size_t>(std::count(usable.begin(), usable.end(), true));
  if (!lost.empty() && lost.size() <= present) out.rebuildable = std::move(lost);
}

}  // namespace

bool survey_volumes(const Gathering &g, Survey &out) {
  out = Survey();
  Restored planned;
  ChosenVolumes chosen;
  const bool whole = choose_volumes(g, planned, chosen);
  out.notes = planned.notes;
  if (!whole && first_possible(g) == nullptr) {
    out.problems = planned.problems;
    return false;
  }
  const GatheredVolume *header = nullptr;
  bool all_found = true;
  for (std::size_t k = 1; k < chosen.size(); ++k) {
    if (chosen[k] == nullptr) all_found = false;
    else if (header == nullptr && chosen[k]->have_header) header = chosen[k];
  }
  out.file = header != nullptr ? header->facts : first_possible(g)->facts;
  out.named = header != nullptr;
  if (header == nullptr) out.problems.push_back(no_header_problem);
  else if (all_found && !whole) out.problems = planned.problems;  // the sizes do not add up

  VolumeRun run(g, planned);
  walk_volumes(run, chosen, out.file.name, true, [&](const WalkedVolume &volume) {
    SurveyedVolume surveyed;
    surveyed.volume_no = volume.volume_no;
    surveyed.state = volume.state;
    if (volume.state != VolumeState::missing) {
      for (std::uint32_t place : chosen[volume.volume_no]->found_in)
        surveyed.found_in.push_back(g.places[place]);  // each place once
      surveyed.rebuilt_lines = volume.rebuilt_lines;
      surveyed.faults = std::move(run.details);
      run.details.clear();
    }
    out.volumes.push_back(std::move(surveyed));
    return true;
  });
  if (whole && run.in_order && !file_matches(run, out.file)) out.problems.push_back(file_mismatch);
  out.restorable = whole && run.in_order && out.problems.empty();
  survey_recovery(g, run, chosen, out);
  return true;
}

}  // namespace tolvex::joiner
