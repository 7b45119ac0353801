// Makes a source's volumes one at a time: slice into the temporary file,
// name, encoder command, encoder call, cleanup.
#ifndef TOLVEX_VOLUME_BUILDER_H
#define TOLVEX_VOLUME_BUILDER_H

#include <array>
#include <cstdint>

#include "base/volume_rules.h"
#include "run_state.h"

namespace tolvex::splitter {

inline constexpr std::size_t command_size = 1024;
using EncoderCommand = std::array<char, command_size>;

inline constexpr const char *temp_file_name = "toLvxTmp.tmp";

// Where a source's cut stands after make_volume.  It starts at `more`;
// from `more` each volume leads to `more` again, to `last` (the source is
// complete), to `create_error` (the temporary file cannot be created) or to
// `not_made` (the volume failed; the source stops there, its message
// written).  The last three end the source.
enum class VolumeStep { more, last, create_error, not_made };

// The default temporary file: `directory` (a program's own directory of
// the run), else the platform's temporary directory
// (platform::temp_directory), then a separator and toLvxTmp.tmp.  A
// directory made for this call alone is named in `own_directory` (else it
// is empty).  False, with `name` empty, when the result would not fit the
// field or no directory can be had.
bool temp_path(NameText &name, NameText &own_directory, const char *directory = nullptr);

// A temporary file of the call (a volume's slice, or the spool of a pipe)
// while it exists: its name, and its stream, whose owner keeps the file
// ours and removes it at its end, so that no early return leaves it behind.
using TempName = std::array<char, name_size + 16>;  // the name, a unique part and ".spool"
struct TempFile {
  TempName name{};
  Stream stream;
};

// Creates the temporary file named by the settings, followed by `suffix`,
// for this call: new when -T named it; at the default name a leftover of an
// interrupted run is taken over, and when that name is taken (by another
// call, or by a file that is not ours to take over) a unique name beside it
// serves, toLvxTmp-XXXXXX.tmp.  False, with the messages written, when no
// name can be had.
bool open_temp_file(RunState &run, const char *suffix, TempFile &file);

// How the volumes of `input_name` are named under `settings`; false when a
// volume name would pass 255 characters.  `into_output_directory`: an -o
// name keeps its directory, and one that ends in a separator names the
// directory alone (the volumes are named after the source there).
bool name_volumes(const RunSettings &settings, const char *input_name, VolumeNaming &naming,
                  bool into_output_directory = false);
// The name of volume `number` (1-based) of its kind: the stem with the
// kind's extension (.I01, .R01), or "-".  A source's volumes are its data
// volumes 1..N, then with -r its recovery volumes 1..R.
void volume_name(const VolumeNaming &naming, VolumeKind kind, std::uint32_t number, NameText &name);

// The program word of every encoder command; the bridge takes it off.
inline constexpr const char *encoder_program_word = "nusk";

// Writes the encoder command for volume `number` of its kind of the planned
// `source`, named `volume`, its bytes in `slice_name`.  False when the text
// would not read back as exactly these fields (a name holds what reads as
// the next field), and must then not reach the encoder.
bool build_encoder_command(EncoderCommand &command, const RunSettings &settings, const SourceCut &source,
                           std::uint32_t number, const char *volume, const char *slice_name,
                           VolumeKind kind = VolumeKind::data);

// Why a volume was not made, and the system's error number behind it.
struct VolumeFailure {
  const char *cause = nullptr;  // null: nothing failed
  int error = 0;
  bool told = false;  // the host has been told already, in its own words
};
inline constexpr const char *slice_not_written = "the temporary file could not be written";
inline constexpr const char *source_not_read = "the source could not be read";
inline constexpr const char *source_changed = "the source changed while it was cut";

// "SOURCE:volume K of N not made (CAUSE)", or "recovery volume K of R".
void report_not_made(RunState &run, VolumeKind kind, std::uint32_t number, const VolumeFailure &failure);

// Tells the host, when it asks, that a volume file is being written (it
// holds interruptions meanwhile), and that it is done with when this goes
// out of scope.
struct VolumeWriting {
  const CallSink *sink = nullptr;
  VolumeWriting() = default;
  VolumeWriting(const VolumeWriting &) = delete;
  VolumeWriting &operator=(const VolumeWriting &) = delete;
  void begin(const CallSink *host) {
    if (host == nullptr || host->volume_writing == nullptr) return;
    sink = host;
    sink->volume_writing(sink->context, true);
  }
  ~VolumeWriting() {
    if (sink != nullptr) sink->volume_writing(sink->context, false);
  }
};

// Hands volume `number` of its kind, named `volume`, whose bytes are the
// closed temporary file `slice`, to the encoder, with `writing` begun for a
// volume file (standard output is never held).  On success the volume is
// noted as made (SourceCut::volume_made, RunState::volumes_written).
VolumeFailure encode_volume(RunState &run, VolumeWriting &writing, VolumeKind kind, std::uint32_t number,
                            const NameText &volume, const TempFile &slice);

// Makes the next volume of the planned source in `run` and hands it to the
// encoder; the step the cut has reached (see VolumeStep).
// Before the last volume goes to the encoder, the bytes cut are checked
// against the scan: a source that changed meanwhile is never completed.
VolumeStep make_volume(RunState &run);

}  // namespace tolvex::splitter

#endif
