// The index of one text: the headers and trailers of volumes found in it,
// and the gaps between them whose lines may belong to them, recorded into
// the gathering.
#ifndef TOLVEX_JOINER_VOLUME_INDEX_H
#define TOLVEX_JOINER_VOLUME_INDEX_H

#include <cstdint>
#include <string>
#include <vector>

#include "joiner/index.h"
#include "mail_reader.h"
#include "text_feed.h"

namespace tolvex::joiner {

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
  VolumeKind kind = VolumeKind::data;  // of the volume it tells of
  nusk::VolumeFacts facts;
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

// Finds the headers and trailers of the text run's feed gives, and the gaps
// between them, into run.found.  Those the index does not keep (kept_sets,
// kept_set_volumes, kept_copies) are taken for lines of the gap they are in.
void index_lines(IndexRun &run);

// Records the volumes of an indexed text, source `source` of the
// gathering, and the places of their body lines.
void record_text(Gathering &g, std::size_t source, const TextIndex &found);

}  // namespace tolvex::joiner

#endif
