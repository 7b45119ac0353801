// tolvex [--help] [--version] [--quiet] [--] WORD...: cuts files into
// numbered text volumes.  The words are the splitter's command; what it
// says goes out as it happens: notes and volume lines on standard output,
// failures on standard error, progress on a terminal.  The exit status is
// the run code.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/call.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "split/run_driver.h"
#include "tolvex32.h"

namespace {

constexpr const char *help_text =
    "usage: tolvex [--quiet] -MODE [OPTION]... FILE...\n"
    "Cuts each FILE into numbered text volumes (FILE.I01, FILE.I02, ...) that\n"
    "tolvex-join turns back into the exact file.  \"-\" is standard input.\n"
    "\n"
    "Modes (one is needed; words before it are skipped):\n"
    "  -7, -8, -n, -s   how the volume text is made: 60, 66, 66 or 70 bytes a line\n"
    "Options (letters may be grouped, -7ia; a value follows its letter or is the\n"
    "next word; each applies to the files after it):\n"
    "  -m N     lines per volume (default 500, at least 20)\n"
    "  -t N     a check line every N lines (default 200)\n"
    "  -i       no repair lines (a damaged line cannot be rebuilt)\n"
    "  -a       append the volume extension to the name (default)\n"
    "  -d       let the volume extension replace the name's own\n"
    "  -o NAME  name the volumes after NAME (\"-\": all to standard output)\n"
    "  -T NAME  the temporary slice file, which must not exist yet (default: a\n"
    "           private directory of this run in $TEMP, $TMP or $TMPDIR)\n"
    "  -O N     a tag byte passed to the encoder\n"
    "Options of this program (up to a \"--\"; after it every word is a file):\n"
    "  --quiet  no progress line\n"
    "  --force  replace files at the volumes' names that are not volumes\n"
    "  --help   this text\n"
    "  --version\n"
    "\n"
    "Exit status: 0 done; 37 the temporary file cannot be created; 161 a file\n"
    "fits one volume; 162 a file cannot be opened; 163 a file needs more than\n"
    "250 volumes; 164 the command was refused; 165 a file was refused before\n"
    "its first volume; 166 a file could not be cut.  The last file decides.\n"
    "\n"
    "Examples:\n"
    "  tolvex -n photo.jpg              photo.jpg.I01 ... here\n"
    "  tar c dir | tolvex -n -m 1000 -o backup.tar -\n";

struct Options {
  bool quiet = false;
  bool force = false;  // replace files at volume names that are not volumes
  std::vector<std::string> words;  // for the splitter
};

// What the program shows while the call runs.
struct Screen {
  bool progress_shown = false;  // a progress line stands on standard error
  bool show_progress = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_drawn;
};

void clear_progress(Screen &screen) {
  if (!screen.progress_shown) return;
  std::fputs("\r\033[K", stderr);
  screen.progress_shown = false;
}

void show_text(void *context, const char *bytes, std::size_t count) {
  auto &screen = *static_cast<Screen *>(context);
  clear_progress(screen);
  tolvex::platform::write_message_text(stdout, std::string(bytes, count).c_str());
  std::fflush(stdout);
}

// "tolvex: SUBJECT: what failed: reason".
void show_failure(void *context, const char *subject, const char *message, int error) {
  auto &screen = *static_cast<Screen *>(context);
  clear_progress(screen);
  std::fflush(stdout);
  std::string line = std::string("tolvex: ") + subject;
  if (*message != '\0') line += std::string(": ") + (message[0] == ':' ? message + 1 : message);
  if (error != 0) line += std::string(": ") + std::strerror(error);
  line += '\n';
  tolvex::platform::write_message_text(stderr, line.c_str());
}

void show_progress(void *context, const tolvex::Progress &progress) {
  auto &screen = *static_cast<Screen *>(context);
  if (!screen.show_progress) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - screen.last_drawn < std::chrono::milliseconds(100)) return;
  screen.last_drawn = now;
  const double seconds = std::chrono::duration<double>(now - screen.started).count();
  const bool cutting = progress.volume_no != 0;
  const std::uint64_t done = cutting ? progress.cut : progress.scanned;
  char line[256];
  const double mib = static_cast<double>(done) / (1 << 20);
  if (cutting)
    std::snprintf(line, sizeof line, "\r\033[K%s: %3.0f%%  %.1f MiB  volume %u of %u  %.1f MiB/s", progress.source,
                  progress.length != 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(progress.length) : 100.0,
                  mib, progress.volume_no, progress.volume_count, seconds > 0 ? mib / seconds : 0.0);
  else
    std::snprintf(line, sizeof line, "\r\033[K%s: checking  %.1f MiB  %.1f MiB/s", progress.source, mib,
                  seconds > 0 ? mib / seconds : 0.0);
  std::fputs(line, stderr);
  std::fflush(stderr);
  screen.progress_shown = true;
}

// Reads the program's own options; -1 to go on, else the exit status.  After
// "--" every word is a file: one that begins with '-' is passed as "./-..."
// so that the splitter takes it for a file.
int read_options(int argc, char **argv, Options &options) {
  bool files_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (files_only) {
      options.words.push_back(word.size() > 1 && word[0] == '-' ? "./" + word : word);
    } else if (word == "--") {
      files_only = true;
    } else if (word == "--help") {
      std::fputs(help_text, stdout);
      return 0;
    } else if (word == "--version") {
      std::printf("tolvex %s\n", TOLVEX_VERSION);
      return 0;
    } else if (word == "--quiet") {
      options.quiet = true;
    } else if (word == "--force") {
      options.force = true;
    } else {
      options.words.push_back(word);
    }
  }
  return -1;
}

// True when the words name the temporary file (-T), as the splitter reads
// them: in an option group, a letter that takes a value ends the group, and
// its value is the rest of the word or the next word.
bool names_temp_file(const std::vector<std::string> &words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    if (word.size() < 2 || word[0] != '-') continue;
    for (std::size_t k = 1; k < word.size(); ++k) {
      const char letter = word[k];
      if (!tolvex::takes_value(letter)) continue;
      if (letter == 'T') return true;
      if (k + 1 == word.size()) ++i;  // the value is the next word
      break;
    }
  }
  return false;
}

// This run's own temporary directory, for the interruption handler.
char base_directory[4096];
bool base_made_for_run = false;  // the fallback gave a directory of this run alone
char run_directory[4096];
char run_slice[4096 + 32];
char run_spool[4096 + 32];

void remove_run_files() {
  tolvex::platform::remove_file(run_slice);
  tolvex::platform::remove_file(run_spool);
  tolvex::platform::remove_directory(run_directory);
  if (base_made_for_run) tolvex::platform::remove_directory(base_directory);
}

// Gives the run a temporary directory of its own inside the one the
// environment names (or the user's private one), so that two runs never
// share a slice file; directories of runs that are gone are removed.
bool make_run_directory() {
  char *base = base_directory;
  std::int64_t length = -1;
  for (const char *variable : {"TEMP", "TMP", "TMPDIR"}) {
    length = tolvex::platform::environment_value(variable, base, sizeof base_directory);
    if (length >= 0) break;
  }
  if (length >= static_cast<std::int64_t>(sizeof base_directory)) return false;
  if (length <= 0 && !tolvex::platform::fallback_temp_directory(base, sizeof base_directory, base_made_for_run))
    return false;
  tolvex::platform::remove_stale_run_directories(base);
  std::string made;
  if (!tolvex::platform::make_run_directory(base, made) || made.size() >= sizeof run_directory) return false;
  const char separator = tolvex::platform::path_separator;
  std::snprintf(run_directory, sizeof run_directory, "%s", made.c_str());
  std::snprintf(run_slice, sizeof run_slice, "%s%ctoLvxTmp.tmp", made.c_str(), separator);
  std::snprintf(run_spool, sizeof run_spool, "%s%ctoLvxTmp.tmp.spool", made.c_str(), separator);
  return tolvex::platform::set_environment_value("TEMP", run_directory) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (const int status = read_options(argc, argv, options); status >= 0) return status;

  const bool own_directory = !names_temp_file(options.words);
  if (own_directory) {
    tolvex::platform::on_interruption(remove_run_files);
    if (!make_run_directory()) {
      std::fputs("tolvex: no private temporary directory could be made; name the file with -T\n", stderr);
      return TOLVEX_RUN_CREATE_ERROR;
    }
  }

  Screen screen;
  screen.show_progress = !options.quiet && tolvex::platform::is_terminal(stderr);
  const tolvex::CallSink sink{&screen, show_text, show_failure, show_progress};
  std::vector<const char *> words;
  for (const std::string &word : options.words) words.push_back(word.c_str());
  const tolvex::CallRules rules{!options.force};
  const int run_code = tolvex::run_words(0, words.data(), words.size(), sink, rules);
  clear_progress(screen);
  std::fflush(stdout);
  if (own_directory) {
    tolvex::platform::remove_run_directory(run_directory);
    if (base_made_for_run) tolvex::platform::remove_directory(base_directory);
  }
  return run_code;
}
