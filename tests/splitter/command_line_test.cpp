// A person's command line through run_words: the splitter reads it whole
// before anything is made, tells the program what it asks or why it was
// refused, and puts its temporary files where the program answers.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nusk32.h"
#include "splitter/call.h"
#include "in_process_encoder.h"
#include "splitter/encoder_bridge.h"
#include "test_support.h"
#include "tolvex32.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// The slice name of every volume the encoder was given.
std::vector<std::string> slices;

int32_t NUSK_CALL recording_nusk(uint32_t, const char *arguments, char *, int32_t) {
  const std::string text = arguments;
  slices.push_back(text.substr(text.rfind(' ') + 1));
  return 0;
}

constexpr const tolvex::splitter::EncoderLoader &recording_loader = test_support::in_process_encoder<recording_nusk>;

// What the program side of a call saw.
struct Program {
  // The answer hands out a pointer into this string, so it must not change while a call runs.
  std::string run_directory;  // answered unless -T
  std::vector<std::string> refusals;
  std::vector<tolvex::splitter::ProgramCommand> commands;
  std::string text;
};

// Runs when the splitter has read the command. It keeps a copy for the test and names a directory
// unless -T was given; in that case `temp_directory` stays at its default.
tolvex::splitter::CommandAnswer answer(void *context, const tolvex::splitter::ProgramCommand &command) {
  auto &program = *static_cast<Program *>(context);
  program.commands.push_back(command);
  tolvex::splitter::CommandAnswer given;
  if (!command.names_temp_file) given.temp_directory = program.run_directory.c_str();
  return given;
}

class CommandLine : public ::testing::Test {
 protected:
  // `temp_` is built from `dir_`, so `dir_` must stay declared before it. TEMP points to a
  // directory that does not exist, so a slice put there could not be written.
  CommandLine() : temp_("TEMP", (dir_ / "no-such-directory").c_str()) {
    slices.clear();
    tolvex::splitter::set_encoder_loader(&recording_loader);
    program_.run_directory = dir_.path();
    source_ = dir_ / "source.bin";
    // In mode n a volume takes 31416 bytes, so 70000 bytes give three: two full ones and one of
    // 7168.
    test_support::write_file(source_, test_support::random_bytes(70000, 3));
  }
  ~CommandLine() override { tolvex::splitter::set_encoder_loader(nullptr); }

  int run(const std::vector<std::string> &words) {
    tolvex::splitter::CallSink sink;
    sink.context = &program_;
    sink.text = [](void *context, const char *bytes, std::size_t count) {
      static_cast<Program *>(context)->text.append(bytes, count);
    };
    sink.failure = [](void *context, const char *subject, const char *message, int) {
      static_cast<Program *>(context)->text += std::string(subject) + message + "\n";
    };
    sink.command_refused = [](void *context, const char *what) {
      static_cast<Program *>(context)->refusals.push_back(what);
    };
    sink.command_read = answer;
    tolvex::splitter::ProgramSettings settings;
    settings.command_line = true;
    settings.replace_only_volumes = replace_only_volumes_;
    std::vector<const char *> pointers;
    for (const std::string &word : words) pointers.push_back(word.c_str());
    return tolvex::splitter::run_words(0, pointers.data(), pointers.size(), sink, settings);
  }

  TempDir dir_;
  ScopedEnv temp_;
  Program program_;
  std::string source_;
  bool replace_only_volumes_ = false;  // as the program without --force
};

// TEMP names no directory: the slice goes where the program answered.
TEST_F(CommandLine, TheSliceGoesIntoTheDirectoryTheProgramGives) {
  EXPECT_EQ(run({"-nq", source_}), TOLVEX_RUN_OK) << program_.text;
  ASSERT_EQ(program_.commands.size(), 1u);
  EXPECT_TRUE(program_.commands[0].quiet);
  EXPECT_FALSE(program_.commands[0].names_temp_file);
  ASSERT_EQ(slices.size(), 3u);
  // The volumes share one slice name, used again for each of them.
  for (const std::string &slice : slices) EXPECT_EQ(slice, dir_ / "toLvxTmp.tmp");
}

TEST_F(CommandLine, MinusTNamesTheSliceAndIsTold) {
  const std::string named = dir_ / "own.tmp";
  // TEMP is unusable and the program gives no directory here, so the run succeeds through the -T
  // name alone.
  EXPECT_EQ(run({"-n", "-T", named, "-o", "-", source_}), TOLVEX_RUN_OK) << program_.text;
  ASSERT_EQ(program_.commands.size(), 1u);
  EXPECT_TRUE(program_.commands[0].names_temp_file);
  EXPECT_TRUE(program_.commands[0].volumes_to_output);
  ASSERT_EQ(slices.size(), 3u);
  EXPECT_EQ(slices[0], named);
}

// A refused command makes nothing and is told as one line.
TEST_F(CommandLine, ARefusedCommandMakesNothing) {
  // 5 is below the least value, 20. The refusal comes before `command_read`, hence no command is
  // recorded, and it is not repeated in the text.
  EXPECT_EQ(run({"-n", "-m", "5", source_}), TOLVEX_RUN_BAD_COMMAND);
  EXPECT_EQ(program_.refusals, std::vector<std::string>{"-m: 5 is out of range (20 to 4294967295)"});
  EXPECT_TRUE(program_.commands.empty());
  EXPECT_TRUE(slices.empty());
  EXPECT_EQ(program_.text, "");
}

// -r takes a count from 0 to 254 or a percentage from 0% to 100%.
TEST_F(CommandLine, RecoveryValuesOutsideTheirRangeAreRefused) {
  const struct {
    const char *value;
    const char *refusal;
  } cases[] = {{"255", "-r: 255 is out of range (0 to 254)"},
               {"101%", "-r: 101% is out of range (0% to 100%)"},
               {"%", "-r: invalid number '%'"},
               {"1x%", "-r: invalid number '1x%'"},
               {"10%%", "-r: invalid number '10%%'"},
               {"ten", "-r: invalid number 'ten'"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    program_ = Program{};
    EXPECT_EQ(run({"-n", "-r", c.value, source_}), TOLVEX_RUN_BAD_COMMAND);
    EXPECT_EQ(program_.refusals, std::vector<std::string>{c.refusal});
    EXPECT_TRUE(slices.empty());
  }
  // -r0 asks for none: the cut is the plain one.
  program_ = Program{};
  program_.run_directory = dir_.path();
  EXPECT_EQ(run({"-nr0", source_}), TOLVEX_RUN_OK) << program_.text;
  EXPECT_EQ(slices.size(), 3u);
}

// The recovery volumes' names are checked with the data volumes' before
// the first volume: a file of the user's at .R01 refuses the source.
TEST_F(CommandLine, AFileAtARecoveryVolumesNameRefusesTheSource) {
  test_support::InDirectory here(dir_.path());
  test_support::write_file("source.bin.R01", "notes");
  replace_only_volumes_ = true;
  EXPECT_EQ(run({"-n", "-r", "1", "source.bin"}), TOLVEX_RUN_SOURCE_REFUSED);
  EXPECT_NE(program_.text.find("source.bin.R01 is in the way: not a volume"), std::string::npos) << program_.text;
  EXPECT_TRUE(slices.empty());
  EXPECT_EQ(test_support::read_file("source.bin.R01"), "notes");
}

// A cut with -r makes its recovery volumes after the data volumes (10% of
// 3 is at least one), their temporary files in the run's directory beside
// the slice's.
TEST_F(CommandLine, ACutWithRecoveryVolumesMakesThemAfterTheDataVolumes) {
  EXPECT_EQ(run({"-n", "-r", "10%", source_}), TOLVEX_RUN_OK) << program_.text;
  const std::string slice = dir_ / "toLvxTmp.tmp";
  EXPECT_EQ(slices, (std::vector<std::string>{slice, slice, slice, slice + ".R01"}));
}

TEST_F(CommandLine, HelpEndsTheCallBeforeAnythingIsMade) {
  // The source before --help is not cut and the -x after it brings no refusal, yet the program is
  // still told of the command, with `help` set.
  EXPECT_EQ(run({"-n", source_, "--help", "-x"}), TOLVEX_RUN_OK);
  ASSERT_EQ(program_.commands.size(), 1u);
  EXPECT_TRUE(program_.commands[0].help);
  EXPECT_TRUE(program_.refusals.empty());
  EXPECT_TRUE(slices.empty());
}

}  // namespace
