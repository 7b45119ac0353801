// How many source bytes go into one volume, and how many volumes a source
// needs, from the mode and the size options.
#ifndef TOLVEX_VOLUME_PLAN_H
#define TOLVEX_VOLUME_PLAN_H

#include <cstdint>

#include "split/run_state.h"
#include "support/volume_rules.h"

namespace tolvex {

VolumePlan plan_volumes(const RunSettings &settings, std::uint32_t length);

}  // namespace tolvex

#endif
