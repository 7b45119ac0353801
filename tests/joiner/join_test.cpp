// Restoring files from volumes: round trips, repair, what mail does to text,
// missing and foreign volumes, and the tolvex-join command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "crafted_volumes.h"
#include "joiner/save_name.h"
#include "joiner/survey.h"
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

std::vector<std::string> read_all(const std::vector<std::string> &paths) {
  std::vector<std::string> texts;
  for (const std::string &path : paths) texts.push_back(read_file(path));
  return texts;
}

std::string single_volume_named(const std::string &name) { return crafted::single_volume(name, "a few bytes"); }

std::string changed(std::string line) {
  char &c = line[line.size() / 2];
  c = c == 'A' ? 'B' : 'A';
  return line;
}

TEST(NuskJoin, RandomFilesRoundTripInEveryMode) {
  struct Case {
    std::size_t size;
    SplitSettings settings;
  };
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
    ASSERT_FALSE(volumes.empty());
    bool ok = false;
    const auto restored = restore_texts(read_all(volumes), &ok);
    ASSERT_TRUE(ok) << c.size << " " << c.settings.mode << (restored.problems.empty() ? "" : restored.problems[0]);
    EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), data));
    EXPECT_EQ(restored.file.name, "r.bin");
    EXPECT_EQ(restored.rebuilt_lines, 0u);
    for (const auto &v : volumes) std::remove(v.c_str());
  }
}

// Two volumes in mode n with -m 100 -t 10: 80 data lines in 2 repair blocks,
// a check line after every 10; the second volume ends with a short line.
struct SmallSet {
  TempDir dir;
  std::string data = test_support::random_bytes(2 * 5280 - 100, 42);
  std::vector<std::string> texts = read_all(make_volumes(dir.path(), "f.bin", data, SplitSettings{'n', false, 100, 10}));
};

// Every pair of body lines of a volume, dropped, changed, or one changed and
// the other dropped with a third line duplicated, is repaired.
TEST(NuskJoin, AnyTwoDamagedBodyLinesAreRepaired) {
  SmallSet set;
  ASSERT_EQ(set.texts.size(), 2u);
  const auto lines = split_lines(set.texts[1]);
  const std::size_t first_body = 2, last_body = lines.size() - 2;  // header, 1 name line .. trailer
  for (std::size_t a = first_body; a <= last_body; ++a) {
    for (std::size_t b = a + 1; b <= last_body; ++b) {
      auto damaged = lines;
      switch ((a + b) % 3) {
        case 0: damaged[a] = damaged[b] = ""; break;
        case 1: damaged[a] = changed(damaged[a]), damaged[b] = changed(damaged[b]); break;
        default: damaged[a] = changed(damaged[a]), damaged[b] = "", damaged.push_back(lines[(a + 7) % lines.size()]);
      }
      bool ok = false;
      const auto restored = restore_texts({set.texts[0], join_lines(damaged)}, &ok);
      ASSERT_TRUE(ok) << "lines " << a + 1 << " and " << b + 1;
      ASSERT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
    }
  }
}

TEST(NuskJoin, ARestoreTellsWhatItFoundOfEachVolume) {
  SmallSet set;
  auto lines = split_lines(set.texts[1]);
  lines[3] = changed(lines[3]);
  bool ok = false;
  const auto restored = restore_texts({set.texts[0], join_lines(lines)}, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(restored.volumes.size(), 2u);
  EXPECT_EQ(restored.volumes[0].volume_no, 1u);
  EXPECT_EQ(restored.volumes[0].state, tolvex::joiner::VolumeState::complete);
  EXPECT_EQ(restored.volumes[0].found_in, std::vector<std::string>{"text 1"});
  EXPECT_EQ(restored.volumes[1].state, tolvex::joiner::VolumeState::rebuilt);
  EXPECT_EQ(restored.volumes[1].rebuilt_lines, 1u);
  EXPECT_EQ(restored.volumes[1].found_in, std::vector<std::string>{"text 2"});
}

// Volumes verified one at a time as their texts come give the restore's
// own result and bytes, with no text read again; a volume found again
// since its check, or one that failed it, is left to the restore.
TEST(NuskJoin, VolumesCheckedAheadRestoreAsTheRestoreDoes) {
  SmallSet set;
  auto lines = split_lines(set.texts[1]);
  lines[3] = changed(lines[3]);
  std::vector<std::string> texts{set.texts[0], join_lines(lines)};
  using tolvex::joiner::CheckedVolume;
  tolvex::joiner::Gathering g;
  std::vector<CheckedVolume> checked;
  std::vector<std::string> pieces;
  const auto check_new = [&] {
    checked.resize(g.volumes.size());
    pieces.resize(g.volumes.size());
    for (std::size_t i = 0; i < g.volumes.size(); ++i) {
      if (checked[i].ranges == g.volumes[i].ranges.size()) continue;
      const auto keep = [&](const unsigned char *data, std::size_t n) {
        pieces[i].assign(reinterpret_cast<const char *>(data), n);
        return 0;
      };
      ASSERT_EQ(tolvex::joiner::check_volume_ahead(g, i, checked[i], keep), 0);
    }
  };
  const auto give = [&](const std::string &text) {
    tolvex::joiner::gather_text(g, "text " + std::to_string(g.sources.size() + 1), text);
    check_new();
  };
  const auto expect_as_restored = [&](std::uint64_t rebuilt_lines) {
    tolvex::joiner::Restored expected, got;
    ASSERT_TRUE(tolvex::joiner::restore(g, {}, expected));
    std::vector<std::size_t> order;
    ASSERT_TRUE(nusk_test::restore_from_checks(g, checked, got, order));
    std::string joined;
    for (std::size_t i : order) joined += pieces[i];
    EXPECT_TRUE(nusk_test::same_bytes(joined, set.data));
    EXPECT_EQ(got.file.name, expected.file.name);
    EXPECT_EQ(got.file.file_crc32, expected.file.file_crc32);
    EXPECT_EQ(got.written, expected.written);
    EXPECT_EQ(got.rebuilt_lines, rebuilt_lines);
    EXPECT_EQ(got.rebuilt_lines, expected.rebuilt_lines);
    EXPECT_EQ(got.notes, expected.notes);
    ASSERT_EQ(got.volumes.size(), expected.volumes.size());
    for (std::size_t k = 0; k < got.volumes.size(); ++k) {
      EXPECT_EQ(got.volumes[k].volume_no, expected.volumes[k].volume_no);
      EXPECT_EQ(got.volumes[k].state, expected.volumes[k].state);
      EXPECT_EQ(got.volumes[k].rebuilt_lines, expected.volumes[k].rebuilt_lines);
      EXPECT_EQ(got.volumes[k].found_in, expected.volumes[k].found_in);
    }
  };
  for (const std::string &text : texts) give(text);
  expect_as_restored(1);

  // An undamaged copy of volume 2 comes after its check: not taken until
  // the volume is checked again with it (and then nothing needs rebuilding).
  tolvex::joiner::gather_text(g, "text 3", set.texts[1]);
  tolvex::joiner::Restored untouched;
  std::vector<std::size_t> order;
  EXPECT_FALSE(nusk_test::restore_from_checks(g, checked, untouched, order));
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(untouched.volumes.empty());
  check_new();
  expect_as_restored(0);

  // Three lines of one repair block damaged: the check fails, as the
  // restore does.
  for (std::size_t n : {3, 5, 7}) lines[n - 1] = changed(lines[n - 1]);
  g = tolvex::joiner::Gathering();
  checked.clear();
  pieces.clear();
  give(texts[0]);
  give(join_lines(lines));
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_EQ(checked[1].state, tolvex::joiner::VolumeState::beyond_repair);
  EXPECT_TRUE(pieces[1].empty());
  EXPECT_FALSE(nusk_test::restore_from_checks(g, checked, untouched, order));
}

// A volume that verifies by its own checks but claims a file whose CRC-16
// or CRC-32 its bytes do not have: neither the restore nor the restore
// from volumes checked ahead gives a file.
TEST(NuskJoin, VolumesCheckedAheadMustGiveTheFilesCrcs) {
  struct Case {
    std::uint16_t crc16_xor;
    std::uint32_t crc32_xor;
  };
  for (const Case c : {Case{0, 0}, Case{0x0100, 0}, Case{0, 0x00010000}}) {
    const bool right = c.crc16_xor == 0 && c.crc32_xor == 0;
    tolvex::joiner::Gathering g;
    tolvex::joiner::gather_text(g, "text 1", crafted::single_volume("c.bin", "a few bytes", false, c.crc16_xor, c.crc32_xor));
    std::vector<tolvex::joiner::CheckedVolume> checked(g.volumes.size());
    ASSERT_EQ(checked.size(), 1u);
    ASSERT_EQ(tolvex::joiner::check_volume_ahead(g, 0, checked[0],
                                                 [](const unsigned char *, std::size_t) { return 0; }),
              0);
    EXPECT_EQ(checked[0].state, tolvex::joiner::VolumeState::complete);
    tolvex::joiner::Restored restored, from_checked;
    std::vector<std::size_t> order;
    EXPECT_EQ(tolvex::joiner::restore(g, {}, restored), right) << c.crc16_xor << " " << c.crc32_xor;
    EXPECT_EQ(nusk_test::restore_from_checks(g, checked, from_checked, order), right)
        << c.crc16_xor << " " << c.crc32_xor;
    EXPECT_EQ(order.size(), right ? 1u : 0u);
  }
}

// The bytes kept of a volume checked ahead are hashed only when they are
// given back whole: a copy short of its check's length, or none, and the
// restore from the checks declines, also for a set without a digest.
TEST(NuskJoin, VolumesCheckedAheadTakeOnlyTheirWholeKeptBytes) {
  struct Case {
    std::size_t cut_short;
    bool given;
  };
  for (const Case c : {Case{0, true}, Case{1, true}, Case{0, false}}) {
    SCOPED_TRACE(std::to_string(c.cut_short) + (c.given ? " given" : " not given"));
    tolvex::joiner::Gathering g;
    tolvex::joiner::gather_text(g, "text 1", single_volume_named("c.bin"));
    std::vector<tolvex::joiner::CheckedVolume> checked(g.volumes.size());
    ASSERT_EQ(checked.size(), 1u);
    std::string kept;
    ASSERT_EQ(tolvex::joiner::check_volume_ahead(g, 0, checked[0],
                                                 [&kept](const unsigned char *data, std::size_t n) {
                                                   kept.assign(reinterpret_cast<const char *>(data), n);
                                                   return 0;
                                                 }),
              0);
    const tolvex::joiner::KeptBytes kept_bytes = [&](std::size_t, nusk::Bytes &bytes) {
      bytes.assign(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(c.cut_short));
      return c.given;
    };
    const bool whole = c.cut_short == 0 && c.given;
    tolvex::joiner::Restored out;
    std::vector<std::size_t> order;
    EXPECT_EQ(nusk_test::restore_from_checks(g, checked, out, order, kept_bytes), whole);
    EXPECT_EQ(order.size(), whole ? 1u : 0u);
    EXPECT_EQ(out.sha256_taken, whole);
  }
}

// A copy of a volume made with the file's facts over other bytes: every
// line, check line and its trailer's CRC-32 valid for those bytes.  A
// forged copy found before the genuine one (or after it) never hides it:
// the copy whose trailer's CRC-32 joins with the other volumes' to the
// file's is the one verified, and the file comes back exactly.
TEST(NuskJoin, AForgedCopyOfAVolumeNeverHidesTheGenuineOne) {
  const std::string data = test_support::random_bytes(3 * 5280 - 100, 43);
  const SplitSettings settings{'n', false, 100, 10};
  for (const std::uint32_t k : {1u, 2u, 3u}) {
    for (const bool forged_first : {true, false}) {
      TempDir dir;
      const std::vector<std::string> texts = read_all(make_volumes(dir.path(), "f.bin", data, settings));
      ASSERT_EQ(texts.size(), 3u);
      const std::size_t capacity = nusk_test::plan_capacity(settings);
      std::string slice = data.substr((k - 1) * capacity, capacity);
      slice[10] ^= 0x01;
      test_support::write_file(dir / "forged.tmp", slice);
      const std::string volume = dir.path() + "/forged" + nusk_test::extension(k);
      ASSERT_EQ(nusk_test::call_nusk(nusk_test::encoder_arguments(k, 3, data, settings, "f.bin", volume,
                                                                   dir.path() + "/forged.tmp"))
                    .result,
                0);
      const std::string forged = read_file(volume);
      ASSERT_NE(forged, texts[k - 1]);
      std::vector<std::string> given = texts;
      given.insert(given.begin() + (forged_first ? k - 1 : k), forged);
      bool ok = false;
      const auto restored = restore_texts(given, &ok);
      ASSERT_TRUE(ok) << "volume " << k << (forged_first ? " forged first: " : " forged after: ")
                      << (restored.problems.empty() ? "" : restored.problems[0]);
      EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), data));
    }
  }
}

TEST(NuskJoin, ThreeLostLinesOfABlockAreReportedPrecisely) {
  SmallSet set;
  // Block 1 holds data lines 0, 2, 4, ...: body lines 0, 2, 4 are text lines 3, 5 and 7.
  struct Case {
    std::vector<std::size_t> changed_lines, dropped_lines;
  };
  for (const Case &c : {Case{{3, 5, 7}, {}}, Case{{7}, {3, 5}}, Case{{}, {3, 5, 7}}}) {
    auto lines = split_lines(set.texts[1]);
    for (std::size_t n : c.changed_lines) lines[n - 1] = changed(lines[n - 1]);
    for (std::size_t n : c.dropped_lines) lines[n - 1] = "";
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
  auto texts = read_all(make_volumes(dir.path(), "g.bin", data, SplitSettings{'7', true, 40, 200}));
  ASSERT_GE(texts.size(), 2u);
  auto lines = split_lines(texts[0]);
  lines[4] = changed(lines[4]);
  texts[0] = join_lines(lines);
  bool ok = true;
  const auto restored = restore_texts(texts, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(restored.problems, std::vector<std::string>{"volume 1 of " + std::to_string(texts.size()) +
                                                        " (text 1): line 5 is damaged or missing, and the volume has "
                                                        "no repair lines (made with -i)"});
}

// A volume survives the loss of its header or of its trailer, not both.
TEST(NuskJoin, HeaderOrTrailerAloneIsEnough) {
  SmallSet set;
  const auto lines = split_lines(set.texts[1]);
  for (int damage : {1, 2, 3}) {
    auto damaged = lines;
    if (damage & 1) damaged.front() = changed(damaged.front());
    if (damage & 2) damaged.back() = changed(damaged.back());
    bool ok = false;
    const auto restored = restore_texts({set.texts[0], join_lines(damaged)}, &ok);
    EXPECT_EQ(ok, damage != 3) << damage;
    if (damage == 3) {
      EXPECT_EQ(restored.problems, std::vector<std::string>{"volume 2 of 2 is missing"});
    }
  }
}

// What mail and chat do to text does not matter.
TEST(NuskJoin, MailAndChatDamageIsHarmless) {
  SmallSet set;
  using Transform = std::string (*)(const std::string &);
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
          const std::size_t space = line.size() > 40 ? line.rfind(' ', 40) : std::string::npos;
          out += space != std::string::npos ? line.substr(0, space) + "\n" + line.substr(space + 1) + "\n" : line + "\n";
        }
        return out;
      },
  };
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
  const std::string refusal = "text 3: volume 2 of 2 of other.bin belongs to another file; refused";

  bool ok = true;
  auto restored = restore_texts({texts[0], texts[2], other[1]}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(restored.problems, std::vector<std::string>{"volume 2 of 3 is missing"});
  EXPECT_EQ(restored.notes, std::vector<std::string>{refusal});

  // The same file cut with other settings is told apart from another file.
  const auto recut = read_all(make_volumes(dir.path(), "f.bin", data, SplitSettings{'s', false, 100, 10}, "g"));
  restored = restore_texts({texts[0], recut[1]}, &ok);
  EXPECT_EQ(restored.notes, std::vector<std::string>{"text 2: volume 2 of 3 of f.bin was cut from the same file with "
                                                     "other settings; refused"});

  restored = restore_texts({texts[0], texts[2], other[1], texts[1]}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), data));
  EXPECT_EQ(restored.notes, std::vector<std::string>{refusal});

  tolvex::joiner::Gathering g;
  tolvex::joiner::gather_text(g, "f.bin.I01", texts[0]);
  EXPECT_EQ(tolvex::joiner::missing_volumes(g), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(tolvex::joiner::sibling_names("d/f.bin.I01", {2, 3}), (std::vector<std::string>{"d/f.bin.I02", "d/f.bin.I03"}));
  EXPECT_EQ(tolvex::joiner::sibling_names("f.i01", {100}), std::vector<std::string>{"f.j00"});
  EXPECT_TRUE(tolvex::joiner::sibling_names("f.bin", {2}).empty());
  // A partial file left by an interrupted write is never looked for.
  EXPECT_TRUE(tolvex::joiner::sibling_names("d/.tolvex-part-f.bin.I01", {2, 3}).empty());
}

// Volumes whose facts no file can have, and volumes whose lines cannot hold
// what they claim, are refused by name; a refused volume found first does
// not keep the others from restoring the file.
TEST(NuskJoin, VolumesThatCannotBeAreRefused) {
  SmallSet set;
  // 61 bytes: volume 1 of 4294967295 of a 100-byte file, its check valid.
  const std::string huge_count = "/nusk1 1/4294967295 n 200 100 12345678 100 00000000 FE890CF9\n";
  ASSERT_EQ(huge_count, crafted::volume_text(crafted::facts(1, 0xFFFFFFFFu, 100, 100), 0, false));
  const std::string four_gib = crafted::volume_text(crafted::facts(1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu), 2);
  // Volume 2 of 250, each claiming 17179869 bytes: the other 249 are missing.
  std::vector<std::uint32_t> others;
  std::vector<std::string> others_missing;
  for (std::uint32_t k = 1; k <= 250; ++k)
    if (k != 2) others.push_back(k), others_missing.push_back("volume " + std::to_string(k) + " of 250 is missing");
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
    tolvex::joiner::Gathering g;
    for (std::size_t t = 0; t < c.texts.size(); ++t) tolvex::joiner::gather_text(g, "text " + std::to_string(t + 1), c.texts[t]);
    std::vector<std::uint32_t> missing = tolvex::joiner::missing_volumes(g);
    tolvex::joiner::Restored restored;
    const bool ok = tolvex::joiner::restore(g, {}, restored);
    EXPECT_EQ(restored.notes, c.notes) << "case " << i;
    EXPECT_EQ(missing, c.missing) << "case " << i;
    EXPECT_EQ(restored.problems, c.problems) << "case " << i;
    EXPECT_EQ(ok, c.problems.empty()) << "case " << i;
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
  const std::string join = "cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join");
  const std::string quiet = " >/dev/null 2>" + dir / "err.txt";

  EXPECT_EQ(run(join + " pic.jpg.I01" + quiet), 0);
  EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "pic.jpg"), data));
  test_support::write_file(dir / "pic.jpg", "mine");
  EXPECT_EQ(run(join + " pic.jpg.I01" + quiet), 3);
  EXPECT_EQ(read_file(dir / "pic.jpg"), "mine");
  EXPECT_EQ(run(join + " -f pic.jpg.I03" + quiet), 0);
  EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "pic.jpg"), data));
  EXPECT_EQ(run("cd '" + dir.path() + "' && cat pic.jpg.I07 pic.jpg.I01 | " + nusk_test::bin("tolvex-join") +
                " -o piped - pic.jpg.I04" + quiet),
            0);
  EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "piped"), data));

  std::filesystem::remove(dir / "pic.jpg");
  std::filesystem::remove(dir / "piped");
  std::filesystem::remove(volumes[4]);
  EXPECT_EQ(run(join + " pic.jpg.I01" + quiet), 1);
  EXPECT_EQ(read_file(dir / "err.txt"), "tolvex-join: volume 5 of 7 is missing\n"
            "tolvex-join: look for pic.jpg.I05 and give it too; tolvex-join --list VOLUME... tells where each volume was found\n"
            "tolvex-join: nothing was written\n");
  std::vector<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"err.txt", "pic.jpg.I01", "pic.jpg.I02", "pic.jpg.I03", "pic.jpg.I04",
                                            "pic.jpg.I06", "pic.jpg.I07"}));

  EXPECT_EQ(run(join + quiet), 2);
  EXPECT_EQ(run(join + " -x pic.jpg.I01" + quiet), 2);
}

// Stored names are shown escaped and written only when they are plain text,
// a plain file name and no partial file's name; -o is the way out.
TEST(NuskJoin, CommandShowsStoredNamesSafelyAndRefusesUnsafeOnes) {
  using namespace std::string_literals;
  struct Case {
    std::string stored;
    int status;          // without -o
    std::string output;  // stdout or stderr of that run
    bool marked_utf8 = false;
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
      // Marked as UTF-8: judged as that text, which is how this system names files.
      {"caf\xC3\xA9 a\\b.txt", 0, "tolvex-join: caf\xC3\xA9 a\\\\b.txt restored: 11 bytes from 1 volume, CRC-16 ",
       true},
      {"caf\xE9.txt", 3, "tolvex-join: the stored name \"caf\\xE9.txt\" holds bytes that are no plain text; give -o OUT\n",
       true},
      {"d/caf\xC3\xA9.txt", 3, "tolvex-join: the stored name \"d/caf\xC3\xA9.txt\" is no plain file name; give -o OUT\n",
       true},
      {".profile", 3, "tolvex-join: the stored name \".profile\" begins with a dot (a hidden file); give -o OUT\n"},
      {"txt.\xE2\x80\xAE" "fdp.exe", 3,
       "tolvex-join: the stored name \"txt.\\xE2\\x80\\xAEfdp.exe\" holds bytes that are no plain text; give -o OUT\n"},
      {"a\xE2\x81\xA6" "b.txt", 3,
       "tolvex-join: the stored name \"a\\xE2\\x81\\xA6b.txt\" holds bytes that are no plain text; give -o OUT\n"},
      {"\xD8\x9C" "x.txt", 3,
       "tolvex-join: the stored name \"\\xD8\\x9Cx.txt\" holds bytes that are no plain text; give -o OUT\n"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    test_support::write_file(dir / "v.I01", crafted::single_volume(c.stored, "a few bytes", c.marked_utf8));
    const std::string join = "cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join");
    EXPECT_EQ(run(join + " v.I01 >out.txt 2>err.txt"), c.status) << c.output;
    const std::string said = read_file(dir / (c.status == 0 ? "out.txt" : "err.txt"));
    EXPECT_EQ(said.substr(0, c.output.size()), c.output);
    std::vector<std::string> names = test_support::directory_names(dir.path());
    EXPECT_EQ(names.size(), c.status == 0 ? 4u : 3u) << c.output;  // v.I01, out.txt, err.txt and the file
    if (c.status == 0) {
      EXPECT_EQ(read_file(dir / c.stored), "a few bytes");
    } else {
      EXPECT_EQ(run(join + " -o restored v.I01 >/dev/null 2>&1"), 0) << c.output;
      EXPECT_EQ(read_file(dir / "restored"), "a few bytes");
    }
  }
  // Names given on the command line are shown escaped too.
  TempDir dir;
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
    EXPECT_EQ(run(join + " " + c.arguments + " >/dev/null 2>err.txt"), c.status) << c.arguments;
    EXPECT_EQ(read_file(dir / "err.txt"), c.errors) << c.arguments;
    EXPECT_EQ(test_support::exists(dir / "pic.jpg"), c.status == 0) << c.arguments;
    std::filesystem::remove(dir / "pic.jpg");
  }
  EXPECT_FALSE(test_support::exists(dir / ".tolvex-part-out"));
}

// The real splitter and encoder together: tolvex cuts, tolvex-join restores.
TEST(NuskJoin, SplitterVolumesJoinBackIdentical) {
  struct Case {
    std::string options, join_from;
    std::size_t size;
  };
  const Case cases[] = {
      {"-n", "src.bin.I01", 100000},
      {"-7 -i", "src.bin.I01", 150000},
      {"-s -m 60 -t 5", "src.bin.I01", 60000},
      {"-8 -d", "src.I01", 70000},
      {"-n -o 'my pack.txt'", "my pack.txt.I01", 80000},
      {"-n -o -", "out.txt", 90000},  // every volume on standard output, the splitter's notes on standard error
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    const std::string data = test_support::random_bytes(c.size, static_cast<unsigned>(c.size));
    test_support::write_file(dir / "in/src.bin", data);
    const std::string in_dir = "cd '" + dir.path() + "' && TEMP='" + dir.path() + "' ";
    ASSERT_EQ(run(in_dir + nusk_test::bin("tolvex") + " " + c.options + " in/src.bin >out.txt 2>notes.txt"), 0)
        << c.options;
    // Standard output carries the volumes' text and nothing else.
    if (c.join_from == "out.txt") {
      EXPECT_EQ(read_file(dir / "out.txt").find("crc check"), std::string::npos);
      EXPECT_NE(read_file(dir / "notes.txt").find("crc check.."), std::string::npos);
    }
    ASSERT_EQ(run(in_dir + nusk_test::bin("tolvex-join") + " '" + c.join_from + "' >/dev/null"), 0) << c.options;
    EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "src.bin"), data)) << c.options;
  }
}

// The restore page offers a name a browser can save under: one longer than
// browser_name_bytes is cut to fit, an ellipsis in place of what is cut,
// its extension kept, never inside a UTF-8 character, and a note says so.
TEST(NuskJoin, APageOffersALongNameShortenedKeepingItsExtension) {
  std::string photo;  // "写" 82 times: 246 bytes
  for (int i = 0; i < 82; ++i) photo += "\xe5\x86\x99";
  const std::string cut = "\xe2\x80\xa6";
  const struct {
    std::string name, offered;
  } cases[] = {
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(196, 'a') + ".bin", std::string(196, 'a') + ".bin"},
      {std::string(197, 'a') + ".bin", std::string(193, 'a') + cut + ".bin"},
      {std::string(247, 'a') + ".bin", std::string(193, 'a') + cut + ".bin"},
      {photo + ".jpg", photo.substr(0, 192) + cut + ".jpg"},
      {std::string(250, 'b'), std::string(197, 'b') + cut},
      {std::string(200, 'c') + "." + std::string(30, 'd'), std::string(197, 'c') + cut},
  };
  for (const auto &c : cases) {
    std::string note;
    const std::string offered = tolvex::joiner::browser_save_name(c.name, note);
    EXPECT_EQ(offered, c.offered) << c.name.size();
    EXPECT_LE(offered.size(), tolvex::joiner::browser_name_bytes);
    EXPECT_EQ(note.empty(), offered == c.name) << c.name.size();
    if (!note.empty()) {
      EXPECT_EQ(note, "the stored name is " + std::to_string(c.name.size()) +
                          " bytes long, more than every browser saves a file under; shortened to at most 200 "
                          "bytes, its extension kept");
    }
  }
}

TEST(NuskJoin, StandardInputVolumesTakeTheirNameFromTheVolumes) {
  TempDir dir;
  const std::string data = test_support::random_bytes(120000, 5);
  test_support::write_file(dir / "src.tar", data);
  const std::string in_dir = "cd '" + dir.path() + "' && TEMP='" + dir.path() + "' ";
  ASSERT_EQ(run(in_dir + "cat src.tar | " + nusk_test::bin("tolvex") + " -n -o backup.tar - >/dev/null"), 0);
  ASSERT_EQ(run(in_dir + nusk_test::bin("tolvex-join") + " backup.tar.I01 >/dev/null"), 0);
  EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "backup.tar"), data));
}

}  // namespace

namespace {

// Where the restored file may go: never over a text the volumes are read
// from (by identity, or by name for a text named but not there), never in
// place of a device, FIFO or directory, never over an existing file
// without -f (told before the other texts are read), and a file cut from
// standard input is named after its volume file or asks for -o.
TEST(NuskJoin, CommandNeverWritesOverItsTextsNorAnythingButAFile) {
  const std::string data = "a few bytes";
  const std::string no_name =
      "tolvex-join: the file was cut from standard input and stores no name, and no text its volumes were found in "
      "is a volume file (NAME.I01) to take one from; give -o OUT\n";
  const auto one_of_them = [](const std::string &name) {
    return "tolvex-join: " + name + " is one of the texts the volumes are read from; nothing is ever written over "
           "them, give another -o\n";
  };
  const auto no_file = [](const std::string &name) {
    return "tolvex-join: " + name + " exists and is no regular file; give another name (-o - writes to standard "
           "output)\n";
  };
  struct Case {
    std::string command;  // after the program, in the case's directory
    int status;
    std::string errors;
    std::string restored;  // the file that then holds the data, if any
  };
  const Case cases[] = {
      // Cut from standard input: the name comes from a volume file only.
      {"inbox.mbox", 3, no_name, ""},
      {"-f inbox.mbox", 3, no_name, ""},
      {"- <inbox.mbox", 3, no_name, ""},
      {"-o out inbox.mbox", 0, "", "out"},
      {"backup.tar.I01", 0, "", "backup.tar"},
      {"sub/backup.tar.I01", 0, "", "backup.tar"},
      {".hidden.I01", 3,
       "tolvex-join: the name \".hidden\" taken from .hidden.I01 begins with a dot (a hidden file); give -o OUT\n", ""},
      // The texts read are never written over, -f or not.
      {"-f -o inbox.mbox inbox.mbox", 3, one_of_them("inbox.mbox"), ""},
      {"-f -o hard inbox.mbox", 3, one_of_them("hard"), ""},
      {"-f -o soft inbox.mbox", 3, one_of_them("soft"), ""},
      {"-f -o copy.mbox - <copy.mbox", 3, one_of_them("copy.mbox"), ""},
      {"-f self.txt", 3, one_of_them("self.txt"), ""},
      {"-o gone.I02 v.I01 gone.I02", 3,
       "tolvex-join: gone.I02: cannot be read: No such file or directory\n" + one_of_them("gone.I02"), ""},
      {"-o - inbox.mbox >>inbox.mbox", 3, one_of_them("standard output"), ""},
      // Only a regular file is replaced.
      {"-f -o fifo v.I01", 3, no_file("fifo"), ""},
      {"-o fifo v.I01", 3, no_file("fifo"), ""},
      {"-f -o fifo_link v.I01", 3, no_file("fifo_link"), ""},
      {"-f -o sub v.I01", 3, no_file("sub"), ""},
      {"-f -o mine.txt v.I01", 0, "", "mine.txt"},
      // An existing target is refused before the other texts are read.
      {"-o mine.txt v.I01 none.I02", 3, "tolvex-join: mine.txt already exists; give -f to replace it\n", ""},
      {"v.I01 none.I02", 3, "tolvex-join: v.bin already exists; give -f to replace it\n", ""},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const std::string stdin_volume = crafted::single_volume("-", data);
    const std::string mailbox = "From someone\nSubject: backup\n\n" + stdin_volume;
    test_support::write_file(dir / "inbox.mbox", mailbox);
    test_support::write_file(dir / "copy.mbox", mailbox);
    std::filesystem::create_hard_link(dir / "inbox.mbox", dir / "hard");
    std::filesystem::create_symlink("inbox.mbox", dir / "soft");
    test_support::write_file(dir / "backup.tar.I01", stdin_volume);
    test_support::write_file(dir / ".hidden.I01", stdin_volume);
    std::filesystem::create_directory(dir / "sub");
    test_support::write_file(dir / "sub/backup.tar.I01", stdin_volume);
    test_support::write_file(dir / "self.txt", crafted::single_volume("self.txt", data));
    test_support::write_file(dir / "v.I01", crafted::single_volume("v.bin", data));
    test_support::write_file(dir / "mine.txt", "mine");
    ASSERT_EQ(run("mkfifo '" + dir / "fifo" + "'"), 0);
    std::filesystem::create_symlink("fifo", dir / "fifo_link");
    if (c.command.find("none.I02") != std::string::npos) test_support::write_file(dir / "v.bin", "mine");
    const std::vector<std::string> before = test_support::directory_names(dir.path());

    EXPECT_EQ(run("cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") + " " + c.command + " 2>err.txt"),
              c.status)
        << c.command;
    EXPECT_EQ(read_file(dir / "err.txt"), c.errors) << c.command;
    // The texts are as they were, the FIFO a FIFO; only the restored file is new.
    EXPECT_EQ(read_file(dir / "inbox.mbox"), mailbox) << c.command;
    EXPECT_EQ(read_file(dir / "copy.mbox"), mailbox) << c.command;
    EXPECT_EQ(read_file(dir / "self.txt"), crafted::single_volume("self.txt", data)) << c.command;
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo")) << c.command;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub")) << c.command;
    std::vector<std::string> expected = before;
    expected.push_back("err.txt");
    if (!c.restored.empty() && std::find(before.begin(), before.end(), c.restored) == before.end())
      expected.push_back(c.restored);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test_support::directory_names(dir.path()), expected) << c.command;
    if (!c.restored.empty()) {
      EXPECT_EQ(read_file(dir / c.restored), data) << c.command;
    } else {
      EXPECT_EQ(read_file(dir / "mine.txt"), "mine") << c.command;
    }
  }
}

}  // namespace

namespace {

// The one volume of "a few bytes" (c.bin) with every body line framed over
// other bytes: each line passes its own check, the volume's CRC-32 fails.
std::string differing_copy(const std::string &data, const std::string &other) {
  const std::string good = crafted::single_volume("c.bin", data);
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
  nusk::VolumeFacts f = crafted::facts(1, 1, static_cast<std::uint32_t>(data.size()),
                                       static_cast<std::uint32_t>(data.size()));
  f.file_crc16 = static_cast<std::uint16_t>(~tolvex::update_crc16(tolvex::crc16_start, bytes, data.size()));
  f.file_crc32 = f.volume_crc32 = ~tolvex::update_crc32(tolvex::crc32_start, bytes, data.size());
  const std::uint32_t binding = nusk::binding_register(tolvex::VolumeKind::data, f);
  std::vector<std::string> lines = split_lines(good);
  const auto *forged = reinterpret_cast<const unsigned char *>(other.data());
  for (std::uint64_t line = 0; line < 3; ++line)
    lines[lines.size() - 4 + line] = crafted::framed(binding, line, forged, other.size());
  return join_lines(lines);
}

// Two texts hold the same volume with different lines: when the first
// copy fails the volume's CRC-32, the other is tried alone.
TEST(NuskJoin, ACopyThatFailsItsChecksDoesNotHideAGoodOne) {
  const std::string data = "a few bytes";
  const std::string good = crafted::single_volume("c.bin", data);
  const std::string differing = differing_copy(data, "a few bytez");
  ASSERT_NE(differing, good);
  for (const auto &texts : {std::vector<std::string>{differing, good}, std::vector<std::string>{good, differing}}) {
    bool ok = false;
    const tolvex::joiner::Restored restored = restore_texts(texts, &ok);
    EXPECT_TRUE(ok) << (restored.problems.empty() ? "" : restored.problems[0]);
    EXPECT_EQ(nusk_test::as_string(restored.data), data);
    tolvex::joiner::Gathering gathering;
    for (const std::string &text : texts) tolvex::joiner::gather_text(gathering, "text", text);
    tolvex::joiner::Survey survey;
    ASSERT_TRUE(tolvex::joiner::survey_volumes(gathering, survey));
    EXPECT_TRUE(survey.restorable);
    EXPECT_EQ(survey.volumes.at(0).state, tolvex::joiner::VolumeState::complete);
  }
  // Alone, the differing copy is still refused.
  bool ok = true;
  EXPECT_EQ(restore_texts({differing}, &ok).problems,
            std::vector<std::string>{"volume 1 of 1 (text 1): the restored bytes do not match the volume's CRC-32"});
  EXPECT_FALSE(ok);

  TempDir dir;
  test_support::write_file(dir / "a.txt", differing);
  test_support::write_file(dir / "b.txt", good);
  EXPECT_EQ(run("cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") + " -q -o out a.txt b.txt"), 0);
  EXPECT_EQ(read_file(dir / "out"), data);
}

// Standard output takes a volume only when its own checks cover every
// byte: a volume whose trailer is lost and that has no check line over its
// data is restored to a file (the whole file's CRCs verify it) but never
// sent.
TEST(NuskJoin, StandardOutputTakesOnlyVolumesTheirOwnChecksCover) {
  const std::string data = "a few bytes";
  const std::string whole = crafted::single_volume("c.bin", data);
  std::vector<std::string> lines = split_lines(whole);
  lines.pop_back();  // the trailer
  TempDir dir;
  test_support::write_file(dir / "whole.I01", whole);
  test_support::write_file(dir / "headed.I01", join_lines(lines));
  const std::string join = "cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") + " -q ";
  EXPECT_EQ(run(join + "-o - whole.I01 >out.bin"), 0);
  EXPECT_EQ(read_file(dir / "out.bin"), data);
  EXPECT_EQ(run(join + "-o - headed.I01 >out.bin 2>err.txt"), 1);
  EXPECT_EQ(read_file(dir / "out.bin"), "");
  EXPECT_EQ(read_file(dir / "err.txt"),
            "tolvex-join: volume 1 of 1 (headed.I01): neither its trailer's CRC-32 nor its check lines cover all of "
            "its bytes, so it was not sent; without -o - the whole file's CRCs would verify them\n"
            "tolvex-join: nothing was written\n");
  EXPECT_EQ(run(join + "-o file headed.I01"), 0);
  EXPECT_EQ(read_file(dir / "file"), data);
}

// Without its trailer a volume goes to standard output when check lines
// cover all of its data lines, and not once one of them is lost.
TEST(NuskJoin, StandardOutputTakesAVolumeItsCheckLinesCoverWhole) {
  SplitSettings settings;
  settings.check_interval = 5;
  TempDir dir;
  const auto layout_of = [](const std::string &text) {
    tolvex::joiner::Gathering gathering;
    tolvex::joiner::gather_text(gathering, "text", text);
    return gathering.volumes.at(0).layout;
  };
  const auto probe = make_volumes(dir.path(), "c.bin", "probe", settings);
  ASSERT_EQ(probe.size(), 1u);
  const std::string data = test_support::random_bytes(layout_of(read_file(probe[0])).width * 10, 31);
  const auto volumes = make_volumes(dir.path(), "c.bin", data, settings);
  ASSERT_EQ(volumes.size(), 1u);
  const nusk::Layout layout = layout_of(read_file(volumes[0]));
  ASSERT_EQ(layout.data_lines, 10u);
  ASSERT_EQ(layout.check_lines, 2u);
  std::vector<std::string> lines = split_lines(read_file(volumes[0]));
  lines.pop_back();  // the trailer
  test_support::write_file(dir / "checked.I01", join_lines(lines));
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(1 + nusk::name_lines("c.bin").size() +
                                                          nusk::body_line_of_check(layout, 1)));
  test_support::write_file(dir / "unchecked.I01", join_lines(lines));
  const std::string join = "cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") + " -q -o - ";
  EXPECT_EQ(run(join + "checked.I01 >out.bin"), 0);
  EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "out.bin"), data));
  EXPECT_EQ(run(join + "unchecked.I01 >out.bin 2>/dev/null"), 1);
  EXPECT_EQ(read_file(dir / "out.bin"), "");
}

// A data line forged over other bytes (its own check valid) in a volume
// whose trailer is lost: its check line finds it, so neither standard
// output nor a file gets the volume, and nothing is written.
TEST(NuskJoin, AForgedLineIsFoundByItsCheckLine) {
  SplitSettings settings;
  settings.check_interval = 5;
  TempDir dir;
  const std::string data = test_support::random_bytes(2000, 32);
  const auto volumes = make_volumes(dir.path(), "c.bin", data, settings);
  ASSERT_EQ(volumes.size(), 1u);
  std::vector<std::string> lines = split_lines(read_file(volumes[0]));
  nusk::VolumeFacts facts;
  std::size_t name_chars = 0;
  std::uint32_t check = 0;
  ASSERT_TRUE(nusk::parse_header_fields(tolvex::VolumeKind::data, lines[0], facts, name_chars, check));
  facts.name = "c.bin";
  nusk::Layout layout;
  nusk::make_layout(facts, layout);
  ASSERT_GE(layout.check_lines, 1u);
  std::string forged = data.substr(3 * layout.width, layout.width);
  forged[7] ^= 0x10;
  const std::uint64_t body_line = nusk::body_line_of_data(layout, 3);
  lines[1 + nusk::name_lines("c.bin").size() + body_line] =
      crafted::framed(nusk::binding_register(tolvex::VolumeKind::data, facts), body_line,
                      reinterpret_cast<const unsigned char *>(forged.data()), forged.size());
  lines.pop_back();  // the trailer
  test_support::write_file(dir / "forged.I01", join_lines(lines));
  const std::string join = "cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") + " -q ";
  EXPECT_EQ(run(join + "-o - forged.I01 >out.bin 2>err.txt"), 1);
  EXPECT_EQ(read_file(dir / "out.bin"), "");
  EXPECT_NE(read_file(dir / "err.txt").find("do not match their check line"), std::string::npos) << read_file(dir / "err.txt");
  EXPECT_EQ(run(join + "-o file forged.I01 2>err.txt"), 1);
  EXPECT_FALSE(test_support::exists(dir / "file"));
}

// A missing volume is named as what to look for: the file beside the
// volume file given, else the message that would hold it.
TEST(NuskJoin, AMissingVolumeIsNamedAsWhatToLookFor) {
  TempDir dir;
  const auto volumes = make_volumes(dir.path(), "pic.jpg", test_support::random_bytes(70000, 8));
  ASSERT_EQ(volumes.size(), 3u);
  test_support::write_file(dir / "box.mbox", "From a\n\n" + read_file(volumes[0]) + "From b\n\n" +
                                                 read_file(volumes[2]));
  std::filesystem::remove(volumes[1]);
  const std::string join = "cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") + " ";
  const std::string list = " too; tolvex-join --list VOLUME... tells where each volume was found\n";
  struct Case {
    std::string arguments;
    std::string hint;
  };
  const Case cases[] = {
      {"pic.jpg.I01", "look for pic.jpg.I02 and give it" + list},
      {"box.mbox", "look for the message holding volume 2 of 3 and give it" + list},
      {"- <box.mbox", "look for the message holding volume 2 of 3 and give it" + list},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(run(join + c.arguments + " 2>err.txt"), 1) << c.arguments;
    EXPECT_EQ(read_file(dir / "err.txt"),
              "tolvex-join: volume 2 of 3 is missing\ntolvex-join: " + c.hint + "tolvex-join: nothing was written\n")
        << c.arguments;
  }
}

}  // namespace
