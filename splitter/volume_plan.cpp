#include "volume_plan.h"

#include <algorithm>

#include "nusk/format.h"
#include "nusk/recovery.h"
#include "nusk/recovery_volume.h"

namespace tolvex::splitter {
namespace {

// A recovery volume holds its head and the data volumes' CRC table before a
// slice as long as a data volume, within the lines of a data volume: with
// -r the data volumes give that room up.  The table grows with the count,
// so the count is stepped up from the plain plan's until it holds (a few
// steps).  A head that leaves no room, or more than max_volumes data
// volumes, end the steps with the count above max_volumes.
void leave_room_for_recovery(std::uint32_t length, VolumePlan &plan) {
  const std::uint64_t full = plan.capacity;
  std::uint64_t count = plan.volume_count;
  while (count != 0) {
    // Clamped so that a 32-bit size_t holds it; a count past max_volumes
    // ends the steps below whatever its head.
    const std::uint64_t head =
        nusk::recovery_slice_offset(static_cast<std::size_t>(std::min<std::uint64_t>(count, max_volumes + 1)));
    if (count > max_volumes || head >= full) {
      plan.volume_count = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX)),
                                                  max_volumes + 1);
      return;
    }
    const std::uint64_t needed = (std::uint64_t{length} + (full - head) - 1) / (full - head);
    if (needed == count) {
      plan.capacity = static_cast<std::uint32_t>(full - head);
      plan.volume_count = static_cast<std::uint32_t>(count);
      return;
    }
    count = needed;
  }
}

}  // namespace

VolumePlan plan_volumes(const RunSettings &settings, std::uint32_t length) {
  VolumePlan plan;
  if (settings.check_interval == 0) return plan;
  // The units are read as a signed 32-bit count: more than that give no plan.
  const std::int64_t units = nusk::line_units(settings.lines_per_volume, settings.check_interval);
  if (units <= 0 || units > INT32_MAX) return plan;
  const std::int64_t capacity = nusk::volume_capacity(units, unit_width(settings.mode), settings.no_repair_lines);
  if (capacity <= 0 || capacity > UINT32_MAX) return plan;
  plan.capacity = static_cast<std::uint32_t>(capacity);
  // In 64 bits, so a length near 2^32 cannot wrap the rounding up.
  plan.volume_count = static_cast<std::uint32_t>((std::uint64_t{length} + plan.capacity - 1) / plan.capacity);
  plan.defined = true;
  if (settings.recovery != 0) {
    leave_room_for_recovery(length, plan);
    plan.recovery_count = recovery_count(settings, plan.volume_count);
  }
  return plan;
}

std::uint32_t recovery_count(const RunSettings &settings, std::uint32_t data_volumes) {
  if (!settings.recovery_percent || settings.recovery == 0) return settings.recovery;
  const std::uint64_t share = std::uint64_t{data_volumes} * settings.recovery / 100;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(share, 1, UINT32_MAX));
}

std::uint32_t most_data_volumes(const RunSettings &settings) {
  for (std::uint32_t count = max_volumes; count >= 2; --count)
    if (std::uint64_t{count} + recovery_count(settings, count) <= nusk::max_recovery_set_slices) return count;
  return 0;
}

namespace {

VolumePlan plan_at(RunSettings settings, std::uint32_t lines, std::uint32_t length) {
  settings.lines_per_volume = lines;
  return plan_volumes(settings, length);
}

}  // namespace

std::uint32_t lines_within(const RunSettings &settings, std::uint32_t length, std::uint32_t most) {
  if (settings.check_interval == 0 || most == 0) return 0;
  const std::int64_t needed = (std::int64_t{length} + most - 1) / most;  // bytes a volume must take
  const unsigned width = unit_width(settings.mode);
  // No volume takes more than one without repair lines, so no line count
  // below the first at which that reaches `needed` can do (the units never
  // shrink as the lines grow).
  std::uint32_t low = min_lines_per_volume, high = UINT32_MAX;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (nusk::volume_capacity(nusk::line_units(middle, settings.check_interval), width, true) >= needed)
      high = middle;
    else
      low = middle + 1;
  }
  // The capacity does not always grow with the lines (a line more can start
  // a repair block that takes two), but it stays within a few lines per
  // block of that bound: the answer is not far above it.
  const std::uint64_t last = std::min<std::uint64_t>(UINT32_MAX, std::uint64_t{low} + low / 8 + 64);
  for (std::uint64_t lines = low; lines <= last; ++lines) {
    const VolumePlan plan = plan_at(settings, static_cast<std::uint32_t>(lines), length);
    if (plan.defined && plan.volume_count <= most) return static_cast<std::uint32_t>(lines);
  }
  return 0;
}

std::uint32_t lines_for_two(const RunSettings &settings, std::uint32_t length) {
  // Every -m below the smallest at which the source fits one volume makes
  // two or more.
  const std::uint32_t one = lines_within(settings, length, 1);
  if (one <= min_lines_per_volume) return 0;
  const VolumePlan plan = plan_at(settings, one - 1, length);
  return plan.defined && plan.volume_count >= 2 ? one - 1 : 0;
}

}  // namespace tolvex::splitter
