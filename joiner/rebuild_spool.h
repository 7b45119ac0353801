// The private file a restore keeps the set's slices in while lost volumes
// are rebuilt from recovery volumes: the present data volumes, the
// recovery volumes' slices and the rebuilt slices, each in stripes of a
// fixed width, so that the rebuild holds one stripe of each slice in
// memory and the restored volumes go to the sink once, in order, from
// here.  Stripes are appended as they come and found again by the
// position taken before each was written, so the file never needs an
// offset wider than the system's fpos_t (4 GiB sets on Windows too).
//
// When the restore writes a file of its own (in_place), the data volumes'
// slots are that file instead: slot d lies at d * slot_length, where the
// file puts the volume, so what is spooled there is already the output and
// nothing is sent from a spool.  The recovery volumes' slices still go to
// the private file.
#ifndef TOLVEX_JOINER_REBUILD_SPOOL_H
#define TOLVEX_JOINER_REBUILD_SPOOL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/owned_file.h"

namespace tolvex::joiner {

struct RebuildSpool {
  OwnedFile file;             // made by the restore options' make_rebuild_spool
  std::string path;           // for messages
  std::size_t stripe = 0;     // bytes of a stripe
  // marks[slot][s]: where stripe s of the slot was written.
  std::vector<std::vector<std::fpos_t>> marks;
  // The stream is at the end (a new spool is empty), where the next
  // appended stripe goes.
  bool appending = true;
  std::fpos_t end{};  // else where the end is
  int error = 0;           // the errno of the first failed call; the spool is then given up
  // The output file the first in_place_slots slots lie in, each at
  // slot * slot_length, or null.
  std::FILE *in_place = nullptr;
  std::size_t in_place_slots = 0;
  std::uint64_t slot_length = 0;
  bool in_place_failed = false;  // the failed call was the output file's
};

// Writes stripe `s` of slot `slot` (`count` bytes): over the stripe written
// before, else appended (every earlier stripe of the slot must be there);
// a slot in place is written at its place.
bool put_stripe(RebuildSpool &spool, std::size_t slot, std::size_t s, const unsigned char *data, std::size_t count);
// Writes `count` bytes as the slot's stripes, from stripe 0.
bool put_slot(RebuildSpool &spool, std::size_t slot, const unsigned char *data, std::size_t count);
// Reads `count` bytes of stripe `s` of the slot, which was written.
bool get_stripe(RebuildSpool &spool, std::size_t slot, std::size_t s, unsigned char *data, std::size_t count);
// True when stripe 0 of the slot was written.
bool slot_spooled(const RebuildSpool &spool, std::size_t slot);

}  // namespace tolvex::joiner

#endif
