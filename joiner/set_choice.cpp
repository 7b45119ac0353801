/*
 * Decides which gathered volumes make up the one file to restore, and words the messages about
 * those that do not. first_of_set fixes the file by its length and CRC-32, first_possible finds
 * the data volume whose facts stand for the set, and choose_volumes puts matching volumes into
 * slots by number. choose_volumes_with_gaps repeats that choice and accepts empty slots that
 * recovery volumes may fill; choose_for_restore decides between the two. The choice rests on the
 * volumes' facts, not their contents. Chosen pointers point into Gathering::volumes, so the
 * gathering must outlive them unchanged.
 */
#include "set_choice.h"

#include <algorithm>

#include "base/display_name.h"
#include "base/replacement.h"  // is_partial_name
#include "base/volume_rules.h"
#include "nusk/format.h"
#include "nusk/recovery.h"

namespace tolvex::joiner {
namespace {

using nusk::VolumeFacts;
using tolvex::VolumeExtension;

// Compares the settings as well as the file: two cuts of one file share length and CRC-32, yet
// their volumes cannot be mixed. Digests are not compared here; digest_disagrees settles those by
// vote.
bool same_set(const VolumeFacts &a, const VolumeFacts &b) {
  return a.file_length == b.file_length && a.file_crc32 == b.file_crc32 && a.volume_count == b.volume_count &&
         a.mode == b.mode && a.no_repair == b.no_repair && a.check_interval == b.check_interval;
}

// The name comes from a header; without one the message falls back on the file's length.
std::string set_name(const GatheredVolume &v) {
  return v.have_header ? display_name(v.facts.name)
                       : "a file of " + std::to_string(v.facts.file_length) + " bytes";
}

// A count of 0 is taken as a set of one volume, so that slot 1 exists and volume 1 passes the
// number test.
std::uint32_t set_size(const VolumeFacts &facts) { return std::max<std::uint32_t>(facts.volume_count, 1); }

// Why a volume can be part of no file, from its own facts; empty when it can.
std::string impossible_volume(const VolumeFacts &f) {
  // The count later sizes a vector in choose_volumes, so one over the limit must not get that far.
  // These texts begin with a blank because they are appended to the volume's title.
  if (f.volume_count > max_volumes)
    return " says its set has more than " + std::to_string(max_volumes) + " volumes; refused";
  // Uses set_size rather than the raw count, so volume 1 with a count of 0 is accepted. With a
  // count of 3, number 4 is refused.
  if (f.volume_no > set_size(f)) return " has a number beyond the set's; refused";
  if (f.volume_length > f.file_length)
    return " holds " + std::to_string(f.volume_length) + " bytes, more than its whole file; refused";
  return "";
}

// Looser than same_set: a recovery volume's volume_count counts recovery volumes, so length and
// CRC-32 are what ties it to a file.
bool of_file(const GatheredVolume &v, const VolumeFacts &file) {
  return v.facts.file_length == file.file_length && v.facts.file_crc32 == file.file_crc32;
}

// A volume of the file whose digest line is not the one its set agrees on.
bool digest_disagrees(const GatheredVolume &v, bool set_has_digest, const tolvex::Sha256Digest &digest) {
  // Both sides must carry a digest to disagree. A volume without a digest line stays in the set.
  return set_has_digest && v.facts.has_digest && v.facts.digest != digest;
}

constexpr char digest_set_aside[] = " carries another SHA-256 than the other volumes of its set; set aside";

}  // namespace

// Counts votes over data and recovery volumes alike, whatever cut they come from. `digest` is left
// untouched when the result is false.
bool set_digest(const Gathering &g, const VolumeFacts &file, tolvex::Sha256Digest &digest) {
  std::vector<std::pair<tolvex::Sha256Digest, std::size_t>> votes;  // in the order first found
  for (const GatheredVolume &v : g.volumes) {
    if (!of_file(v, file) || !v.facts.has_digest) continue;
    // Digests met in the order A, B, B give the votes A 1 and B 2, so B wins and digest_disagrees
    // then holds for the volume with A.
    const auto found =
        std::find_if(votes.begin(), votes.end(), [&](const auto &vote) { return vote.first == v.facts.digest; });
    if (found == votes.end()) votes.emplace_back(v.facts.digest, 1);
    else ++found->second;
  }
  // The most votes win; of as many, the first found.
  const auto most = std::max_element(votes.begin(), votes.end(),
                                     [](const auto &a, const auto &b) { return a.second < b.second; });
  // Without votes max_element returns end, which must not be dereferenced.
  if (most == votes.end()) return false;
  digest = most->first;
  return true;
}

VolumeFacts file_facts(const VolumeFacts &set, const GatheredVolume &header) {
  // A recovery volume's number and count describe recovery volumes, so just its name and CRC-16
  // are laid over the set's facts. A data volume supplies its own facts as they are.
  VolumeFacts file = header.kind == VolumeKind::data ? header.facts : set;
  file.name = header.facts.name;
  file.name_utf8 = header.facts.name_utf8;
  file.file_crc16 = header.facts.file_crc16;
  return file;
}

std::string listed_numbers_text(const std::vector<std::uint64_t> &numbers, std::uint64_t total) {
  std::string text;
  // `total` may exceed the numbers passed in, so a caller can keep just the first few of a long
  // list.
  const std::size_t listed = std::min(numbers.size(), listed_numbers);
  for (std::size_t i = 0; i < listed; ++i) {
    // The last number is joined by "and" only when nothing is left over: 12, 15 and 40 with a
    // total of 3 give "12, 15 and 40", with a total of 5 "12, 15, 40 and 2 more".
    if (i > 0) text += i + 1 == listed && listed == total ? " and " : ", ";
    text += std::to_string(numbers[i]);
  }
  if (listed < total) text += " and " + std::to_string(total - listed) + " more";
  return text;
}

std::string lines_word(std::uint64_t count) { return count == 1 ? "line " : "lines "; }

std::string volume_title(const Gathering &g, const GatheredVolume &v, std::uint32_t count) {
  // The caller's count is that of the data volumes; a recovery volume states its own.
  if (v.kind == VolumeKind::recovery) count = v.facts.volume_count;
  return std::string(rules_of(v.kind).title) + " " + std::to_string(v.facts.volume_no) + " of " +
         std::to_string(count) + " (" + display_name(g.places[v.source]) + ")";
}

// Recovery volumes skip the impossible_volume test, whose limits are those of data volumes. With a
// set chosen, volumes of other files are passed over; otherwise the gathering order decides.
const GatheredVolume *first_of_set(const Gathering &g) {
  for (const GatheredVolume &v : g.volumes)
    if ((v.kind == VolumeKind::recovery || impossible_volume(v.facts).empty()) &&
        (!g.set_chosen || (v.facts.file_length == g.set_length && v.facts.file_crc32 == g.set_crc32)))
      return &v;
  return nullptr;
}

// When a recovery volume comes first, its file is still the one restored: a data volume of that
// same file is looked for, and data volumes of another file do not take its place.
const GatheredVolume *first_possible(const Gathering &g) {
  const GatheredVolume *first = first_of_set(g);
  if (first == nullptr || first->kind == VolumeKind::data) return first;
  for (const GatheredVolume &v : g.volumes)
    if (v.kind == VolumeKind::data && impossible_volume(v.facts).empty() &&
        v.facts.file_length == first->facts.file_length && v.facts.file_crc32 == first->facts.file_crc32)
      return &v;
  return nullptr;
}

const GatheredVolume *header_of(const Gathering &g, const ChosenVolumes &chosen, const VolumeFacts &set) {
  // Volume numbers start at 1, so slot 0 is skipped. Data volumes are asked in number order before
  // the recovery volumes.
  for (std::size_t k = 1; k < chosen.size(); ++k)
    if (chosen[k] != nullptr && chosen[k]->have_header) return chosen[k];
  for (const GatheredVolume *v : recovery_volumes_of(g, set))
    if (v->have_header) return v;
  return nullptr;
}

std::string other_cut_note(const Gathering &g, const GatheredVolume &v) {
  return display_name(g.places[v.source]) + ": " + std::string(rules_of(v.kind).title) + " " +
         std::to_string(v.facts.volume_no) + " of " + std::to_string(v.facts.volume_count) + " of " + set_name(v) +
         " was cut from the same file with other settings; refused";
}

bool choose_volumes(const Gathering &g, Restored &out, ChosenVolumes &chosen) {
  // Clears the notes and problems of an earlier run, which lets choose_volumes_with_gaps call this
  // again on the same `out` without doubling messages.
  out = Restored();
  if (g.volumes.empty()) {
    out.problems.push_back("no volume was found");
    return false;
  }
  const GatheredVolume *first = first_possible(g);
  // With no usable data volume, default facts stand in, and the loop below still runs so that
  // refused volumes get their notes before the failure is reported.
  const VolumeFacts set = first != nullptr ? first->facts : VolumeFacts();
  const std::uint32_t count = set_size(set);  // at most max_volumes
  tolvex::Sha256Digest digest{};
  const bool has_digest = first != nullptr && set_digest(g, set, digest);
  // One slot more than the count, as volumes are numbered from 1.
  chosen.assign(count + 1, nullptr);
  for (const GatheredVolume &v : g.volumes) {
    if (v.kind == VolumeKind::recovery) continue;  // rebuilds missing volumes; never one of them
    const std::string said = display_name(g.places[v.source]) + ": " + std::string(rules_of(v.kind).title) + " " +
                             std::to_string(v.facts.volume_no) + " of " + std::to_string(v.facts.volume_count) +
                             " of " + set_name(v);
    // The order of these tests matters. A volume that passes this one and same_set has a number no
    // higher than `count`, which keeps the index into `chosen` within bounds.
    if (const std::string why = impossible_volume(v.facts); !why.empty()) {
      out.notes.push_back(said + why);
    } else if (!same_set(v.facts, set)) {
      // Equal length and CRC-32 with another count, mode or check interval means a second cut of
      // this file, which gets a different message from a foreign file.
      const bool same_file = v.facts.file_length == set.file_length && v.facts.file_crc32 == set.file_crc32;
      out.notes.push_back(same_file ? other_cut_note(g, v) : said + " belongs to another file; refused");
    } else if (digest_disagrees(v, has_digest, digest)) {
      out.notes.push_back(said + digest_set_aside);
    } else if (chosen[v.facts.volume_no] != nullptr) {
      out.notes.push_back(said + " holds " + std::to_string(v.facts.volume_length) + " bytes where another copy holds " +
                          std::to_string(chosen[v.facts.volume_no]->facts.volume_length) +
                          ": it was cut with other size settings; refused");
    } else {
      // The first volume gathered for a number keeps the slot; a later one is noted and left out.
      chosen[v.facts.volume_no] = &v;
    }
  }
  // Three cases: recovery volumes of the file but no data volume, a chosen set that is not among
  // the volumes, or nothing that can be part of a file.
  if (first == nullptr) {
    out.problems.push_back(first_of_set(g) != nullptr ? std::string("no data volume of the file was found")
                           : g.set_chosen             ? "no volume of the set " + std::to_string(g.set_length) + ":" +
                                                            nusk::hex_text(g.set_crc32, 8) + " was found"
                                                      : std::string("no usable volume was found"));
    return false;
  }
  for (std::uint32_t k = 1; k <= count; ++k)
    if (chosen[k] == nullptr)
      out.problems.push_back("volume " + std::to_string(k) + " of " + std::to_string(count) + " is missing");
  const GatheredVolume *header = header_of(g, chosen, set);
  if (header == nullptr)
    out.problems.push_back(no_header_problem);
  // Past this point no slot from 1 to `count` is null and `header` is set, which the dereferences
  // below rely on.
  if (!out.problems.empty()) return false;

  out.file = file_facts(set, *header);
  // The voted digest replaces whatever the header's volume carried, which may have been none.
  out.file.has_digest = has_digest;
  out.file.digest = digest;
  std::uint64_t total = 0;
  for (std::uint32_t k = 1; k <= count; ++k) total += chosen[k]->facts.volume_length;
  // The last volume may be shorter, so it is left to the check of the total. A file of 10 bytes
  // cut as 4, 4 and 2 compares volume 2 with volume 1, then sums to 10.
  for (std::uint32_t k = 2; k < count; ++k)
    if (chosen[k]->facts.volume_length != chosen[1]->facts.volume_length)
      out.problems.push_back(volume_title(g, *chosen[k], count) + " holds " +
                             std::to_string(chosen[k]->facts.volume_length) + " bytes where volume 1 holds " +
                             std::to_string(chosen[1]->facts.volume_length) +
                             ": the volumes were cut with different size settings");
  if (total != set.file_length)
    out.problems.push_back("the volumes hold " + std::to_string(total) + " bytes but the file has " +
                           std::to_string(set.file_length));
  // out.file is filled in even when the sizes are wrong; the problems alone decide the result.
  return out.problems.empty();
}

// Settings are not compared, so recovery volumes of another cut of the file can be in the result.
// Telling them apart takes their key, which has to be read first.
std::vector<const GatheredVolume *> recovery_volumes_of(const Gathering &g, const VolumeFacts &file) {
  tolvex::Sha256Digest digest{};
  const bool has_digest = set_digest(g, file, digest);
  std::vector<const GatheredVolume *> found;
  for (const GatheredVolume &v : g.volumes)
    if (v.kind == VolumeKind::recovery && of_file(v, file) && !digest_disagrees(v, has_digest, digest))
      found.push_back(&v);
  return found;
}

bool choose_volumes_with_gaps(const Gathering &g, Restored &out, ChosenVolumes &chosen,
                              std::vector<std::uint32_t> &missing, std::uint32_t data_volumes) {
  missing.clear();
  if (choose_volumes(g, out, chosen)) return true;
  const GatheredVolume *first = first_possible(g);
  VolumeFacts set;
  if (first != nullptr) {
    set = first->facts;
  } else {
    // Only recovery volumes: the data volumes their key counts, all missing.
    first = first_of_set(g);
    // A count over max_volumes is refused before it can size the slots. A count of 3 gives four
    // null slots, and 1, 2 and 3 go into `missing`.
    if (first == nullptr || data_volumes > max_volumes) return false;
    chosen.assign(data_volumes + 1, nullptr);
    set = first->facts;
    // These facts came from a recovery volume, so its number and count are rewritten to read as
    // those of data volume 1 of the set.
    set.volume_no = 1;
    set.volume_count = data_volumes;
  }
  for (std::size_t k = 1; k < chosen.size(); ++k)
    if (chosen[k] == nullptr) missing.push_back(static_cast<std::uint32_t>(k));
  if (missing.empty() && first->kind == VolumeKind::data) return false;  // every volume is there: its problems stand
  // Gaps are no longer a failure, so the problems choose_volumes wrote for them are dropped; its
  // notes on refused volumes stay.
  out.problems.clear();
  const GatheredVolume *header = header_of(g, chosen, set);
  if (header == nullptr) {
    out.problems.push_back(no_header_problem);
    return false;
  }
  out.file = file_facts(set, *header);
  // choose_volumes returned before it reached out.file, so the voted digest has to be set here
  // too.
  out.file.has_digest = set_digest(g, set, out.file.digest);
  return true;
}

bool choose_for_restore(const Gathering &g, Restored &out, ChosenVolumes &chosen,
                        std::vector<const GatheredVolume *> &recovery, std::uint32_t data_volumes) {
  const bool whole = choose_volumes(g, out, chosen);
  recovery.clear();
  // Filled in even when the data volumes are complete, so the caller has the recovery volumes at
  // hand either way.
  if (const GatheredVolume *first = first_of_set(g); first != nullptr) recovery = recovery_volumes_of(g, first->facts);
  std::vector<std::uint32_t> missing;
  const bool can_try = whole || (!recovery.empty() && choose_volumes_with_gaps(g, out, chosen, missing, data_volumes));
  // Notes on recovery volumes set aside come last because choose_volumes_with_gaps resets `out`
  // through choose_volumes; written earlier, they would be lost.
  if (const GatheredVolume *first = first_of_set(g); first != nullptr) {
    tolvex::Sha256Digest digest{};
    const bool has_digest = set_digest(g, first->facts, digest);
    for (const GatheredVolume &v : g.volumes)
      if (v.kind == VolumeKind::recovery && of_file(v, first->facts) && digest_disagrees(v, has_digest, digest))
        out.notes.push_back(display_name(g.places[v.source]) + ": " + std::string(rules_of(v.kind).title) + " " +
                            std::to_string(v.facts.volume_no) + " of " + std::to_string(v.facts.volume_count) +
                            digest_set_aside);
  }
  return can_try;
}

// Makes the same choice as a restore and keeps just `out`. data_volumes stays 0 here, so a set of
// recovery volumes alone passes once one of them has a readable header.
bool plan_restore(const Gathering &g, Restored &out) {
  ChosenVolumes chosen;
  std::vector<const GatheredVolume *> recovery;
  return choose_for_restore(g, out, chosen, recovery);
}

std::vector<FoundSet> found_sets(const Gathering &g) {
  std::vector<FoundSet> sets;
  // Holds positions rather than pointers, since `sets` may move its elements as it grows.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> where;  // in sets
  for (const GatheredVolume &v : g.volumes) {
    // An impossible data volume must not open a set of its own; recovery volumes are not held to
    // these limits.
    if (v.kind == VolumeKind::data && !impossible_volume(v.facts).empty()) continue;
    const auto [at, made] = where.try_emplace({v.facts.file_length, v.facts.file_crc32}, sets.size());
    if (made) {
      FoundSet found;
      found.file_length = v.facts.file_length;
      found.file_crc32 = v.facts.file_crc32;
      sets.push_back(std::move(found));
    }
    FoundSet &set = sets[at->second];
    // The first readable header names the set; later names for the same file are ignored.
    if (!set.named && v.have_header) set.named = true, set.name = v.facts.name, set.name_utf8 = v.facts.name_utf8;
    if (v.kind == VolumeKind::recovery) {
      ++set.recovery_found;
      continue;
    }
    // The first data volume's count is the set's, as the restore takes it.
    if (set.volumes_found++ == 0) set.volume_count = set_size(v.facts);
  }
  return sets;
}

std::vector<std::uint32_t> missing_volumes(const Gathering &g) {
  std::vector<std::uint32_t> missing;
  const GatheredVolume *first = first_possible(g);
  if (first == nullptr) return missing;
  const VolumeFacts &set = first->facts;
  const std::uint32_t count = set_size(set);  // at most max_volumes
  std::vector<bool> have(count + 1, false);
  // Volumes are not screened by impossible_volume here, so the number is checked against `count`
  // before it indexes `have`.
  for (const GatheredVolume &v : g.volumes)
    if (v.kind == VolumeKind::data && same_set(v.facts, set) && v.facts.volume_no <= count)
      have[v.facts.volume_no] = true;
  for (std::uint32_t k = 1; k <= count; ++k)
    if (!have[k]) missing.push_back(k);
  return missing;
}

namespace {

// `given` with its volume extension replaced by each of `extensions` (in
// the case given has), less names of partial files.
std::vector<std::string> names_beside(const std::string &given, const std::vector<VolumeExtension> &extensions) {
  std::vector<std::string> names;
  bool upper = true;
  // This call also sets `upper`. A name without a volume extension has no stem to build on and
  // yields nothing.
  if (!tolvex::ends_with_volume_extension(given, upper)) return names;
  const std::string stem = given.substr(0, given.size() - tolvex::extension_length);
  for (const VolumeExtension &extension : extensions) {
    std::string ext = extension.data();
    // Position 0 is the dot and the rest are digits, so one character changes: ".R01" becomes
    // ".r01".
    if (!upper) ext[1] = static_cast<char>(ext[1] - 'A' + 'a');
    if (!tolvex::is_partial_name(stem + ext)) names.push_back(stem + ext);
  }
  return names;
}

}  // namespace

std::vector<std::string> sibling_names(const std::string &given, const std::vector<std::uint32_t> &missing) {
  std::vector<VolumeExtension> extensions;
  for (std::uint32_t k : missing)
    if (k <= max_volumes)
      extensions.push_back(tolvex::volume_extension(tolvex::VolumeKind::data, k));  // no extension names a larger one
  return names_beside(given, extensions);
}

std::vector<std::string> recovery_sibling_names(const Gathering &g, const std::string &given) {
  const GatheredVolume *set = first_of_set(g);
  if (set == nullptr) return {};
  // N + R is at most 256; with no data volume found, the R its recovery
  // volumes say were made bounds them instead.
  const GatheredVolume *first = first_possible(g);
  std::uint32_t last = 0;
  // 200 data volumes leave room for recovery numbers up to 56. When the data volumes fill the
  // limit, `last` stays 0 and no name is proposed.
  if (first != nullptr && first->facts.volume_count < nusk::max_recovery_set_slices)
    last = nusk::max_recovery_set_slices - first->facts.volume_count;
  std::vector<bool> found(nusk::max_recovery_set_slices, false);
  for (const GatheredVolume *v : recovery_volumes_of(g, set->facts)) {
    // The number comes straight from the volume's facts, so one past the vector is ignored rather
    // than used as an index.
    if (v->facts.volume_no < found.size()) found[v->facts.volume_no] = true;
    // If just recovery volume 1 of 3 was found, `last` becomes 3 and the names for 2 and 3 are
    // proposed.
    if (first == nullptr) last = std::max(last, v->facts.volume_count);
  }
  std::vector<VolumeExtension> extensions;
  for (std::uint32_t k = 1; k <= last && k < found.size(); ++k)
    if (!found[k]) extensions.push_back(tolvex::volume_extension(tolvex::VolumeKind::recovery, k));
  return names_beside(given, extensions);
}

std::vector<std::string> texts_of_set(const Gathering &g, std::uint32_t length, std::uint32_t crc32) {
  // One flag per text: a text holding several volumes of the set is listed once, and the result
  // follows the order of g.places, not that of the volumes.
  std::vector<bool> of_set(g.places.size(), false);
  for (const GatheredVolume &v : g.volumes)
    if (v.facts.file_length == length && v.facts.file_crc32 == crc32)
      for (std::uint32_t place : v.found_in) of_set[place] = true;
  std::vector<std::string> texts;
  for (std::size_t place = 0; place < of_set.size(); ++place)
    if (of_set[place]) texts.push_back(g.places[place]);
  return texts;
}

}  // namespace tolvex::joiner
