#include "split/volume_builder.h"

#include <algorithm>
#include <cstring>

#include "api/output_buffer.h"
#include "encoder/tolvex.h"
#include "split/source_scan.h"
#include "split/volume_plan.h"
#include "support/name_text.h"
#include "support/stream.h"

namespace tolvex {
namespace {

// Source bytes copied into the current source's volumes so far.
std::uint32_t bytes_taken = 0;

// Copies the next `capacity` bytes of the source into `slice`.  True when
// the source ran out (a short read).
bool copy_slice(Stream &slice, std::uint32_t capacity) {
  std::uint32_t remaining = capacity;
  while (remaining != 0) {
    const std::uint32_t chunk = std::min<std::uint32_t>(remaining, transfer_size);
    const std::size_t got = read_stream(source_stream, transfer_buffer.data(), chunk);
    if (!write_all(slice, transfer_buffer.data(), got)) report(run_settings.temp_name.data(), ":tmp write err");
    bytes_taken += static_cast<std::uint32_t>(got);
    if (got < chunk) return true;
    remaining -= chunk;
  }
  return false;
}

}  // namespace

bool temp_path(NameText &name) {
  const char *directory = platform::environment_value("TEMP");
  if (directory == nullptr) directory = platform::environment_value("TMP");
  if (directory == nullptr) directory = platform::environment_value("TMPDIR");
  if (directory == nullptr || *directory == '\0') directory = platform::fallback_temp_dir;
  name[0] = '\0';
  if (std::strlen(directory) + 1 + std::strlen(temp_file_name) >= name.size()) return false;
  char *end = copy_end(name.data(), directory);
  *end++ = platform::path_separator;
  copy_end(end, temp_file_name);
  return true;
}

bool make_volume_name(NameText &volume_name, std::uint32_t number) {
  const RunSettings &s = run_settings;
  // Room for the longest final component and its four extension characters.
  std::array<char, name_size + 4> name{};
  const char *from = s.output_name[0] != '\0' ? s.output_name.data() : s.input_name.data();
  char *ext = base_name(name.data(), from);
  if (std::strcmp(name.data(), "-") != 0) {
    if (s.append_ext) ext = name.data() + std::strlen(name.data());
    ext[0] = '.';
    ext[1] = static_cast<char>('I' + number / 100u);
    ext[2] = static_cast<char>('0' + number / 10u % 10u);
    ext[3] = static_cast<char>('0' + number % 10u);
    ext[4] = '\0';
  }
  if (std::strlen(name.data()) >= volume_name.size()) return false;
  copy_end(volume_name.data(), name.data());
  return true;
}

void build_encoder_command(std::array<char, command_size> &command, const RunSettings &settings,
                           const VolumeFacts &volume) {
  // Added, not merged: a count of 256 or more carries into the volume number.
  const std::uint32_t packed = volume.volume_no * 65536u + volume.volume_count * 256u + settings.O_value % 256u;
  char *p = copy_end(command.data(), "nusk -O");
  p += format_number(p, packed);
  p = copy_end(p, " -_");
  p += format_number(p, source_facts.length);
  p = copy_end(p, " -/");
  p += format_number(p, source_facts.crc16);
  p = copy_end(p, " --");
  p += format_number(p, source_facts.crc32);
  p = copy_end(p, " -t");
  p += format_number(p, settings.t_value);
  p = copy_end(p, " -x");
  p = copy_end(p, volume.source_base);
  p = copy_end(p, " -");
  if (settings.i_flag) *p++ = 'i';
  *p++ = settings.mode;
  *p++ = 'o';
  p = copy_end(p, volume.volume_name);
  *p++ = ' ';
  copy_end(p, settings.temp_name.data());
}

int make_volume(std::uint32_t owner) {
  RunSettings &s = run_settings;
  const VolumePlan plan = plan_volumes(s, source_facts.length);
  if (!plan.defined) {
    report(s.input_name.data(), ":size options give no volume plan (see -m, -t)");
    return volume_refused;
  }
  if (plan.volume_count == 1) {
    report(s.input_name.data(), ":can't split");
    return volume_cant_split;
  }
  NameText source_base{};
  NameText volume_name{};
  base_name(source_base.data(), s.input_name.data());
  if (!make_volume_name(volume_name, s.volume_no)) {
    report(s.input_name.data(), ":volume name too long (at most 255 bytes)");
    return volume_refused;
  }
  if (s.volume_no == 1) bytes_taken = 0;
  if (s.temp_name[0] == '\0') {
    report(program_word, ":temporary directory name too long; name the file with -T");
    return volume_create_error;
  }

  Stream slice;
  platform::PrivateFile claim;
  if (!open_write(slice, s.temp_name.data(), claim)) {
    report(s.temp_name.data(), ":create error");
    return volume_create_error;
  }
  const bool ran_out = copy_slice(slice, plan.capacity);
  close_stream(slice);
  set_file_times(s.temp_name.data(), source_facts.mtime);

  std::array<char, command_size> command{};
  build_encoder_command(command, s, {s.volume_no, plan.volume_count, source_base.data(), volume_name.data()});
  qexec(owner, command.data());
  remove_file(s.temp_name.data());
  platform::release_private_file(claim);

  ++s.volume_no;
  if (s.volume_no > max_volumes) {
    report(s.input_name.data(), ":too many volumes");
    return volume_too_many;
  }
  return ran_out || bytes_taken >= source_facts.length ? volume_last : volume_more;
}

}  // namespace tolvex
