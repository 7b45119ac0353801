/*
 * Hands out a text block by block and cuts lines out of the blocks. start_lines sets the range,
 * then next_line calls next_block each time the block at hand is used up. A text in memory comes
 * as one view of it in place, while a file's block lies in the feed's buffer and lasts until the
 * next read. A failed read can look like the end of the text, so the feed's error has to be looked
 * at to tell the two apart.
 */
#include "text_feed.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/platform.h"

namespace tolvex::joiner {

OwnedFile open_text(const std::string &path, bool only_regular, bool &not_regular) {
  not_regular = false;
  // Cleared so that a value left by an earlier call is not taken for the reason this open failed.
  errno = 0;
  const platform::SystemCalls &calls = platform::system_calls();
  return OwnedFile(only_regular ? calls.open_regular(path.c_str(), not_regular) : calls.open(path.c_str(), "rb"));
}

// Quote marks go from the front alone, mixed with blanks in any order: "> > abc \r" gives "abc".
// The result is a view into `line`.
std::string_view clean_line(std::string_view line) {
  std::size_t begin = 0;
  while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t' || line[begin] == '>')) ++begin;
  std::size_t end = line.size();
  while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
  return line.substr(begin, end - begin);
}

std::string_view next_block(ByteFeed &feed) {
  if (feed.position >= feed.end) return {};
  if (feed.file == nullptr) {
    const std::uint64_t stop = std::min<std::uint64_t>(feed.end, feed.memory.size());
    if (feed.position >= stop) return {};
    // Both lie within the text in memory, so they fit its sizes.
    const std::string_view block =
        feed.memory.substr(static_cast<std::size_t>(feed.position), static_cast<std::size_t>(stop - feed.position));
    feed.position = stop;
    if (feed.watcher) feed.watcher(block);
    return block;
  }
  const platform::SystemCalls &calls = platform::system_calls();
  // marks[k] is the file position of byte k * mark_spacing: at byte 524288 with two marks kept,
  // this adds marks[2]. The size test keeps a second pass from adding a mark twice.
  if (feed.marks != nullptr && feed.position % mark_spacing == 0 && feed.marks->size() == feed.position / mark_spacing) {
    std::fpos_t here;
    if (calls.get_position(feed.file, &here) != 0) {
      feed.error = errno != 0 ? errno : EIO;
      return {};
    }
    feed.marks->push_back(here);
  }
  feed.buffer.resize(feed.block_size);
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(feed.block_size, feed.end - feed.position));
  errno = 0;
  const std::size_t got = calls.read(feed.buffer.data(), 1, want, feed.file);
  // A short read without an error is just the file's end. Bytes read before a failure still go
  // out, with the error already set.
  if (got < want && calls.error(feed.file) != 0) feed.error = errno != 0 ? errno : EIO;
  feed.position += got;
  if (feed.watcher) feed.watcher({feed.buffer.data(), got});
  return {feed.buffer.data(), got};
}

// This moves no file: one read from must already stand at `position`.
void start_lines(LineFeed &feed, std::uint64_t position, std::uint64_t end) {
  feed.bytes.position = position;
  feed.bytes.end = end;
  feed.block = {};
  feed.at = 0;
  feed.block_start = position;
  feed.carry.clear();
}

bool next_line(LineFeed &feed, RawLine &line) {
  feed.carry.clear();
  bool started = false;
  bool overlong = false;
  for (;;) {
    if (feed.at == feed.block.size()) {
      // Taken before next_block, which moves the position past the block.
      feed.block_start = feed.bytes.position;
      feed.block = next_block(feed.bytes);
      feed.at = 0;
      if (feed.block.empty()) {
        // A last line without a line feed still counts as a line; a text that ends in one gives no
        // empty line after it.
        if (!started) return false;
        line = {overlong ? std::string_view() : std::string_view(feed.carry), line.start, feed.block_start, overlong};
        return true;
      }
    }
    if (!started) started = true, line.start = feed.block_start + feed.at;
    const char *from = feed.block.data() + feed.at;
    const std::size_t left = feed.block.size() - feed.at;
    const auto *found = static_cast<const char *>(std::memchr(from, '\n', left));
    const std::size_t length = found != nullptr ? static_cast<std::size_t>(found - from) : left;
    feed.at += length + (found != nullptr ? 1 : 0);
    const std::string_view piece(from, length);
    // The whole line lies in this block, so it goes out as a view, without a copy.
    if (found != nullptr && feed.carry.empty() && !overlong) {
      overlong = length > max_line_bytes;
      line = {overlong ? std::string_view() : piece, line.start, feed.block_start + feed.at, overlong};
      return true;
    }
    // A line of exactly max_line_bytes still passes. Past that the text is let go, but reading
    // goes on to the line feed so that start and end stay right.
    if (!overlong && feed.carry.size() + length > max_line_bytes) overlong = true, feed.carry.clear();
    if (!overlong) feed.carry.append(piece);
    if (found != nullptr) {
      line = {overlong ? std::string_view() : std::string_view(feed.carry), line.start, feed.block_start + feed.at,
              overlong};
      return true;
    }
  }
}

}  // namespace tolvex::joiner
