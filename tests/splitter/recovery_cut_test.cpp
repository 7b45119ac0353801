// Recovery volumes made by the splitter with -r, through the real encoder in
// this process: any R of the set's volumes, data or recovery, may be lost
// and the joiner still gives the file back byte for byte.  The recovery
// pass's stripe is made small here, so that a slice takes several stripes
// (the last one shorter) and the last data slice ends inside one.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "in_process_encoder.h"
#include "joiner/restore.h"
#include "nusk_helpers.h"
#include "nusk32.h"
#include "splitter/recovery_pass.h"
#include "splitter/run_driver.h"
#include "base/volume_rules.h"
#include "test_support.h"

namespace {

using test_support::TempDir;

struct CutResult {
  int run_code = -1;
  std::string text;
};

// Runs the call's `command` (options and source, split at spaces) in
// `dir`, the recovery pass's stripe `stripe` bytes (0: as the library
// chooses).
CutResult cut_in(const TempDir &dir, const std::string &command, std::size_t stripe) {
  test_support::InDirectory here(dir.path());
  std::vector<std::string> words{tolvex::splitter::program_word};
  std::istringstream split(command);
  for (std::string word; split >> word;) words.push_back(word);
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char> text(1 << 16);
  tolvex::splitter::OutputBuffer output;
  tolvex::splitter::open_output(output, text.data(), static_cast<std::int32_t>(text.size()));
  const auto run = std::make_unique<tolvex::splitter::RunState>(output, 0);
  run->recovery_stripe = stripe;
  CutResult result;
  result.run_code = tolvex::splitter::split_main(*run, static_cast<int>(words.size()), argv.data());
  result.text = text.data();
  return result;
}

class RecoveryCut : public ::testing::Test {
 protected:
  RecoveryCut() : temp_env_("TEMP", dir_.path().c_str()) {
    tolvex::splitter::set_encoder_loader(&test_support::in_process_encoder<Nusk>);
  }
  ~RecoveryCut() override { tolvex::splitter::set_encoder_loader(nullptr); }

  TempDir dir_;
  test_support::ScopedEnv temp_env_;
};

TEST_F(RecoveryCut, AnyRLostVolumesComeBackFromTheRecoveryVolumes) {
  const struct {
    const char *options;
    std::size_t size;
    std::size_t stripe;
    std::uint32_t data, recovery;         // the set's volumes
    std::vector<std::uint32_t> lost_data;  // data volumes deleted
    std::vector<std::uint32_t> lost_recovery;
  } cases[] = {
      // Slices of 3392 bytes: 3 stripes of 1000 bytes and one of 392; the
      // last slice, 1500 bytes, ends in its second stripe.
      {"-n -m 60 -r 3", 18460, 1000, 6, 3, {1, 6}, {2}},
      {"-7 -m 40 -r 2", 9000, 0, 5, 2, {2, 3}, {}},
      {"-s -i -m 80 -t 7 -r 25%", 50000, 4096, 12, 3, {12}, {1, 3}},
      {"-8 -m 50 -r 1", 5000, 64, 2, 1, {2}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    for (const std::string &name : test_support::directory_names(dir_.path()))
      std::filesystem::remove(dir_ / name);
    const std::string data = test_support::random_bytes(c.size, static_cast<unsigned>(c.size));
    test_support::write_file(dir_ / "src.bin", data);
    const CutResult cut = cut_in(dir_, std::string(c.options) + " src.bin", c.stripe);
    ASSERT_EQ(cut.run_code, 0) << cut.text;
    EXPECT_NE(cut.text.find("src.bin" +
                            std::string(tolvex::volume_extension(tolvex::VolumeKind::recovery, c.recovery).data()) +
                            ": recovery volume " + std::to_string(c.recovery) + " of " + std::to_string(c.recovery)),
              std::string::npos)
        << cut.text;
    // The volumes and nothing else: no temporary file stays.
    std::vector<std::string> expected{"src.bin"};
    for (std::uint32_t k = 1; k <= c.data; ++k)
      expected.push_back("src.bin" + std::string(tolvex::volume_extension(tolvex::VolumeKind::data, k).data()));
    for (std::uint32_t k = 1; k <= c.recovery; ++k)
      expected.push_back("src.bin" + std::string(tolvex::volume_extension(tolvex::VolumeKind::recovery, k).data()));
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(test_support::directory_names(dir_.path()), expected);

    for (const std::uint32_t k : c.lost_data)
      std::filesystem::remove(dir_ /
                              ("src.bin" + std::string(tolvex::volume_extension(tolvex::VolumeKind::data, k).data())));
    for (const std::uint32_t k : c.lost_recovery)
      std::filesystem::remove(
          dir_ / ("src.bin" + std::string(tolvex::volume_extension(tolvex::VolumeKind::recovery, k).data())));
    tolvex::joiner::Gathering gathering;
    for (const std::string &name : test_support::directory_names(dir_.path())) {
      if (name == "src.bin") continue;
      ASSERT_EQ(tolvex::joiner::gather_file(gathering, name, dir_ / name), 0) << name;
    }
    tolvex::joiner::RestoreOptions options;
    nusk_test::give_rebuild_spool(options);
    tolvex::joiner::Restored restored;
    ASSERT_TRUE(tolvex::joiner::restore(gathering, options, restored))
        << (restored.problems.empty() ? "" : restored.problems[0]);
    EXPECT_TRUE(std::string(restored.data.begin(), restored.data.end()) == data);
    EXPECT_EQ(restored.rebuilt_volumes, c.lost_data);
  }
}

// Volumes an earlier cut of the name left past the new set are a program's
// note alone: a host's text is the same as where there are none.
TEST_F(RecoveryCut, AnEarlierCutAddsNothingToAHostsText) {
  const std::string data = test_support::random_bytes(18460, 9);
  TempDir fresh;
  test_support::write_file(fresh / "src.bin", data);
  const CutResult alone = cut_in(fresh, "-n -m 60 src.bin", 0);
  ASSERT_EQ(alone.run_code, 0) << alone.text;
  test_support::write_file(dir_ / "src.bin", data);
  ASSERT_EQ(cut_in(dir_, "-n -m 30 -r 3 src.bin", 0).run_code, 0);
  const CutResult again = cut_in(dir_, "-n -m 60 src.bin", 0);
  EXPECT_EQ(again.run_code, 0);
  EXPECT_EQ(again.text, alone.text);
  EXPECT_TRUE(test_support::exists(dir_ / "src.bin.R03"));
}

// A stripe is a share of a fixed budget for the data inputs and the recovery
// outputs, in whole granules, within the slice.
TEST(RecoveryStripe, WidthIsAShareOfTheBudgetWithinTheSlice) {
  const struct {
    std::uint32_t slice, data, recovery;
    std::size_t width;
  } cases[] = {{1266000, 211, 21, 32768},   {1266000, 2, 1, 1266000},   {20000, 211, 21, 20000},
               {17000000, 2, 254, 32768},   {17000000, 250, 6, 32768},  {17000000, 10, 6, 524288},
               {17000000, 200, 56, 32768},  {17000000, 3, 3, 1396736},  {100, 2, 254, 100}};
  for (const auto &c : cases)
    EXPECT_EQ(tolvex::splitter::recovery_stripe_width(c.slice, c.data, c.recovery), c.width)
        << c.slice << " " << c.data << " " << c.recovery;
}

}  // namespace
