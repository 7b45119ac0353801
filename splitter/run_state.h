// The records of one run: the options in force, the source being cut with
// its facts and plan, and the buffer through which its bytes move.  A call
// makes one RunState and passes it to every routine of the splitter, so two
// calls never share anything.
#ifndef TOLVEX_RUN_STATE_H
#define TOLVEX_RUN_STATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "splitter/call.h"
#include "splitter/output_buffer.h"
#include "base/platform.h"
#include "base/sha256.h"
#include "base/stream.h"

namespace tolvex::splitter {

// Fields that hold names: 255 characters and a terminator.
inline constexpr std::size_t name_size = 256;
using NameText = std::array<char, name_size>;

// The options of a call; each source is cut with the values in force when
// the walk over the words reaches it.
struct RunSettings {
  char mode = '\0';                     // '7', '8', 'n' or 's'; '\0' until one is chosen
  std::uint32_t lines_per_volume = 500;  // -m, never below 20
  std::uint32_t check_interval = 200;   // -t: a check line every this many lines
  std::uint32_t tag_byte = 0;           // -O: its low 8 bits reach the encoder
  bool no_repair_lines = false;         // -i
  bool append_extension = true;         // -a (on) and -d (off: the extension replaces the name's own)
  NameText output_name{};               // -o: names the volumes instead of the source
  NameText temp_name{};                 // -T: the temporary slice file
  bool temp_name_given = false;         // by -T: a name of the user's, so the file must be new
  // -r: recovery volumes after the data volumes, a count or a percentage of
  // the data volumes (0: none).
  std::uint32_t recovery = 0;
  bool recovery_percent = false;
};

// How many source bytes go into one volume, and how many volumes a source
// needs.
struct VolumePlan {
  std::uint32_t capacity = 0;      // source bytes per volume
  std::uint32_t volume_count = 0;  // length / capacity, rounded up
  // With -r: the recovery volumes; the capacity then leaves room in every
  // volume's lines for a recovery volume's head and CRC table.
  std::uint32_t recovery_count = 0;
  // False when the size options give no plan: -t0 or -t1, or an -m so large
  // that the line count or the capacity leaves 32 bits.  Then capacity and
  // volume_count are 0.
  bool defined = false;
};

// What one pass over a source learnt.
struct SourceFacts {
  std::uint32_t length = 0;  // bytes read
  std::uint16_t crc16 = 0;   // CRC-16/GENIBUS of them
  std::uint32_t crc32 = 0;   // CRC-32 of them
  Sha256Digest sha256{};     // SHA-256 of them, for an encoder that takes it
  std::int64_t mtime = 0;    // modification time, whole seconds
  bool too_large = false;    // 2^32 bytes or more: `length` cannot hold it; the scan stopped there
  bool read_failed = false;  // a read of the source failed: the facts are not the whole source's
  int read_error = 0;        // the system's error number of that failure
  bool copy_failed = false;  // the copy made while scanning is incomplete
};

// A source's volume names: the final component of the output or source
// name, and where in it the extension goes.
struct VolumeNaming {
  NameText stem{};
  std::size_t extension_at = 0;  // the name's end, or its last '.' when the extension replaces it
  bool numbered = true;          // false for "-": every volume is "-" (standard output)
};

// Large reads: the source is read in few system calls.
inline constexpr std::size_t transfer_size = 0x20000;
using TransferBuffer = std::array<unsigned char, transfer_size>;

// The source being cut and how far the cut has come.
struct SourceCut {
  NameText input_name{};   // as the command spells it; the subject of its messages
  NameText source_base{};  // its final component, the name the encoder stores
  Stream stream;
  platform::FileIdentity identity;  // the file it is, which nothing of the run may overwrite
  SourceFacts facts;
  VolumePlan plan;
  VolumeNaming naming;
  NameText volume_made{};         // the name of the last volume made
  std::uint32_t volume_no = 1;    // the volume being made
  std::uint32_t bytes_taken = 0;  // source bytes copied into its volumes so far
  std::uint32_t cut_crc32 = 0;    // CRC-32 register over those bytes, to compare with the scan's
  // With -r: the CRC-32 of each data volume made, its trailer's VCRC, for
  // the recovery volumes' table and to check the source against in the
  // recovery pass.
  std::vector<std::uint32_t> volume_crc32s;
};

// A source that the call names, wherever it stands among the words.
struct NamedSource {
  const char *name;                 // as the command spells it
  platform::FileIdentity identity;  // the file it was when the call began
};

struct RunState {
  RunState(OutputBuffer &call_output, std::uint32_t host_owner) : output(call_output), owner(host_owner) {}
  OutputBuffer &output;  // the call's text
  std::uint32_t owner;   // the host's value, handed unchanged to every encoder call
  RunSettings settings;
  ProgramSettings program;
  SourceCut source;
  TransferBuffer transfer_buffer;  // the one buffer through which source bytes move
  // The files of the volumes made so far in this call, which a later source
  // may not overwrite.
  std::vector<platform::FileIdentity> volumes_written;
  // Every source the call names, which no volume of the call may overwrite.
  std::vector<NamedSource> named_sources;
  // A temporary directory made for this call alone, removed at its end;
  // empty when the call uses none of its own.
  NameText own_temp_directory{};
  Progress progress;  // of the source being cut, for a host that shows it
  // Bytes of each slice that one stripe of the recovery pass takes; 0: as
  // recovery_stripe_width chooses (tests make it small).
  std::size_t recovery_stripe = 0;
  // A command line's files named like options, as the walks take them
  // (./-x); the call's words point into these.
  std::vector<std::string> option_like_files;
};

}  // namespace tolvex::splitter

#endif
