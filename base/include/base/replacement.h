// Writing a file so that its name never holds a partial file: the bytes go
// to a temporary name beside the target, which is renamed over the target
// only when everything was written.  The encoder's volumes and the joiner's
// restored files are written this way.
#ifndef TOLVEX_REPLACEMENT_H
#define TOLVEX_REPLACEMENT_H

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/owned_file.h"
#include "base/platform.h"

namespace tolvex {

// Every temporary name made beside a target begins with this, so that a
// leftover of an interrupted run is recognised and never taken for a volume
// or an output.
inline constexpr std::string_view partial_prefix = ".tolvex-part-";

// True when the final component of `path` begins with partial_prefix.
bool is_partial_name(std::string_view path);

// The error finish_replacement gives when, once renamed, the target's name
// leads to another file than the one written (or, kept, the temporary name
// does): someone who may write the directory (one that others can write)
// put a file of their own in its place meanwhile.  That name is removed
// again, so that it never holds their bytes as ours.  EXDEV, which a rename
// beside the target never gives otherwise.
inline constexpr int swapped_meanwhile = EXDEV;
// What a program says of that error.
inline constexpr std::string_view swapped_meanwhile_text =
    "another user put a file of their own in its place while it was written (the directory is writable by "
    "others); that file was removed: write into a directory of your own";

// Owns the temporary file until finish_replacement: one left unfinished (an
// early return) is closed and removed by its owner when it goes out of
// scope, and the target stays as it was.
struct Replacement {
  std::string target;
  std::string temp;            // beside the target: partial_prefix and a random part
  OwnedFile file;              // open for writing while the bytes go in; made at temp
  platform::FileIdentity written;  // the file created, whatever name it has by the end
  // Set by the caller before finish_replacement.  keep_existing: the target
  // name is taken only while no file has it, in one step; when one has it
  // by then, that file stays as it is and so does the complete temporary
  // file (kept_temp is set).  durable: the bytes reach the disk before the
  // file takes the target's name.
  bool keep_existing = false;
  bool durable = false;
  bool kept_temp = false;
};

// Creates the temporary file for `target`, new (never over an existing
// file or through a link) and owner-only; 0, or the errno of the failure.
int open_replacement(Replacement &replacement, const std::string &target);

// Closes the temporary file and, when `error` is 0 and the close succeeds,
// gives it the mode of a new file of the user and renames it over the
// target (or, with keep_existing, to the target's name while it is free).
// Then the name must lead to the file written, else swapped_meanwhile.
// Whatever failed, the temporary file is removed (unless kept_temp says it
// was kept) and the target left as it was.  Returns `error`, else the errno
// of the failed flush, close or rename (EEXIST: the name was taken), else
// swapped_meanwhile, else 0.
int finish_replacement(Replacement &replacement, int error);

}  // namespace tolvex

#endif
