// How many source bytes go into one volume, and how many volumes a source
// needs, from the mode and the size options.
#ifndef TOLVEX_VOLUME_PLAN_H
#define TOLVEX_VOLUME_PLAN_H

#include <cstdint>

#include "run_state.h"
#include "base/volume_rules.h"

namespace tolvex::splitter {

// -m takes no fewer lines than this.
inline constexpr std::uint32_t min_lines_per_volume = 20;

VolumePlan plan_volumes(const RunSettings &settings, std::uint32_t length);

// The recovery volumes -r asks for `data_volumes` data volumes: its count,
// or its percentage of them rounded down but at least one (10% of 211 is
// 21, 10% of 5 is 1); 0 without -r.
std::uint32_t recovery_count(const RunSettings &settings, std::uint32_t data_volumes);
// The most data volumes a set may have with the recovery volumes -r asks
// for them: 256 volumes in all, at most max_volumes of data; 0 when not
// even two data volumes may.
std::uint32_t most_data_volumes(const RunSettings &settings);

// With the other settings kept: the smallest lines per volume (-m) at which
// `length` bytes take at most `most` volumes, and the largest at which they
// still take two or more (every -m below it does).  0 when there is none.
std::uint32_t lines_within(const RunSettings &settings, std::uint32_t length, std::uint32_t most);
std::uint32_t lines_for_two(const RunSettings &settings, std::uint32_t length);

}  // namespace tolvex::splitter

#endif
