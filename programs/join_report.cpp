#include "join_report.h"

#include <algorithm>
#include <cstdio>

#include "base/name_text.h"

namespace tolvex::join_program {
namespace {

// What became of one volume of the set, as --list tells it.
std::string volume_state(const joiner::SurveyedVolume &volume) {
  std::string faults;
  for (const std::string &fault : volume.faults) faults += (faults.empty() ? "" : "; ") + fault;
  switch (volume.state) {
    case joiner::VolumeState::complete: return "complete";
    case joiner::VolumeState::rebuilt:
      return std::to_string(volume.rebuilt_lines) + (volume.rebuilt_lines == 1 ? " damaged line" : " damaged lines") +
             " rebuilt";
    case joiner::VolumeState::beyond_repair: return "damaged beyond repair (" + faults + ")";
    case joiner::VolumeState::unreadable: return "unreadable (" + faults + ")";
    case joiner::VolumeState::missing: break;
  }
  return "missing";
}

// "; volume 3 missing", "; volumes 2 and 5 damaged beyond repair"; empty
// for no volume.
std::string volumes_that(const std::vector<std::uint64_t> &numbers, const char *what) {
  if (numbers.empty()) return "";
  return std::string(numbers.size() == 1 ? "; volume " : "; volumes ") + joiner::number_list(numbers) + " " + what;
}

// "LENGTH:CRC32", as --set takes it.
std::string set_text(std::uint32_t length, std::uint32_t crc32) {
  return std::to_string(length) + ":" + nusk::hex_text(crc32, 8);
}

}  // namespace

// Problems of a restore that failed, and what became of the output.
void tell_failure(const joiner::Restored &restored, bool to_standard_output) {
  for (const std::string &problem : restored.problems) std::fprintf(stderr, "tolvex-join: %s\n", problem.c_str());
  if (to_standard_output && restored.written != 0)
    std::fprintf(stderr,
                 "tolvex-join: the %llu bytes of the verified volumes before the failure went to standard output; "
                 "they are not the whole verified file\n",
                 static_cast<unsigned long long>(restored.written));
  else
    std::fputs("tolvex-join: nothing was written\n", stderr);
}

// "NAME restored: 1234 bytes from 2 volumes, CRC-16 ... verified", with
// `done` for "restored".
std::string summary_text(const std::string &name, const char *done, const joiner::Restored &restored) {
  const std::uint32_t volumes = std::max<std::uint32_t>(restored.file.volume_count, 1);
  std::string summary = shown(name) + " " + done + ": " + std::to_string(restored.written) + " bytes from " +
                        std::to_string(volumes) + (volumes == 1 ? " volume" : " volumes") + ", CRC-16 " +
                        nusk::hex_text(restored.file.file_crc16, 4) + " and CRC-32 " +
                        nusk::hex_text(restored.file.file_crc32, 8) + " verified";
  if (restored.rebuilt_lines != 0) summary += "; " + std::to_string(restored.rebuilt_lines) + " damaged lines rebuilt";
  if (!restored.rebuilt_volumes.empty()) {
    const std::vector<std::uint64_t> numbers(restored.rebuilt_volumes.begin(), restored.rebuilt_volumes.end());
    summary += std::string(numbers.size() == 1 ? " (volume " : " (volumes ") + joiner::number_list(numbers) +
               " rebuilt from " + std::to_string(restored.recovery_used) +
               (restored.recovery_used == 1 ? " recovery volume)" : " recovery volumes)");
  }
  return summary;
}

// The set a join restores among those found: the one --set names, else
// the first found; null when none is.
const joiner::FoundSet *chosen_set(const std::vector<joiner::FoundSet> &sets, const Options &options) {
  for (const joiner::FoundSet &set : sets)
    if (!options.set_chosen || (set.file_length == options.set_length && set.file_crc32 == options.set_crc32))
      return &set;
  return nullptr;
}

// --list: the file's volumes one by one, a summary, the volumes of other
// files or sets, then every other set found.  Exit status 0 once listed.
int list_volumes(const joiner::Gathering &gathering) {
  joiner::Survey survey;
  if (!joiner::survey_volumes(gathering, survey)) {
    for (const std::string &problem : survey.problems) std::fprintf(stderr, "tolvex-join: %s\n", problem.c_str());
    return exit_not_restored;
  }
  const auto count = static_cast<std::uint32_t>(survey.volumes.size());
  std::printf("%s: %llu bytes in %u %s (set %s)\n",
              survey.named ? shown(survey.file.name).c_str() : "a file whose name no header tells",
              static_cast<unsigned long long>(survey.file.file_length), count, count == 1 ? "volume" : "volumes",
              set_text(survey.file.file_length, survey.file.file_crc32).c_str());
  std::vector<std::uint64_t> missing, beyond_repair, unreadable;
  for (const joiner::SurveyedVolume &volume : survey.volumes) {
    std::string where;
    for (const std::string &name : volume.found_in) where += (where.empty() ? "" : ", ") + shown(name);
    std::printf("volume %u of %u: %s%s\n", volume.volume_no, count, where.empty() ? "" : (where + ": ").c_str(),
                volume_state(volume).c_str());
    if (volume.state == joiner::VolumeState::missing) missing.push_back(volume.volume_no);
    if (volume.state == joiner::VolumeState::beyond_repair) beyond_repair.push_back(volume.volume_no);
    if (volume.state == joiner::VolumeState::unreadable) unreadable.push_back(volume.volume_no);
  }
  for (const joiner::SurveyedVolume &volume : survey.recovery) {
    std::string where;
    for (const std::string &name : volume.found_in) where += (where.empty() ? "" : ", ") + shown(name);
    std::printf("recovery volume %u of %u: %s%s\n", volume.volume_no, survey.recovery_made,
                where.empty() ? "" : (where + ": ").c_str(), volume_state(volume).c_str());
  }
  std::string summary = !missing.empty() ? std::to_string(count - missing.size()) + " of " + std::to_string(count) +
                                               (count == 1 ? " volume present" : " volumes present")
                         : count == 1    ? std::string("the one volume present")
                                         : "all " + std::to_string(count) + " volumes present";
  if (survey.restorable) {
    summary += ", the file can be restored";
  } else if (!survey.rebuildable.empty()) {
    // "; 6, 16 rebuildable from 2 of 21 recovery volumes"
    const std::vector<std::uint64_t> numbers(survey.rebuildable.begin(), survey.rebuildable.end());
    summary += "; " + joiner::number_list(numbers) + " rebuildable from " + std::to_string(numbers.size()) + " of " +
               std::to_string(survey.recovery_made) + " recovery volumes";
  } else {
    summary += volumes_that(missing, "missing") + volumes_that(beyond_repair, "damaged beyond repair") +
               volumes_that(unreadable, "unreadable");
    for (const std::string &problem : survey.problems) summary += "; " + problem;
    const auto usable = static_cast<std::size_t>(
        std::count_if(survey.recovery.begin(), survey.recovery.end(), [](const joiner::SurveyedVolume &v) {
          return v.state == joiner::VolumeState::complete || v.state == joiner::VolumeState::rebuilt;
        }));
    const std::size_t lost = missing.size() + beyond_repair.size() + unreadable.size();
    if (!survey.recovery.empty() && lost > usable)
      summary += "; " + std::to_string(usable) + " of " + std::to_string(survey.recovery_made) +
                 " recovery volumes usable, " + std::to_string(lost - usable) + " more needed";
  }
  std::printf("%s\n", summary.c_str());
  for (const std::string &note : survey.notes) std::printf("foreign: %s\n", note.c_str());
  for (const joiner::FoundSet &set : joiner::found_sets(gathering)) {
    if (set.file_length == survey.file.file_length && set.file_crc32 == survey.file.file_crc32) continue;
    std::printf("other set %s: %s, %u of %u %s found (choose it with --set %s)\n",
                set_text(set.file_length, set.file_crc32).c_str(),
                set.named ? shown(set.name).c_str() : "a file whose name no header tells", set.volumes_found,
                set.volume_count, set.volume_count == 1 ? "volume" : "volumes",
                set_text(set.file_length, set.file_crc32).c_str());
  }
  return exit_restored;
}

}  // namespace tolvex::join_program
