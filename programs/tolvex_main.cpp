// tolvex [--help] [--version] [--quiet] [--] WORD...: cuts files into
// numbered text volumes.  The words are checked, then run as the splitter's
// command; what it says goes out as it happens: notes and volume lines on
// standard output (standard error when volumes go there), failures on
// standard error, progress on a terminal.  The exit status is the run code
// of the first file that failed, or 2 for a command refused before the call.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/display_name.h"
#include "base/platform.h"
#include "base/replacement.h"
#include "base/volume_rules.h"
#include "cleanup.h"
#include "programs/console.h"
#include "programs/platform.h"
#include "progress_line.h"
#include "splitter/call.h"
#include "tolvex32.h"

namespace {

constexpr const char *help_text =
    "usage: tolvex [--quiet] -MODE [OPTION]... FILE...\n"
    "Cuts each FILE into numbered text volumes (FILE.I01, FILE.I02, ...) that\n"
    "tolvex-join turns back into the exact file.  \"-\" is standard input.\n"
    "\n"
    "Modes (one is needed before the files):\n"
    "  -7, -8, -n, -s   how the volume text is made: 60, 66, 66 or 70 bytes a line\n"
    "Options (letters may be grouped, -7ia; a value follows its letter or is the\n"
    "next word; each applies to the files after it):\n"
    "  -m N     lines per volume (default 500, 20 to 4294967295)\n"
    "  -t N     a check line every N lines (default 200, 2 to 4294967295)\n"
    "  -i       no repair lines (a damaged line cannot be rebuilt)\n"
    "  -a       append the volume extension to the name (default)\n"
    "  -d       let the volume extension replace the name's own\n"
    "  -o NAME  name the volumes after NAME, in NAME's directory; \"-o DIR/\" puts\n"
    "           them into DIR named after the file; \"-o -\": all to standard\n"
    "           output, every note to standard error\n"
    "  -T NAME  the temporary slice file, which must not exist yet (default: a\n"
    "           private directory of this run in the temporary directory: $TEMP,\n"
    "           else $TMP, else $TMPDIR, else the user's own /tmp/tolvex-UID)\n"
    "  -O N     a tag byte passed to the encoder (0 to 255)\n"
    "  -r N     N recovery volumes after the data volumes (FILE.R01, ...), 0 to\n"
    "           254; -r P%: P% of the data volumes, rounded down, at least one;\n"
    "           a set has at most 256 volumes in all; tolvex-join uses them to\n"
    "           rebuild up to that many lost or ruined volumes\n"
    "Options of this program (up to a \"--\"; after it every word is a file):\n"
    "  -q, --quiet    no progress line and no notes (crc check.., the volume\n"
    "                 lines); failures still go to standard error, and so\n"
    "                 do the volumes an earlier cut of a name left\n"
    "  --force        replace files at the volumes' names that are not volumes\n"
    "  --sha256       print each file's SHA-256 as sha256sum does (HEX  FILE),\n"
    "                 even with -q; the volumes carry it, and tolvex-join --sha256\n"
    "                 prints the restored file's, to compare over another channel\n"
    "  -h, --help     this text\n"
    "  -V, --version\n"
    "\n"
    "Exit status: 0 every file was cut; 2 the command was refused before any\n"
    "file (unknown option, no mode, no file, a bad number); else the code of the\n"
    "first file that failed: 37 the temporary file cannot be created; 161 a file\n"
    "fits one volume; 162 a file cannot be opened; 163 a file needs more than\n"
    "250 volumes, or 256 with its recovery volumes; 164 the command was refused; 165 a file was refused before\n"
    "its first volume; 166 a file could not be cut.\n"
    "\n"
    "Examples:\n"
    "  tolvex -n photo.jpg              photo.jpg.I01 ... here\n"
    "  tolvex -n -o out/ photo.jpg      out/photo.jpg.I01 ...\n"
    "  tar c dir | tolvex -n -m 1000 -o backup.tar -\n";

// Text of a name for a person: on a terminal every byte that could act on
// it is escaped; into a file or a pipe the bytes pass unchanged.
std::string shown(std::string_view name, bool terminal) {
  return terminal ? tolvex::display_name(name) : std::string(name);
}

// A usage error: one line and a pointer to --help, exit status 2.
constexpr int usage_status = 2;

// What the program shows while the call runs, and what it keeps of the
// command and of the sources cut.
struct Screen {
  bool refused = false;         // the command was refused before the call made anything
  tolvex::splitter::ProgramCommand command;  // what the command asked, once read
  bool no_run_directory = false;  // none could be made: the call ended before anything was made
  tolvex::program_platform::RunDirectory run;  // the run's own temporary directory
  std::string base_directory;   // where it was made
  bool base_made_for_run = false;  // the fallback gave a directory of this run alone
  bool quiet = false;           // no notes, no progress line
  tolvex::programs::ProgressLine progress;
  bool out_terminal = false;    // standard output is a terminal
  bool err_terminal = false;    // standard error is a terminal
  std::FILE *notes = stdout;    // standard error when volumes go to standard output
  std::size_t sources_done = 0;
  std::size_t sources_failed = 0;
  int first_failure = 0;         // the run code of the first source that failed
  std::string first_volume;      // of the source being cut
  bool scan_noted = false;       // the interruption note names the source being scanned
};

// Notes and the encoder's volume lines; on a terminal the names in them are
// escaped.
void show_text(void *context, const char *bytes, std::size_t count) {
  auto &screen = *static_cast<Screen *>(context);
  if (screen.quiet) return;
  const bool terminal = screen.notes == stdout ? screen.out_terminal : screen.err_terminal;
  std::string text;
  for (std::string_view rest(bytes, count); !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    text += shown(rest.substr(0, end), terminal);
    if (end < rest.size()) text += '\n';
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  tolvex::programs::show_note(screen.progress, screen.notes, text.data(), text.size());
}

// --sha256: "HEX  FILE" as sha256sum writes it, where the notes go.
void show_digest(void *context, const char *source, const tolvex::Sha256Digest &digest) {
  auto &screen = *static_cast<Screen *>(context);
  if (!screen.command.sha256) return;
  const bool terminal = screen.notes == stdout ? screen.out_terminal : screen.err_terminal;
  const std::string line = std::string(tolvex::sha256_hex(digest).data()) + "  " + shown(source, terminal) + "\n";
  tolvex::programs::show_note(screen.progress, screen.notes, line.data(), line.size());
}

void show_line(Screen &screen, const std::string &line) {
  tolvex::programs::clear_progress(screen.progress);
  std::fflush(stdout);
  tolvex::program_platform::write_message_text(stderr, line.c_str());
}

// "tolvex: SUBJECT: what failed: reason"; a message without a subject is
// the library's own text.
void show_failure(void *context, const char *subject, const char *message, int error) {
  auto &screen = *static_cast<Screen *>(context);
  std::string line = "tolvex: " + shown(subject, screen.err_terminal);
  const char *text = message[0] == ':' ? message + 1 : message;
  if (*subject != '\0' && *text != '\0') line += ": ";
  line += text;
  if (error != 0) line += std::string(": ") + std::strerror(error);
  show_line(screen, line + '\n');
}

void show_plan_refusal(void *context, const tolvex::splitter::PlanRefusal &refusal) {
  auto &screen = *static_cast<Screen *>(context);
  std::string line = "tolvex: " + shown(refusal.source, screen.err_terminal);
  const std::string lines = std::to_string(refusal.lines_per_volume);
  if (refusal.run_code == TOLVEX_RUN_TOO_MANY_VOLUMES) {
    line += ": too many volumes: it needs " + std::to_string(refusal.volumes_needed) + " at -m " + lines +
            ", and at most " + std::to_string(tolvex::max_volumes) + " are made";
    if (refusal.lines_within_limit != 0)
      line += "; the smallest -m that fits it in " + std::to_string(tolvex::max_volumes) + " is " +
              std::to_string(refusal.lines_within_limit);
  } else {
    line += ": can't split: it fits one volume at -m " + lines;
    if (refusal.lines_for_two != 0)
      line += "; -m " + std::to_string(refusal.lines_for_two) + " or fewer makes two or more";
    else
      line += ", even at the fewest, -m " + std::to_string(refusal.fewest_lines);
  }
  show_line(screen, line + '\n');
}

// "tolvex: notes.txt.I02: cannot write: No space left on device".
void show_volume_not_written(void *context, const char *volume, int error) {
  auto &screen = *static_cast<Screen *>(context);
  const std::string why = error == tolvex::swapped_meanwhile ? std::string(tolvex::swapped_meanwhile_text)
                          : error != 0                       ? std::strerror(error)
                                                             : "the encoder failed";
  show_line(screen, "tolvex: " + shown(volume, screen.err_terminal) + ": cannot write: " + why + "\n");
}

// "tolvex: photo.jpg: photo.jpg.R01, photo.jpg.R02 and photo.jpg.R03 remain
// from an earlier cut; ...": told even with -q, since a set sent with them
// carries volumes of another set.
void show_earlier_volumes(void *context, const char *source, const char *const *volumes, std::size_t count) {
  auto &screen = *static_cast<Screen *>(context);
  constexpr std::size_t listed = 4;
  std::string names;
  const std::size_t shown_count = count > listed ? listed : count;
  for (std::size_t i = 0; i < shown_count; ++i)
    names += (i == 0 ? "" : i + 1 == shown_count && count <= listed ? " and " : ", ") +
             shown(volumes[i], screen.err_terminal);
  if (count > listed) names += " and " + std::to_string(count - listed) + " more";
  show_line(screen, "tolvex: " + shown(source, screen.err_terminal) + ": " + names +
                        (count == 1 ? " remains from an earlier cut; it is not of this set and was left as it is\n"
                                    : " remain from an earlier cut; they are not of this set and were left as they are\n"));
}

// A set cut short tells which of its volumes exist.
void note_set_so_far(Screen &screen, const tolvex::splitter::Progress &progress) {
  const std::string source = shown(progress.source, screen.err_terminal);
  if (progress.volume_no == 0) {
    tolvex::programs::prepare_interruption_note("tolvex: interrupted; no volume of " + source + " was made\n");
    return;
  }
  if (progress.volume_no == 1) screen.first_volume = progress.volume;
  if (progress.volume_no >= progress.volume_count) {
    tolvex::programs::prepare_interruption_note("tolvex: interrupted\n");
    return;
  }
  const std::string count = std::to_string(progress.volume_count);
  const std::string made = progress.volume_no == 1 ? std::string("volume 1")
                                                   : "volumes 1 to " + std::to_string(progress.volume_no);
  const std::string where =
      std::strcmp(progress.volume, "-") == 0
          ? "went to standard output"
          : progress.volume_no == 1 ? "exists (" + shown(progress.volume, screen.err_terminal) + ")"
                                    : "exist (" + shown(screen.first_volume, screen.err_terminal) + " to " +
                                          shown(progress.volume, screen.err_terminal) + ")";
  tolvex::programs::prepare_interruption_note("tolvex: interrupted; the set of " + source + " is incomplete: " + made + " of " + count +
                            " " + where + "\n");
}

void show_progress(void *context, const tolvex::splitter::Progress &progress) {
  auto &screen = *static_cast<Screen *>(context);
  if (progress.volume_no != 0 || !screen.scan_noted) note_set_so_far(screen, progress);
  screen.scan_noted = true;
  auto &line = screen.progress;
  if (!tolvex::programs::progress_due(line)) return;
  const bool cutting = progress.volume_no != 0;
  const std::uint64_t done = cutting ? progress.cut : progress.scanned;
  const double mib = static_cast<double>(done) / (1 << 20);
  char facts[160];
  if (progress.recovery_no != 0)
    std::snprintf(facts, sizeof facts, "%.1f MiB  recovery volume %u of %u", mib, progress.recovery_no,
                  progress.recovery_count);
  else if (cutting)
    std::snprintf(facts, sizeof facts, "%3.0f%%  %.1f MiB  volume %u of %u  %.1f MiB/s",
                  progress.length != 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(progress.length) : 100.0,
                  mib, progress.volume_no, progress.volume_count, tolvex::programs::progress_rate(line, done));
  else
    std::snprintf(facts, sizeof facts, "checking  %.1f MiB  %.1f MiB/s", mib, tolvex::programs::progress_rate(line, done));
  tolvex::programs::draw_progress(line, progress.source, facts);
}

// An interruption waits while a volume file is written, so that it leaves
// whole volumes only, and the note it prints counts the volume just made.
void hold_while_writing(void *, bool writing) {
  if (writing)
    tolvex::program_platform::hold_interruptions();
  else
    tolvex::program_platform::release_interruptions();
}

void count_source(void *context, const char *, int run_code) {
  auto &screen = *static_cast<Screen *>(context);
  ++screen.sources_done;
  screen.scan_noted = false;
  tolvex::programs::prepare_interruption_note("tolvex: interrupted\n");
  if (run_code == TOLVEX_RUN_OK) return;
  ++screen.sources_failed;
  if (screen.first_failure == 0) screen.first_failure = run_code;
}

// A command refused before anything was made: one line and a pointer to
// --help.
void refuse_command(void *context, const char *what) {
  auto &screen = *static_cast<Screen *>(context);
  screen.refused = true;
  const std::string line =
      "tolvex: " + shown(what, screen.err_terminal) + "\nTry 'tolvex --help' for more information.\n";
  std::fputs(line.c_str(), stderr);
}

// Gives the run a temporary directory of its own inside the temporary
// directory, so that two runs never share a slice file; directories that
// no run holds any more are removed.  What it makes is marked for the
// interruption handler.
bool make_run_directory(Screen &screen) {
  namespace program_platform = tolvex::program_platform;
  char base[4096];
  if (!tolvex::platform::temp_directory(base, sizeof base, screen.base_made_for_run)) return false;
  screen.base_directory = base;
  if (screen.base_made_for_run) tolvex::programs::mark_leftover(base, tolvex::programs::Leftover::directory);
  program_platform::remove_stale_run_directories(base);
  if (!program_platform::make_run_directory(base, screen.run)) return false;
  const std::string &path = screen.run.path;
  const char separator = tolvex::platform::path_separator;
  program_platform::hold_interruptions();
  tolvex::programs::mark_leftover(path, tolvex::programs::Leftover::directory);
  for (const std::string name : {"toLvxTmp.tmp", "toLvxTmp.tmp.spool", program_platform::run_lock_name})
    tolvex::programs::mark_leftover(path + separator + name);
  program_platform::release_interruptions();
  return true;
}

// The command is read and sound: what it asks decides what is shown, and
// unless it names the slice file with -T the run gets its own directory.
tolvex::splitter::CommandAnswer read_command(void *context, const tolvex::splitter::ProgramCommand &command) {
  auto &screen = *static_cast<Screen *>(context);
  screen.command = command;
  tolvex::splitter::CommandAnswer answer;
  if (command.help || command.version) {
    answer.go_on = false;
    return answer;
  }
  tolvex::programs::clean_up_on_interruption();
  if (!command.names_temp_file) {
    if (!make_run_directory(screen)) {
      std::fputs("tolvex: no private temporary directory could be made; name the file with -T\n", stderr);
      screen.no_run_directory = true;
      answer.go_on = false;
      return answer;
    }
    answer.temp_directory = screen.run.path.c_str();
  }
  screen.quiet = command.quiet;
  tolvex::programs::start_progress(screen.progress, command.quiet);
  // With volumes on standard output, nothing else may go there.
  if (command.volumes_to_output) screen.notes = stderr;
  return answer;
}

}  // namespace

int main(int argc, char **argv) {
  tolvex::program_platform::write_failures_as_errors();
  Screen screen;
  screen.out_terminal = tolvex::program_platform::is_terminal(stdout);
  screen.err_terminal = tolvex::program_platform::is_terminal(stderr);
  tolvex::programs::prepare_interruption_note("tolvex: interrupted\n");
  tolvex::programs::clear_line_on_interruption(screen.err_terminal);

  tolvex::splitter::CallSink sink{&screen, show_text, show_failure, show_progress};
  sink.plan_refused = show_plan_refusal;
  sink.volume_not_written = show_volume_not_written;
  sink.source_done = count_source;
  sink.earlier_volumes_remain = show_earlier_volumes;
  sink.source_digest = show_digest;
  sink.volume_writing = hold_while_writing;
  sink.command_refused = refuse_command;
  sink.command_read = read_command;
  const std::string program_directory = tolvex::program_platform::program_directory();
  tolvex::splitter::ProgramSettings settings;
  settings.program_directory = program_directory.c_str();
  settings.volumes_into_output_directory = true;
  settings.replace_only_volumes = true;  // unless --force
  settings.command_line = true;
  const int run_code =
      tolvex::splitter::run_words(0, argc > 1 ? argv + 1 : nullptr, argc > 1 ? argc - 1 : 0, sink, settings);
  tolvex::programs::clear_progress(screen.progress);
  std::fflush(stdout);
  if (!screen.run.path.empty()) tolvex::program_platform::remove_run_directory(screen.run);
  if (screen.base_made_for_run) tolvex::platform::remove_directory(screen.base_directory.c_str());
  if (screen.refused) return usage_status;
  if (screen.command.help) {
    std::fputs(help_text, stdout);
    return 0;
  }
  if (screen.command.version) {
    std::printf("tolvex %s\n", TOLVEX_VERSION);
    return 0;
  }
  if (screen.no_run_directory) return TOLVEX_RUN_CREATE_ERROR;
  if (screen.sources_done > 1 && screen.sources_failed != 0)
    std::fprintf(stderr, "tolvex: %zu files: %zu cut, %zu failed\n", screen.sources_done,
                 screen.sources_done - screen.sources_failed, screen.sources_failed);
  // The first file that failed decides, not the last.
  return screen.first_failure != 0 ? screen.first_failure : run_code;
}
