// A private file of a run's, which it writes and reads back: the slice of a
// source when the default temporary name is taken, standard input and the
// decoded mail parts of a join, the page's spools.  One maker for all of
// them, so that every such name is made the same safe way.
#ifndef TOLVEX_PRIVATE_SPOOL_H
#define TOLVEX_PRIVATE_SPOOL_H

#include <cstddef>
#include <string>
#include <string_view>

#include "base/owned_file.h"

namespace tolvex {

// Letters and digits of a spool's name that make it the run's alone.
inline constexpr std::size_t spool_tag_length = 6;

// Makes a new spool named `path_stem`, six random letters and digits, then
// `suffix` (the stem begins with the run's temporary directory): created
// exclusively, never over an existing file nor through a link, owner-only,
// open for writing and reading back.  A name already taken is passed over
// for another, a few times.  `spool` lets go of what it held first, then
// holds the new file as made by it: its end closes the file and removes
// the name.  0, or the errno of the last try (EEXIST when every name tried
// was taken, EIO when the system gives no random bytes).  `name` is the
// name made, or the last one tried.
int make_private_spool(OwnedFile &spool, std::string &name, std::string_view path_stem, std::string_view suffix);

}  // namespace tolvex

#endif
