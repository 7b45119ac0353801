// A recovery volume: an ordinary text volume of a set (7-bit, its own line
// checks, check lines and repair lines, name lines after the header) whose
// bytes carry one recovery slice (nusk/recovery.h) and what a reader needs
// to use it.  docs/FORMAT.md, "Recovery volumes", describes it for people.
//
// Header and trailer keep the data volumes' fields and shape under their
// own markers:
//
//     nusk1r K/R M T LEN C16 C32 VLEN NL CHK
//     /nusk1r K/R M T LEN C32 VLEN VCRC CHK
//
// K is the recovery index (1-based: recovery slice K - 1), R the number of
// recovery volumes made with it; K enters the code, R does not (more can be
// made later).  M, T, LEN, C16, C32, NL and CHK mean what they mean in a
// data volume; VLEN and VCRC are this volume's own bytes.  In VolumeFacts,
// volume_no holds K and volume_count R, so the layout, the name lines and
// the framed lines work as for a data volume.  The lines' binding prefix
// starts with the recovery marker: no line of a recovery volume passes as a
// line of a data volume or of another recovery volume.
//
// The bytes, numbers least significant byte first:
//
//     offset      bytes   field
//     0           4       LEN    length of the file          (set key)
//     4           4       C32    CRC-32 of the file          (set key)
//     8           2       N      data volumes                (set key)
//     10          4       SLICE  bytes of each data volume   (set key)
//                                but the last
//     14          2       K      recovery index, as in the header
//     16          4 * N   the CRC-32 of every data volume's bytes (its
//                         trailer's VCRC), volume 1 first
//     16 + 4 N    SLICE   recovery slice K - 1
//
// The last data volume holds LEN - (N - 1) * SLICE bytes and counts as
// padded with zeros to SLICE in the arithmetic only.  A recovery volume
// belongs to the data volumes with the same key.  The key and the index
// fill the start of the first data line and the table follows, so a reader
// knows them all before the slice.
//
// A reader bounds before it allocates.  From the header or trailer alone:
// 1 <= K <= R <= 255, LEN >= 1 (an empty file has no recovery volumes) and
// 16 + 4 + 1 <= VLEN <= LEN + 16 + 4 * 250.  From the first 16 bytes:
// 1 <= N <= 250, N + R <= 256, LEN, C32 and K as in the header,
// VLEN = 16 + 4 N + SLICE, SLICE <= LEN and (N - 1) * SLICE < LEN <= N * SLICE.
#ifndef NUSK_RECOVERY_VOLUME_H
#define NUSK_RECOVERY_VOLUME_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nusk/format.h"

namespace nusk {

// Bytes before the CRC table: the set key and the index.
inline constexpr std::size_t recovery_head_bytes = 16;

// What makes recovery volumes belong to a set of data volumes.
struct RecoverySetKey {
  std::uint32_t file_length = 0;
  std::uint32_t file_crc32 = 0;
  std::uint32_t data_volumes = 0;  // N
  std::uint32_t slice_length = 0;  // bytes of each data volume but the last
  bool operator==(const RecoverySetKey &) const = default;
};

// True when the key describes a set that can have recovery volumes:
// 1 <= N <= 250, SLICE <= LEN and (N - 1) * SLICE < LEN <= N * SLICE.
bool recovery_key_fits(const RecoverySetKey &key);
// Offset of the recovery slice in the volume's bytes: 16 + 4 N.
constexpr std::size_t recovery_slice_offset(std::size_t data_volumes) {
  return recovery_head_bytes + 4 * data_volumes;
}
// VLEN of every recovery volume of the key; false when the key does not fit
// or the length would not fit in 32 bits.
bool recovery_volume_length(const RecoverySetKey &key, std::uint32_t &volume_length);

// --- Header and trailer ------------------------------------------------------

// Written and read by nusk/format.h's header and trailer routines with
// VolumeKind::recovery.  True when the facts of a recovery header or
// trailer keep the bounds that it alone can check (above); the parsers
// refuse any other.
bool recovery_facts_bounded(const VolumeFacts &facts);

// --- The bytes before the slice ------------------------------------------------

// Appends the head and the CRC table of recovery volume `index` (1-based)
// to out.  False, and nothing appended, when the key does not fit, the
// index is outside 1 to 256 - N, or the table does not hold N CRCs.
bool append_recovery_head(const RecoverySetKey &key, std::uint32_t index,
                          std::span<const std::uint32_t> volume_crcs, Bytes &out);
// Reads the key from the first recovery_head_bytes of a recovery volume's
// bytes and checks it against the facts of its header or trailer: false
// when fewer bytes are given, or the key breaks the bounds above or
// disagrees with the facts.
bool parse_recovery_head(std::span<const unsigned char> bytes, const VolumeFacts &facts, RecoverySetKey &key);
// The CRC table of a volume whose head gave `key`: false when bytes holds
// less than the head and the table.
bool read_recovery_crc_table(std::span<const unsigned char> bytes, const RecoverySetKey &key,
                             std::vector<std::uint32_t> &volume_crcs);

}  // namespace nusk

#endif
