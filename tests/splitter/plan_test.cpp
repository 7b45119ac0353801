// Source bytes per volume and the number of volumes.
#include "splitter/volume_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "nusk/format.h"

namespace tolvex::splitter {
namespace {

RunSettings settings_for(char mode, std::uint32_t lines = 500, std::uint32_t interval = 200, bool no_repair = false) {
  RunSettings settings;
  settings.mode = mode;
  settings.lines_per_volume = lines;
  settings.check_interval = interval;
  settings.no_repair_lines = no_repair;
  return settings;
}

std::uint32_t ceiling_division(std::uint64_t length, std::uint64_t capacity) {
  return static_cast<std::uint32_t>((length + capacity - 1) / capacity);
}

TEST(UnitWidth, ByMode) {
  EXPECT_EQ(unit_width('7'), 60u);
  EXPECT_EQ(unit_width('s'), 70u);
  EXPECT_EQ(unit_width('8'), 66u);
  EXPECT_EQ(unit_width('n'), 66u);
  EXPECT_EQ(unit_width('x'), 66u);
}

struct PlanCase {
  char mode;
  std::uint32_t lines;
  std::uint32_t interval;
  bool no_repair;
  std::uint32_t capacity;
  std::uint32_t volume_count;  // of a 100000-byte source
  std::uint32_t last_volume;   // bytes in its last volume
};

TEST(PlanVolumes, HundredThousandByteSource) {
  const std::array<PlanCase, 24> cases = {{
      // Defaults: 492 lines.
      {'7', 500, 200, false, 28440, 4, 14680},
      {'8', 500, 200, false, 31416, 4, 5752},
      {'n', 500, 200, false, 31416, 4, 5752},
      {'s', 500, 200, false, 33320, 4, 40},
      {'7', 500, 200, true, 29640, 4, 11080},
      {'8', 500, 200, true, 32604, 4, 2188},
      {'n', 500, 200, true, 32604, 4, 2188},
      {'s', 500, 200, true, 34580, 3, 30840},
      // The smallest volume: 14 lines.
      {'7', 20, 200, false, 720, 139, 640},
      {'8', 20, 200, false, 792, 127, 208},
      {'n', 20, 200, false, 792, 127, 208},
      {'s', 20, 200, false, 840, 120, 40},
      {'7', 20, 200, true, 960, 105, 160},
      {'8', 20, 200, true, 1056, 95, 736},
      {'n', 20, 200, true, 1056, 95, 736},
      {'s', 20, 200, true, 1120, 90, 320},
      // 989 lines, 30 of them reserved.
      {'n', 1000, 200, false, 63294, 2, 36706},
      // 444 lines, 14 reserved.
      {'n', 500, 10, false, 28380, 4, 14860},
      // 4 lines, 2 reserved.
      {'n', 20, 2, false, 132, 758, 76},
      {'n', 20, 2, true, 396, 253, 208},
      // A -t larger than -m takes no line.
      {'n', 20, 1000, false, 792, 127, 208},
      // 66 lines fill exactly one block of the width: 4 reserved.
      {'n', 72, 200, false, 4092, 25, 1792},
      // 65 lines: still one block, 2 reserved.
      {'n', 71, 200, false, 4158, 25, 208},
      // 60 lines in mode 7 are one block, 4 reserved.
      {'7', 66, 200, false, 3360, 30, 2560},
  }};
  for (const PlanCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " m " << c.lines << " t " << c.interval
                                    << (c.no_repair ? " -i" : ""));
    const VolumePlan plan = plan_volumes(settings_for(c.mode, c.lines, c.interval, c.no_repair), 100000);
    EXPECT_TRUE(plan.defined);
    EXPECT_EQ(plan.capacity, c.capacity);
    EXPECT_EQ(plan.volume_count, c.volume_count);
    // The expectations hold together: full volumes and the last one make up
    // the source.
    EXPECT_EQ(std::uint64_t{c.volume_count - 1} * c.capacity + c.last_volume, 100000u);
    EXPECT_GT(c.last_volume, 0u);
    EXPECT_LE(c.last_volume, c.capacity);
  }
}

TEST(PlanVolumes, CountIsTheLengthDividedByTheCapacityRoundedUp) {
  struct Case {
    std::uint32_t length;
    std::uint32_t volume_count;
  };
  const std::array<Case, 8> cases = {{
      {0, 0}, {1, 1}, {31415, 1}, {31416, 1}, {31417, 2}, {62832, 2}, {62833, 3}, {100000, 4},
  }};
  for (const Case &c : cases) {
    const VolumePlan plan = plan_volumes(settings_for('n'), c.length);
    EXPECT_TRUE(plan.defined);
    EXPECT_EQ(plan.capacity, 31416u);
    EXPECT_EQ(plan.volume_count, c.volume_count) << "length " << c.length;
  }
}

TEST(PlanVolumes, LengthsNear4GiBDoNotWrap) {
  for (std::uint32_t length : {4294967295u, 4294967295u - 31415u, 4294967295u - 31416u * 3u}) {
    for (const RunSettings &settings : {settings_for('n'), settings_for('7', 20), settings_for('s', 500, 200, true)}) {
      const VolumePlan plan = plan_volumes(settings, length);
      ASSERT_TRUE(plan.defined);
      EXPECT_EQ(plan.volume_count, ceiling_division(length, plan.capacity))
          << "length " << length << " capacity " << plan.capacity;
    }
  }
  // 31416 × 136712 = 4,294,944,192, which falls 23,103 short of 4,294,967,295.
  EXPECT_EQ(plan_volumes(settings_for('n'), 4294967295u).volume_count, 136713u);
}

TEST(PlanVolumes, LargestVolumesThatStillFit) {
  // m 70,000,000 in mode 7: 69,649,994 lines, 2 × 1,160,833 + 2 reserved,
  // 67,328,326 × 60 = 4,039,699,560 bytes, above 2^31 but within 32 bits.
  const VolumePlan plan = plan_volumes(settings_for('7', 70000000), 4294967295u);
  EXPECT_TRUE(plan.defined);
  EXPECT_EQ(plan.capacity, 4039699560u);
  EXPECT_EQ(plan.volume_count, 2u);
  EXPECT_EQ(plan_volumes(settings_for('7', 70000000), 4039699560u).volume_count, 1u);
}

// The plan and the volume format count the same lines.  A full volume of
// the plan's capacity is whole data lines; with the longest name it has at
// most -m lines (two more without repair lines, which give the last
// block's two lines to data); and that bound is reached at some -m, so the
// plan keeps back no more than the format needs.
TEST(PlanVolumes, FullVolumesHaveTheLinesThePlanCounted) {
  struct Case {
    char mode;
    bool no_repair;
    std::uint32_t interval;
    std::int64_t most_over;  // lines past -m at the worst -m from 20 to 3000
  };
  const std::array<Case, 12> cases = {{
      {'7', false, 200, 0}, {'8', false, 200, 0}, {'n', false, 200, 0}, {'s', false, 200, 0},
      {'7', false, 60, 0},  {'n', false, 66, 0},  {'s', false, 70, 0},  {'7', true, 200, 2},
      {'8', true, 200, 2},  {'n', true, 66, 2},   {'s', true, 1000, 2}, {'7', true, 7, 2},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " t " << c.interval << (c.no_repair ? " -i" : ""));
    nusk::VolumeFacts full;  // a volume as long as the plan's capacity
    full.mode = c.mode;
    full.no_repair = c.no_repair;
    full.check_interval = c.interval;
    std::int64_t most_over = INT64_MIN;
    for (std::uint32_t lines = min_lines_per_volume; lines <= 3000; ++lines) {
      const VolumePlan plan = plan_volumes(settings_for(c.mode, lines, c.interval, c.no_repair), 100000);
      ASSERT_TRUE(plan.defined) << lines;
      full.volume_length = plan.capacity;
      nusk::Layout layout;
      ASSERT_TRUE(nusk::make_layout(full, layout));
      ASSERT_EQ(layout.data_lines * unit_width(c.mode), plan.capacity) << lines;
      const std::int64_t over = static_cast<std::int64_t>(nusk::volume_lines(layout, nusk::max_name_bytes)) - lines;
      ASSERT_LE(over, c.most_over) << lines;
      most_over = std::max(most_over, over);
    }
    EXPECT_EQ(most_over, c.most_over);
  }
}

TEST(PlanVolumes, SettingsThatGiveNoPlan) {
  const std::array<RunSettings, 9> cases = {
      // -t0 would divide by zero.
      settings_for('n', 500, 0),
      settings_for('n', 500, 0, true),
      // -t1 takes every line.
      settings_for('n', 500, 1),
      settings_for('7', 20, 1, true),
      // Too many lines for a signed 32-bit count.
      settings_for('n', 4294967295u, 200),
      settings_for('7', 4294967295u, 200, true),
      // The line count fits, the capacity does not: 69,649,994 lines,
      // 2 × 1,055,303 + 2 reserved, 67,539,388 × 66 = 4,457,599,608 bytes.
      settings_for('n', 70000000, 200),
      settings_for('s', 70000000, 200),
      // Two lines, both reserved: a capacity of 0 would leave the count
      // without a value.
      settings_for('n', 10, 5),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    for (std::uint32_t length : {0u, 1u, 100000u, 4294967295u}) {
      const VolumePlan plan = plan_volumes(cases[i], length);
      EXPECT_FALSE(plan.defined);
      EXPECT_EQ(plan.capacity, 0u);
      EXPECT_EQ(plan.volume_count, 0u);
    }
  }
}

// The -m told to a person: the smallest that fits the limit (every -m below
// it needs more volumes), and the largest that makes two (the next one
// makes one).
TEST(PlanAdvice, LinesThatFitAndLinesThatSplit) {
  const struct {
    RunSettings settings;
    std::uint32_t length;
  } cases[] = {
      {settings_for('n', 20), 200000},         {settings_for('s', 1000), 734003200},
      {settings_for('7', 500, 7, true), 5000000}, {settings_for('8', 300, 2), 123457},
      {settings_for('n'), 4000000000u},         {settings_for('s', 1000, 200, true), 3000000000u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    RunSettings at = c.settings;
    const std::uint32_t within = lines_within(c.settings, c.length, max_volumes);
    ASSERT_GT(within, min_lines_per_volume);
    at.lines_per_volume = within;
    EXPECT_LE(plan_volumes(at, c.length).volume_count, max_volumes);
    for (std::uint32_t lines = min_lines_per_volume; lines < within; lines += 1 + (within - lines) / 50) {
      at.lines_per_volume = lines;
      EXPECT_GT(plan_volumes(at, c.length).volume_count, max_volumes) << lines;
    }
    const std::uint32_t two = lines_for_two(c.settings, c.length);
    at.lines_per_volume = two;
    EXPECT_GE(plan_volumes(at, c.length).volume_count, 2u);
    at.lines_per_volume = two + 1;
    EXPECT_EQ(plan_volumes(at, c.length).volume_count, 1u);
  }
  // A source that fits one volume at the fewest lines has no -m that
  // splits it.
  EXPECT_EQ(lines_for_two(settings_for('n'), 100), 0u);
  EXPECT_EQ(lines_within(settings_for('n'), 100, 1), min_lines_per_volume);
}

RunSettings with_recovery(RunSettings settings, std::uint32_t value, bool percent) {
  settings.recovery = value;
  settings.recovery_percent = percent;
  return settings;
}

TEST(RecoveryCount, ACountOrAPercentageRoundedDownButAtLeastOne) {
  const RunSettings plain = settings_for('n');
  EXPECT_EQ(recovery_count(plain, 211), 0u);
  EXPECT_EQ(recovery_count(with_recovery(plain, 21, false), 5), 21u);
  EXPECT_EQ(recovery_count(with_recovery(plain, 10, true), 211), 21u);
  EXPECT_EQ(recovery_count(with_recovery(plain, 10, true), 219), 21u);
  EXPECT_EQ(recovery_count(with_recovery(plain, 10, true), 220), 22u);
  EXPECT_EQ(recovery_count(with_recovery(plain, 10, true), 5), 1u);
  EXPECT_EQ(recovery_count(with_recovery(plain, 100, true), 7), 7u);
  EXPECT_EQ(recovery_count(with_recovery(plain, 0, true), 211), 0u);
}

TEST(RecoveryCount, MostDataVolumesKeepTheSetWithin256) {
  const RunSettings plain = settings_for('n');
  EXPECT_EQ(most_data_volumes(plain), 250u);
  EXPECT_EQ(most_data_volumes(with_recovery(plain, 6, false)), 250u);
  EXPECT_EQ(most_data_volumes(with_recovery(plain, 7, false)), 249u);
  EXPECT_EQ(most_data_volumes(with_recovery(plain, 254, false)), 2u);
  // 10% rounded down fits up to 233 data volumes: 233 + 23 = 256.
  EXPECT_EQ(most_data_volumes(with_recovery(plain, 10, true)), 233u);
  EXPECT_EQ(most_data_volumes(with_recovery(plain, 100, true)), 128u);
}

// With -r every data volume leaves room for a recovery volume's head and
// CRC table, so that a recovery volume (16 + 4 N bytes, then a slice as
// long as a data volume) takes no more lines than a data volume.
TEST(PlanVolumes, RecoveryLeavesRoomForTheHeadAndTable) {
  for (const char mode : {'7', 'n', 's'})
    for (const std::uint32_t lines : {20u, 100u, 500u, 20000u})
      for (const std::uint32_t length : {5000u, 100000u, 1000000u, 268435456u}) {
        SCOPED_TRACE(std::string(1, mode) + " " + std::to_string(lines) + " " + std::to_string(length));
        const VolumePlan plain = plan_volumes(settings_for(mode, lines), length);
        const VolumePlan plan = plan_volumes(with_recovery(settings_for(mode, lines), 10, true), length);
        ASSERT_TRUE(plain.defined && plan.defined);
        EXPECT_EQ(plain.recovery_count, 0u);
        if (plan.volume_count > max_volumes) continue;  // refused before the first volume
        EXPECT_EQ(plan.capacity + 16 + 4 * plan.volume_count, plain.capacity);
        EXPECT_EQ(plan.volume_count, ceiling_division(length, plan.capacity));
        EXPECT_EQ(plan.recovery_count, recovery_count(with_recovery(settings_for(mode), 10, true), plan.volume_count));
      }
}

// The example: 256 MiB at -n -m 20000 is 211 volumes, and with
// 10% the same 211 and 21 recovery volumes.
TEST(PlanVolumes, TwoHundredFiftySixMiBAtTenPercent) {
  const VolumePlan plain = plan_volumes(settings_for('n', 20000), 268435456u);
  EXPECT_EQ(plain.volume_count, 211u);
  const VolumePlan plan = plan_volumes(with_recovery(settings_for('n', 20000), 10, true), 268435456u);
  EXPECT_EQ(plan.volume_count, 211u);
  EXPECT_EQ(plan.recovery_count, 21u);
  EXPECT_EQ(plan.capacity, plain.capacity - 16 - 4 * 211);
}

// A head that leaves no room for data is more volumes than a set may have.
TEST(PlanVolumes, ARecoveryHeadThatLeavesNoRoomIsTooManyVolumes) {
  // -m 20 in mode 7: 720 bytes a volume; 180 volumes' table alone takes them.
  const VolumePlan plan = plan_volumes(with_recovery(settings_for('7', 20), 1, false), 179 * 720);
  EXPECT_GT(plan.volume_count, max_volumes);
}

}  // namespace
}  // namespace tolvex::splitter
