// The name a restored file is saved under unasked, and why a name may not
// be: the same judgement in tolvex-join and in the restore page.
#ifndef TOLVEX_JOINER_SAVE_NAME_H
#define TOLVEX_JOINER_SAVE_NAME_H

#include <cstddef>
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
// set's.  `refusal` tells why that name is not to be used unasked (what
// names another is each program's own), and is empty when it may be.
std::string own_output_name(const std::string &stored, bool stored_as_utf8, const std::vector<std::string> &texts,
                            std::string &refusal);

// The longest name, in bytes, the restore page offers to save under.  A
// browser saves under names of its own as well: Chromium writes NAME and
// ".crdownload" (11 bytes more) until the file is complete, and NAME (1),
// NAME (2) ... when the name is taken, and a name past 255 bytes is saved
// by no system; Chromium saved nothing under a name past 244 bytes, and
// Firefox cut one of 255.  200 leaves room for both.
inline constexpr std::size_t browser_name_bytes = 200;

// `name` as the restore page offers it: unchanged up to
// browser_name_bytes, else shortened to that, an ellipsis in place of what
// is cut, keeping its extension (from its last dot, up to 16 bytes) and
// never cutting a UTF-8 character.  `note` then says so, else it is empty.
std::string browser_save_name(const std::string &name, std::string &note);

}  // namespace tolvex::joiner

#endif
