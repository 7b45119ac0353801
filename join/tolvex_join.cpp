// tolvex-join [-o OUT] [-f] [-q] [--set LENGTH:CRC32] [--check | --list]
// VOLUME...: restores a file from its nusk volumes (in files, mailboxes or
// saved messages), one volume at a time, into a temporary file renamed once
// verified; --check verifies without writing, --list tells what each
// volume of the set is.
// Exit status: 0 restored and verified, 1 the volumes do not give the file
// back, 2 wrong usage, 3 the file could not be written.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "join/join.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "support/display_name.h"
#include "support/name_text.h"
#include "support/replacement.h"
#include "support/volume_rules.h"

namespace {

constexpr int exit_restored = 0;
constexpr int exit_not_restored = 1;
constexpr int exit_usage = 2;
constexpr int exit_not_written = 3;

constexpr const char usage_text[] =
    "usage: tolvex-join [-o OUT] [-f] [-q] [--set LENGTH:CRC32] [--check | --list] VOLUME...\n"
    "Restores a file from its nusk volumes (name.I01, name.I02, ...), also\n"
    "from saved mail holding them: an mbox file, .eml messages, MIME parts\n"
    "in quoted-printable or base64 (decoded parts are kept in a private file\n"
    "in TMPDIR, TEMP or TMP, the first set, else /tmp, while the join runs).\n"
    "  -o OUT  write the file to OUT (\"-\": standard output) instead of its\n"
    "          original name in the current directory; the file is written\n"
    "          by a temporary name and renamed only once verified.  With -o -\n"
    "          each volume goes out once verified, and the exit status is 1\n"
    "          when the whole file's length or CRCs then fail\n"
    "  -f      replace an existing file\n"
    "  -q, --quiet  no progress line and no summary line; problems are\n"
    "          still told on standard error\n"
    "  --check  read, repair and verify every volume and the whole file but\n"
    "          write nothing (-o and -f are ignored); exit status 0 only when\n"
    "          the file would be restored\n"
    "  --list  tell, for every volume of the set, where it was found and\n"
    "          whether it is complete, repairable, damaged beyond repair or\n"
    "          missing; writes nothing; exit status 0 once listed, 1 when no\n"
    "          volume was found\n"
    "  --set LENGTH:CRC32  restore the set of this length and CRC-32 (as\n"
    "          --list shows them, e.g. --set 26300:1A2B3C4D) when the texts hold\n"
    "          volumes of several files; without it the first volume found\n"
    "          decides\n"
    "  -h, --help  this text;  --version  the program's version\n"
    "On a terminal a progress line on standard error shows how far the\n"
    "restore has come.\n"
    "A VOLUME of \"-\" is standard input (copied to a private file in the same\n"
    "directory while it is read); one text may hold several volumes.\n"
    "Given one volume, the others are looked for beside it.  Files whose\n"
    "names begin with .tolvex-part- (left by an interrupted write) are never\n"
    "read nor written.\n"
    "Exit status: 0 restored and verified, 1 the volumes do not give the file\n"
    "back, 2 wrong usage, 3 the file could not be written.\n";

// A name from outside (given or stored) as it may be printed.
std::string shown(const std::string &name) { return tolvex::display_name(name); }

struct Options {
  std::string output;  // empty: the file's own name
  bool force = false;
  bool quiet = false;
  bool check = false;  // verify only
  bool list = false;   // tell what each volume is
  bool set_chosen = false;
  std::uint32_t set_length = 0, set_crc32 = 0;
  std::vector<std::string> volumes;
};

// "LENGTH:CRC32": a decimal length and 1 to 8 hex digits.
bool parse_set(const std::string &text, Options &options) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || text.size() - colon - 1 > 8) return false;
  const char *end = text.data() + text.size();
  const auto length = std::from_chars(text.data(), text.data() + colon, options.set_length);
  const auto crc = std::from_chars(text.data() + colon + 1, end, options.set_crc32, 16);
  options.set_chosen = length.ptr == text.data() + colon && length.ec == std::errc() && crc.ptr == end &&
                       crc.ec == std::errc() && colon + 1 < text.size();
  return options.set_chosen;
}

// 0 to go on, else the exit status.
int parse_options(int argc, char **argv, Options &options) {
  bool only_names = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (only_names || word == "-" || word.empty() || word[0] != '-') {
      options.volumes.push_back(word);
    } else if (word == "--") {
      only_names = true;
    } else if (word == "-h" || word == "--help") {
      std::fputs(usage_text, stdout);
      return -1;
    } else if (word == "--version") {
      std::printf("tolvex-join %s\n", TOLVEX_VERSION);
      return -1;
    } else if (word == "-f") {
      options.force = true;
    } else if (word == "-q" || word == "--quiet") {
      options.quiet = true;
    } else if (word == "--check") {
      options.check = true;
    } else if (word == "--list") {
      options.list = true;
    } else if (word == "--set" || word.compare(0, 6, "--set=") == 0) {
      const std::string value = word.size() > 5 ? word.substr(6) : i + 1 < argc ? argv[++i] : "";
      if (!parse_set(value, options)) {
        std::fprintf(stderr, "tolvex-join: --set %s: give the set's length and CRC-32 as --list shows them, LENGTH:CRC32\n%s",
                     shown(value).c_str(), usage_text);
        return exit_usage;
      }
    } else if (word == "-o" && i + 1 < argc) {
      options.output = argv[++i];
    } else if (word.size() > 2 && word.compare(0, 2, "-o") == 0) {
      options.output = word.substr(2);
    } else {
      std::fprintf(stderr, "tolvex-join: %s: unknown option or missing value\n%s", shown(word).c_str(), usage_text);
      return exit_usage;
    }
  }
  if (options.check && options.list) {
    std::fprintf(stderr, "tolvex-join: give --check or --list, not both\n%s", usage_text);
    return exit_usage;
  }
  if (options.volumes.empty()) {
    std::fputs(usage_text, stderr);
    return exit_usage;
  }
  return 0;
}

// Files of this run that an interruption (Ctrl-C, SIGTERM, a closed
// terminal) must not leave behind: the two spools and the partial output.
// A slot's name is written whole before it is marked, so the handler never
// takes half a name for a file to remove.
struct LeftoverSlot {
  char path[4096];
  volatile std::sig_atomic_t marked;
};
LeftoverSlot leftovers[3];

void remove_leftovers() {
  for (const LeftoverSlot &slot : leftovers)
    if (slot.marked != 0) tolvex::platform::remove_file(const_cast<const char *>(slot.path));
}

void mark_leftover(const std::string &path) {
  for (LeftoverSlot &slot : leftovers) {
    if (slot.marked != 0) continue;
    if (path.size() >= sizeof slot.path) return;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.marked = 1;
    return;
  }
}

void unmark_leftover(const std::string &path) {
  for (LeftoverSlot &slot : leftovers)
    if (slot.marked != 0 && path == slot.path) slot.marked = 0;
}

// A private file of the join's: standard input copied so that it can be
// read twice (once to index it and once to restore the volumes in it), or
// the decoded mail parts that hold volumes.  Removed when the join ends.
struct Spool {
  std::string path;
  tolvex::platform::PrivateFile held;
  Spool() = default;
  Spool(const Spool &) = delete;
  Spool &operator=(const Spool &) = delete;
  ~Spool() {
    if (held.file == nullptr && held.lock == -1) return;
    if (held.file != nullptr) std::fclose(held.file);
    held.file = nullptr;
    tolvex::platform::hold_interruptions();
    tolvex::platform::remove_file(path.c_str());
    unmark_leftover(path);
    tolvex::platform::release_interruptions();
    tolvex::platform::release_private_file(held);
  }
};

// The directory for the spool: TMPDIR (or TEMP, TMP), else /tmp.
std::string spool_directory() {
  char value[4096];
  for (const char *variable : {"TMPDIR", "TEMP", "TMP"}) {
    const std::int64_t length = tolvex::platform::environment_value(variable, value, sizeof value);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof value) return std::string(value, static_cast<std::size_t>(length));
  }
  return "/tmp";
}

// Makes the spool: a new owner-only file, never an existing one nor through
// a link; 0 or an errno.
int make_spool(Spool &spool) {
  unsigned char random[8];
  if (!tolvex::platform::random_bytes(random, sizeof random)) return EIO;
  std::string tag;
  for (unsigned char byte : random) tag += nusk::hex_text(byte, 2);
  spool.path = spool_directory() + tolvex::platform::path_separator + "tolvex-join-" + tag + ".spool";
  errno = 0;
  tolvex::platform::hold_interruptions();
  const bool made = tolvex::platform::create_private_file(spool.path.c_str(), false, spool.held);
  const int error = errno != 0 ? errno : EIO;
  if (made) mark_leftover(spool.path);
  tolvex::platform::release_interruptions();
  return made ? 0 : error;
}

// Copies standard input into a new spool; 0 or an errno.
int spool_standard_input(Spool &spool) {
  if (const int error = make_spool(spool); error != 0) return error;
  tolvex::platform::set_binary_mode(stdin);
  std::vector<char> block(1u << 20);
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(block.data(), 1, block.size(), stdin);
    if (got > 0 && std::fwrite(block.data(), 1, got, spool.held.file) != got) return errno != 0 ? errno : EIO;
    if (got < block.size()) break;
  }
  if (std::ferror(stdin)) return errno != 0 ? errno : EIO;
  if (std::fflush(spool.held.file) != 0) return errno != 0 ? errno : EIO;
  return 0;
}

// Indexes a volume file, standard input through its spool; false (with a
// message) when it cannot be read.
bool gather_file(nusk::Gathering &gathering, const std::string &name, Spool &spool) {
  int error = 0;
  if (name == "-") {
    error = spool.path.empty() ? spool_standard_input(spool) : 0;
    if (error == 0) error = nusk::gather_file(gathering, "standard input", spool.path);
  } else {
    error = nusk::gather_file(gathering, name, name);
  }
  if (error != 0) {
    std::fprintf(stderr, "tolvex-join: %s: cannot be read: %s\n", shown(name).c_str(), std::strerror(error));
    return false;
  }
  return true;
}

bool exists(const std::string &name) {
  std::error_code ignored;
  return std::filesystem::symlink_status(name, ignored).type() != std::filesystem::file_type::not_found;
}

// A stored name is used only when it names a file in the current directory.
bool plain_file_name(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name != "-" && tolvex::final_component(name) == 0;
}

// Why a name is never written, or null: a leftover of an interrupted write
// is never taken for an output.
const char *partial_refusal(const std::string &name) {
  return tolvex::is_partial_name(name) ? "names a partial file (its name begins with .tolvex-part-)" : nullptr;
}

// A source cut from standard input has no name of its own; its volumes were
// named after -o, so the first volume's file name less its extension serves.
std::string name_from_volume(const std::string &volume) {
  std::string name = volume.substr(tolvex::final_component(volume));
  bool upper = true;
  if (name.size() > tolvex::extension_length && tolvex::ends_with_volume_extension(name, upper))
    name.resize(name.size() - tolvex::extension_length);
  return name;
}

// The progress line on standard error, drawn over itself while a restore
// runs on a terminal.
struct ProgressLine {
  bool enabled = false;
  bool shown = false;  // a progress line stands on standard error
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_drawn;
};

void clear_progress(ProgressLine &line) {
  if (!line.shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  line.shown = false;
}

// "volume 3 of 7  1.4 of 3.3 MiB  43%  12.5 MiB/s", at most ten times a second.
void draw_progress(ProgressLine &line, const nusk::RestoreProgress &progress) {
  if (!line.enabled) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - line.last_drawn < std::chrono::milliseconds(100)) return;
  line.last_drawn = now;
  const double seconds = std::chrono::duration<double>(now - line.started).count();
  const double mib = static_cast<double>(progress.written) / (1 << 20);
  const double percent = progress.file_length != 0 ? 100.0 * static_cast<double>(progress.written) /
                                                         static_cast<double>(progress.file_length)
                                                   : 100.0;
  std::fprintf(stderr, "\r\033[Kvolume %u of %u  %.1f of %.1f MiB  %3.0f%%  %.1f MiB/s", progress.volume_no,
               progress.volume_count, mib, static_cast<double>(progress.file_length) / (1 << 20), percent,
               seconds > 0 ? mib / seconds : 0.0);
  std::fflush(stderr);
  line.shown = true;
}

nusk::ProgressSink progress_sink(ProgressLine &line) {
  if (!line.enabled) return {};
  return [&line](const nusk::RestoreProgress &progress) { draw_progress(line, progress); };
}

// Problems of a restore that failed, and what became of the output.
void tell_failure(const nusk::Restored &restored, bool to_standard_output) {
  for (const std::string &problem : restored.problems) std::fprintf(stderr, "tolvex-join: %s\n", problem.c_str());
  if (to_standard_output && restored.written != 0)
    std::fprintf(stderr,
                 "tolvex-join: the %llu bytes of the verified volumes before the failure went to standard output; "
                 "they are not the whole verified file\n",
                 static_cast<unsigned long long>(restored.written));
  else
    std::fputs("tolvex-join: nothing was written\n", stderr);
}

// Restores without writing: whether the volumes give the file back decides
// the exit status when the file is not to be written anyway.
bool verify_only(const nusk::Gathering &gathering, nusk::Restored &restored, ProgressLine &line) {
  const bool ok =
      nusk::restore_to(gathering, restored, [](const unsigned char *, std::size_t) { return 0; }, progress_sink(line));
  clear_progress(line);
  return ok;
}

// Restores the file into `name` so that its name never holds a partial or
// unverified file, or volume by volume to standard output for "-".  The
// errno of a failed write, else 0 (restored.problems tells whether the
// volumes gave the file back).
int restore_into(const nusk::Gathering &gathering, const std::string &name, nusk::Restored &restored,
                 ProgressLine &line) {
  if (name == "-") {
    tolvex::platform::set_binary_mode(stdout);
    nusk::restore_to(
        gathering, restored,
        [](const unsigned char *data, std::size_t count) {
          errno = 0;
          if (std::fwrite(data, 1, count, stdout) != count || std::fflush(stdout) != 0) return errno != 0 ? errno : EIO;
          return 0;
        },
        progress_sink(line));
    clear_progress(line);
    return restored.sink_error;
  }
  tolvex::Replacement file;
  tolvex::platform::hold_interruptions();
  const int opened = tolvex::open_replacement(file, name);
  if (opened == 0) mark_leftover(file.temp);
  tolvex::platform::release_interruptions();
  if (opened != 0) {
    verify_only(gathering, restored, line);
    return restored.problems.empty() ? opened : 0;
  }
  const bool ok = nusk::restore_to(
      gathering, restored,
      [&file](const unsigned char *data, std::size_t count) {
        errno = 0;
        return std::fwrite(data, 1, count, file.file) != count ? (errno != 0 ? errno : EIO) : 0;
      },
      progress_sink(line));
  clear_progress(line);
  // Unless verified, the temporary file is removed and the target left as it was.
  // The rename and the note's end as one step, so that an interruption
  // never removes a name another program made since.
  tolvex::platform::hold_interruptions();
  const int error = tolvex::finish_replacement(file, ok ? 0 : restored.sink_error != 0 ? restored.sink_error : EIO);
  unmark_leftover(file.temp);
  tolvex::platform::release_interruptions();
  return ok ? error : restored.sink_error;
}

// "NAME restored: 1234 bytes from 2 volumes, CRC-16 ... verified", with
// `done` for "restored".
std::string summary_text(const std::string &name, const char *done, const nusk::Restored &restored) {
  const std::uint32_t volumes = std::max<std::uint32_t>(restored.file.volume_count, 1);
  std::string summary = shown(name) + " " + done + ": " + std::to_string(restored.written) + " bytes from " +
                        std::to_string(volumes) + (volumes == 1 ? " volume" : " volumes") + ", CRC-16 " +
                        nusk::hex_text(restored.file.file_crc16, 4) + " and CRC-32 " +
                        nusk::hex_text(restored.file.file_crc32, 8) + " verified";
  if (restored.rebuilt_lines != 0) summary += "; " + std::to_string(restored.rebuilt_lines) + " damaged lines rebuilt";
  return summary;
}

std::string volume_state(const nusk::SurveyedVolume &volume) {
  std::string faults;
  for (const std::string &fault : volume.faults) faults += (faults.empty() ? "" : "; ") + fault;
  switch (volume.state) {
    case nusk::VolumeState::complete: return "complete";
    case nusk::VolumeState::rebuilt:
      return std::to_string(volume.rebuilt_lines) + (volume.rebuilt_lines == 1 ? " damaged line" : " damaged lines") +
             " rebuilt";
    case nusk::VolumeState::beyond_repair: return "damaged beyond repair (" + faults + ")";
    case nusk::VolumeState::unreadable: return "unreadable (" + faults + ")";
    case nusk::VolumeState::missing: break;
  }
  return "missing";
}

// "; volume 3 missing", "; volumes 2 and 5 damaged beyond repair"; empty
// for no volume.
std::string volumes_that(const std::vector<std::uint64_t> &numbers, const char *what) {
  if (numbers.empty()) return "";
  return std::string(numbers.size() == 1 ? "; volume " : "; volumes ") + nusk::number_list(numbers) + " " + what;
}

// "LENGTH:CRC32", as --set takes it.
std::string set_text(std::uint32_t length, std::uint32_t crc32) {
  return std::to_string(length) + ":" + nusk::hex_text(crc32, 8);
}

// --list: the file's volumes one by one, a summary, the volumes of other
// files or sets, then every other set found.  Exit status 0 once listed.
int list_volumes(const nusk::Gathering &gathering) {
  nusk::Survey survey;
  if (!nusk::survey_volumes(gathering, survey)) {
    for (const std::string &problem : survey.problems) std::fprintf(stderr, "tolvex-join: %s\n", problem.c_str());
    return exit_not_restored;
  }
  const auto count = static_cast<std::uint32_t>(survey.volumes.size());
  std::printf("%s: %llu bytes in %u %s (set %s)\n",
              survey.named ? shown(survey.file.name).c_str() : "a file whose name no header tells",
              static_cast<unsigned long long>(survey.file.file_length), count, count == 1 ? "volume" : "volumes",
              set_text(survey.file.file_length, survey.file.file_crc32).c_str());
  std::vector<std::uint64_t> missing, beyond_repair, unreadable;
  for (const nusk::SurveyedVolume &volume : survey.volumes) {
    std::string where;
    for (const std::string &name : volume.found_in) where += (where.empty() ? "" : ", ") + shown(name);
    std::printf("volume %u of %u: %s%s\n", volume.volume_no, count, where.empty() ? "" : (where + ": ").c_str(),
                volume_state(volume).c_str());
    if (volume.state == nusk::VolumeState::missing) missing.push_back(volume.volume_no);
    if (volume.state == nusk::VolumeState::beyond_repair) beyond_repair.push_back(volume.volume_no);
    if (volume.state == nusk::VolumeState::unreadable) unreadable.push_back(volume.volume_no);
  }
  std::string summary = !missing.empty() ? std::to_string(count - missing.size()) + " of " + std::to_string(count) +
                                               (count == 1 ? " volume present" : " volumes present")
                         : count == 1    ? std::string("the one volume present")
                                         : "all " + std::to_string(count) + " volumes present";
  if (survey.restorable) {
    summary += ", the file can be restored";
  } else {
    summary += volumes_that(missing, "missing") + volumes_that(beyond_repair, "damaged beyond repair") +
               volumes_that(unreadable, "unreadable");
    for (const std::string &problem : survey.problems) summary += "; " + problem;
  }
  std::printf("%s\n", summary.c_str());
  for (const std::string &note : survey.notes) std::printf("foreign: %s\n", note.c_str());
  for (const nusk::FoundSet &set : nusk::found_sets(gathering)) {
    if (set.file_length == survey.file.file_length && set.file_crc32 == survey.file.file_crc32) continue;
    std::printf("other set %s: %s, %u of %u %s found (choose it with --set %s)\n",
                set_text(set.file_length, set.file_crc32).c_str(),
                set.named ? shown(set.name).c_str() : "a file whose name no header tells", set.volumes_found,
                set.volume_count, set.volume_count == 1 ? "volume" : "volumes",
                set_text(set.file_length, set.file_crc32).c_str());
  }
  return exit_restored;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  const int parsed = parse_options(argc, argv, options);
  if (parsed != 0) return parsed < 0 ? exit_restored : parsed;

  if (const char *why = partial_refusal(options.output); why != nullptr) {
    std::fprintf(stderr, "tolvex-join: -o %s %s; give another name\n", shown(options.output).c_str(), why);
    return exit_not_written;
  }

  tolvex::platform::on_interruption(remove_leftovers);
  Spool spool, parts_spool;
  nusk::Gathering gathering;
  gathering.set_chosen = options.set_chosen;
  gathering.set_length = options.set_length;
  gathering.set_crc32 = options.set_crc32;
  gathering.make_spool = [&parts_spool](std::string &path) -> std::FILE * {
    // Made once: a spool the gathering gave up is still removed at the end.
    const int error = parts_spool.path.empty() ? make_spool(parts_spool) : EEXIST;
    errno = error;
    if (error != 0) return nullptr;
    path = parts_spool.path;
    return parts_spool.held.file;
  };
  std::vector<std::string> read;
  for (const std::string &name : options.volumes) {
    if (name != "-" && tolvex::is_partial_name(name))
      std::fprintf(stderr, "tolvex-join: %s: skipped: a partial file left by an interrupted write\n",
                   shown(name).c_str());
    else if (gather_file(gathering, name, spool))
      read.push_back(name);
  }
  // Volumes not named are looked for beside the named ones.
  const std::vector<std::uint32_t> missing = nusk::missing_volumes(gathering);
  for (std::size_t i = 0, given = read.size(); i < given && !missing.empty(); ++i)
    for (const std::string &sibling : nusk::sibling_names(read[i], missing))
      if (exists(sibling)) gather_file(gathering, sibling, spool);

  if (options.list) {
    for (const std::string &note : gathering.notes) std::fprintf(stderr, "tolvex-join: %s\n", note.c_str());
    std::fflush(stderr);
    return list_volumes(gathering);
  }
  ProgressLine progress;
  progress.enabled = !options.quiet && tolvex::platform::is_terminal(stderr);

  nusk::Restored restored;
  const bool planned = nusk::plan_restore(gathering, restored);
  for (const std::string &note : gathering.notes) std::fprintf(stderr, "tolvex-join: %s\n", note.c_str());
  for (const std::string &note : restored.notes) std::fprintf(stderr, "tolvex-join: %s\n", note.c_str());
  if (!planned) {
    tell_failure(restored, false);
    return exit_not_restored;
  }

  if (options.check) {
    if (!options.output.empty() || options.force)
      std::fputs("tolvex-join: --check writes nothing; -o and -f are ignored\n", stderr);
    if (!verify_only(gathering, restored, progress)) {
      tell_failure(restored, false);
      return exit_not_restored;
    }
    std::string name = restored.file.name;
    if (name == "-" && !read.empty()) name = name_from_volume(read.front());
    if (!options.quiet) std::printf("tolvex-join: %s\n", summary_text(name, "would be restored", restored).c_str());
    return exit_restored;
  }

  std::string target = options.output;
  const char *refusal = nullptr;
  if (target.empty()) {
    target = restored.file.name;
    if (target == "-" && !read.empty()) target = name_from_volume(read.front());
    // A name that would not show as it is (controls, invalid bytes, a NUL
    // that would cut it) is no name to write under unasked.
    refusal = !tolvex::shows_as_is(target) ? "holds bytes that are no plain text"
              : !plain_file_name(target)   ? "is no plain file name"
                                           : partial_refusal(target);
  }
  const bool taken = refusal == nullptr && target != "-" && !options.force && exists(target);
  if (refusal != nullptr || taken) {
    // Volumes that do not give the file back say so first.
    if (!verify_only(gathering, restored, progress)) {
      tell_failure(restored, false);
      return exit_not_restored;
    }
    if (refusal != nullptr)
      std::fprintf(stderr, "tolvex-join: the stored name \"%s\" %s; give -o OUT\n", shown(target).c_str(), refusal);
    else
      std::fprintf(stderr, "tolvex-join: %s already exists; give -f to replace it\n", shown(target).c_str());
    return exit_not_written;
  }
  const int error = restore_into(gathering, target, restored, progress);
  if (error != 0) {
    std::fprintf(stderr, "tolvex-join: %s: cannot be written: %s\n", shown(target).c_str(), std::strerror(error));
    return exit_not_written;
  }
  if (!restored.problems.empty()) {
    tell_failure(restored, target == "-");
    return exit_not_restored;
  }
  if (!options.quiet)
    std::fprintf(target == "-" ? stderr : stdout, "tolvex-join: %s\n", summary_text(target, "restored", restored).c_str());
  return exit_restored;
}
