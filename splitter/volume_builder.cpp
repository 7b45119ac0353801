#include "volume_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "encoder_bridge.h"
#include "base/checksum.h"
#include "base/encoder_command.h"
#include "base/name_text.h"
#include "base/private_spool.h"
#include "base/volume_rules.h"

namespace tolvex::splitter {
namespace {

// Why a volume was not made.
constexpr const char *encoder_failed = "the encoder failed";
constexpr const char *command_ambiguous = "its encoder command would read as other names";

using Failure = VolumeFailure;

// Copies the source's next `count` bytes into `slice`, feeding them to the
// CRC-32 of the cut, and with recovery volumes planned to the CRC-32 of
// the volume (its `volume_crc` register), which every recovery volume
// carries.
Failure copy_slice(RunState &run, Stream &slice, const char *slice_name, std::uint32_t count,
                   std::uint32_t &volume_crc) {
  SourceCut &source = run.source;
  const bool recovery_planned = source.plan.recovery_count != 0;
  std::uint32_t remaining = count;
  while (remaining != 0) {
    const std::uint32_t chunk = std::min<std::uint32_t>(remaining, transfer_size);
    const std::size_t got = read_stream(source.stream, run.transfer_buffer.data(), chunk);
    const int read_error = errno;
    source.cut_crc32 = update_crc32(source.cut_crc32, run.transfer_buffer.data(), got);
    if (recovery_planned) volume_crc = update_crc32(volume_crc, run.transfer_buffer.data(), got);
    source.bytes_taken += static_cast<std::uint32_t>(got);
    if (!write_all(slice, run.transfer_buffer.data(), got)) {
      const int error = errno;
      report(run.output, slice_name, ":tmp write err", error);
      return {slice_not_written, error};
    }
    // Short of what the scan saw: an error, or a source that shrank.
    if (got < chunk)
      return stream_failed(source.stream) ? Failure{source_not_read, read_error} : Failure{source_changed, 0};
    remaining -= chunk;
  }
  return {};
}

// After the last slice: the source must end where the scan ended and give
// the same CRC-32.
Failure check_source_end(RunState &run) {
  SourceCut &source = run.source;
  if (read_stream(source.stream, run.transfer_buffer.data(), 1) != 0) return {source_changed, 0};
  if (stream_failed(source.stream)) return {source_not_read, errno};
  return ~source.cut_crc32 == source.facts.crc32 ? Failure{} : Failure{source_changed, 0};
}

}  // namespace

void report_not_made(RunState &run, VolumeKind kind, std::uint32_t number, const VolumeFailure &failure) {
  const SourceCut &source = run.source;
  std::uint32_t made = 0;  // of the kind; an empty file's single volume counts as 1 of 1
  switch (kind) {
    case VolumeKind::data:
      made = std::max<std::uint32_t>(source.plan.volume_count, 1);
      break;
    case VolumeKind::recovery:
      made = source.plan.recovery_count;
      break;
  }
  std::array<char, 128> message{};
  char *p = copy_end(message.data(), ":");
  p = copy_end(p, rules_of(kind).title.data());
  p = copy_end(p, " ");
  p += format_number(p, number);
  p = copy_end(p, " of ");
  p += format_number(p, made);
  p = copy_end(p, " not made (");
  p = copy_end(p, failure.cause);
  copy_end(p, ")");
  report(run.output, source.input_name.data(), message.data(), failure.error);
}

bool open_temp_file(RunState &run, const char *suffix, TempFile &file) {
  const RunSettings &s = run.settings;
  copy_end(copy_end(file.name.data(), s.temp_name.data()), suffix);
  // A name given with -T is the user's: an existing file there is never
  // touched.  At the default name a leftover of an interrupted run is taken
  // over.
  if (open_write(file.stream, file.name.data(), !s.temp_name_given)) return true;
  int error = errno;
  if (s.temp_name_given) {
    report(run.output, file.name.data(), ":create error", error);
    if (error == EEXIST) report(run.output, file.name.data(), ":already exists; -T names a file that is made anew");
    return false;
  }
  // The default name is taken: by another call now, or by a file that is
  // not ours to take over.  A name of this call alone serves instead, made
  // new beside it: toLvxTmp-XXXXXX.tmp.
  const std::string_view default_name = s.temp_name.data();
  const std::string_view extension = ".tmp";
  std::string unique_name;
  error = make_private_spool(file.stream.file, unique_name,
                             std::string(default_name.substr(0, default_name.size() - extension.size())) + "-",
                             std::string(extension) + suffix);
  if (error == 0 && unique_name.size() >= file.name.size()) error = ENAMETOOLONG;
  if (error != 0) {
    file.stream.file.reset();
    report(run.output, file.name.data(), ":create error", error);
    return false;
  }
  copy_end(file.name.data(), unique_name.c_str());
  file.stream.descriptor = platform::stream_descriptor(file.stream.file.get());
  return true;
}

bool temp_path(NameText &name, NameText &own_directory, const char *given_directory) {
  NameText directory{};
  own_directory[0] = '\0';
  name[0] = '\0';
  bool made_for_call = false;
  if (given_directory != nullptr) {
    if (std::strlen(given_directory) >= directory.size()) return false;
    copy_end(directory.data(), given_directory);
  } else if (!platform::temp_directory(directory.data(), directory.size(), made_for_call)) {
    return false;
  }
  if (made_for_call) copy_end(own_directory.data(), directory.data());
  if (std::strlen(directory.data()) + 1 + std::strlen(temp_file_name) >= name.size()) return false;
  char *end = copy_end(name.data(), directory.data());
  *end++ = platform::path_separator;
  copy_end(end, temp_file_name);
  return true;
}

bool name_volumes(const RunSettings &settings, const char *input_name, VolumeNaming &naming,
                  bool into_output_directory) {
  const bool output_named = settings.output_name[0] != '\0';
  const char *from = output_named ? settings.output_name.data() : input_name;
  // The bytes of the -o name kept in front of the volume's own name.
  const std::size_t directory = output_named && into_output_directory ? final_component(from) : 0;
  NameText base{};
  const char *dot = base_name(base.data(), from[directory] != '\0' ? from : input_name);
  const std::size_t base_length = std::strlen(base.data());
  if (directory + base_length >= name_size) return false;
  std::memcpy(naming.stem.data(), from, directory);
  std::memcpy(naming.stem.data() + directory, base.data(), base_length + 1);
  naming.numbered = directory != 0 || std::strcmp(base.data(), "-") != 0;
  naming.extension_at = directory + (settings.append_extension ? base_length : static_cast<std::size_t>(dot - base.data()));
  return !naming.numbered || naming.extension_at + extension_length < name_size;
}

namespace {

void name_with(const VolumeNaming &naming, const VolumeExtension &extension, NameText &name) {
  if (!naming.numbered) {
    copy_end(name.data(), naming.stem.data());
    return;
  }
  std::memcpy(name.data(), naming.stem.data(), naming.extension_at);
  copy_end(name.data() + naming.extension_at, extension.data());
}

}  // namespace

void volume_name(const VolumeNaming &naming, VolumeKind kind, std::uint32_t number, NameText &name) {
  name_with(naming, volume_extension(kind, number), name);
}

bool build_encoder_command(EncoderCommand &command, const RunSettings &settings, const SourceCut &source,
                           std::uint32_t number, const char *volume, const char *slice_name, VolumeKind kind) {
  EncoderFields fields;
  // A recovery volume's packed numbers are its index and the recovery
  // volumes made; the field in front names the data volumes of its set.
  std::uint32_t count = 0;
  switch (kind) {
    case VolumeKind::data:
      count = source.plan.volume_count;
      break;
    case VolumeKind::recovery:
      fields.recovery_data_volumes = source.plan.volume_count;
      count = source.plan.recovery_count;
      break;
  }
  fields.packed = pack_volume_numbers(number, count, settings.tag_byte);
  fields.length = source.facts.length;
  fields.crc16 = source.facts.crc16;
  fields.crc32 = source.facts.crc32;
  fields.check_interval = settings.check_interval;
  fields.source = source.source_base.data();
  fields.no_repair = settings.no_repair_lines;
  fields.mode = settings.mode;
  fields.volume = volume;
  fields.temp = slice_name;
  char *arguments = copy_end(command.data(), encoder_program_word);
  *arguments++ = ' ';
  return write_unambiguous(fields, arguments, static_cast<std::size_t>(command.data() + command.size() - arguments));
}

VolumeFailure encode_volume(RunState &run, VolumeWriting &writing, VolumeKind kind, std::uint32_t number,
                            const NameText &volume, const TempFile &slice) {
  SourceCut &source = run.source;
  set_file_times(slice.name.data(), source.facts.mtime);
  EncoderCommand command{};
  if (!build_encoder_command(command, run.settings, source, number, volume.data(), slice.name.data(), kind))
    return {command_ambiguous, 0};
  if (source.naming.numbered) writing.begin(run.output.sink);  // standard output is never held
  const std::int32_t result =
      qexec(run.output, run.owner, command.data(), run.program.program_directory, &source.facts.sha256);
  if (result < 0) {
    Failure failure{encoder_failed, result == -1 ? errno : 0};
    const CallSink *sink = run.output.sink;
    if (result == -1 && sink != nullptr && sink->volume_not_written != nullptr) {
      sink->volume_not_written(sink->context, volume.data(), failure.error);
      failure.told = true;
    }
    return failure;
  }
  if (source.naming.numbered) run.volumes_written.push_back(platform::name_identity(volume.data()));
  source.volume_made = volume;
  return {};
}

VolumeStep make_volume(RunState &run) {
  SourceCut &source = run.source;
  VolumeWriting writing;  // ends after the volume's progress is told
  TempFile slice;
  if (!open_temp_file(run, "", slice)) return VolumeStep::create_error;
  const std::uint32_t count = std::min(source.plan.capacity, source.facts.length - source.bytes_taken);
  std::uint32_t volume_crc = crc32_start;
  Failure failure = copy_slice(run, slice.stream, slice.name.data(), count, volume_crc);
  if (close_stream(slice.stream) != 0 && failure.cause == nullptr) failure = {slice_not_written, errno};
  const bool last = source.bytes_taken >= source.facts.length;
  if (failure.cause == nullptr && last) failure = check_source_end(run);
  if (failure.cause == nullptr) {
    if (source.plan.recovery_count != 0) source.volume_crc32s.push_back(~volume_crc);
    NameText volume{};
    volume_name(source.naming, VolumeKind::data, source.volume_no, volume);
    failure = encode_volume(run, writing, VolumeKind::data, source.volume_no, volume, slice);
  }
  slice.stream.file.reset();  // the slice removed, its claim given up
  if (failure.cause != nullptr) {
    if (!failure.told) report_not_made(run, VolumeKind::data, source.volume_no, failure);
    return VolumeStep::not_made;
  }
  run.progress.volume = source.volume_made.data();
  run.progress.volume_no = source.volume_no;
  run.progress.cut = source.bytes_taken;
  tell_progress(run.output, run.progress);
  ++source.volume_no;
  return last ? VolumeStep::last : VolumeStep::more;
}

}  // namespace tolvex::splitter
