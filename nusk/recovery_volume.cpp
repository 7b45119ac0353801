// The bounds of a recovery volume's header and trailer and the bytes before
// its slice; recovery_volume.h describes the format and its bounds.
#include "nusk/recovery_volume.h"

#include "nusk/recovery.h"

namespace nusk {
namespace {

// Field offsets in the head.
constexpr std::size_t length_at = 0;
constexpr std::size_t crc_at = 4;
constexpr std::size_t count_at = 8;
// The two-byte count leaves the slice length at offset 10, off any four-byte boundary; put_le and
// get_le work byte by byte and need no alignment.
constexpr std::size_t slice_at = 10;
constexpr std::size_t index_at = 14;

// Stores the low bytes first and drops anything above them, so value must fit: 250 in two bytes
// becomes FA 00.
void put_le(unsigned char *at, std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Reads from the highest byte down, shifting earlier ones up, so FA 00 gives 250. At most four
// bytes fit the result.
std::uint32_t get_le(const unsigned char *at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = value << 8 | at[i];
  return value;
}

}  // namespace

// Holds when cutting the file into slices of this length gives exactly data_volumes pieces, the
// last possibly short. A file of 1000 with slices of 300 needs 4: 900 < 1000 <= 1200.
bool recovery_key_fits(const RecoverySetKey &key) {
  if (key.data_volumes < 1 || key.data_volumes > max_recovery_data_slices) return false;
  // Widened to 64 bits so that the products below cannot wrap.
  const std::uint64_t slice = key.slice_length;
  // The first test matters for a single data volume, where the others would let the slice be
  // longer than the file. A zero slice length fails the strict comparison or the first or last
  // bound.
  return slice <= key.file_length && (key.data_volumes - 1) * slice < key.file_length &&
         key.file_length <= key.data_volumes * slice;
}

// Leaves volume_length untouched on failure, including when the sum needs more than 32 bits.
bool recovery_volume_length(const RecoverySetKey &key, std::uint32_t &volume_length) {
  if (!recovery_key_fits(key)) return false;
  const std::uint64_t length = recovery_slice_offset(key.data_volumes) + std::uint64_t{key.slice_length};
  if (length > 0xFFFFFFFFu) return false;
  volume_length = static_cast<std::uint32_t>(length);
  return true;
}

// --- Header and trailer ------------------------------------------------------

// The bounds a header or trailer alone can check.  The slice is at most the
// file and the table at most 250 entries, so the volume is at most that
// much longer than the file.
bool recovery_facts_bounded(const VolumeFacts &facts) {
  const std::uint64_t longest = std::uint64_t{facts.file_length} + recovery_slice_offset(max_recovery_data_slices);
  // volume_count counts recovery volumes, so staying below the set's maximum leaves room for a
  // data volume. The shortest volume has one table entry and one slice byte.
  return facts.volume_no >= 1 && facts.volume_no <= facts.volume_count &&
         facts.volume_count < max_recovery_set_slices && facts.file_length >= 1 &&
         facts.volume_length >= recovery_slice_offset(1) + 1 && facts.volume_length <= longest;
}

// --- The bytes before the slice ------------------------------------------------

bool append_recovery_head(const RecoverySetKey &key, std::uint32_t index, std::span<const std::uint32_t> volume_crcs,
                          Bytes &out) {
  // The index counts from 1, so it is also the smallest number of recovery volumes the set can
  // have, and the shape is checked with that. All checks come before out is touched.
  if (!recovery_key_fits(key) || index < 1 || !recovery_shape_fits(key.data_volumes, index) ||
      volume_crcs.size() != key.data_volumes)
    return false;
  const std::size_t start = out.size();
  out.resize(start + recovery_slice_offset(key.data_volumes));
  // Taken after the resize, which may move the buffer.
  unsigned char *head = out.data() + start;
  put_le(head + length_at, key.file_length, 4);
  put_le(head + crc_at, key.file_crc32, 4);
  put_le(head + count_at, key.data_volumes, 2);
  put_le(head + slice_at, key.slice_length, 4);
  put_le(head + index_at, index, 2);
  for (std::size_t v = 0; v < volume_crcs.size(); ++v) put_le(head + recovery_head_bytes + 4 * v, volume_crcs[v], 4);
  return true;
}

bool parse_recovery_head(std::span<const unsigned char> bytes, const VolumeFacts &facts, RecoverySetKey &key) {
  // Only the fixed fields are needed here; read_recovery_crc_table checks for the table's bytes
  // separately.
  if (bytes.size() < recovery_head_bytes || !recovery_facts_bounded(facts)) return false;
  RecoverySetKey k;
  k.file_length = get_le(bytes.data() + length_at, 4);
  k.file_crc32 = get_le(bytes.data() + crc_at, 4);
  k.data_volumes = get_le(bytes.data() + count_at, 2);
  k.slice_length = get_le(bytes.data() + slice_at, 4);
  const std::uint32_t index = get_le(bytes.data() + index_at, 2);
  std::uint32_t volume_length = 0;
  // The volume length is not stored in the head but derived from it, then compared with the facts.
  // The key is checked first, and the caller's key is assigned only when everything agrees.
  if (!recovery_volume_length(k, volume_length) || !recovery_shape_fits(k.data_volumes, facts.volume_count) ||
      k.file_length != facts.file_length || k.file_crc32 != facts.file_crc32 || index != facts.volume_no ||
      volume_length != facts.volume_length)
    return false;
  key = k;
  return true;
}

// Expects a key such as parse_recovery_head yields, and bytes starting at the head. On success the
// table replaces the contents of volume_crcs, one entry per data volume in order.
bool read_recovery_crc_table(std::span<const unsigned char> bytes, const RecoverySetKey &key,
                             std::vector<std::uint32_t> &volume_crcs) {
  if (!recovery_key_fits(key) || bytes.size() < recovery_slice_offset(key.data_volumes)) return false;
  volume_crcs.resize(key.data_volumes);
  for (std::size_t v = 0; v < volume_crcs.size(); ++v)
    volume_crcs[v] = get_le(bytes.data() + recovery_head_bytes + 4 * v, 4);
  return true;
}

}  // namespace nusk
