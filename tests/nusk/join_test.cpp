// Restoring files from volumes: round trips, repair, what mail does to text,
// missing and foreign volumes, and the tolvex-join command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "crafted_volumes.h"
#include "nusk_helpers.h"

namespace {

using nusk_test::join_lines;
using nusk_test::make_volumes;
using nusk_test::restore_texts;
using nusk_test::run;
using nusk_test::split_lines;
using nusk_test::SplitSettings;
using test_support::read_file;
using test_support::TempDir;

// The texts come back in the order of the paths, so with the paths of one split `texts[0]` is
// volume 1 and `texts[1]` is volume 2. The tests below rely on this when they index them.
std::vector<std::string> read_all(const std::vector<std::string> &paths) {
  std::vector<std::string> texts;
  for (const std::string &path : paths) texts.push_back(read_file(path));
  return texts;
}

std::string single_volume_named(const std::string &name) { return crafted::single_volume(name, "a few bytes"); }

// Puts 'A' in the middle of the line, or 'B' if an 'A' is there already, so the result differs
// from the input while its length stays the same. The line must not be empty, because the middle
// character is written without a check.
std::string changed(std::string line) {
  char &c = line[line.size() / 2];
  c = c == 'A' ? 'B' : 'A';
  return line;
}

TEST(NuskJoin, RandomFilesRoundTripInEveryMode) {
  // The settings are, in order, the mode, whether repair lines are left out (-i), the lines per
  // volume (-m) and the spacing of the check lines (-t).
  struct Case {
    std::size_t size;
    SplitSettings settings;
  };
  // The sizes cover the edges: an empty file, a single byte, an exact multiple of 66 bytes,
  // exactly 1 MiB and 7 bytes more than that.
  const Case cases[] = {
      {0, {'n', false, 500, 200}},         {1, {'7', false, 500, 200}},
      {66 * 3, {'8', false, 20, 200}},     {100000, {'n', false, 500, 200}},
      {100000, {'7', true, 500, 200}},     {100000, {'s', false, 100, 10}},
      {30000, {'8', false, 20, 2}},        {30000, {'s', true, 21, 3}},
      {(1u << 20) + 7, {'s', false, 500, 200}}, {1u << 20, {'7', true, 1000, 50}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    const std::string data = test_support::random_bytes(c.size, static_cast<unsigned>(c.size) + 1);
    const auto volumes = make_volumes(dir.path(), "r.bin", data, c.settings);
    // The empty file is held to this too: it must still give at least one volume, or its name and
    // its existence would be lost.
    ASSERT_FALSE(volumes.empty());
    bool ok = false;
    const auto restored = restore_texts(read_all(volumes), &ok);
    // The first problem is read only if there is one, since indexing the empty list would be
    // undefined.
    ASSERT_TRUE(ok) << c.size << " " << c.settings.mode << (restored.problems.empty() ? "" : restored.problems[0]);
    EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), data));
    EXPECT_EQ(restored.file.name, "r.bin");
    // A fault in writing or reading a line could be hidden by the repair, and the bytes would
    // still match. Zero rebuilt lines shows that undamaged volumes are read directly.
    EXPECT_EQ(restored.rebuilt_lines, 0u);
    // All cases write volumes of the same name into one directory, so each case clears its own
    // before the next one starts.
    for (const auto &v : volumes) std::remove(v.c_str());
  }
}

// Two volumes in mode n with -m 100 -t 10: 80 data lines in 2 repair blocks,
// a check line after every 10; the second volume ends with a short line.
struct SmallSet {
  // The members are initialised in the order of their declaration, and `texts` uses both `dir` and
  // `data`, so it must stay last.
  TempDir dir;
  // This is 10460 bytes. At 66 bytes a line, 80 lines fill the first volume with 5280, and the
  // other 5180 make 78 full lines and one of 32 bytes in the second.
  std::string data = test_support::random_bytes(2 * 5280 - 100, 42);
  std::vector<std::string> texts = read_all(make_volumes(dir.path(), "f.bin", data, SplitSettings{'n', false, 100, 10}));
};

// Every pair of body lines of a volume, dropped, changed, or one changed and
// the other dropped with a third line duplicated, is repaired.
TEST(NuskJoin, AnyTwoDamagedBodyLinesAreRepaired) {
  SmallSet set;
  ASSERT_EQ(set.texts.size(), 2u);
  const auto lines = split_lines(set.texts[1]);
  // Both bounds are indexes and both are included: 0 is the header, 1 the name line and `size() -
  // 1` the trailer. Those three are left whole, so the loops damage data, check and repair lines
  // alone.
  const std::size_t first_body = 2, last_body = lines.size() - 2;  // header, 1 name line .. trailer
  for (std::size_t a = first_body; a <= last_body; ++a) {
    for (std::size_t b = a + 1; b <= last_body; ++b) {
      auto damaged = lines;
      // The sum makes the kind of damage rotate as `b` advances. With a = 2, b = 3 gives 5 % 3 = 2
      // (one changed, one dropped, one duplicated), b = 4 gives 0 (both dropped) and b = 5 gives 1
      // (both changed).
      switch ((a + b) % 3) {
        case 0: damaged[a] = damaged[b] = ""; break;
        case 1: damaged[a] = changed(damaged[a]), damaged[b] = changed(damaged[b]); break;
        // The duplicate is taken from the undamaged lines and put after the trailer, so a sound
        // line turns up out of place. The remainder keeps the index in range. For a = 2 and b = 9
        // the copy is the dropped line itself.
        default: damaged[a] = changed(damaged[a]), damaged[b] = "", damaged.push_back(lines[(a + 7) % lines.size()]);
      }
      bool ok = false;
      const auto restored = restore_texts({set.texts[0], join_lines(damaged)}, &ok);
      // Text lines are numbered from 1 in messages, while `a` and `b` are indexes from 0.
      ASSERT_TRUE(ok) << "lines " << a + 1 << " and " << b + 1;
      ASSERT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
    }
  }
}

TEST(NuskJoin, ThreeLostLinesOfABlockAreReportedPrecisely) {
  SmallSet set;
  // Block 1 holds data lines 0, 2, 4, ...: body lines 0, 2, 4 are text lines 3, 5 and 7.
  struct Case {
    std::vector<std::size_t> changed_lines, dropped_lines;
  };
  // The three cases lose the same lines in different ways and must give the same report, as a
  // changed line is worth no more to the repair than an absent one.
  for (const Case &c : {Case{{3, 5, 7}, {}}, Case{{7}, {3, 5}}, Case{{}, {3, 5, 7}}}) {
    auto lines = split_lines(set.texts[1]);
    for (std::size_t n : c.changed_lines) lines[n - 1] = changed(lines[n - 1]);
    // The line is emptied, not erased, so the lines after it keep their places and `n - 1` stays
    // the right index for the next number.
    for (std::size_t n : c.dropped_lines) lines[n - 1] = "";
    // Starting from the opposite of the expected result means the check below can pass only if the
    // restore really set the flag.
    bool ok = true;
    const auto restored = restore_texts({set.texts[0], join_lines(lines)}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(restored.problems, std::vector<std::string>{"volume 2 of 2 (text 2), repair block 1: lines 3, 5 and 7 "
                                                          "are damaged or missing; a block can rebuild at most two"});
  }
}

TEST(NuskJoin, DamageWithoutRepairLinesIsReportedPrecisely) {
  TempDir dir;
  const std::string data = test_support::random_bytes(5000, 9);
  // The `true` stands for -i, so these volumes carry no repair lines and a single damaged line is
  // already too much.
  auto texts = read_all(make_volumes(dir.path(), "g.bin", data, SplitSettings{'7', true, 40, 200}));
  ASSERT_GE(texts.size(), 2u);
  auto lines = split_lines(texts[0]);
  lines[4] = changed(lines[4]);
  texts[0] = join_lines(lines);
  bool ok = true;
  const auto restored = restore_texts(texts, &ok);
  EXPECT_FALSE(ok);
  // The number of volumes is taken from the split itself, so the expected text does not depend on
  // how many volumes 5000 bytes give with these settings.
  EXPECT_EQ(restored.problems, std::vector<std::string>{"volume 1 of " + std::to_string(texts.size()) +
                                                        " (text 1): line 5 is damaged or missing, and the volume has "
                                                        "no repair lines (made with -i)"});
}

// A volume survives the loss of its header or of its trailer, not both.
TEST(NuskJoin, HeaderOrTrailerAloneIsEnough) {
  SmallSet set;
  const auto lines = split_lines(set.texts[1]);
  // The number is a set of two bits: 1 damages the header, 2 the trailer, and 3 both.
  for (int damage : {1, 2, 3}) {
    auto damaged = lines;
    if (damage & 1) damaged.front() = changed(damaged.front());
    if (damage & 2) damaged.back() = changed(damaged.back());
    bool ok = false;
    const auto restored = restore_texts({set.texts[0], join_lines(damaged)}, &ok);
    EXPECT_EQ(ok, damage != 3) << damage;
    if (damage == 3) {
      // With neither line readable the volume is not recognised at all, so it is reported as
      // missing and not as damaged. That there should be two volumes is known from volume 1.
      EXPECT_EQ(restored.problems, std::vector<std::string>{"volume 2 of 2 is missing"});
    }
  }
}

// What mail and chat do to text does not matter.
TEST(NuskJoin, MailAndChatDamageIsHarmless) {
  SmallSet set;
  using Transform = std::string (*)(const std::string &);
  // The lambdas capture nothing, which is what lets them convert to the plain function pointers of
  // this array.
  const Transform transforms[] = {
      [](const std::string &t) { return join_lines(split_lines(t), "\r\n"); },
      [](const std::string &t) { return join_lines(split_lines(t), "  \t\r\n"); },
      [](const std::string &t) { return join_lines(split_lines(t), "\n\n\n"); },
      [](const std::string &t) {
        return "From: a@example.org\nSubject: the file\n\nHi, here it comes:\n\n" + t + "\n-- \nBest, A\n";
      },
      [](const std::string &t) {
        std::string out;
        for (const std::string &line : split_lines(t)) out += "> " + line + "\n";
        return out;
      },
      [](const std::string &t) {  // long lines broken in two, as some mail programs do
        std::string out;
        for (const std::string &line : split_lines(t))
          out += line.size() > 60 ? line.substr(0, 60) + "\n" + line.substr(60) + "\n" : line + "\n";
        return out;
      },
      [](const std::string &t) {  // words wrapped at 40 columns: header and trailer lines (longer) in two
        std::string out;
        for (const std::string &line : split_lines(t)) {
          // `rfind(' ', 40)` finds the last space at or before index 40. Lines of up to 40
          // characters, and longer ones with no space that early, are left whole.
          const std::size_t space = line.size() > 40 ? line.rfind(' ', 40) : std::string::npos;
          // The space at the break is replaced by the line end, as word wrapping does, so the
          // reader has to put it back when it joins the two halves.
          out += space != std::string::npos ? line.substr(0, space) + "\n" + line.substr(space + 1) + "\n" : line + "\n";
        }
        return out;
      },
  };
  // The second volume is handed over first, so each transform also shows that the order of the
  // texts does not matter.
  for (std::size_t i = 0; i < std::size(transforms); ++i) {
    bool ok = false;
    const auto restored = restore_texts({transforms[i](set.texts[1]), transforms[i](set.texts[0])}, &ok);
    ASSERT_TRUE(ok) << "transform " << i << ": " << (restored.problems.empty() ? "" : restored.problems[0]);
    EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
  }
  // All volumes in one text, last first.
  bool ok = false;
  const auto restored = restore_texts({set.texts[1] + "some words\n" + set.texts[0]}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
}

TEST(NuskJoin, MissingAndForeignVolumesAreNamed) {
  TempDir dir;
  const std::string data = test_support::random_bytes(3 * 5280 - 10, 1);
  const auto texts = read_all(make_volumes(dir.path(), "f.bin", data, SplitSettings{'n', false, 100, 10}));
  const auto other = read_all(make_volumes(dir.path(), "other.bin", test_support::random_bytes(6000, 2),
                                           SplitSettings{'n', false, 100, 10}));
  ASSERT_EQ(texts.size(), 3u);
  ASSERT_EQ(other.size(), 2u);
  // The number of the text is part of the message, so the foreign volume has to stay third in both
  // calls that expect this note.
  const std::string refusal = "text 3: volume 2 of 2 of other.bin belongs to another file; refused";

  bool ok = true;
  // Two different lists are filled here: the absent volume is a problem and makes the restore
  // fail, while the refused one is just a note. The later call with all three volumes present
  // succeeds with the same note.
  auto restored = restore_texts({texts[0], texts[2], other[1]}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(restored.problems, std::vector<std::string>{"volume 2 of 3 is missing"});
  EXPECT_EQ(restored.notes, std::vector<std::string>{refusal});

  // The same file cut with other settings is told apart from another file.
  const auto recut = read_all(make_volumes(dir.path(), "f.bin", data, SplitSettings{'s', false, 100, 10}, "g"));
  // Only the note matters here. The refused volume does not count towards the set, so this call is
  // not expected to restore the file.
  restored = restore_texts({texts[0], recut[1]}, &ok);
  EXPECT_EQ(restored.notes, std::vector<std::string>{"text 2: volume 2 of 3 of f.bin was cut from the same file with "
                                                     "other settings; refused"});

  restored = restore_texts({texts[0], texts[2], other[1], texts[1]}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), data));
  EXPECT_EQ(restored.notes, std::vector<std::string>{refusal});

  nusk::Gathering g;
  nusk::gather_text(g, "f.bin.I01", texts[0]);
  EXPECT_EQ(nusk::missing_volumes(g), (std::vector<std::uint32_t>{2, 3}));
  // The directory and the letter are kept and the number is replaced, for volumes that have not
  // been looked up on disk.
  EXPECT_EQ(nusk::sibling_names("d/f.bin.I01", {2, 3}), (std::vector<std::string>{"d/f.bin.I02", "d/f.bin.I03"}));
  // Two digits end at 99, so 100 moves the letter on by one and leaves 00 as the digits. The small
  // letter of the given name is kept.
  EXPECT_EQ(nusk::sibling_names("f.i01", {100}), std::vector<std::string>{"f.j00"});
  // A name without a volume ending gives no pattern to follow, so the result is empty.
  EXPECT_TRUE(nusk::sibling_names("f.bin", {2}).empty());
  // A partial file left by an interrupted write is never looked for.
  EXPECT_TRUE(nusk::sibling_names("d/.tolvex-part-f.bin.I01", {2, 3}).empty());
}

// Volumes whose facts no file can have, and volumes whose lines cannot hold
// what they claim, are refused by name; a refused volume found first does
// not keep the others from restoring the file.
TEST(NuskJoin, VolumesThatCannotBeAreRefused) {
  SmallSet set;
  // 61 bytes: volume 1 of 4294967295 of a 100-byte file, its check valid.
  const std::string huge_count = "/nusk1 1/4294967295 n 200 100 12345678 100 00000000 FE890CF9\n";
  // Ties the literal to the builder of crafted volumes. It makes sure that the refusal below comes
  // from the impossible count and not from a wrong check value.
  ASSERT_EQ(huge_count, crafted::volume_text(crafted::facts(1, 0xFFFFFFFFu, 100, 100), 0, false));
  // 4294967295 bytes at 66 a line make 65075262 full lines and 3 bytes over, hence 65075263 lines.
  // Two are present, so 65075261 are lost: the report lists 12 and counts the other 65075249.
  const std::string four_gib = crafted::volume_text(crafted::facts(1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu), 2);
  // Volume 2 of 250, each claiming 17179869 bytes: the other 249 are missing.
  std::vector<std::uint32_t> others;
  // A set of 250 is the largest that is accepted, as the case with 251 is refused. Here each
  // absent volume must get its own message, in rising order.
  std::vector<std::string> others_missing;
  for (std::uint32_t k = 1; k <= 250; ++k)
    if (k != 2) others.push_back(k), others_missing.push_back("volume " + std::to_string(k) + " of 250 is missing");
  // An empty `problems` means that the case must restore the file. Notes may be present either
  // way.
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> notes, problems;
    std::vector<std::uint32_t> missing;
  };
  const Case cases[] = {
      {{huge_count},
       {"text 1: volume 1 of 4294967295 of a file of 100 bytes says its set has more than 250 volumes; refused"},
       {"no usable volume was found"},
       {}},
      {{crafted::volume_text(crafted::facts(1, 251, 251, 1), 1)},
       {"text 1: volume 1 of 251 of c.bin says its set has more than 250 volumes; refused"},
       {"no usable volume was found"},
       {}},
      {{crafted::volume_text(crafted::facts(4, 3, 300, 100), 1)},
       {"text 1: volume 4 of 3 of c.bin has a number beyond the set's; refused"},
       {"no usable volume was found"},
       {}},
      {{crafted::volume_text(crafted::facts(1, 2, 100, 200), 1)},
       {"text 1: volume 1 of 2 of c.bin holds 200 bytes, more than its whole file; refused"},
       {"no usable volume was found"},
       {}},
      // 65075263 data lines claimed, 2 present: lines 3 and 4; none can be rebuilt.
      {{four_gib},
       {},
       {"volume 1 of 1 (text 1): lines 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 and 65075249 more are damaged or "
        "missing, and none of its repair lines is left"},
       {}},
      {{crafted::volume_text(crafted::facts(1, 1, 3000, 3000, '7', true), 49)},
       {},
       {"volume 1 of 1 (text 1): line 52 is damaged or missing, and the volume has no repair lines (made with -i)"},
       {}},
      {{crafted::volume_text(crafted::facts(2, 250, 0xFFFFFFFFu, 17179869), 0)}, {}, others_missing, others},
      {{huge_count, set.texts[1], four_gib, set.texts[0]},
       {"text 1: volume 1 of 4294967295 of a file of 100 bytes says its set has more than 250 volumes; refused",
        "text 3: volume 1 of 1 of c.bin belongs to another file; refused"},
       {},
       {}},
      {{set.texts[0], single_volume_named("\x1B]0;owned\x07\n")},
       {"text 2: volume 1 of 1 of \\x1B]0;owned\\x07\\x0A belongs to another file; refused"},
       {"volume 2 of 2 is missing"},
       {2}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    nusk::Gathering g;
    // The labels count from 1, as the expected notes name the texts that way.
    for (std::size_t t = 0; t < c.texts.size(); ++t) nusk::gather_text(g, "text " + std::to_string(t + 1), c.texts[t]);
    // The missing volumes are asked for right after gathering, before a restore is tried. When no
    // usable volume was gathered the list is empty, since the size of the set is then unknown.
    std::vector<std::uint32_t> missing = nusk::missing_volumes(g);
    nusk::Restored restored;
    const bool ok = nusk::restore_file(g, restored);
    EXPECT_EQ(restored.notes, c.notes) << "case " << i;
    EXPECT_EQ(missing, c.missing) << "case " << i;
    EXPECT_EQ(restored.problems, c.problems) << "case " << i;
    EXPECT_EQ(ok, c.problems.empty()) << "case " << i;
    // Among these cases only the mixed one, with both sound volumes between two refused ones, has
    // no problems, so `set.data` is the right content to compare with.
    if (ok) {
      EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
    }
  }
}

// The command: siblings found from the first volume, the original name,
// no replacing without -f, nothing left behind on failure, exit statuses.
TEST(NuskJoin, CommandRestoresFromTheFirstVolumeAndLeavesNothingOnFailure) {
  TempDir dir;
  const std::string data = test_support::random_bytes(200000, 5);
  const auto volumes = make_volumes(dir.path(), "pic.jpg", data);
  ASSERT_EQ(volumes.size(), 7u);
  // The command runs inside the directory because it writes to the stored name, which is relative
  // to where it runs.
  const std::string join = "cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join");
  // The `/` binds tighter than the `+`, so the path of err.txt is built first and then appended to
  // the redirection.
  const std::string quiet = " >/dev/null 2>" + dir / "err.txt";

  EXPECT_EQ(run(join + " pic.jpg.I01" + quiet), 0);
  EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "pic.jpg"), data));
  test_support::write_file(dir / "pic.jpg", "mine");
  // Status 3 means that the output was refused, here because the file exists and -f was not given.
  // The content must be untouched.
  EXPECT_EQ(run(join + " pic.jpg.I01" + quiet), 3);
  EXPECT_EQ(read_file(dir / "pic.jpg"), "mine");
  EXPECT_EQ(run(join + " -f pic.jpg.I03" + quiet), 0);
  EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "pic.jpg"), data));
  // Volumes 7 and 1 arrive in one stream, 4 is named, and 2, 3, 5 and 6 have to be found beside
  // it. This shows that the three sources are combined into one set.
  EXPECT_EQ(run("cd '" + dir.path() + "' && cat pic.jpg.I07 pic.jpg.I01 | " + nusk_test::bin("tolvex-join") +
                " -o piped - pic.jpg.I04" + quiet),
            0);
  EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "piped"), data));

  // Earlier outputs are removed so that the listing below shows just what the failing run leaves
  // behind. Index 4 is volume 5.
  std::filesystem::remove(dir / "pic.jpg");
  std::filesystem::remove(dir / "piped");
  std::filesystem::remove(volumes[4]);
  EXPECT_EQ(run(join + " pic.jpg.I01" + quiet), 1);
  EXPECT_EQ(read_file(dir / "err.txt"), "tolvex-join: volume 5 of 7 is missing\ntolvex-join: nothing was written\n");
  std::vector<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  // A directory is listed in no set order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"err.txt", "pic.jpg.I01", "pic.jpg.I02", "pic.jpg.I03", "pic.jpg.I04",
                                            "pic.jpg.I06", "pic.jpg.I07"}));

  // Wrong usage, be it no argument or an unknown option, has its own status 2, apart from 1 for a
  // file that could not be restored.
  EXPECT_EQ(run(join + quiet), 2);
  EXPECT_EQ(run(join + " -x pic.jpg.I01" + quiet), 2);
}

// Stored names are shown escaped and written only when they are plain text,
// a plain file name and no partial file's name; -o is the way out.
TEST(NuskJoin, CommandShowsStoredNamesSafelyAndRefusesUnsafeOnes) {
  using namespace std::string_literals;
  struct Case {
    // A name may contain a zero byte, so that case is written as a string literal with the `s`
    // suffix; a plain literal would end at the zero.
    std::string stored;
    int status;          // without -o
    std::string output;  // stdout or stderr of that run
  };
  const Case cases[] = {
      {"caf\xC3\xA9 a\\b.txt", 0, "tolvex-join: caf\xC3\xA9 a\\\\b.txt restored: 11 bytes from 1 volume, CRC-16 "},
      {"\x1B]0;owned\x07.txt", 3,
       "tolvex-join: the stored name \"\\x1B]0;owned\\x07.txt\" holds bytes that are no plain text; give -o OUT\n"},
      {"two\nlines\r", 3,
       "tolvex-join: the stored name \"two\\x0Alines\\x0D\" holds bytes that are no plain text; give -o OUT\n"},
      {"cut\0.txt"s, 3, "tolvex-join: the stored name \"cut\\x00.txt\" holds bytes that are no plain text; give -o OUT\n"},
      {"\xFF\xFE.txt", 3, "tolvex-join: the stored name \"\\xFF\\xFE.txt\" holds bytes that are no plain text; give -o OUT\n"},
      {".tolvex-part-x.txt", 3,
       "tolvex-join: the stored name \".tolvex-part-x.txt\" names a partial file (its name begins with .tolvex-part-); "
       "give -o OUT\n"},
      {"d/\x1B[2J", 3, "tolvex-join: the stored name \"d/\\x1B[2J\" holds bytes that are no plain text; give -o OUT\n"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    // The file has a plain name of its own, so what is refused is the name stored inside the
    // volume, not the one on the command line.
    test_support::write_file(dir / "v.I01", crafted::single_volume(c.stored, "a few bytes"));
    const std::string join = "cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join");
    EXPECT_EQ(run(join + " v.I01 >out.txt 2>err.txt"), c.status) << c.output;
    const std::string said = read_file(dir / (c.status == 0 ? "out.txt" : "err.txt"));
    // Just the beginning is compared, because the success message goes on with a checksum that the
    // table does not spell out.
    EXPECT_EQ(said.substr(0, c.output.size()), c.output);
    std::vector<std::string> names = test_support::directory_names(dir.path());
    EXPECT_EQ(names.size(), c.status == 0 ? 4u : 3u) << c.output;  // v.I01, out.txt, err.txt and the file
    if (c.status == 0) {
      // The file is looked up by its raw stored name: the doubled backslash belongs to the message
      // alone, not to the name on disk.
      EXPECT_EQ(read_file(dir / c.stored), "a few bytes");
    } else {
      // The same volume restores once -o gives a name, so the earlier refusal concerned the name
      // and not the content.
      EXPECT_EQ(run(join + " -o restored v.I01 >/dev/null 2>&1"), 0) << c.output;
      EXPECT_EQ(read_file(dir / "restored"), "a few bytes");
    }
  }
  // Names given on the command line are shown escaped too.
  TempDir dir;
  // The single quotes let the shell pass the escape byte unchanged, so it is the command that must
  // turn it into `\x1B` in its message.
  EXPECT_EQ(run("cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") + " 'no\x1B[2Jsuch.I01' 2>err.txt"), 1);
  EXPECT_EQ(read_file(dir / "err.txt"), "tolvex-join: no\\x1B[2Jsuch.I01: cannot be read: No such file or directory\n"
                                       "tolvex-join: no volume was found\ntolvex-join: nothing was written\n");
}

// Leftovers of an interrupted write are never read as volumes nor written;
// a crafted volume is refused before it costs memory.
TEST(NuskJoin, CommandNeverTakesPartialFilesOrImpossibleVolumes) {
  TempDir dir;
  const std::string data = test_support::random_bytes(70000, 8);
  const auto volumes = make_volumes(dir.path(), "pic.jpg", data);
  ASSERT_EQ(volumes.size(), 3u);
  // The copy is a complete, sound volume, so nothing but its name can be the reason for skipping
  // it.
  std::filesystem::copy_file(volumes[0], dir / ".tolvex-part-pic.jpg.I01");
  test_support::write_file(dir / "huge.I01", "/nusk1 1/4294967295 n 200 100 12345678 100 00000000 FE890CF9\n");
  const std::string join = "cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join");
  const std::string nothing = "tolvex-join: nothing was written\n";
  struct Case {
    std::string arguments;
    int status;
    std::string errors;
  };
  const Case cases[] = {
      {".tolvex-part-pic.jpg.I01", 1,
       "tolvex-join: .tolvex-part-pic.jpg.I01: skipped: a partial file left by an interrupted write\n"
       "tolvex-join: no volume was found\n" + nothing},
      {"./.tolvex-part-pic.jpg.I01 pic.jpg.I02", 0,  // the real volumes are found beside pic.jpg.I02
       "tolvex-join: ./.tolvex-part-pic.jpg.I01: skipped: a partial file left by an interrupted write\n"},
      {"-o .tolvex-part-out pic.jpg.I01", 3,
       "tolvex-join: -o .tolvex-part-out names a partial file (its name begins with .tolvex-part-); give another "
       "name\n"},
      {"-o sub/.tolvex-part-out pic.jpg.I01", 3,
       "tolvex-join: -o sub/.tolvex-part-out names a partial file (its name begins with .tolvex-part-); give another "
       "name\n"},
      {"huge.I01", 1,
       "tolvex-join: huge.I01: volume 1 of 4294967295 of a file of 100 bytes says its set has more than 250 volumes; "
       "refused\ntolvex-join: no usable volume was found\n" + nothing},
      {"huge.I01 pic.jpg.I02", 0,
       "tolvex-join: huge.I01: volume 1 of 4294967295 of a file of 100 bytes says its set has more than 250 volumes; "
       "refused\n"},
  };
  for (const Case &c : cases) {
    // A relative err.txt works here because the redirection is opened after the `cd`, so it lands
    // in the test's directory.
    EXPECT_EQ(run(join + " " + c.arguments + " >/dev/null 2>err.txt"), c.status) << c.arguments;
    EXPECT_EQ(read_file(dir / "err.txt"), c.errors) << c.arguments;
    // The output must exist exactly when the status is 0, which covers the refused and the failing
    // runs with one check.
    EXPECT_EQ(test_support::exists(dir / "pic.jpg"), c.status == 0) << c.arguments;
    // Without this a later case would find the output in place and end with status 3. Removing a
    // file that does not exist is no error here.
    std::filesystem::remove(dir / "pic.jpg");
  }
  EXPECT_FALSE(test_support::exists(dir / ".tolvex-part-out"));
}

// The real splitter and encoder together: tolvex cuts, tolvex-join restores.
TEST(NuskJoin, SplitterVolumesJoinBackIdentical) {
  struct Case {
    // `join_from` is the file that these options make the splitter write first. It shows how the
    // name is built: -d replaces the ending of the source name, and -o replaces the whole name.
    std::string options, join_from;
    std::size_t size;
  };
  const Case cases[] = {
      {"-n", "src.bin.I01", 100000},
      {"-7 -i", "src.bin.I01", 150000},
      {"-s -m 60 -t 5", "src.bin.I01", 60000},
      {"-8 -d", "src.I01", 70000},
      {"-n -o 'my pack.txt'", "my pack.txt.I01", 80000},
      {"-n -o -", "out.txt", 90000},  // every volume on standard output, amid the splitter's notes
  };
  for (const Case &c : cases) {
    TempDir dir;
    // The source lies in a subdirectory because the join writes src.bin to the current one. Side
    // by side, the existing source would make the join refuse to write.
    std::filesystem::create_directory(dir / "in");
    const std::string data = test_support::random_bytes(c.size, static_cast<unsigned>(c.size));
    test_support::write_file(dir / "in/src.bin", data);
    const std::string in_dir = "cd '" + dir.path() + "' && TEMP='" + dir.path() + "' ";
    // For `-o -` the captured output is itself the input of the join; in the other cases it is not
    // used again.
    ASSERT_EQ(run(in_dir + nusk_test::bin("tolvex") + " " + c.options + " in/src.bin >out.txt"), 0) << c.options;
    ASSERT_EQ(run(in_dir + nusk_test::bin("tolvex-join") + " '" + c.join_from + "' >/dev/null"), 0) << c.options;
    // The result is src.bin even when -o named the volumes differently, so the stored name is that
    // of the source and not of the volumes.
    EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "src.bin"), data)) << c.options;
  }
}

TEST(NuskJoin, StandardInputVolumesTakeTheirNameFromTheVolumes) {
  TempDir dir;
  const std::string data = test_support::random_bytes(120000, 5);
  test_support::write_file(dir / "src.tar", data);
  const std::string in_dir = "cd '" + dir.path() + "' && TEMP='" + dir.path() + "' ";
  // Standard input has no file name to store, so the value of -o is stored instead. That differs
  // from a named source, where -o changes just the names of the volumes.
  ASSERT_EQ(run(in_dir + "cat src.tar | " + nusk_test::bin("tolvex") + " -n -o backup.tar - >/dev/null"), 0);
  ASSERT_EQ(run(in_dir + nusk_test::bin("tolvex-join") + " backup.tar.I01 >/dev/null"), 0);
  // The source is src.tar, so a backup.tar in this directory can only have come from the join.
  EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "backup.tar"), data));
}

}  // namespace
