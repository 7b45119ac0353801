// Restoring a file from the volumes an index found: take them in order,
// read back only their places, repair and verify each one and hand its
// bytes on.  Memory is bounded by the largest volume, not by the file.
// tolvex-join and the restore page are the commands around it.
#ifndef TOLVEX_JOINER_RESTORE_H
#define TOLVEX_JOINER_RESTORE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/file_checks.h"
#include "base/sha256.h"
#include "joiner/index.h"
#include "nusk/format.h"

namespace tolvex::joiner {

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
  // Why it is beyond repair or unreadable, as restore says it but
  // without the volume's title ("lines 3, 5 and 7 are damaged ...").
  std::vector<std::string> faults;
};

struct Restored {
  nusk::VolumeFacts file;  // name, length, both CRCs and volume count of the file
  nusk::Bytes data;        // the file, with RestoreTarget::memory only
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
  // The problem (its index in problems) that a volume was not sent because
  // its own checks do not cover it, checked volumes only being asked for;
  // a restore to a file would verify it by the whole file's CRCs, which
  // each program words in its own terms.  no_problem when none was.
  static constexpr std::size_t no_problem = static_cast<std::size_t>(-1);
  std::size_t unsent_problem = no_problem;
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

// Where a restore sends the bytes it verified.
enum class RestoreTarget {
  // To the sink, which writes a file that is thrown away unless the
  // restore succeeds (or keeps nothing, as --check does): each volume goes
  // once verified, the whole file is verified at the end.
  file,
  // To the sink, whose bytes cannot be taken back (standard output): a
  // volume goes only when its own checks cover every byte of it (its
  // trailer's CRC-32, or check lines over all of its data lines); the
  // restore stops before one that is covered only by the whole file's CRCs.
  stream,
  // Into Restored::data, which is empty unless the restore succeeds.
  memory,
  // Nowhere yet: the bytes are those the caller kept of each volume checked
  // ahead (check_volume_ahead), and no text is read again.  The walk takes
  // each volume's check in place of its text; once the whole file was
  // verified, take_kept is given each volume's index in the gathering, in
  // the file's order.  The restore declines (false, out untouched, nothing
  // taken) when a volume it would take was not checked, not verified, or
  // has text found since its check, when the set would need a rebuild,
  // when kept bytes are not given back whole, or when the file's length,
  // CRCs or SHA-256 do not hold; the caller then restores from the texts,
  // which tells why.
  checked,
};

// A data volume read back and verified ahead of its set's restore, while
// its text is at hand (check_volume_ahead): what restore's own reading
// of it finds, for as long as no more text of it is found.
struct CheckedVolume {
  std::size_t ranges = 0;  // the volume's text ranges when it was read
  VolumeState state = VolumeState::missing;
  std::uint64_t rebuilt_lines = 0;
  tolvex::PartChecks checks;  // its length and CRCs, once verified
};

// Gives back the bytes the sink of check_volume_ahead took of the volume
// gathering.volumes[index]; false when they are not at hand.
using KeptBytes = std::function<bool(std::size_t index, nusk::Bytes &bytes)>;

struct RestoreOptions {
  RestoreTarget target = RestoreTarget::memory;
  ByteSink sink;  // file and stream
  // file: the file the sink writes to, when the rebuild may write in it:
  // empty when the restore begins and written whole before it is used.  A
  // restore that rebuilds lost volumes then writes the volumes it spools at
  // their places in it, through the platform's calls, and fills the lost
  // bytes there, instead of spooling them apart and sending them to the
  // sink afterwards; the whole file is verified from the CRCs of the bytes
  // put there, and written counts them.
  std::FILE *file = nullptr;
  ProgressSink progress;  // told after each volume went to the sink (checked: to take_kept)
  // Where a restore that rebuilds lost volumes from recovery volumes keeps
  // the set's volumes meanwhile, so that it holds a stripe of each, not the
  // volumes: make_rebuild_spool is asked once, when the rebuild begins, and
  // makes an empty file for it alone (owner-only, open for writing and
  // reading), giving its path and its owner, which holds nothing when it
  // cannot (errno set).  The restore holds that owner: the spool is closed
  // (and removed, unless the owner was made not to) once the restore is
  // over.  It grows to about the file's length and one slice for each
  // recovery volume read.  Without it such a restore fails, saying so.
  std::function<OwnedFile(std::string &path)> make_rebuild_spool;
  std::size_t rebuild_stripe = 0;  // the width of the rebuild's stripes; 0 chooses it from the set
  // checked: what check_volume_ahead found of gathering.volumes[i], as
  // checked[i].  A set that carries a SHA-256 is restored so only with
  // kept_bytes, whose bytes are hashed in the file's order; with it, any
  // set's are.
  std::span<const CheckedVolume> checked;
  KeptBytes kept_bytes;
  std::function<void(std::size_t index)> take_kept;
};

// Plans, then takes the volumes in order 1..N: reads back only that
// volume's places, repairs what the repair lines allow, verifies its check
// lines and its CRC-32 and only then hands its bytes to options.target;
// the whole file's length, both CRCs and its SHA-256 (when the set carries
// one) are verified at the end.  A volume's data is allocated only once
// its lines were found to hold, present or rebuildable, all of its data,
// so a volume that claims sizes its lines cannot hold costs no more than
// its text.  When the copies of a volume found in several places fail its
// checks together, each copy is tried alone.  A volume lost or beyond
// repair is rebuilt from the set's recovery volumes found.  True only when
// every byte went to the target and the whole file was verified; otherwise
// problems (or sink_error) says why, and the sink may have taken the
// verified volumes before the failing one (RestoreTarget::checked declines
// instead, as said there).  Names in notes and problems are shown with
// tolvex::display_name.
bool restore(const Gathering &gathering, const RestoreOptions &options, Restored &out);

// Reads back, repairs and verifies gathering.volumes[index] by the walk's
// own step, as restore would; when it is verified, its bytes go to `sink`
// (once).  A recovery volume is not read (missing).  0, or the sink's
// errno.
int check_volume_ahead(const Gathering &gathering, std::size_t index, CheckedVolume &out, const ByteSink &sink);

}  // namespace tolvex::joiner

#endif
