// Which set of volumes to restore, and the words messages use for
// volumes: the set chosen (--set, else that of the first volume that can
// be part of a file), its volumes in order, the ones refused or missing.
#ifndef TOLVEX_JOINER_SET_CHOICE_H
#define TOLVEX_JOINER_SET_CHOICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "joiner/restore.h"

namespace tolvex::joiner {

// Volume k of the file at [k] for k = 1..N; null for a volume not found.
using ChosenVolumes = std::vector<const GatheredVolume *>;

// Chooses volume k of the file for every k from the facts alone, noting
// the refused volumes in out.notes; true when every volume was found, one
// has a header and the sizes add up (out.file then holds the file's
// facts), else out.problems says why.  `chosen` is filled either way,
// empty of volumes when none can be part of a file.
bool choose_volumes(const Gathering &g, Restored &out, ChosenVolumes &chosen);

// As choose_volumes, for a set whose recovery volumes may rebuild what is
// lost: the volumes not found are listed in `missing` (not problems); the
// sizes are left to the rebuild, which checks them against the recovery
// volumes' key.  A set of which only recovery volumes were found has the
// `data_volumes` their key counts, all missing (none while that is 0).
// False when no volume can be part of a file or no header was read.
bool choose_volumes_with_gaps(const Gathering &g, Restored &out, ChosenVolumes &chosen,
                              std::vector<std::uint32_t> &missing, std::uint32_t data_volumes);

// The SHA-256 the volumes of `file`'s set (data and recovery volumes of
// the same length and CRC-32) agree on: the digest most of those that
// carry one carry, the first found of as many.  False when none carries
// one: the set is verified by its CRCs alone.  A volume of the set that
// carries another digest is set aside, like a volume of another file.
bool set_digest(const Gathering &g, const nusk::VolumeFacts &file, tolvex::Sha256Digest &digest);

// The recovery volumes of the set `file` belongs to (same length and
// CRC-32), in the order first found, less those set aside for their
// digest.
std::vector<const GatheredVolume *> recovery_volumes_of(const Gathering &g, const nusk::VolumeFacts &file);

// Where the chosen set's recovery volumes not found would be, were they
// beside `given` under the splitter's names (.R01, ... .S00, ...); empty
// when given does not end with a volume extension or no volume can be part
// of a file.
std::vector<std::string> recovery_sibling_names(const Gathering &g, const std::string &given);

// What a restore starts from: choose_volumes, or, when the set has
// recovery volumes (listed in `recovery`), choose_volumes_with_gaps.
bool choose_for_restore(const Gathering &g, Restored &out, ChosenVolumes &chosen,
                        std::vector<const GatheredVolume *> &recovery, std::uint32_t data_volumes = 0);

// The first gathered volume, data or recovery, that can be part of a file,
// of the chosen set when one is chosen: its set is the one restored.  Null
// when none can.
const GatheredVolume *first_of_set(const Gathering &g);

// The first data volume of that set: its facts are the set's.  Null when
// none can be part of a file or only recovery volumes of the set were found.
const GatheredVolume *first_possible(const Gathering &g);

// The volume whose header gives the file's name and CRC-16: the first
// chosen data volume with a readable header, else the first recovery
// volume of the set `set` belongs to with one; null when none has.
const GatheredVolume *header_of(const Gathering &g, const ChosenVolumes &chosen, const nusk::VolumeFacts &set);

// The file's facts: those of its data volumes (`set`), with the name and
// CRC-16 of `header`, a data or a recovery volume of the set.
nusk::VolumeFacts file_facts(const nusk::VolumeFacts &set, const GatheredVolume &header);

// "x.R01: recovery volume 1 of 3 of photo.jpg was cut from the same file
// with other settings; refused": a volume of the file's length and CRC-32
// that belongs to another cut of it.
std::string other_cut_note(const Gathering &g, const GatheredVolume &v);

inline constexpr char no_header_problem[] =
    "no volume of the file has a readable header, which holds its name and CRC-16";

// "volume 3 of 7 (inbox.mbox (message 2))": a volume as messages name it.
std::string volume_title(const Gathering &g, const GatheredVolume &v, std::uint32_t count);

// Numbers listed in messages: at most this many, then how many more.
inline constexpr std::size_t listed_numbers = 12;
// "12, 15 and 40": the first numbers of a list of `total`, at most
// listed_numbers of them, and then how many more.
std::string listed_numbers_text(const std::vector<std::uint64_t> &numbers, std::uint64_t total);
// "line " or "lines ".
std::string lines_word(std::uint64_t count);

}  // namespace tolvex::joiner

#endif
