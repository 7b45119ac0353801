// The restore: one walk over the chosen volumes whose mode says what it
// is doing, and whose options say where the bytes go.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/platform.h"
#include "joiner/report.h"
#include "nusk/format.h"
#include "nusk/recovery.h"
#include "recovery_rebuild.h"
#include "set_choice.h"
#include "volume_walk.h"

namespace tolvex::joiner {
namespace {

// What a restore is doing.  Its transitions:
//
//   walking ──── a volume lost or beyond repair, with recovery volumes ────▶ spooling
//   walking ──── the walk is over ────▶ done (or fails: what the volumes lack)
//   spooling ─── the walk is over ────▶ refilling ──▶ rebuilding ──▶ sending ──▶ done
//                                                      rebuilding ──▶ filled ──▶ done (in the output file)
//
// A restore that knows a volume is missing before the walk begins spooling.
// Spooling with every volume in order after all goes to done.  Any step
// that fails ends the restore there, with problems or sink_error saying why.
// A restore from checks (RestoreTarget::checked) goes from walking to done
// only: a volume lost, unchecked or not verified ends it (declined) where
// the others would start spooling.
enum class RestoreMode {
  walking,     // each volume verified in order goes to the target as the walk takes it
  spooling,    // the rebuild's spool is made: every volume walked goes into it as well
  refilling,   // the volumes sent before the spool was made are read back into it
  rebuilding,  // the lost and damaged volumes are rebuilt from the recovery volumes
  sending,     // the volumes not sent yet go from the spool to the target
  filled,      // rebuilt in the output file: its checks joined from the rebuild's CRCs
  done,        // every byte is where it goes: the whole file is checked
};

// All of one restore.
struct RestoreState {
  RestoreState(const Gathering &g, const RestoreOptions &o, Restored &r) : options(o), out(r), run(g, r) {}
  const RestoreOptions &options;
  Restored &out;
  VolumeRun run;
  RestoreMode mode = RestoreMode::walking;
  ChosenVolumes chosen;
  std::vector<const GatheredVolume *> recovery;
  Rebuild rebuild;
  std::FILE *output = nullptr;         // the target's file, when the rebuild may fill it in place
  std::uint32_t sent_through = 0;      // volumes 1..sent_through went to the target
  std::uint32_t in_order_through = 0;  // the walk joined the file's checks over volumes 1..in_order_through
  std::uint32_t spooled_from = 1;      // the first volume walked while spooling
  nusk::Bytes kept;                    // the bytes of RestoreTarget::memory
  std::vector<std::size_t> checked_order;  // RestoreTarget::checked: the volumes' indices, in the file's order
};

// Every byte the target takes, in the file's order, is hashed on the way.
// False, with sink_error, when the sink refused them.
bool send_bytes(RestoreState &s, const unsigned char *data, std::size_t count) {
  hash_bytes(s.run.whole, data, count);
  if (s.options.target == RestoreTarget::memory) {
    if (s.kept.empty()) s.kept.reserve(s.out.file.file_length);
    s.kept.insert(s.kept.end(), data, data + count);
    return true;
  }
  s.out.sink_error = s.options.sink(data, count);
  return s.out.sink_error == 0;
}

void tell_progress(const RestoreState &s, std::uint32_t volume_no) {
  if (s.options.progress) s.options.progress({volume_no, s.run.count, s.out.written, s.out.file.file_length});
}

// Makes the rebuild's spool and notes the volumes not found, going from
// walking to spooling; false, with the reason in problems, when it cannot
// be made.  With an output file, the data volumes are spooled in it, at
// their places: every volume but the last holds as many bytes as the first
// present one of those (a set whose sizes differ fails the rebuild), so
// when none of those is present the private spool is used.
bool start_rebuild(RestoreState &s) {
  VolumeRun &run = s.run;
  const ChosenVolumes &chosen = s.chosen;
  Rebuild &rebuild = s.rebuild;
  const auto count = chosen.size() - 1;
  if (!s.options.make_rebuild_spool) {
    run.out.problems.push_back("volumes are missing or beyond repair, and this restore has no spool file to rebuild "
                               "them in");
    return false;
  }
  errno = 0;
  rebuild.spool.file = s.options.make_rebuild_spool(rebuild.spool.path);
  if (!rebuild.spool.file) {
    run.out.problems.push_back(std::string("volumes are missing or beyond repair, and no spool file to rebuild them "
                                           "in can be made: ") +
                               std::strerror(errno != 0 ? errno : EIO));
    return false;
  }
  // The widest slice any volume claims bounds the stripe; a wider setting
  // is no use.
  std::size_t slice = 1;
  for (std::size_t k = 1; k <= count; ++k)
    if (chosen[k] != nullptr) slice = std::max<std::size_t>(slice, chosen[k]->facts.volume_length);
  for (const GatheredVolume *v : s.recovery) {
    slice = std::max<std::size_t>(slice, v->facts.volume_length);
    rebuild.salvage_bound = std::max(rebuild.salvage_bound, text_size(*v));
  }
  rebuild.spool.stripe = rebuild_stripe_width(count, slice, s.options.rebuild_stripe);
  rebuild.volumes.assign(count, {});
  for (std::size_t k = 1; k <= count; ++k) rebuild.volumes[k - 1].lost = chosen[k] == nullptr;
  const auto sized = std::find_if(chosen.begin() + 1, chosen.end() - 1, [](const GatheredVolume *v) { return v != nullptr; });
  if (s.output != nullptr && sized != chosen.end() - 1) {
    rebuild.spool.in_place = s.output;
    rebuild.spool.in_place_slots = count;
    rebuild.spool.slot_length = (*sized)->facts.volume_length;
  }
  s.mode = RestoreMode::spooling;
  return true;
}

// Puts the volume just walked into the spool: verified, damaged with the
// ranges its lines could not give, or lost.
bool spool_volume(VolumeRun &run, Rebuild &rebuild, std::uint32_t volume_no, VolumeState state) {
  RebuildVolume &v = rebuild.volumes[volume_no - 1];
  if (!verified(state) && !salvage_volume(run, rebuild.salvage_bound, v.bad)) {
    v.lost = true;
    return true;
  }
  v.verified = verified(state);
  v.crc32 = run.volume_crc32;
  v.checked_whole = v.verified && checked_whole(run);
  v.length = static_cast<std::uint32_t>(run.data.size());
  return put_slot(rebuild.spool, volume_no - 1, run.data.data(), run.data.size());
}

std::string spool_problem(const Rebuild &rebuild) {
  return "the rebuild's spool " + rebuild.spool.path + " cannot be used: " + std::strerror(rebuild.spool.error);
}

// A failed call on the output itself is the sink's: the file cannot be
// written.
bool spool_failed(Restored &out, const Rebuild &rebuild) {
  if (rebuild.spool.in_place_failed) out.sink_error = rebuild.spool.error;
  else out.problems.push_back(spool_problem(rebuild));
  return false;
}

// The sink takes the spooled volumes in pieces of about this size.
constexpr std::size_t spooled_piece = 1u << 20;

// Hands volumes `first`..N from the spool to the target, in order, joining
// their checks into the file's.
bool send_spooled(RestoreState &s, std::uint32_t first) {
  VolumeRun &run = s.run;
  Rebuild &rebuild = s.rebuild;
  const std::size_t stripe = rebuild.spool.stripe;
  nusk::Bytes piece(std::max(stripe, spooled_piece));
  std::size_t held = 0;
  // The volume's CRC-16 is taken from the bytes sent, its CRC-32 is the
  // one the rebuild verified.
  PartChecks part;
  const auto hand_on = [&] {
    if (held == 0) return true;
    if (!send_bytes(s, piece.data(), held)) return false;
    part.crc16 = update_crc16(part.crc16, piece.data(), held);
    run.out.written += held;
    held = 0;
    return true;
  };
  for (std::uint32_t k = first; k <= run.count; ++k) {
    const RebuildVolume &v = rebuild.volumes[k - 1];
    part = {v.length, 0, v.crc32};
    for (std::size_t n = 0, at = 0; at < v.length; ++n, at += stripe) {
      const std::size_t count = std::min<std::size_t>(stripe, v.length - at);
      if (held + count > piece.size() && !hand_on()) return false;
      if (!get_stripe(rebuild.spool, k - 1, n, piece.data() + held, count)) {
        run.out.problems.push_back(spool_problem(rebuild));
        return false;
      }
      held += count;
    }
    if (!hand_on()) return false;
    join_part(run.whole, part);
    tell_progress(s, k);
  }
  return true;
}

// Hashes the output file the rebuild filled in place, from where the bytes
// the sink took end to `length`: its SHA-256 is not joined from parts, so
// those bytes are read back once.  False, the sink's error set, when they
// cannot be.
bool hash_in_place(VolumeRun &run, std::FILE *file, std::uint64_t length) {
  const platform::SystemCalls &calls = platform::system_calls();
  std::uint64_t at = run.whole.sha256.total_bytes;
  nusk::Bytes block(static_cast<std::size_t>(std::min<std::uint64_t>(spooled_piece, std::max<std::uint64_t>(length - at, 1))));
  bool read = calls.seek(file, static_cast<std::int64_t>(at), SEEK_SET) == 0;
  while (read && at < length) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - at));
    read = calls.read(block.data(), 1, count, file) == count;
    if (read) hash_bytes(run.whole, block.data(), count);
    at += count;
  }
  if (!read) run.out.sink_error = errno != 0 ? errno : EIO;
  return read;
}

// Joins the file's checks over volumes `first`..N, rebuilt in the output,
// from the CRCs the rebuild made of their bytes: nothing is read back.
void join_in_place(RestoreState &s, std::uint32_t first) {
  VolumeRun &run = s.run;
  for (std::uint32_t k = first; k <= run.count; ++k) {
    const RebuildVolume &v = s.rebuild.volumes[k - 1];
    join_part(run.whole, {v.length, v.crc16, v.crc32});
    run.out.written = run.whole.length;
    tell_progress(s, k);
  }
}

// A volume a stream cannot take: its bytes could not be taken back.
bool unchecked(RestoreState &s, const GatheredVolume &volume) {
  s.out.unsent_problem = s.out.problems.size();
  s.out.problems.push_back(volume_title(s.run.g, volume, s.run.count) +
                           ": neither its trailer's CRC-32 nor its check lines cover all of its bytes, so it was "
                           "not sent");
  return false;
}

// Walking from checks: the volume's kept bytes, when the caller gives them,
// are hashed in the file's order; they must be as long as its check found.
// False, to decline, when they are not at hand.
bool keep_checked(RestoreState &s, const WalkedVolume &volume) {
  const auto index = static_cast<std::size_t>(s.chosen[volume.volume_no] - s.run.g.volumes.data());
  if (s.options.kept_bytes) {
    nusk::Bytes bytes;
    if (!s.options.kept_bytes(index, bytes) || bytes.size() != volume.checks.length) return false;
    hash_bytes(s.run.whole, bytes.data(), bytes.size());
  }
  s.checked_order.push_back(index);
  return true;
}

// Walking and spooling: what becomes of each volume the walk takes.
bool take_walked(RestoreState &s, const WalkedVolume &volume) {
  Restored &out = s.out;
  VolumeRun &run = s.run;
  SurveyedVolume &walked = out.volumes.emplace_back();
  walked.volume_no = volume.volume_no;
  walked.state = volume.state;
  walked.rebuilt_lines = volume.rebuilt_lines;
  if (const GatheredVolume *found = s.chosen[volume.volume_no]; found != nullptr)
    walked.found_in = place_names(run.g, *found);
  // A restore from checks has no rebuild: the texts' restore does it.
  if (s.options.target == RestoreTarget::checked && !verified(volume.state)) return false;
  if (volume.state == VolumeState::unreadable) {
    out.problems = std::move(run.details);
    return false;
  }
  if (volume.in_order) s.in_order_through = volume.volume_no;
  if (s.mode == RestoreMode::walking && !s.recovery.empty() && !verified(volume.state)) {
    if (!start_rebuild(s)) return false;
    s.spooled_from = volume.volume_no;
  }
  if (s.mode == RestoreMode::spooling && volume.state != VolumeState::missing &&
      !spool_volume(run, s.rebuild, volume.volume_no, volume.state))
    return spool_failed(out, s.rebuild);
  // The others are still checked, to tell what fails; one spooled in
  // place is in the output already.
  if (!volume.in_order || s.rebuild.spool.in_place != nullptr) return true;
  if (s.options.target == RestoreTarget::checked) return keep_checked(s, volume);
  if (s.options.target == RestoreTarget::stream && !checked_whole(run)) return unchecked(s, *run.volume);
  if (!send_bytes(s, run.data.data(), run.data.size())) return false;
  s.sent_through = volume.volume_no;
  out.written += run.data.size();
  tell_progress(s, volume.volume_no);
  return true;
}

// Refilling: the volumes sent before the spool was made are read back once
// more (their inline repairs were counted the first time).  In place, the
// sink put them at their places already.
bool refill_spool(RestoreState &s) {
  const std::uint64_t repaired = s.out.rebuilt_lines;
  for (std::uint32_t k = 1; k < s.spooled_from && s.rebuild.spool.in_place == nullptr; ++k) {
    const VolumeState state = verify_chosen(s.run, s.chosen, k, true);
    if (!verified(state)) {
      s.out.problems.push_back(volume_title(s.run.g, *s.chosen[k], s.run.count) + ": no longer reads back as before");
      return false;
    }
    if (!spool_volume(s.run, s.rebuild, k, state)) return spool_failed(s.out, s.rebuild);
  }
  s.out.rebuilt_lines = repaired;
  return true;
}

// Rebuilding: the lost and damaged volumes filled from the recovery
// volumes; when they cannot be, what the volumes lack or the faults found
// come before the rebuild's own problems.
bool rebuild_spooled(RestoreState &s) {
  VolumeRun &run = s.run;
  if (!rebuild_lost(run, s.chosen, s.rebuild, s.recovery)) {
    std::vector<std::string> problems = run.lacking.empty() ? std::move(run.faults) : std::move(run.lacking);
    problems.insert(problems.end(), s.out.problems.begin(), s.out.problems.end());
    s.out.problems = std::move(problems);
    if (s.rebuild.spool.in_place_failed) s.out.sink_error = s.rebuild.spool.error;
    return false;
  }
  run.lacking.clear();
  run.faults.clear();
  return true;
}

// Sending: the volumes not sent yet, from the spool; a stream takes none
// unless every one of them is covered by its own checks or the CRC table.
bool send_rest(RestoreState &s) {
  for (std::uint32_t k = s.sent_through + 1; k <= s.run.count; ++k)
    if (s.options.target == RestoreTarget::stream && !s.rebuild.volumes[k - 1].checked_whole)
      return unchecked(s, *s.chosen[k]);
  if (!send_spooled(s, s.sent_through + 1)) return false;
  s.run.in_order = true;
  return true;
}

// Done: the whole file's length, CRCs and SHA-256 checked; the target's
// bytes kept only when they all held.  From checks without the kept bytes
// nothing was hashed (a set with a digest was declined); from checks, the
// kept volumes are taken in order once the file held.
bool finish(RestoreState &s) {
  const bool hashed = s.options.target != RestoreTarget::checked || s.options.kept_bytes;
  if (!file_matches(s.run, s.out.file)) s.out.problems.push_back(file_mismatch);
  if (hashed) check_digest(s.run);
  if (!s.out.problems.empty()) return false;
  if (s.options.target == RestoreTarget::memory) s.out.data = std::move(s.kept);
  if (s.options.target != RestoreTarget::checked) return true;
  for (std::uint32_t k = 1; k <= s.run.count; ++k) {
    const std::size_t index = s.checked_order[k - 1];
    if (s.options.take_kept) s.options.take_kept(index);
    s.out.written += s.options.checked[index].checks.length;
    tell_progress(s, k);
  }
  return true;
}

// The walk, with out filled as it goes.
bool walk_restore(const Gathering &g, const RestoreOptions &options, Restored &out) {
  RestoreState s(g, options, out);
  const bool from_checks = options.target == RestoreTarget::checked;
  // A set of only recovery volumes has their key read from their texts;
  // from checks no text is read (and such a set needs a rebuild).
  const nusk::RecoverySetKey alone = from_checks ? nusk::RecoverySetKey{} : key_of_recovery_set(g);
  if (!choose_for_restore(g, out, s.chosen, s.recovery, alone.data_volumes)) return false;
  if (s.chosen.size() < 2) {
    out.problems.push_back(std::string(no_volume_reads_back));
    return false;
  }
  s.rebuild.alone = alone;
  // A file that keeps every byte may be rebuilt in: it is the spool.
  if (options.target == RestoreTarget::file) s.output = options.file;
  const bool lost = std::find(s.chosen.begin() + 1, s.chosen.end(), nullptr) != s.chosen.end();
  if (from_checks) {
    // A rebuild is the texts' restore's; a digest needs the bytes at hand.
    if (lost || (out.file.has_digest && !options.kept_bytes)) return false;
    s.run.from_checks = true;
    s.run.checked = options.checked;
  }
  if (!s.recovery.empty() && lost && !start_rebuild(s)) return false;
  if (!walk_volumes(s.run, s.chosen, out.file.name, !s.recovery.empty(),
                    [&s](const WalkedVolume &volume) { return take_walked(s, volume); }))
    return false;
  for (;;) {
    switch (s.mode) {
      case RestoreMode::walking:
        if (!s.run.in_order) {
          out.problems = s.run.lacking.empty() ? std::move(s.run.faults) : std::move(s.run.lacking);
          return false;
        }
        s.mode = RestoreMode::done;
        break;
      case RestoreMode::spooling:
        s.mode = s.run.in_order ? RestoreMode::done : RestoreMode::refilling;
        break;
      case RestoreMode::refilling:
        if (!refill_spool(s)) return false;
        s.mode = RestoreMode::rebuilding;
        break;
      case RestoreMode::rebuilding:
        if (!rebuild_spooled(s)) return false;
        s.mode = s.rebuild.spool.in_place != nullptr ? RestoreMode::filled : RestoreMode::sending;
        break;
      case RestoreMode::sending:
        if (!send_rest(s)) return false;
        s.mode = RestoreMode::done;
        break;
      case RestoreMode::filled:
        // The file's checks are joined first, then the bytes not yet
        // hashed are read back from the output.
        join_in_place(s, s.in_order_through + 1);
        if (!file_matches(s.run, out.file)) out.problems.push_back(file_mismatch);
        if (!hash_in_place(s.run, s.rebuild.spool.in_place, s.run.whole.length)) return false;
        check_digest(s.run);
        return out.problems.empty();
      case RestoreMode::done:
        return finish(s);
    }
  }
}

}  // namespace

bool restore(const Gathering &g, const RestoreOptions &options, Restored &out) {
  if (options.target != RestoreTarget::checked) return walk_restore(g, options, out);
  // Declined, out is as it was, for the restore from the texts.
  Restored from_checks;
  if (!walk_restore(g, options, from_checks)) return false;
  out = std::move(from_checks);
  return true;
}

}  // namespace tolvex::joiner
