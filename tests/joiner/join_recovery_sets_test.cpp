// Which volumes a join with recovery volumes starts from: a set of which
// only recovery volumes are left, a recovery volume's header standing in
// for the data volumes', a recovery volume named first, recovery volumes
// of another cut of the same file, and the vote on their CRC tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "joiner/report.h"
#include "joiner/save_name.h"
#include "nusk_helpers.h"
#include "recovery_volumes.h"

namespace {

using nusk_test::SplitSettings;
using test_support::TempDir;
using tolvex::joiner::Restored;

// A file of `data_volumes` data volumes and `recovery` recovery volumes.
struct Cut {
  SplitSettings settings;
  std::string name = "s.bin";
  std::string data;
  std::vector<std::string> texts;  // data volumes 1..N, then recovery volumes 1..R
  std::vector<std::string> bytes;  // the recovery volumes' bytes
};

Cut make_cut(const TempDir &dir, std::size_t data_volumes, std::uint32_t recovery, std::uint32_t lines = 40,
             unsigned seed = 3) {
  Cut cut;
  cut.settings.lines_per_volume = lines;
  cut.settings.check_interval = 10;
  const std::size_t capacity = nusk_test::plan_capacity(cut.settings);
  cut.data = test_support::random_bytes((data_volumes - 1) * capacity + capacity / 2, seed);
  for (const std::string &path : nusk_test::make_volumes(dir.path(), cut.name, cut.data, cut.settings))
    cut.texts.push_back(test_support::read_file(path));
  const std::vector<std::string> made = nusk_test::recovery_texts(dir.path(), cut.name, cut.data, recovery, cut.settings);
  cut.texts.insert(cut.texts.end(), made.begin(), made.end());
  cut.bytes = nusk_test::recovery_bytes(cut.data, recovery, cut.settings);
  return cut;
}

std::string problem_of(const Restored &restored) { return restored.problems.empty() ? "" : restored.problems[0]; }

// A text with its header line and name lines taken out.
std::string without_header(const std::string &text, const std::string &name) {
  std::vector<std::string> lines = nusk_test::split_lines(text);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(1 + nusk::name_line_count(name.size())));
  return nusk_test::join_lines(lines);
}

// Any N of the N + R volumes give the file back, data volumes or not: with
// none of the data volumes, the recovery volumes' key tells how many there
// were and their headers the file's name; --list says what they rebuild.
TEST(JoinRecoverySets, AnyNOfTheVolumesRestore) {
  struct Shape {
    std::size_t data_volumes;
    std::uint32_t recovery;
  };
  for (const Shape shape : {Shape{2, 2}, Shape{3, 3}}) {
    TempDir dir;
    const Cut cut = make_cut(dir, shape.data_volumes, shape.recovery);
    const std::size_t all = shape.data_volumes + shape.recovery;
    ASSERT_EQ(cut.texts.size(), all);
    // Every choice of N texts, by a mask over the N + R.
    for (unsigned mask = 0; mask < (1u << all); ++mask) {
      if (static_cast<std::size_t>(std::popcount(mask)) != shape.data_volumes) continue;
      std::vector<std::string> texts;
      std::vector<std::uint32_t> lost;
      for (std::size_t i = 0; i < all; ++i) {
        if ((mask >> i & 1u) != 0) texts.push_back(cut.texts[i]);
        else if (i < shape.data_volumes) lost.push_back(static_cast<std::uint32_t>(i + 1));
      }
      bool ok = false;
      const Restored restored = nusk_test::restore_texts(texts, &ok);
      ASSERT_TRUE(ok) << "mask " << mask << ": " << problem_of(restored);
      EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), cut.data)) << mask;
      EXPECT_EQ(restored.file.name, cut.name) << mask;
      EXPECT_EQ(restored.file.volume_count, shape.data_volumes) << mask;
      EXPECT_EQ(restored.rebuilt_volumes, lost) << mask;
    }
    // The recovery volumes alone, listed: every data volume missing and
    // rebuildable.
    tolvex::joiner::Gathering g;
    for (std::size_t i = shape.data_volumes; i < all; ++i)
      tolvex::joiner::gather_text(g, "r" + std::to_string(i), cut.texts[i]);
    tolvex::joiner::Survey survey;
    ASSERT_TRUE(tolvex::joiner::survey_volumes(g, survey));
    EXPECT_TRUE(survey.named);
    EXPECT_EQ(survey.file.name, cut.name);
    ASSERT_EQ(survey.volumes.size(), shape.data_volumes);
    EXPECT_EQ(survey.rebuildable.size(), shape.data_volumes);
    EXPECT_EQ(survey.recovery.size(), shape.recovery);
    std::vector<std::string> listed;
    for (const tolvex::joiner::ListedLine &line : tolvex::joiner::listing_lines(g, survey)) listed.push_back(line.text);
    const std::string n = std::to_string(shape.data_volumes);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), cut.name + ": " + std::to_string(cut.data.size()) + " bytes in " + n + " volumes (set " +
                                  tolvex::joiner::set_text(static_cast<std::uint32_t>(cut.data.size()),
                                                           nusk_test::crc32_of(cut.data)) +
                                  ")");
    EXPECT_EQ(listed[1], "verified by CRCs only: its volumes carry no SHA-256");
    EXPECT_EQ(listed[2], "volume 1 of " + n + ": missing");
    EXPECT_NE(std::find(listed.begin(), listed.end(),
                        "0 of " + n + " volumes present; " + (shape.data_volumes == 2 ? "1 and 2" : "1, 2 and 3") +
                            " rebuildable from " + n + " of " + std::to_string(shape.recovery) + " recovery volumes"),
              listed.end());
    // Beside another file's set, it is an other set found by its recovery
    // volumes alone.
    tolvex::joiner::gather_text(g, "other", nusk_test::recovery_texts(dir.path(), "o.bin", cut.data + "x", 1,
                                                                        cut.settings)[0]);
    tolvex::joiner::Survey again;
    ASSERT_TRUE(tolvex::joiner::survey_volumes(g, again));
    const std::vector<tolvex::joiner::ListedLine> with_other = tolvex::joiner::listing_lines(g, again);
    EXPECT_TRUE(with_other.back().text.ends_with(": o.bin, no data volume and 1 recovery volume found"))
        << with_other.back().text;
    EXPECT_EQ(with_other.back().other_set,
              tolvex::joiner::set_text(static_cast<std::uint32_t>(cut.data.size() + 1),
                                       nusk_test::crc32_of(cut.data + "x")));
    // One recovery volume fewer: the restore says how many more are needed.
    tolvex::joiner::Gathering short_of_one;
    for (std::size_t i = shape.data_volumes + 1; i < all; ++i)
      tolvex::joiner::gather_text(short_of_one, "r" + std::to_string(i), cut.texts[i]);
    tolvex::joiner::RestoreOptions options;
    nusk_test::give_rebuild_spool(options);
    Restored failed;
    EXPECT_FALSE(tolvex::joiner::restore(short_of_one, options, failed));
    EXPECT_TRUE(problem_of(failed).ends_with(" present, 1 more is needed"))
        << problem_of(failed);
  }
}

// Every data volume present with its header gone: a recovery volume's
// header gives the file's name and CRC-16, as it does when a data volume
// is missing; --list names the file too.
TEST(JoinRecoverySets, RecoveryHeaderStandsInForTheDataVolumes) {
  TempDir dir;
  Cut cut = make_cut(dir, 3, 1);
  for (std::size_t i = 0; i < 3; ++i) cut.texts[i] = without_header(cut.texts[i], cut.name);
  bool ok = false;
  Restored restored = nusk_test::restore_texts(cut.texts, &ok);
  ASSERT_TRUE(ok) << problem_of(restored);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), cut.data));
  EXPECT_EQ(restored.file.name, cut.name);
  EXPECT_EQ(restored.file.file_crc16, nusk_test::crc16_of(cut.data));
  EXPECT_EQ(restored.file.volume_count, 3u);
  EXPECT_TRUE(restored.rebuilt_volumes.empty());
  tolvex::joiner::Gathering g;
  for (std::size_t i = 0; i < cut.texts.size(); ++i) tolvex::joiner::gather_text(g, "t" + std::to_string(i), cut.texts[i]);
  tolvex::joiner::Survey survey;
  ASSERT_TRUE(tolvex::joiner::survey_volumes(g, survey));
  EXPECT_TRUE(survey.named);
  EXPECT_TRUE(survey.restorable);
  EXPECT_EQ(survey.file.name, cut.name);
  // The page's path: the volumes checked as they came, the file from them.
  std::vector<tolvex::joiner::CheckedVolume> checked(g.volumes.size());
  std::vector<std::string> pieces(g.volumes.size());
  for (std::size_t i = 0; i < g.volumes.size(); ++i)
    ASSERT_EQ(tolvex::joiner::check_volume_ahead(g, i, checked[i],
                                                 [&](const unsigned char *data, std::size_t n) {
                                                   pieces[i].assign(reinterpret_cast<const char *>(data), n);
                                                   return 0;
                                                 }),
              0);
  Restored from_checked;
  std::vector<std::size_t> order;
  ASSERT_TRUE(nusk_test::restore_from_checks(g, checked, from_checked, order));
  std::string joined;
  for (std::size_t i : order) joined += pieces[i];
  EXPECT_TRUE(nusk_test::same_bytes(joined, cut.data));
  EXPECT_EQ(from_checked.file.name, cut.name);
  // Without the recovery volume no header is left.
  cut.texts.pop_back();
  restored = nusk_test::restore_texts(cut.texts, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(problem_of(restored), "no volume of the file has a readable header, which holds its name and CRC-16");
}

// A restore from volumes checked ahead makes no rebuild: with a volume
// lost, or one found again since its check, it declines before any spool
// is made; the restore from the texts then does what they need.
TEST(JoinRecoverySets, ARestoreFromChecksLeavesTheRebuildToTheTexts) {
  TempDir dir;
  const Cut cut = make_cut(dir, 3, 1);
  for (const bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "volume 2 lost" : "volume 2 found again since its check");
    tolvex::joiner::Gathering g;
    for (std::size_t i = 0; i < cut.texts.size(); ++i)
      if (!lost || i != 1) tolvex::joiner::gather_text(g, "t" + std::to_string(i), cut.texts[i]);
    std::vector<tolvex::joiner::CheckedVolume> checked(g.volumes.size());
    for (std::size_t i = 0; i < g.volumes.size(); ++i)
      ASSERT_EQ(tolvex::joiner::check_volume_ahead(g, i, checked[i], [](const unsigned char *, std::size_t) { return 0; }),
                0);
    if (!lost) tolvex::joiner::gather_text(g, "t1 again", cut.texts[1]);
    ASSERT_EQ(g.volumes.size(), checked.size());
    int spools = 0;
    std::vector<std::size_t> order;
    tolvex::joiner::RestoreOptions options;
    options.target = tolvex::joiner::RestoreTarget::checked;
    options.checked = checked;
    options.take_kept = [&order](std::size_t index) { order.push_back(index); };
    options.make_rebuild_spool = [&spools](std::string &path) {
      ++spools;
      path = "a temporary file";
      return tolvex::OwnedFile(std::tmpfile());
    };
    Restored untouched;
    EXPECT_FALSE(tolvex::joiner::restore(g, options, untouched));
    EXPECT_EQ(spools, 0);
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(untouched.volumes.empty());
    options.target = tolvex::joiner::RestoreTarget::memory;
    Restored from_texts;
    ASSERT_TRUE(tolvex::joiner::restore(g, options, from_texts)) << problem_of(from_texts);
    EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(from_texts.data), cut.data));
    EXPECT_EQ(spools, lost ? 1 : 0);
  }
}

// Only recovery volumes, two of a cut into 2 data volumes and two of a
// cut of the same file into 3: the vote on their key ties, and the first
// found wins it, so the first cut's two restore the file; were the tie
// given to the last, 3 data volumes would be looked for with only two
// recovery volumes that fit.
TEST(JoinRecoverySets, FirstFoundWinsATieOfTheVote) {
  TempDir dir;
  SplitSettings two;
  two.lines_per_volume = 40;
  two.check_interval = 10;
  const std::size_t capacity = nusk_test::plan_capacity(two);
  const std::string data = test_support::random_bytes(capacity + capacity / 2, 23);
  SplitSettings three = two;
  while (three.lines_per_volume > 10 && nusk_test::data_slices(data, three).size() != 3) --three.lines_per_volume;
  ASSERT_EQ(nusk_test::data_slices(data, two).size(), 2u);
  ASSERT_EQ(nusk_test::data_slices(data, three).size(), 3u);
  const std::vector<std::string> a = nusk_test::recovery_texts(dir.path(), "s.bin", data, 2, two);
  const std::vector<std::string> b = nusk_test::recovery_texts(dir.path(), "s.bin", data, 2, three);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  bool ok = false;
  const Restored restored = nusk_test::restore_texts({a[0], b[0], a[1], b[1]}, &ok);
  ASSERT_TRUE(ok) << problem_of(restored);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), data));
  EXPECT_EQ(restored.file.volume_count, 2u);
  EXPECT_EQ(restored.notes, (std::vector<std::string>{
                                "text 2: recovery volume 1 of 2 of s.bin was cut from the same file with other "
                                "settings; refused",
                                "text 4: recovery volume 2 of 2 of s.bin was cut from the same file with other "
                                "settings; refused"}));
  // The other cut found first is the one looked for: its two are too few.
  EXPECT_FALSE(nusk_test::restore_texts({b[0], a[0], b[1], a[1]}, &ok).problems.empty());
  EXPECT_FALSE(ok);
}

// Only recovery volumes, of two cuts of the same file into as many data
// volumes of other sizes: the key most of them carry stands for the cut,
// and the other cut's volume is refused as such, in the restore and in
// --list alike, never told as one of the set's.
TEST(JoinRecoverySets, RecoveryVolumesAloneOfTwoCuts) {
  TempDir dir;
  SplitSettings first;
  first.lines_per_volume = 40;
  first.check_interval = 10;
  const std::size_t capacity = nusk_test::plan_capacity(first);
  const std::string data = test_support::random_bytes(capacity + capacity / 4, 29);
  SplitSettings other = first;
  other.lines_per_volume = 36;
  ASSERT_EQ(nusk_test::data_slices(data, first).size(), 2u);
  ASSERT_EQ(nusk_test::data_slices(data, other).size(), 2u);
  ASSERT_NE(nusk_test::data_slices(data, other)[0].size(), nusk_test::data_slices(data, first)[0].size());
  const std::vector<std::string> a = nusk_test::recovery_texts(dir.path(), "s.bin", data, 2, first);
  const std::vector<std::string> b = nusk_test::recovery_texts(dir.path(), "s.bin", data, 2, other);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  const std::string refused =
      "text 1: recovery volume 2 of 2 of s.bin was cut from the same file with other settings; refused";
  bool ok = false;
  const Restored restored = nusk_test::restore_texts({b[1], a[0], a[1]}, &ok);
  ASSERT_TRUE(ok) << problem_of(restored);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), data));
  EXPECT_EQ(restored.notes, std::vector<std::string>{refused});
  ASSERT_EQ(restored.recovery.size(), 2u);
  EXPECT_EQ(restored.recovery[0].found_in, std::vector<std::string>{"text 2"});
  EXPECT_EQ(restored.recovery[1].found_in, std::vector<std::string>{"text 3"});

  tolvex::joiner::Gathering g;
  for (std::size_t i = 0; i < 3; ++i)
    tolvex::joiner::gather_text(g, "text " + std::to_string(i + 1), std::vector<std::string>{b[1], a[0], a[1]}[i]);
  tolvex::joiner::Survey survey;
  ASSERT_TRUE(tolvex::joiner::survey_volumes(g, survey));
  EXPECT_EQ(survey.notes, std::vector<std::string>{refused});
  ASSERT_EQ(survey.recovery.size(), 2u);
  EXPECT_EQ(survey.rebuildable, (std::vector<std::uint32_t>{1, 2}));
}

// The texts a command gives, in a directory of the test's.
int join_in(const TempDir &dir, const std::string &arguments) {
  return nusk_test::run("cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") + " " + arguments +
                        " >out.txt 2>err.txt");
}

int cut_in(const TempDir &dir, const std::string &arguments) {
  return nusk_test::run("cd '" + dir.path() + "' && " + nusk_test::bin("tolvex") + " " + arguments +
                        " >/dev/null 2>&1");
}

// A recovery volume named alone is a starting point like a data volume:
// the data volumes and the other recovery volumes beside it are found,
// with every data volume there or none.
TEST(JoinRecoverySets, RecoveryVolumeNamedFirst) {
  TempDir dir;
  const std::string data = test_support::random_bytes(30000, 11);
  test_support::write_file(dir.path() + "/photo.jpg", data);
  ASSERT_EQ(cut_in(dir, "-n -m 200 -r 3 photo.jpg"), 0);
  ASSERT_TRUE(std::filesystem::exists(dir.path() + "/photo.jpg.I03"));
  ASSERT_FALSE(std::filesystem::exists(dir.path() + "/photo.jpg.I04"));
  struct Case {
    std::vector<std::string> removed;
    std::string named;
    std::string rebuilt;  // what the summary says was rebuilt
  };
  const Case cases[] = {
      {{}, "photo.jpg.R01", "CRC-32"},
      {{"photo.jpg.I01"}, "photo.jpg.R02", "(volume 1 rebuilt from 1 recovery volume)"},
      {{"photo.jpg.I01", "photo.jpg.I02", "photo.jpg.I03"}, "photo.jpg.R03",
       "(volumes 1, 2 and 3 rebuilt from 3 recovery volumes)"},
      {{"photo.jpg.I01", "photo.jpg.I02", "photo.jpg.I03"}, "photo.jpg.r01",
       "(volumes 1, 2 and 3 rebuilt from 3 recovery volumes)"},
  };
  for (const Case &c : cases) {
    TempDir run;
    for (const char *name : {"photo.jpg.I01", "photo.jpg.I02", "photo.jpg.I03", "photo.jpg.R01", "photo.jpg.R02",
                             "photo.jpg.R03"}) {
      const bool lower = c.named.ends_with("r01");
      std::string target = name;
      if (lower) target[target.size() - 3] = static_cast<char>(target[target.size() - 3] - 'A' + 'a');
      if (std::find(c.removed.begin(), c.removed.end(), name) == c.removed.end())
        std::filesystem::copy_file(dir.path() + "/" + name, run.path() + "/" + target);
    }
    EXPECT_EQ(join_in(run, c.named), 0) << c.named << ": " << test_support::read_file(run.path() + "/err.txt");
    EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(run.path() + "/photo.jpg"), data)) << c.named;
    const std::string out = test_support::read_file(run.path() + "/out.txt");
    EXPECT_NE(out.find("tolvex-join: photo.jpg restored: 30000 bytes from 3 volumes"), std::string::npos) << out;
    EXPECT_NE(out.find(c.rebuilt), std::string::npos) << out;
    EXPECT_EQ(test_support::read_file(run.path() + "/err.txt"), "") << c.named;
  }
}

// Volumes left beside a new cut by an earlier cut of the same file with
// other settings belong to another set: --list and the restore refuse them
// as such, and never call them damaged.
TEST(JoinRecoverySets, VolumesOfAnEarlierCutAreAnotherSet) {
  const std::string data = test_support::random_bytes(30000, 13);
  struct Case {
    std::string again;       // the second cut
    std::string other_cuts;  // the volumes --list refuses as another cut's, one a line
  };
  const auto refused = [](const std::string &name, int k, int of) {
    return "foreign: " + name + ": recovery volume " + std::to_string(k) + " of " + std::to_string(of) +
           " of photo.jpg was cut from the same file with other settings; refused\n";
  };
  const Case cases[] = {
      {"-n -m 100 photo.jpg", refused("photo.jpg.R01", 1, 3) + refused("photo.jpg.R02", 2, 3) +
                                  refused("photo.jpg.R03", 3, 3)},
      {"-n -m 100 -r 1 --force photo.jpg", refused("photo.jpg.R02", 2, 3) + refused("photo.jpg.R03", 3, 3)},
  };
  for (const Case &c : cases) {
    TempDir dir;
    test_support::write_file(dir.path() + "/photo.jpg", data);
    ASSERT_EQ(cut_in(dir, "-n -m 200 -r 3 photo.jpg"), 0);
    for (const char *name : {"photo.jpg.I01", "photo.jpg.I02", "photo.jpg.I03"})
      ASSERT_TRUE(std::filesystem::remove(dir.path() + "/" + name));
    ASSERT_EQ(cut_in(dir, c.again), 0) << c.again;
    ASSERT_TRUE(std::filesystem::exists(dir.path() + "/photo.jpg.I06")) << c.again;
    ASSERT_TRUE(std::filesystem::remove(dir.path() + "/photo.jpg"));
    ASSERT_TRUE(std::filesystem::remove(dir.path() + "/photo.jpg.I02"));
    EXPECT_EQ(join_in(dir, "--list photo.jpg.I01"), 0) << c.again;
    const std::string listed = test_support::read_file(dir.path() + "/out.txt");
    EXPECT_NE(listed.find(c.other_cuts), std::string::npos) << c.again << "\n" << listed;
    EXPECT_EQ(listed.find("beyond repair"), std::string::npos) << c.again << "\n" << listed;
    // The restore: the new cut's recovery volume, if any, rebuilds volume 2.
    const bool rebuilds = c.again.find("-r 1") != std::string::npos;
    EXPECT_EQ(join_in(dir, "photo.jpg.I01"), rebuilds ? 0 : 1) << c.again;
    const std::string errors = test_support::read_file(dir.path() + "/err.txt");
    EXPECT_NE(errors.find("tolvex-join: photo.jpg.R03: recovery volume 3 of 3 of photo.jpg was cut from the same "
                          "file with other settings; refused\n"),
              std::string::npos)
        << c.again << "\n" << errors;
    EXPECT_EQ(errors.find("set aside"), std::string::npos) << c.again << "\n" << errors;
    if (rebuilds) {
      EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(dir.path() + "/photo.jpg"), data));
    }
  }
}

// A file cut from standard input stores no name: it is named after one of
// the texts of its own volumes, never after another set's, whichever text
// comes first; the page's name (own_output_name over texts_of_set) alike.
TEST(JoinRecoverySets, StandardInputSetTakesItsNameFromItsOwnTexts) {
  TempDir dir;
  const std::string tarball = test_support::random_bytes(30000, 17);
  const std::string pack = test_support::random_bytes(25000, 19);
  test_support::write_file(dir.path() + "/src.tar", tarball);
  test_support::write_file(dir.path() + "/pack", pack);
  ASSERT_EQ(nusk_test::run("cd '" + dir.path() + "' && TEMP='" + dir.path() + "' " + nusk_test::bin("tolvex") +
                           " -n -m 200 -r 1 -o backup.tar - <src.tar >/dev/null 2>&1"),
            0);
  ASSERT_EQ(cut_in(dir, "-n -m 200 pack"), 0);
  ASSERT_TRUE(std::filesystem::remove(dir.path() + "/pack"));
  const std::string set = tolvex::joiner::set_text(30000, nusk_test::crc32_of(tarball));
  for (const std::string &arguments :
       {"--set " + set + " pack.I01 backup.tar.I01", "--set " + set + " pack.I01 backup.tar.R01"}) {
    EXPECT_EQ(join_in(dir, arguments), 0) << arguments << ": " << test_support::read_file(dir.path() + "/err.txt");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pack")) << arguments;
    EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(dir.path() + "/backup.tar"), tarball)) << arguments;
    std::filesystem::remove(dir.path() + "/backup.tar");
  }
  EXPECT_EQ(join_in(dir, "--check --set " + set + " pack.I01 backup.tar.I01"), 0);
  EXPECT_NE(test_support::read_file(dir.path() + "/out.txt").find("tolvex-join: backup.tar would be restored"),
            std::string::npos);
  // A volume of the set lost: what to look for is named after its own texts.
  std::filesystem::rename(dir.path() + "/backup.tar.I02", dir.path() + "/I02.kept");
  std::filesystem::rename(dir.path() + "/backup.tar.R01", dir.path() + "/R01.kept");
  EXPECT_EQ(join_in(dir, "--set " + set + " pack.I01 backup.tar.I01"), 1);
  EXPECT_NE(test_support::read_file(dir.path() + "/err.txt").find("tolvex-join: look for backup.tar.I02 and give it"),
            std::string::npos)
      << test_support::read_file(dir.path() + "/err.txt");
  std::filesystem::rename(dir.path() + "/I02.kept", dir.path() + "/backup.tar.I02");

  // The name the page offers: from the chosen set's texts alone.
  tolvex::joiner::Gathering g;
  for (const char *name : {"pack.I01", "pack.I02", "backup.tar.I01", "backup.tar.I02"})
    ASSERT_EQ(tolvex::joiner::gather_file(g, name, dir.path() + "/" + name), 0);
  const std::vector<std::string> texts = tolvex::joiner::texts_of_set(g, 30000, nusk_test::crc32_of(tarball));
  EXPECT_EQ(texts, (std::vector<std::string>{"backup.tar.I01", "backup.tar.I02"}));
  std::string refusal;
  EXPECT_EQ(tolvex::joiner::own_output_name("-", false, texts, refusal), "backup.tar");
  EXPECT_EQ(refusal, "");
}

}  // namespace
