// The recovery volumes of a source cut with -r, made after its last data
// volume from a second read of the source, stripe by stripe.
#ifndef TOLVEX_RECOVERY_PASS_H
#define TOLVEX_RECOVERY_PASS_H

#include <cstddef>
#include <cstdint>

#include "run_state.h"
#include "volume_builder.h"

namespace tolvex::splitter {

// The bytes of each slice that one stripe takes: a share of a fixed budget
// for the stripe's data inputs and recovery outputs, in whole granules,
// never below one granule and never above the slice.
std::size_t recovery_stripe_width(std::uint32_t slice_length, std::uint32_t data_count, std::uint32_t recovery_count);

// Makes recovery volumes 1..R of the source in `run`, whose N data volumes
// were all made (their CRC-32s in SourceCut::volume_crc32s), and hands each
// to the encoder.  The source is read again, positioned at each slice's
// stripe; bytes that differ from the cut's fail the source before any
// recovery volume is made.  The step the cut has reached (see VolumeStep):
// `last` when every recovery volume was made.
VolumeStep make_recovery_volumes(RunState &run);

}  // namespace tolvex::splitter

#endif
