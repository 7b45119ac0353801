// Checking, repairing and verifying the volume whose lines were read back.
#include <algorithm>
#include <cstring>

#include "joiner/report.h"  // number_list
#include "nusk/format.h"
#include "nusk/parity.h"
#include "volume_walk.h"

namespace tolvex::joiner {
namespace {

using nusk::Layout;
using nusk::LineKind;
using nusk::LinePlace;

// Tells why the volume at hand fails: in `list` under the volume's title,
// and in run.details without it.
void tell_fault(VolumeRun &run, std::vector<std::string> &list, const char *separator, std::string detail) {
  list.push_back(volume_title(run.g, *run.volume, run.count) + separator + detail);
  run.details.push_back(std::move(detail));
}

// A volume's data lines must be present or rebuilt from its repair lines,
// and a block's P and Q lines rebuild at most one line each: with fewer
// data and repair lines present than data lines the volume cannot be
// restored.  Tells so, naming its first missing data lines, and returns
// false; the volume's sizes may be anything its header or trailer claims,
// so this costs nothing beyond the lines present.
bool lines_suffice(VolumeRun &run) {
  const GatheredVolume &v = *run.volume;
  const Layout &l = v.layout;
  std::uint64_t data_present = run.data_present, repair_present = 0;
  std::uint64_t next = 0;           // the next data line not yet seen
  std::vector<std::uint64_t> lost;  // the first missing data lines, as text line numbers
  for (const FoundLine &found : run.lines) {
    const LinePlace place = place_of(l, found.body_line);
    if (place.kind == LineKind::repair_p || place.kind == LineKind::repair_q) ++repair_present;
    if (place.kind != LineKind::data) continue;
    ++data_present;
    for (; next < place.index && lost.size() < listed_numbers; ++next)
      lost.push_back(run.first_body_line + body_line_of_data(l, next));
    next = place.index + 1;
  }
  if (run.direct) {
    for (std::size_t j = 0; j < run.have.size() && lost.size() < listed_numbers; ++j)
      if (run.have[j] == 0) lost.push_back(run.first_body_line + body_line_of_data(l, j));
    next = l.data_lines;
  }
  for (; next < l.data_lines && lost.size() < listed_numbers; ++next)
    lost.push_back(run.first_body_line + body_line_of_data(l, next));
  const std::uint64_t missing = l.data_lines - data_present;
  if (missing <= repair_present) return true;
  std::string why = l.blocks == 0        ? ", and the volume has no repair lines (made with -i)"
                    : repair_present == 0 ? ", and none of its repair lines is left"
                                          : ", more than the " + std::to_string(repair_present) +
                                                " repair lines left can rebuild";
  tell_fault(run, run.lacking, ": ",
             lines_word(missing) + listed_numbers_text(lost, missing) + (missing == 1 ? " is" : " are") +
                 " damaged or missing" + why);
  return false;
}

std::uint64_t text_line_number(const VolumeRun &run, std::uint64_t body_line) {
  return run.first_body_line + body_line;
}

const unsigned char *payload_of(const VolumeRun &run, const FoundLine *line) {
  return line == nullptr ? nullptr : run.arena.data() + line->offset;
}

unsigned char *data_line(VolumeRun &run, std::size_t j) { return run.data.data() + j * run.volume->layout.width; }

std::size_t data_length(const VolumeRun &run, std::size_t j) {
  return payload_length(run.volume->layout, body_line_of_data(run.volume->layout, j));
}

// Rebuilds the missing data lines of one repair block from the others and
// its P and Q lines (members are data lines b, b + blocks, ...), or tells
// which of its lines are lost when more than two are.
bool repair_block(VolumeRun &run, std::size_t block) {
  const Layout &l = run.volume->layout;
  const auto data_lines = static_cast<std::size_t>(l.data_lines);
  const auto blocks = static_cast<std::size_t>(l.blocks);
  const unsigned char *p = payload_of(run, run.repair_p[block]);
  const unsigned char *q = payload_of(run, run.repair_q[block]);
  std::vector<nusk::BlockMember> members;
  std::vector<std::uint64_t> lost_lines;
  for (std::size_t j = block; j < data_lines; j += blocks) {
    members.push_back({data_line(run, j), data_length(run, j), run.have[j] != 0});
    if (!run.have[j]) lost_lines.push_back(text_line_number(run, body_line_of_data(l, j)));
  }
  const std::size_t missing = lost_lines.size();
  if (missing == 0) return true;
  if (p == nullptr) lost_lines.push_back(text_line_number(run, body_line_of_repair(l, block, LineKind::repair_p)));
  if (q == nullptr) lost_lines.push_back(text_line_number(run, body_line_of_repair(l, block, LineKind::repair_q)));
  const std::size_t width = payload_length(l, body_line_of_repair(l, block, LineKind::repair_p));
  if (lost_lines.size() > 2 || !nusk::rebuild_lost_members(members, p, q, width)) {
    std::sort(lost_lines.begin(), lost_lines.end());
    tell_fault(run, run.faults, ", ",
               "repair block " + std::to_string(block + 1) + ": " + lines_word(lost_lines.size()) +
                   number_list(lost_lines) + " are damaged or missing; a block can rebuild at most two");
    return false;
  }
  for (std::size_t j = block; j < data_lines; j += blocks) run.have[j] = 1;
  run.out.rebuilt_lines += missing;
  return true;
}

// Places the lines kept apart: data lines at their bytes, check and repair
// lines by their group and block.
void place_lines(VolumeRun &run) {
  const Layout &l = run.volume->layout;
  run.repair_p.assign(static_cast<std::size_t>(l.blocks), nullptr);
  run.repair_q.assign(static_cast<std::size_t>(l.blocks), nullptr);
  run.checks.assign(static_cast<std::size_t>(l.check_lines), nullptr);
  for (const FoundLine &found : run.lines) {
    const LinePlace place = place_of(l, found.body_line);
    const auto j = static_cast<std::size_t>(place.index);
    if (place.kind == LineKind::data) {
      std::memcpy(data_line(run, j), run.arena.data() + found.offset, found.length);
      run.have[j] = 1;
    } else if (place.kind == LineKind::check) {
      run.checks[j] = &found;
    } else {
      (place.kind == LineKind::repair_p ? run.repair_p : run.repair_q)[j] = &found;
    }
  }
}

std::uint32_t stored_crc(const unsigned char *check) {
  return static_cast<std::uint32_t>(check[0]) | check[1] << 8 | check[2] << 16 |
         static_cast<std::uint32_t>(check[3]) << 24;
}

// True when the restored bytes have the CRC-32 the walk expects of the
// volume, or, expecting none, its first trailer's.
bool crc32_accepted(const VolumeRun &run) {
  return run.volume_crc32 == (run.crc32_expected ? run.expected_crc32 : run.volume->facts.volume_crc32);
}

// Places the volume's data lines, repairs them and checks them against the
// check lines and the trailer's CRC-32; run.data then holds the volume.
bool decode_volume(VolumeRun &run) {
  const GatheredVolume &v = *run.volume;
  const Layout &l = v.layout;
  // The lines suffice, so the sizes are no more than the lines present
  // can hold.
  const auto data_lines = static_cast<std::size_t>(l.data_lines);
  const auto blocks = static_cast<std::size_t>(l.blocks);
  if (!run.direct) {
    run.data.assign(l.length, 0);
    run.have.assign(data_lines, 0);
  }
  place_lines(run);
  const std::size_t before = run.faults.size();
  for (std::size_t b = 0; b < blocks; ++b) repair_block(run, b);
  if (run.faults.size() != before) return false;

  // Every check group's CRC-32, and after the last group the lines no
  // check line covers, joined into the volume's.
  const std::uint64_t group_bytes = l.check_interval * l.width;  // a group lies within the data lines
  run.volume_crc32 = 0;
  const std::uint32_t group_zeros = crc32_zeros_operator(group_bytes);
  std::size_t group = 0;
  for (std::uint64_t begin = 0; begin < run.data.size(); ++group, begin += group_bytes) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(group_bytes, run.data.size() - begin));
    const std::uint32_t crc = ~tolvex::update_crc32(tolvex::crc32_start, run.data.data() + begin, length);
    run.volume_crc32 = length == group_bytes ? joined_crc32_by(run.volume_crc32, crc, group_zeros)
                                             : joined_crc32(run.volume_crc32, crc, length);
    const unsigned char *check = group < run.checks.size() ? payload_of(run, run.checks[group]) : nullptr;
    if (check == nullptr) continue;  // a lost check line only loses a second opinion
    if (crc != stored_crc(check))
      tell_fault(run, run.faults, ": ",
                 "lines " + std::to_string(text_line_number(run, body_line_of_data(l, group * l.check_interval))) +
                     " to " + std::to_string(text_line_number(run, body_line_of_check(l, group) - 1)) +
                     " do not match their check line " +
                     std::to_string(text_line_number(run, body_line_of_check(l, group))));
  }
  if (run.faults.size() != before) return false;

  if (v.have_trailer && !crc32_accepted(run)) {
    tell_fault(run, run.faults, ": ", "the restored bytes do not match the volume's CRC-32");
    return false;
  }
  return true;
}

// After the lines of all copies of the volume together failed its checks
// (the first copy of each line was taken), each copy (each place it was
// found) is tried alone, so that a copy that differs does not hide a good
// one.  True when one verified; what the failed tries told is dropped.
bool decode_one_copy(VolumeRun &run) {
  std::vector<TextRange> copies = run.volume->ranges;
  std::sort(copies.begin(), copies.end());
  copies.erase(std::unique(copies.begin(), copies.end()), copies.end());
  if (copies.size() < 2) return false;
  const std::size_t faults = run.faults.size(), lacking = run.lacking.size(), details = run.details.size();
  const std::uint64_t rebuilt = run.out.rebuilt_lines;
  bool verified = false;
  for (const TextRange &copy : copies) {
    run.only = {copy};
    verified = collect_lines(run) && lines_suffice(run) && decode_volume(run);
    run.faults.resize(faults);
    run.lacking.resize(lacking);
    run.details.resize(details);
    if (verified) break;
    run.out.rebuilt_lines = rebuilt;
  }
  run.only.clear();
  return verified;
}

// Decodes the volume from the lines collect_lines found, trying each copy
// alone when they fail together; on success nothing of the failed tries
// stays in faults or details.
bool decode_any_copy(VolumeRun &run) {
  const std::size_t faults = run.faults.size(), details = run.details.size();
  const std::uint64_t rebuilt = run.out.rebuilt_lines;
  if (decode_volume(run)) return true;
  run.out.rebuilt_lines = rebuilt;
  if (!decode_one_copy(run)) return false;
  run.faults.resize(faults);
  run.details.resize(details);
  return true;
}


// Joins the nearest ranges until at most max_damaged_ranges are left: a
// range whose gap to the next is below `gap` takes it in, the gap doubling.
void join_nearby(std::vector<ByteRange> &bad) {
  for (std::uint32_t gap = 64; bad.size() > max_damaged_ranges; gap *= 2) {
    std::size_t kept = 0;
    for (std::size_t i = 1; i < bad.size(); ++i) {
      if (bad[i].begin - bad[kept].end < gap) bad[kept].end = bad[i].end;
      else bad[++kept] = bad[i];
    }
    bad.resize(kept + 1);
  }
}

}  // namespace

bool salvage_volume(VolumeRun &run, std::uint64_t most_bytes, std::vector<ByteRange> &bad) {
  bad.clear();
  const std::size_t faults = run.faults.size(), details = run.details.size();
  const std::uint64_t rebuilt = run.out.rebuilt_lines;
  // Each copy may have been tried alone: all of them are read again.
  if (run.volume->ranges.size() > 1 && !collect_lines(run)) return false;
  const Layout &l = run.volume->layout;
  const auto data_lines = static_cast<std::size_t>(l.data_lines);
  if (!run.direct) {
    // Lines were dropped: the ones found were kept apart, and are placed
    // in a buffer that a text of the set could fill.
    if (l.length > most_bytes) return false;
    run.data.assign(l.length, 0);
    run.have.assign(data_lines, 0);
  }
  place_lines(run);
  for (std::size_t b = 0; b < l.blocks; ++b) repair_block(run, b);
  run.faults.resize(faults);
  run.details.resize(details);
  run.out.rebuilt_lines = rebuilt;
  // A check group whose lines all came is checked now; one with lines
  // missing is checked by the set's CRC table once filled.
  const auto interval = static_cast<std::size_t>(l.check_interval);
  for (std::size_t group = 0; group < run.checks.size(); ++group) {
    const std::size_t first = group * interval, end = std::min(data_lines, first + interval);
    const unsigned char *check = payload_of(run, run.checks[group]);
    if (check == nullptr || first >= end ||
        std::any_of(run.have.begin() + first, run.have.begin() + end, [](char have) { return have == 0; }))
      continue;
    const std::size_t begin = first * l.width;
    const std::size_t length = std::min<std::size_t>(end * l.width, run.data.size()) - begin;
    if (~update_crc32(crc32_start, run.data.data() + begin, length) != stored_crc(check))
      std::fill(run.have.begin() + first, run.have.begin() + end, 0);
  }
  for (std::size_t j = 0; j < data_lines; ++j) {
    if (run.have[j] != 0) continue;
    const auto begin = static_cast<std::uint32_t>(j * l.width);
    const auto end = static_cast<std::uint32_t>(begin + data_length(run, j));
    if (!bad.empty() && bad.back().end == begin) bad.back().end = end;
    else bad.push_back({begin, end});
  }
  join_nearby(bad);
  return !bad.empty();
}

std::uint64_t text_size(const GatheredVolume &v) {
  std::vector<TextRange> ranges = v.ranges;  // a range may be listed twice
  std::sort(ranges.begin(), ranges.end());
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  std::uint64_t size = 0;
  for (const TextRange &r : ranges) size += r.end - r.begin;
  return size;
}

bool checked_whole(const VolumeRun &run) {
  if (run.volume->have_trailer) return true;
  const Layout &l = run.volume->layout;
  if (l.check_lines * l.check_interval < l.data_lines) return false;
  return std::all_of(run.checks.begin(), run.checks.end(), [](const FoundLine *check) { return check != nullptr; });
}

VolumeState verify_volume(VolumeRun &run, bool repair) {
  run.details.clear();
  if (!collect_lines(run)) return VolumeState::unreadable;
  const std::uint64_t rebuilt = run.out.rebuilt_lines;
  if (!lines_suffice(run) || !repair || !decode_any_copy(run)) return VolumeState::beyond_repair;
  return run.out.rebuilt_lines != rebuilt ? VolumeState::rebuilt : VolumeState::complete;
}

}  // namespace tolvex::joiner
