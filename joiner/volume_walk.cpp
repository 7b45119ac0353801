// The per-volume walk under every use of the volumes: restore, survey and
// the check ahead (volume_walk.h).
#include <cstring>

#include "nusk/format.h"
#include "nusk/recovery.h"
#include "recovery_read.h"
#include "set_choice.h"
#include "volume_walk.h"

namespace tolvex::joiner {
namespace {

constexpr char digest_mismatch[] =
    "the restored file's SHA-256 is not the one its volumes carry: a volume was changed on its way";

}  // namespace

bool file_matches(const VolumeRun &run, const nusk::VolumeFacts &file) {
  return checks_match(run.whole, file.file_length, file.file_crc16, file.file_crc32);
}

bool verified(VolumeState state) { return state == VolumeState::complete || state == VolumeState::rebuilt; }

nusk::RecoverySetKey key_of_recovery_set(const Gathering &g) {
  const GatheredVolume *first = first_of_set(g);
  if (first == nullptr || first_possible(g) != nullptr) return {};
  Restored scratch;
  VolumeRun run(g, scratch);
  return recovery_cut_key(run, recovery_volumes_of(g, first->facts));
}

void check_digest(VolumeRun &run) {
  run.out.sha256 = sha256_finish(run.whole.sha256);
  run.out.sha256_taken = true;
  if (run.out.file.has_digest && run.out.sha256 != run.out.file.digest) run.out.problems.push_back(digest_mismatch);
}

std::vector<std::string> place_names(const Gathering &g, const GatheredVolume &v) {
  std::vector<std::string> names;
  for (std::uint32_t place : v.found_in) names.push_back(g.places[place]);
  return names;
}

namespace {

// When the copies of volume k disagree in their trailers' CRC-32: the one
// that joins with the volumes verified before it and the trailers of those
// after it to the file's CRC-32, if that is known and only one does.
bool expected_crc32(VolumeRun &run, const ChosenVolumes &chosen, std::uint32_t k, std::uint32_t &expected) {
  const GatheredVolume &v = *chosen[k];
  if (v.other_volume_crc32s.empty() || !run.in_order) return false;
  std::vector<std::uint32_t> candidates{v.facts.volume_crc32};
  candidates.insert(candidates.end(), v.other_volume_crc32s.begin(), v.other_volume_crc32s.end());
  std::size_t joining = 0;
  for (const std::uint32_t candidate : candidates) {
    std::uint32_t joined = joined_crc32(run.whole.crc32, candidate, v.facts.volume_length);
    for (std::size_t j = k + 1; j < chosen.size(); ++j) {
      const GatheredVolume *later = chosen[j];
      if (later == nullptr || !later->have_trailer || !later->other_volume_crc32s.empty()) return false;
      joined = joined_crc32(joined, later->facts.volume_crc32, later->facts.volume_length);
    }
    if (joined == v.facts.file_crc32) ++joining, expected = candidate;
  }
  return joining == 1;
}

// Points the run at volume k of `chosen`, with the CRC-32 it must have
// when its copies disagree.
void aim_at(VolumeRun &run, const ChosenVolumes &chosen, std::uint32_t k) {
  run.volume = chosen[k];
  run.crc32_expected = chosen[k] != nullptr && expected_crc32(run, chosen, k, run.expected_crc32);
}

// A walk from checks: what the check of run.volume found, while it is the
// check of all the text found of it.
void take_check(VolumeRun &run, WalkedVolume &walked) {
  const auto index = static_cast<std::size_t>(run.volume - run.g.volumes.data());
  if (index >= run.checked.size() || run.checked[index].ranges != run.volume->ranges.size()) return;
  const CheckedVolume &check = run.checked[index];
  walked.state = check.state;
  walked.rebuilt_lines = check.rebuilt_lines;
  walked.checks = check.checks;
  run.out.rebuilt_lines += check.rebuilt_lines;
}

}  // namespace

VolumeState verify_chosen(VolumeRun &run, const ChosenVolumes &chosen, std::uint32_t k, bool repair) {
  aim_at(run, chosen, k);
  const VolumeState state = verify_volume(run, repair);
  run.crc32_expected = false;
  return state;
}

WalkedVolume step_volume(VolumeRun &run, std::uint32_t volume_no, bool repair) {
  WalkedVolume walked;
  walked.volume_no = volume_no;
  if (run.volume != nullptr && run.from_checks) {
    take_check(run, walked);
  } else if (run.volume != nullptr) {
    const std::uint64_t rebuilt = run.out.rebuilt_lines;
    walked.state = verify_volume(run, repair);
    walked.rebuilt_lines = run.out.rebuilt_lines - rebuilt;
  }
  if (!verified(walked.state)) run.in_order = false;
  walked.in_order = run.in_order && verified(walked.state);
  if (!walked.in_order) return walked;
  if (!run.from_checks)
    walked.checks = {run.data.size(), update_crc16(0, run.data.data(), run.data.size()), run.volume_crc32};
  join_part(run.whole, walked.checks);
  return walked;
}

bool walk_volumes(VolumeRun &run, const ChosenVolumes &chosen, const std::string &name, bool repair_after_lack,
                  const std::function<bool(const WalkedVolume &)> &each) {
  run.count = static_cast<std::uint32_t>(chosen.size() - 1);
  // Line numbers in messages count the header's name lines and digest line.
  run.first_body_line = first_body_line_for(name, run.out.file.has_digest);
  for (std::uint32_t k = 1; k <= run.count; ++k) {
    aim_at(run, chosen, k);
    const WalkedVolume walked = step_volume(run, k, repair_after_lack || run.lacking.empty());
    run.crc32_expected = false;
    if (!each(walked)) return false;
  }
  return true;
}

}  // namespace tolvex::joiner
