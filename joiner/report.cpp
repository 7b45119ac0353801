/*
 * Turns what a survey, a gathering or a finished restore holds into English text: phrases,
 * one-line summaries and the lines of a listing. The functions only read their arguments and
 * return new strings or lists, so they keep no state and can be called in any order. Small phrase
 * builders for plurals, number lists and set names feed the larger texts, and listing_lines draws
 * on nearly all of them. The same survey figures also yield the volumes still wanted and the names
 * their files would have.
 */
#include "joiner/report.h"

#include <algorithm>

#include "base/display_name.h"
#include "base/sha256.h"
#include "joiner/save_name.h"
#include "set_choice.h"  // listed_numbers_text

namespace tolvex::joiner {
namespace {

// "; volume 3 missing", "; volumes 2 and 5 damaged beyond repair"; empty
// for no volume.
std::string volumes_that(const std::vector<std::uint64_t> &numbers, const char *what) {
  // The empty result lets survey_summary join its three calls without testing which lists hold
  // anything.
  if (numbers.empty()) return "";
  return std::string(numbers.size() == 1 ? "; volume " : "; volumes ") + number_list(numbers) + " " + what;
}

// "inbox.mbox (message 3: ...), x.I02: ", or empty when found nowhere.
std::string where_found(const SurveyedVolume &volume) {
  std::string where;
  // The separator goes before each name but the first, so none trails.
  for (const std::string &name : volume.found_in) where += (where.empty() ? "" : ", ") + display_name(name);
  return where.empty() ? where : where + ": ";
}

// Read back whole, or rebuilt whole from its own repair lines.
bool came_back(const SurveyedVolume &volume) {
  // Both lost_volumes and usable_recovery rest on this test, so a data volume and a recovery
  // volume count as good on the same terms.
  return volume.state == VolumeState::complete || volume.state == VolumeState::rebuilt;
}

}  // namespace

// Zero takes the plural, as in "0 volumes".
std::string volumes_word(std::uint64_t count) { return count == 1 ? "volume" : "volumes"; }

std::string number_list(const std::vector<std::uint64_t> &numbers) {
  // The second argument is the list's own size.
  return listed_numbers_text(numbers, numbers.size());
}

std::string found_text(const FoundSet &set) {
  // The noun agrees with the set's total, not with the number found: 1 found of 5 gives "1 of 5
  // volumes". With no data volume and two recovery volumes the text is "no data volume and 2
  // recovery volumes".
  std::string found = set.volumes_found == 0 ? std::string("no data volume")
                                             : std::to_string(set.volumes_found) + " of " +
                                                   std::to_string(set.volume_count) + " " +
                                                   volumes_word(set.volume_count);
  if (set.recovery_found != 0)
    found += " and " + std::to_string(set.recovery_found) + " recovery " + volumes_word(set.recovery_found);
  return found;
}

std::string set_text(std::uint32_t length, std::uint32_t crc32) {
  return std::to_string(length) + ":" + nusk::hex_text(crc32, 8);
}

// The text says "verified" unconditionally, so it is only true of a Restored whose restore
// succeeded.
std::string summary_text(const std::string &name, const char *done, const Restored &restored) {
  // A volume count of 0 is told as 1 volume.
  const std::uint32_t volumes = std::max<std::uint32_t>(restored.file.volume_count, 1);
  std::string summary = display_name(name) + " " + done + ": " + std::to_string(restored.written) + " bytes from " +
                        std::to_string(volumes) + " " + volumes_word(volumes) + ", CRC-16 " +
                        nusk::hex_text(restored.file.file_crc16, 4) + " and CRC-32 " +
                        nusk::hex_text(restored.file.file_crc32, 8) + " verified";
  if (restored.rebuilt_lines != 0) summary += "; " + std::to_string(restored.rebuilt_lines) + " damaged lines rebuilt";
  if (!restored.rebuilt_volumes.empty()) {
    // number_list takes 64-bit numbers, so the volume numbers are copied into a vector of that
    // type.
    const std::vector<std::uint64_t> numbers(restored.rebuilt_volumes.begin(), restored.rebuilt_volumes.end());
    summary += std::string(numbers.size() == 1 ? " (volume " : " (volumes ") + number_list(numbers) +
               " rebuilt from " + std::to_string(restored.recovery_used) +
               (restored.recovery_used == 1 ? " recovery volume)" : " recovery volumes)");
  }
  return summary;
}

std::string volume_state_text(const SurveyedVolume &volume) {
  std::string faults;
  // Only the beyond_repair and unreadable texts use the joined faults.
  for (const std::string &fault : volume.faults) faults += (faults.empty() ? "" : "; ") + fault;
  switch (volume.state) {
    case VolumeState::complete: return "complete";
    case VolumeState::rebuilt:
      return std::to_string(volume.rebuilt_lines) + (volume.rebuilt_lines == 1 ? " damaged line" : " damaged lines") +
             " rebuilt";
    case VolumeState::beyond_repair: return "damaged beyond repair (" + faults + ")";
    case VolumeState::unreadable: return "unreadable (" + faults + ")";
    // Leaving the switch here shares the final return, which also gives a value outside the
    // enumerators a text.
    case VolumeState::missing: break;
  }
  return "missing";
}

// Missing, unreadable and beyond_repair volumes all count as lost; the numbers keep the survey's
// order.
std::vector<std::uint32_t> lost_volumes(const Survey &survey) {
  std::vector<std::uint32_t> lost;
  for (const SurveyedVolume &volume : survey.volumes)
    if (!came_back(volume)) lost.push_back(volume.volume_no);
  return lost;
}

std::size_t usable_recovery(const Survey &survey) {
  return static_cast<std::size_t>(std::count_if(survey.recovery.begin(), survey.recovery.end(), came_back));
}

std::size_t more_recovery_needed(const Survey &survey) {
  const std::size_t usable = usable_recovery(survey);
  // The comparison comes before the subtraction because the sizes are unsigned: 5 needed with 3
  // usable gives 2, while 3 needed with 5 usable gives 0 instead of wrapping round. With no
  // recovery volume in the survey the answer is also 0, whatever is needed.
  return !survey.recovery.empty() && survey.recovery_needed > usable ? survey.recovery_needed - usable : 0;
}

// The first text named like a volume file decides, and later ones are not tried. Standard input
// ("-") and names without a volume extension are passed over; if nothing else is there, the result
// is empty.
std::vector<std::string> names_beside(const std::vector<std::string> &texts, const std::vector<std::uint32_t> &lost) {
  for (const std::string &text : texts)
    if (!name_from_volume(text).empty()) return sibling_names(text, lost);
  return {};
}

std::string survey_summary(const Survey &survey) {
  const auto count = static_cast<std::uint32_t>(survey.volumes.size());
  // Complete and rebuilt volumes go into none of these lists.
  std::vector<std::uint64_t> missing, beyond_repair, unreadable;
  for (const SurveyedVolume &volume : survey.volumes) {
    if (volume.state == VolumeState::missing) missing.push_back(volume.volume_no);
    if (volume.state == VolumeState::beyond_repair) beyond_repair.push_back(volume.volume_no);
    if (volume.state == VolumeState::unreadable) unreadable.push_back(volume.volume_no);
  }
  // Present means not missing, so damaged volumes count: of 5 volumes with number 2 missing and
  // number 3 beyond repair, this gives "4 of 5 volumes present".
  std::string summary = !missing.empty() ? std::to_string(count - missing.size()) + " of " + std::to_string(count) +
                                               (count == 1 ? " volume present" : " volumes present")
                         : count == 1    ? std::string("the one volume present")
                                         : "all " + std::to_string(count) + " volumes present";
  // The outcomes are tried from best to worst, and the first that holds ends the text; faults and
  // problems are told only when the file can be neither restored nor rebuilt.
  if (survey.restorable) return summary + ", the file can be restored";
  if (!survey.rebuildable.empty()) {
    // "; 6, 16 rebuildable from 2 of 21 recovery volumes"
    const std::vector<std::uint64_t> numbers(survey.rebuildable.begin(), survey.rebuildable.end());
    return summary + "; " + number_list(numbers) + " rebuildable from " + std::to_string(survey.recovery_needed) +
           " of " + std::to_string(survey.recovery_made) + " recovery volumes";
  }
  summary += volumes_that(missing, "missing") + volumes_that(beyond_repair, "damaged beyond repair") +
             volumes_that(unreadable, "unreadable");
  for (const std::string &problem : survey.problems) summary += "; " + problem;
  // Nothing is added when more_recovery_needed gives 0, which includes a survey without recovery
  // volumes.
  if (const std::size_t more = more_recovery_needed(survey); more != 0)
    summary += "; " + std::to_string(usable_recovery(survey)) + " of " + std::to_string(survey.recovery_made) +
               " recovery volumes usable, " + std::to_string(more) + " more needed";
  return summary;
}

std::vector<ListedLine> listing_lines(const Gathering &gathering, const Survey &survey) {
  const auto count = static_cast<std::uint32_t>(survey.volumes.size());
  std::vector<ListedLine> lines;
  // Lines made through add leave the second field empty; only the lines for other sets fill it.
  const auto add = [&lines](std::string text) { lines.push_back({std::move(text), ""}); };
  add((survey.named ? display_name(survey.file.name) : std::string("a file whose name no header tells")) + ": " +
      std::to_string(survey.file.file_length) + " bytes in " + std::to_string(count) + " " + volumes_word(count) +
      " (set " + set_text(survey.file.file_length, survey.file.file_crc32) + ")");
  add(survey.file.has_digest
          ? std::string("verified by SHA-256 ") + sha256_hex(survey.file.digest).data() + ", which its volumes carry"
          : std::string("verified by CRCs only: its volumes carry no SHA-256"));
  for (const SurveyedVolume &volume : survey.volumes)
    add(std::string(rules_of(VolumeKind::data).title) + " " + std::to_string(volume.volume_no) + " of " +
        std::to_string(count) + ": " + where_found(volume) + volume_state_text(volume));
  // The total here is recovery_made, as in survey_summary, not the number of entries in
  // survey.recovery.
  for (const SurveyedVolume &volume : survey.recovery)
    add(std::string(rules_of(VolumeKind::recovery).title) + " " + std::to_string(volume.volume_no) + " of " +
        std::to_string(survey.recovery_made) + ": " + where_found(volume) + volume_state_text(volume));
  add(survey_summary(survey));
  for (const std::string &note : survey.notes) add("foreign: " + note);
  for (const FoundSet &set : found_sets(gathering)) {
    // Length and CRC-32 together identify a set, so the surveyed one is skipped here, having been
    // listed above; a set differing in either is told as another.
    if (set.file_length == survey.file.file_length && set.file_crc32 == survey.file.file_crc32) continue;
    const std::string set_name = set_text(set.file_length, set.file_crc32);
    // The set's name appears in the text and again alone in the second field, so a caller can use
    // it without parsing the line.
    lines.push_back({"other set " + set_name + ": " +
                         (set.named ? display_name(set.name) : std::string("a file whose name no header tells")) +
                         ", " + found_text(set) + " found",
                     set_name});
  }
  return lines;
}

}  // namespace tolvex::joiner
