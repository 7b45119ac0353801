// tolvex-join's own options: --version, -q, --check, --list and the
// progress line on a terminal, on sets cut by the real tolvex.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "crafted_volumes.h"
#include "joiner/survey.h"
#include "nusk_helpers.h"

namespace {

using nusk_test::run;
using nusk_test::split_lines;
using test_support::read_file;
using test_support::TempDir;

// 5 volumes of 80 data lines in 2 repair blocks (mode n, -m 100 -t 10): a
// volume's text is its header (line 1), its name line (2), then body lines
// from line 3, data lines 0, 1, 2 ... of blocks 1, 2, 1 ...
constexpr std::size_t file_size = 5 * 5280 - 100;

// Calls have to agree with one another: the tests work out the expected facts from one call while
// CutSet cuts its volumes from another, so the arguments stay fixed. The 26300 bytes fill four
// volumes with 5280 each and leave 5180 for the fifth.
std::string source_data() { return test_support::random_bytes(file_size, 77); }

// A directory holding src.bin's volumes as the real tolvex cut them; the
// source itself is removed.
struct CutSet {
  // Volumes are cut, damaged and searched for here. Tests compare this directory's listing before
  // and after a run, so nothing of the test's own may appear in it meanwhile.
  TempDir dir;
  TempDir outputs;  // standard output and error of the runs, kept out of dir
  std::string data = source_data();
  // Set when tolvex exited with 0. GoogleTest's ASSERT macros cannot be used in a constructor, so
  // the result is kept here and each test asserts it before relying on the volumes.
  bool made = false;
  // Further tolvex options are put into the command as they stand, for example "-r 1" to get a
  // recovery volume as well.
  explicit CutSet(const std::string &options = "") {
    test_support::write_file(dir / "src.bin", data);
    made = run("cd '" + dir.path() + "' && TEMP='" + dir.path() + "' " + nusk_test::bin("tolvex") +
               " -n -m 100 -t 10 " + options + " src.bin >/dev/null") == 0;
    // With the source gone the name src.bin is free, so a plain restore can write it without -f,
    // and a restored src.bin can only come from the volumes. Removing a file that is not there is
    // no error, so this also passes when the cut failed.
    std::filesystem::remove(dir / "src.bin");
  }
  // The name has a fixed 0 before the number, so k must be a single digit, here 1 to 5.
  std::string volume(int k) const { return dir / ("src.bin.I0" + std::to_string(k)); }
  // Runs tolvex-join in dir; its exit status, its outputs in out and err.
  int join(const std::string &arguments) const {
    // The arguments are shell text and may hold several words. Both redirections truncate their
    // files, so out() and err() tell of the latest run alone. They also come last on the line, so
    // a redirection of standard output within the arguments would be overridden.
    return run("cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") + " " + arguments + " >'" +
               (outputs / "out") + "' 2>'" + (outputs / "err") + "'");
  }
  std::string out() const { return read_file(outputs / "out"); }
  std::string err() const { return read_file(outputs / "err"); }
};

// Changes one character in the middle of each given text line of a file.
void damage_lines(const std::string &path, const std::vector<std::size_t> &line_numbers) {
  // Line numbers count from 1, as in a text editor, and each must name a line that exists and is
  // not empty, since a character of it is replaced in place.
  std::vector<std::string> lines = split_lines(read_file(path));
  for (std::size_t n : line_numbers) {
    char &c = lines[n - 1][lines[n - 1].size() / 2];
    // The character is sure to change: 'A' becomes 'B' and anything else becomes 'A'. The line
    // keeps its length. A number given twice could undo its own damage, 'A' to 'B' and back to
    // 'A', so the numbers should differ.
    c = c == 'A' ? 'B' : 'A';
  }
  test_support::write_file(path, nusk_test::join_lines(lines));
}

// The part of the summary that --check and a real restore have in common, such as "26300 bytes
// from 5 volumes, CRC-16 ...". The volume count is written out, so this fits only data cut into
// five volumes; the CRCs are padded to 4 and 8 hex digits.
std::string summary_facts(const std::string &data) {
  return std::to_string(data.size()) + " bytes from 5 volumes, CRC-16 " +
         nusk::hex_text(nusk_test::crc16_of(data), 4) + " and CRC-32 " + nusk::hex_text(nusk_test::crc32_of(data), 8) +
         " verified";
}

// No volumes are cut here, since --version, --help and a contradictory command line are all
// answered before a volume matters.
TEST(JoinOptions, VersionAndHelp) {
  TempDir outputs;
  const std::string out = outputs / "out";
  EXPECT_EQ(run(nusk_test::bin("tolvex-join") + " --version >'" + out + "'"), 0);
  EXPECT_EQ(read_file(out), std::string("tolvex-join ") + TOLVEX_VERSION + "\n");
  EXPECT_EQ(run(nusk_test::bin("tolvex-join") + " --help >'" + out + "'"), 0);
  for (const char *option :
       {"-q, --quiet", "--check", "--list", "--version", "--set LENGTH:CRC32", "[-q] [--set LENGTH:CRC32] [--check | --list]"})
    EXPECT_NE(read_file(out).find(option), std::string::npos) << option;
  // This run sends standard error, not standard output, to the same file, replacing the help text.
  // Status 2 stands for a wrong command line throughout these tests.
  EXPECT_EQ(run(nusk_test::bin("tolvex-join") + " --check --list x.I01 2>'" + out + "'"), 2);
  // Searching backwards from position 0 can match only at the very start, so the message must come
  // first while further lines after it are allowed.
  EXPECT_EQ(read_file(out).rfind("tolvex-join: give --check or --list, not both\n", 0), 0u);
}

// Letters may be grouped, long options take their value after '=' or as
// the next word; a wrong option says so in one line and points to --help.
TEST(JoinOptions, OptionSpellings) {
  // One command line with everything it should lead to. Status 0 is success, 2 a wrong command
  // line, and 3 a refusal to write over a file.
  struct Case {
    std::string arguments;
    int status;
    std::string out, err;
    bool written;  // out.bin (there before, "old") holds the restored file
  };
  const std::string try_help = "Try 'tolvex-join --help' for more information.\n";
  // The first four rows spell the same request, with the value of -o as the next word, attached to
  // the letter, after a group of letters, or after '='. Without force the fifth is refused. In
  // "-fx" only the unknown letter x is named, and options are still read after a volume's name, as
  // in "src.bin.I01 -fo".
  const Case cases[] = {
      {"-fq -o out.bin src.bin.I01", 0, "", "", true},
      {"-qf -oout.bin src.bin.I01", 0, "", "", true},
      {"-fqo out.bin src.bin.I01", 0, "", "", true},
      {"--force --quiet --output=out.bin src.bin.I01", 0, "", "", true},
      {"--quiet --output out.bin src.bin.I01", 3, "", "tolvex-join: out.bin already exists; give -f to replace it\n",
       false},
      {"-V", 0, std::string("tolvex-join ") + TOLVEX_VERSION + "\n", "", false},
      {"-x src.bin.I01", 2, "", "tolvex-join: unknown option -x\n" + try_help, false},
      {"-fx -o out.bin src.bin.I01", 2, "", "tolvex-join: unknown option -x\n" + try_help, false},
      {"--frob src.bin.I01", 2, "", "tolvex-join: unknown option --frob\n" + try_help, false},
      {"--force=yes src.bin.I01", 2, "", "tolvex-join: option --force takes no value\n" + try_help, false},
      {"src.bin.I01 --output", 2, "", "tolvex-join: option --output needs a value\n" + try_help, false},
      {"src.bin.I01 -fo", 2, "", "tolvex-join: option -o needs a value\n" + try_help, false},
      {"--set=12 src.bin.I01", 2, "",
       "tolvex-join: --set 12: give the set's length and CRC-32 as --list shows them, LENGTH:CRC32\n" + try_help, false},
      {"-f", 2, "", "tolvex-join: no volume named\n" + try_help, false},
  };
  for (const Case &c : cases) {
    // Each case gets its own directory, because a successful run replaces out.bin and would spoil
    // the starting point of the next case.
    CutSet set;
    ASSERT_TRUE(set.made);
    // The old content serves two checks: the rows with force must replace it, and a run that fails
    // or only prints the version must leave it untouched.
    test_support::write_file(set.dir / "out.bin", "old");
    EXPECT_EQ(set.join(c.arguments), c.status) << c.arguments;
    EXPECT_EQ(set.out(), c.out) << c.arguments;
    EXPECT_EQ(set.err(), c.err) << c.arguments;
    EXPECT_EQ(read_file(set.dir / "out.bin"), c.written ? set.data : "old") << c.arguments;
  }
}

// --check reads, repairs and verifies everything and writes nothing.
TEST(JoinOptions, CheckVerifiesWithoutWriting) {
  // A case removes at most one volume and damages lines only in volume 2. It must not remove
  // volume 2 and damage it too, as the damage is done after the removal.
  struct Case {
    const char *what;
    std::string arguments;
    int volume_removed;                  // 0: none
    std::vector<std::size_t> damaged;    // text lines of volume 2 changed
    int status;
    std::string out, err;
  };
  const std::string facts = summary_facts(source_data());
  const Case cases[] = {
      {"complete", "--check src.bin.I01", 0, {}, 0, "tolvex-join: src.bin would be restored: " + facts + "\n", ""},
      {"-o and -f ignored", "--check -f -o out.bin src.bin.I03", 0, {}, 0,
       "tolvex-join: src.bin would be restored: " + facts + "\n",
       "tolvex-join: --check writes nothing; -o and -f are ignored\n"},
      {"quiet", "-q --check src.bin.I01", 0, {}, 0, "", ""},
      {"volume 3 missing", "--check src.bin.I01", 3, {}, 1, "",
       "tolvex-join: volume 3 of 5 is missing\n"
       "tolvex-join: look for src.bin.I03 and give it too; tolvex-join --list VOLUME... tells where each volume was found\n"
       "tolvex-join: nothing was written\n"},
      {"quiet, volume 3 missing", "--check -q src.bin.I01", 3, {}, 1, "",
       "tolvex-join: volume 3 of 5 is missing\n"
       "tolvex-join: look for src.bin.I03 and give it too; tolvex-join --list VOLUME... tells where each volume was found\n"
       "tolvex-join: nothing was written\n"},
      {"repairable", "--check src.bin.I01", 0, {4, 5, 15}, 0,
       "tolvex-join: src.bin would be restored: " + facts + "; 3 damaged lines rebuilt\n", ""},
      {"beyond repair", "--check src.bin.I01", 0, {4, 6, 8}, 1, "",
       "tolvex-join: volume 2 of 5 (src.bin.I02), repair block 1: lines 4, 6 and 8 are damaged or missing; a block "
       "can rebuild at most two\ntolvex-join: nothing was written\n"},
  };
  for (const Case &c : cases) {
    CutSet set;
    ASSERT_TRUE(set.made);
    if (c.volume_removed != 0) std::filesystem::remove(set.volume(c.volume_removed));
    if (!c.damaged.empty()) damage_lines(set.volume(2), c.damaged);
    // Taken after the removal and the damage, so that any difference found later is the doing of
    // the run itself.
    const std::vector<std::string> before = test_support::directory_names(set.dir.path());
    EXPECT_EQ(set.join(c.arguments), c.status) << c.what;
    EXPECT_EQ(set.out(), c.out) << c.what;
    EXPECT_EQ(set.err(), c.err) << c.what;
    EXPECT_EQ(test_support::directory_names(set.dir.path()), before) << c.what;  // no file, no temporary file
  }
}

// --list tells each volume's place and state, then a summary and the
// volumes of other files; it writes nothing.
TEST(JoinOptions, ListTellsWhatEachVolumeIs) {
  // There is no status or error text in a case: --list is expected to exit with 0 and keep
  // standard error empty even when volumes are missing or beyond repair, since it reports on the
  // set and that report succeeded.
  struct Case {
    const char *what;
    std::string arguments;
    int volume_removed;
    std::vector<std::size_t> damaged;  // text lines of volume 2 changed
    std::vector<std::string> lines;    // of standard output
  };
  // The part in brackets has the LENGTH:CRC32 form that --set takes, here starting with 26300.
  const std::string title = "src.bin: " + std::to_string(file_size) + " bytes in 5 volumes (set " +
                            std::to_string(file_size) + ":" + nusk::hex_text(nusk_test::crc32_of(source_data()), 8) + ")";
  // The second line: the digest the volumes carry.
  const std::string verified = "verified by SHA-256 " +
                               std::string(tolvex::sha256_hex(nusk_test::sha256_of(source_data())).data()) +
                               ", which its volumes carry";
  // 6000 bytes are more than the 5280 one volume holds, so other.bin is cut into two volumes, 5280
  // and 720 bytes.
  const std::string other = test_support::random_bytes(6000, 78);
  const std::string other_set = "6000:" + nusk::hex_text(nusk_test::crc32_of(other), 8);
  // Naming volume 2 finds volume 1 as well as the later ones. Volumes of other.bin lie in the
  // directory in every case, yet they are reported only where one is named. Its second volume is
  // not looked up even then, hence "1 of 2 volumes found".
  const Case cases[] = {
      {"complete",
       "--list src.bin.I01",
       0,
       {},
       {title, verified, "volume 1 of 5: src.bin.I01: complete", "volume 2 of 5: src.bin.I02: complete",
        "volume 3 of 5: src.bin.I03: complete", "volume 4 of 5: src.bin.I04: complete",
        "volume 5 of 5: src.bin.I05: complete", "all 5 volumes present, the file can be restored"}},
      {"volume 3 missing",
       "--list src.bin.I02",
       3,
       {},
       {title, verified, "volume 1 of 5: src.bin.I01: complete", "volume 2 of 5: src.bin.I02: complete", "volume 3 of 5: missing",
        "volume 4 of 5: src.bin.I04: complete", "volume 5 of 5: src.bin.I05: complete",
        "4 of 5 volumes present; volume 3 missing"}},
      {"repairable",
       "--list src.bin.I01",
       0,
       {4, 5},
       {title, verified, "volume 1 of 5: src.bin.I01: complete", "volume 2 of 5: src.bin.I02: 2 damaged lines rebuilt",
        "volume 3 of 5: src.bin.I03: complete", "volume 4 of 5: src.bin.I04: complete",
        "volume 5 of 5: src.bin.I05: complete", "all 5 volumes present, the file can be restored"}},
      {"a whole copy and a foreign volume",  // the copy's lines stand in for the damaged ones
       "--list src.bin.I01 src.bin.I02 copy/src.bin.I02 other.bin.I01",
       0,
       {4, 5},
       {title, verified, "volume 1 of 5: src.bin.I01: complete", "volume 2 of 5: src.bin.I02, copy/src.bin.I02: complete",
        "volume 3 of 5: src.bin.I03: complete", "volume 4 of 5: src.bin.I04: complete",
        "volume 5 of 5: src.bin.I05: complete", "all 5 volumes present, the file can be restored",
        "foreign: other.bin.I01: volume 1 of 2 of other.bin belongs to another file; refused",
        "other set " + other_set + ": other.bin, 1 of 2 volumes found (choose it with --set " + other_set + ")"}},
      {"beyond repair and missing",
       "--list src.bin.I01",
       5,
       {4, 6, 8},
       {title, verified, "volume 1 of 5: src.bin.I01: complete",
        "volume 2 of 5: src.bin.I02: damaged beyond repair (repair block 1: lines 4, 6 and 8 are damaged or missing; "
        "a block can rebuild at most two)",
        "volume 3 of 5: src.bin.I03: complete", "volume 4 of 5: src.bin.I04: complete", "volume 5 of 5: missing",
        "4 of 5 volumes present; volume 5 missing; volume 2 damaged beyond repair"}},
  };
  for (const Case &c : cases) {
    CutSet set;
    ASSERT_TRUE(set.made);
    std::filesystem::create_directory(set.dir / "copy");
    // The copy must be made before volume 2 is damaged below, because the case that names it
    // counts on its whole lines to make the volume complete without any rebuilding.
    std::filesystem::copy_file(set.volume(2), set.dir / "copy/src.bin.I02");
    test_support::write_file(set.dir / "other.bin", other);
    ASSERT_EQ(run("cd '" + set.dir.path() + "' && TEMP='" + set.dir.path() + "' " + nusk_test::bin("tolvex") +
                  " -n -m 100 -t 10 other.bin >/dev/null"),
              0);
    std::filesystem::remove(set.dir / "other.bin");
    if (c.volume_removed != 0) std::filesystem::remove(set.volume(c.volume_removed));
    if (!c.damaged.empty()) damage_lines(set.volume(2), c.damaged);
    const std::vector<std::string> before = test_support::directory_names(set.dir.path());
    // Status 0 is expected in every case, whatever the state of the volumes; only the run further
    // down, where no volume is found at all, gives 1.
    EXPECT_EQ(set.join(c.arguments), 0) << c.what;
    EXPECT_EQ(split_lines(set.out()), c.lines) << c.what;
    EXPECT_EQ(set.err(), "") << c.what;
    EXPECT_EQ(test_support::directory_names(set.dir.path()), before) << c.what;
  }
  // A name that leads to no volume is a failure for --list too. The reason is taken from strerror,
  // so the expected text follows the wording of the C library in use.
  CutSet set;
  EXPECT_EQ(set.join("--list nothing.I01"), 1);
  EXPECT_EQ(set.out(), "");
  EXPECT_EQ(set.err(), "tolvex-join: nothing.I01: cannot be read: " + std::string(std::strerror(ENOENT)) +
                           "\ntolvex-join: no volume was found\n");
}

// -q drops the summary line, not the problems.
// One text holding the volumes of more files than the index keeps sets
// of: tolvex-join's note of those left out says how one is chosen.
TEST(JoinOptions, FilesLeftOutAreChosenWithSet) {
  TempDir dir, outputs;
  std::string text;
  // The bound is inclusive, to make one file more than is kept: with a limit of 8 the files are f0
  // to f8, nine in all.
  for (std::size_t i = 0; i <= tolvex::joiner::kept_sets; ++i)
    text += crafted::single_volume("f" + std::to_string(i), "bytes of file " + std::to_string(i));
  test_support::write_file(dir / "many.txt", text);
  ASSERT_EQ(run("cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") + " --list many.txt >'" +
                (outputs / "out") + "' 2>'" + (outputs / "err") + "'"),
            0)
      << read_file(outputs / "err");
  // The limit is spelled out as 8 in the expected text, so a change of kept_sets needs a change
  // here. Leaving files out is a note and not a failure, as the status 0 above shows.
  EXPECT_EQ(read_file(outputs / "err"), "tolvex-join: volumes of more than 8 files were found; those of the later "
                                        "files were left out (choose one with --set)\n");
}

// The err field is filled only for "-o -": there standard output carries the restored bytes, so
// the summary has to go to standard error to keep them intact.
TEST(JoinOptions, QuietDropsTheSummary) {
  struct Case {
    std::string arguments;
    std::string out, err;  // without -q
  };
  const std::string facts = summary_facts(source_data());
  const Case cases[] = {
      {"src.bin.I01", "tolvex-join: src.bin restored: " + facts + "\n", ""},
      {"-o restored.bin src.bin.I01", "tolvex-join: restored.bin restored: " + facts + "\n", ""},
      {"-o - src.bin.I01", "", "tolvex-join: - restored: " + facts + "\n"},
  };
  for (const Case &c : cases) {
    for (const bool quiet : {false, true}) {
      // A new set for the quiet run too: the file restored by the first run would still be there,
      // and without -f the second would refuse to replace it.
      CutSet set;
      ASSERT_TRUE(set.made);
      EXPECT_EQ(set.join((quiet ? "-q " : "") + c.arguments), 0) << c.arguments;
      const std::string out = set.out();
      // Only the row that writes to standard output contains "-o -", as "-o restored.bin" goes on
      // with a letter. Its output must be the file's bytes with or without -q.
      if (c.arguments.find("-o -") != std::string::npos) {
        EXPECT_TRUE(nusk_test::same_bytes(out, set.data)) << c.arguments;
      } else {
        EXPECT_EQ(out, quiet ? "" : c.out) << c.arguments;
        const std::string written = c.arguments.find("-o restored.bin") != std::string::npos ? "restored.bin" : "src.bin";
        EXPECT_TRUE(nusk_test::same_bytes(read_file(set.dir / written), set.data)) << c.arguments;
      }
      EXPECT_EQ(set.err(), quiet ? "" : c.err) << c.arguments;
    }
  }
  // With a volume missing, -q must not hide why the restore failed: all three lines still come on
  // standard error and the status is 1.
  CutSet set;
  ASSERT_TRUE(set.made);
  std::filesystem::remove(set.volume(4));
  EXPECT_EQ(set.join("--quiet src.bin.I01"), 1);
  EXPECT_EQ(set.out(), "");
  EXPECT_EQ(set.err(), "tolvex-join: volume 4 of 5 is missing\n"
            "tolvex-join: look for src.bin.I04 and give it too; tolvex-join --list VOLUME... tells where each volume was found\n"
            "tolvex-join: nothing was written\n");
}

// The library under the options: the progress callback after each volume,
// and the survey of every volume, going on past a failing one.
TEST(JoinOptions, LibraryTellsProgressAndSurveysEachVolume) {
  TempDir dir;
  const std::string data = source_data();
  std::vector<std::string> texts;
  // The same layout as CutSet's "-n -m 100 -t 10", so the figures of 5280 bytes a volume and two
  // repair blocks hold here as well. The texts stand in volume order, which the names t1 to t5
  // below rely on.
  for (const std::string &path : nusk_test::make_volumes(dir.path(), "f.bin", data, {'n', false, 100, 10}))
    texts.push_back(read_file(path));
  ASSERT_EQ(texts.size(), 5u);

  tolvex::joiner::Gathering whole;
  for (std::size_t i = 0; i < texts.size(); ++i) tolvex::joiner::gather_text(whole, "t" + std::to_string(i + 1), texts[i]);
  std::vector<tolvex::joiner::RestoreProgress> told;
  tolvex::joiner::Restored restored;
  tolvex::joiner::RestoreOptions options;
  options.target = tolvex::joiner::RestoreTarget::file;
  // The sink drops the bytes and returns 0 each time, which restore takes as success; only the
  // progress reports are of interest here.
  options.sink = [](const unsigned char *, std::size_t) { return 0; };
  options.progress = [&told](const tolvex::joiner::RestoreProgress &p) { told.push_back(p); };
  EXPECT_TRUE(tolvex::joiner::restore(whole, options, restored));
  // An ASSERT, because the loop below indexes the reports and must not run on a shorter list.
  ASSERT_EQ(told.size(), 5u);
  for (std::uint32_t k = 1; k <= 5; ++k) {
    EXPECT_EQ(told[k - 1].volume_no, k);
    EXPECT_EQ(told[k - 1].volume_count, 5u);
    // The count of bytes written grows by a full volume each time and is capped by the file's
    // length: 21120 after volume 4, then 26300 and not 26400 after volume 5.
    EXPECT_EQ(told[k - 1].written, std::min<std::uint64_t>(k * 5280u, data.size()));
    EXPECT_EQ(told[k - 1].file_length, data.size());
  }

  using State = tolvex::joiner::VolumeState;
  // Empties the numbered lines, counted from 1, and returns the new text. The lines are blanked
  // rather than taken out, so the rest keep their places and the numbers in one call do not shift.
  const auto with_lines = [](const std::string &text, std::vector<std::size_t> numbers) {
    std::vector<std::string> lines = split_lines(text);
    for (std::size_t n : numbers) lines[n - 1] = "";
    return nusk_test::join_lines(lines);
  };
  const auto without_header = [&](const std::string &text) { return with_lines(text, {1}); };
  struct Case {
    const char *what;
    // A text is named after its place in this list, not after its volume: with volume 2 left out,
    // volume 3 is found in t2 and volume 5 in t4.
    std::vector<std::string> texts;  // named t1, t2, ...
    std::vector<State> states;
    std::vector<std::vector<std::string>> found_in;
    bool named, restorable;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"complete", texts, {State::complete, State::complete, State::complete, State::complete, State::complete},
       {{"t1"}, {"t2"}, {"t3"}, {"t4"}, {"t5"}}, true, true, {}},
      {"volume 2 missing, volume 4 beyond repair, volume 5 rebuilt",
       {texts[0], texts[2], with_lines(texts[3], {3, 5, 7}), with_lines(texts[4], {4})},
       {State::complete, State::missing, State::complete, State::beyond_repair, State::rebuilt},
       {{"t1"}, {}, {"t2"}, {"t3"}, {"t4"}}, true, false, {}},
      {"a copy in two texts",
       {texts[0] + texts[1], texts[1], texts[2], texts[3], texts[4]},
       {State::complete, State::complete, State::complete, State::complete, State::complete},
       {{"t1"}, {"t1", "t2"}, {"t3"}, {"t4"}, {"t5"}}, true, true, {}},
      {"no header left",
       {without_header(texts[0]), without_header(texts[1]), without_header(texts[2]), without_header(texts[3]),
        without_header(texts[4])},
       {State::complete, State::complete, State::complete, State::complete, State::complete},
       {{"t1"}, {"t2"}, {"t3"}, {"t4"}, {"t5"}}, false, false,
       {"no volume of the file has a readable header, which holds its name and CRC-16"}},
  };
  for (const Case &c : cases) {
    tolvex::joiner::Gathering g;
    for (std::size_t i = 0; i < c.texts.size(); ++i) tolvex::joiner::gather_text(g, "t" + std::to_string(i + 1), c.texts[i]);
    tolvex::joiner::Survey survey;
    // The survey succeeds whenever volumes were found, even if the file cannot be restored; that
    // is told by restorable.
    ASSERT_TRUE(tolvex::joiner::survey_volumes(g, survey)) << c.what;
    ASSERT_EQ(survey.volumes.size(), 5u) << c.what;
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(survey.volumes[k].volume_no, k + 1) << c.what;
      EXPECT_EQ(survey.volumes[k].state, c.states[k]) << c.what << " volume " << k + 1;
      EXPECT_EQ(survey.volumes[k].found_in, c.found_in[k]) << c.what << " volume " << k + 1;
      // The one case with a rebuilt volume has a single line blanked in it, hence 1. A volume
      // beyond repair counts no rebuilt lines.
      EXPECT_EQ(survey.volumes[k].rebuilt_lines, c.states[k] == State::rebuilt ? 1u : 0u) << c.what;
      // Both sides are truth values: faults must be listed for a volume beyond repair and for no
      // other state, not even a missing volume.
      EXPECT_EQ(survey.volumes[k].faults.empty(), c.states[k] != State::beyond_repair) << c.what;
    }
    EXPECT_EQ(survey.named, c.named) << c.what;
    EXPECT_EQ(survey.restorable, c.restorable) << c.what;
    EXPECT_EQ(survey.problems, c.problems) << c.what;
    EXPECT_EQ(survey.file.file_length, data.size()) << c.what;
  }
  // Text without any volume is the case where the survey itself returns false and gives its reason
  // in problems.
  tolvex::joiner::Gathering empty;
  tolvex::joiner::gather_text(empty, "t1", "no volume here\n");
  tolvex::joiner::Survey survey;
  EXPECT_FALSE(tolvex::joiner::survey_volumes(empty, survey));
  EXPECT_EQ(survey.problems, std::vector<std::string>{"no volume was found"});
}

// Reads until the other end is closed. On Linux a terminal's master side then reports an error
// rather than end of file, so a negative result ends the loop just as 0 does.
std::string drain(int fd) {
  std::string text;
  char block[4096];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
  return text;
}

// On a terminal a progress line is drawn over itself while the volumes are
// restored and cleared before the summary; -q and a pipe show none.
TEST(JoinOptions, ProgressOnATerminalOnly) {
  // The arguments are separate words because the program is started by execv, with no shell to
  // split them.
  struct Case {
    std::vector<std::string> arguments;
    bool progress;
    std::string summary;
  };
  const Case cases[] = {
      {{"src.bin.I01"}, true, "tolvex-join: src.bin restored: "},
      {{"--check", "src.bin.I01"}, true, "tolvex-join: src.bin would be restored: "},
      {{"-q", "src.bin.I01"}, false, ""},
      {{"--quiet", "--check", "src.bin.I01"}, false, ""},
  };
  const std::string program = std::string(TOLVEX_BIN_DIR) + "/tolvex-join";
  for (const Case &c : cases) {
    CutSet set;
    ASSERT_TRUE(set.made);
    int terminal = -1;
    // The child gets a new terminal as its standard input, output and error, and the parent holds
    // the other side of it in terminal.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    // The child must leave through execv or _exit. If it returned from here it would go on running
    // the tests as a second process. Status 127 makes the parent's check of the exit status fail.
    if (child == 0) {
      if (chdir(set.dir.path().c_str()) != 0) _exit(127);
      // The pointers borrow from program and the case, which outlive the call. execv takes
      // pointers to non-const characters and needs the null pointer at the end.
      std::vector<char *> argv{const_cast<char *>(program.c_str())};
      for (const std::string &a : c.arguments) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    // The screen is read to its end before waiting for the child; the other way round, a child
    // with more output than the terminal buffers would block and never exit.
    const std::string screen = drain(terminal);
    close(terminal);
    // If waitpid failed, -1 would remain, which WIFEXITED does not take for a normal exit, so the
    // check below would fail as it should.
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.arguments[0];
    // The first volume is always drawn; the line is cleared before the summary.
    EXPECT_EQ(screen.find("\r\033[Kvolume 1 of 5  ") != std::string::npos, c.progress) << screen;
    // Looks for any erasing of a line, so a quiet run may not even clear a line it never drew.
    EXPECT_EQ(screen.find("\033[K") != std::string::npos, c.progress) << screen;
    if (c.progress) {
      // The return to the line's start and the erasing must come directly before the summary, or
      // remains of the progress line would stand beside it. Only the summary's beginning is
      // compared.
      EXPECT_NE(screen.find("\r\033[K" + c.summary), std::string::npos) << screen;
    } else {
      EXPECT_EQ(screen, "");
    }
  }
  // Into a pipe: the summary alone.
  CutSet set;
  ASSERT_TRUE(set.made);
  // join() sends both outputs to files, which are no terminals, so neither may hold a trace of the
  // progress line.
  EXPECT_EQ(set.join("src.bin.I01"), 0);
  EXPECT_EQ(set.err(), "");
  EXPECT_EQ(set.out(), "tolvex-join: src.bin restored: " + summary_facts(set.data) + "\n");
}

// The texts found beside the volumes named are read too: never written
// over, -f or not, by name, through another name of the same file, or as
// standard output.
TEST(JoinOptions, TextsFoundBesideTheNamedOnesAreNeverWrittenOver) {
  const auto one_of_them = [](const std::string &name) {
    return "tolvex-join: " + name + " is one of the texts the volumes are read from; nothing is ever written over "
           "them, give another -o\n";
  };
  // Only volume 1 is named in each case; the texts to be protected are found beside it. The last
  // row appends with >> because > would have the shell empty the volume before tolvex-join starts.
  const struct {
    std::string arguments;
    std::string err;
  } cases[] = {
      {"-f -o src.bin.I02 src.bin.I01", one_of_them("src.bin.I02")},
      {"-f -o src.bin.R01 src.bin.I01", one_of_them("src.bin.R01")},
      {"-f -o other src.bin.I01", one_of_them("other")},
      {"-o - src.bin.I01 >>src.bin.I04", one_of_them("standard output")},
  };
  for (const auto &c : cases) {
    // The option adds the recovery volume src.bin.R01, which is among the texts read and so
    // protected like the volumes.
    CutSet set("-r 1");
    ASSERT_TRUE(set.made);
    // A second name for volume 3's file, so that the refusal cannot rest on comparing names.
    std::filesystem::create_hard_link(set.volume(3), set.dir / "other");
    // Every file's content is kept in the order of the directory listing, and the check after the
    // run walks the listing again in step with it.
    std::vector<std::string> texts;
    for (const std::string &name : test_support::directory_names(set.dir.path())) texts.push_back(read_file(set.dir / name));
    // Standard output stays where the case sends it.
    const int status = run("cd '" + set.dir.path() + "' && " + nusk_test::bin("tolvex-join") + " " + c.arguments +
                           " 2>'" + (set.outputs / "err") + "'");
    // The refusal has the same status 3 as an output file that exists already, but here -f does
    // not lift it.
    EXPECT_EQ(status, 3) << c.arguments;
    EXPECT_EQ(set.err(), c.err) << c.arguments;
    std::size_t i = 0;
    for (const std::string &name : test_support::directory_names(set.dir.path()))
      EXPECT_TRUE(read_file(set.dir / name) == texts[i++]) << c.arguments << ": " << name << " changed";
  }
}

}  // namespace
