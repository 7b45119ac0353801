#include "volume_plan.h"

#include <algorithm>

#include "nusk/format.h"

namespace tolvex::splitter {
namespace {

// Lines of a volume left after the fixed lines (header, name lines,
// trailer) and the check lines; never fewer for more lines.
std::int64_t units_at(const RunSettings &settings, std::uint32_t lines) {
  return std::int64_t{lines} - nusk::fixed_lines - lines / settings.check_interval;
}

}  // namespace

VolumePlan plan_volumes(const RunSettings &settings, std::uint32_t length) {
  VolumePlan plan;
  if (settings.check_interval == 0) return plan;
  const std::int64_t width = unit_width(settings.mode);
  const std::int64_t units = units_at(settings, settings.lines_per_volume);
  if (units <= 0 || units > INT32_MAX) return plan;
  // Repair lines: two for every block of up to `width` data lines, none with -i
  // (which then gains the two lines of the last block for data).
  const std::int64_t reserve = settings.no_repair_lines ? -2 : 2 * (units / width) + 2;
  const std::int64_t capacity = (units - reserve) * width;
  if (capacity <= 0 || capacity > UINT32_MAX) return plan;
  plan.capacity = static_cast<std::uint32_t>(capacity);
  // In 64 bits, so a length near 2^32 cannot wrap the rounding up.
  plan.volume_count = static_cast<std::uint32_t>((std::uint64_t{length} + plan.capacity - 1) / plan.capacity);
  plan.defined = true;
  return plan;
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
  const std::int64_t width = unit_width(settings.mode);
  // A volume never takes more than (units + 2) lines of data, so no line
  // count below the first at which that reaches `needed` can do.
  std::uint32_t low = min_lines_per_volume, high = UINT32_MAX;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if ((units_at(settings, middle) + 2) * width >= needed)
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
