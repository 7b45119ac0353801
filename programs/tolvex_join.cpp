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
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "joiner/join.h"
#include "base/platform.h"
#include "progress_line.h"
#include "base/display_name.h"
#include "base/name_text.h"
#include "base/replacement.h"
#include "base/volume_rules.h"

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
    "in the temporary directory while the join runs).\n"
    "  -o OUT, --output=OUT  write the file to OUT (\"-\": standard output)\n"
    "          instead of its stored name in the current directory (a name that\n"
    "          begins with a dot or holds controls is never used unasked; a file\n"
    "          cut from standard input is named after its volume file,\n"
    "          backup.tar.I01 giving backup.tar); the file is written by a\n"
    "          temporary name, flushed to disk and renamed only once verified.\n"
    "          With -o - each volume goes out once verified by its own checks,\n"
    "          and the exit status is 1 when the whole file's length or CRCs\n"
    "          then fail\n"
    "  -f, --force  replace an existing regular file.  Never, even with -f, is\n"
    "          a text being read written over, nor a device, FIFO or directory;\n"
    "          without -f a file made under the name while the join runs is\n"
    "          left as it is and the restored one kept under a name told\n"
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
    "  -h, --help  this text;  -V, --version  the program's version\n"
    "Letters may be grouped (-fq); -o takes the rest of its word or the next.\n"
    "On a terminal a progress line on standard error shows how far the\n"
    "restore has come.\n"
    "A VOLUME of \"-\" is standard input (copied to a private file in the\n"
    "temporary directory while it is read); one text may hold several volumes.\n"
    "The temporary directory is $TEMP, else $TMP, else $TMPDIR, else the\n"
    "user's own /tmp/tolvex-UID.\n"
    "Given one volume, the others are looked for beside it.  Files whose\n"
    "names begin with .tolvex-part- (left by an interrupted write) are never\n"
    "read nor written.  Only regular files are taken from beside a volume,\n"
    "and each text is read once however its volumes are named.\n"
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

// A usage error: one line that says what is wrong, and where to read more.
int usage_error(const std::string &what) {
  std::fprintf(stderr, "tolvex-join: %s\nTry 'tolvex-join --help' for more information.\n", what.c_str());
  return exit_usage;
}

// The options by their long names; a letter, where there is one, stands for
// the long option beside it.
struct OptionSpelling {
  char letter;  // '\0' for none
  std::string_view name;
  bool takes_value;
};
constexpr OptionSpelling option_spellings[] = {
    {'h', "--help", false},   {'V', "--version", false}, {'f', "--force", false}, {'q', "--quiet", false},
    {'\0', "--check", false}, {'\0', "--list", false},   {'o', "--output", true}, {'\0', "--set", true},
};

const OptionSpelling *spelling_of(std::string_view name, char letter) {
  for (const OptionSpelling &spelling : option_spellings)
    if (letter != '\0' ? spelling.letter == letter : spelling.name == name) return &spelling;
  return nullptr;
}

// One option with its value: 0 to go on, -1 when --help or --version ended
// the run, else the exit status.
int apply_option(std::string_view name, const std::string &value, Options &options) {
  if (name == "--help") {
    std::fputs(usage_text, stdout);
    return -1;
  }
  if (name == "--version") {
    std::printf("tolvex-join %s\n", TOLVEX_VERSION);
    return -1;
  }
  if (name == "--force") {
    options.force = true;
  } else if (name == "--quiet") {
    options.quiet = true;
  } else if (name == "--check") {
    options.check = true;
  } else if (name == "--list") {
    options.list = true;
  } else if (name == "--output") {
    options.output = value;
  } else if (name == "--set" && !parse_set(value, options)) {
    return usage_error("--set " + shown(value) + ": give the set's length and CRC-32 as --list shows them, LENGTH:CRC32");
  }
  return 0;
}

// 0 to go on, -1 when --help or --version ended the run, else the exit
// status.  Letters may be grouped (-fq); -o takes the rest of its word or
// the next word as its value (-oOUT, -o OUT, -fo OUT), a long option the
// text after '=' or the next word (--output=OUT, --output OUT).
int parse_options(int argc, char **argv, Options &options) {
  bool only_names = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (only_names || word == "-" || word.empty() || word[0] != '-') {
      options.volumes.push_back(word);
      continue;
    }
    if (word == "--") {
      only_names = true;
      continue;
    }
    if (word.compare(0, 2, "--") == 0) {
      const std::size_t equals = word.find('=');
      const std::string option = word.substr(0, equals);
      const OptionSpelling *spelling = spelling_of(option, '\0');
      if (spelling == nullptr) return usage_error("unknown option " + shown(option));
      if (!spelling->takes_value && equals != std::string::npos)
        return usage_error("option " + shown(option) + " takes no value");
      std::string value;
      if (spelling->takes_value) {
        if (equals != std::string::npos)
          value = word.substr(equals + 1);
        else if (i + 1 < argc)
          value = argv[++i];
        if (value.empty()) return usage_error("option " + option + " needs a value");
      }
      if (const int status = apply_option(spelling->name, value, options); status != 0) return status;
      continue;
    }
    for (std::size_t k = 1; k < word.size(); ++k) {
      const char letter = word[k];
      const OptionSpelling *spelling = spelling_of({}, letter);
      if (spelling == nullptr) return usage_error("unknown option " + shown(std::string("-") + letter));
      std::string value;
      if (spelling->takes_value) {
        value = k + 1 < word.size() ? word.substr(k + 1) : i + 1 < argc ? argv[++i] : "";
        if (value.empty()) return usage_error(std::string("option -") + letter + " needs a value");
      }
      if (const int status = apply_option(spelling->name, value, options); status != 0) return status;
      if (spelling->takes_value) break;  // the value took the rest of the word
    }
  }
  if (options.check && options.list) return usage_error("give --check or --list, not both");
  if (options.volumes.empty()) return usage_error("no volume named");
  return 0;
}

// Files of this run that an interruption (Ctrl-C, SIGTERM, a closed
// terminal) must not leave behind: the two spools, the temporary
// directories made for them, and the partial output.  A slot's name is
// written whole before it is marked, so the handler never takes half a
// name for a file to remove.
constexpr std::sig_atomic_t leftover_file = 1, leftover_directory = 2;
struct LeftoverSlot {
  char path[4096];
  volatile std::sig_atomic_t marked;  // 0, leftover_file or leftover_directory
};
LeftoverSlot leftovers[5];

void remove_leftovers() {
  for (const LeftoverSlot &slot : leftovers)
    if (slot.marked == leftover_file) tolvex::platform::remove_file(const_cast<const char *>(slot.path));
  for (const LeftoverSlot &slot : leftovers)
    if (slot.marked == leftover_directory) tolvex::platform::remove_directory(const_cast<const char *>(slot.path));
}

void mark_leftover(const std::string &path, std::sig_atomic_t kind = leftover_file) {
  for (LeftoverSlot &slot : leftovers) {
    if (slot.marked != 0) continue;
    if (path.size() >= sizeof slot.path) return;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.marked = kind;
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
  std::string own_directory;  // the temporary directory, when made for this spool alone
  tolvex::platform::PrivateFile held;
  Spool() = default;
  Spool(const Spool &) = delete;
  Spool &operator=(const Spool &) = delete;
  ~Spool() {
    const bool made = held.file != nullptr || held.lock != -1;
    if (!made && own_directory.empty()) return;
    if (held.file != nullptr) std::fclose(held.file);
    held.file = nullptr;
    tolvex::platform::hold_interruptions();
    if (made) {
      tolvex::platform::remove_file(path.c_str());
      unmark_leftover(path);
    }
    if (!own_directory.empty()) {
      tolvex::platform::remove_directory(own_directory.c_str());
      unmark_leftover(own_directory);
    }
    tolvex::platform::release_interruptions();
    tolvex::platform::release_private_file(held);
  }
};

// Makes the spool: a new owner-only file, never an existing one nor through
// a link; 0 or an errno.
int make_spool(Spool &spool) {
  unsigned char random[8];
  if (!tolvex::platform::random_bytes(random, sizeof random)) return EIO;
  std::string tag;
  for (unsigned char byte : random) tag += nusk::hex_text(byte, 2);
  char directory[4096];
  bool made_for_spool = false;
  tolvex::platform::hold_interruptions();
  if (!tolvex::platform::temp_directory(directory, sizeof directory, made_for_spool)) {
    tolvex::platform::release_interruptions();
    return ENAMETOOLONG;
  }
  if (made_for_spool) {
    spool.own_directory = directory;
    mark_leftover(spool.own_directory, leftover_directory);
  }
  spool.path = std::string(directory) + tolvex::platform::path_separator + "tolvex-join-" + tag + ".spool";
  errno = 0;
  const bool made = tolvex::platform::create_private_file(spool.path.c_str(), false, spool.held);
  const int error = errno != 0 ? errno : EIO;
  if (made) mark_leftover(spool.path);
  tolvex::platform::release_interruptions();
  return made ? 0 : error;
}

// Copies standard input into a new spool; 0 or an errno.  `writing` tells
// whether the spool (its making, a write or its flush) failed rather than
// standard input.
int spool_standard_input(Spool &spool, bool &writing) {
  writing = true;
  if (const int error = make_spool(spool); error != 0) return error;
  tolvex::platform::set_binary_mode(stdin);
  std::vector<char> block(1u << 20);
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(block.data(), 1, block.size(), stdin);
    if (got > 0 && std::fwrite(block.data(), 1, got, spool.held.file) != got) return errno != 0 ? errno : EIO;
    if (got < block.size()) break;
  }
  if (std::ferror(stdin)) {
    writing = false;
    return errno != 0 ? errno : EIO;
  }
  if (std::fflush(spool.held.file) != 0) return errno != 0 ? errno : EIO;
  return 0;
}

// The texts read, so that no output ever goes over one of them: each file
// as the system knows it (a terminal or pipe is no text to keep), and by
// its full name for a file not there yet.
struct TextsRead {
  std::vector<tolvex::platform::FileIdentity> identities;
  std::vector<std::filesystem::path> paths;
};

// A name's full path without "." and ".." and, where it exists, links.
std::filesystem::path full_path(const std::string &name) {
  std::error_code ignored;
  std::filesystem::path path = std::filesystem::weakly_canonical(name, ignored);
  if (path.empty()) path = std::filesystem::absolute(name, ignored).lexically_normal();
  return path;
}

// Indexes a volume file, standard input through its spool; false (with a
// message) when it cannot be read.
bool gather_file(tolvex::joiner::Gathering &gathering, const std::string &name, Spool &spool, TextsRead &texts) {
  int error = 0;
  bool writing = false;
  if (name == "-") {
    if (tolvex::platform::stream_size(stdin) >= 0) texts.identities.push_back(tolvex::platform::descriptor_identity(0));
    error = spool.path.empty() ? spool_standard_input(spool, writing) : 0;
    if (error == 0) error = tolvex::joiner::gather_file(gathering, "standard input", spool.path);
  } else {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(name, ignored))
      texts.identities.push_back(tolvex::platform::name_identity(name.c_str()));
    texts.paths.push_back(full_path(name));
    error = tolvex::joiner::gather_file(gathering, name, name);
  }
  if (error != 0 && writing) {
    std::fprintf(stderr, "tolvex-join: standard input cannot be copied to %s: %s\n", shown(spool.path).c_str(),
                 std::strerror(error));
    return false;
  }
  if (error != 0) {
    std::fprintf(stderr, "tolvex-join: %s: cannot be read: %s\n", shown(name).c_str(), std::strerror(error));
    return false;
  }
  return true;
}

// Why `target` may not be written because it is one of the texts read (by
// identity, or by name before it exists); null when it is none of them.
const char *clash_with_texts(const std::string &target, const TextsRead &texts) {
  const tolvex::platform::FileIdentity output = target == "-" ? tolvex::platform::descriptor_identity(1)
                                                              : tolvex::platform::name_identity(target.c_str());
  for (const tolvex::platform::FileIdentity &text : texts.identities)
    if (output == text) return "is one of the texts the volumes are read from";
  if (target != "-")
    for (const std::filesystem::path &text : texts.paths)
      if (full_path(target) == text) return "is one of the texts the volumes are read from";
  return nullptr;
}

bool exists(const std::string &name) {
  std::error_code ignored;
  return std::filesystem::symlink_status(name, ignored).type() != std::filesystem::file_type::not_found;
}

// A device, FIFO, socket or directory at the name (or at the end of the link
// it is): a restored file never takes its place, even with -f.
bool exists_as_no_regular_file(const std::string &name) {
  std::error_code ignored;
  std::filesystem::file_type type = std::filesystem::symlink_status(name, ignored).type();
  if (type == std::filesystem::file_type::symlink) type = std::filesystem::status(name, ignored).type();
  return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular &&
         type != std::filesystem::file_type::symlink && type != std::filesystem::file_type::none;
}

// A stored name is used only when it names a file in the current directory.
bool plain_file_name(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name != "-" && tolvex::final_component(name) == 0;
}

// Turns a stored name into this system's name for the file; why it may not
// be written under unasked, or null.  A name that would not show as it is
// (controls, invalid bytes, a NUL that would cut it) is refused.  One marked
// as UTF-8 is judged as that text, separators included, and then given the
// system's form; any other keeps the bytes it was stored with.
const char *local_name(bool stored_as_utf8, std::string &name) {
  constexpr const char *no_plain_text = "holds bytes that are no plain text";
  if (!stored_as_utf8) return tolvex::shows_as_is(name) ? nullptr : no_plain_text;
  if (!tolvex::shows_as_is(name, tolvex::NameRule::posix)) return no_plain_text;
  if (name.find_first_of(tolvex::platform::name_separators) != std::string::npos) return "is no plain file name";
  std::string converted;
  if (!tolvex::platform::name_from_utf8(name, converted)) return "has characters this system cannot name";
  name = std::move(converted);
  return nullptr;
}

// Why a name is never written, or null: a leftover of an interrupted write
// is never taken for an output.
const char *partial_refusal(const std::string &name) {
  return tolvex::is_partial_name(name) ? "names a partial file (its name begins with .tolvex-part-)" : nullptr;
}

// Why a name that came with the volumes is no name to write under unasked,
// or null; `name` becomes this system's name for the file.  A name that
// would not show as it is (controls, format and direction controls, invalid
// bytes, a NUL that would cut it) could pass for another; one beginning
// with a dot would plant a hidden file such as .profile.
const char *stored_name_refusal(bool stored_as_utf8, std::string &name) {
  if (const char *why = local_name(stored_as_utf8, name); why != nullptr) return why;
  if (!plain_file_name(name)) return "is no plain file name";
  if (const char *why = partial_refusal(name); why != nullptr) return why;
  if (name[0] == '.') return "begins with a dot (a hidden file)";
  return nullptr;
}

// A source cut from standard input has no name of its own; its volumes were
// named after -o, so a volume file's name less its extension serves.  Empty
// for a text that is no volume file (standard input, a mailbox).
std::string name_from_volume(const std::string &volume) {
  if (volume == "-") return "";
  std::string name = volume.substr(tolvex::final_component(volume));
  bool upper = true;
  if (name.size() <= tolvex::extension_length || !tolvex::ends_with_volume_extension(name, upper)) return "";
  name.resize(name.size() - tolvex::extension_length);
  return name;
}

// The name the file is written under unless -o gives one: its stored name,
// or for a file cut from standard input the name of the first text given,
// less its volume extension.  `refusal` tells why that name is not to be
// used unasked, and is empty when it may be.
std::string own_output_name(const std::string &stored, bool stored_as_utf8, const std::vector<std::string> &given,
                            std::string &refusal) {
  refusal.clear();
  if (stored == "-") {
    std::string name = given.empty() ? "" : name_from_volume(given.front());
    if (name.empty()) {
      refusal = "the file was cut from standard input and stores no name, and the first text given is no volume "
                "file (NAME.I01) to take one from; give -o OUT";
      return name;
    }
    if (const char *why = stored_name_refusal(false, name); why != nullptr)
      refusal = "the name \"" + shown(name) + "\" taken from " + shown(given.front()) + " " + why + "; give -o OUT";
    return name;
  }
  std::string name = stored;
  if (const char *why = stored_name_refusal(stored_as_utf8, name); why != nullptr)
    refusal = "the stored name \"" + shown(stored) + "\" " + why + "; give -o OUT";
  return name;
}

// Why the file may not go to `target` (a name or "-"), or empty: one of the
// texts read, something other than a file, or (without -f) a file that
// exists.
std::string target_refusal(const std::string &target, bool force, const TextsRead &texts) {
  if (const char *why = clash_with_texts(target, texts); why != nullptr)
    return (target == "-" ? std::string("standard output") : shown(target)) + " " + why +
           "; nothing is ever written over them, give another -o";
  if (target == "-") return "";
  if (exists_as_no_regular_file(target))
    return shown(target) + " exists and is no regular file; give another name (-o - writes to standard output)";
  if (!force && exists(target)) return shown(target) + " already exists; give -f to replace it";
  return "";
}

// For each missing volume, what to look for: the file beside the first
// volume file given, else the message that holds it.
std::string missing_hint(const std::vector<std::uint32_t> &missing, std::uint32_t count,
                         const std::vector<std::string> &given) {
  std::vector<std::string> names;
  for (const std::string &text : given)
    if (!name_from_volume(text).empty()) {
      names = tolvex::joiner::sibling_names(text, missing);
      break;
    }
  constexpr std::size_t listed = 4;
  std::vector<std::string> items;
  for (std::size_t i = 0; i < missing.size() && i < listed; ++i)
    items.push_back(i < names.size() ? shown(names[i])
                                     : "the message holding volume " + std::to_string(missing[i]) + " of " +
                                           std::to_string(count));
  if (missing.size() > listed) items.push_back(std::to_string(missing.size() - listed) + " more");
  std::string hint;
  for (std::size_t i = 0; i < items.size(); ++i)
    hint += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return "look for " + hint + " and give " + (missing.size() == 1 ? "it" : "them") +
         " too; tolvex-join --list VOLUME... tells where each volume was found";
}

using tolvex::programs::clear_progress;
using tolvex::programs::ProgressLine;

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

// Problems of a restore that failed, and what became of the output.
void tell_failure(const tolvex::joiner::Restored &restored, bool to_standard_output) {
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
bool verify_only(const tolvex::joiner::Gathering &gathering, tolvex::joiner::Restored &restored, ProgressLine &line) {
  const bool ok =
      tolvex::joiner::restore_to(gathering, restored, [](const unsigned char *, std::size_t) { return 0; }, progress_sink(line));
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
int restore_into(const tolvex::joiner::Gathering &gathering, const std::string &name, bool force, tolvex::joiner::Restored &restored,
                 ProgressLine &line, std::string &kept) {
  if (name == "-") {
    tolvex::platform::set_binary_mode(stdout);
    tolvex::joiner::restore_to(
        gathering, restored,
        [](const unsigned char *data, std::size_t count) {
          errno = 0;
          if (std::fwrite(data, 1, count, stdout) != count || std::fflush(stdout) != 0) return errno != 0 ? errno : EIO;
          return 0;
        },
        progress_sink(line), true);
    clear_progress(line);
    return restored.sink_error;
  }
  tolvex::Replacement file;
  tolvex::platform::hold_interruptions();
  const int opened = tolvex::open_replacement(file, name);
  if (opened == 0) mark_leftover(file.temp);
  file.keep_existing = !force;
  file.durable = true;
  tolvex::platform::release_interruptions();
  if (opened != 0) {
    verify_only(gathering, restored, line);
    return restored.problems.empty() ? opened : 0;
  }
  const bool ok = tolvex::joiner::restore_to(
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
  if (file.kept_temp) kept = file.temp;
  return ok ? error : restored.sink_error;
}

// "NAME restored: 1234 bytes from 2 volumes, CRC-16 ... verified", with
// `done` for "restored".
std::string summary_text(const std::string &name, const char *done, const tolvex::joiner::Restored &restored) {
  const std::uint32_t volumes = std::max<std::uint32_t>(restored.file.volume_count, 1);
  std::string summary = shown(name) + " " + done + ": " + std::to_string(restored.written) + " bytes from " +
                        std::to_string(volumes) + (volumes == 1 ? " volume" : " volumes") + ", CRC-16 " +
                        nusk::hex_text(restored.file.file_crc16, 4) + " and CRC-32 " +
                        nusk::hex_text(restored.file.file_crc32, 8) + " verified";
  if (restored.rebuilt_lines != 0) summary += "; " + std::to_string(restored.rebuilt_lines) + " damaged lines rebuilt";
  return summary;
}

std::string volume_state(const tolvex::joiner::SurveyedVolume &volume) {
  std::string faults;
  for (const std::string &fault : volume.faults) faults += (faults.empty() ? "" : "; ") + fault;
  switch (volume.state) {
    case tolvex::joiner::VolumeState::complete: return "complete";
    case tolvex::joiner::VolumeState::rebuilt:
      return std::to_string(volume.rebuilt_lines) + (volume.rebuilt_lines == 1 ? " damaged line" : " damaged lines") +
             " rebuilt";
    case tolvex::joiner::VolumeState::beyond_repair: return "damaged beyond repair (" + faults + ")";
    case tolvex::joiner::VolumeState::unreadable: return "unreadable (" + faults + ")";
    case tolvex::joiner::VolumeState::missing: break;
  }
  return "missing";
}

// "; volume 3 missing", "; volumes 2 and 5 damaged beyond repair"; empty
// for no volume.
std::string volumes_that(const std::vector<std::uint64_t> &numbers, const char *what) {
  if (numbers.empty()) return "";
  return std::string(numbers.size() == 1 ? "; volume " : "; volumes ") + tolvex::joiner::number_list(numbers) + " " + what;
}

// "LENGTH:CRC32", as --set takes it.
std::string set_text(std::uint32_t length, std::uint32_t crc32) {
  return std::to_string(length) + ":" + nusk::hex_text(crc32, 8);
}

// The set a join restores among those found: the one --set names, else
// the first found; null when none is.
const tolvex::joiner::FoundSet *chosen_set(const std::vector<tolvex::joiner::FoundSet> &sets, const Options &options) {
  for (const tolvex::joiner::FoundSet &set : sets)
    if (!options.set_chosen || (set.file_length == options.set_length && set.file_crc32 == options.set_crc32))
      return &set;
  return nullptr;
}

// --list: the file's volumes one by one, a summary, the volumes of other
// files or sets, then every other set found.  Exit status 0 once listed.
int list_volumes(const tolvex::joiner::Gathering &gathering) {
  tolvex::joiner::Survey survey;
  if (!tolvex::joiner::survey_volumes(gathering, survey)) {
    for (const std::string &problem : survey.problems) std::fprintf(stderr, "tolvex-join: %s\n", problem.c_str());
    return exit_not_restored;
  }
  const auto count = static_cast<std::uint32_t>(survey.volumes.size());
  std::printf("%s: %llu bytes in %u %s (set %s)\n",
              survey.named ? shown(survey.file.name).c_str() : "a file whose name no header tells",
              static_cast<unsigned long long>(survey.file.file_length), count, count == 1 ? "volume" : "volumes",
              set_text(survey.file.file_length, survey.file.file_crc32).c_str());
  std::vector<std::uint64_t> missing, beyond_repair, unreadable;
  for (const tolvex::joiner::SurveyedVolume &volume : survey.volumes) {
    std::string where;
    for (const std::string &name : volume.found_in) where += (where.empty() ? "" : ", ") + shown(name);
    std::printf("volume %u of %u: %s%s\n", volume.volume_no, count, where.empty() ? "" : (where + ": ").c_str(),
                volume_state(volume).c_str());
    if (volume.state == tolvex::joiner::VolumeState::missing) missing.push_back(volume.volume_no);
    if (volume.state == tolvex::joiner::VolumeState::beyond_repair) beyond_repair.push_back(volume.volume_no);
    if (volume.state == tolvex::joiner::VolumeState::unreadable) unreadable.push_back(volume.volume_no);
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
  for (const tolvex::joiner::FoundSet &set : tolvex::joiner::found_sets(gathering)) {
    if (set.file_length == survey.file.file_length && set.file_crc32 == survey.file.file_crc32) continue;
    std::printf("other set %s: %s, %u of %u %s found (choose it with --set %s)\n",
                set_text(set.file_length, set.file_crc32).c_str(),
                set.named ? shown(set.name).c_str() : "a file whose name no header tells", set.volumes_found,
                set.volume_count, set.volume_count == 1 ? "volume" : "volumes",
                set_text(set.file_length, set.file_crc32).c_str());
  }
  return exit_restored;
}

// The join itself; main adds what ends it when memory runs out.
int join(int argc, char **argv) {
  Options options;
  const int parsed = parse_options(argc, argv, options);
  if (parsed != 0) return parsed < 0 ? exit_restored : parsed;

  if (const char *why = partial_refusal(options.output); why != nullptr) {
    std::fprintf(stderr, "tolvex-join: -o %s %s; give another name\n", shown(options.output).c_str(), why);
    return exit_not_written;
  }

  tolvex::platform::on_interruption(remove_leftovers);
  Spool spool, parts_spool;
  tolvex::joiner::Gathering gathering;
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
    const std::string target = own_output_name(set->name, set->name_utf8, read, refusal);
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
    for (const std::string &note : gathering.notes) std::fprintf(stderr, "tolvex-join: %s\n", note.c_str());
    std::fflush(stderr);
    return list_volumes(gathering);
  }
  ProgressLine progress;
  tolvex::programs::start_progress(progress, options.quiet);

  tolvex::joiner::Restored restored;
  const bool planned = tolvex::joiner::plan_restore(gathering, restored);
  for (const std::string &note : gathering.notes) std::fprintf(stderr, "tolvex-join: %s\n", note.c_str());
  for (const std::string &note : restored.notes) std::fprintf(stderr, "tolvex-join: %s\n", note.c_str());
  if (!planned) {
    const std::vector<std::uint32_t> still_missing = tolvex::joiner::missing_volumes(gathering);
    const std::vector<tolvex::joiner::FoundSet> sets = tolvex::joiner::found_sets(gathering);
    if (const tolvex::joiner::FoundSet *set = chosen_set(sets, options); set != nullptr && !still_missing.empty())
      restored.problems.push_back(missing_hint(still_missing, set->volume_count, read));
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
    if (name == "-" && !read.empty() && !name_from_volume(read.front()).empty()) name = name_from_volume(read.front());
    if (!options.quiet) std::printf("tolvex-join: %s\n", summary_text(name, "would be restored", restored).c_str());
    return exit_restored;
  }

  std::string target = options.output;
  std::string refusal;
  if (target.empty()) target = own_output_name(restored.file.name, restored.file.name_utf8, read, refusal);
  if (refusal.empty()) refusal = target_refusal(target, options.force, texts);
  if (!refusal.empty()) {
    // Volumes that do not give the file back say so first.
    if (!verify_only(gathering, restored, progress)) {
      tell_failure(restored, false);
      return exit_not_restored;
    }
    std::fprintf(stderr, "tolvex-join: %s\n", refusal.c_str());
    return exit_not_written;
  }
  std::string kept;
  const int error = restore_into(gathering, target, options.force, restored, progress, kept);
  if (!kept.empty()) {
    std::fprintf(stderr,
                 "tolvex-join: %s was made by another program while the join ran and is left as it was; the restored "
                 "and verified file is kept as %s: rename it, or join again with -f\n",
                 shown(target).c_str(), shown(kept).c_str());
    return exit_not_written;
  }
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

}  // namespace

int main(int argc, char **argv) {
  // What the index keeps is bounded and each volume is allocated once its
  // lines were seen, but a limit on memory may still be below what a volume
  // needs: the run then ends like any failure, its spools (removed as the
  // join unwinds) and partial output gone.
  tolvex::platform::write_failures_as_errors();
  try {
    return join(argc, argv);
  } catch (const std::bad_alloc &) {
    remove_leftovers();
    std::fputs("tolvex-join: out of memory; nothing was written\n", stderr);
    return exit_not_restored;
  }
}
