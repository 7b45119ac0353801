#include "recovery_pass.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "nusk/recovery.h"
#include "nusk/recovery_volume.h"
#include "base/checksum.h"
#include "base/volume_rules.h"

namespace tolvex::splitter {
namespace {

// The recovery slices of one stripe are made in memory, all R of them, from
// the same bytes of every data slice, all N of them read first, so that the
// combination runs over all of them at once: memory is N + R stripes,
// whatever the file's size.  The stripes together take at most this budget
// (a share of it each, in whole granules), so 211 data and 21 recovery
// volumes take stripes of 32 KiB.  Wider stripes read the source in fewer
// calls; the combination keeps its own tiles in the cache whatever the
// width.
constexpr std::size_t stripes_bytes = std::size_t{8} << 20;
constexpr std::size_t stripe_granule = std::size_t{4} << 10;

constexpr const char *no_memory = "no memory for the recovery slices";

// What the pass works with.  The temporary files are closed and removed by
// their owners when it ends.
struct RecoveryWork {
  nusk::SlicePlan code;
  std::size_t stripe = 0;                     // bytes of each slice per stripe
  std::unique_ptr<TempFile[]> files;          // recovery volume k's bytes in files[k - 1]
  std::unique_ptr<unsigned char[]> inputs;    // N data slices' stripes, one after another
  std::vector<const unsigned char *> input_rows;  // where each of them starts
  std::vector<std::size_t> input_lengths;     // the bytes of each in the stripe being made
  std::unique_ptr<unsigned char[]> outputs;   // R recovery slices' stripes, one after another
  std::vector<unsigned char *> output_rows;   // where each of them starts
  std::vector<std::uint32_t> read_crcs;       // CRC-32 register of each data slice as read again
};

// Buffers of `count` bytes that may be large: null when there is no memory.
std::unique_ptr<unsigned char[]> bytes_of(std::size_t count) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[count]);
}

// The set the recovery volumes belong to.
nusk::RecoverySetKey set_key(const SourceCut &source) {
  return {source.facts.length, source.facts.crc32, source.plan.volume_count, source.plan.capacity};
}

// Creates the temporary file of every recovery volume and writes its head
// and the data volumes' CRC table into it; false, with `failure` set and the
// message written, when one cannot be made or written.
bool start_recovery_files(RunState &run, RecoveryWork &work, VolumeFailure &failure, bool &create_error) {
  const SourceCut &source = run.source;
  const std::uint32_t count = source.plan.recovery_count;
  work.files.reset(new (std::nothrow) TempFile[count]);
  if (work.files == nullptr) {
    failure = {no_memory, 0};
    return false;
  }
  for (std::uint32_t k = 1; k <= count; ++k) {
    TempFile &file = work.files[k - 1];
    if (!open_temp_file(run, volume_extension(VolumeKind::recovery, k).data(), file)) {
      create_error = true;
      return false;
    }
    nusk::Bytes head;
    if (!nusk::append_recovery_head(set_key(source), k, source.volume_crc32s, head)) {
      failure = {slice_not_written, 0};
      return false;
    }
    if (!write_all(file.stream, head.data(), head.size())) {
      failure = {slice_not_written, errno};
      report(run.output, file.name.data(), ":tmp write err", failure.error);
      return false;
    }
  }
  return true;
}

// Reads the stripe at `offset` of every data slice (a slice that ends inside
// it gives what it has, the rest counting as zeros) and combines them into
// every recovery slice's stripe, `length` bytes each.
VolumeFailure combine_stripe_at(RunState &run, RecoveryWork &work, std::uint32_t offset, std::size_t length) {
  SourceCut &source = run.source;
  const std::uint32_t slice = source.plan.capacity, data_volumes = source.plan.volume_count;
  for (std::uint32_t d = 0; d < data_volumes; ++d) {
    const std::uint32_t start = d * slice;  // below the length, so within 32 bits
    const std::uint32_t slice_length = std::min(slice, source.facts.length - start);
    work.input_lengths[d] = offset >= slice_length ? 0 : std::min<std::size_t>(length, slice_length - offset);
    const std::size_t count = work.input_lengths[d];
    if (count == 0) continue;
    if (seek_stream(source.stream, std::int64_t{start} + offset, SeekOrigin::start) != 0)
      return {source_not_read, errno};
    unsigned char *input = work.inputs.get() + std::size_t{d} * work.stripe;
    const std::size_t got = read_stream(source.stream, input, count);
    if (got < count) return stream_failed(source.stream) ? VolumeFailure{source_not_read, errno}
                                                         : VolumeFailure{source_changed, 0};
    work.read_crcs[d] = update_crc32(work.read_crcs[d], input, count);
  }
  nusk::combine_stripe(work.code, work.input_rows, work.input_lengths, work.output_rows, length);
  return {};
}

// Makes every recovery slice into its temporary file, stripe by stripe, and
// checks the bytes read against the cut's: a source changed since then
// gives no recovery volume.
VolumeFailure write_recovery_slices(RunState &run, RecoveryWork &work) {
  const SourceCut &source = run.source;
  for (std::uint32_t offset = 0; offset < source.plan.capacity;) {
    const std::size_t length = std::min<std::size_t>(work.stripe, source.plan.capacity - offset);
    if (const VolumeFailure failure = combine_stripe_at(run, work, offset, length); failure.cause != nullptr)
      return failure;
    for (std::uint32_t k = 1; k <= source.plan.recovery_count; ++k) {
      TempFile &file = work.files[k - 1];
      if (!write_all(file.stream, work.output_rows[k - 1], length)) {
        const int error = errno;
        report(run.output, file.name.data(), ":tmp write err", error);
        return {slice_not_written, error};
      }
    }
    offset += static_cast<std::uint32_t>(length);
  }
  for (std::uint32_t d = 0; d < source.plan.volume_count; ++d)
    if (~work.read_crcs[d] != source.volume_crc32s[d]) return {source_changed, 0};
  for (std::uint32_t k = 1; k <= source.plan.recovery_count; ++k)
    if (close_stream(work.files[k - 1].stream) != 0) return {slice_not_written, errno};
  return {};
}

// Sets up the code, the buffers and the files, then makes the slices.
VolumeFailure prepare_recovery_slices(RunState &run, RecoveryWork &work, bool &create_error) {
  const SourceCut &source = run.source;
  const std::uint32_t count = source.plan.recovery_count;
  if (!nusk::make_recovery_plan(source.plan.volume_count, count, work.code) ||
      source.volume_crc32s.size() != source.plan.volume_count)
    return {slice_not_written, 0};
  const std::uint32_t data_volumes = source.plan.volume_count;
  work.stripe = run.recovery_stripe != 0 ? std::min<std::size_t>(run.recovery_stripe, source.plan.capacity)
                                         : recovery_stripe_width(source.plan.capacity, data_volumes, count);
  work.inputs = bytes_of(work.stripe * data_volumes);
  work.outputs = bytes_of(work.stripe * count);
  if (work.inputs == nullptr || work.outputs == nullptr) return {no_memory, 0};
  for (std::uint32_t d = 0; d < data_volumes; ++d) work.input_rows.push_back(work.inputs.get() + d * work.stripe);
  work.input_lengths.assign(data_volumes, 0);
  for (std::uint32_t k = 0; k < count; ++k) work.output_rows.push_back(work.outputs.get() + k * work.stripe);
  work.read_crcs.assign(source.plan.volume_count, crc32_start);
  VolumeFailure failure;
  if (!start_recovery_files(run, work, failure, create_error)) return failure;
  return write_recovery_slices(run, work);
}

// Tells the host that recovery volume `number` was made.
void tell_recovery_progress(RunState &run, std::uint32_t number) {
  run.progress.volume = run.source.volume_made.data();
  run.progress.recovery_no = number;
  run.progress.recovery_count = run.source.plan.recovery_count;
  tell_progress(run.output, run.progress);
}

}  // namespace

std::size_t recovery_stripe_width(std::uint32_t slice_length, std::uint32_t data_count, std::uint32_t recovery_count) {
  const std::size_t share = stripes_bytes / std::max<std::size_t>(std::size_t{data_count} + recovery_count, 1);
  return std::min<std::size_t>(slice_length, std::max(share / stripe_granule * stripe_granule, stripe_granule));
}

VolumeStep make_recovery_volumes(RunState &run) {
  SourceCut &source = run.source;
  RecoveryWork work;
  bool create_error = false;
  const VolumeFailure made = prepare_recovery_slices(run, work, create_error);
  if (create_error) return VolumeStep::create_error;
  if (made.cause != nullptr) {
    report_not_made(run, VolumeKind::recovery, 1, made);
    return VolumeStep::not_made;
  }
  for (std::uint32_t k = 1; k <= source.plan.recovery_count; ++k) {
    VolumeWriting writing;  // ends after the volume's progress is told
    NameText volume{};
    volume_name(source.naming, VolumeKind::recovery, k, volume);
    const VolumeFailure failure = encode_volume(run, writing, VolumeKind::recovery, k, volume, work.files[k - 1]);
    work.files[k - 1].stream.file.reset();  // removed, its claim given up
    if (failure.cause != nullptr) {
      if (!failure.told) report_not_made(run, VolumeKind::recovery, k, failure);
      return VolumeStep::not_made;
    }
    tell_recovery_progress(run, k);
  }
  return VolumeStep::last;
}

}  // namespace tolvex::splitter
