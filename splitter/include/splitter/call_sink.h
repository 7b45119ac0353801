// What a call tells a host that takes its text as it comes (the tolvex
// program), and what it asks of it: the sink of a call's text, progress and
// failures, and the command a person's command line gave.  A call through
// the Tolvex export has no sink.
#ifndef TOLVEX_CALL_SINK_H
#define TOLVEX_CALL_SINK_H

#include <cstddef>
#include <cstdint>

#include "base/sha256.h"

namespace tolvex::splitter {

// How far a call has come with one source.
struct Progress {
  const char *source = "";         // its name as the command spells it
  std::uint64_t scanned = 0;       // bytes scanned so far
  std::uint64_t length = 0;        // its length, once the scan is done
  std::uint64_t cut = 0;           // bytes in the volumes made so far
  std::uint32_t volume_no = 0;     // the volume just made; 0 while scanning
  std::uint32_t volume_count = 0;  // of how many
  const char *volume = "";         // the name of the volume just made ("-": standard output)
  // With -r, once every data volume is made: the recovery volume just made
  // (1-based; 0 before the first) and of how many.
  std::uint32_t recovery_no = 0;
  std::uint32_t recovery_count = 0;
};

// Why a source was refused by its plan, with the figures that let a person
// choose another -m.
struct PlanRefusal {
  const char *source = "";
  int run_code = 0;                  // can't split, or too many volumes
  std::uint32_t lines_per_volume = 0;  // -m in force
  std::uint32_t volumes_needed = 0;  // at that -m
  // Too many volumes: the smallest -m that cuts the source into at most 250.
  // Can't split: the largest that still makes two.  0 when there is none.
  std::uint32_t lines_within_limit = 0;
  std::uint32_t lines_for_two = 0;
  std::uint32_t fewest_lines = 0;  // the smallest -m there is
};

// What a person's command line asks beyond the cut, learnt when its words
// are read, before anything is made.
struct ProgramCommand {
  bool help = false;               // -h, --help: the words after it are not read
  bool version = false;            // -V, --version: likewise
  bool quiet = false;              // -q, --quiet
  bool names_temp_file = false;    // -T: the user names the slice file
  bool volumes_to_output = false;  // -o -: standard output carries volume text alone
  bool sha256 = false;             // --sha256: each source's SHA-256 is asked for (CallSink::source_digest)
};

// The program's answer to a command read, before anything is made.
struct CommandAnswer {
  bool go_on = true;  // false ends the call there, nothing made
  // Where the call's temporary files go when no -T names the file (the
  // program's own directory of the run); null: the temporary directory.
  const char *temp_directory = nullptr;
};

// Where the text of a call goes as it is written, for a host that shows it
// at once (the tolvex program); a call through the Tolvex export has none.
struct CallSink {
  void *context = nullptr;
  // Notes of the call and the encoder's text, as a host's buffer gets them.
  void (*text)(void *context, const char *bytes, std::size_t count) = nullptr;
  // A failure line, its subject and message as a host's buffer gets them,
  // and the system's error number behind it (0 when there is none).
  void (*failure)(void *context, const char *subject, const char *message, int error) = nullptr;
  void (*progress)(void *context, const Progress &progress) = nullptr;
  // Optional.  A source refused by its plan (can't split, too many
  // volumes); given, it takes the place of the failure line.
  void (*plan_refused)(void *context, const PlanRefusal &refusal) = nullptr;
  // Optional.  A volume the encoder could not write, and the system's error
  // number it gave (0 for none); given, it takes the place of the encoder's
  // lines and of the source's "not made" line.
  void (*volume_not_written)(void *context, const char *volume, int error) = nullptr;
  // Optional.  A source was cut, and volume texts of its name remain past
  // the new set (data volumes after its last, recovery volumes after its
  // -r), left by an earlier cut: their `count` names, never none.  Nothing
  // of it goes to a host's buffer.
  void (*earlier_volumes_remain)(void *context, const char *source, const char *const *volumes,
                                 std::size_t count) = nullptr;
  // Optional.  A source was read whole by its scan: its SHA-256, the one
  // its volumes carry.
  void (*source_digest)(void *context, const char *source, const Sha256Digest &digest) = nullptr;
  // Optional.  A source is done with, with its run code.
  void (*source_done)(void *context, const char *source, int run_code) = nullptr;
  // Optional.  Told true before the encoder writes a volume file and false
  // once that volume is done with (its progress told, or its failure): a
  // program that ends the run on an interruption holds the interruption
  // meanwhile, so that it never leaves a partial volume behind.
  void (*volume_writing)(void *context, bool writing) = nullptr;
  // Optional, for a command line (ProgramSettings::command_line).  Why the
  // command was refused before anything was made: one line without its
  // end, the words in it as given.
  void (*command_refused)(void *context, const char *what) = nullptr;
  // Optional, for a command line.  The command was read whole and is sound.
  CommandAnswer (*command_read)(void *context, const ProgramCommand &command) = nullptr;
};

}  // namespace tolvex::splitter

#endif
