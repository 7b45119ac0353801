#include "join_report.h"

#include <cstdio>

#include "joiner/report.h"

namespace tolvex::join_program {

void tell_gathering_notes(const joiner::Gathering &gathering) {
  for (std::size_t i = 0; i < gathering.notes.size(); ++i)
    std::fprintf(stderr, "tolvex-join: %s%s\n", gathering.notes[i].c_str(),
                 i == gathering.sets_left_out_note ? " (choose one with --set)" : "");
}

// Problems of a restore that failed, and what became of the output.
void tell_failure(const joiner::Restored &restored, bool to_standard_output) {
  for (std::size_t i = 0; i < restored.problems.size(); ++i)
    std::fprintf(stderr, "tolvex-join: %s%s\n", restored.problems[i].c_str(),
                 i == restored.unsent_problem ? "; without -o - the whole file's CRCs would verify them" : "");
  if (to_standard_output && restored.written != 0)
    std::fprintf(stderr,
                 "tolvex-join: the %llu bytes of the verified volumes before the failure went to standard output; "
                 "they are not the whole verified file\n",
                 static_cast<unsigned long long>(restored.written));
  else
    std::fputs("tolvex-join: nothing was written\n", stderr);
}

// The set a join restores among those found: the one --set names, else
// the first found; null when none is.
const joiner::FoundSet *chosen_set(const std::vector<joiner::FoundSet> &sets, const Options &options) {
  // Without --set the first pass returns at once, so the order of `sets` decides. With it, length
  // and CRC-32 must both match. The result points into `sets` and is valid only while that vector
  // lives unchanged.
  for (const joiner::FoundSet &set : sets)
    if (!options.set_chosen || (set.file_length == options.set_length && set.file_crc32 == options.set_crc32))
      return &set;
  return nullptr;
}

// --list: the file's volumes one by one, a summary, the volumes of other
// files or sets, then every other set found.  Exit status 0 once listed.
void print_sha256(std::FILE *out, const Sha256Digest &digest, const std::string &name) {
  std::fprintf(out, "%s  %s\n", sha256_hex(digest).data(), shown(name).c_str());
}

int list_volumes(const joiner::Gathering &gathering, const Options &options) {
  joiner::Survey survey;
  if (!joiner::survey_volumes(gathering, survey)) {
    for (const std::string &problem : survey.problems) std::fprintf(stderr, "tolvex-join: %s\n", problem.c_str());
    return exit_not_restored;
  }
  for (const joiner::ListedLine &line : joiner::listing_lines(gathering, survey))
    std::printf("%s%s\n", line.text.c_str(),
                line.other_set.empty() ? "" : (" (choose it with --set " + line.other_set + ")").c_str());
  if (options.sha256) {
    if (survey.file.has_digest) print_sha256(stdout, survey.file.digest, survey.file.name);
    else std::fputs("tolvex-join: --sha256: the set's volumes carry no SHA-256\n", stderr);
  }
  return exit_restored;
}

}  // namespace tolvex::join_program
