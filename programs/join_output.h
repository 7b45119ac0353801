// Where tolvex-join writes the restored file: the name it takes unasked,
// and why a name may not be written (a text being read, no regular file,
// an existing file without -f, a partial file's name).
#ifndef TOLVEX_JOIN_OUTPUT_H
#define TOLVEX_JOIN_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "join_texts.h"

namespace tolvex::join_program {

// Why a name is never written, or null: a leftover of an interrupted write
// is never taken for an output.
const char *partial_refusal(const std::string &name);

// A source cut from standard input has no name of its own; its volumes were
// named after -o, so a volume file's name less its extension serves.  Empty
// for a text that is no volume file (standard input, a mailbox).
std::string name_from_volume(const std::string &volume);

// The name the file is written under unless -o gives one: its stored name,
// or for a file cut from standard input the name of the first text given,
// less its volume extension.  `refusal` tells why that name is not to be
// used unasked, and is empty when it may be.
std::string own_output_name(const std::string &stored, bool stored_as_utf8, const std::vector<std::string> &given,
                            std::string &refusal);

// Why the file may not go to `target` (a name or "-"), or empty: one of the
// texts read, something other than a file, or (without -f) a file that
// exists.
std::string target_refusal(const std::string &target, bool force, const TextsRead &texts);

// For each missing volume, what to look for: the file beside the first
// volume file given, else the message that holds it.
std::string missing_hint(const std::vector<std::uint32_t> &missing, std::uint32_t count,
                         const std::vector<std::string> &given);

}  // namespace tolvex::join_program

#endif
