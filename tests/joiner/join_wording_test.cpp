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

// Where lost volumes would be, for both programs: beside the first volume
// file among the texts, else nowhere a name tells (in messages).
TEST(JoinWording, LostVolumesAreNamedBesideTheFirstVolumeFile) {
  EXPECT_EQ(tolvex::joiner::names_beside({"box.mbox", "d/pic.jpg.I01", "x.I01"}, {2, 5}),
            (std::vector<std::string>{"d/pic.jpg.I02", "d/pic.jpg.I05"}));
  EXPECT_TRUE(tolvex::joiner::names_beside({"box.mbox", "-"}, {2}).empty());
}

}  // namespace
