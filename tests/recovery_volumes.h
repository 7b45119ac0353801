// Recovery volumes for the joiner's tests, made from a file's data slices
// with nusk's own routines while no program makes them: the slices come
// from nusk/recovery.h, the bytes before them from nusk/recovery_volume.h,
// and the body is framed by the encoder itself (Nusk writes the bytes as a
// volume, whose lines are then bound again under the recovery marker; the
// check and repair lines depend on the bytes alone).
#ifndef NUSK_TEST_RECOVERY_VOLUMES_H
#define NUSK_TEST_RECOVERY_VOLUMES_H

#include <cstdint>
#include <string>
#include <vector>

#include "nusk/recovery.h"
#include "nusk/recovery_volume.h"
#include "nusk_helpers.h"

namespace nusk_test {

// The data slices of `data` as make_volumes cuts it with s.
inline std::vector<std::string> data_slices(const std::string &data, const SplitSettings &s = {}) {
  const std::size_t capacity = plan_capacity(s);
  std::vector<std::string> slices;
  for (std::size_t at = 0; at < data.size(); at += capacity) slices.push_back(data.substr(at, capacity));
  return slices;
}

// The bytes of recovery volumes 1..count of the data slices of `data`
// (head, CRC table and slice); empty when the shape does not fit.
inline std::vector<std::string> recovery_bytes_of(const std::string &data, const std::vector<std::string> &slices,
                                                  std::uint32_t count) {
  nusk::RecoverySetKey key;
  key.file_length = static_cast<std::uint32_t>(data.size());
  key.file_crc32 = crc32_of(data);
  key.data_volumes = static_cast<std::uint32_t>(slices.size());
  key.slice_length = slices.empty() ? 0 : static_cast<std::uint32_t>(slices[0].size());
  nusk::SlicePlan plan;
  if (!nusk::make_recovery_plan(slices.size(), count, plan)) return {};
  std::vector<std::uint32_t> crcs;
  std::vector<const unsigned char *> inputs;
  std::vector<std::size_t> lengths;
  for (const std::string &slice : slices) {
    crcs.push_back(crc32_of(slice));
    inputs.push_back(reinterpret_cast<const unsigned char *>(slice.data()));
    lengths.push_back(slice.size());
  }
  std::vector<nusk::Bytes> made(count, nusk::Bytes(key.slice_length));
  std::vector<unsigned char *> outputs;
  for (nusk::Bytes &slice : made) outputs.push_back(slice.data());
  if (!nusk::combine_stripe(plan, inputs, lengths, outputs, key.slice_length)) return {};
  std::vector<std::string> volumes;
  for (std::uint32_t k = 1; k <= count; ++k) {
    nusk::Bytes bytes;
    if (!nusk::append_recovery_head(key, k, crcs, bytes)) return {};
    bytes.insert(bytes.end(), made[k - 1].begin(), made[k - 1].end());
    volumes.push_back(as_string(bytes));
  }
  return volumes;
}

// The same for `data` cut as make_volumes cuts it with s.
inline std::vector<std::string> recovery_bytes(const std::string &data, std::uint32_t count,
                                               const SplitSettings &s = {}) {
  return recovery_bytes_of(data, data_slices(data, s), count);
}

// The text of recovery volume k of count holding `bytes`, for the file
// `data` named `name`: Nusk writes it in dir as volume k of "recovery"
// (removed again), then its header, body lines and trailer are written
// again under the recovery markers.  Empty when Nusk refuses it.
inline std::string recovery_text(const std::string &dir, const std::string &name, const std::string &data,
                                 std::uint32_t k, std::uint32_t count, const std::string &bytes,
                                 const SplitSettings &s = {}) {
  const std::string temp = dir + "/recovery.tmp";
  const std::string volume = dir + "/recovery" + extension(k);  // the encoder takes a volume's name
  test_support::write_file(temp, bytes);
  const NuskCall call = call_nusk(encoder_arguments(k, count, data, s, name, volume, temp));
  std::remove(temp.c_str());
  if (call.result != 0) return "";
  std::vector<std::string> lines = split_lines(test_support::read_file(volume));
  std::remove(volume.c_str());
  nusk::VolumeFacts facts, trailer;
  std::size_t name_chars = 0;
  std::uint32_t check = 0;
  if (lines.size() < 2 ||
      !nusk::parse_header_fields(tolvex::VolumeKind::data, lines.front(), facts, name_chars, check) ||
      !nusk::parse_trailer(tolvex::VolumeKind::data, lines.back(), trailer))
    return "";
  facts.name = name;
  facts.volume_crc32 = trailer.volume_crc32;
  nusk::Layout layout;
  nusk::make_layout(facts, layout);
  const std::uint32_t data_binding = nusk::binding_register(tolvex::VolumeKind::data, facts);
  const std::uint32_t recovery_binding = nusk::binding_register(tolvex::VolumeKind::recovery, facts);
  const std::size_t names = nusk::name_line_count(name.size());
  for (std::size_t i = 1 + names; i + 1 < lines.size(); ++i) {
    std::uint64_t body_line = 0;
    nusk::Bytes payload;
    if (!nusk::unframe_line(data_binding, layout, lines[i], body_line, payload)) return "";
    std::string framed(nusk::framed_length(payload.size()), '\0');
    nusk::frame_line(recovery_binding, body_line, payload.data(), payload.size(), framed.data());
    lines[i] = framed;
  }
  lines.front() = nusk::header_line(tolvex::VolumeKind::recovery, facts);
  lines.back() = nusk::trailer_line(tolvex::VolumeKind::recovery, facts);
  return join_lines(lines);
}

// The texts of recovery volumes 1..count of the file `data` named `name`
// cut with s; empty when they cannot be made.
inline std::vector<std::string> recovery_texts(const std::string &dir, const std::string &name,
                                               const std::string &data, std::uint32_t count,
                                               const SplitSettings &s = {}) {
  std::vector<std::string> texts;
  const std::vector<std::string> bytes = recovery_bytes(data, count, s);
  for (std::uint32_t k = 1; k <= bytes.size(); ++k) {
    texts.push_back(recovery_text(dir, name, data, k, count, bytes[k - 1], s));
    if (texts.back().empty()) return {};
  }
  return texts;
}

}  // namespace nusk_test

#endif
