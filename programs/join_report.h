// What tolvex-join tells a person about the volumes: the index's notes,
// the problems of a restore that failed and the --list of a set, the
// joiner's words with the program's own advice added.
#ifndef TOLVEX_JOIN_REPORT_H
#define TOLVEX_JOIN_REPORT_H

#include <string>
#include <vector>

#include "join_options.h"
#include "base/sha256.h"
#include "joiner/restore.h"

namespace tolvex::join_program {

// What the index noted of the texts read (what held no volume, what it
// left out), the note of sets left out with how to choose one (--set).
void tell_gathering_notes(const joiner::Gathering &gathering);

// Problems of a restore that failed, and what became of the output.
void tell_failure(const joiner::Restored &restored, bool to_standard_output);

// The set a join restores among those found: the one --set names, else
// the first found; null when none is.
const joiner::FoundSet *chosen_set(const std::vector<joiner::FoundSet> &sets, const Options &options);

// --list: the file's volumes one by one, a summary, the volumes of other
// files or sets, then every other set found; with --sha256 then the digest
// the set's volumes carry.  Exit status 0 once listed.
int list_volumes(const joiner::Gathering &gathering, const Options &options);

// --sha256: "HEX  NAME" as sha256sum writes it, to `out`.
void print_sha256(std::FILE *out, const Sha256Digest &digest, const std::string &name);

}  // namespace tolvex::join_program

#endif
