// Restoring a file from nusk volumes in two steps: first index where each
// volume lies in the texts (each text read once, as a stream), then take the
// volumes in order, read back only their places, repair and verify each one
// and hand its bytes to a sink.  Memory is bounded by the largest volume,
// not by the file.  tolvex-join is the command around it.
#ifndef TOLVEX_JOINER_JOIN_H
#define TOLVEX_JOINER_JOIN_H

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

#include "base/checksum.h"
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
  // A recovery volume (nusk/recovery_volume.h): facts.volume_no is its
  // index K and facts.volume_count the R made with it; its lines are bound
  // under the recovery marker.
  bool recovery = false;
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
  bool recovery = false;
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
  // reading) and gives its path, or null with errno set.  The caller closes
  // and removes it once the gathering is no longer used.  Without
  // make_spool such parts are skipped with a note.
  std::function<std::FILE *(std::string &path)> make_spool;
  std::FILE *spool = nullptr;
  std::string spool_path;
  std::fpos_t spool_end{};  // where the next part is written

  // Where a restore that rebuilds lost volumes from recovery volumes keeps
  // the set's volumes meanwhile, so that it holds a stripe of each, not the
  // volumes: make_rebuild_spool is asked once per restore that needs it and
  // makes an empty file for it alone (owner-only, open for writing and
  // reading), giving its path, or null with errno set.  The caller closes
  // and removes it once the restore is over.  It grows to about the file's
  // length and one slice for each recovery volume read.  Without it such a
  // restore fails, saying so.
  std::function<std::FILE *(std::string &path)> make_rebuild_spool;
  // The width of the rebuild's stripes; 0 chooses it from the set.
  std::size_t rebuild_stripe = 0;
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

// Takes `count` restored bytes; 0 to go on, else an errno, which ends the
// restore.
using ByteSink = std::function<int(const unsigned char *data, std::size_t count)>;

// What became of one volume of the file when it was read back and verified.
enum class VolumeState {
  complete,       // every line present and verified
  rebuilt,        // verified once its damaged lines were rebuilt
  beyond_repair,  // its lines do not give its bytes back
  unreadable,     // a text it lies in could not be read again
  missing,        // not found
};

struct SurveyedVolume {
  std::uint32_t volume_no = 0;
  VolumeState state = VolumeState::missing;
  std::vector<std::string> found_in;  // the texts it was found in, as given, each name once
  std::uint64_t rebuilt_lines = 0;
  // Why it is beyond repair or unreadable, as restore_to says it but
  // without the volume's title ("lines 3, 5 and 7 are damaged ...").
  std::vector<std::string> faults;
};

struct Restored {
  nusk::VolumeFacts file;  // name, length, both CRCs and volume count of the file
  nusk::Bytes data;        // the file, from restore_file only
  std::uint64_t rebuilt_lines = 0;
  // Data volumes rebuilt from recovery volumes, and how many recovery
  // volumes that took.
  std::vector<std::uint32_t> rebuilt_volumes;
  std::uint32_t recovery_used = 0;
  // Each data volume as the restore read it back, in order, when it went
  // through them all (a failing restore may stop before); one rebuilt from
  // recovery volumes is as it was found (missing, beyond repair).
  std::vector<SurveyedVolume> volumes;
  // The recovery volumes a rebuild read back, each index once, as it found
  // them (one it set aside is beyond repair, with why).
  std::vector<SurveyedVolume> recovery;
  // The SHA-256 of the bytes restored, once they all were: it is
  // file.digest when the set carries one (file.has_digest), else the file
  // was verified by its CRCs alone.
  bool sha256_taken = false;
  tolvex::Sha256Digest sha256{};
  std::uint64_t written = 0;          // bytes handed to the sink
  int sink_error = 0;                 // the sink's errno that ended the restore
  std::vector<std::string> notes;     // volumes refused; the restore went on without them
  std::vector<std::string> problems;  // why the file could not be restored
};

// How far a restore has come, told after each verified volume went to the
// sink.
struct RestoreProgress {
  std::uint32_t volume_no = 0;     // the volume just verified
  std::uint32_t volume_count = 0;  // volumes in the set
  std::uint64_t written = 0;       // bytes handed to the sink so far
  std::uint64_t file_length = 0;   // the whole file's
};
using ProgressSink = std::function<void(const RestoreProgress &progress)>;

// Chooses the file's volumes from the gathering by their facts alone (no
// text is read): notes the refused ones and tells, in problems, when a
// volume is missing, no volume has a readable header or the sizes do not
// add up.  True when the file can be tried; out.file then holds its facts.
// The facts (length, CRCs, name) come from whichever volume of the set has
// them readable, data or recovery; for a set of which only recovery volumes
// were found, the number of data volumes (out.file.volume_count) is 0 here,
// as only their bytes, read back by the restore, tell it.
bool plan_restore(const Gathering &gathering, Restored &out);

// Plans, then takes the volumes in order 1..N: reads back only that
// volume's places, repairs what the repair lines allow, verifies its check
// lines and its CRC-32 and only then hands its bytes to the sink; the whole
// file's length and both CRCs are verified at the end.  A volume's data is
// allocated only once its lines were found to hold, present or rebuildable,
// all of its data, so a volume that claims sizes its lines cannot hold costs
// no more than its text.  True only when every byte went to the sink and the
// whole file was verified; otherwise problems (or sink_error) says why, and
// the sink may have taken the verified volumes before the failing one.
// Names in notes and problems are shown with tolvex::display_name.
// `progress`, when given, is told after each volume went to the sink.
// When the copies of a volume found in several places fail its checks
// together, each copy is tried alone.  With `checked_volumes_only` a volume
// goes to the sink only when its own checks cover every byte of it (its
// trailer's CRC-32, or check lines over all of its data lines); the restore
// stops before one that is covered only by the whole file's CRCs, for a
// sink whose bytes cannot be taken back.
// `sink_file`, when given, is the file the sink writes to, empty when the
// restore begins and written whole before it is used (not with
// `checked_volumes_only`): a restore that rebuilds lost volumes then
// writes the volumes it spools at their places in it, through the
// platform's calls, and fills the lost bytes there, instead of spooling
// them apart and sending them to the sink afterwards; the whole file is
// verified from the CRCs of the bytes put there, and written counts them.
bool restore_to(const Gathering &gathering, Restored &out, const ByteSink &sink, const ProgressSink &progress = {},
                bool checked_volumes_only = false, std::FILE *sink_file = nullptr);

// restore_to into out.data; out.data is empty unless true.
bool restore_file(const Gathering &gathering, Restored &out);

// A data volume read back and verified ahead of its set's restore, while
// its text is at hand (check_volume_ahead): what restore_to's own reading
// of it finds, for as long as no more text of it is found.
struct CheckedVolume {
  std::size_t ranges = 0;  // the volume's text ranges when it was read
  VolumeState state = VolumeState::missing;
  std::uint64_t rebuilt_lines = 0;
  std::uint64_t length = 0;
  std::uint32_t crc32 = 0;  // of its bytes, complemented
  std::uint16_t crc16 = 0;  // the CRC-16 register of its bytes, from 0
};

// Reads back, repairs and verifies gathering.volumes[index] as restore_to
// would; when it is verified, its bytes go to `sink` (once).  A recovery
// volume is not read (missing).  0, or the sink's errno.
int check_volume_ahead(const Gathering &gathering, std::size_t index, CheckedVolume &out, const ByteSink &sink);

// What restore_to would give, from volumes checked ahead (checked[i] for
// gathering.volumes[i]) and no text read again: true when every volume
// restore_to would take was checked, verified, has no text found since,
// and together they make the file's length and both CRCs.  `order` then
// lists the volumes' indices in gathering.volumes, in the file's order: the
// file is their bytes, as the sink took them, joined in that order.  False
// otherwise, with out and order untouched; restore_to then tells why.
// A set that carries a SHA-256 is restored so only when `kept_bytes` gives
// back the bytes each checked volume's sink took (by its index in
// gathering.volumes) and they hash, in order, to that digest.
using KeptBytes = std::function<bool(std::size_t index, nusk::Bytes &bytes)>;
bool restore_checked(const Gathering &gathering, const std::vector<CheckedVolume> &checked, Restored &out,
                     std::vector<std::size_t> &order, const KeptBytes &kept_bytes = {});

struct Survey {
  nusk::VolumeFacts file;                     // the set's facts
  bool named = false;                   // a header was read: file.name and file_crc16 are known
  std::vector<SurveyedVolume> volumes;  // volumes 1..N of the file, in order
  // The set's recovery volumes found, by index (volume_no is the index K),
  // and how many were made with them (R, as their headers say).
  std::vector<SurveyedVolume> recovery;
  std::uint32_t recovery_made = 0;
  // The data volumes missing or beyond repair when the recovery volumes that
  // read back with the set's key are as many (the rebuild itself is left
  // to the restore), and how many recovery volumes that takes.
  std::vector<std::uint32_t> rebuildable;
  // The recovery volumes a rebuild takes: the most erasures any byte has
  // (a volume lost, or the byte ranges of a damaged one its lines cannot
  // give).
  std::size_t recovery_needed = 0;
  std::vector<std::string> notes;       // volumes refused, as restore_to notes them
  // What else keeps the file from coming back: no readable header, sizes
  // that do not add up, the whole file's length or CRCs.
  std::vector<std::string> problems;
  bool restorable = false;  // restore_to would give the file back
};

// Reads back, repairs and verifies every volume of the file restore_to
// would choose, one volume at a time as restore_to does, going on past a
// volume that fails; nothing is written anywhere.  False when no usable
// volume was found (out.problems then says so).  `progress`, when given, is
// told after each data volume was read back (written: the bytes of the
// volumes verified in order so far).
bool survey_volumes(const Gathering &gathering, Survey &out, const ProgressSink &progress = {});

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

// "3, 5 and 7": the first of `numbers` (at most 12), then how many more.
std::string number_list(const std::vector<std::uint64_t> &numbers);

}  // namespace tolvex::joiner

#endif
