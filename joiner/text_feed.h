// Texts read as bytes and as lines: a text held in memory or a file read
// in blocks, and its lines cut out of the blocks.  Every file call goes
// through the platform's table of system calls.
#ifndef TOLVEX_JOINER_TEXT_FEED_H
#define TOLVEX_JOINER_TEXT_FEED_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stream.h"

namespace tolvex::joiner {

// Texts are read in blocks of this size, and a file's position is kept at
// the start of every block while it is indexed.
inline constexpr std::size_t mark_spacing = 256u << 10;

// No line of a volume comes near this length; a longer line is kept as a
// line that matches nothing, so that a text without line ends costs no more
// than this.
inline constexpr std::size_t max_line_bytes = 64u << 10;

// Opens the file at `path` for reading, only when it is a regular file
// with `only_regular` (`not_regular` then tells a file that is not).  Null,
// with errno set, when it cannot be opened.
OwnedFile open_text(const std::string &path, bool only_regular, bool &not_regular);

// A line with what mail and chat add around it taken off: the line end,
// blanks at either end and leading quote marks.
std::string_view clean_line(std::string_view line);

// The bytes of one text from `position` up to `end`: a view of a text in
// memory, or blocks read from a file.
struct ByteFeed {
  std::string_view memory;
  std::FILE *file = nullptr;                  // not owned
  std::vector<std::fpos_t> *marks = nullptr;  // filled while a file is indexed
  // Also given every block, while a text is indexed (the mail reader).
  std::function<void(std::string_view block)> watcher;
  std::uint64_t position = 0;  // of the next byte
  std::uint64_t end = static_cast<std::uint64_t>(-1);
  std::size_t block_size = mark_spacing;  // read at once from a file
  std::vector<char> buffer;
  int error = 0;  // errno of a failed read
};

// The next bytes; empty at the end or after a failed read.
std::string_view next_block(ByteFeed &feed);

// Lines of a byte feed; a line that runs past a block is carried over.
struct LineFeed {
  ByteFeed bytes;
  std::string_view block;
  std::size_t at = 0;             // the unread part of block begins here
  std::uint64_t block_start = 0;  // position of block[0] in the text
  std::string carry;
};

struct RawLine {
  std::string_view text;  // without its line feed; empty when overlong
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // after its line feed
  bool overlong = false;
};

// The feed gives the lines of bytes [position, end).
void start_lines(LineFeed &feed, std::uint64_t position, std::uint64_t end);
// The next line; false at the end.  Its text is valid until the next call.
bool next_line(LineFeed &feed, RawLine &line);

}  // namespace tolvex::joiner

#endif
