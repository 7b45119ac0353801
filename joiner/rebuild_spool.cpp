#include "rebuild_spool.h"

#include <algorithm>
#include <cerrno>

#include "base/platform.h"

namespace tolvex::joiner {
namespace {

bool fail(RebuildSpool &spool) {
  if (spool.error == 0) spool.error = errno != 0 ? errno : EIO;
  return false;
}

// Before a call anywhere but at the end, the end is noted to come back to.
bool leave_end(RebuildSpool &spool) {
  if (!spool.appending) return true;
  spool.appending = false;
  return platform::system_calls().get_position(spool.file.get(), &spool.end) == 0 || fail(spool);
}

bool fail_in_place(RebuildSpool &spool) {
  if (spool.error == 0) spool.in_place_failed = true;
  return fail(spool);
}

// Positions the output file at stripe `s` of an in-place slot.
bool seek_in_place(RebuildSpool &spool, std::size_t slot, std::size_t s) {
  const std::uint64_t at = slot * spool.slot_length + static_cast<std::uint64_t>(s) * spool.stripe;
  return platform::system_calls().seek(spool.in_place, static_cast<std::int64_t>(at), SEEK_SET) == 0 ||
         fail_in_place(spool);
}

// Writes `count` bytes at stripe `s` of an in-place slot.
bool write_in_place(RebuildSpool &spool, std::size_t slot, std::size_t s, const unsigned char *data, std::size_t count) {
  errno = 0;
  return seek_in_place(spool, slot, s) &&
         (platform::system_calls().write(data, 1, count, spool.in_place) == count || fail_in_place(spool));
}

}  // namespace

// A stream between writing and reading must be positioned: every call but
// an append right after an append sets the position first.
bool put_stripe(RebuildSpool &spool, std::size_t slot, std::size_t s, const unsigned char *data, std::size_t count) {
  if (spool.error != 0) return false;
  if (slot < spool.in_place_slots) return write_in_place(spool, slot, s, data, count);
  const platform::SystemCalls &calls = platform::system_calls();
  errno = 0;
  if (spool.marks.size() <= slot) spool.marks.resize(slot + 1);
  std::vector<std::fpos_t> &marks = spool.marks[slot];
  const bool append = s >= marks.size();
  if (append && s != marks.size()) {
    errno = EINVAL;
    return fail(spool);
  }
  if (!append) {
    if (!leave_end(spool)) return false;
    if (calls.set_position(spool.file.get(), &marks[s]) != 0) return fail(spool);
  } else {
    if (!spool.appending && calls.set_position(spool.file.get(), &spool.end) != 0) return fail(spool);
    marks.emplace_back();
    if (calls.get_position(spool.file.get(), &marks.back()) != 0) return fail(spool);
  }
  if (calls.write(data, 1, count, spool.file.get()) != count) return fail(spool);
  spool.appending = append;
  return true;
}

bool put_slot(RebuildSpool &spool, std::size_t slot, const unsigned char *data, std::size_t count) {
  // In place, the slot's stripes lie end to end: one write.
  if (slot < spool.in_place_slots) return spool.error == 0 && write_in_place(spool, slot, 0, data, count);
  for (std::size_t s = 0, at = 0; at < count; ++s, at += spool.stripe)
    if (!put_stripe(spool, slot, s, data + at, std::min(spool.stripe, count - at))) return false;
  return true;
}

bool get_stripe(RebuildSpool &spool, std::size_t slot, std::size_t s, unsigned char *data, std::size_t count) {
  if (spool.error != 0) return false;
  const platform::SystemCalls &calls = platform::system_calls();
  errno = 0;
  if (slot < spool.in_place_slots)
    return seek_in_place(spool, slot, s) && (calls.read(data, 1, count, spool.in_place) == count || fail_in_place(spool));
  if (slot >= spool.marks.size() || s >= spool.marks[slot].size()) {
    errno = EINVAL;
    return fail(spool);
  }
  if (!leave_end(spool)) return false;
  std::FILE *file = spool.file.get();
  if (calls.set_position(file, &spool.marks[slot][s]) != 0 || calls.read(data, 1, count, file) != count)
    return fail(spool);
  return true;
}

bool slot_spooled(const RebuildSpool &spool, std::size_t slot) {
  return slot < spool.marks.size() && !spool.marks[slot].empty();
}

}  // namespace tolvex::joiner
