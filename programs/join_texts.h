// The texts tolvex-join reads: each indexed once, standard input and the
// decoded mail parts through private spool files, and every text kept so
// that no output ever goes over one of them.
#ifndef TOLVEX_JOIN_TEXTS_H
#define TOLVEX_JOIN_TEXTS_H

#include <filesystem>
#include <string>
#include <vector>

#include "base/owned_file.h"
#include "base/platform.h"
#include "base/private_spool.h"
#include "joiner/index.h"

namespace tolvex::join_program {

// A private file of the join's: standard input copied so that it can be
// read twice (once to index it and once to restore the volumes in it), or
// the decoded mail parts that hold volumes.  Its owner removes it, here or
// where it was handed on; the Spool's end removes it when it still holds
// it, and its directory made for it, and takes its names off the list the
// interruption handler removes.
struct Spool {
  std::string path;            // the name made, or the last one tried
  std::string own_directory;  // the temporary directory, when made for this spool alone
  tolvex::OwnedFile held;     // the file's owner until handed on
  bool made = false;          // the file was made, whoever holds it now
  Spool() = default;
  Spool(const Spool &) = delete;
  Spool &operator=(const Spool &) = delete;
  ~Spool();
};

// Makes the spool in the temporary directory (make_private_spool); 0 or an
// errno.
int make_spool(Spool &spool);

// The texts read, so that no output ever goes over one of them: each file
// as the system knows it (a terminal or pipe is no text to keep), and by
// its full name for a file not there yet.
struct TextsRead {
  std::vector<tolvex::platform::FileIdentity> identities;
  std::vector<std::filesystem::path> paths;
};

// A name's full path without "." and ".." and, where it exists, links.
std::filesystem::path full_path(const std::string &name);

// Indexes a volume file, standard input through its spool; false (with a
// message) when it cannot be read.
bool gather_file(joiner::Gathering &gathering, const std::string &name, Spool &spool, TextsRead &texts);

}  // namespace tolvex::join_program

#endif
