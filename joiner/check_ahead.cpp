// Volumes read back and verified one at a time ahead of their set's
// restore, while their texts are at hand (the restore page), by the walk's
// own step; restore's RestoreTarget::checked walks the set from them.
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
  // Alone in its run, the volume is repaired, as a walk repairs every
  // volume while none before it lacked lines, and the checks joined are
  // its own.
  const WalkedVolume walked = step_volume(run, volume.facts.volume_no, true);
  out.state = walked.state;
  out.rebuilt_lines = walked.rebuilt_lines;
  if (!walked.in_order) return 0;
  out.checks = walked.checks;
  return sink(run.data.data(), run.data.size());
}

}  // namespace tolvex::joiner
