// Reading back, repairing and verifying the volumes of the chosen set, one
// at a time: the one per-volume walk under restore (and so --check),
// survey_volumes (--list) and the check ahead (check_volume_ahead).
//
// For each volume the walk reads back only its places (volume_read.cpp),
// checks that the lines found can give all of its data, rebuilds lost data
// lines from the repair lines and verifies the check lines and its CRC-32
// (volume_repair.cpp); restore.cpp walks the volumes in order.
#ifndef TOLVEX_JOINER_VOLUME_WALK_H
#define TOLVEX_JOINER_VOLUME_WALK_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_checks.h"
#include "joiner/restore.h"
#include "nusk/format.h"
#include "nusk/recovery_volume.h"
#include "set_choice.h"
#include "text_feed.h"

namespace tolvex::joiner {

// Places of a volume are read back in blocks of this size.
inline constexpr std::size_t restore_block = 64u << 10;

// A body line found for the volume; its payload lies in the run's arena.
struct FoundLine {
  std::uint64_t body_line = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The state of one walk: where the texts are read, the lines and data of
// the volume at hand, and the whole file's checks so far.
struct VolumeRun {
  VolumeRun(const Gathering &gathering, Restored &restored) : g(gathering), out(restored) {
    feed.bytes.block_size = restore_block;
  }
  const Gathering &g;
  Restored &out;                      // rebuilt_lines is counted there
  std::uint32_t count = 0;            // volumes in the set, for messages
  std::uint64_t first_body_line = 0;  // line number of body line 0 in a volume text

  LineFeed feed;
  OwnedFile file;                                      // the text file open in feed.bytes, if any
  std::size_t open_source = static_cast<std::size_t>(-1);  // which source it is

  // The volume at hand.  Its data lines go straight to their place in data
  // when its places hold text enough for all of its bytes (direct), as
  // every volume that can be restored does; its other lines, and every line
  // of a volume whose claimed size its text cannot hold, are kept in the
  // order found, then by line number.
  bool direct = false;
  std::uint64_t data_present = 0;  // data lines placed directly
  std::vector<FoundLine> lines;
  nusk::Bytes arena;
  nusk::Bytes payload;
  std::string pending;  // a line that failed alone, to be tried with the next
  std::string joined;
  // Its data lines, placed: data line j at j * width.
  const GatheredVolume *volume = nullptr;
  nusk::Bytes data;
  std::vector<char> have;
  std::vector<const FoundLine *> repair_p, repair_q, checks;
  // When not empty, the one copy of the volume to read instead of all.
  std::vector<TextRange> only;

  std::vector<std::string> lacking;  // volumes that lack lines no repair gives back
  std::vector<std::string> faults;   // volumes whose lines did not repair or verify
  std::vector<std::string> details;  // why the volume at hand failed, without its title
  std::uint32_t volume_crc32 = 0;    // of data, complemented
  // When set, the one CRC-32 the volume at hand may have (its copies'
  // trailers disagree, and only this one of theirs gives the file's);
  // else its first trailer's.
  bool crc32_expected = false;
  std::uint32_t expected_crc32 = 0;

  // The file so far: the volumes verified in order from the first, and
  // (whole.sha256) the restored bytes, in the file's order, as far as
  // they went.
  bool in_order = true;
  FileChecks whole;

  // A walk over volumes checked ahead reads no text: each volume's step
  // takes checked[i] (for g.volumes[i]) in its place.
  bool from_checks = false;
  std::span<const CheckedVolume> checked;
};

// Reads back the volume's places (run.only, else all of them) and keeps
// the lines that pass their check, the first copy of each.  False when a
// text cannot be read again: run.details then says so, and the file is let
// go.
bool collect_lines(VolumeRun &run);

// Reads back, repairs and verifies the volume at hand; its state, with
// run.details telling why it failed.  Without `repair` the volume is only
// checked for lines enough (and is then beyond_repair, whatever it holds).
VolumeState verify_volume(VolumeRun &run, bool repair);

// verify_volume for volume k of `chosen` in the walk: when its copies'
// trailers disagree, the CRC-32 it must have is the one that joins to the
// file's, if only one does.
VolumeState verify_chosen(VolumeRun &run, const ChosenVolumes &chosen, std::uint32_t k, bool repair);

// Bytes [begin, end) of a volume.
struct ByteRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// A damaged volume keeps at most this many unknown ranges; nearby ones are
// joined beyond that.
inline constexpr std::size_t max_damaged_ranges = 256;

// For a volume verify_volume found beyond repair: keeps what its lines
// give.  Places its lines, rebuilds the repair blocks that can be rebuilt
// and sets aside the check groups whose lines all came but do not match;
// `bad` gets the byte ranges still unknown, in order and apart, and
// run.data every other byte.  A line that is absent leaves its bytes
// unknown as a changed line does, however many are absent: a volume whose
// text holds fewer characters than its bytes is salvaged as well when its
// bytes are at most `most_bytes` (what a text of the set holds).  False
// when none of it can be used: its bytes are beyond that, or every byte
// came and it still fails its CRC-32.  Nothing is added to the faults
// already told.
bool salvage_volume(VolumeRun &run, std::uint64_t most_bytes, std::vector<ByteRange> &bad);

// The characters of the texts a volume was found in: a buffer of its size
// costs no more than the input.
std::uint64_t text_size(const GatheredVolume &v);

// True when the volume's own checks vouch for every byte of it: its
// trailer's CRC-32, or a check line (besides each line's own check) over
// every data line.
bool checked_whole(const VolumeRun &run);

// What became of one volume of the walk.
struct WalkedVolume {
  std::uint32_t volume_no = 0;
  VolumeState state = VolumeState::missing;
  std::uint64_t rebuilt_lines = 0;
  // Verified, and so was every volume before it: its bytes (run.data, but
  // for a walk from checks) continue the file, and its checks were joined
  // to the file's.
  bool in_order = false;
  PartChecks checks;  // its length and CRCs, when in_order
};

// The walk's step for volume `volume_no`, run.volume (none when it was not
// found), under the restore, the survey and the check ahead alike: read
// back, repaired while `repair` and verified (verify_volume), or, in a walk
// from checks, what its check found while no text of it was found since
// (else it is as good as missing there); its checks are joined to the
// file's (run.whole) while it and every volume before it verified.
WalkedVolume step_volume(VolumeRun &run, std::uint32_t volume_no, bool repair);

// The one per-volume loop: takes volumes 1..N of `chosen` in order, reads
// back, repairs and verifies each one found, joins the file's checks over
// those verified in order, and tells `each` what became of it; stops when
// `each` returns false (and then returns false).  Once a volume lacks lines
// no repair gives back, the later ones are repaired only with
// `repair_after_lack`: without it what is missing is told for every volume
// before any repair is spent.
bool walk_volumes(VolumeRun &run, const ChosenVolumes &chosen, const std::string &name, bool repair_after_lack,
                  const std::function<bool(const WalkedVolume &)> &each);

// The line number of body line 0 in a volume text of a file so named: the
// header's name lines count (without a header, as for an empty name), and
// its digest line when the set carries one.
inline std::uint64_t first_body_line_for(std::string_view name, bool digest_line) {
  return nusk::lines_before_body(name.size(), digest_line) + 1;  // lines are numbered from 1
}

// The texts a volume was found in, as given, each once.
std::vector<std::string> place_names(const Gathering &g, const GatheredVolume &v);

inline constexpr char file_mismatch[] = "the restored file does not match its length and CRCs";

// True when the volumes verified in order make the whole file.
bool file_matches(const VolumeRun &run, const nusk::VolumeFacts &file);

bool verified(VolumeState state);

// For a set of which only recovery volumes were found, the key that stands
// for its cut, read from their bytes (recovery_cut_key); data_volumes 0
// for any other set, whose data volumes tell it.
nusk::RecoverySetKey key_of_recovery_set(const Gathering &g);

// The whole file went through run.whole.sha256: its digest, checked
// against the one the set carries.  A set without one is verified by its
// CRCs alone.
void check_digest(VolumeRun &run);

}  // namespace tolvex::joiner

#endif
