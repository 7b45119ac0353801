// tolvex [--help] [--version] [--quiet] [--] WORD...: cuts files into
// numbered text volumes.  The words are checked, then run as the splitter's
// command; what it says goes out as it happens: notes and volume lines on
// standard output (standard error when volumes go there), failures on
// standard error, progress on a terminal.  The exit status is the run code
// of the first file that failed, or 2 for a command refused before the call.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "splitter/call.h"
#include "base/console.h"
#include "base/platform.h"
#include "progress_line.h"
#include "splitter/run_driver.h"
#include "splitter/volume_plan.h"
#include "base/display_name.h"
#include "base/volume_rules.h"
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
    "Options of this program (up to a \"--\"; after it every word is a file):\n"
    "  -q, --quiet    no progress line and no notes (crc check.., the volume\n"
    "                 lines); failures still go to standard error\n"
    "  --force        replace files at the volumes' names that are not volumes\n"
    "  -h, --help     this text\n"
    "  -V, --version\n"
    "\n"
    "Exit status: 0 every file was cut; 2 the command was refused before any\n"
    "file (unknown option, no mode, no file, a bad number); else the code of the\n"
    "first file that failed: 37 the temporary file cannot be created; 161 a file\n"
    "fits one volume; 162 a file cannot be opened; 163 a file needs more than\n"
    "250 volumes; 164 the command was refused; 165 a file was refused before\n"
    "its first volume; 166 a file could not be cut.\n"
    "\n"
    "Examples:\n"
    "  tolvex -n photo.jpg              photo.jpg.I01 ... here\n"
    "  tolvex -n -o out/ photo.jpg      out/photo.jpg.I01 ...\n"
    "  tar c dir | tolvex -n -m 1000 -o backup.tar -\n";

// The command as the program reads it before the splitter does: its own
// options taken out, every other word checked, nothing cut unless the whole
// command makes sense.
struct Command {
  bool quiet = false;
  bool force = false;  // replace files at volume names that are not volumes
  std::vector<std::string> words;  // for the splitter
  bool names_temp_file = false;     // -T: the user names the slice file
  bool volumes_to_output = false;   // -o -: standard output carries volume text alone
  std::size_t files = 0;            // source words
};

enum class Reading { run, help, version, usage_error };

// Text of a name for a person: on a terminal every byte that could act on
// it is escaped; into a file or a pipe the bytes pass unchanged.
std::string shown(std::string_view name, bool terminal) {
  return terminal ? tolvex::display_name(name) : std::string(name);
}

// A usage error: one line and a pointer to --help, exit status 2.
constexpr int usage_status = 2;
void usage_error(const std::string &what) {
  const std::string line = "tolvex: " + what + "\nTry 'tolvex --help' for more information.\n";
  std::fputs(line.c_str(), stderr);
}

// A plain decimal number from `low` to `high`; false, with the usage error
// told, for anything else.
bool check_number(char letter, const std::string &value, std::uint32_t low, std::uint32_t high, bool terminal) {
  const std::string option = std::string("-") + letter;
  std::uint64_t number = 0;
  bool plain = !value.empty();
  for (const char c : value) {
    if (c < '0' || c > '9') plain = false;
    if (plain && number <= high) number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (!plain) {
    usage_error(option + ": invalid number '" + shown(value, terminal) + "'");
    return false;
  }
  if (number < low || number > high) {
    usage_error(option + ": " + shown(value, terminal) + " is out of range (" + std::to_string(low) + " to " +
                std::to_string(high) + ")");
    return false;
  }
  return true;
}

// Checks the value of an option letter that takes one.
bool check_value(char letter, const std::string &value, Command &command, bool terminal) {
  switch (letter) {
    case 'm': return check_number(letter, value, tolvex::splitter::min_lines_per_volume, UINT32_MAX, terminal);
    case 't': return check_number(letter, value, 2, UINT32_MAX, terminal);  // 0 and 1 leave no room for data
    case 'O': return check_number(letter, value, 0, 255, terminal);         // a byte
    case 'o': command.volumes_to_output = command.volumes_to_output || value == "-"; return true;
    default: command.names_temp_file = true; return true;  // -T
  }
}

// Reads an option group at argv[i]: the program's letters (h, V, q) are
// taken out, the splitter's are checked, a value letter takes the rest of
// the word or the next word.  Reading::run to go on.
Reading read_group(int argc, char **argv, int &i, Command &command, bool &mode_given, bool terminal) {
  const std::string word = argv[i];
  std::string kept = "-";
  for (std::size_t k = 1; k < word.size(); ++k) {
    const char letter = word[k];
    if (letter == 'h') return Reading::help;
    if (letter == 'V') return Reading::version;
    if (letter == 'q') {
      command.quiet = true;
      continue;
    }
    kept += letter;
    if (tolvex::is_mode(letter)) mode_given = true;
    if (tolvex::is_mode(letter) || letter == 'i' || letter == 'a' || letter == 'd') continue;
    if (!tolvex::splitter::takes_value(letter)) {
      usage_error("unknown option -" + shown(std::string(1, letter), terminal));
      return Reading::usage_error;
    }
    const bool value_in_word = k + 1 < word.size();
    if (!value_in_word && i + 1 >= argc) {
      usage_error(std::string("option -") + letter + " needs a value");
      return Reading::usage_error;
    }
    const std::string value = value_in_word ? word.substr(k + 1) : std::string(argv[++i]);
    if (!check_value(letter, value, command, terminal)) return Reading::usage_error;
    command.words.push_back(kept);
    command.words.push_back(value);
    return Reading::run;
  }
  if (kept != "-") command.words.push_back(kept);
  return Reading::run;
}

// Reads the words: the program's own options up to a "--", after which
// every word is a file; one that begins with '-' is passed as "./-..." so
// that the splitter takes it for a file ("-" alone stays standard input).
Reading read_command(int argc, char **argv, Command &command, bool terminal) {
  bool files_only = false;
  bool mode_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool option = !files_only && word.size() > 1 && word[0] == '-';
    if (option && word == "--") {
      files_only = true;
    } else if (option && word == "--help") {
      return Reading::help;
    } else if (option && word == "--version") {
      return Reading::version;
    } else if (option && word == "--quiet") {
      command.quiet = true;
    } else if (option && word == "--force") {
      command.force = true;
    } else if (option && word[1] == '-') {
      usage_error("unknown option " + shown(word, terminal));
      return Reading::usage_error;
    } else if (option) {
      const Reading group = read_group(argc, argv, i, command, mode_given, terminal);
      if (group != Reading::run) return group;
    } else {
      // The splitter skips a file named before any mode: refused here.
      if (!mode_given) break;
      command.words.push_back(files_only && word.size() > 1 && word[0] == '-' ? "./" + word : word);
      ++command.files;
    }
  }
  if (!mode_given) {
    usage_error("no mode given (-7, -8, -n or -s)");
    return Reading::usage_error;
  }
  if (command.files == 0) {
    usage_error("no file named");
    return Reading::usage_error;
  }
  return Reading::run;
}

// What the program shows while the call runs, and what it keeps of the
// sources cut.
struct Screen {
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

void show_line(Screen &screen, const std::string &line) {
  tolvex::programs::clear_progress(screen.progress);
  std::fflush(stdout);
  tolvex::platform::write_message_text(stderr, line.c_str());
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
      line += ", even at the fewest, -m " + std::to_string(tolvex::splitter::min_lines_per_volume);
  }
  show_line(screen, line + '\n');
}

// "tolvex: notes.txt.I02: cannot write: No space left on device".
void show_volume_not_written(void *context, const char *volume, int error) {
  auto &screen = *static_cast<Screen *>(context);
  show_line(screen, "tolvex: " + shown(volume, screen.err_terminal) + ": cannot write: " +
                        (error != 0 ? std::strerror(error) : "the encoder failed") + "\n");
}

// What the interruption handler says: prepared after every volume, in one
// of two buffers while the handler may read the other.
char interruption_notes[2][1024] = {"tolvex: interrupted\n", ""};
volatile std::sig_atomic_t interruption_note = 0;
bool interruption_clears_line = false;  // standard error is a terminal: a progress line may stand there

void prepare_interruption_note(const std::string &note) {
  const int next = 1 - interruption_note;
  std::snprintf(interruption_notes[next], sizeof interruption_notes[next], "%s", note.c_str());
  interruption_note = next;
}

// A set cut short tells which of its volumes exist.
void note_set_so_far(Screen &screen, const tolvex::splitter::Progress &progress) {
  const std::string source = shown(progress.source, screen.err_terminal);
  if (progress.volume_no == 0) {
    prepare_interruption_note("tolvex: interrupted; no volume of " + source + " was made\n");
    return;
  }
  if (progress.volume_no == 1) screen.first_volume = progress.volume;
  if (progress.volume_no >= progress.volume_count) {
    prepare_interruption_note("tolvex: interrupted\n");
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
  prepare_interruption_note("tolvex: interrupted; the set of " + source + " is incomplete: " + made + " of " + count +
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
  if (cutting)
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
    tolvex::platform::hold_interruptions();
  else
    tolvex::platform::release_interruptions();
}

void count_source(void *context, const char *, int run_code) {
  auto &screen = *static_cast<Screen *>(context);
  ++screen.sources_done;
  screen.scan_noted = false;
  prepare_interruption_note("tolvex: interrupted\n");
  if (run_code == TOLVEX_RUN_OK) return;
  ++screen.sources_failed;
  if (screen.first_failure == 0) screen.first_failure = run_code;
}

// This run's own temporary directory, for the interruption handler.
char base_directory[4096];
bool base_made_for_run = false;  // the fallback gave a directory of this run alone
char run_directory[4096];
char run_slice[4096 + 32];
char run_spool[4096 + 32];
char run_lock[4096 + 32];

void on_interrupted() {
  if (interruption_clears_line) tolvex::platform::write_standard_error("\r\033[K");
  tolvex::platform::write_standard_error(interruption_notes[interruption_note]);
  tolvex::platform::remove_file(run_slice);
  tolvex::platform::remove_file(run_spool);
  tolvex::platform::remove_file(run_lock);
  tolvex::platform::remove_directory(run_directory);
  if (base_made_for_run) tolvex::platform::remove_directory(base_directory);
}

// Gives the run a temporary directory of its own inside the temporary
// directory, so that two runs never share a slice file; directories that
// no run holds any more are removed.
bool make_run_directory(tolvex::platform::RunDirectory &made) {
  if (!tolvex::platform::temp_directory(base_directory, sizeof base_directory, base_made_for_run)) return false;
  tolvex::platform::remove_stale_run_directories(base_directory);
  if (!tolvex::platform::make_run_directory(base_directory, made)) return false;
  if (made.path.size() >= sizeof run_directory) {
    tolvex::platform::remove_run_directory(made);
    return false;
  }
  const char separator = tolvex::platform::path_separator;
  const char *path = made.path.c_str();
  tolvex::platform::hold_interruptions();
  std::snprintf(run_directory, sizeof run_directory, "%s", path);
  std::snprintf(run_slice, sizeof run_slice, "%s%ctoLvxTmp.tmp", path, separator);
  std::snprintf(run_spool, sizeof run_spool, "%s%ctoLvxTmp.tmp.spool", path, separator);
  std::snprintf(run_lock, sizeof run_lock, "%s%c%s", path, separator, tolvex::platform::run_lock_name);
  tolvex::platform::release_interruptions();
  return tolvex::platform::set_environment_value("TEMP", run_directory) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  tolvex::platform::write_failures_as_errors();
  Screen screen;
  screen.out_terminal = tolvex::platform::is_terminal(stdout);
  screen.err_terminal = tolvex::platform::is_terminal(stderr);
  Command command;
  switch (read_command(argc, argv, command, screen.err_terminal)) {
    case Reading::help: std::fputs(help_text, stdout); return 0;
    case Reading::version: std::printf("tolvex %s\n", TOLVEX_VERSION); return 0;
    case Reading::usage_error: return usage_status;
    case Reading::run: break;
  }

  interruption_clears_line = screen.err_terminal;
  tolvex::platform::on_interruption(on_interrupted);
  const bool own_directory = !command.names_temp_file;
  tolvex::platform::RunDirectory run;
  if (own_directory && !make_run_directory(run)) {
    std::fputs("tolvex: no private temporary directory could be made; name the file with -T\n", stderr);
    if (base_made_for_run) tolvex::platform::remove_directory(base_directory);
    return TOLVEX_RUN_CREATE_ERROR;
  }

  screen.quiet = command.quiet;
  tolvex::programs::start_progress(screen.progress, command.quiet);
  // With volumes on standard output, nothing else may go there.
  if (command.volumes_to_output) screen.notes = stderr;
  tolvex::splitter::CallSink sink{&screen, show_text, show_failure, show_progress};
  sink.plan_refused = show_plan_refusal;
  sink.volume_not_written = show_volume_not_written;
  sink.source_done = count_source;
  sink.volume_writing = hold_while_writing;
  const std::string program_directory = tolvex::platform::program_directory();
  tolvex::splitter::ProgramSettings settings;
  settings.program_directory = program_directory.c_str();
  settings.volumes_into_output_directory = true;
  std::vector<const char *> words;
  for (const std::string &word : command.words) words.push_back(word.c_str());
  settings.replace_only_volumes = !command.force;
  const int run_code = tolvex::splitter::run_words(0, words.data(), words.size(), sink, settings);
  tolvex::programs::clear_progress(screen.progress);
  std::fflush(stdout);
  if (own_directory) {
    tolvex::platform::remove_run_directory(run);
    if (base_made_for_run) tolvex::platform::remove_directory(base_directory);
  }
  if (screen.sources_done > 1 && screen.sources_failed != 0)
    std::fprintf(stderr, "tolvex: %zu files: %zu cut, %zu failed\n", screen.sources_done,
                 screen.sources_done - screen.sources_failed, screen.sources_failed);
  // The first file that failed decides, not the last.
  return screen.first_failure != 0 ? screen.first_failure : run_code;
}
