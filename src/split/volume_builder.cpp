/*
 * Turns the next stretch of a source into one volume: the bytes go into a temporary file, the
 * encoder is run on that file through a command line, and the file is deleted again. The plan, the
 * naming and the position in the source live in RunState, so repeated calls of make_volume carry
 * on where the last one stopped. The temporary name and the volume naming must be settled before
 * the first call.
 */
#include "split/volume_builder.h"

#include <algorithm>
#include <cstring>

#include "encoder/tolvex.h"
#include "support/name_text.h"
#include "support/volume_rules.h"

namespace tolvex {
namespace {

// Copies the next `capacity` bytes of the source into `slice`.  True when
// the source ran out (a short read).
bool copy_slice(RunState &run, Stream &slice) {
  SourceCut &source = run.source;
  std::uint32_t remaining = source.plan.capacity;
  // A capacity of 70000 is moved as chunks of 32768, 32768 and 4464 bytes. A source that ends
  // exactly with the slice gives no short read, and so false.
  while (remaining != 0) {
    const std::uint32_t chunk = std::min<std::uint32_t>(remaining, transfer_size);
    const std::size_t got = read_stream(source.stream, run.transfer_buffer.data(), chunk);
    if (!write_all(slice, run.transfer_buffer.data(), got))
      report(run.output, run.settings.temp_name.data(), ":tmp write err");
    source.bytes_taken += static_cast<std::uint32_t>(got);
    if (got < chunk) return true;
    remaining -= chunk;
  }
  return false;
}

}  // namespace

bool temp_path(NameText &name) {
  NameText directory{};
  std::int64_t length = -1;
  for (const char *variable : {"TEMP", "TMP", "TMPDIR"}) {
    length = platform::environment_value(variable, directory.data(), directory.size());
    // A variable that is set but empty also ends the search, and the fallback directory is used.
    if (length >= 0) break;
  }
  if (length <= 0) copy_end(directory.data(), platform::fallback_temp_dir);
  name[0] = '\0';
  // A value too long for `directory` is not copied, but its full length is returned, so that
  // length must be tested and not the text.
  const std::size_t directory_length = length > 0 ? static_cast<std::size_t>(length) : std::strlen(directory.data());
  // temp_file_name has 12 characters, so a directory of 242 fits and one of 243 does not.
  if (directory_length + 1 + std::strlen(temp_file_name) >= name.size()) return false;
  char *end = copy_end(name.data(), directory.data());
  *end++ = platform::path_separator;
  copy_end(end, temp_file_name);
  return true;
}

bool name_volumes(const RunSettings &settings, const char *input_name, VolumeNaming &naming) {
  const char *from = settings.output_name[0] != '\0' ? settings.output_name.data() : input_name;
  char *dot = base_name(naming.stem.data(), from);
  const std::size_t length = std::strlen(naming.stem.data());
  // A stem of "-" gets no volume extension, so its length needs no test below.
  naming.numbered = std::strcmp(naming.stem.data(), "-") != 0;
  naming.extension_at = settings.append_extension ? length : static_cast<std::size_t>(dot - naming.stem.data());
  return !naming.numbered || naming.extension_at + extension_length < name_size;
}

void volume_name(const VolumeNaming &naming, std::uint32_t volume_no, NameText &name) {
  if (!naming.numbered) {
    copy_end(name.data(), naming.stem.data());
    return;
  }
  std::memcpy(name.data(), naming.stem.data(), naming.extension_at);
  copy_end(name.data() + naming.extension_at, volume_extension(volume_no).data());
}

void build_encoder_command(EncoderCommand &command, const RunSettings &settings, const SourceCut &source,
                           const char *volume) {
  // Added, not merged: a count of 256 or more carries into the volume number.
  const std::uint32_t packed =
      source.volume_no * 65536u + source.plan.volume_count * 256u + settings.tag_byte % 256u;
  // Volume 2 of 3 with tag_byte 7 packs to 131072 + 768 + 7 = 131847.
  char *p = copy_end(command.data(), "nusk -O");
  p += format_number(p, packed);
  p = copy_end(p, " -_");
  p += format_number(p, source.facts.length);
  p = copy_end(p, " -/");
  p += format_number(p, source.facts.crc16);
  p = copy_end(p, " --");
  p += format_number(p, source.facts.crc32);
  p = copy_end(p, " -t");
  p += format_number(p, settings.check_interval);
  p = copy_end(p, " -x");
  p = copy_end(p, source.source_base.data());
  p = copy_end(p, " -");
  if (settings.no_repair_lines) *p++ = 'i';
  *p++ = settings.mode;
  *p++ = 'o';
  p = copy_end(p, volume);
  *p++ = ' ';
  copy_end(p, settings.temp_name.data());
}

int make_volume(RunState &run) {
  const RunSettings &s = run.settings;
  SourceCut &source = run.source;
  Stream slice;
  platform::PrivateFile claim;
  if (!open_write(slice, s.temp_name.data(), claim)) {
    report(run.output, s.temp_name.data(), ":create error");
    return volume_create_error;
  }
  const bool ran_out = copy_slice(run, slice);
  // Closed first, so that buffered bytes reach the file before the encoder is given its name, and
  // no later write disturbs the time set next.
  close_stream(slice);
  set_file_times(s.temp_name.data(), source.facts.mtime);

  NameText volume{};
  volume_name(source.naming, source.volume_no, volume);
  EncoderCommand command{};
  build_encoder_command(command, s, source, volume.data());
  qexec(run.output, run.owner, command.data());
  remove_file(s.temp_name.data());
  platform::release_private_file(claim);

  ++source.volume_no;
  if (source.volume_no > max_volumes) {
    report(run.output, source.input_name.data(), ":too many volumes");
    return volume_too_many;
  }
  // With a capacity of 1000 and a length of 2000 the second slice is full, and the count of bytes
  // taken ends the source without an empty third volume.
  return ran_out || source.bytes_taken >= source.facts.length ? volume_last : volume_more;
}

}  // namespace tolvex
