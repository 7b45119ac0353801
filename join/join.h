// Restoring a file from nusk volumes: gather the volumes from any number of
// texts, then rebuild and verify the file in memory.  tolvex-join is the
// command around it.
#ifndef NUSK_JOIN_H
#define NUSK_JOIN_H

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nusk/format.h"

namespace nusk {

// One volume as found in the texts: the facts of its header or trailer (or
// both) and the body lines that passed their check.  The same volume found
// twice (two copies given) is gathered into one record, so copies fill each
// other's gaps.
struct GatheredVolume {
  VolumeFacts facts;
  bool have_header = false;   // facts.name and file_crc16 are known
  bool have_trailer = false;  // facts.volume_crc32 is known
  Layout layout;
  std::uint32_t binding = 0;
  std::string source;                      // the text it was first found in
  std::map<std::uint64_t, Bytes> lines;    // by body line
};

// What tells one volume from another: the facts of its set, its number and
// its length.
struct VolumeKey {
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

struct Gathering {
  std::vector<GatheredVolume> volumes;        // in the order first found
  std::map<VolumeKey, std::size_t> index;     // where each volume is in volumes
  std::vector<std::string> notes;             // texts that held no volume
};

// Finds every volume in text (the contents of the file named source) and
// adds it with its lines to the gathering.  Line ends may be LF or CRLF;
// blanks at either end of a line, blank lines, quote marks ("> ") and text
// around the volumes are ignored, and a line broken in two is rejoined.
void gather_text(Gathering &gathering, const std::string &source, std::string_view text);

// The file is the one the first gathered volume that can be part of a file
// belongs to: a volume is refused when its set has more than
// tolvex::max_volumes volumes, its number is beyond the set's count, or it
// holds more bytes than the whole file.  The file's volumes that were not
// found (empty when no volume can be part of a file; never more than
// tolvex::max_volumes).
std::vector<std::uint32_t> missing_volumes(const Gathering &gathering);

// Where the missing volumes would be, were they beside `given` under the
// splitter's names; empty when given does not end with a volume extension.
// A name of a partial file (tolvex::is_partial_name) is never among them.
std::vector<std::string> sibling_names(const std::string &given, const std::vector<std::uint32_t> &missing);

struct Restored {
  VolumeFacts file;  // name, length, both CRCs and volume count of the file
  Bytes data;
  std::uint64_t rebuilt_lines = 0;
  std::vector<std::string> notes;     // volumes refused; the restore went on without them
  std::vector<std::string> problems;  // why the file could not be restored
};

// Rebuilds the file from the gathering: places every volume, repairs what
// the repair lines allow and verifies each volume and the whole file.
// Nothing is allocated for a volume's data, nor for the file, before every
// volume of the file was found to hold, present or rebuildable, all of its
// data lines, so a volume that claims sizes its lines cannot hold costs no
// more than its text.  True only when data is the verified file; otherwise
// problems says why.  Names in notes and problems are shown with
// tolvex::display_name.
bool restore_file(const Gathering &gathering, Restored &out);

}  // namespace nusk

#endif
