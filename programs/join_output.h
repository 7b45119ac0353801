// Where tolvex-join writes the restored file: why a name may not be
// written (a text being read, no regular file, an existing file without
// -f, a stored name not to be used unasked), and where to look for missing
// volumes, each with the option that would help.
#ifndef TOLVEX_JOIN_OUTPUT_H
#define TOLVEX_JOIN_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "join_texts.h"

namespace tolvex::join_program {

// Why the file may not go to `target` (a name or "-"), or empty: one of the
// texts read, something other than a file, or (without -f) a file that
// exists.
std::string target_refusal(const std::string &target, bool force, const TextsRead &texts);

// Why the name a file would be written under unasked is not used, and
// that -o gives one: "...; give -o OUT".
std::string own_name_refusal(const std::string &refusal);

// For each missing volume, what to look for: the file beside the first
// volume file among `texts` (those the set's own volumes were found in),
// else the message that holds it.
std::string missing_hint(const std::vector<std::uint32_t> &missing, std::uint32_t count,
                         const std::vector<std::string> &texts);

}  // namespace tolvex::join_program

#endif
