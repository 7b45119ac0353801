// A restore from volumes read back and verified one at a time ahead of it,
// while their texts were at hand (the restore page): each checked by the
// same per-volume walk, then joined into the file's checks.
#include "volume_walk.h"

namespace tolvex::joiner {

int check_volume_ahead(const Gathering &g, std::size_t index, CheckedVolume &out, const ByteSink &sink) {
  const GatheredVolume &volume = g.volumes[index];
  out = CheckedVolume();
  out.ranges = volume.ranges.size();
  if (volume.kind == VolumeKind::recovery) return 0;
  Restored counted;
  VolumeRun run(g, counted);
  run.count = volume.facts.volume_count;
  run.first_body_line = first_body_line_for(volume.facts.name, volume.facts.has_digest);
  run.volume = &volume;
  // A walk repairs every volume while none before it lacked lines, as a
  // restore that can succeed does.
  out.state = verify_volume(run, true);
  out.rebuilt_lines = counted.rebuilt_lines;
  if (!verified(out.state)) return 0;
  out.length = run.data.size();
  out.crc32 = run.volume_crc32;
  out.crc16 = update_crc16(0, run.data.data(), run.data.size());
  return sink(run.data.data(), run.data.size());
}

bool restore_checked(const Gathering &g, const std::vector<CheckedVolume> &checked, Restored &out,
                     std::vector<std::size_t> &order, const KeptBytes &kept_bytes) {
  Restored planned;
  ChosenVolumes chosen;
  std::vector<const GatheredVolume *> recovery;
  if (!choose_for_restore(g, planned, chosen, recovery)) return false;
  VolumeRun run(g, planned);
  std::vector<std::size_t> indices;
  for (std::uint32_t k = 1; k < chosen.size(); ++k) {
    const GatheredVolume *volume = chosen[k];
    if (volume == nullptr) return false;
    const auto i = static_cast<std::size_t>(volume - g.volumes.data());
    if (i >= checked.size() || checked[i].ranges != volume->ranges.size() || !verified(checked[i].state))
      return false;
    const CheckedVolume &c = checked[i];
    join_part(run.whole, {c.length, c.crc16, c.crc32});
    planned.rebuilt_lines += c.rebuilt_lines;
    SurveyedVolume &walked = planned.volumes.emplace_back();
    walked.volume_no = k;
    walked.state = c.state;
    walked.rebuilt_lines = c.rebuilt_lines;
    walked.found_in = place_names(g, *volume);
    indices.push_back(i);
  }
  if (!file_matches(run, planned.file)) return false;
  if (kept_bytes) {
    nusk::Bytes bytes;
    for (const std::size_t i : indices) {
      if (!kept_bytes(i, bytes) || bytes.size() != checked[i].length) return false;
      hash_bytes(run.whole, bytes.data(), bytes.size());
    }
    check_digest(run);
    if (!planned.problems.empty()) return false;
  } else if (planned.file.has_digest) {
    return false;  // its bytes are not at hand to be hashed
  }
  planned.written = run.whole.length;
  out = std::move(planned);
  order = std::move(indices);
  return true;
}

}  // namespace tolvex::joiner
