/*
 * Gets each named text indexed and records what was read, so that an output can later be checked
 * against it. gather_file indexes a named file directly, while standard input is first copied into
 * a Spool and indexed from there by path. Making and ending a Spool both hold interruptions, so
 * that what is on disk and what is marked for removal change together.
 */
#include "join_texts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/name_text.h"
#include "cleanup.h"
#include "join_options.h"
#include "programs/platform.h"

namespace tolvex::join_program {

using programs::Leftover;
using programs::mark_leftover;
using programs::unmark_leftover;

Spool::~Spool() {
  // Nothing was made, so there is nothing to remove or unmark.
  if (!made && own_directory.empty()) return;
  tolvex::program_platform::hold_interruptions();
  // The file has to go before its directory, since only an empty directory can be removed.
  held.reset();  // closed and removed, its claim given up, unless handed on
  if (made) unmark_leftover(path);
  if (!own_directory.empty()) {
    tolvex::platform::remove_directory(own_directory.c_str());
    unmark_leftover(own_directory);
  }
  tolvex::program_platform::release_interruptions();
}

int make_spool(Spool &spool) {
  char directory[4096];
  bool made_for_spool = false;
  // Held from before anything is made until it is marked; each way out must release it again.
  tolvex::program_platform::hold_interruptions();
  if (!tolvex::platform::temp_directory(directory, sizeof directory, made_for_spool)) {
    tolvex::program_platform::release_interruptions();
    return ENAMETOOLONG;
  }
  if (made_for_spool) {
    // Recorded before the file is tried, so the destructor removes the directory even if making
    // the file fails.
    spool.own_directory = directory;
    mark_leftover(spool.own_directory, Leftover::directory);
  }
  const std::string stem = std::string(directory) + tolvex::platform::path_separator + "tolvex-join-";
  const int error = tolvex::make_private_spool(spool.held, spool.path, stem, ".spool");
  // The path may be set after a failure too, so only this flag says that a file exists.
  spool.made = error == 0;
  if (spool.made) mark_leftover(spool.path);
  tolvex::program_platform::release_interruptions();
  return error;
}

namespace {

// Copies standard input into a new spool; 0 or an errno.  `writing` tells
// whether the spool (its making, a write or its flush) failed rather than
// standard input.
int spool_standard_input(Spool &spool, bool &writing) {
  // True from the start, so that a failed making, write or flush counts against the spool; only a
  // read error clears it.
  writing = true;
  if (const int error = make_spool(spool); error != 0) return error;
  tolvex::platform::set_binary_mode(stdin);
  std::vector<char> block(1u << 20);
  for (;;) {
    // Cleared so that an old errno is not reported; a failure that sets none becomes EIO.
    errno = 0;
    const std::size_t got = std::fread(block.data(), 1, block.size(), stdin);
    if (got > 0 && std::fwrite(block.data(), 1, got, spool.held.get()) != got) return errno != 0 ? errno : EIO;
    // A short read means the end or an error, told apart below; its bytes have already been
    // written.
    if (got < block.size()) break;
  }
  if (std::ferror(stdin)) {
    writing = false;
    return errno != 0 ? errno : EIO;
  }
  // The copy is indexed by its path, so bytes still in this stream's buffer would be missed.
  if (std::fflush(spool.held.get()) != 0) return errno != 0 ? errno : EIO;
  return 0;
}

}  // namespace

// A name's full path without "." and ".." and, where it exists, links.
std::filesystem::path full_path(const std::string &name) {
  std::error_code ignored;
  std::filesystem::path path = std::filesystem::weakly_canonical(name, ignored);
  // Used when the links cannot be resolved: the name is then only made absolute and tidied as
  // text.
  if (path.empty()) path = std::filesystem::absolute(name, ignored).lexically_normal();
  return path;
}

// Indexes a volume file, standard input through its spool; false (with a
// message) when it cannot be read.
bool gather_file(joiner::Gathering &gathering, const std::string &name, Spool &spool, TextsRead &texts) {
  int error = 0;
  bool writing = false;
  if (name == "-") {
    if (tolvex::platform::stream_size(stdin) >= 0) texts.identities.push_back(tolvex::platform::descriptor_identity(0));
    // After a copy, a second "-" finds the path set and uses the same spool, as standard input has
    // already been read to its end.
    error = spool.path.empty() ? spool_standard_input(spool, writing) : 0;
    if (error == 0) error = joiner::gather_file(gathering, "standard input", spool.path);
  } else {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(name, ignored))
      texts.identities.push_back(tolvex::platform::name_identity(name.c_str()));
    // Recorded even if the file is absent or unreadable, where no identity is taken.
    texts.paths.push_back(full_path(name));
    error = joiner::gather_file(gathering, name, name);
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

}  // namespace tolvex::join_program
