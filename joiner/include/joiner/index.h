// The index of a restore: where each volume lies in the texts given, each
// text read once, as a stream (gather_text, gather_file, gather_beside),
// and what the sets found are.  The restore (joiner/restore.h) then reads
// back only those places.
#ifndef TOLVEX_JOINER_INDEX_H
#define TOLVEX_JOINER_INDEX_H

#include <compare>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/owned_file.h"
#include "nusk/format.h"

namespace tolvex::joiner {

// A text volumes are looked for in: a file read from its path, or a text
// held in memory.
struct SourceText {
  std::string name;  // as shown in messages
  std::string path;  // the file; empty when the text is held in memory
  std::string text;  // the text itself when held in memory
  // Positions of the file at every mark_spacing-th byte, taken while it was
  // indexed, to come back to any place of it.
  std::vector<std::fpos_t> marks;
  // Found beside a named volume: read again only while it is a regular file.
  bool only_regular = false;
};

// Bytes [begin, end) of source `source`: the body lines between two header
// or trailer lines.  They begin and end at the start of a line.
struct TextRange {
  std::size_t source = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  auto operator<=>(const TextRange &) const = default;
};

// One volume as found in the texts: the facts of its header or trailer (or
// both) and the places whose body lines may belong to it.  The same volume
// found twice (two copies given) is gathered into one record, so copies fill
// each other's gaps.
struct GatheredVolume {
  // Of a recovery volume (nusk/recovery_volume.h), facts.volume_no is its
  // index K and facts.volume_count the R made with it.  Its lines are bound
  // under its kind's header tag.
  VolumeKind kind = VolumeKind::data;
  nusk::VolumeFacts facts;
  bool have_header = false;   // facts.name and file_crc16 are known
  bool have_trailer = false;  // facts.volume_crc32 is known
  // The volume CRC-32s of later trailers that differ from the first one's:
  // copies that disagree (one of them forged, or of other bytes).
  std::vector<std::uint32_t> other_volume_crc32s;
  nusk::Layout layout;
  std::uint32_t binding = 0;
  std::uint32_t source = 0;  // the place it was first found in (Gathering::places)
  // Where its header or trailer was found, each place once, in order: a
  // text's name, with the message for mail ("inbox.mbox (message 3: Subject)").
  std::vector<std::uint32_t> found_in;
  std::vector<TextRange> ranges;  // in the order found; a range may be listed twice
};

// What tells one volume from another: its kind, the facts of its set, its
// number and its length.
struct VolumeKey {
  VolumeKind kind = VolumeKind::data;
  std::uint32_t file_length = 0;
  std::uint32_t file_crc32 = 0;
  std::uint32_t volume_count = 0;
  char mode = 'n';
  bool no_repair = false;
  std::uint32_t check_interval = 0;
  std::uint32_t volume_no = 0;
  std::uint32_t volume_length = 0;
  auto operator<=>(const VolumeKey &) const = default;
};

// What the index keeps, so that a text of any number of volumes costs
// bounded memory: the volumes of at most kept_sets sets (files) besides the
// chosen one, at most kept_set_volumes records of each set (its volumes,
// and copies cut with other sizes), at most kept_copies places of each
// volume.  The others are counted and left out, with a note.
constexpr std::size_t kept_sets = 8;
constexpr std::size_t kept_set_volumes = 500;
constexpr std::size_t kept_copies = 16;

struct Gathering {
  std::vector<SourceText> sources;            // every text indexed, in order
  // The places volumes were found in, each once; records refer to them.
  std::vector<std::string> places;
  std::map<std::string, std::uint32_t, std::less<>> place_ids;
  // What the index kept of each set and each volume, and what it left out.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> set_records;  // by length and CRC-32
  std::map<VolumeKey, std::uint32_t> copies;
  std::uint64_t volumes_left_out = 0;  // of sets beyond kept_sets, or beyond kept_set_volumes
  // The note (its index in notes) that volumes of sets beyond kept_sets
  // were left out: one of those sets is restored once chosen by its
  // LENGTH:CRC32, which each program tells in its own terms.  no_note when
  // none was.
  static constexpr std::size_t no_note = static_cast<std::size_t>(-1);
  std::size_t sets_left_out_note = no_note;
  std::uint64_t copies_left_out = 0;   // places beyond kept_copies
  // The files read, by device and inode: a file reached by a second name
  // is not read again.
  std::set<std::pair<std::uint64_t, std::uint64_t>> files_read;
  std::vector<GatheredVolume> volumes;        // in the order first found
  std::map<VolumeKey, std::size_t> index;     // where each volume is in volumes
  // Texts that held no volume, and malformed mail in them (what was skipped).
  std::vector<std::string> notes;

  // The set to restore: the one of this length and CRC-32, as --list shows
  // them; else the set of the first volume found.
  bool set_chosen = false;
  std::uint32_t set_length = 0;
  std::uint32_t set_crc32 = 0;

  // Where gather_file writes the decoded mail parts that hold volumes, to be
  // read again.  make_spool is asked once, when the first such part comes:
  // it makes a file for this run alone (owner-only, open for writing and
  // reading) and gives its path and its owner, which holds nothing when it
  // cannot (errno set).  The gathering holds that owner, so the spool is
  // closed (and removed, unless the owner was made not to) when the
  // gathering ends.  Without make_spool such parts are skipped with a note.
  std::function<OwnedFile(std::string &path)> make_spool;
  OwnedFile spool;
  std::string spool_path;
  std::fpos_t spool_end{};  // where the next part is written
};

// Indexes every volume in a text: line ends may be LF or CRLF; blanks at
// either end of a line, blank lines, quote marks ("> ") and text around the
// volumes are ignored, and a header or trailer line broken in two is
// rejoined.  A body line belongs to the volume whose header comes before it
// or whose trailer comes after it.
//
// A text that is mail (a message, an mbox, MIME multiparts; joiner/mail_reader.h) is
// read as it is and, in the same pass, each of its parts in
// quoted-printable or base64 is decoded and indexed as a text of its own,
// named by its message.  The volumes of the raw text are recorded first,
// then those of its parts.
//
// gather_text keeps a copy of `text` (named `source`) in the gathering, and
// its decoded parts in memory.
void gather_text(Gathering &gathering, const std::string &source, std::string_view text);
// gather_file reads the file at `path` once, in blocks; it is read again
// when the volumes are restored.  Its decoded parts go to the spool.  0, or
// the errno of the failed open or read (the gathering then holds nothing of
// it).  A file already read, under this name or another, is not read again
// (0).
int gather_file(Gathering &gathering, const std::string &source, const std::string &path);

// Looks for the volumes still missing beside the named volume files, under
// the splitter's names (sibling_names), and for the set's recovery volumes
// not found (.R01 on, which rebuild a volume missing or found ruined only
// when it is read back), and gathers those that are there.  Beside a set
// of which only recovery volumes were found, the data volumes' names are
// tried from .I01 on until one of the set is found, which tells the rest.
// Each name once, however many named volumes lead to it, and only regular
// files (opened without waiting); a FIFO, device or directory at such a
// name, or a file that cannot be read, is skipped with a note.
void gather_beside(Gathering &gathering, const std::vector<std::string> &named);

// The file is the chosen set's (Gathering::set_chosen), else the one the
// first gathered volume that can be part of a file belongs to, a data or a
// recovery volume: a data volume is refused when its set has more than
// tolvex::max_volumes volumes, its number is beyond the set's count, or it
// holds more bytes than the whole file.  The file's volumes that were not
// found (empty when no data volume of it can be part of a file; never more
// than tolvex::max_volumes).
std::vector<std::uint32_t> missing_volumes(const Gathering &gathering);

// Where the missing volumes would be, were they beside `given` under the
// splitter's names; empty when given does not end with a volume extension.
// A name of a partial file (tolvex::is_partial_name) is never among them.
std::vector<std::string> sibling_names(const std::string &given, const std::vector<std::uint32_t> &missing);

// A set of volumes found: what tells it from others (as --list shows it and
// the set is chosen by), its name when a header was read, and how many of
// its volumes were found.
struct FoundSet {
  std::uint32_t file_length = 0;
  std::uint32_t file_crc32 = 0;
  std::uint32_t volume_count = 0;  // as its first data volume says; 0 with none found
  bool named = false;              // a header was read, of a data or a recovery volume
  std::string name;
  bool name_utf8 = false;  // the header marks the name as UTF-8 text
  std::uint32_t volumes_found = 0;   // data volumes
  std::uint32_t recovery_found = 0;  // recovery volumes
};
// Every set whose volumes (data or recovery) can be part of a file, in the
// order first found (of those the index kept).
std::vector<FoundSet> found_sets(const Gathering &gathering);

// The texts (places, as messages name them) the volumes of the set of this
// length and CRC-32, data and recovery, were found in, each once, in the
// order first found.
std::vector<std::string> texts_of_set(const Gathering &gathering, std::uint32_t length, std::uint32_t crc32);

}  // namespace tolvex::joiner

#endif
