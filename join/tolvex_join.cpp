// tolvex-join [-o OUT] [-f] VOLUME...: restores a file from its nusk volumes.
// Exit status: 0 restored and verified, 1 the volumes do not give the file
// back, 2 wrong usage, 3 the file could not be written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "join/join.h"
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
    "usage: tolvex-join [-o OUT] [-f] VOLUME...\n"
    "Restores a file from its nusk volumes (name.I01, name.I02, ...).\n"
    "  -o OUT  write the file to OUT (\"-\": standard output) instead of its\n"
    "          original name in the current directory\n"
    "  -f      replace an existing file\n"
    "A VOLUME of \"-\" is standard input; one text may hold several volumes.\n"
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
  std::vector<std::string> volumes;
};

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
    } else if (word == "-f") {
      options.force = true;
    } else if (word == "-o" && i + 1 < argc) {
      options.output = argv[++i];
    } else if (word.size() > 2 && word.compare(0, 2, "-o") == 0) {
      options.output = word.substr(2);
    } else {
      std::fprintf(stderr, "tolvex-join: %s: unknown option or missing value\n%s", shown(word).c_str(), usage_text);
      return exit_usage;
    }
  }
  if (options.volumes.empty()) {
    std::fputs(usage_text, stderr);
    return exit_usage;
  }
  return 0;
}

bool read_whole(const std::string &name, std::string &text) {
  std::FILE *file = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool ok = !std::ferror(file);
  if (file != stdin) std::fclose(file);
  return ok;
}

// Reads a volume file into the gathering; false (with a message) when it
// cannot be read.
bool gather_file(nusk::Gathering &gathering, const std::string &name) {
  std::string text;
  errno = 0;
  if (!read_whole(name, text)) {
    std::fprintf(stderr, "tolvex-join: %s: cannot be read: %s\n", shown(name).c_str(), std::strerror(errno));
    return false;
  }
  nusk::gather_text(gathering, name == "-" ? "standard input" : name, text);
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

// Writes the file so that its name never holds a partial file; "-" is
// standard output.  0 or an errno.
int write_file(const std::string &name, const nusk::Bytes &data) {
  if (name == "-") {
    tolvex::platform::set_binary_mode(stdout);
    if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() || std::fflush(stdout) != 0)
      return errno != 0 ? errno : EIO;
    return 0;
  }
  tolvex::Replacement file;
  if (const int error = tolvex::open_replacement(file, name); error != 0) return error;
  const int error = std::fwrite(data.data(), 1, data.size(), file.file) != data.size() ? (errno != 0 ? errno : EIO) : 0;
  return tolvex::finish_replacement(file, error);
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

  nusk::Gathering gathering;
  std::vector<std::string> read;
  for (const std::string &name : options.volumes) {
    if (name != "-" && tolvex::is_partial_name(name))
      std::fprintf(stderr, "tolvex-join: %s: skipped: a partial file left by an interrupted write\n",
                   shown(name).c_str());
    else if (gather_file(gathering, name))
      read.push_back(name);
  }
  // Volumes not named are looked for beside the named ones.
  const std::vector<std::uint32_t> missing = nusk::missing_volumes(gathering);
  for (std::size_t i = 0, given = read.size(); i < given && !missing.empty(); ++i)
    for (const std::string &sibling : nusk::sibling_names(read[i], missing))
      if (exists(sibling)) gather_file(gathering, sibling);

  nusk::Restored restored;
  const bool ok = nusk::restore_file(gathering, restored);
  for (const std::string &note : gathering.notes) std::fprintf(stderr, "tolvex-join: %s\n", note.c_str());
  for (const std::string &note : restored.notes) std::fprintf(stderr, "tolvex-join: %s\n", note.c_str());
  if (!ok) {
    for (const std::string &problem : restored.problems) std::fprintf(stderr, "tolvex-join: %s\n", problem.c_str());
    std::fputs("tolvex-join: nothing was written\n", stderr);
    return exit_not_restored;
  }

  std::string target = options.output;
  if (target.empty()) {
    target = restored.file.name;
    if (target == "-" && !read.empty()) target = name_from_volume(read.front());
    // A name that would not show as it is (controls, invalid bytes, a NUL
    // that would cut it) is no name to write under unasked.
    const char *why = !tolvex::shows_as_is(target) ? "holds bytes that are no plain text"
                      : !plain_file_name(target)   ? "is no plain file name"
                                                   : partial_refusal(target);
    if (why != nullptr) {
      std::fprintf(stderr, "tolvex-join: the stored name \"%s\" %s; give -o OUT\n", shown(target).c_str(), why);
      return exit_not_written;
    }
  }
  if (target != "-" && !options.force && exists(target)) {
    std::fprintf(stderr, "tolvex-join: %s already exists; give -f to replace it\n", shown(target).c_str());
    return exit_not_written;
  }
  if (const int error = write_file(target, restored.data); error != 0) {
    std::fprintf(stderr, "tolvex-join: %s: cannot be written: %s\n", shown(target).c_str(), std::strerror(error));
    return exit_not_written;
  }
  const std::uint32_t volumes = std::max<std::uint32_t>(restored.file.volume_count, 1);
  std::string summary = shown(target) + " restored: " + std::to_string(restored.data.size()) + " bytes from " +
                        std::to_string(volumes) + (volumes == 1 ? " volume" : " volumes") + ", CRC-16 " + nusk::hex_text(restored.file.file_crc16, 4) + " and CRC-32 " +
                        nusk::hex_text(restored.file.file_crc32, 8) + " verified";
  if (restored.rebuilt_lines != 0) summary += "; " + std::to_string(restored.rebuilt_lines) + " damaged lines rebuilt";
  std::fprintf(target == "-" ? stderr : stdout, "tolvex-join: %s\n", summary.c_str());
  return exit_restored;
}
