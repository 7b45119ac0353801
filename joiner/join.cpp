#include "joiner/join.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "joiner/mail.h"
#include "nusk/parity.h"
#include "base/platform.h"
#include "base/checksum.h"
#include "base/display_name.h"
#include "base/replacement.h"
#include "base/volume_rules.h"

namespace tolvex::joiner {

using nusk::Bytes;
using nusk::Layout;
using nusk::LineKind;
using nusk::LinePlace;
using nusk::VolumeFacts;

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// Texts are read in blocks of this size, and a file's position is kept at
// the start of every block while it is indexed.
constexpr std::size_t mark_spacing = 256u << 10;

// No line of a volume comes near this length; a longer line is kept as a
// line that matches nothing, so that a text without line ends costs no more
// than this.
constexpr std::size_t max_line_bytes = 64u << 10;

// Places of a volume are read back in blocks of this size.
constexpr std::size_t restore_block = 64u << 10;

// A line with what mail and chat add around it taken off: the line end,
// blanks at either end and leading quote marks.
std::string_view clean_line(std::string_view line) {
  std::size_t begin = 0;
  while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t' || line[begin] == '>')) ++begin;
  std::size_t end = line.size();
  while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
  return line.substr(begin, end - begin);
}

// --- Reading texts in blocks and lines ---------------------------------------

// The bytes of one text from `position` up to `end`: a view of a text in
// memory, or blocks read from a file.
struct ByteFeed {
  std::string_view memory;
  std::FILE *file = nullptr;
  std::vector<std::fpos_t> *marks = nullptr;  // filled while a file is indexed
  MailReader *mail = nullptr;                 // also given every block while a text is indexed
  std::uint64_t position = 0;                 // of the next byte
  std::uint64_t end = static_cast<std::uint64_t>(-1);
  std::size_t block_size = mark_spacing;  // read at once from a file
  std::vector<char> buffer;
  int error = 0;  // errno of a failed read
};

// The next bytes; empty at the end or after a failed read.
std::string_view next_block(ByteFeed &feed) {
  if (feed.position >= feed.end) return {};
  if (feed.file == nullptr) {
    const std::uint64_t stop = std::min<std::uint64_t>(feed.end, feed.memory.size());
    if (feed.position >= stop) return {};
    // Both lie within the text in memory, so they fit its sizes.
    const std::string_view block =
        feed.memory.substr(static_cast<std::size_t>(feed.position), static_cast<std::size_t>(stop - feed.position));
    feed.position = stop;
    if (feed.mail != nullptr) read_mail(*feed.mail, block);
    return block;
  }
  if (feed.marks != nullptr && feed.position % mark_spacing == 0 && feed.marks->size() == feed.position / mark_spacing) {
    std::fpos_t here;
    if (std::fgetpos(feed.file, &here) != 0) {
      feed.error = errno != 0 ? errno : EIO;
      return {};
    }
    feed.marks->push_back(here);
  }
  feed.buffer.resize(feed.block_size);
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(feed.block_size, feed.end - feed.position));
  errno = 0;
  const tolvex::platform::SystemCalls &calls = tolvex::platform::system_calls();
  const std::size_t got = calls.read(feed.buffer.data(), 1, want, feed.file);
  if (got < want && calls.error(feed.file) != 0) feed.error = errno != 0 ? errno : EIO;
  feed.position += got;
  if (feed.mail != nullptr) read_mail(*feed.mail, {feed.buffer.data(), got});
  return {feed.buffer.data(), got};
}

// Lines of a byte feed; a line that runs past a block is carried over.
struct LineFeed {
  ByteFeed bytes;
  std::string_view block;
  std::size_t at = 0;            // the unread part of block begins here
  std::uint64_t block_start = 0;  // position of block[0] in the text
  std::string carry;
};

struct RawLine {
  std::string_view text;  // without its line feed; empty when overlong
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // after its line feed
  bool overlong = false;
};

void start_lines(LineFeed &feed, std::uint64_t position, std::uint64_t end) {
  feed.bytes.position = position;
  feed.bytes.end = end;
  feed.block = {};
  feed.at = 0;
  feed.block_start = position;
  feed.carry.clear();
}

// The next line; false at the end.  Its text is valid until the next call.
bool next_line(LineFeed &feed, RawLine &line) {
  feed.carry.clear();
  bool started = false;
  bool overlong = false;
  for (;;) {
    if (feed.at == feed.block.size()) {
      feed.block_start = feed.bytes.position;
      feed.block = next_block(feed.bytes);
      feed.at = 0;
      if (feed.block.empty()) {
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
    if (found != nullptr && feed.carry.empty() && !overlong) {
      overlong = length > max_line_bytes;
      line = {overlong ? std::string_view() : piece, line.start, feed.block_start + feed.at, overlong};
      return true;
    }
    if (!overlong && feed.carry.size() + length > max_line_bytes) overlong = true, feed.carry.clear();
    if (!overlong) feed.carry.append(piece);
    if (found != nullptr) {
      line = {overlong ? std::string_view() : std::string_view(feed.carry), line.start, feed.block_start + feed.at,
              overlong};
      return true;
    }
  }
}

// --- Index: where each volume lies ------------------------------------------

bool same_set(const VolumeFacts &a, const VolumeFacts &b) {
  return a.file_length == b.file_length && a.file_crc32 == b.file_crc32 && a.volume_count == b.volume_count &&
         a.mode == b.mode && a.no_repair == b.no_repair && a.check_interval == b.check_interval;
}

VolumeKey key_of(const VolumeFacts &f) {
  return {f.file_length, f.file_crc32, f.volume_count, f.mode, f.no_repair, f.check_interval, f.volume_no,
          f.volume_length};
}

// The number of a place in g.places, added when new.
std::uint32_t place_id(Gathering &g, const std::string &place) {
  const auto found = g.place_ids.find(place);
  if (found != g.place_ids.end()) return found->second;
  const auto id = static_cast<std::uint32_t>(g.places.size());
  g.places.push_back(place);
  g.place_ids.emplace(place, id);
  return id;
}

// Whether the index keeps a header or trailer with these facts, within
// the bounds of what it keeps (kept_sets, kept_set_volumes, kept_copies);
// counts it either way, and notes the first of each kind left out.
bool keep_marker(Gathering &g, const VolumeFacts &facts) {
  const auto copies = g.copies.find(key_of(facts));
  if (copies != g.copies.end()) {
    if (copies->second < kept_copies) return ++copies->second, true;
    if (g.copies_left_out++ == 0)
      g.notes.push_back("more than " + std::to_string(kept_copies) +
                        " copies of a volume were found; the others were left out");
    return false;
  }
  const std::pair<std::uint32_t, std::uint32_t> set{facts.file_length, facts.file_crc32};
  const bool chosen = g.set_chosen && set == std::pair(g.set_length, g.set_crc32);
  auto records = g.set_records.find(set);
  const std::size_t others = g.set_records.size() - (g.set_chosen && g.set_records.count({g.set_length, g.set_crc32}) != 0);
  if (records == g.set_records.end() && (chosen || others < kept_sets)) records = g.set_records.emplace(set, 0).first;
  if (records == g.set_records.end() || records->second == kept_set_volumes) {
    if (g.volumes_left_out++ == 0)
      g.notes.push_back(records == g.set_records.end()
                            ? "volumes of more than " + std::to_string(kept_sets) +
                                  " files were found; those of the later files were left out (choose one with --set)"
                            : "more than " + std::to_string(kept_set_volumes) +
                                  " volumes of one file were found; the others were left out");
    return false;
  }
  ++records->second;
  g.copies.emplace(key_of(facts), 1);
  return true;
}

// The record of the volume these facts describe, made when new.
std::size_t volume_record(Gathering &g, std::uint32_t place, const VolumeFacts &facts, bool from_header) {
  const auto [found, made] = g.index.try_emplace(key_of(facts), g.volumes.size());
  const std::size_t index = found->second;
  if (made) {
    GatheredVolume v;
    v.facts = facts;
    v.source = place;
    make_layout(facts, v.layout);
    v.binding = binding_register(facts);
    g.volumes.push_back(std::move(v));
  }
  GatheredVolume &v = g.volumes[index];
  if (std::find(v.found_in.begin(), v.found_in.end(), place) == v.found_in.end()) v.found_in.push_back(place);
  if (from_header && !v.have_header) {
    v.have_header = true;
    v.facts.name = facts.name;
    v.facts.name_utf8 = facts.name_utf8;
    v.facts.file_crc16 = facts.file_crc16;
  } else if (!from_header && !v.have_trailer) {
    v.have_trailer = true;
    v.facts.volume_crc32 = facts.volume_crc32;
  }
  return index;
}

// A non-blank line kept while the index looks ahead of it.
struct IndexLine {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool overlong = false;  // matches nothing
};

// A header (with its name lines) or trailer found in a text.
struct Marker {
  bool header = false;
  VolumeFacts facts;
  std::uint32_t place = 0;  // where it was found (Gathering::places)
  std::uint64_t start = 0;  // of its first line
  std::uint64_t end = 0;    // after its last line
};

// What indexing a text found.
struct TextIndex {
  std::vector<Marker> markers;
  std::vector<bool> gap_has_lines{false};  // gap k lies before markers[k]
  std::uint64_t end = 0;                   // of the text
};

// The state of indexing one text: its lines, the few read ahead in a ring,
// and what was found.
struct IndexRun {
  Gathering *g = nullptr;
  const std::string *name = nullptr;  // of the text: the place of what lies in no message
  MailReader *mail = nullptr;         // the text's messages, when it is mail
  std::size_t message_head = 0;       // messages before it ended before the line at hand
  LineFeed feed;
  std::vector<IndexLine> ring;
  std::size_t head = 0;
  std::size_t count = 0;
  TextIndex found;
};

// True when line k ahead is there, reading it when needed.
bool have_line(IndexRun &run, std::size_t k) {
  RawLine raw;
  while (run.count <= k) {
    if (!next_line(run.feed, raw)) return false;
    const std::string_view text = clean_line(raw.text);
    if (text.empty() && !raw.overlong) continue;
    if (run.count == run.ring.size()) {  // full: grow, oldest first
      std::vector<IndexLine> grown(std::max<std::size_t>(4, 2 * run.ring.size()));
      for (std::size_t i = 0; i < run.count; ++i) grown[i] = std::move(run.ring[(run.head + i) % run.ring.size()]);
      run.ring = std::move(grown);
      run.head = 0;
    }
    IndexLine &line = run.ring[(run.head + run.count++) % run.ring.size()];
    line.text.assign(text);
    line.start = raw.start;
    line.end = raw.end;
    line.overlong = raw.overlong;
  }
  return true;
}

const IndexLine &line_ahead(const IndexRun &run, std::size_t k) { return run.ring[(run.head + k) % run.ring.size()]; }

void drop_lines(IndexRun &run, std::size_t n) {
  run.head = (run.head + n) % run.ring.size();
  run.count -= n;
}

// A header at the first line ahead with its name lines; the number of lines
// it takes, 0 when it is not one.  A header line broken in two by a mail
// program is tried joined again.
std::size_t read_header(IndexRun &run, VolumeFacts &facts) {
  std::size_t name_chars = 0;
  std::uint32_t check = 0;
  std::size_t used = 1;
  if (!parse_header_fields(line_ahead(run, 0).text, facts, name_chars, check)) {
    if (!have_line(run, 1) || line_ahead(run, 1).overlong ||
        !parse_header_fields(line_ahead(run, 0).text + " " + line_ahead(run, 1).text, facts, name_chars, check))
      return 0;
    used = 2;
  }
  std::string name_text;
  while (name_text.size() < name_chars && have_line(run, used)) {
    if (line_ahead(run, used).overlong) return 0;
    name_text += line_ahead(run, used++).text;
  }
  Bytes name;
  if (name_text.size() != name_chars || !nusk::decode_base85(name_text, name)) return 0;
  facts.name.assign(name.begin(), name.end());
  return header_check(facts) == check ? used : 0;
}

std::size_t read_trailer(IndexRun &run, VolumeFacts &facts) {
  if (parse_trailer(line_ahead(run, 0).text, facts)) return 1;
  if (have_line(run, 1) && !line_ahead(run, 1).overlong &&
      parse_trailer(line_ahead(run, 0).text + " " + line_ahead(run, 1).text, facts))
    return 2;
  return 0;
}

// The place of a header or trailer that begins at `at`: its message, for
// mail, else the text.  Lines come in order, so a message that ended before
// one is no longer needed; the reader, a block ahead, keeps few others.
std::uint32_t place_at(IndexRun &run, std::uint64_t at) {
  if (run.mail == nullptr) return place_id(*run.g, *run.name);
  std::vector<MailMessage> &messages = run.mail->messages;
  // A message still being read has its end at its start.
  const auto ended_before = [at](const MailMessage &m) { return m.end != m.start && m.end <= at; };
  while (run.message_head < messages.size() && ended_before(messages[run.message_head])) ++run.message_head;
  if (run.message_head > 64 && run.message_head * 2 > messages.size()) {
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(run.message_head));
    run.message_head = 0;
  }
  if (run.message_head < messages.size()) {
    const MailMessage &m = messages[run.message_head];
    if (m.start <= at && (at < m.end || m.end == m.start)) return place_id(*run.g, m.place);
  }
  return place_id(*run.g, *run.name);
}

// Finds the headers and trailers of a text, and the gaps between them.
// Those the index does not keep are taken for lines of the gap they are in.
void index_lines(IndexRun &run) {
  while (have_line(run, 0)) {
    const IndexLine &line = line_ahead(run, 0);
    Marker marker;
    std::size_t taken = 0;
    if (!line.overlong && line.text.starts_with(nusk::header_marker)) {
      taken = read_header(run, marker.facts);
      marker.header = true;
    } else if (!line.overlong && line.text.starts_with(nusk::trailer_marker)) {
      taken = read_trailer(run, marker.facts);
    }
    if (taken != 0 && !keep_marker(*run.g, marker.facts)) {
      run.found.gap_has_lines.back() = true;
      drop_lines(run, taken);
      continue;
    }
    if (taken == 0) {
      run.found.gap_has_lines.back() = true;
      drop_lines(run, 1);
      continue;
    }
    marker.start = line_ahead(run, 0).start;
    marker.end = line_ahead(run, taken - 1).end;
    marker.place = place_at(run, marker.start);
    run.found.markers.push_back(std::move(marker));
    run.found.gap_has_lines.push_back(false);
    drop_lines(run, taken);
  }
  run.found.end = run.feed.bytes.position;
}

// Records the volumes of an indexed text and the places of their body lines:
// a body line belongs to the volume whose header comes before it or whose
// trailer comes after it, trying both keeps a volume usable when either of
// the two is damaged.  Gap k lies between markers k - 1 and k; a header's
// lines reach to the next header, a trailer's back to the previous trailer.
void record_text(Gathering &g, std::size_t source, const TextIndex &found) {
  const std::vector<Marker> &markers = found.markers;
  const std::size_t gaps = markers.size() + 1;
  const auto gap_range = [&](std::size_t k) {
    return TextRange{source, k == 0 ? 0 : markers[k - 1].end, k == markers.size() ? found.end : markers[k].start};
  };
  std::size_t previous_trailer = none;
  for (std::size_t m = 0; m < markers.size(); ++m) {
    const std::size_t volume = volume_record(g, markers[m].place, markers[m].facts, markers[m].header);
    std::vector<TextRange> &ranges = g.volumes[volume].ranges;
    if (markers[m].header) {
      for (std::size_t k = m + 1; k < gaps; ++k) {
        if (found.gap_has_lines[k]) ranges.push_back(gap_range(k));
        if (k < markers.size() && markers[k].header) break;
      }
    } else {
      for (std::size_t k = previous_trailer == none ? 0 : previous_trailer + 1; k <= m; ++k)
        if (found.gap_has_lines[k]) ranges.push_back(gap_range(k));
      previous_trailer = m;
    }
  }
}

// --- Mail: decoded parts as texts of their own --------------------------------

// The decoded parts of one text on their way into the gathering.  Each part
// is written (to the spool for a file, into memory for a text in memory)
// and indexed as soon as it ends; a part that holds no volume is dropped
// and its room in the spool written over by the next, so a mailbox costs
// spool room only for the parts that hold volumes.
struct MailParts {
  MailParts(Gathering &gathering, const std::string &source, bool memory) : g(gathering), in_memory(memory) {
    mail.name = source;
  }
  Gathering &g;
  bool in_memory;
  MailReader mail;
  SourceText part;        // the part at hand
  std::fpos_t start{};    // of it in the spool
  std::uint64_t length = 0;  // bytes of it written
  std::string failure;    // why it cannot be kept
  std::vector<SourceText> kept;  // parts that hold volumes,
  std::vector<TextIndex> found;  // and what was found in each
  std::vector<std::string> notes;
};

void begin_part(MailParts &p, const std::string &place) {
  p.part = {place, "", "", {}};
  p.length = 0;
  p.failure.clear();
  if (p.in_memory) return;
  Gathering &g = p.g;
  if (g.spool == nullptr) {
    errno = 0;
    if (g.make_spool) g.spool = g.make_spool(g.spool_path);
    if (g.spool == nullptr || std::fgetpos(g.spool, &g.spool_end) != 0) {
      g.spool = nullptr;
      p.failure = g.make_spool ? std::string("no spool file: ") + std::strerror(errno != 0 ? errno : EIO)
                               : std::string("no spool file was given");
      return;
    }
  }
  p.part.path = g.spool_path;
  p.start = g.spool_end;
  // Positioning also lets the spool, last read, be written again.
  if (std::fsetpos(g.spool, &p.start) != 0) p.failure = std::strerror(errno != 0 ? errno : EIO);
}

void part_bytes(MailParts &p, std::string_view bytes) {
  if (!p.failure.empty()) return;
  if (p.in_memory) {
    p.part.text.append(bytes);
    return;
  }
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), p.g.spool) != bytes.size())
    p.failure = std::strerror(errno != 0 ? errno : EIO);
  p.length += bytes.size();
}

// Indexes the part that ended; keeps it when it holds a volume.
void end_part(MailParts &p) {
  IndexRun run;
  run.g = &p.g;
  run.name = &p.part.name;
  ByteFeed &bytes = run.feed.bytes;
  if (p.failure.empty() && p.in_memory) {
    bytes.memory = p.part.text;
  } else if (p.failure.empty()) {
    errno = 0;
    if (std::fflush(p.g.spool) != 0 || std::fsetpos(p.g.spool, &p.start) != 0) {
      p.failure = std::strerror(errno != 0 ? errno : EIO);
    } else {
      bytes.file = p.g.spool;
      bytes.marks = &p.part.marks;
      bytes.end = p.length;
    }
  }
  if (p.failure.empty()) {
    index_lines(run);
    if (bytes.error != 0) p.failure = std::strerror(bytes.error);
  }
  if (!p.failure.empty()) {
    p.notes.push_back(tolvex::display_name(p.part.name) + ": a decoded part was skipped: " + p.failure);
    return;
  }
  if (run.found.markers.empty()) return;  // its room in the spool is used again
  if (!p.in_memory && std::fgetpos(p.g.spool, &p.g.spool_end) != 0) {
    p.notes.push_back(tolvex::display_name(p.part.name) + ": a decoded part was skipped: " +
                      std::strerror(errno != 0 ? errno : EIO));
    return;
  }
  p.kept.push_back(std::move(p.part));
  p.found.push_back(std::move(run.found));
}

// Indexes the text run's feed gives with the mail reader fed the same
// blocks, so its decoded parts are indexed as they end.
void index_with_mail(IndexRun &run, MailParts &p) {
  p.mail.sink.begin_part = [&p](const std::string &place) { begin_part(p, place); };
  p.mail.sink.part_bytes = [&p](std::string_view bytes) { part_bytes(p, bytes); };
  p.mail.sink.end_part = [&p]() { end_part(p); };
  run.feed.bytes.mail = &p.mail;
  run.mail = &p.mail;
  index_lines(run);
  run.feed.bytes.mail = nullptr;
  if (run.feed.bytes.error == 0) finish_mail(p.mail);
}

// Records the volumes of a text just added to the gathering, then those of
// its decoded parts, with the notes on both.
void record_texts(Gathering &g, const TextIndex &found, MailParts &p) {
  const std::size_t text = g.sources.size() - 1;
  if (!found.markers.empty()) record_text(g, text, found);
  for (std::size_t i = 0; i < p.kept.size(); ++i) {
    g.sources.push_back(std::move(p.kept[i]));
    record_text(g, g.sources.size() - 1, p.found[i]);
  }
  for (const std::string &note : p.mail.notes) g.notes.push_back(tolvex::display_name(note));
  g.notes.insert(g.notes.end(), p.notes.begin(), p.notes.end());
  if (found.markers.empty() && p.kept.empty())
    g.notes.push_back(tolvex::display_name(g.sources[text].name) + ": no volume found in it");
}

// --- Messages ----------------------------------------------------------------

// Numbers listed in messages: at most this many, then how many more.
constexpr std::size_t listed_numbers = 12;

// "12, 15 and 40": the first numbers of a list of `total`, at most
// listed_numbers of them, and then how many more.
std::string listed_numbers_text(const std::vector<std::uint64_t> &numbers, std::uint64_t total) {
  std::string text;
  const std::size_t listed = std::min(numbers.size(), listed_numbers);
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) text += i + 1 == listed && listed == total ? " and " : ", ";
    text += std::to_string(numbers[i]);
  }
  if (listed < total) text += " and " + std::to_string(total - listed) + " more";
  return text;
}

std::string lines_word(std::uint64_t count) { return count == 1 ? "line " : "lines "; }

std::string volume_title(const Gathering &g, const GatheredVolume &v, std::uint32_t count) {
  return "volume " + std::to_string(v.facts.volume_no) + " of " + std::to_string(count) + " (" +
         tolvex::display_name(g.places[v.source]) + ")";
}

std::string set_name(const GatheredVolume &v) {
  return v.have_header ? tolvex::display_name(v.facts.name)
                       : "a file of " + std::to_string(v.facts.file_length) + " bytes";
}

std::uint32_t set_size(const VolumeFacts &facts) { return std::max<std::uint32_t>(facts.volume_count, 1); }

// Why a volume can be part of no file, from its own facts; empty when it can.
std::string impossible_volume(const VolumeFacts &f) {
  if (f.volume_count > tolvex::max_volumes)
    return " says its set has more than " + std::to_string(tolvex::max_volumes) + " volumes; refused";
  if (f.volume_no > set_size(f)) return " has a number beyond the set's; refused";
  if (f.volume_length > f.file_length)
    return " holds " + std::to_string(f.volume_length) + " bytes, more than its whole file; refused";
  return "";
}

// The first gathered volume that can be part of a file, of the chosen set
// when one is chosen; null when none can.
const GatheredVolume *first_possible(const Gathering &g) {
  for (const GatheredVolume &v : g.volumes)
    if (impossible_volume(v.facts).empty() &&
        (!g.set_chosen || (v.facts.file_length == g.set_length && v.facts.file_crc32 == g.set_crc32)))
      return &v;
  return nullptr;
}

constexpr const char no_header_problem[] =
    "no volume of the file has a readable header, which holds its name and CRC-16";

// Chooses volume k of the file for every k; chosen[k] stays null for a
// volume not found.
bool plan(const Gathering &g, Restored &out, std::vector<const GatheredVolume *> &chosen) {
  out = Restored();
  if (g.volumes.empty()) {
    out.problems.push_back("no volume was found");
    return false;
  }
  const GatheredVolume *first = first_possible(g);
  const VolumeFacts set = first != nullptr ? first->facts : VolumeFacts();
  const std::uint32_t count = set_size(set);  // at most max_volumes
  chosen.assign(count + 1, nullptr);
  const GatheredVolume *header = nullptr;
  for (const GatheredVolume &v : g.volumes) {
    const std::string said = tolvex::display_name(g.places[v.source]) + ": volume " + std::to_string(v.facts.volume_no) +
                             " of " + std::to_string(v.facts.volume_count) + " of " + set_name(v);
    if (const std::string why = impossible_volume(v.facts); !why.empty()) {
      out.notes.push_back(said + why);
    } else if (!same_set(v.facts, set)) {
      const bool same_file = v.facts.file_length == set.file_length && v.facts.file_crc32 == set.file_crc32;
      out.notes.push_back(said + (same_file ? " was cut from the same file with other settings; refused"
                                            : " belongs to another file; refused"));
    } else if (chosen[v.facts.volume_no] != nullptr) {
      out.notes.push_back(said + " holds " + std::to_string(v.facts.volume_length) + " bytes where another copy holds " +
                          std::to_string(chosen[v.facts.volume_no]->facts.volume_length) +
                          ": it was cut with other size settings; refused");
    } else {
      chosen[v.facts.volume_no] = &v;
      if (header == nullptr && v.have_header) header = &v;
    }
  }
  if (first == nullptr) {
    out.problems.push_back(g.set_chosen ? "no volume of the set " + std::to_string(g.set_length) + ":" +
                                              nusk::hex_text(g.set_crc32, 8) + " was found"
                                        : std::string("no usable volume was found"));
    return false;
  }
  for (std::uint32_t k = 1; k <= count; ++k)
    if (chosen[k] == nullptr)
      out.problems.push_back("volume " + std::to_string(k) + " of " + std::to_string(count) + " is missing");
  if (header == nullptr)
    out.problems.push_back(no_header_problem);
  if (!out.problems.empty()) return false;

  out.file = header->facts;
  std::uint64_t total = 0;
  for (std::uint32_t k = 1; k <= count; ++k) total += chosen[k]->facts.volume_length;
  for (std::uint32_t k = 2; k < count; ++k)
    if (chosen[k]->facts.volume_length != chosen[1]->facts.volume_length)
      out.problems.push_back(volume_title(g, *chosen[k], count) + " holds " +
                             std::to_string(chosen[k]->facts.volume_length) + " bytes where volume 1 holds " +
                             std::to_string(chosen[1]->facts.volume_length) +
                             ": the volumes were cut with different size settings");
  if (total != set.file_length)
    out.problems.push_back("the volumes hold " + std::to_string(total) + " bytes but the file has " +
                           std::to_string(set.file_length));
  return out.problems.empty();
}

// --- CRC-32 of joined blocks -------------------------------------------------

// The carry for a length, made once: a run meets few lengths (a check
// group, a volume, the last ones).
const tolvex::Crc32Carry &carry_for(std::vector<tolvex::Crc32Carry> &made, std::uint64_t length) {
  for (const tolvex::Crc32Carry &carry : made)
    if (carry.length == length) return carry;
  made.emplace_back();
  tolvex::make_crc32_carry(made.back(), length);
  return made.back();
}

// --- Restore: one volume at a time -------------------------------------------

// A body line found for the volume; its payload lies in the run's arena.
struct FoundLine {
  std::uint64_t body_line = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The state of one restore: where the texts are read, the lines and data of
// the volume at hand, and the whole file's checks so far.
struct RestoreRun {
  RestoreRun(const Gathering &gathering, Restored &restored, const ByteSink &to)
      : g(gathering), out(restored), sink(to) {
    feed.bytes.block_size = restore_block;
  }
  const Gathering &g;
  Restored &out;
  const ByteSink &sink;
  std::uint32_t count = 0;            // volumes in the set, for messages
  std::uint64_t first_body_line = 0;  // line number of body line 0 in a volume text

  LineFeed feed;
  std::size_t open_source = none;  // the file open in feed.bytes

  // The volume at hand.  Its data lines go straight to their place in data
  // when its places hold text enough for all of its bytes (direct), as
  // every volume that can be restored does; its other lines, and every line
  // of a volume whose claimed size its text cannot hold, are kept in the
  // order found, then by line number.
  bool direct = false;
  std::uint64_t data_present = 0;  // data lines placed directly
  std::vector<FoundLine> lines;
  Bytes arena;
  Bytes payload;
  std::string pending;  // a line that failed alone, to be tried with the next
  std::string joined;
  // Its data lines, placed: data line j at j * width.
  const GatheredVolume *volume = nullptr;
  Bytes data;
  std::vector<char> have;
  std::vector<const FoundLine *> repair_p, repair_q, checks;
  // When not empty, the one copy of the volume to read instead of all.
  std::vector<TextRange> only;

  std::vector<std::string> lacking;  // volumes that lack lines no repair gives back
  std::vector<std::string> faults;   // volumes whose lines did not repair or verify
  std::vector<std::string> details;  // why volumes failed, without their titles
  std::uint16_t crc16 = tolvex::crc16_start;
  std::uint32_t crc32 = 0;      // of the file so far, complemented: 0 for no bytes
  std::uint32_t volume_crc32 = 0;  // of run.data, complemented
  std::vector<tolvex::Crc32Carry> carries;
};

// Tells why the volume at hand fails: in `list` under the volume's title,
// and in run.details without it.
void tell_fault(RestoreRun &run, std::vector<std::string> &list, const char *separator, std::string detail) {
  list.push_back(volume_title(run.g, *run.volume, run.count) + separator + detail);
  run.details.push_back(std::move(detail));
}

void close_source(RestoreRun &run) {
  if (run.feed.bytes.file != nullptr) tolvex::platform::system_calls().close(run.feed.bytes.file);
  run.feed.bytes.file = nullptr;
  run.open_source = none;
}

// Makes the feed give range r's lines; false (with a problem) when its file
// cannot be read again.
bool open_range(RestoreRun &run, const TextRange &r) {
  const SourceText &source = run.g.sources[r.source];
  ByteFeed &bytes = run.feed.bytes;
  if (source.path.empty()) {
    close_source(run);
    bytes.memory = source.text;
    start_lines(run.feed, r.begin, r.end);
    return true;
  }
  if (run.open_source != r.source) {
    close_source(run);
    errno = 0;
    bool not_regular = false;
    bytes.file = source.only_regular ? tolvex::platform::open_regular_file(source.path.c_str(), not_regular)
                                     : tolvex::platform::system_calls().open(source.path.c_str(), "rb");
    if (bytes.file == nullptr) {
      run.out.problems.push_back(tolvex::display_name(source.name) + ": cannot be read again: " +
                                 (not_regular ? "it is no longer a regular file" : std::strerror(errno != 0 ? errno : EIO)));
      return false;
    }
    run.open_source = r.source;
    bytes.position = 0;
    bytes.error = 0;
    // The text's first mark is its start: a decoded part begins inside the spool.
    if (!source.marks.empty() && std::fsetpos(bytes.file, &source.marks[0]) != 0) {
      run.out.problems.push_back(tolvex::display_name(source.name) + ": cannot be read again: " +
                                 std::strerror(errno != 0 ? errno : EIO));
      return false;
    }
  }
  // Back to the mark at or before the range, unless it lies a short way ahead.
  if (r.begin < bytes.position || r.begin - bytes.position > mark_spacing) {
    const std::size_t mark = static_cast<std::size_t>(r.begin / mark_spacing);
    if (mark >= source.marks.size() || std::fsetpos(bytes.file, &source.marks[mark]) != 0) {
      run.out.problems.push_back(tolvex::display_name(source.name) + ": cannot be read again: " +
                                 std::strerror(errno != 0 ? errno : EIO));
      return false;
    }
    bytes.position = mark * static_cast<std::uint64_t>(mark_spacing);
  }
  bytes.end = r.begin;
  while (bytes.position < r.begin && !next_block(bytes).empty()) {
  }
  if (bytes.position != r.begin) {
    run.out.problems.push_back(tolvex::display_name(source.name) + ": cannot be read again: " +
                               (bytes.error != 0 ? std::strerror(bytes.error) : "it became shorter"));
    return false;
  }
  start_lines(run.feed, r.begin, r.end);
  return true;
}

// True when text is a body line of the volume; keeps its payload.
bool take_line(RestoreRun &run, std::string_view text) {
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

// Reads back the volume's places and keeps the lines that pass their check,
// the first copy of each.  A line a mail program broke in two is rejoined.
bool collect_lines(RestoreRun &run) {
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
  const Layout &l = run.volume->layout;
  run.direct = l.length <= text_bytes;
  run.data_present = 0;
  run.data.clear();
  run.have.clear();
  if (run.direct) {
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
    if (run.feed.bytes.error != 0) {
      run.out.problems.push_back(tolvex::display_name(run.g.sources[r.source].name) +
                                 ": cannot be read again: " + std::strerror(run.feed.bytes.error));
      return false;
    }
  }
  const auto by_line = [](const FoundLine &a, const FoundLine &b) { return a.body_line < b.body_line; };
  if (!std::is_sorted(run.lines.begin(), run.lines.end(), by_line))
    std::stable_sort(run.lines.begin(), run.lines.end(), by_line);
  const auto same_line = [](const FoundLine &a, const FoundLine &b) { return a.body_line == b.body_line; };
  run.lines.erase(std::unique(run.lines.begin(), run.lines.end(), same_line), run.lines.end());
  return true;
}

// A volume's data lines must be present or rebuilt from its repair lines,
// and a block's P and Q lines rebuild at most one line each: with fewer
// data and repair lines present than data lines the volume cannot be
// restored.  Tells so, naming its first missing data lines, and returns
// false; the volume's sizes may be anything its header or trailer claims,
// so this costs nothing beyond the lines present.
bool lines_suffice(RestoreRun &run) {
  const GatheredVolume &v = *run.volume;
  const Layout &l = v.layout;
  std::uint64_t data_present = run.data_present, repair_present = 0;
  std::uint64_t next = 0;           // the next data line not yet seen
  std::vector<std::uint64_t> lost;  // the first missing data lines, as text line numbers
  for (const FoundLine &found : run.lines) {
    const LinePlace place = place_of(l, found.body_line);
    if (place.kind == LineKind::repair_p || place.kind == LineKind::repair_q) ++repair_present;
    if (place.kind != LineKind::data) continue;
    ++data_present;
    for (; next < place.index && lost.size() < listed_numbers; ++next)
      lost.push_back(run.first_body_line + body_line_of_data(l, next));
    next = place.index + 1;
  }
  if (run.direct) {
    for (std::size_t j = 0; j < run.have.size() && lost.size() < listed_numbers; ++j)
      if (run.have[j] == 0) lost.push_back(run.first_body_line + body_line_of_data(l, j));
    next = l.data_lines;
  }
  for (; next < l.data_lines && lost.size() < listed_numbers; ++next)
    lost.push_back(run.first_body_line + body_line_of_data(l, next));
  const std::uint64_t missing = l.data_lines - data_present;
  if (missing <= repair_present) return true;
  std::string why = l.blocks == 0        ? ", and the volume has no repair lines (made with -i)"
                    : repair_present == 0 ? ", and none of its repair lines is left"
                                          : ", more than the " + std::to_string(repair_present) +
                                                " repair lines left can rebuild";
  tell_fault(run, run.lacking, ": ",
             lines_word(missing) + listed_numbers_text(lost, missing) + (missing == 1 ? " is" : " are") +
                 " damaged or missing" + why);
  return false;
}

std::uint64_t text_line_number(const RestoreRun &run, std::uint64_t body_line) {
  return run.first_body_line + body_line;
}

const unsigned char *payload_of(const RestoreRun &run, const FoundLine *line) {
  return line == nullptr ? nullptr : run.arena.data() + line->offset;
}

unsigned char *data_line(RestoreRun &run, std::size_t j) { return run.data.data() + j * run.volume->layout.width; }

std::size_t data_length(const RestoreRun &run, std::size_t j) {
  return payload_length(run.volume->layout, body_line_of_data(run.volume->layout, j));
}

// Rebuilds the missing data lines of one repair block from the others and
// its P and Q lines (members are data lines b, b + blocks, ...), or tells
// which of its lines are lost when more than two are.
bool repair_block(RestoreRun &run, std::size_t block) {
  const Layout &l = run.volume->layout;
  const auto data_lines = static_cast<std::size_t>(l.data_lines);
  const auto blocks = static_cast<std::size_t>(l.blocks);
  const unsigned char *p = payload_of(run, run.repair_p[block]);
  const unsigned char *q = payload_of(run, run.repair_q[block]);
  std::vector<nusk::BlockMember> members;
  std::vector<std::uint64_t> lost_lines;
  for (std::size_t j = block; j < data_lines; j += blocks) {
    members.push_back({data_line(run, j), data_length(run, j), run.have[j] != 0});
    if (!run.have[j]) lost_lines.push_back(text_line_number(run, body_line_of_data(l, j)));
  }
  const std::size_t missing = lost_lines.size();
  if (missing == 0) return true;
  if (p == nullptr) lost_lines.push_back(text_line_number(run, body_line_of_repair(l, block, LineKind::repair_p)));
  if (q == nullptr) lost_lines.push_back(text_line_number(run, body_line_of_repair(l, block, LineKind::repair_q)));
  const std::size_t width = payload_length(l, body_line_of_repair(l, block, LineKind::repair_p));
  if (lost_lines.size() > 2 || !nusk::rebuild_lost_members(members, p, q, width)) {
    std::sort(lost_lines.begin(), lost_lines.end());
    tell_fault(run, run.faults, ", ",
               "repair block " + std::to_string(block + 1) + ": " + lines_word(lost_lines.size()) +
                   number_list(lost_lines) + " are damaged or missing; a block can rebuild at most two");
    return false;
  }
  for (std::size_t j = block; j < data_lines; j += blocks) run.have[j] = 1;
  run.out.rebuilt_lines += missing;
  return true;
}

// Places the volume's data lines, repairs them and checks them against the
// check lines and the trailer's CRC-32; run.data then holds the volume.
bool decode_volume(RestoreRun &run) {
  const GatheredVolume &v = *run.volume;
  const Layout &l = v.layout;
  // The lines suffice, so the sizes are no more than the lines present
  // can hold.
  const auto data_lines = static_cast<std::size_t>(l.data_lines);
  const auto blocks = static_cast<std::size_t>(l.blocks);
  if (!run.direct) {
    run.data.assign(l.length, 0);
    run.have.assign(data_lines, 0);
  }
  run.repair_p.assign(blocks, nullptr);
  run.repair_q.assign(blocks, nullptr);
  run.checks.assign(static_cast<std::size_t>(l.check_lines), nullptr);
  for (const FoundLine &found : run.lines) {
    const LinePlace place = place_of(l, found.body_line);
    const auto j = static_cast<std::size_t>(place.index);
    if (place.kind == LineKind::data) {
      std::memcpy(data_line(run, j), run.arena.data() + found.offset, found.length);
      run.have[j] = 1;
    } else if (place.kind == LineKind::check) {
      run.checks[j] = &found;
    } else {
      (place.kind == LineKind::repair_p ? run.repair_p : run.repair_q)[j] = &found;
    }
  }
  const std::size_t before = run.faults.size();
  for (std::size_t b = 0; b < blocks; ++b) repair_block(run, b);
  if (run.faults.size() != before) return false;

  // Every check group's CRC-32, and after the last group the lines no
  // check line covers, joined into the volume's.
  const std::uint64_t group_bytes = l.check_interval * l.width;  // a group lies within the data lines
  run.volume_crc32 = 0;
  std::size_t group = 0;
  for (std::uint64_t begin = 0; begin < run.data.size(); ++group, begin += group_bytes) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(group_bytes, run.data.size() - begin));
    const std::uint32_t crc = ~tolvex::update_crc32(tolvex::crc32_start, run.data.data() + begin, length);
    run.volume_crc32 = tolvex::joined_crc32(run.volume_crc32, crc, carry_for(run.carries, length));
    const unsigned char *check = group < run.checks.size() ? payload_of(run, run.checks[group]) : nullptr;
    if (check == nullptr) continue;  // a lost check line only loses a second opinion
    const std::uint32_t stored = static_cast<std::uint32_t>(check[0]) | check[1] << 8 | check[2] << 16 |
                                 static_cast<std::uint32_t>(check[3]) << 24;
    if (crc != stored)
      tell_fault(run, run.faults, ": ",
                 "lines " + std::to_string(text_line_number(run, body_line_of_data(l, group * l.check_interval))) +
                     " to " + std::to_string(text_line_number(run, body_line_of_check(l, group) - 1)) +
                     " do not match their check line " +
                     std::to_string(text_line_number(run, body_line_of_check(l, group))));
  }
  if (run.faults.size() != before) return false;

  if (v.have_trailer && run.volume_crc32 != v.facts.volume_crc32) {
    tell_fault(run, run.faults, ": ", "the restored bytes do not match the volume's CRC-32");
    return false;
  }
  return true;
}

// After the lines of all copies of the volume together failed its checks
// (the first copy of each line was taken), each copy (each place it was
// found) is tried alone, so that a copy that differs does not hide a good
// one.  True when one verified; what the failed tries told is dropped.
bool decode_one_copy(RestoreRun &run) {
  std::vector<TextRange> copies = run.volume->ranges;
  std::sort(copies.begin(), copies.end());
  copies.erase(std::unique(copies.begin(), copies.end()), copies.end());
  if (copies.size() < 2) return false;
  const std::size_t faults = run.faults.size(), lacking = run.lacking.size(), details = run.details.size(),
                    problems = run.out.problems.size();
  const std::uint64_t rebuilt = run.out.rebuilt_lines;
  bool verified = false;
  for (const TextRange &copy : copies) {
    run.only = {copy};
    verified = collect_lines(run) && lines_suffice(run) && decode_volume(run);
    run.faults.resize(faults);
    run.lacking.resize(lacking);
    run.details.resize(details);
    run.out.problems.resize(problems);
    if (verified) break;
    run.out.rebuilt_lines = rebuilt;
  }
  run.only.clear();
  return verified;
}

// Decodes the volume from the lines collect_lines found, trying each copy
// alone when they fail together; on success nothing of the failed tries
// stays in faults or details.
bool decode_any_copy(RestoreRun &run) {
  const std::size_t faults = run.faults.size(), details = run.details.size();
  const std::uint64_t rebuilt = run.out.rebuilt_lines;
  if (decode_volume(run)) return true;
  run.out.rebuilt_lines = rebuilt;
  if (!decode_one_copy(run)) return false;
  run.faults.resize(faults);
  run.details.resize(details);
  return true;
}

// True when the volume's own checks vouch for every byte of it: its
// trailer's CRC-32, or a check line (besides each line's own check) over
// every data line.
bool checked_whole(const RestoreRun &run) {
  if (run.volume->have_trailer) return true;
  const Layout &l = run.volume->layout;
  if (l.check_lines * l.check_interval < l.data_lines) return false;
  return std::all_of(run.checks.begin(), run.checks.end(), [](const FoundLine *check) { return check != nullptr; });
}

}  // namespace

void gather_text(Gathering &g, const std::string &source, std::string_view text) {
  IndexRun run;
  run.g = &g;
  run.name = &source;
  run.feed.bytes.memory = text;
  MailParts parts(g, source, true);
  index_with_mail(run, parts);
  g.sources.push_back({source, "", std::string(text), {}});
  record_texts(g, run.found, parts);
}

namespace {

// Indexes an open file, unless it was read already; closes it.  0 or the
// errno of a failed read.
int gather_open_file(Gathering &g, const std::string &source, const std::string &path, std::FILE *file,
                     bool only_regular) {
  const tolvex::platform::SystemCalls &calls = tolvex::platform::system_calls();
  const tolvex::platform::FileIdentity identity =
      tolvex::platform::descriptor_identity(tolvex::platform::stream_descriptor(file));
  if (identity.known && !g.files_read.emplace(identity.device, identity.index).second) {
    calls.close(file);
    return 0;
  }
  SourceText text{source, path, "", {}, only_regular};
  IndexRun run;
  run.g = &g;
  run.name = &source;
  run.feed.bytes.file = file;
  run.feed.bytes.marks = &text.marks;
  MailParts parts(g, source, false);
  index_with_mail(run, parts);
  const int error = run.feed.bytes.error;
  calls.close(file);
  if (error != 0) {
    if (identity.known) g.files_read.erase({identity.device, identity.index});
    return error;
  }
  g.sources.push_back(std::move(text));
  record_texts(g, run.found, parts);
  return 0;
}

}  // namespace

int gather_file(Gathering &g, const std::string &source, const std::string &path) {
  errno = 0;
  std::FILE *file = tolvex::platform::system_calls().open(path.c_str(), "rb");
  if (file == nullptr) return errno != 0 ? errno : EIO;
  return gather_open_file(g, source, path, file, false);
}

void gather_beside(Gathering &g, const std::vector<std::string> &named) {
  const std::vector<std::uint32_t> missing = missing_volumes(g);
  if (missing.empty()) return;
  std::set<std::string> tried;
  for (const std::string &given : named) {
    for (const std::string &sibling : sibling_names(given, missing)) {
      if (!tried.insert(sibling).second) continue;
      bool not_regular = false;
      errno = 0;
      std::FILE *file = tolvex::platform::open_regular_file(sibling.c_str(), not_regular);
      int error = file == nullptr ? (errno != 0 ? errno : EIO) : 0;
      if (not_regular) {
        g.notes.push_back(tolvex::display_name(sibling) + ": skipped: found beside " + tolvex::display_name(given) +
                          " but not a regular file (name it to read it)");
        continue;
      }
      if (error == ENOENT) continue;
      if (error == 0) error = gather_open_file(g, sibling, sibling, file, true);
      if (error != 0) g.notes.push_back(tolvex::display_name(sibling) + ": cannot be read: " + std::strerror(error));
    }
  }
}

std::vector<FoundSet> found_sets(const Gathering &g) {
  std::vector<FoundSet> sets;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> where;  // in sets
  for (const GatheredVolume &v : g.volumes) {
    if (!impossible_volume(v.facts).empty()) continue;
    const auto [at, made] = where.try_emplace({v.facts.file_length, v.facts.file_crc32}, sets.size());
    if (made) {
      FoundSet found;
      found.file_length = v.facts.file_length;
      found.file_crc32 = v.facts.file_crc32;
      found.volume_count = set_size(v.facts);
      sets.push_back(std::move(found));
    }
    FoundSet &set = sets[at->second];
    if (!set.named && v.have_header) set.named = true, set.name = v.facts.name, set.name_utf8 = v.facts.name_utf8;
    ++set.volumes_found;
  }
  return sets;
}

std::vector<std::uint32_t> missing_volumes(const Gathering &g) {
  std::vector<std::uint32_t> missing;
  const GatheredVolume *first = first_possible(g);
  if (first == nullptr) return missing;
  const VolumeFacts &set = first->facts;
  const std::uint32_t count = set_size(set);  // at most max_volumes
  std::vector<bool> have(count + 1, false);
  for (const GatheredVolume &v : g.volumes)
    if (same_set(v.facts, set) && v.facts.volume_no <= count) have[v.facts.volume_no] = true;
  for (std::uint32_t k = 1; k <= count; ++k)
    if (!have[k]) missing.push_back(k);
  return missing;
}

std::vector<std::string> sibling_names(const std::string &given, const std::vector<std::uint32_t> &missing) {
  std::vector<std::string> names;
  bool upper = true;
  if (!tolvex::ends_with_volume_extension(given, upper)) return names;
  const std::string stem = given.substr(0, given.size() - tolvex::extension_length);
  for (std::uint32_t k : missing) {
    if (k > tolvex::max_volumes) continue;  // no extension names it
    std::string ext = tolvex::volume_extension(k).data();
    if (!upper) ext[1] = static_cast<char>(ext[1] - 'A' + 'a');
    if (!tolvex::is_partial_name(stem + ext)) names.push_back(stem + ext);
  }
  return names;
}

bool plan_restore(const Gathering &g, Restored &out) {
  std::vector<const GatheredVolume *> chosen;
  return plan(g, out, chosen);
}

bool restore_to(const Gathering &g, Restored &out, const ByteSink &sink, const ProgressSink &progress,
                bool checked_volumes_only) {
  std::vector<const GatheredVolume *> chosen;
  if (!plan(g, out, chosen)) return false;
  RestoreRun run(g, out, sink);
  run.count = static_cast<std::uint32_t>(chosen.size() - 1);
  run.first_body_line = 2 + nusk::name_line_count(out.file.name.size());
  // Once a volume lacks lines, the others are only checked for theirs:
  // what is missing is told for every volume before any repair.
  bool ok = true;
  for (std::uint32_t k = 1; k <= run.count; ++k) {
    run.volume = chosen[k];
    if (!collect_lines(run)) {
      close_source(run);
      return false;
    }
    if (!lines_suffice(run)) ok = false;
    if (!run.lacking.empty() || !decode_any_copy(run)) {
      ok = false;
      continue;
    }
    if (!ok) continue;
    if (checked_volumes_only && !checked_whole(run)) {
      out.problems.push_back(volume_title(run.g, *run.volume, run.count) +
                             ": neither its trailer's CRC-32 nor its check lines cover all of its bytes, so it was "
                             "not sent; without -o - the whole file's CRCs would verify them");
      close_source(run);
      return false;
    }
    run.crc16 = tolvex::update_crc16(run.crc16, run.data.data(), run.data.size());
    run.crc32 = tolvex::joined_crc32(run.crc32, run.volume_crc32, carry_for(run.carries, run.data.size()));
    if (const int error = sink(run.data.data(), run.data.size()); error != 0) {
      out.sink_error = error;
      close_source(run);
      return false;
    }
    out.written += run.data.size();
    if (progress) progress({k, run.count, out.written, out.file.file_length});
  }
  close_source(run);
  if (!ok) {
    out.problems = run.lacking.empty() ? std::move(run.faults) : std::move(run.lacking);
    return false;
  }
  if (out.written != out.file.file_length || run.crc32 != out.file.file_crc32 ||
      static_cast<std::uint16_t>(~run.crc16) != out.file.file_crc16)
    out.problems.push_back("the restored file does not match its length and CRCs");
  return out.problems.empty();
}

namespace {

// Reads back, repairs and verifies the volume at hand; its state, with
// run.details telling why it failed.
VolumeState verify_volume(RestoreRun &run) {
  run.details.clear();
  const std::size_t problems = run.out.problems.size();
  if (!collect_lines(run)) {
    close_source(run);
    run.details.assign(run.out.problems.begin() + static_cast<std::ptrdiff_t>(problems), run.out.problems.end());
    run.out.problems.resize(problems);
    return VolumeState::unreadable;
  }
  const std::uint64_t rebuilt = run.out.rebuilt_lines;
  if (!lines_suffice(run) || !decode_any_copy(run)) return VolumeState::beyond_repair;
  return run.out.rebuilt_lines != rebuilt ? VolumeState::rebuilt : VolumeState::complete;
}

}  // namespace

bool survey_volumes(const Gathering &g, Survey &out) {
  out = Survey();
  Restored planned;
  std::vector<const GatheredVolume *> chosen;
  const bool whole = plan(g, planned, chosen);
  out.notes = planned.notes;
  if (!whole && first_possible(g) == nullptr) {
    out.problems = planned.problems;
    return false;
  }
  const auto count = static_cast<std::uint32_t>(chosen.size() - 1);
  const GatheredVolume *header = nullptr;
  bool all_found = true;
  for (std::uint32_t k = 1; k <= count; ++k) {
    if (chosen[k] == nullptr) all_found = false;
    else if (header == nullptr && chosen[k]->have_header) header = chosen[k];
  }
  out.file = header != nullptr ? header->facts : first_possible(g)->facts;
  out.named = header != nullptr;
  if (header == nullptr) out.problems.push_back(no_header_problem);
  else if (all_found && !whole) out.problems = planned.problems;  // the sizes do not add up

  // Line numbers in messages count the header's name lines; without a
  // header they are counted as for an empty name.
  const ByteSink no_sink;
  RestoreRun run(g, planned, no_sink);
  run.count = count;
  run.first_body_line = 2 + nusk::name_line_count(out.file.name.size());
  bool verified = true;
  std::uint64_t length = 0;
  for (std::uint32_t k = 1; k <= count; ++k) {
    SurveyedVolume surveyed;
    surveyed.volume_no = k;
    if (chosen[k] == nullptr) {
      out.volumes.push_back(std::move(surveyed));
      continue;
    }
    run.volume = chosen[k];
    for (std::uint32_t place : chosen[k]->found_in) surveyed.found_in.push_back(g.places[place]);  // each place once
    const std::uint64_t rebuilt = planned.rebuilt_lines;
    surveyed.state = verify_volume(run);
    surveyed.rebuilt_lines = planned.rebuilt_lines - rebuilt;
    surveyed.faults = std::move(run.details);
    run.details.clear();
    if (surveyed.state != VolumeState::complete && surveyed.state != VolumeState::rebuilt) {
      verified = false;
    } else if (verified) {
      run.crc16 = tolvex::update_crc16(run.crc16, run.data.data(), run.data.size());
      run.crc32 = tolvex::joined_crc32(run.crc32, run.volume_crc32, carry_for(run.carries, run.data.size()));
      length += run.data.size();
    }
    out.volumes.push_back(std::move(surveyed));
  }
  close_source(run);
  if (whole && verified &&
      (length != out.file.file_length || run.crc32 != out.file.file_crc32 ||
       static_cast<std::uint16_t>(~run.crc16) != out.file.file_crc16))
    out.problems.push_back("the restored file does not match its length and CRCs");
  out.restorable = whole && verified && out.problems.empty();
  return true;
}

std::string number_list(const std::vector<std::uint64_t> &numbers) {
  return listed_numbers_text(numbers, numbers.size());
}

bool restore_file(const Gathering &g, Restored &out) {
  Bytes data;
  const bool ok = restore_to(g, out, [&](const unsigned char *bytes, std::size_t count) {
    if (data.empty()) data.reserve(out.file.file_length);
    data.insert(data.end(), bytes, bytes + count);
    return 0;
  });
  if (ok) out.data = std::move(data);
  return ok;
}

}  // namespace tolvex::joiner
