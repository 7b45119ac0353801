// The name a restored file is saved under unasked, and why a name may not
// be: the same judgement in tolvex-join and in the restore page.
#ifndef TOLVEX_JOINER_SAVE_NAME_H
#define TOLVEX_JOINER_SAVE_NAME_H

#include <string>
#include <vector>

namespace tolvex::joiner {

// Why a name is never written, or null: a leftover of an interrupted write
// is never taken for an output.
const char *partial_refusal(const std::string &name);

// A source cut from standard input has no name of its own; its volumes were
// named after -o, so a volume file's name less its extension serves.  Empty
// for a text that is no volume file (standard input, a mailbox).
std::string name_from_volume(const std::string &volume);

// The name the file is written under unless another is given: its stored
// name, or for a file cut from standard input the name of the first of
// `texts` that is a volume file, less its volume extension.  `texts` are
// those the file's own volumes were found in (texts_of_set), never another
// set's.  `refusal` tells why that name is not to be used unasked
// ("...; give -o OUT"), and is empty when it may be.
std::string own_output_name(const std::string &stored, bool stored_as_utf8, const std::vector<std::string> &texts,
                            std::string &refusal);

}  // namespace tolvex::joiner

#endif
