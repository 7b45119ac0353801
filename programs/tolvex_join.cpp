// tolvex-join [-o OUT] [-f] [-q] [--set LENGTH:CRC32] [--check | --list]
// VOLUME...: restores a file from its nusk volumes (in files, mailboxes or
// saved messages), one volume at a time, into a temporary file renamed once
// verified; --check verifies without writing, --list tells what each
// volume of the set is.
// Exit status: 0 restored and verified, 1 the volumes do not give the file
// back, 2 wrong usage, 3 the file could not be written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "base/replacement.h"
#include "cleanup.h"
#include "join_options.h"
#include "join_output.h"
#include "join_report.h"
#include "join_texts.h"
#include "joiner/restore.h"
#include "joiner/report.h"
#include "joiner/save_name.h"
#include "programs/platform.h"
#include "progress_line.h"

namespace tolvex::join_program {
namespace {

using programs::mark_leftover;
using programs::unmark_leftover;
using programs::clear_progress;
using programs::ProgressLine;

// "volume 3 of 7  1.4 of 3.3 MiB  43%  12.5 MiB/s", at most ten times a second.
void draw_progress(ProgressLine &line, const tolvex::joiner::RestoreProgress &progress) {
  if (!tolvex::programs::progress_due(line)) return;
  const double mib = static_cast<double>(progress.written) / (1 << 20);
  const double percent = progress.file_length != 0 ? 100.0 * static_cast<double>(progress.written) /
                                                         static_cast<double>(progress.file_length)
                                                   : 100.0;
  char facts[160];
  std::snprintf(facts, sizeof facts, "volume %u of %u  %.1f of %.1f MiB  %3.0f%%  %.1f MiB/s", progress.volume_no,
                progress.volume_count, mib, static_cast<double>(progress.file_length) / (1 << 20), percent,
                tolvex::programs::progress_rate(line, progress.written));
  tolvex::programs::draw_progress(line, "", facts);
}

tolvex::joiner::ProgressSink progress_sink(ProgressLine &line) {
  if (!line.enabled) return {};
  return [&line](const tolvex::joiner::RestoreProgress &progress) { draw_progress(line, progress); };
}
// Restores without writing: whether the volumes give the file back decides
// the exit status when the file is not to be written anyway.
bool verify_only(const tolvex::joiner::Gathering &gathering, tolvex::joiner::RestoreOptions options,
                 tolvex::joiner::Restored &restored, ProgressLine &line) {
  options.target = tolvex::joiner::RestoreTarget::file;
  options.sink = [](const unsigned char *, std::size_t) { return 0; };
  options.progress = progress_sink(line);
  const bool ok = tolvex::joiner::restore(gathering, options, restored);
  clear_progress(line);
  return ok;
}

// Restores the file into `name` so that its name never holds a partial or
// unverified file, or volume by volume to standard output for "-".  The
// file reaches the disk before it takes its name; without `force` the name
// is taken only while it is free, and when another program made it
// meanwhile the restored file is left under the name `kept` gives (error
// EEXIST).  The errno of a failed write, else 0 (restored.problems tells
// whether the volumes gave the file back).
int restore_into(const tolvex::joiner::Gathering &gathering, const tolvex::joiner::RestoreOptions &restoring,
                 const std::string &name, bool force, tolvex::joiner::Restored &restored, ProgressLine &line,
                 std::string &kept) {
  tolvex::joiner::RestoreOptions options = restoring;
  options.progress = progress_sink(line);
  if (name == "-") {
    tolvex::platform::set_binary_mode(stdout);
    options.target = tolvex::joiner::RestoreTarget::stream;
    options.sink = [](const unsigned char *data, std::size_t count) {
      errno = 0;
      if (std::fwrite(data, 1, count, stdout) != count || std::fflush(stdout) != 0) return errno != 0 ? errno : EIO;
      return 0;
    };
    tolvex::joiner::restore(gathering, options, restored);
    clear_progress(line);
    return restored.sink_error;
  }
  tolvex::Replacement file;
  tolvex::program_platform::hold_interruptions();
  const int opened = tolvex::open_replacement(file, name);
  if (opened == 0) mark_leftover(file.temp);
  file.keep_existing = !force;
  file.durable = true;
  tolvex::program_platform::release_interruptions();
  if (opened != 0) {
    verify_only(gathering, restoring, restored, line);
    return restored.problems.empty() ? opened : 0;
  }
  options.target = tolvex::joiner::RestoreTarget::file;
  options.sink = [&file](const unsigned char *data, std::size_t count) {
    errno = 0;
    return std::fwrite(data, 1, count, file.file.get()) != count ? (errno != 0 ? errno : EIO) : 0;
  };
  options.file = file.file.get();
  const bool ok = tolvex::joiner::restore(gathering, options, restored);
  clear_progress(line);
  // Unless verified, the temporary file is removed and the target left as it was.
  // The rename and the note's end as one step, so that an interruption
  // never removes a name another program made since.
  tolvex::program_platform::hold_interruptions();
  const int error = tolvex::finish_replacement(file, ok ? 0 : restored.sink_error != 0 ? restored.sink_error : EIO);
  unmark_leftover(file.temp);
  tolvex::program_platform::release_interruptions();
  if (file.kept_temp) kept = file.temp;
  return ok ? error : restored.sink_error;
}
// The join itself; main adds what ends it when memory runs out.
int join(int argc, char **argv) {
  Options options;
  const int parsed = parse_options(argc, argv, options);
  if (parsed != 0) return parsed < 0 ? exit_restored : parsed;

  if (const char *why = tolvex::joiner::partial_refusal(options.output); why != nullptr) {
    std::fprintf(stderr, "tolvex-join: -o %s %s; give another name\n", shown(options.output).c_str(), why);
    return exit_not_written;
  }

  tolvex::programs::clean_up_on_interruption();
  Spool spool, parts_spool, rebuild_spool;
  tolvex::joiner::Gathering gathering;
  gathering.set_chosen = options.set_chosen;
  gathering.set_length = options.set_length;
  gathering.set_crc32 = options.set_crc32;
  // Each spool is made once and its owner handed to the one that asked,
  // which removes it when done; its leftover mark goes with the Spool.
  gathering.make_spool = [&parts_spool](std::string &path) {
    const int error = parts_spool.path.empty() ? make_spool(parts_spool) : EEXIST;
    errno = error;
    if (error != 0) return tolvex::OwnedFile();
    path = parts_spool.path;
    return std::move(parts_spool.held);
  };
  tolvex::joiner::RestoreOptions restoring;
  restoring.make_rebuild_spool = [&rebuild_spool](std::string &path) {
    const int error = rebuild_spool.path.empty() ? make_spool(rebuild_spool) : EEXIST;
    errno = error;
    if (error != 0) return tolvex::OwnedFile();
    path = rebuild_spool.path;
    return std::move(rebuild_spool.held);
  };
  // Without -f an existing target is refused before the volumes are read:
  // at once for -o, else once the first text read tells the file's name.
  const bool writing = !options.check && !options.list;
  TextsRead texts;
  if (writing && !options.output.empty()) {
    if (const std::string why = target_refusal(options.output, options.force, texts); !why.empty()) {
      std::fprintf(stderr, "tolvex-join: %s\n", why.c_str());
      return exit_not_written;
    }
  }
  bool target_checked = !writing || !options.output.empty() || options.force;
  std::vector<std::string> read;
  for (const std::string &name : options.volumes) {
    if (name != "-" && tolvex::is_partial_name(name)) {
      std::fprintf(stderr, "tolvex-join: %s: skipped: a partial file left by an interrupted write\n",
                   shown(name).c_str());
      continue;
    }
    if (!gather_file(gathering, name, spool, texts)) continue;
    read.push_back(name);
    if (target_checked) continue;
    // Once, after the first text read: the rest is checked once restored.
    target_checked = true;
    const std::vector<tolvex::joiner::FoundSet> sets = tolvex::joiner::found_sets(gathering);
    const tolvex::joiner::FoundSet *set = chosen_set(sets, options);
    if (set == nullptr || !set->named) continue;
    std::string refusal;
    const std::string target = tolvex::joiner::own_output_name(
        set->name, set->name_utf8, tolvex::joiner::texts_of_set(gathering, set->file_length, set->file_crc32),
        refusal);
    if (!refusal.empty()) continue;  // told once the volumes are verified
    if (const std::string why = target_refusal(target, false, texts); !why.empty()) {
      std::fprintf(stderr, "tolvex-join: %s\n", why.c_str());
      return exit_not_written;
    }
  }
  // Volumes not named are looked for beside the named ones.
  tolvex::joiner::gather_beside(gathering, read);
  // Texts found beside the named ones were read too: never written over.
  for (const tolvex::joiner::SourceText &text : gathering.sources)
    if (!text.path.empty() && text.only_regular) {
      texts.identities.push_back(tolvex::platform::name_identity(text.path.c_str()));
      texts.paths.push_back(full_path(text.path));
    }

  if (options.list) {
    tell_gathering_notes(gathering);
    std::fflush(stderr);
    return list_volumes(gathering, options);
  }
  ProgressLine progress;
  tolvex::programs::start_progress(progress, options.quiet);

  tolvex::joiner::Restored restored;
  const bool planned = tolvex::joiner::plan_restore(gathering, restored);
  tell_gathering_notes(gathering);
  for (const std::string &note : restored.notes) std::fprintf(stderr, "tolvex-join: %s\n", note.c_str());
  // The restore notes the same again, and then the recovery volumes it set aside.
  const std::size_t notes_told = restored.notes.size();
  const auto tell_later_notes = [&] {
    for (std::size_t i = notes_told; i < restored.notes.size(); ++i)
      std::fprintf(stderr, "tolvex-join: %s\n", restored.notes[i].c_str());
  };
  if (!planned) {
    const std::vector<std::uint32_t> still_missing = tolvex::joiner::missing_volumes(gathering);
    const std::vector<tolvex::joiner::FoundSet> sets = tolvex::joiner::found_sets(gathering);
    if (const tolvex::joiner::FoundSet *set = chosen_set(sets, options); set != nullptr && !still_missing.empty())
      restored.problems.push_back(missing_hint(still_missing, set->volume_count,
                                               tolvex::joiner::texts_of_set(gathering, set->file_length, set->file_crc32)));
    tell_failure(restored, false);
    return exit_not_restored;
  }

  if (options.check) {
    if (!options.output.empty() || options.force)
      std::fputs("tolvex-join: --check writes nothing; -o and -f are ignored\n", stderr);
    const bool verified = verify_only(gathering, restoring, restored, progress);
    tell_later_notes();
    if (!verified) {
      tell_failure(restored, false);
      return exit_not_restored;
    }
    std::string refusal;
    std::string name = tolvex::joiner::own_output_name(
        restored.file.name, restored.file.name_utf8,
        tolvex::joiner::texts_of_set(gathering, restored.file.file_length, restored.file.file_crc32), refusal);
    if (name.empty()) name = restored.file.name;
    if (!options.quiet)
      std::printf("tolvex-join: %s\n", tolvex::joiner::summary_text(name, "would be restored", restored).c_str());
    if (options.sha256) print_sha256(stdout, restored.sha256, name);
    return exit_restored;
  }

  std::string target = options.output;
  std::string refusal;
  if (target.empty())
    target = tolvex::joiner::own_output_name(
        restored.file.name, restored.file.name_utf8,
        tolvex::joiner::texts_of_set(gathering, restored.file.file_length, restored.file.file_crc32), refusal);
  if (!refusal.empty()) refusal = own_name_refusal(refusal);
  else refusal = target_refusal(target, options.force, texts);
  if (!refusal.empty()) {
    // Volumes that do not give the file back say so first.
    if (!verify_only(gathering, restoring, restored, progress)) {
      tell_failure(restored, false);
      return exit_not_restored;
    }
    std::fprintf(stderr, "tolvex-join: %s\n", refusal.c_str());
    return exit_not_written;
  }
  std::string kept;
  const int error = restore_into(gathering, restoring, target, options.force, restored, progress, kept);
  tell_later_notes();
  if (!kept.empty()) {
    std::fprintf(stderr,
                 "tolvex-join: %s was made by another program while the join ran and is left as it was; the restored "
                 "and verified file is kept as %s: rename it, or join again with -f\n",
                 shown(target).c_str(), shown(kept).c_str());
    return exit_not_written;
  }
  if (error != 0) {
    const std::string why =
        error == tolvex::swapped_meanwhile ? std::string(tolvex::swapped_meanwhile_text) : std::strerror(error);
    std::fprintf(stderr, "tolvex-join: %s: cannot be written: %s\n", shown(target).c_str(), why.c_str());
    return exit_not_written;
  }
  if (!restored.problems.empty()) {
    tell_failure(restored, target == "-");
    return exit_not_restored;
  }
  if (!options.quiet)
    std::fprintf(target == "-" ? stderr : stdout, "tolvex-join: %s\n",
                 tolvex::joiner::summary_text(target, "restored", restored).c_str());
  if (options.sha256) print_sha256(target == "-" ? stderr : stdout, restored.sha256, target);
  return exit_restored;
}

}  // namespace
}  // namespace tolvex::join_program

int main(int argc, char **argv) {
  // What the index keeps is bounded and each volume is allocated once its
  // lines were seen, but a limit on memory may still be below what a volume
  // needs: the run then ends like any failure, its spools (removed as the
  // join unwinds) and partial output gone.
  tolvex::program_platform::write_failures_as_errors();
  try {
    return tolvex::join_program::join(argc, argv);
  } catch (const std::bad_alloc &) {
    tolvex::programs::remove_leftovers();
    std::fputs("tolvex-join: out of memory; nothing was written\n", stderr);
    return tolvex::join_program::exit_not_restored;
  }
}
