// The joiner's own words name no option of a program: tolvex-join adds its
// command-line advice and the restore page its own.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "crafted_volumes.h"
#include "joiner/index.h"
#include "joiner/report.h"
#include "joiner/restore.h"
#include "joiner/save_name.h"
#include "nusk_helpers.h"

namespace {

// "--set", " -o OUT", "without -o -": an option of a program, as advice
// names one.
bool names_an_option(const std::string &text) {
  if (text.find("--") != std::string::npos) return true;
  for (std::size_t i = 0; i + 2 < text.size(); ++i)
    if (text[i] == ' ' && text[i + 1] == '-' && std::isalpha(static_cast<unsigned char>(text[i + 2])) &&
        (i + 3 == text.size() || !std::isalpha(static_cast<unsigned char>(text[i + 3]))))
      return true;
  return false;
}

TEST(JoinWording, TheCheckFindsAnOption) {
  for (const char *text : {"give -o OUT", "without -o - the", "choose it with --set 3:ABCDEF01", "give -f"})
    EXPECT_TRUE(names_an_option(text)) << text;
  for (const char *text : {"3 of 5 volumes", "a file-name", "data volume -1"}) EXPECT_FALSE(names_an_option(text)) << text;
}

// Why a stored name is not used unasked, for each reason: the program says
// which option gives another.
TEST(JoinWording, NameRefusalsNameNoOption) {
  struct Case {
    std::string stored;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"-", {"box.mbox"}},          // cut from standard input, no volume file to name it
      {"-", {".hidden.I01"}},       // the volume file's name refused
      {".profile", {}},             // a hidden file
      {"two\nlines", {}},           // no plain text
      {"d/x.txt", {}},              // no plain file name
      {".tolvex-part-x", {}},       // a partial file's name
  };
  for (const Case &c : cases) {
    std::string refusal;
    tolvex::joiner::own_output_name(c.stored, false, c.texts, refusal);
    EXPECT_FALSE(refusal.empty()) << c.stored;
    EXPECT_FALSE(names_an_option(refusal)) << refusal;
  }
}

// A volume without its trailer, streamed: the problem says it was not sent
// and which problem that is, and names no option.
TEST(JoinWording, TheUnsentVolumeNamesNoOption) {
  std::vector<std::string> lines = nusk_test::split_lines(crafted::single_volume("c.bin", "a few bytes"));
  lines.pop_back();  // the trailer
  tolvex::joiner::Gathering gathering;
  tolvex::joiner::gather_text(gathering, "headed.I01", nusk_test::join_lines(lines));
  tolvex::joiner::RestoreOptions options;
  options.target = tolvex::joiner::RestoreTarget::stream;
  options.sink = [](const unsigned char *, std::size_t) { return 0; };
  tolvex::joiner::Restored restored;
  EXPECT_FALSE(tolvex::joiner::restore(gathering, options, restored));
  ASSERT_EQ(restored.problems.size(), 1u);
  EXPECT_EQ(restored.unsent_problem, 0u);
  EXPECT_FALSE(names_an_option(restored.problems[0])) << restored.problems[0];
}

// Every kind of note, listing line and problem the joiner words: the
// notes of what the index left out (more files than it keeps sets of, more
// copies of a volume than it keeps), the listing of a set beside other sets
// and its summary, a survey's and a restore's problems and notes.  None
// names an option.
TEST(JoinWording, NotesListingsAndProblemsNameNoOption) {
  std::vector<std::string> texts;
  tolvex::joiner::Gathering g;
  for (std::size_t i = 0; i <= tolvex::joiner::kept_sets; ++i)
    tolvex::joiner::gather_text(g, "f" + std::to_string(i) + ".I01",
                                crafted::single_volume("f" + std::to_string(i), "bytes of file " + std::to_string(i)));
  for (std::size_t i = 0; i <= tolvex::joiner::kept_copies; ++i)
    tolvex::joiner::gather_text(g, "copy" + std::to_string(i) + ".I01", crafted::single_volume("f0", "bytes of file 0"));
  ASSERT_GE(g.notes.size(), 2u);
  ASSERT_LT(g.sets_left_out_note, g.notes.size());
  EXPECT_TRUE(g.notes[g.sets_left_out_note].starts_with("volumes of more than ")) << g.notes[g.sets_left_out_note];
  texts.insert(texts.end(), g.notes.begin(), g.notes.end());
  tolvex::joiner::Survey survey;
  ASSERT_TRUE(tolvex::joiner::survey_volumes(g, survey));
  const std::vector<tolvex::joiner::ListedLine> listed = tolvex::joiner::listing_lines(g, survey);
  std::size_t other_sets = 0;
  for (const tolvex::joiner::ListedLine &line : listed) {
    texts.push_back(line.text);
    other_sets += !line.other_set.empty();
  }
  EXPECT_EQ(other_sets, tolvex::joiner::kept_sets - 1);
  // A volume of two with no header, the other not found, beside another
  // file's volume: surveyed and restored, both fail.
  tolvex::joiner::Gathering lacking;
  tolvex::joiner::gather_text(lacking, "c.bin.I01", crafted::volume_text(crafted::facts(1, 2, 200, 100), 2, false));
  tolvex::joiner::gather_text(lacking, "x.I01", crafted::single_volume("x", "another file"));
  tolvex::joiner::Survey failed;
  tolvex::joiner::survey_volumes(lacking, failed);
  texts.insert(texts.end(), failed.problems.begin(), failed.problems.end());
  texts.insert(texts.end(), failed.notes.begin(), failed.notes.end());
  texts.push_back(tolvex::joiner::survey_summary(failed));
  tolvex::joiner::RestoreOptions options;
  options.sink = [](const unsigned char *, std::size_t) { return 0; };
  tolvex::joiner::Restored restored;
  EXPECT_FALSE(tolvex::joiner::restore(lacking, options, restored));
  EXPECT_FALSE(restored.problems.empty());
  texts.insert(texts.end(), restored.problems.begin(), restored.problems.end());
  texts.insert(texts.end(), restored.notes.begin(), restored.notes.end());
  for (const std::string &text : texts) EXPECT_FALSE(names_an_option(text)) << text;
}

// Where lost volumes would be, for both programs: beside the first volume
// file among the texts, else nowhere a name tells (in messages).
TEST(JoinWording, LostVolumesAreNamedBesideTheFirstVolumeFile) {
  EXPECT_EQ(tolvex::joiner::names_beside({"box.mbox", "d/pic.jpg.I01", "x.I01"}, {2, 5}),
            (std::vector<std::string>{"d/pic.jpg.I02", "d/pic.jpg.I05"}));
  EXPECT_TRUE(tolvex::joiner::names_beside({"box.mbox", "-"}, {2}).empty());
}

}  // namespace
