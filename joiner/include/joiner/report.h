// What the joiner tells a person about a set, in the words tolvex-join and
// the restore page both use: the summary of a restore and the listing of a
// set's volumes.  None of it names an option of a program: where a person
// would act (choose another set), the record says on what, and each
// program adds its own advice.
#ifndef TOLVEX_JOINER_REPORT_H
#define TOLVEX_JOINER_REPORT_H

#include <string>
#include <string_view>
#include <vector>

#include "joiner/restore.h"
#include "joiner/survey.h"

namespace tolvex::joiner {

// The problem of a set of which no data volume was found and no recovery
// volume reads back, told by a restore and by a survey alike.
inline constexpr std::string_view no_volume_reads_back =
    "no data volume of the file was found, and none of its recovery volumes reads back";

// "3, 5 and 7": the first of `numbers` (at most 12), then how many more.
std::string number_list(const std::vector<std::uint64_t> &numbers);

// "volume" or "volumes".
std::string volumes_word(std::uint64_t count);

// "NAME restored: 1234 bytes from 2 volumes, CRC-16 ... verified", with
// `done` for "restored"; the name shown with its unsafe bytes escaped.
std::string summary_text(const std::string &name, const char *done, const Restored &restored);

// What became of one volume: "complete", "3 damaged lines rebuilt",
// "damaged beyond repair (...)", "unreadable (...)" or "missing".
std::string volume_state_text(const SurveyedVolume &volume);

// The line that sums a survey up: how many volumes are present and whether
// the file can be restored, else what keeps it from coming back (and how
// many more recovery volumes would).
std::string survey_summary(const Survey &survey);

// What keeps a surveyed set from its file: its data volumes that did not
// come back (missing, beyond repair or unreadable), in order, and how many
// of its recovery volumes read back (complete or rebuilt).
std::vector<std::uint32_t> lost_volumes(const Survey &survey);
std::size_t usable_recovery(const Survey &survey);

// How many more recovery volumes of the set than read back a rebuild
// takes (the most erasures any byte has, less those usable); 0 when none
// of the set's recovery volumes was found or those usable are enough.
std::size_t more_recovery_needed(const Survey &survey);

// Where volumes not found would be: their names beside the first volume
// file among `texts` (those the set's own volumes were found in), one for
// each of `lost`; empty when none of `texts` is a volume file (the volumes
// came in messages).
std::vector<std::string> names_beside(const std::vector<std::string> &texts, const std::vector<std::uint32_t> &lost);

// One line of a listing; the line of another set found names that set
// ("LENGTH:CRC32", as it is chosen by) in other_set, empty on every other
// line.
struct ListedLine {
  std::string text;
  std::string other_set;
};

// The whole listing of a surveyed set, line by line: the file, how it is
// verified (by the SHA-256 its volumes carry, or by CRCs only), each of its
// volumes and recovery volumes, the summary, the volumes refused, then
// every other set found ("other set LENGTH:CRC32: NAME, 3 of 5 volumes
// found").
std::vector<ListedLine> listing_lines(const Gathering &gathering, const Survey &survey);

// What was found of a set: "3 of 5 volumes", "no data volume and 2
// recovery volumes".
std::string found_text(const FoundSet &set);

// "LENGTH:CRC32", as a set is told and chosen by.
std::string set_text(std::uint32_t length, std::uint32_t crc32);

}  // namespace tolvex::joiner

#endif
