// The joiner as the restore page's worker calls it: a handful of C entry
// points over one PageJoin, which holds everything of one page's work.  The
// worker mounts the files the user gives under paths of their own and
// passes those paths in; the joiner reads them through the platform layer
// like any file.  Answers are JSON texts (docs/WEB.md), valid until the
// next call; the restored bytes and the progress go out through the two
// functions the worker provides.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/display_name.h"
#include "base/platform.h"
#include "base/private_spool.h"
#include "joiner/report.h"
#include "joiner/restore.h"
#include "joiner/survey.h"
#include "joiner/save_name.h"

namespace {

using tolvex::joiner::Gathering;
using tolvex::joiner::RestoreProgress;
using tolvex::joiner::Survey;
using tolvex::joiner::SurveyedVolume;
using tolvex::joiner::VolumeState;

// Progress stages, as the worker names them.
enum class Stage : int { checking = 1, restoring = 2 };

// The worker's side: the restored bytes, in order, and how far a stage has
// come.  The bytes go into a Blob at once, which copies them out of the
// heap (a Blob holds a snapshot of its parts); the pointer is not kept.
EM_JS(void, page_take_bytes, (const unsigned char *data, std::size_t count), {
  Module.tolvexTakeBytes(new Blob([HEAPU8.subarray(data, data + count)]));
});
// A data volume verified as it came, kept by the worker (which copies the
// bytes at once) under its index among the volumes found; and what it kept
// taken as the next piece of the restored file.
EM_JS(void, page_keep_volume, (std::size_t index, const unsigned char *data, std::size_t count), {
  Module.tolvexKeepVolume(index, HEAPU8.subarray(data, data + count));
});
EM_JS(void, page_take_kept, (std::size_t index), { Module.tolvexTakeKept(index); });
// The bytes kept of that volume copied back to `dest`, to be hashed; false
// when they are not there whole.
EM_JS(bool, page_read_kept, (std::size_t index, unsigned char *dest, std::size_t count), {
  var blob = Module.tolvexKept(index);
  if (!(blob instanceof Blob) || blob.size !== count) return false;
  HEAPU8.set(new Uint8Array(new FileReaderSync().readAsArrayBuffer(blob)), dest);
  return true;
});
EM_JS(void, page_progress, (int stage, std::uint32_t item, std::uint32_t items, double bytes, double total), {
  Module.tolvexProgress(stage, item, items, bytes, total);
});

// One page's work: what the joiner found in the texts given (the gathering
// holds the spool of the decoded mail parts for as long as the texts are
// kept; a restore holds its rebuild's).
struct PageJoin {
  Gathering gathering;
  std::string answer;  // the last JSON answer
  // What the check of each volume found (by its index in the gathering's
  // volumes) when it came, its bytes kept by the worker.
  std::vector<tolvex::joiner::CheckedVolume> checked;
};

// Reads back and verifies each volume the last text brought or added to,
// while that text is still in the worker's read windows: a restore of a
// set whose volumes all verified then reads no text a second time.
void check_new_volumes(PageJoin &join) {
  const Gathering &g = join.gathering;
  join.checked.resize(g.volumes.size());
  for (std::size_t i = 0; i < g.volumes.size(); ++i) {
    if (join.checked[i].ranges == g.volumes[i].ranges.size()) continue;
    tolvex::joiner::check_volume_ahead(g, i, join.checked[i],
                                       [i](const unsigned char *data, std::size_t count) {
                                         page_keep_volume(i, data, count);
                                         return 0;
                                       });
  }
}

// A spool in the worker's memory, whose temporary directory is /tmp: its
// owner, which closes and removes it, or one that holds nothing (errno set).
tolvex::OwnedFile make_spool(std::string &path) {
  tolvex::OwnedFile spool;
  errno = tolvex::make_private_spool(spool, path, "/tmp/tolvex-spool-", "");
  return spool;
}

// --- JSON ------------------------------------------------------------------

// Text for a JSON string: the names in it are shown escaped already, so it
// is valid UTF-8; quotes, backslashes and controls are escaped here.
void put_string(std::string &out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

void put_strings(std::string &out, const std::vector<std::string> &texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ',';
    put_string(out, texts[i]);
  }
  out += ']';
}

template <typename Number>
void put_numbers(std::string &out, const std::vector<Number> &numbers) {
  out += '[';
  for (std::size_t i = 0; i < numbers.size(); ++i) out += (i != 0 ? "," : "") + std::to_string(numbers[i]);
  out += ']';
}

// `"key":` before a value.
void put_key(std::string &out, const char *key) {
  if (out.back() != '{') out += ',';
  put_string(out, key);
  out += ':';
}

const char *state_name(VolumeState state) {
  switch (state) {
    case VolumeState::complete: return "complete";
    case VolumeState::rebuilt: return "rebuilt";
    case VolumeState::beyond_repair: return "beyond_repair";
    case VolumeState::unreadable: return "unreadable";
    case VolumeState::missing: break;
  }
  return "missing";
}

// `rebuilt_whole`: the volumes rebuilt from recovery volumes.
void put_volumes(std::string &out, const std::vector<SurveyedVolume> &volumes,
                 const std::vector<std::uint32_t> &rebuilt_whole = {}) {
  out += '[';
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const SurveyedVolume &volume = volumes[i];
    std::vector<std::string> found_in;
    for (const std::string &name : volume.found_in) found_in.push_back(tolvex::display_name(name));
    out += i != 0 ? ",{" : "{";
    put_key(out, "no");
    out += std::to_string(volume.volume_no);
    put_key(out, "state");
    put_string(out, state_name(volume.state));
    put_key(out, "state_text");
    const bool whole = std::find(rebuilt_whole.begin(), rebuilt_whole.end(), volume.volume_no) != rebuilt_whole.end();
    put_string(out,
               whole ? std::string("rebuilt from the recovery volumes") : tolvex::joiner::volume_state_text(volume));
    put_key(out, "found_in");
    put_strings(out, found_in);
    put_key(out, "rebuilt_lines");
    out += std::to_string(volume.rebuilt_lines);
    put_key(out, "faults");
    put_strings(out, volume.faults);
    out += '}';
  }
  out += ']';
}

// --- What the page is told ---------------------------------------------------

// The name to save under, or empty with `refusal` saying why the stored
// one may not be used as it is (the page's Save then asks the browser for
// one).  A name longer than a browser saves under is offered shortened,
// and `refusal` says so.
std::string save_name(const PageJoin &join, const nusk::VolumeFacts &file, std::string &refusal) {
  std::string name = tolvex::joiner::own_output_name(
      file.name, file.name_utf8, tolvex::joiner::texts_of_set(join.gathering, file.file_length, file.file_crc32),
      refusal);
  if (refusal.empty()) return tolvex::joiner::browser_save_name(name, refusal);
  return "";
}

// "add volumes 3 and 7 (photo.jpg.I03, photo.jpg.I07), or 2 more recovery
// volumes": what would let a set that cannot come back come back.
std::string what_would_fix(const PageJoin &join, const Survey &survey) {
  const std::vector<std::uint32_t> lost = tolvex::joiner::lost_volumes(survey);
  if (lost.empty()) return "";
  const std::vector<std::string> names = tolvex::joiner::names_beside(
      tolvex::joiner::texts_of_set(join.gathering, survey.file.file_length, survey.file.file_crc32), lost);
  const std::vector<std::uint64_t> numbers(lost.begin(), lost.end());
  std::string fix = std::string(lost.size() == 1 ? "add volume " : "add volumes ") +
                    tolvex::joiner::number_list(numbers) + " of " + std::to_string(survey.volumes.size());
  if (!names.empty()) {
    std::string listed;
    for (std::size_t i = 0; i < names.size() && i < 4; ++i)
      listed += (i != 0 ? ", " : "") + tolvex::display_name(names[i]);
    fix += " (" + listed + (names.size() > 4 ? ", ..." : "") + ")";
  } else {
    fix += lost.size() == 1 ? " (the message holding it)" : " (the messages holding them)";
  }
  if (const std::size_t more = tolvex::joiner::more_recovery_needed(survey); more != 0)
    fix += ", or " + std::to_string(more) + " more recovery " + tolvex::joiner::volumes_word(more) + " of this set";
  return fix;
}

// The index's notes, the one of files left out with what the page's user
// does to restore one of them.
std::vector<std::string> gathering_notes(const Gathering &g) {
  std::vector<std::string> notes = g.notes;
  if (g.sets_left_out_note < notes.size())
    notes[g.sets_left_out_note] += " (forget everything given, then give only the volumes of the file to restore)";
  return notes;
}

// The listing as tolvex-join --list words it, with the page's way of
// choosing another set.
std::vector<std::string> listing_texts(const Gathering &g, const Survey &survey) {
  std::vector<std::string> texts;
  for (const tolvex::joiner::ListedLine &line : tolvex::joiner::listing_lines(g, survey))
    texts.push_back(line.other_set.empty() ? line.text : line.text + " (choose it above, among the files given)");
  return texts;
}

// What a report tells, however it was learned: from the index alone, from
// a survey that read every volume back, or from a restore that did.
struct Findings {
  bool checked = false;  // the volumes were read back and verified
  bool have_file = false;
  bool named = false;  // file.name and file.file_crc16 are known
  nusk::VolumeFacts file;
  std::vector<SurveyedVolume> volumes;
  std::vector<SurveyedVolume> recovery;
  std::uint32_t recovery_made = 0;
  std::vector<std::uint32_t> rebuildable;
  std::vector<std::uint32_t> rebuilt_whole;  // rebuilt from recovery volumes by the restore
  std::vector<std::uint32_t> missing;
  std::vector<std::string> notes;
  std::vector<std::string> problems;
  std::vector<std::string> lines;
  bool restorable = false;
  std::string summary;
  std::string fix;
};

void put_findings(std::string &out, const PageJoin &join, const Findings &found) {
  out += '{';
  put_key(out, "checked");
  out += found.checked ? "true" : "false";
  put_key(out, "sets");
  out += '[';
  bool first = true;
  for (const tolvex::joiner::FoundSet &set : tolvex::joiner::found_sets(join.gathering)) {
    out += first ? "{" : ",{";
    first = false;
    put_key(out, "length");
    out += std::to_string(set.file_length);
    put_key(out, "crc32");
    put_string(out, nusk::hex_text(set.file_crc32, 8));
    put_key(out, "volume_count");
    out += std::to_string(set.volume_count);
    put_key(out, "name");
    if (set.named) put_string(out, tolvex::display_name(set.name));
    else out += "null";
    put_key(out, "volumes_found");
    out += std::to_string(set.volumes_found);
    put_key(out, "recovery_found");
    out += std::to_string(set.recovery_found);
    put_key(out, "found_text");
    put_string(out, tolvex::joiner::found_text(set));
    put_key(out, "chosen");
    out += found.have_file && set.file_length == found.file.file_length && set.file_crc32 == found.file.file_crc32
               ? "true"
               : "false";
    out += '}';
  }
  out += ']';
  put_key(out, "file");
  if (found.have_file) {
    std::string refusal;
    const std::string name = found.named ? save_name(join, found.file, refusal) : "";
    out += '{';
    put_key(out, "name");
    if (found.named) put_string(out, tolvex::display_name(found.file.name));
    else out += "null";
    put_key(out, "save_name");
    if (name.empty()) out += "null";
    else put_string(out, name);
    put_key(out, "save_refusal");
    put_string(out, refusal);
    put_key(out, "length");
    out += std::to_string(found.file.file_length);
    put_key(out, "crc32");
    put_string(out, nusk::hex_text(found.file.file_crc32, 8));
    put_key(out, "crc16");
    put_string(out, found.named && found.checked ? nusk::hex_text(found.file.file_crc16, 4) : "");
    put_key(out, "volume_count");
    out += std::to_string(found.file.volume_count);
    out += '}';
  } else {
    out += "null";
  }
  put_key(out, "volumes");
  put_volumes(out, found.volumes, found.rebuilt_whole);
  put_key(out, "recovery");
  put_volumes(out, found.recovery);
  put_key(out, "recovery_made");
  out += std::to_string(found.recovery_made);
  put_key(out, "rebuildable");
  put_numbers(out, found.rebuildable);
  put_key(out, "missing");
  put_numbers(out, found.missing);
  put_key(out, "notes");
  put_strings(out, found.notes);
  put_key(out, "problems");
  put_strings(out, found.problems);
  put_key(out, "restorable");
  out += found.restorable ? "true" : "false";
  put_key(out, "summary");
  put_string(out, found.summary);
  put_key(out, "fix");
  put_string(out, found.fix);
  put_key(out, "lines");
  put_strings(out, found.lines);
  out += '}';
}

// What the index alone tells, before anything is read back: the sets, the
// chosen one's facts and which of its volumes were not found.
Findings index_findings(const PageJoin &join) {
  Findings found;
  found.notes = gathering_notes(join.gathering);
  const Gathering &g = join.gathering;
  for (const tolvex::joiner::FoundSet &set : tolvex::joiner::found_sets(g)) {
    if (g.set_chosen && (set.file_length != g.set_length || set.file_crc32 != g.set_crc32)) continue;
    found.have_file = true;
    found.named = set.named;
    found.file.name = set.name;
    found.file.name_utf8 = set.name_utf8;
    found.file.file_length = set.file_length;
    found.file.file_crc32 = set.file_crc32;
    found.file.volume_count = set.volume_count;
    found.missing = tolvex::joiner::missing_volumes(g);
    const std::size_t present = set.volume_count - found.missing.size();
    found.summary = set.volumes_found == 0 ? tolvex::joiner::found_text(set) + " found"
                                           : std::to_string(present) + " of " + std::to_string(set.volume_count) +
                                                 " volumes found";
    break;
  }
  return found;
}

// Every volume read back and verified, as tolvex-join --list does.
Findings survey_findings(PageJoin &join) {
  Survey survey;
  Findings found;
  found.checked = true;
  found.notes = gathering_notes(join.gathering);
  found.have_file =
      !join.gathering.volumes.empty() &&
      tolvex::joiner::survey_volumes(join.gathering, survey, [](const RestoreProgress &progress) {
        page_progress(static_cast<int>(Stage::checking), progress.volume_no, progress.volume_count,
                      static_cast<double>(progress.written), static_cast<double>(progress.file_length));
      });
  found.notes.insert(found.notes.end(), survey.notes.begin(), survey.notes.end());
  found.problems = survey.problems;
  if (!found.have_file) return found;
  found.named = survey.named;
  found.file = survey.file;
  found.file.volume_count = static_cast<std::uint32_t>(survey.volumes.size());
  for (const SurveyedVolume &volume : survey.volumes)
    if (volume.state == VolumeState::missing) found.missing.push_back(volume.volume_no);
  found.restorable = survey.restorable || !survey.rebuildable.empty();
  found.summary = tolvex::joiner::survey_summary(survey);
  found.fix = what_would_fix(join, survey);
  found.lines = listing_texts(join.gathering, survey);
  found.volumes = std::move(survey.volumes);
  found.recovery = std::move(survey.recovery);
  found.recovery_made = survey.recovery_made;
  found.rebuildable = std::move(survey.rebuildable);
  return found;
}

// What a restore that gave the file back found of each data volume; those
// rebuilt from recovery volumes show as rebuilt.
Findings restore_findings(const PageJoin &join, const tolvex::joiner::Restored &restored,
                          const std::string &summary) {
  Findings found;
  found.checked = true;
  found.have_file = true;
  found.named = true;  // a restore reads a header before anything else
  found.file = restored.file;
  found.notes = gathering_notes(join.gathering);
  found.notes.insert(found.notes.end(), restored.notes.begin(), restored.notes.end());
  found.volumes = restored.volumes;
  found.recovery = restored.recovery;
  for (const tolvex::joiner::GatheredVolume &volume : join.gathering.volumes)
    if (volume.kind == tolvex::VolumeKind::recovery && volume.facts.file_length == restored.file.file_length &&
        volume.facts.file_crc32 == restored.file.file_crc32)
      found.recovery_made = std::max(found.recovery_made, volume.facts.volume_count);
  for (SurveyedVolume &volume : found.volumes)
    for (std::uint32_t k : restored.rebuilt_volumes)
      if (volume.volume_no == k) volume.state = VolumeState::rebuilt;
  found.rebuildable = restored.rebuilt_volumes;
  found.rebuilt_whole = restored.rebuilt_volumes;
  found.restorable = true;
  found.summary = summary;
  return found;
}

// Restores the chosen set; its bytes went to the worker.  On success the
// answer holds the findings of the restore, else those of a survey, which
// tells what keeps the file from coming back.
void restore(PageJoin &join) {
  tolvex::joiner::Restored restored;
  tolvex::joiner::RestoreOptions options;
  options.progress = [](const RestoreProgress &progress) {
    page_progress(static_cast<int>(Stage::restoring), progress.volume_no, progress.volume_count,
                  static_cast<double>(progress.written), static_cast<double>(progress.file_length));
  };
  // First from the volumes checked as they came, which reads no text again;
  // declined, from the texts, its sink putting each verified volume into a
  // Blob.
  options.target = tolvex::joiner::RestoreTarget::checked;
  options.checked = join.checked;
  options.kept_bytes = [&join](std::size_t index, nusk::Bytes &bytes) {
    bytes.resize(static_cast<std::size_t>(join.checked[index].checks.length));
    return page_read_kept(index, bytes.data(), bytes.size());
  };
  options.take_kept = [](std::size_t index) { page_take_kept(index); };
  bool ok = tolvex::joiner::restore(join.gathering, options, restored);
  if (!ok) {
    options.target = tolvex::joiner::RestoreTarget::file;
    options.sink = [](const unsigned char *data, std::size_t count) {
      page_take_bytes(data, count);
      return 0;
    };
    options.make_rebuild_spool = [](std::string &path) { return make_spool(path); };
    ok = tolvex::joiner::restore(join.gathering, options, restored);
  }
  std::string refusal;
  const std::string name = ok ? save_name(join, restored.file, refusal) : "";
  const std::string summary =
      ok ? tolvex::joiner::summary_text(name.empty() ? restored.file.name : name, "restored", restored) : "";
  const Findings found = ok ? restore_findings(join, restored, summary) : survey_findings(join);
  std::string &out = join.answer;
  out = "{";
  put_key(out, "restored");
  out += ok ? "true" : "false";
  put_key(out, "save_name");
  if (name.empty()) out += "null";
  else put_string(out, name);
  put_key(out, "save_refusal");
  put_string(out, refusal);
  put_key(out, "length");
  out += std::to_string(restored.written);
  put_key(out, "crc32");
  put_string(out, nusk::hex_text(restored.file.file_crc32, 8));
  put_key(out, "summary");
  put_string(out, summary);
  put_key(out, "problems");
  put_strings(out, restored.problems);
  put_key(out, "report");
  put_findings(out, join, found);
  out += '}';
}

}  // namespace

extern "C" {

// A new page's work; null when there is no memory for it.
EMSCRIPTEN_KEEPALIVE PageJoin *tolvex_page_new() {
  auto *join = new (std::nothrow) PageJoin;
  if (join == nullptr) return nullptr;
  join->gathering.make_spool = [](std::string &path) { return make_spool(path); };
  return join;
}

// Ends it, its spools closed and removed.
EMSCRIPTEN_KEEPALIVE void tolvex_page_free(PageJoin *join) {
  delete join;  // the gathering's owner closes and removes its spool
}

// Indexes the file the worker mounted at `path`, shown as `name`: 0 or the
// errno of the failed read.
EMSCRIPTEN_KEEPALIVE int tolvex_page_add_file(PageJoin *join, const char *name, const char *path) {
  const int error = tolvex::joiner::gather_file(join->gathering, name, path);
  check_new_volumes(*join);
  return error;
}

// Indexes text pasted by the user, shown as `name`.
EMSCRIPTEN_KEEPALIVE void tolvex_page_add_text(PageJoin *join, const char *name, const char *text,
                                               std::size_t length) {
  tolvex::joiner::gather_text(join->gathering, name, std::string_view(text, length));
  check_new_volumes(*join);
}

// The set to restore among those found.
EMSCRIPTEN_KEEPALIVE void tolvex_page_choose(PageJoin *join, std::uint32_t length, std::uint32_t crc32) {
  join->gathering.set_chosen = true;
  join->gathering.set_length = length;
  join->gathering.set_crc32 = crc32;
}

// What the index of the texts given tells, nothing read back.
EMSCRIPTEN_KEEPALIVE const char *tolvex_page_index_report(PageJoin *join) {
  join->answer.clear();
  put_findings(join->answer, *join, index_findings(*join));
  return join->answer.c_str();
}

// Restores the chosen set: its verified bytes go to the worker in order;
// the answer says whether the whole file came back, and what was found.
EMSCRIPTEN_KEEPALIVE const char *tolvex_page_restore(PageJoin *join) {
  restore(*join);
  return join->answer.c_str();
}

}  // extern "C"
