// Volume names, encoder commands and the default temporary file name.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "split/source_scan.h"
#include "split/volume_builder.h"
#include "support/name_text.h"
#include "test_support.h"

namespace {

using test_support::ScopedEnv;
using tolvex::run_settings;

// The field has to hold the text and its terminating zero, hence strictly less than its size. A
// failed ASSERT returns from this function alone: the field keeps its old text and the calling
// test runs on.
void set_name(tolvex::NameText &field, const std::string &value) {
  ASSERT_LT(value.size(), field.size());
  tolvex::copy_end(field.data(), value.c_str());
}

// Starts from default settings on each call, so nothing set by an earlier case reaches the next
// one. An empty output leaves the input name as the base of the volume name.
std::string volume_name(const std::string &input, const std::string &output, bool append, uint32_t number) {
  run_settings = tolvex::RunSettings{};
  set_name(run_settings.input_name, input);
  set_name(run_settings.output_name, output);
  run_settings.append_ext = append;
  tolvex::NameText name{};
  EXPECT_TRUE(tolvex::make_volume_name(name, number));
  return name.data();
}

// The extension starts at the last dot of the final path component: the directory part is dropped
// first, so the dot in "dir.old/readme" does not count. A final component of "-" gets no extension
// at all.
TEST(VolumeName, ExtensionAppendedOrReplacing) {
  const struct {
    const char *name;
    const char *appended;
    const char *replaced;
  } cases[] = {
      {"photo.jpg", "photo.jpg.I01", "photo.I01"},
      {"archive", "archive.I01", "archive.I01"},
      {"x.tar.gz", "x.tar.gz.I01", "x.tar.I01"},
      {"name.", "name..I01", "name.I01"},
      {".profile", ".profile.I01", ".I01"},
      {"-", "-", "-"},
      {"dir.old/readme", "readme.I01", "readme.I01"},
      {"out/-", "-", "-"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(volume_name(c.name, "", true, 1), c.appended);
    EXPECT_EQ(volume_name(c.name, "", false, 1), c.replaced);
    // An output name takes the source name's place.
    EXPECT_EQ(volume_name("src.bin", c.name, true, 1), c.appended);
  }
}

TEST(VolumeName, NumbersRunThroughThreeLetters) {
  const struct {
    uint32_t number;
    const char *extension;
  } cases[] = {{1, ".I01"}, {9, ".I09"}, {10, ".I10"}, {99, ".I99"}, {100, ".J00"},
               {199, ".J99"}, {200, ".K00"}, {250, ".K50"}};
  for (const auto &c : cases) EXPECT_EQ(volume_name("a", "", true, c.number), std::string("a") + c.extension);
}

TEST(VolumeName, RefusedWhenItWouldPass255Characters) {
  tolvex::NameText name{};
  run_settings = tolvex::RunSettings{};
  // 251 characters and the four of ".I01" make exactly 255; one more makes 256 and is refused.
  set_name(run_settings.input_name, std::string(251, 'a'));
  EXPECT_TRUE(tolvex::make_volume_name(name, 1));
  EXPECT_EQ(std::strlen(name.data()), 255u);
  set_name(run_settings.input_name, std::string(252, 'a'));
  EXPECT_FALSE(tolvex::make_volume_name(name, 1));
  // With -d the extension replaces the name's own, so it fits again.
  set_name(run_settings.input_name, std::string(251, 'a') + ".x");
  // Dropping ".x" leaves 251 + 4 = 255; appending to all 253 characters would give 257.
  run_settings.append_ext = false;
  EXPECT_TRUE(tolvex::make_volume_name(name, 1));
}

// The settings and source facts are globals, and a new fixture is built for each test, so a test
// may change them without putting them back.
class EncoderCommand : public ::testing::Test {
 protected:
  EncoderCommand() {
    run_settings = tolvex::RunSettings{};
    run_settings.mode = 'n';
    set_name(run_settings.temp_name, "C:\\TEMP\\toLvxTmp.tmp");
    tolvex::source_facts = {};
    tolvex::source_facts.length = 100000;
    tolvex::source_facts.crc16 = 21751;
    tolvex::source_facts.crc32 = 3557922173u;
  }
  std::string build(uint32_t number, uint32_t count, const char *volume = "photo.jpg.I01") {
    std::array<char, tolvex::command_size> command{};
    tolvex::build_encoder_command(command, run_settings, {number, count, "photo.jpg", volume});
    return command.data();
  }
};

// The -O number is volume * 65536 + count * 256 + the low byte of O_value: 1 of 4 gives 65536 +
// 1024 = 66560, and 4 of 4 gives 263168.
TEST_F(EncoderCommand, FieldsInTheirOrder) {
  EXPECT_EQ(build(1, 4),
            "nusk -O66560 -_100000 -/21751 --3557922173 -t200 -xphoto.jpg -nophoto.jpg.I01 C:\\TEMP\\toLvxTmp.tmp");
  EXPECT_EQ(build(4, 4, "photo.jpg.I04").substr(0, 13), "nusk -O263168");
  run_settings.i_flag = true;
  run_settings.mode = 's';
  EXPECT_NE(build(1, 4).find(" -isophoto.jpg.I01 "), std::string::npos);
}

TEST_F(EncoderCommand, PackedVolumeFieldAddsItsParts) {
  // A count of 256 or more carries into the volume number's part.
  EXPECT_EQ(build(1, 316).substr(0, 14), "nusk -O146432 ");
  run_settings.O_value = 300;  // only the low 8 bits: 44
  EXPECT_EQ(build(1, 4).substr(0, 13), "nusk -O66604 ");
  // An empty source: a count of 0.
  run_settings.O_value = 0;
  EXPECT_EQ(build(1, 0).substr(0, 13), "nusk -O65536 ");
}

TEST_F(EncoderCommand, LongestCommandFitsItsText) {
  run_settings.O_value = 255;
  run_settings.t_value = 4294967295u;
  tolvex::source_facts.length = 4294967295u;
  tolvex::source_facts.crc16 = 65535;
  tolvex::source_facts.crc32 = 4294967295u;
  set_name(run_settings.temp_name, std::string(255, 't'));
  run_settings.i_flag = true;
  const std::string longest(255, 'v');
  std::array<char, tolvex::command_size> command{};
  // Every number is at its greatest width. Volume 65535 with count 0 packs to 4294902015, ten
  // digits and still within 32 bits; the three names add 255 characters each.
  tolvex::build_encoder_command(command, run_settings, {65535, 0, longest.c_str(), longest.c_str()});
  EXPECT_EQ(std::strlen(command.data()), 838u);
}

class TempPath : public ::testing::Test {
 protected:
  std::string path() {
    tolvex::NameText name{};
    EXPECT_TRUE(tolvex::temp_path(name));
    return name.data();
  }
};

TEST_F(TempPath, FirstSetVariableWins) {
  // All three are cleared first so that the environment of the test run cannot decide the result.
  ScopedEnv temp("TEMP", nullptr), tmp("TMP", nullptr), tmpdir("TMPDIR", nullptr);
  EXPECT_EQ(path(), "/tmp/toLvxTmp.tmp");
  {
    // Variables are set from the lowest rank to the highest, TMPDIR, TMP, TEMP, so each new one
    // must win over those still set.
    ScopedEnv d("TMPDIR", "/c");
    EXPECT_EQ(path(), "/c/toLvxTmp.tmp");
    ScopedEnv t("TMP", "/b");
    EXPECT_EQ(path(), "/b/toLvxTmp.tmp");
    ScopedEnv first("TEMP", "/a/");
    // The separator is added even after a directory that already ends in one.
    EXPECT_EQ(path(), "/a//toLvxTmp.tmp");
    // Set to the empty text still counts as set: the later ones are not
    // looked at, and the directory is the fallback.
    ScopedEnv empty("TEMP", "");
    EXPECT_EQ(path(), "/tmp/toLvxTmp.tmp");
  }
}

TEST_F(TempPath, TooLongForTheFieldGivesNoName) {
  // 242 characters of directory, a slash and the 12 of "toLvxTmp.tmp" make 255, the most the field
  // holds beside its terminator.
  ScopedEnv fits("TEMP", ("/" + std::string(241, 'd')).c_str());
  EXPECT_EQ(path().size(), 255u);
  ScopedEnv too_long("TEMP", ("/" + std::string(242, 'd')).c_str());
  tolvex::NameText name{};
  // A nonempty start shows that the refusal itself empties the name.
  name[0] = 'x';
  EXPECT_FALSE(tolvex::temp_path(name));
  EXPECT_EQ(name[0], '\0');
}

}  // namespace
