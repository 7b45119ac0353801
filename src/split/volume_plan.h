// How many source bytes go into one volume, and how many volumes a source
// needs, from the mode and the size options.
#ifndef TOLVEX_VOLUME_PLAN_H
#define TOLVEX_VOLUME_PLAN_H

#include <cstdint>

#include "split/run_driver.h"

namespace tolvex {

struct VolumePlan {
  std::uint32_t capacity = 0;      // source bytes per volume
  std::uint32_t volume_count = 0;  // length / capacity, rounded up
  // False when the size options give no plan: -t0 or -t1, or an -m so large
  // that the line count or the capacity leaves 32 bits.  Then capacity and
  // volume_count are 0.
  bool defined = false;
};

// Source bytes per line of encoded text.
std::uint32_t unit_width(char mode);

VolumePlan plan_volumes(const RunSettings &settings, std::uint32_t length);

}  // namespace tolvex

#endif
