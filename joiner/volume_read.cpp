// Reading back the places of one volume and keeping its body lines.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/display_name.h"
#include "base/platform.h"
#include "nusk/format.h"
#include "volume_walk.h"

namespace tolvex::joiner {
namespace {

using nusk::LineKind;
using nusk::LinePlace;

constexpr std::size_t no_source = static_cast<std::size_t>(-1);

// Keeps `file` (source `source`, or none) open in the feed; the one held
// before is closed.
void hold_source(VolumeRun &run, OwnedFile file, std::size_t source) {
  run.file = std::move(file);
  run.feed.bytes.file = run.file.get();
  run.open_source = run.file ? source : no_source;
}

// Tells that a text cannot be read again and why; the file is let go, so
// that the next read opens it afresh.
bool cannot_read_again(VolumeRun &run, const SourceText &source, const char *why) {
  run.details.push_back(display_name(source.name) + ": cannot be read again: " + why);
  hold_source(run, OwnedFile(), no_source);
  return false;
}

const char *error_text(int error) { return std::strerror(error != 0 ? error : EIO); }

// Makes the feed give range r's lines; false (with the reason in
// run.details) when its text cannot be read again.
bool open_range(VolumeRun &run, const TextRange &r) {
  const SourceText &source = run.g.sources[r.source];
  ByteFeed &bytes = run.feed.bytes;
  if (source.path.empty()) {
    hold_source(run, OwnedFile(), no_source);
    bytes.memory = source.text;
    start_lines(run.feed, r.begin, r.end);
    return true;
  }
  if (run.open_source != r.source) {
    hold_source(run, OwnedFile(), no_source);
    bool not_regular = false;
    hold_source(run, open_text(source.path, source.only_regular, not_regular), r.source);
    if (!run.file)
      return cannot_read_again(run, source, not_regular ? "it is no longer a regular file" : error_text(errno));
    bytes.position = 0;
    bytes.error = 0;
    // The text's first mark is its start: a decoded part begins inside the spool.
    if (!source.marks.empty() && platform::system_calls().set_position(bytes.file, &source.marks[0]) != 0)
      return cannot_read_again(run, source, error_text(errno));
  }
  // Back to the mark at or before the range, unless it lies a short way ahead.
  if (r.begin < bytes.position || r.begin - bytes.position > mark_spacing) {
    const std::size_t mark = static_cast<std::size_t>(r.begin / mark_spacing);
    if (mark >= source.marks.size() || platform::system_calls().set_position(bytes.file, &source.marks[mark]) != 0)
      return cannot_read_again(run, source, error_text(errno));
    bytes.position = mark * static_cast<std::uint64_t>(mark_spacing);
  }
  bytes.end = r.begin;
  while (bytes.position < r.begin && !next_block(bytes).empty()) {
  }
  if (bytes.position != r.begin)
    return cannot_read_again(run, source, bytes.error != 0 ? std::strerror(bytes.error) : "it became shorter");
  start_lines(run.feed, r.begin, r.end);
  return true;
}

// True when text is a body line of the volume; keeps its payload.
bool take_line(VolumeRun &run, std::string_view text) {
  const GatheredVolume &v = *run.volume;
  std::uint64_t line = 0;
  if (!unframe_line(v.binding, v.layout, text, line, run.payload)) return false;
  if (run.direct) {
    const LinePlace place = place_of(v.layout, line);
    if (place.kind == LineKind::data) {
      const auto j = static_cast<std::size_t>(place.index);
      if (run.have[j] == 0) {  // a duplicate keeps the first copy
        std::memcpy(run.data.data() + j * v.layout.width, run.payload.data(), run.payload.size());
        run.have[j] = 1;
        ++run.data_present;
      }
      return true;
    }
  }
  run.lines.push_back({line, run.arena.size(), run.payload.size()});
  run.arena.insert(run.arena.end(), run.payload.begin(), run.payload.end());
  return true;
}

}  // namespace

// A line a mail program broke in two is rejoined.
bool collect_lines(VolumeRun &run) {
  run.lines.clear();
  run.arena.clear();
  std::vector<TextRange> ranges = run.only.empty() ? run.volume->ranges : run.only;
  std::sort(ranges.begin(), ranges.end());
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  // A data line of w bytes takes more than w characters, and so does the
  // repair line that may stand in for it: a volume whose places hold fewer
  // characters than its bytes cannot be restored, and gets no data buffer.
  std::uint64_t text_bytes = 0;
  for (const TextRange &r : ranges) text_bytes += r.end - r.begin;
  const nusk::Layout &l = run.volume->layout;
  run.direct = l.length <= text_bytes;
  run.data_present = 0;
  run.data.clear();
  run.have.clear();
  if (run.direct) {
    // A larger volume than the last one held: its buffer is let go first,
    // so that the two are never held at once.
    if (l.length > run.data.capacity()) run.data = nusk::Bytes();
    run.data.assign(l.length, 0);
    run.have.assign(static_cast<std::size_t>(l.data_lines), 0);
  }
  RawLine raw;
  for (const TextRange &r : ranges) {
    if (!open_range(run, r)) return false;
    bool have_pending = false;
    while (next_line(run.feed, raw)) {
      const std::string_view text = clean_line(raw.text);
      if (text.empty() && !raw.overlong) continue;
      if (have_pending) {
        have_pending = false;
        if (!raw.overlong) {
          run.joined.assign(run.pending).append(text);
          if (take_line(run, run.joined)) continue;
        }
      }
      if (raw.overlong || take_line(run, text)) continue;
      run.pending.assign(text);
      have_pending = true;
    }
    if (run.feed.bytes.error != 0)
      return cannot_read_again(run, run.g.sources[r.source], std::strerror(run.feed.bytes.error));
  }
  const auto by_line = [](const FoundLine &a, const FoundLine &b) { return a.body_line < b.body_line; };
  if (!std::is_sorted(run.lines.begin(), run.lines.end(), by_line))
    std::stable_sort(run.lines.begin(), run.lines.end(), by_line);
  const auto same_line = [](const FoundLine &a, const FoundLine &b) { return a.body_line == b.body_line; };
  run.lines.erase(std::unique(run.lines.begin(), run.lines.end(), same_line), run.lines.end());
  return true;
}

}  // namespace tolvex::joiner
