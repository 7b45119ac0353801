// tolvex [--help] [--version] [--quiet] [--] WORD...: cuts files into
// numbered text volumes.  The words are the splitter's command; what it
// says goes out as it happens: notes and volume lines on standard output,
// failures on standard error, progress on a terminal.  The exit status is
// the run code.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/call.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "programs/progress_line.h"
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
    "           private directory of this run in the temporary directory: $TEMP,\n"
    "           else $TMP, else $TMPDIR, else the user's own /tmp/tolvex-UID)\n"
    "  -O N     a tag byte passed to the encoder\n"
    "Options of this program (up to a \"--\"; after it every word is a file):\n"
    "  --quiet  no progress line and no notes (crc check.., the volume lines);\n"
    "           failures still go to standard error\n"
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
  std::vector<std::string> words;  // for the splitter
};

// What the program shows while the call runs.
struct Screen {
  bool quiet = false;  // no notes, no progress line
  tolvex::programs::ProgressLine progress;
};

void show_text(void *context, const char *bytes, std::size_t count) {
  auto &screen = *static_cast<Screen *>(context);
  if (screen.quiet) return;
  tolvex::programs::show_note(screen.progress, stdout, bytes, count);
}

// "tolvex: SUBJECT: what failed: reason".
void show_failure(void *context, const char *subject, const char *message, int error) {
  auto &screen = *static_cast<Screen *>(context);
  tolvex::programs::clear_progress(screen.progress);
  std::fflush(stdout);
  std::string line = std::string("tolvex: ") + subject;
  if (*message != '\0') line += std::string(": ") + (message[0] == ':' ? message + 1 : message);
  if (error != 0) line += std::string(": ") + std::strerror(error);
  line += '\n';
  tolvex::platform::write_message_text(stderr, line.c_str());
}

// "43%  1.2 MiB  volume 3 of 7  5.0 MiB/s" after the source's name.
void show_progress(void *context, const tolvex::Progress &progress) {
  auto &line = static_cast<Screen *>(context)->progress;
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
char run_lock[4096 + 32];

void remove_run_files() {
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
  Options options;
  if (const int status = read_options(argc, argv, options); status >= 0) return status;

  const bool own_directory = !names_temp_file(options.words);
  tolvex::platform::RunDirectory run;
  if (own_directory) {
    tolvex::platform::on_interruption(remove_run_files);
    if (!make_run_directory(run)) {
      std::fputs("tolvex: no private temporary directory could be made; name the file with -T\n", stderr);
      if (base_made_for_run) tolvex::platform::remove_directory(base_directory);
      return TOLVEX_RUN_CREATE_ERROR;
    }
  }

  Screen screen;
  screen.quiet = options.quiet;
  tolvex::programs::start_progress(screen.progress, options.quiet);
  const tolvex::CallSink sink{&screen, show_text, show_failure, show_progress};
  std::vector<const char *> words;
  for (const std::string &word : options.words) words.push_back(word.c_str());
  const int run_code = tolvex::run_words(0, words.data(), words.size(), sink);
  tolvex::programs::clear_progress(screen.progress);
  std::fflush(stdout);
  if (own_directory) {
    tolvex::platform::remove_run_directory(run);
    if (base_made_for_run) tolvex::platform::remove_directory(base_directory);
  }
  return run_code;
}
