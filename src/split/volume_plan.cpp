#include "split/volume_plan.h"

namespace tolvex {

VolumePlan plan_volumes(const RunSettings &settings, std::uint32_t length) {
  VolumePlan plan;
  const std::uint32_t lines = settings.lines_per_volume;
  if (settings.check_interval == 0) return plan;
  const std::int64_t width = unit_width(settings.mode);
  // Lines of the volume left after the header, trailer and check lines.
  const std::int64_t units = std::int64_t{lines} - 6 - lines / settings.check_interval;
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

}  // namespace tolvex
