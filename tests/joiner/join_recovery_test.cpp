// The joiner and recovery volumes: the index records them with their set,
// and they are read back with their own line checks and inline repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/volume_rules.h"
#include "crafted_volumes.h"
#include "joiner/recovery_read.h"
#include "joiner/report.h"
#include "joiner/survey.h"
#include "nusk_helpers.h"
#include "recovery_volumes.h"

namespace {

using nusk_test::SplitSettings;
using tolvex::joiner::Gathering;
using tolvex::joiner::GatheredVolume;
using tolvex::joiner::VolumeState;
using test_support::TempDir;

// A file of several volumes at these settings, with recovery volumes.
struct RecoverySet {
  SplitSettings settings;
  std::string name = "r.bin";
  std::string data;
  std::vector<std::string> volumes;   // texts of the data volumes
  std::vector<std::string> recovery;  // texts of the recovery volumes
  std::vector<std::string> bytes;     // the recovery volumes' bytes
};

RecoverySet make_set(const TempDir &dir, std::size_t length, std::uint32_t count, std::uint32_t lines = 60) {
  RecoverySet set;
  set.settings.lines_per_volume = lines;
  set.settings.check_interval = 10;
  set.data = test_support::random_bytes(length, 7);
  for (const std::string &path : nusk_test::make_volumes(dir.path(), set.name, set.data, set.settings))
    set.volumes.push_back(test_support::read_file(path));
  set.recovery = nusk_test::recovery_texts(dir.path(), set.name, set.data, count, set.settings);
  set.bytes = nusk_test::recovery_bytes(set.data, count, set.settings);
  return set;
}

Gathering gather(const std::vector<std::string> &texts) {
  Gathering g;
  for (std::size_t i = 0; i < texts.size(); ++i) tolvex::joiner::gather_text(g, "text " + std::to_string(i + 1), texts[i]);
  return g;
}

std::vector<const GatheredVolume *> recovery_records(const Gathering &g) {
  std::vector<const GatheredVolume *> found;
  for (const GatheredVolume &v : g.volumes)
    if (v.kind == tolvex::VolumeKind::recovery) found.push_back(&v);
  return found;
}

TEST(JoinRecovery, IndexRecordsRecoveryVolumesWithTheirSet) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 12000, 2);
  ASSERT_GE(set.volumes.size(), 3u);
  ASSERT_EQ(set.recovery.size(), 2u);
  std::vector<std::string> texts = set.volumes;
  texts.insert(texts.end(), set.recovery.begin(), set.recovery.end());
  const Gathering g = gather(texts);
  const std::vector<const GatheredVolume *> found = recovery_records(g);
  ASSERT_EQ(found.size(), 2u);
  for (std::uint32_t k = 1; k <= 2; ++k) {
    const GatheredVolume &v = *found[k - 1];
    EXPECT_EQ(v.facts.volume_no, k);
    EXPECT_EQ(v.facts.volume_count, 2u);
    EXPECT_EQ(v.facts.file_length, set.data.size());
    EXPECT_EQ(v.facts.file_crc32, nusk_test::crc32_of(set.data));
    EXPECT_EQ(v.facts.file_crc16, nusk_test::crc16_of(set.data));
    EXPECT_EQ(v.facts.volume_length, set.bytes[k - 1].size());
    EXPECT_EQ(v.facts.name, set.name);
    EXPECT_TRUE(v.have_header);
    EXPECT_TRUE(v.have_trailer);
    EXPECT_FALSE(v.ranges.empty());
  }
  // Data volume k and recovery volume k are two records.
  EXPECT_EQ(g.volumes.size(), set.volumes.size() + 2);

  // They are no volume of the file: the data volumes restore as before,
  // nothing refused.
  tolvex::joiner::Restored restored;
  ASSERT_TRUE(tolvex::joiner::restore(g, {}, restored));
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
  EXPECT_TRUE(restored.notes.empty());
  const std::vector<tolvex::joiner::FoundSet> sets = tolvex::joiner::found_sets(g);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].volumes_found, set.volumes.size());
}

TEST(JoinRecovery, RecoveryVolumeReadsBackWithItsKey) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 12000, 2);
  ASSERT_EQ(set.recovery.size(), 2u);
  const Gathering g = gather(set.recovery);
  const std::vector<const GatheredVolume *> found = recovery_records(g);
  ASSERT_EQ(found.size(), 2u);
  tolvex::joiner::Restored out;
  tolvex::joiner::VolumeRun run(g, out);
  for (std::uint32_t k = 1; k <= 2; ++k) {
    nusk::RecoverySetKey key;
    EXPECT_EQ(tolvex::joiner::read_recovery_volume(run, *found[k - 1], key), VolumeState::complete);
    EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(run.data), set.bytes[k - 1]));
    EXPECT_EQ(key.file_length, set.data.size());
    EXPECT_EQ(key.data_volumes, set.volumes.size());
    EXPECT_EQ(key.slice_length, nusk_test::data_slices(set.data, set.settings)[0].size());
  }
}

TEST(JoinRecovery, DamagedRecoveryLineIsRebuiltInline) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 12000, 1);
  ASSERT_EQ(set.recovery.size(), 1u);
  std::vector<std::string> lines = nusk_test::split_lines(set.recovery[0]);
  const std::size_t body = 1 + nusk::name_line_count(set.name.size());
  ASSERT_GT(lines.size(), body + 4);
  lines[body + 3][5] = lines[body + 3][5] == 'A' ? 'B' : 'A';
  const Gathering g = gather({nusk_test::join_lines(lines)});
  const std::vector<const GatheredVolume *> found = recovery_records(g);
  ASSERT_EQ(found.size(), 1u);
  tolvex::joiner::Restored out;
  tolvex::joiner::VolumeRun run(g, out);
  nusk::RecoverySetKey key;
  EXPECT_EQ(tolvex::joiner::read_recovery_volume(run, *found[0], key), VolumeState::rebuilt);
  EXPECT_EQ(out.rebuilt_lines, 1u);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(run.data), set.bytes[0]));
}

// Restores from the volumes (data 1..N, then recovery 1..R) not in `lost`,
// rebuilding in stripes of `stripe` bytes (0: as wide as the set chooses).
tolvex::joiner::Restored restore_without(const RecoverySet &set, const std::vector<std::size_t> &lost, bool &ok,
                                         std::size_t stripe = 0) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < set.volumes.size() + set.recovery.size(); ++i)
    if (std::find(lost.begin(), lost.end(), i) == lost.end())
      texts.push_back(i < set.volumes.size() ? set.volumes[i] : set.recovery[i - set.volumes.size()]);
  return nusk_test::restore_texts(texts, &ok, stripe);
}

// Every way of losing up to R of the N + R volumes restores the file
// exactly, and says which data volumes were rebuilt: in one stripe, and in
// stripes narrower than a slice (the last one shorter, the last volume's
// slice ending inside a stripe).
TEST(JoinRecovery, EveryLossOfUpToRVolumesRestores) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 3);
  ASSERT_EQ(set.volumes.size(), 5u);
  ASSERT_EQ(set.recovery.size(), 3u);
  ASSERT_GT(nusk_test::data_slices(set.data, set.settings)[0].size(), 3 * 1000u);
  const std::size_t total = 8;
  std::size_t patterns = 0;
  for (const std::size_t stripe : {std::size_t{0}, std::size_t{1000}})
  for (unsigned mask = 0; mask < (1u << total); ++mask) {
    if (std::popcount(mask) > 3) continue;
    std::vector<std::size_t> lost;
    std::vector<std::uint32_t> lost_data;
    for (std::size_t i = 0; i < total; ++i)
      if ((mask >> i & 1u) != 0) {
        lost.push_back(i);
        if (i < 5) lost_data.push_back(static_cast<std::uint32_t>(i + 1));
      }
    bool ok = false;
    const tolvex::joiner::Restored restored = restore_without(set, lost, ok, stripe);
    ASSERT_TRUE(ok) << "mask " << mask << ": " << (restored.problems.empty() ? "" : restored.problems[0]);
    ASSERT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data)) << "mask " << mask;
    EXPECT_EQ(restored.rebuilt_volumes, lost_data) << "mask " << mask;
    EXPECT_EQ(restored.recovery_used, lost_data.size()) << "mask " << mask;
    ++patterns;
  }
  EXPECT_EQ(patterns, 2 * (1u + 8 + 28 + 56));
}

// One data volume more lost than recovery volumes present: a clear
// refusal that counts them, and nothing restored.
TEST(JoinRecovery, OneLossMoreThanRecoveryFails) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 3);
  ASSERT_EQ(set.volumes.size(), 5u);
  ASSERT_EQ(set.recovery.size(), 3u);
  bool ok = true;
  tolvex::joiner::Restored restored = restore_without(set, {1, 3, 4, 6}, ok);  // data 2, 4, 5; recovery 2
  EXPECT_FALSE(ok);
  EXPECT_TRUE(restored.data.empty());
  ASSERT_EQ(restored.problems.size(), 1u);
  EXPECT_EQ(restored.problems[0],
            "volumes 2, 4 and 5 of 5 are missing or beyond repair; 2 recovery volumes are present, 1 more is needed");
  restored = restore_without(set, {0, 1, 2, 3}, ok);
  EXPECT_FALSE(ok);
  ASSERT_EQ(restored.problems.size(), 1u);
  EXPECT_EQ(restored.problems[0],
            "volumes 1, 2, 3 and 4 of 5 are missing or beyond repair; 3 recovery volumes are present, 1 more is "
            "needed");
}

// A data volume damaged beyond its repair lines is rebuilt whole.
TEST(JoinRecovery, RuinedDataVolumeIsRebuilt) {
  TempDir dir;
  RecoverySet set = make_set(dir, 14000, 1);
  ASSERT_EQ(set.volumes.size(), 5u);
  std::vector<std::string> lines = nusk_test::split_lines(set.volumes[2]);
  const std::size_t body = 1 + nusk::name_line_count(set.name.size());
  for (std::size_t i = body; i < body + 6; ++i) lines[i][3] = lines[i][3] == 'A' ? 'B' : 'A';
  set.volumes[2] = nusk_test::join_lines(lines);
  bool ok = false;
  tolvex::joiner::Restored restored = restore_without(set, {}, ok);
  ASSERT_TRUE(ok) << (restored.problems.empty() ? "" : restored.problems[0]);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
  EXPECT_EQ(restored.rebuilt_volumes, std::vector<std::uint32_t>{3});
  // Without the recovery volume it stays beyond repair.
  restored = restore_without(set, {5}, ok);
  EXPECT_FALSE(ok);
}

// Body lines [first, end) of data volume k (1-based) of the set changed,
// beyond what its repair lines rebuild.
void damage_lines(RecoverySet &set, std::size_t k, std::size_t first, std::size_t end) {
  std::vector<std::string> lines = nusk_test::split_lines(set.volumes[k - 1]);
  const std::size_t body = 1 + nusk::name_line_count(set.name.size());
  for (std::size_t i = body + first; i < body + end; ++i) lines[i][3] = lines[i][3] == 'A' ? 'B' : 'A';
  set.volumes[k - 1] = nusk_test::join_lines(lines);
}

// Damage by byte range: four of five volumes damaged beyond their repair
// lines with two recovery volumes, no more than two damaged over any byte
// (two in the first part of their bytes, two in the last), restores
// exactly, in one stripe and in stripes that cut the damaged ranges; the
// same damage over three volumes in one part fails, nothing restored.
TEST(JoinRecovery, PartlyDamagedVolumesWithinRPerRange) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 2);
  ASSERT_EQ(set.volumes.size(), 5u);
  ASSERT_EQ(set.recovery.size(), 2u);
  RecoverySet damaged = set;
  damage_lines(damaged, 1, 2, 20);
  damage_lines(damaged, 2, 4, 18);
  damage_lines(damaged, 3, 32, 48);
  damage_lines(damaged, 5, 22, 29);  // the last volume is shorter
  bool ok = true;
  tolvex::joiner::Restored restored = restore_without(damaged, {5, 6}, ok);
  ASSERT_FALSE(ok) << "the damage is beyond the inline repair";
  for (const std::size_t stripe : {std::size_t{0}, std::size_t{700}}) {
    restored = restore_without(damaged, {}, ok, stripe);
    ASSERT_TRUE(ok) << stripe << ": " << (restored.problems.empty() ? "" : restored.problems[0]);
    EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
    EXPECT_EQ(restored.rebuilt_volumes, (std::vector<std::uint32_t>{1, 2, 3, 5}));
    EXPECT_EQ(restored.recovery_used, 2u);
  }
  // A data volume lost too: the ranges damaged twice now need three.
  restored = restore_without(damaged, {3}, ok);
  EXPECT_FALSE(ok);
  // One damaged volume besides the loss fits again.
  RecoverySet one = set;
  damage_lines(one, 2, 4, 18);
  restored = restore_without(one, {3}, ok, 700);
  ASSERT_TRUE(ok) << (restored.problems.empty() ? "" : restored.problems[0]);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
  EXPECT_EQ(restored.rebuilt_volumes, (std::vector<std::uint32_t>{2, 4}));

  damage_lines(damaged, 4, 6, 16);  // three volumes damaged over the same bytes
  restored = restore_without(damaged, {}, ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(restored.data.empty());
  ASSERT_FALSE(restored.problems.empty());
  EXPECT_EQ(restored.problems.back(), "volumes 1, 2, 3, 4 and 5 of 5 are missing or beyond repair; 2 recovery volumes "
                                      "are present, 1 more is needed");
}

// Two volumes damaged beyond their repair lines over different bytes erase
// no byte twice: one recovery volume rebuilds them, not two.  With the one
// recovery volume found beyond repair, the summary and the page's advice
// (more_recovery_needed) both ask for one more; with a usable one the set
// is rebuildable.
TEST(JoinRecovery, VolumesDamagedOverDifferentBytesNeedOneRecoveryVolume) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 2);
  ASSERT_EQ(set.volumes.size(), 5u);
  RecoverySet damaged = set;
  damage_lines(damaged, 1, 2, 20);
  damage_lines(damaged, 3, 32, 48);
  std::vector<std::string> ruined = nusk_test::split_lines(set.recovery[0]);
  ruined.erase(ruined.begin() + 3, ruined.end() - 1);
  std::vector<std::string> texts = damaged.volumes;
  texts.push_back(nusk_test::join_lines(ruined));
  tolvex::joiner::Survey survey;
  ASSERT_TRUE(tolvex::joiner::survey_volumes(gather(texts), survey));
  EXPECT_EQ(tolvex::joiner::lost_volumes(survey), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(tolvex::joiner::usable_recovery(survey), 0u);
  EXPECT_TRUE(survey.rebuildable.empty());
  EXPECT_EQ(survey.recovery_needed, 1u);
  EXPECT_EQ(tolvex::joiner::more_recovery_needed(survey), 1u);
  const std::string summary = tolvex::joiner::survey_summary(survey);
  EXPECT_TRUE(summary.ends_with("; 0 of 2 recovery volumes usable, 1 more needed")) << summary;
  texts.push_back(set.recovery[1]);
  ASSERT_TRUE(tolvex::joiner::survey_volumes(gather(texts), survey));
  EXPECT_EQ(survey.rebuildable, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(tolvex::joiner::more_recovery_needed(survey), 0u);
}

// Lines a mail program drops are erasures of their bytes as changed lines
// are: the same body lines of three volumes dropped or changed (at the
// start of the body, in its middle, at its end with check and repair
// lines, all but one line, in the shorter last volume), each beyond the
// inline repair and no byte erased more than twice, restore exactly with
// two recovery volumes, and --list says so.  Each volume so dropped holds
// fewer characters than its bytes.
TEST(JoinRecovery, DroppedLinesAreErasuresAsChangedLinesAre) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 2);
  ASSERT_EQ(set.volumes.size(), 5u);
  const std::size_t body = 1 + nusk::name_line_count(set.name.size());
  const std::vector<std::string> slices = nusk_test::data_slices(set.data, set.settings);
  constexpr std::size_t to_end = 0;  // as `end`: up to the trailer
  struct Loss {
    std::size_t volume;      // 1-based
    std::size_t first, end;  // body lines
  };
  const std::vector<std::vector<Loss>> cases = {
      {{1, 0, 20}, {2, 0, 20}, {3, 30, 50}},
      {{2, 10, 30}, {3, 15, 35}, {4, 33, to_end}},
      {{1, 32, to_end}, {3, 32, to_end}, {2, 0, 20}},
      {{1, 1, to_end}, {2, 0, 20}, {3, 25, to_end}},
      {{5, 5, 20}, {1, 0, 20}, {4, 30, 50}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c)
    for (const bool dropped : {true, false}) {
      RecoverySet damaged = set;
      std::vector<std::uint32_t> rebuilt;
      for (const Loss &loss : cases[c]) {
        std::string &text = damaged.volumes[loss.volume - 1];
        std::vector<std::string> lines = nusk_test::split_lines(text);
        const std::size_t first = body + loss.first, end = loss.end == to_end ? lines.size() - 1 : body + loss.end;
        if (dropped) {
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.begin() + static_cast<std::ptrdiff_t>(end));
        } else {
          for (std::size_t i = first; i < end; ++i) lines[i][3] = lines[i][3] == 'A' ? 'B' : 'A';
        }
        text = nusk_test::join_lines(lines);
        if (dropped) {
          ASSERT_LT(text.size(), slices[loss.volume - 1].size()) << "case " << c;
        }
        rebuilt.push_back(static_cast<std::uint32_t>(loss.volume));
      }
      std::sort(rebuilt.begin(), rebuilt.end());
      bool ok = false;
      const tolvex::joiner::Restored restored = restore_without(damaged, {}, ok, c % 2 == 0 ? 0 : 700);
      ASSERT_TRUE(ok) << "case " << c << (dropped ? " dropped: " : " changed: ")
                      << (restored.problems.empty() ? "" : restored.problems.back());
      EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data)) << "case " << c;
      EXPECT_EQ(restored.rebuilt_volumes, rebuilt) << "case " << c;
      // --list counts them alike: rebuildable from two recovery volumes.
      const Gathering g = gather([&] {
        std::vector<std::string> texts = damaged.volumes;
        texts.insert(texts.end(), damaged.recovery.begin(), damaged.recovery.end());
        return texts;
      }());
      tolvex::joiner::Survey survey;
      ASSERT_TRUE(tolvex::joiner::survey_volumes(g, survey));
      EXPECT_EQ(survey.rebuildable, rebuilt) << "case " << c;
      EXPECT_EQ(survey.recovery_needed, 2u) << "case " << c;
    }
}

// Data line j of volume k (1-based) of the set made again over other
// bytes, its own check valid: a line a forger writes.
void forge_line(RecoverySet &set, std::size_t k, std::uint64_t j) {
  std::vector<std::string> lines = nusk_test::split_lines(set.volumes[k - 1]);
  nusk::VolumeFacts facts;
  std::size_t name_chars = 0;
  std::uint32_t check = 0;
  ASSERT_TRUE(nusk::parse_header_fields(tolvex::VolumeKind::data, lines[0], facts, name_chars, check));
  facts.name = set.name;
  nusk::Layout layout;
  nusk::make_layout(facts, layout);
  std::string payload = nusk_test::data_slices(set.data, set.settings)[k - 1].substr(j * layout.width, layout.width);
  payload[3] ^= 0x21;
  const std::uint64_t body_line = nusk::body_line_of_data(layout, j);
  lines[1 + nusk::name_line_count(set.name.size()) + body_line] =
      crafted::framed(nusk::binding_register(tolvex::VolumeKind::data, facts), body_line,
                      reinterpret_cast<const unsigned char *>(payload.data()), payload.size());
  set.volumes[k - 1] = nusk_test::join_lines(lines);
}

// Lines that pass their own checks over wrong bytes are erasures as soon as
// a check finds them: a forged line in a check group, beside damage beyond
// the inline repair, leaves its group's bytes to the recovery volume; one
// among the last data lines, which only the trailer's CRC-32 covers, leaves
// the whole volume to it.  Either way the file comes back exactly.
TEST(JoinRecovery, LinesThatPassTheirOwnChecksOverWrongBytesAreErasures) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 1);
  ASSERT_EQ(set.volumes.size(), 5u);
  struct Case {
    const char *what;
    std::uint64_t forged_line;  // a data line of volume 2
    bool beyond_repair;         // and body lines 30 to 45 changed
  };
  const Case cases[] = {{"in a check group", 3, true}, {"after the last check line", 45, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RecoverySet damaged = set;
    forge_line(damaged, 2, c.forged_line);
    if (c.beyond_repair) damage_lines(damaged, 2, 30, 45);
    bool ok = false;
    const tolvex::joiner::Restored restored = restore_without(damaged, {}, ok);
    ASSERT_TRUE(ok) << (restored.problems.empty() ? "" : restored.problems.back());
    EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
    EXPECT_EQ(restored.rebuilt_volumes, std::vector<std::uint32_t>{2});
  }
}

// Recovery volume k made again with a byte of its slice changed: its
// lines all pass their checks, its content is wrong.
std::string forged(const TempDir &dir, const RecoverySet &set, std::uint32_t k) {
  std::string bytes = set.bytes[k - 1];
  bytes[nusk::recovery_slice_offset(set.volumes.size()) + 5] ^= 0x5A;
  return nusk_test::recovery_text(dir.path(), set.name, set.data, k, static_cast<std::uint32_t>(set.recovery.size()),
                                  bytes, set.settings);
}

// A forged recovery volume is found by the CRC table and set aside when
// the others suffice; never a wrong file restored.
TEST(JoinRecovery, ForgedRecoveryVolumeIsSetAside) {
  TempDir dir;
  RecoverySet set = make_set(dir, 14000, 3);
  ASSERT_EQ(set.recovery.size(), 3u);
  set.recovery[0] = forged(dir, set, 1);
  ASSERT_FALSE(set.recovery[0].empty());
  bool ok = false;
  tolvex::joiner::Restored restored = restore_without(set, {4}, ok);  // data volume 5
  ASSERT_TRUE(ok) << (restored.problems.empty() ? "" : restored.problems[0]);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
  EXPECT_EQ(restored.rebuilt_volumes, std::vector<std::uint32_t>{5});
  ASSERT_EQ(restored.notes.size(), 1u);
  EXPECT_EQ(restored.notes[0], "recovery volume 1 of 3 (text 5): the volumes rebuilt with it did not match their "
                               "CRC-32, and without it they do; set aside");
  // The restore's account of each recovery volume it read: the forged one
  // set aside, with why.
  ASSERT_EQ(restored.recovery.size(), 3u);
  EXPECT_EQ(restored.recovery[0].volume_no, 1u);
  EXPECT_EQ(restored.recovery[0].state, tolvex::joiner::VolumeState::beyond_repair);
  EXPECT_EQ(restored.recovery[0].faults,
            std::vector<std::string>{"the volumes rebuilt with it did not match their CRC-32, and without it they do"});
  EXPECT_EQ(restored.recovery[1].state, tolvex::joiner::VolumeState::complete);
  EXPECT_EQ(restored.recovery[2].state, tolvex::joiner::VolumeState::complete);
  EXPECT_EQ(restored.volumes[4].state, tolvex::joiner::VolumeState::missing);

  // Two lost, the forged one among the two recovery volumes present: no
  // other choice, so nothing is restored.
  restored = restore_without(set, {1, 3, 7}, ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(restored.data.empty());
  ASSERT_EQ(restored.problems.size(), 1u);
  EXPECT_EQ(restored.problems[0], "volumes 2 and 4 of 5 could not be rebuilt: the result does not match the CRC-32 "
                                  "its recovery volumes give");

  // With three lost and all three needed, the same.
  restored = restore_without(set, {0, 1, 2}, ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(restored.data.empty());
}

// CRC-32 joins linearly: the last entry of `table` made such that the
// table joins to the file's CRC-32 again, whatever the others are.
void join_to_the_file(const RecoverySet &set, std::vector<std::uint32_t> &table) {
  const std::vector<std::string> slices = nusk_test::data_slices(set.data, set.settings);
  std::uint32_t before_last = 0;
  for (std::size_t d = 0; d + 1 < slices.size(); ++d)
    before_last = tolvex::joined_crc32(before_last, table[d], slices[d].size());
  table.back() = nusk_test::crc32_of(set.data) ^ tolvex::joined_crc32(before_last, 0, slices.back().size());
}

// Writes `table` as the CRC table of a recovery volume's bytes.
void put_table(std::string &bytes, const std::vector<std::uint32_t> &table) {
  for (std::size_t d = 0; d < table.size(); ++d)
    for (std::size_t b = 0; b < 4; ++b)
      bytes[nusk::recovery_head_bytes + 4 * d + b] = static_cast<char>(table[d] >> (8 * b));
}

// A recovery volume forged in its slice and in the CRC table entry of the
// lost volume alike, so that the volume rebuilt from it matches the table:
// a table that no longer joins to the file's CRC-32, or one whose entry
// for the last volume (present) was fixed up so that it joins again, is
// set aside before anything is rebuilt from it, and no byte of a wrong
// volume reaches the sink.
TEST(JoinRecovery, RecoveryVolumeWhoseTableDoesNotGiveTheFileIsSetAside) {
  for (const bool fixed_up : {false, true}) {
    TempDir dir;
    RecoverySet set = make_set(dir, 14000, 1);
    const std::size_t lost = 2, at = 7, count = set.volumes.size();
    const std::vector<std::string> slices = nusk_test::data_slices(set.data, set.settings);
    std::string bytes = set.bytes[0];
    bytes[nusk::recovery_slice_offset(count) + at] ^= 0x5A;
    std::string wrong = slices[lost];
    wrong[at] ^= 0x5A;
    std::vector<std::uint32_t> table;
    for (const std::string &slice : slices) table.push_back(nusk_test::crc32_of(slice));
    table[lost] = nusk_test::crc32_of(wrong);
    if (fixed_up) join_to_the_file(set, table);
    put_table(bytes, table);
    set.recovery[0] = nusk_test::recovery_text(dir.path(), set.name, set.data, 1, 1, bytes, set.settings);
    ASSERT_FALSE(set.recovery[0].empty());

    tolvex::joiner::Gathering gathering;
    for (std::size_t i = 0; i < count; ++i)
      if (i != lost) tolvex::joiner::gather_text(gathering, "text " + std::to_string(i + 1), set.volumes[i]);
    tolvex::joiner::gather_text(gathering, "recovery", set.recovery[0]);
    tolvex::joiner::RestoreOptions options;
    nusk_test::give_rebuild_spool(options);
    std::string sent;
    options.target = tolvex::joiner::RestoreTarget::file;
    options.sink = [&](const unsigned char *data, std::size_t n) {
      sent.append(reinterpret_cast<const char *>(data), n);
      return 0;
    };
    tolvex::joiner::Restored restored;
    EXPECT_FALSE(tolvex::joiner::restore(gathering, options, restored));
    EXPECT_TRUE(sent == set.data.substr(0, sent.size())) << "a wrong byte was sent";  // only the volumes before the lost one
    ASSERT_FALSE(restored.notes.empty());
    EXPECT_EQ(restored.notes[0], fixed_up ? "recovery volume 1 of 1 (recovery): its CRC table does not give data "
                                            "volume 5 its own CRC-32; set aside"
                                          : "recovery volume 1 of 1 (recovery): its CRC table does not give the "
                                            "file's CRC-32; set aside");
  }
}

// Recovery volumes that verify line by line but hold wrong content only
// block the rebuild while a choice of genuine ones is left to try: two
// wrong slices ahead of a sufficient genuine volume; two volumes agreeing
// on a forged CRC table (one that joins to the file's CRC-32 and gives the
// present volumes their own CRCs) against two genuine ones.  Each choice
// is a pass over the stripes: at most 32 are tried, and a note says when
// that bound left choices untried.
TEST(JoinRecovery, WrongRecoveryVolumesAreSetAsideWhileOthersAreTried) {
  struct Case {
    const char *what;
    std::uint32_t recovery;
    std::vector<std::size_t> lost;          // data volumes, 0-based
    std::vector<std::uint32_t> wrong_slice;  // recovery volumes, 1-based
    std::vector<std::uint32_t> forged_table;
    bool restored;
    std::vector<std::uint32_t> set_aside;
  };
  const Case cases[] = {
      {"two wrong slices first", 3, {1}, {1, 2}, {}, true, {1, 2}},
      {"two agree on a forged table", 4, {3, 4}, {}, {1, 2}, true, {1, 2}},
      {"more choices than are tried", 8, {0, 1, 2, 3}, {1, 2, 3, 4}, {}, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RecoverySet set = make_set(dir, 14000, c.recovery);
    ASSERT_EQ(set.volumes.size(), 5u);
    ASSERT_EQ(set.recovery.size(), c.recovery);
    std::vector<std::uint32_t> table;
    for (const std::string &slice : nusk_test::data_slices(set.data, set.settings))
      table.push_back(nusk_test::crc32_of(slice));
    table[c.lost.front()] ^= 0x00C0FFEE;
    join_to_the_file(set, table);
    for (std::uint32_t k = 1; k <= c.recovery; ++k) {
      const bool wrong_slice = std::count(c.wrong_slice.begin(), c.wrong_slice.end(), k) != 0;
      const bool forged_table = std::count(c.forged_table.begin(), c.forged_table.end(), k) != 0;
      if (!wrong_slice && !forged_table) continue;
      std::string bytes = set.bytes[k - 1];
      if (wrong_slice) bytes[nusk::recovery_slice_offset(set.volumes.size()) + 5] ^= 0x5A;
      if (forged_table) put_table(bytes, table);
      set.recovery[k - 1] = nusk_test::recovery_text(dir.path(), set.name, set.data, k, c.recovery, bytes, set.settings);
      ASSERT_FALSE(set.recovery[k - 1].empty());
    }
    bool ok = !c.restored;
    const tolvex::joiner::Restored restored = restore_without(set, c.lost, ok);
    ASSERT_EQ(ok, c.restored) << (restored.problems.empty() ? "" : restored.problems.back());
    std::vector<std::uint32_t> set_aside;
    for (const tolvex::joiner::SurveyedVolume &v : restored.recovery)
      if (v.state == VolumeState::beyond_repair) set_aside.push_back(v.volume_no);
    if (c.restored) {
      EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
      EXPECT_EQ(set_aside, c.set_aside);
      EXPECT_EQ(restored.notes.size(), c.set_aside.size());
    } else {
      EXPECT_TRUE(restored.data.empty());
      EXPECT_NE(std::find(restored.notes.begin(), restored.notes.end(),
                          "32 choices of recovery volumes were tried, the most one restore tries; the others were not"),
                restored.notes.end());
    }
  }
}

// A recovery volume that cannot be used is set aside or refused with why,
// and one that can rebuilds the lost volume: one damaged beyond its repair
// lines, one of a cut of the same file into fewer volumes (its key, CRC
// table and slice those of that set).
TEST(JoinRecovery, UnusableRecoveryVolumesAreSetAsideWithWhy) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 2);
  ASSERT_EQ(set.volumes.size(), 5u);
  TempDir other_dir;
  const RecoverySet fewer = make_set(other_dir, 14000, 1, 100);
  ASSERT_LT(fewer.volumes.size(), set.volumes.size());
  std::vector<std::string> damaged = nusk_test::split_lines(set.recovery[0]);
  damaged.erase(damaged.begin() + 3, damaged.end() - 1);
  struct Case {
    const char *what;
    std::string unusable;
    std::string why;
  };
  const Case cases[] = {
      {"damaged", nusk_test::join_lines(damaged), "are damaged or missing"},
      {"of fewer volumes", fewer.recovery[0], "recovery volume 1 of 1 of r.bin was cut from the same file with other "
                                               "settings; refused"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> texts = set.volumes;
    texts.erase(texts.begin() + 2);  // volume 3 lost
    texts.push_back(c.unusable);
    texts.push_back(set.recovery[1]);
    bool ok = false;
    const tolvex::joiner::Restored restored = nusk_test::restore_texts(texts, &ok);
    ASSERT_TRUE(ok) << (restored.problems.empty() ? "" : restored.problems[0]);
    EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
    ASSERT_EQ(restored.notes.size(), 1u);
    EXPECT_NE(restored.notes[0].find(c.why), std::string::npos) << restored.notes[0];
  }
}

// tolvex-join takes recovery volumes named beside the data volumes, says
// which volumes it rebuilt, and with too few writes nothing.
TEST(JoinRecovery, ProgramRebuildsAndSaysSo) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 1);
  ASSERT_EQ(set.volumes.size(), 5u);
  ASSERT_EQ(set.recovery.size(), 1u);
  test_support::write_file(dir.path() + "/r.bin.R01", set.recovery[0]);
  const std::string join = "cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join");
  // Named alone, a volume brings the recovery volume beside it: it rebuilds
  // a volume found ruined, then one missing.
  std::vector<std::string> lines = nusk_test::split_lines(set.volumes[2]);
  for (std::size_t i = 3; i < 12; ++i) lines[i][3] = lines[i][3] == 'A' ? 'B' : 'A';
  test_support::write_file(dir.path() + "/r.bin.I03", nusk_test::join_lines(lines));
  EXPECT_EQ(nusk_test::run(join + " r.bin.I01 >out.txt 2>err.txt"), 0);
  EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(dir.path() + "/r.bin"), set.data));
  EXPECT_NE(test_support::read_file(dir.path() + "/out.txt").find("(volume 3 rebuilt from 1 recovery volume)\n"),
            std::string::npos);
  ASSERT_EQ(std::remove((dir.path() + "/r.bin").c_str()), 0);
  ASSERT_EQ(std::remove((dir.path() + "/r.bin.I03").c_str()), 0);
  EXPECT_EQ(nusk_test::run(join + " r.bin.I01 >out.txt 2>err.txt"), 0);
  EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(dir.path() + "/r.bin"), set.data));
  ASSERT_EQ(std::remove((dir.path() + "/r.bin").c_str()), 0);

  EXPECT_EQ(nusk_test::run(join + " r.bin.I01 r.bin.I02 r.bin.I04 r.bin.I05 r.bin.R01 >out.txt 2>err.txt"), 0);
  EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(dir.path() + "/r.bin"), set.data));
  const std::string out = test_support::read_file(dir.path() + "/out.txt");
  EXPECT_NE(out.find("verified (volume 3 rebuilt from 1 recovery volume)\n"), std::string::npos) << out;
  EXPECT_EQ(test_support::read_file(dir.path() + "/err.txt"), "");
  // To standard output, through a pipe; the rebuild's spool lies in the
  // temporary directory and is gone afterwards.
  const std::string temp = dir.path() + "/temp";
  std::filesystem::create_directory(temp);
  EXPECT_EQ(nusk_test::run("cd '" + dir.path() + "' && env -u TEMP -u TMP TMPDIR='" + temp + "' " + nusk_test::bin("tolvex-join") +
                           " -o - r.bin.I01 r.bin.I02 r.bin.I04 r.bin.I05 r.bin.R01 2>err.txt | cat >piped.bin"),
            0);
  EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(dir.path() + "/piped.bin"), set.data));
  EXPECT_TRUE(std::filesystem::is_empty(temp));
  // From standard input, the recovery volume among the others in one text.
  EXPECT_EQ(nusk_test::run("cd '" + dir.path() + "' && cat r.bin.I01 r.bin.R01 r.bin.I02 r.bin.I04 r.bin.I05 | " +
                           nusk_test::bin("tolvex-join") + " -o stdin.bin - >out.txt 2>err.txt"),
            0);
  EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(dir.path() + "/stdin.bin"), set.data));
  EXPECT_NE(test_support::read_file(dir.path() + "/out.txt").find("(volume 3 rebuilt from 1 recovery volume)\n"),
            std::string::npos);

  ASSERT_EQ(std::remove((dir.path() + "/r.bin").c_str()), 0);
  ASSERT_EQ(std::remove((dir.path() + "/r.bin.I02").c_str()), 0);
  EXPECT_EQ(nusk_test::run(join + " r.bin.I01 r.bin.I04 r.bin.I05 r.bin.R01 >out.txt 2>err.txt"), 1);
  EXPECT_EQ(test_support::read_file(dir.path() + "/err.txt"),
            "tolvex-join: volumes 2 and 3 of 5 are missing or beyond repair; 1 recovery volume is present, 1 more "
            "is needed\ntolvex-join: nothing was written\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/r.bin"));
}

// Every data volume but the short last one lost: the output file cannot
// hold the volumes at their places before one of the full size is found,
// so the rebuild works in the spool and the file comes back exactly.
TEST(JoinRecovery, ProgramRebuildsAllButTheLastVolume) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 4);
  ASSERT_EQ(set.volumes.size(), 5u);
  ASSERT_EQ(set.recovery.size(), 4u);
  ASSERT_LT(nusk_test::data_slices(set.data, set.settings).back().size(),
            nusk_test::data_slices(set.data, set.settings)[0].size());
  for (std::uint32_t k = 1; k <= 4; ++k) {
    ASSERT_EQ(std::remove((dir.path() + "/r.bin" + nusk_test::extension(k)).c_str()), 0);
    test_support::write_file(dir.path() + "/r.bin" + tolvex::volume_extension(tolvex::VolumeKind::recovery, k).data(),
                             set.recovery[k - 1]);
  }
  EXPECT_EQ(nusk_test::run("cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") +
                           " -o back.bin r.bin.I05 >out.txt 2>err.txt"),
            0)
      << test_support::read_file(dir.path() + "/err.txt");
  EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(dir.path() + "/back.bin"), set.data));
  EXPECT_NE(test_support::read_file(dir.path() + "/out.txt").find("(volumes 1, 2, 3 and 4 rebuilt from 4 recovery volumes)"),
            std::string::npos)
      << test_support::read_file(dir.path() + "/out.txt");
}

// Every header of a set, data and recovery, claims a CRC-16 the file does
// not have (each header's own check made again): with a volume lost and
// rebuilt, the file fails its CRC-16 whether it is rebuilt in the output
// file or streamed, exit 1, nothing under the name.
TEST(JoinRecovery, ProgramRefusesARebuiltFileOfAnotherCrc16) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 1);
  ASSERT_EQ(set.volumes.size(), 5u);
  const auto wrong_crc16 = [&](const std::string &text, bool recovery) {
    std::vector<std::string> lines = nusk_test::split_lines(text);
    nusk::VolumeFacts facts;
    std::size_t name_chars = 0;
    std::uint32_t check = 0;
    EXPECT_TRUE(recovery ? nusk::parse_header_fields(tolvex::VolumeKind::recovery, lines[0], facts, name_chars, check)
                         : nusk::parse_header_fields(tolvex::VolumeKind::data, lines[0], facts, name_chars, check));
    facts.name = set.name;
    facts.file_crc16 ^= 0x0101;
    lines[0] = recovery ? nusk::header_line(tolvex::VolumeKind::recovery, facts)
                        : nusk::header_line(tolvex::VolumeKind::data, facts);
    return nusk_test::join_lines(lines);
  };
  for (std::uint32_t k = 1; k <= 5; ++k)
    test_support::write_file(dir.path() + "/r.bin" + nusk_test::extension(k), wrong_crc16(set.volumes[k - 1], false));
  test_support::write_file(dir.path() + "/r.bin.R01", wrong_crc16(set.recovery[0], true));
  ASSERT_EQ(std::remove((dir.path() + "/r.bin.I03").c_str()), 0);
  for (const char *output : {"back.bin", "-"}) {
    EXPECT_EQ(nusk_test::run("cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") + " -o " + output +
                             " r.bin.I01 >out.txt 2>err.txt"),
              1)
        << output;
    EXPECT_NE(test_support::read_file(dir.path() + "/err.txt").find("does not match its length and CRCs"),
              std::string::npos)
        << output << ": " << test_support::read_file(dir.path() + "/err.txt");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/back.bin"));
  }
}

// Streamed, a volume after a lost one goes out from the spool only when
// its own checks cover every byte: without its trailer (and with data lines
// past its last check line) it is not sent, though the whole file's CRCs
// would verify it, and nothing after the volumes before the lost one went
// out.
TEST(JoinRecovery, StreamedFromTheSpoolOnlyVolumesTheirOwnChecksCover) {
  TempDir dir;
  RecoverySet set = make_set(dir, 14000, 1);
  ASSERT_EQ(set.volumes.size(), 5u);
  std::vector<std::string> lines = nusk_test::split_lines(set.volumes[3]);
  lines.pop_back();  // volume 4's trailer
  set.volumes[3] = nusk_test::join_lines(lines);
  std::vector<std::string> texts = set.volumes;
  texts.erase(texts.begin() + 1);  // volume 2 lost
  texts.push_back(set.recovery[0]);
  tolvex::joiner::Gathering gathering;
  for (std::size_t i = 0; i < texts.size(); ++i)
    tolvex::joiner::gather_text(gathering, "text " + std::to_string(i + 1), texts[i]);
  tolvex::joiner::RestoreOptions options;
  nusk_test::give_rebuild_spool(options);
  std::string sent;
  options.target = tolvex::joiner::RestoreTarget::stream;
  options.sink = [&](const unsigned char *data, std::size_t n) {
    sent.append(reinterpret_cast<const char *>(data), n);
    return 0;
  };
  tolvex::joiner::Restored restored;
  EXPECT_FALSE(tolvex::joiner::restore(gathering, options, restored));
  EXPECT_EQ(sent, set.data.substr(0, nusk_test::data_slices(set.data, set.settings)[0].size()));
  ASSERT_EQ(restored.problems.size(), 1u);
  EXPECT_EQ(restored.problems[0], "volume 4 of 5 (text 3): neither its trailer's CRC-32 nor its check lines cover all "
                                  "of its bytes, so it was not sent");
  EXPECT_EQ(restored.unsent_problem, 0u);
}

// --list shows the recovery volumes and what they would rebuild; --check
// rebuilds and writes nothing.
TEST(JoinRecovery, ListAndCheckTellTheRecoveryVolumes) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 2);
  ASSERT_EQ(set.volumes.size(), 5u);
  ASSERT_EQ(set.recovery.size(), 2u);
  test_support::write_file(dir.path() + "/r.bin.R01", set.recovery[0]);
  test_support::write_file(dir.path() + "/r.bin.R02", set.recovery[1]);
  ASSERT_EQ(std::remove((dir.path() + "/r.bin.I03").c_str()), 0);
  const std::string join = "cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join");
  EXPECT_EQ(nusk_test::run(join + " --list r.bin.I01 r.bin.I02 r.bin.I04 r.bin.I05 r.bin.R01 r.bin.R02 >out.txt"), 0);
  std::string out = test_support::read_file(dir.path() + "/out.txt");
  EXPECT_NE(out.find("volume 3 of 5: missing\nvolume 4 of 5"), std::string::npos) << out;
  EXPECT_NE(out.find("recovery volume 1 of 2: r.bin.R01: complete\nrecovery volume 2 of 2: r.bin.R02: complete\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n4 of 5 volumes present; 3 rebuildable from 1 of 2 recovery volumes\n"), std::string::npos)
      << out;

  EXPECT_EQ(nusk_test::run(join + " --check r.bin.I01 r.bin.I02 r.bin.I04 r.bin.I05 r.bin.R01 >out.txt"), 0);
  out = test_support::read_file(dir.path() + "/out.txt");
  EXPECT_NE(out.find("would be restored: 14000 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("verified (volume 3 rebuilt from 1 recovery volume)\n"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/r.bin"));

  // Recovery volumes beside a named volume are found: R02 among them.
  ASSERT_EQ(std::remove((dir.path() + "/r.bin.I02").c_str()), 0);
  EXPECT_EQ(nusk_test::run(join + " --list r.bin.I01 >out.txt"), 0);
  out = test_support::read_file(dir.path() + "/out.txt");
  EXPECT_NE(out.find("\n3 of 5 volumes present; 2 and 3 rebuildable from 2 of 2 recovery volumes\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(std::remove((dir.path() + "/r.bin.R02").c_str()), 0);
  EXPECT_EQ(nusk_test::run(join + " --list r.bin.I01 r.bin.I04 r.bin.I05 r.bin.R01 >out.txt"), 0);
  out = test_support::read_file(dir.path() + "/out.txt");
  EXPECT_NE(out.find("\n3 of 5 volumes present; volumes 2 and 3 missing; 1 of 2 recovery volumes usable, 1 more "
                     "needed\n"),
            std::string::npos)
      << out;
}

// Recovery volumes come through mail as data volumes do: an mbox whose
// messages carry the volumes as base64 attachments, one data volume lost.
TEST(JoinRecovery, RecoveryVolumesInAMailbox) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 2);
  ASSERT_EQ(set.volumes.size(), 5u);
  ASSERT_EQ(set.recovery.size(), 2u);
  std::vector<std::string> sent = set.volumes;
  sent.erase(sent.begin() + 1);
  sent.insert(sent.end(), set.recovery.begin(), set.recovery.end());
  std::string mbox;
  for (std::size_t i = 0; i < sent.size(); ++i)
    mbox += "From sender Mon Jan  1 00:00:00 2024\nSubject: part " + std::to_string(i + 1) +
            "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
            "a volume\n--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
            nusk_test::base64_of(sent[i], 76) + "\n--b--\n\n";
  bool ok = false;
  const tolvex::joiner::Restored restored = nusk_test::restore_texts({mbox}, &ok);
  ASSERT_TRUE(ok) << (restored.problems.empty() ? "" : restored.problems[0]);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
  EXPECT_EQ(restored.rebuilt_volumes, std::vector<std::uint32_t>{2});
}

// All volumes in one text, one after another, one data volume left out:
// the recovery volumes' markers bound the data volumes' lines as theirs do.
TEST(JoinRecovery, RecoveryVolumesInOneText) {
  TempDir dir;
  const RecoverySet set = make_set(dir, 14000, 1);
  ASSERT_EQ(set.volumes.size(), 5u);
  const std::string text =
      set.volumes[0] + set.recovery[0] + set.volumes[1] + set.volumes[3] + set.volumes[4];
  bool ok = false;
  const tolvex::joiner::Restored restored = nusk_test::restore_texts({text}, &ok);
  ASSERT_TRUE(ok) << (restored.problems.empty() ? "" : restored.problems[0]);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
  EXPECT_EQ(restored.rebuilt_volumes, std::vector<std::uint32_t>{3});
}

// Random losses of R volumes in large sets: 250 data volumes with 6
// recovery volumes, 211 with 45.
TEST(JoinRecovery, RandomLossesInLargeSets) {
  struct Shape {
    std::size_t data_volumes;
    std::uint32_t recovery;
    int patterns;
  };
  for (const Shape shape : {Shape{250, 6, 4}, Shape{211, 45, 2}}) {
    TempDir dir;
    const std::size_t capacity = nusk_test::plan_capacity({'n', false, 30, 10});
    const RecoverySet set = make_set(dir, (shape.data_volumes - 1) * capacity + capacity / 3, shape.recovery, 30);
    ASSERT_EQ(set.volumes.size(), shape.data_volumes);
    ASSERT_EQ(set.recovery.size(), shape.recovery);
    std::mt19937 random(shape.recovery);
    for (int p = 0; p < shape.patterns; ++p) {
      std::vector<std::size_t> all(shape.data_volumes + shape.recovery);
      std::iota(all.begin(), all.end(), std::size_t{0});
      std::shuffle(all.begin(), all.end(), random);
      std::vector<std::size_t> lost(all.begin(), all.begin() + shape.recovery);
      std::vector<std::uint32_t> lost_data;
      for (std::size_t i : lost)
        if (i < shape.data_volumes) lost_data.push_back(static_cast<std::uint32_t>(i + 1));
      std::sort(lost_data.begin(), lost_data.end());
      bool ok = false;
      const tolvex::joiner::Restored restored = restore_without(set, lost, ok);
      ASSERT_TRUE(ok) << (restored.problems.empty() ? "" : restored.problems[0]);
      EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
      EXPECT_EQ(restored.rebuilt_volumes, lost_data);
    }
  }
}

// When no data volume left has a readable header, the file's name and
// CRC-16 come from a recovery volume's header.
TEST(JoinRecovery, NameFromARecoveryHeader) {
  TempDir dir;
  RecoverySet set = make_set(dir, 14000, 1);
  ASSERT_EQ(set.volumes.size(), 5u);
  const std::size_t header_lines = 1 + nusk::name_line_count(set.name.size());
  for (std::string &text : set.volumes) {
    std::vector<std::string> lines = nusk_test::split_lines(text);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(header_lines));
    text = nusk_test::join_lines(lines);
  }
  bool ok = false;
  tolvex::joiner::Restored restored = restore_without(set, {3}, ok);
  ASSERT_TRUE(ok) << (restored.problems.empty() ? "" : restored.problems[0]);
  EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(restored.data), set.data));
  EXPECT_EQ(restored.file.name, set.name);
  EXPECT_EQ(restored.file.file_crc16, nusk_test::crc16_of(set.data));
  EXPECT_EQ(restored.file.volume_count, 5u);
  // Without the recovery volume no header is left.
  restored = restore_without(set, {5}, ok);
  EXPECT_FALSE(ok);
}

}  // namespace
