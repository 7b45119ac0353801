// Makes a source's volumes one at a time: slice into the temporary file,
// name, encoder command, encoder call, cleanup.
#ifndef TOLVEX_VOLUME_BUILDER_H
#define TOLVEX_VOLUME_BUILDER_H

#include <array>
#include <cstdint>

#include "split/run_driver.h"

namespace tolvex {

inline constexpr std::size_t command_size = 1024;
inline constexpr std::uint32_t max_volumes = 250;
inline constexpr const char *temp_file_name = "toLvxTmp.tmp";

// make_volume results.
inline constexpr int volume_more = 0;
inline constexpr int volume_last = 1;
inline constexpr int volume_cant_split = -1;
inline constexpr int volume_too_many = -2;
inline constexpr int volume_create_error = -3;
inline constexpr int volume_refused = -4;  // no plan, or the name would not fit

// Makes the next volume of the source in `source_stream` under
// `run_settings`, and hands it to the encoder with `owner`.
int make_volume(std::uint32_t owner);

// The default temporary file: the first of TEMP, TMP, TMPDIR that is set,
// a separator, then toLvxTmp.tmp.  False, with `name` empty, when the result
// would not fit the field.
bool temp_path(NameText &name);

// `volume_name` for volume `number` of the source in `run_settings`; false
// when it would pass 255 characters.
bool make_volume_name(NameText &volume_name, std::uint32_t number);

// The encoder command of one volume, from its parts.
struct VolumeFacts {
  std::uint32_t volume_no;
  std::uint32_t volume_count;
  const char *source_base;
  const char *volume_name;
};
void build_encoder_command(std::array<char, command_size> &command, const RunSettings &settings,
                           const VolumeFacts &volume);

}  // namespace tolvex

#endif
