// The walk over the chosen volumes, and the three uses of it: restore_to
// (restoring, and --check with a sink that keeps nothing), restore_file and
// survey_volumes (--list); and a restore from volumes verified one at a
// time ahead of it (check_volume_ahead, restore_checked).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/checksum.h"
#include "joiner/survey.h"
#include "nusk/format.h"
#include "nusk/recovery.h"
#include "recovery_read.h"
#include "recovery_rebuild.h"
#include "set_choice.h"
#include "volume_walk.h"

namespace tolvex::joiner {
namespace {

constexpr char file_mismatch[] = "the restored file does not match its length and CRCs";
constexpr char digest_mismatch[] =
    "the restored file's SHA-256 is not the one its volumes carry: a volume was changed on its way";

// True when the volumes verified in order make the whole file.
bool file_matches(const VolumeRun &run, const nusk::VolumeFacts &file) {
  return checks_match(run.whole, file.file_length, file.file_crc16, file.file_crc32);
}

bool verified(VolumeState state) { return state == VolumeState::complete || state == VolumeState::rebuilt; }

// For a set of which only recovery volumes were found, the key that stands
// for its cut, read from their bytes (recovery_cut_key); data_volumes 0
// for any other set, whose data volumes tell it.
nusk::RecoverySetKey key_of_recovery_set(const Gathering &g) {
  const GatheredVolume *first = first_of_set(g);
  if (first == nullptr || first_possible(g) != nullptr) return {};
  Restored scratch;
  VolumeRun run(g, scratch);
  return recovery_cut_key(run, recovery_volumes_of(g, first->facts));
}

// The whole file went through run.whole.sha256: its digest, checked against the
// one the set carries.  A set without one is verified by its CRCs alone.
void check_digest(VolumeRun &run) {
  run.out.sha256 = sha256_finish(run.whole.sha256);
  run.out.sha256_taken = true;
  if (run.out.file.has_digest && run.out.sha256 != run.out.file.digest) run.out.problems.push_back(digest_mismatch);
}

}  // namespace

std::vector<std::string> place_names(const Gathering &g, const GatheredVolume &v) {
  std::vector<std::string> names;
  for (std::uint32_t place : v.found_in) names.push_back(g.places[place]);
  return names;
}

namespace {

// When the copies of volume k disagree in their trailers' CRC-32: the one
// that joins with the volumes verified before it and the trailers of those
// after it to the file's CRC-32, if that is known and only one does.
bool expected_crc32(VolumeRun &run, const ChosenVolumes &chosen, std::uint32_t k, std::uint32_t &expected) {
  const GatheredVolume &v = *chosen[k];
  if (v.other_volume_crc32s.empty() || !run.in_order) return false;
  std::vector<std::uint32_t> candidates{v.facts.volume_crc32};
  candidates.insert(candidates.end(), v.other_volume_crc32s.begin(), v.other_volume_crc32s.end());
  std::size_t joining = 0;
  for (const std::uint32_t candidate : candidates) {
    std::uint32_t joined = joined_crc32(run.whole.crc32, candidate, v.facts.volume_length);
    for (std::size_t j = k + 1; j < chosen.size(); ++j) {
      const GatheredVolume *later = chosen[j];
      if (later == nullptr || !later->have_trailer || !later->other_volume_crc32s.empty()) return false;
      joined = joined_crc32(joined, later->facts.volume_crc32, later->facts.volume_length);
    }
    if (joined == v.facts.file_crc32) ++joining, expected = candidate;
  }
  return joining == 1;
}

}  // namespace

VolumeState verify_chosen(VolumeRun &run, const ChosenVolumes &chosen, std::uint32_t k, bool repair) {
  run.volume = chosen[k];
  run.crc32_expected = expected_crc32(run, chosen, k, run.expected_crc32);
  const VolumeState state = verify_volume(run, repair);
  run.crc32_expected = false;
  return state;
}

bool walk_volumes(VolumeRun &run, const ChosenVolumes &chosen, const std::string &name, bool repair_after_lack,
                  const std::function<bool(const WalkedVolume &)> &each) {
  run.count = static_cast<std::uint32_t>(chosen.size() - 1);
  // Line numbers in messages count the header's name lines and digest line.
  run.first_body_line = first_body_line_for(name, run.out.file.has_digest);
  for (std::uint32_t k = 1; k <= run.count; ++k) {
    WalkedVolume walked;
    walked.volume_no = k;
    run.volume = chosen[k];
    if (chosen[k] != nullptr) {
      const std::uint64_t rebuilt = run.out.rebuilt_lines;
      walked.state = verify_chosen(run, chosen, k, repair_after_lack || run.lacking.empty());
      walked.rebuilt_lines = run.out.rebuilt_lines - rebuilt;
    }
    if (!verified(walked.state)) run.in_order = false;
    walked.in_order = run.in_order && verified(walked.state);
    if (walked.in_order)
      join_part(run.whole, {run.data.size(), update_crc16(0, run.data.data(), run.data.size()), run.volume_crc32});
    if (!each(walked)) return false;
  }
  return true;
}

namespace {

// Makes the rebuild's spool and notes the volumes not found; false, with
// the reason in problems, when it cannot be made.  With `output`, the
// data volumes are spooled in it, at their places: every volume but the
// last holds as many bytes as the first present one of those (a set whose
// sizes differ fails the rebuild), so when none of those is present the
// private spool is used.
bool start_rebuild(VolumeRun &run, const ChosenVolumes &chosen, const std::vector<const GatheredVolume *> &recovery,
                   Rebuild &rebuild, std::FILE *output) {
  const auto count = chosen.size() - 1;
  if (!run.g.make_rebuild_spool) {
    run.out.problems.push_back("volumes are missing or beyond repair, and this restore has no spool file to rebuild "
                               "them in");
    return false;
  }
  errno = 0;
  rebuild.spool.file = run.g.make_rebuild_spool(rebuild.spool.path);
  if (rebuild.spool.file == nullptr) {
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
  for (const GatheredVolume *v : recovery) {
    slice = std::max<std::size_t>(slice, v->facts.volume_length);
    rebuild.salvage_bound = std::max(rebuild.salvage_bound, text_size(*v));
  }
  rebuild.spool.stripe = rebuild_stripe_width(count, slice, run.g.rebuild_stripe);
  rebuild.volumes.assign(count, {});
  for (std::size_t k = 1; k <= count; ++k) rebuild.volumes[k - 1].lost = chosen[k] == nullptr;
  const auto sized = std::find_if(chosen.begin() + 1, chosen.end() - 1, [](const GatheredVolume *v) { return v != nullptr; });
  if (output != nullptr && sized != chosen.end() - 1) {
    rebuild.spool.in_place = output;
    rebuild.spool.in_place_slots = count;
    rebuild.spool.slot_length = (*sized)->facts.volume_length;
  }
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

// Hands volumes `first`..N from the spool to the sink, in order, joining
// their checks into the file's.
bool send_spooled(VolumeRun &run, Rebuild &rebuild, std::uint32_t first, const ByteSink &sink,
                  const ProgressSink &progress) {
  const std::size_t stripe = rebuild.spool.stripe;
  nusk::Bytes piece(std::max(stripe, spooled_piece));
  std::size_t held = 0;
  // The volume's CRC-16 is taken from the bytes sent, its CRC-32 is the
  // one the rebuild verified.
  PartChecks part;
  const auto hand_on = [&] {
    if (held == 0) return true;
    if (const int error = sink(piece.data(), held); error != 0) {
      run.out.sink_error = error;
      return false;
    }
    part.crc16 = update_crc16(part.crc16, piece.data(), held);
    run.out.written += held;
    held = 0;
    return true;
  };
  for (std::uint32_t k = first; k <= run.count; ++k) {
    const RebuildVolume &v = rebuild.volumes[k - 1];
    part = {v.length, 0, v.crc32};
    for (std::size_t s = 0, at = 0; at < v.length; ++s, at += stripe) {
      const std::size_t count = std::min<std::size_t>(stripe, v.length - at);
      if (held + count > piece.size() && !hand_on()) return false;
      if (!get_stripe(rebuild.spool, k - 1, s, piece.data() + held, count)) {
        run.out.problems.push_back(spool_problem(rebuild));
        return false;
      }
      held += count;
    }
    if (!hand_on()) return false;
    join_part(run.whole, part);
    if (progress) progress({k, run.count, run.out.written, run.out.file.file_length});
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
  nusk::Bytes block(std::min<std::uint64_t>(spooled_piece, std::max<std::uint64_t>(length - at, 1)));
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
void join_in_place(VolumeRun &run, const Rebuild &rebuild, std::uint32_t first, const ProgressSink &progress) {
  for (std::uint32_t k = first; k <= run.count; ++k) {
    const RebuildVolume &v = rebuild.volumes[k - 1];
    join_part(run.whole, {v.length, v.crc16, v.crc32});
    run.out.written = run.whole.length;
    if (progress) progress({k, run.count, run.out.written, run.out.file.file_length});
  }
}

}  // namespace

bool restore_to(const Gathering &g, Restored &out, const ByteSink &sink, const ProgressSink &progress,
                bool checked_volumes_only, std::FILE *sink_file) {
  ChosenVolumes chosen;
  std::vector<const GatheredVolume *> recovery;
  const nusk::RecoverySetKey alone = key_of_recovery_set(g);
  if (!choose_for_restore(g, out, chosen, recovery, alone.data_volumes)) return false;
  if (chosen.size() < 2) {
    out.problems.push_back("no data volume of the file was found, and none of its recovery volumes reads back");
    return false;
  }
  VolumeRun run(g, out);
  // Every byte the sink takes, in the file's order, is hashed on the way.
  const ByteSink hashed_sink = [&run, &sink](const unsigned char *data, std::size_t count) {
    hash_bytes(run.whole, data, count);
    return sink(data, count);
  };
  std::uint32_t sent_through = 0;  // volumes 1..sent_through went to the sink
  std::uint32_t in_order_through = 0;  // the walk joined the file's checks over volumes 1..in_order_through
  // With recovery volumes, once a volume is lost every volume is spooled
  // as it is walked, the ones sent before that after the walk.
  Rebuild rebuild;
  rebuild.alone = alone;
  bool rebuilding = false;
  std::uint32_t spooled_from = 1;
  // A sink that keeps every byte may be rebuilt in: its file is the spool.
  std::FILE *const output = checked_volumes_only ? nullptr : sink_file;
  if (!recovery.empty() && std::find(chosen.begin() + 1, chosen.end(), nullptr) != chosen.end()) {
    if (!start_rebuild(run, chosen, recovery, rebuild, output)) return false;
    rebuilding = true;
  }
  const auto unchecked = [&](const GatheredVolume &volume) {
    out.problems.push_back(volume_title(run.g, volume, run.count) +
                           ": neither its trailer's CRC-32 nor its check lines cover all of its bytes, so it was "
                           "not sent; without -o - the whole file's CRCs would verify them");
    return false;
  };
  const auto send = [&](const WalkedVolume &volume) {
    SurveyedVolume &walked = out.volumes.emplace_back();
    walked.volume_no = volume.volume_no;
    walked.state = volume.state;
    walked.rebuilt_lines = volume.rebuilt_lines;
    if (const GatheredVolume *found = chosen[volume.volume_no]; found != nullptr)
      walked.found_in = place_names(g, *found);
    if (volume.state == VolumeState::unreadable) {
      out.problems = std::move(run.details);
      return false;
    }
    if (volume.in_order) in_order_through = volume.volume_no;
    if (!recovery.empty() && !rebuilding && !verified(volume.state)) {
      if (!start_rebuild(run, chosen, recovery, rebuild, output)) return false;
      rebuilding = true;
      spooled_from = volume.volume_no;
    }
    if (rebuilding && volume.state != VolumeState::missing &&
        !spool_volume(run, rebuild, volume.volume_no, volume.state))
      return spool_failed(out, rebuild);
    // The others are still checked, to tell what fails; one spooled in
    // place is in the output already.
    if (!volume.in_order || rebuild.spool.in_place != nullptr) return true;
    if (checked_volumes_only && !checked_whole(run)) return unchecked(*run.volume);
    if (const int error = hashed_sink(run.data.data(), run.data.size()); error != 0) {
      out.sink_error = error;
      return false;
    }
    sent_through = volume.volume_no;
    out.written += run.data.size();
    if (progress) progress({volume.volume_no, run.count, out.written, out.file.file_length});
    return true;
  };
  if (!walk_volumes(run, chosen, out.file.name, !recovery.empty(), send)) return false;
  if (!run.in_order && rebuilding) {
    // The volumes sent before the spool was made are read back once more
    // (their inline repairs were counted the first time); then the lost
    // and damaged ones are rebuilt and the rest goes to the sink from the
    // spool.  In place, the sink put them at their places already.
    const std::uint64_t repaired = out.rebuilt_lines;
    for (std::uint32_t k = 1; k < spooled_from && rebuild.spool.in_place == nullptr; ++k) {
      const VolumeState state = verify_chosen(run, chosen, k, true);
      if (!verified(state)) {
        out.problems.push_back(volume_title(g, *chosen[k], run.count) + ": no longer reads back as before");
        return false;
      }
      if (!spool_volume(run, rebuild, k, state)) return spool_failed(out, rebuild);
    }
    out.rebuilt_lines = repaired;
    if (!rebuild_lost(run, chosen, rebuild, recovery)) {
      std::vector<std::string> problems = run.lacking.empty() ? std::move(run.faults) : std::move(run.lacking);
      problems.insert(problems.end(), out.problems.begin(), out.problems.end());
      out.problems = std::move(problems);
      if (rebuild.spool.in_place_failed) out.sink_error = rebuild.spool.error;
      return false;
    }
    run.lacking.clear();
    run.faults.clear();
    if (rebuild.spool.in_place != nullptr) {
      join_in_place(run, rebuild, in_order_through + 1, progress);
      if (!file_matches(run, out.file)) out.problems.push_back(file_mismatch);
      if (!hash_in_place(run, rebuild.spool.in_place, run.whole.length)) return false;
      check_digest(run);
      return out.problems.empty();
    }
    for (std::uint32_t k = sent_through + 1; k <= run.count; ++k)
      if (checked_volumes_only && !rebuild.volumes[k - 1].checked_whole) return unchecked(*chosen[k]);
    if (!send_spooled(run, rebuild, sent_through + 1, hashed_sink, progress)) return false;
    run.in_order = true;
  }
  if (!run.in_order) {
    out.problems = run.lacking.empty() ? std::move(run.faults) : std::move(run.lacking);
    return false;
  }
  if (!file_matches(run, out.file)) out.problems.push_back(file_mismatch);
  check_digest(run);
  return out.problems.empty();
}

bool restore_file(const Gathering &g, Restored &out) {
  nusk::Bytes data;
  const bool ok = restore_to(g, out, [&](const unsigned char *bytes, std::size_t count) {
    if (data.empty()) data.reserve(out.file.file_length);
    data.insert(data.end(), bytes, bytes + count);
    return 0;
  });
  if (ok) out.data = std::move(data);
  return ok;
}

int check_volume_ahead(const Gathering &g, std::size_t index, CheckedVolume &out, const ByteSink &sink) {
  const GatheredVolume &volume = g.volumes[index];
  out = CheckedVolume();
  out.ranges = volume.ranges.size();
  if (volume.kind == VolumeKind::recovery) return 0;
  Restored counted;
  VolumeRun run(g, counted);
  run.count = volume.facts.volume_count;
  run.first_body_line = first_body_line_for(volume.facts.name, volume.facts.has_digest);
  run.volume = &volume;
  // A walk repairs every volume while none before it lacked lines, as a
  // restore that can succeed does.
  out.state = verify_volume(run, true);
  out.rebuilt_lines = counted.rebuilt_lines;
  if (!verified(out.state)) return 0;
  out.length = run.data.size();
  out.crc32 = run.volume_crc32;
  out.crc16 = update_crc16(0, run.data.data(), run.data.size());
  return sink(run.data.data(), run.data.size());
}

bool restore_checked(const Gathering &g, const std::vector<CheckedVolume> &checked, Restored &out,
                     std::vector<std::size_t> &order, const KeptBytes &kept_bytes) {
  Restored planned;
  ChosenVolumes chosen;
  std::vector<const GatheredVolume *> recovery;
  if (!choose_for_restore(g, planned, chosen, recovery)) return false;
  VolumeRun run(g, planned);
  std::vector<std::size_t> indices;
  for (std::uint32_t k = 1; k < chosen.size(); ++k) {
    const GatheredVolume *volume = chosen[k];
    if (volume == nullptr) return false;
    const auto i = static_cast<std::size_t>(volume - g.volumes.data());
    if (i >= checked.size() || checked[i].ranges != volume->ranges.size() || !verified(checked[i].state))
      return false;
    const CheckedVolume &c = checked[i];
    join_part(run.whole, {c.length, c.crc16, c.crc32});
    planned.rebuilt_lines += c.rebuilt_lines;
    SurveyedVolume &walked = planned.volumes.emplace_back();
    walked.volume_no = k;
    walked.state = c.state;
    walked.rebuilt_lines = c.rebuilt_lines;
    walked.found_in = place_names(g, *volume);
    indices.push_back(i);
  }
  if (!file_matches(run, planned.file)) return false;
  if (kept_bytes) {
    nusk::Bytes bytes;
    for (const std::size_t i : indices) {
      if (!kept_bytes(i, bytes) || bytes.size() != checked[i].length) return false;
      hash_bytes(run.whole, bytes.data(), bytes.size());
    }
    check_digest(run);
    if (!planned.problems.empty()) return false;
  } else if (planned.file.has_digest) {
    return false;  // its bytes are not at hand to be hashed
  }
  planned.written = run.whole.length;
  out = std::move(planned);
  order = std::move(indices);
  return true;
}

namespace {

// Reads back the set's recovery volumes for --list, and tells which lost
// data volumes those that can be used would rebuild.
void survey_recovery(const Gathering &g, VolumeRun &run, const ChosenVolumes &chosen,
                     const nusk::RecoverySetKey &alone, const std::vector<RebuildVolume> &damage, Survey &out) {
  std::vector<const GatheredVolume *> recovery = recovery_volumes_of(g, out.file);
  std::sort(recovery.begin(), recovery.end(),
            [](const GatheredVolume *a, const GatheredVolume *b) { return a->facts.volume_no < b->facts.volume_no; });
  std::vector<bool> usable(nusk::max_recovery_set_slices, false);
  for (const GatheredVolume *v : recovery) {
    SurveyedVolume surveyed;
    surveyed.volume_no = v->facts.volume_no;
    const std::uint64_t rebuilt = run.out.rebuilt_lines;
    nusk::RecoverySetKey key;
    surveyed.state = read_recovery_volume(run, *v, key);
    surveyed.rebuilt_lines = run.out.rebuilt_lines - rebuilt;
    if (verified(surveyed.state) && !key_fits(chosen, key, alone)) {
      out.notes.push_back(other_cut_note(g, *v));  // not one of the set's
      continue;
    }
    out.recovery_made = std::max(out.recovery_made, v->facts.volume_count);
    if (verified(surveyed.state)) usable[surveyed.volume_no - 1] = true;
    surveyed.found_in = place_names(g, *v);
    surveyed.faults = std::move(run.details);
    run.details.clear();
    out.recovery.push_back(std::move(surveyed));
  }
  std::vector<std::uint32_t> lost;
  for (const SurveyedVolume &v : out.volumes)
    if (!verified(v.state)) lost.push_back(v.volume_no);
  const auto present = static_cast<std::size_t>(std::count(usable.begin(), usable.end(), true));
  out.recovery_needed = erasures_needed(damage);
  if (!lost.empty() && out.recovery_needed <= present) out.rebuildable = std::move(lost);
}

}  // namespace

bool survey_volumes(const Gathering &g, Survey &out, const ProgressSink &progress) {
  out = Survey();
  Restored planned;
  ChosenVolumes chosen;
  const bool whole = choose_volumes(g, planned, chosen);
  out.notes = planned.notes;
  const GatheredVolume *first = first_possible(g);
  nusk::VolumeFacts set = first != nullptr ? first->facts : nusk::VolumeFacts();
  nusk::RecoverySetKey alone;
  if (!whole && first == nullptr) {
    // Only recovery volumes: their key tells how many data volumes are missing.
    std::vector<std::uint32_t> missing;
    alone = key_of_recovery_set(g);
    const std::uint32_t count = alone.data_volumes;
    if (count == 0 || !choose_volumes_with_gaps(g, planned, chosen, missing, count)) {
      if (count == 0 && first_of_set(g) != nullptr)
        planned.problems.assign(1, "no data volume of the file was found, and none of its recovery volumes reads back");
      out.problems = planned.problems;
      return false;
    }
    set = first_of_set(g)->facts;
    set.volume_no = 1;
    set.volume_count = count;
  }
  bool all_found = true;
  for (std::size_t k = 1; k < chosen.size(); ++k)
    if (chosen[k] == nullptr) all_found = false;
  const GatheredVolume *header = header_of(g, chosen, set);
  out.file = header != nullptr ? file_facts(set, *header) : set;
  out.file.has_digest = set_digest(g, out.file, out.file.digest);
  out.named = header != nullptr;
  if (header == nullptr) out.problems.push_back(no_header_problem);
  else if (all_found && !whole) out.problems = planned.problems;  // the sizes do not add up

  planned.file.has_digest = out.file.has_digest;
  planned.file.digest = out.file.digest;
  VolumeRun run(g, planned);
  // What a rebuild would need, counted as the restore counts it: each
  // volume lost, or damaged in the byte ranges its lines cannot give.
  const std::vector<const GatheredVolume *> recovery = recovery_volumes_of(g, out.file);
  std::uint64_t salvage_bound = 0;
  for (const GatheredVolume *v : recovery) salvage_bound = std::max(salvage_bound, text_size(*v));
  std::vector<RebuildVolume> damage(chosen.size() - 1);
  walk_volumes(run, chosen, out.file.name, true, [&](const WalkedVolume &volume) {
    if (volume.in_order) hash_bytes(run.whole, run.data.data(), run.data.size());
    SurveyedVolume surveyed;
    surveyed.volume_no = volume.volume_no;
    surveyed.state = volume.state;
    if (volume.state != VolumeState::missing) {
      surveyed.found_in = place_names(g, *chosen[volume.volume_no]);
      surveyed.rebuilt_lines = volume.rebuilt_lines;
      surveyed.faults = std::move(run.details);
      run.details.clear();
    }
    RebuildVolume &damaged = damage[volume.volume_no - 1];
    if (!verified(volume.state))
      damaged.lost = volume.state != VolumeState::beyond_repair || recovery.empty() ||
                     !salvage_volume(run, salvage_bound, damaged.bad);
    out.volumes.push_back(std::move(surveyed));
    if (progress) progress({volume.volume_no, run.count, run.whole.length, out.file.file_length});
    return true;
  });
  if (whole && run.in_order && !file_matches(run, out.file)) out.problems.push_back(file_mismatch);
  if (whole && run.in_order) {
    check_digest(run);
    out.problems.insert(out.problems.end(), planned.problems.begin(), planned.problems.end());
  }
  out.restorable = whole && run.in_order && out.problems.empty();
  survey_recovery(g, run, chosen, alone, damage, out);
  return true;
}

}  // namespace tolvex::joiner
