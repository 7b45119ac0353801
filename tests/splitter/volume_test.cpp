// Volume names, encoder commands and the default temporary file name.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "splitter/encoder_bridge.h"
#include "splitter/volume_builder.h"
#include "splitter/volume_plan.h"
#include "base/name_text.h"
#include "base/volume_rules.h"
#include "test_support.h"

namespace {

using test_support::ScopedEnv;
void set_name(tolvex::splitter::NameText &field, const std::string &value) {
  ASSERT_LT(value.size(), field.size());
  tolvex::copy_end(field.data(), value.c_str());
}

std::string volume_name(const std::string &input, const std::string &output, bool append, uint32_t number) {
  tolvex::splitter::RunSettings settings;
  set_name(settings.output_name, output);
  settings.append_extension = append;
  tolvex::splitter::VolumeNaming naming;
  EXPECT_TRUE(tolvex::splitter::name_volumes(settings, input.c_str(), naming));
  tolvex::splitter::NameText name{};
  tolvex::splitter::volume_name(naming, tolvex::VolumeKind::data, number, name);
  return name.data();
}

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

// Recovery volumes follow in the same scheme from the letter R.
TEST(VolumeName, RecoveryVolumesFromR) {
  const struct {
    uint32_t number;
    const char *extension;
  } cases[] = {{1, ".R01"}, {21, ".R21"}, {99, ".R99"}, {100, ".S00"}, {200, ".T00"}, {254, ".T54"}};
  tolvex::splitter::RunSettings settings;
  for (const bool append : {true, false}) {
    settings.append_extension = append;
    tolvex::splitter::VolumeNaming naming;
    ASSERT_TRUE(tolvex::splitter::name_volumes(settings, "photo.jpg", naming));
    for (const auto &c : cases) {
      tolvex::splitter::NameText name{};
      tolvex::splitter::volume_name(naming, tolvex::VolumeKind::recovery, c.number, name);
      EXPECT_EQ(std::string(name.data()), std::string(append ? "photo.jpg" : "photo") + c.extension);
    }
  }
  // Standard output takes every volume.
  tolvex::splitter::VolumeNaming output;
  ASSERT_TRUE(tolvex::splitter::name_volumes(settings, "-", output));
  tolvex::splitter::NameText name{};
  tolvex::splitter::volume_name(output, tolvex::VolumeKind::recovery, 1, name);
  EXPECT_EQ(std::string(name.data()), "-");
}

TEST(VolumeName, RefusedWhenItWouldPass255Characters) {
  tolvex::splitter::NameText name{};
  tolvex::splitter::RunSettings settings;
  tolvex::splitter::VolumeNaming naming;
  ASSERT_TRUE(tolvex::splitter::name_volumes(settings, std::string(251, 'a').c_str(), naming));
  tolvex::splitter::volume_name(naming, tolvex::VolumeKind::data, 1, name);
  EXPECT_EQ(std::strlen(name.data()), 255u);
  EXPECT_FALSE(tolvex::splitter::name_volumes(settings, std::string(252, 'a').c_str(), naming));
  // With -d the extension replaces the name's own, so it fits again.
  settings.append_extension = false;
  EXPECT_TRUE(tolvex::splitter::name_volumes(settings, (std::string(251, 'a') + ".x").c_str(), naming));
}

class EncoderCommand : public ::testing::Test {
 protected:
  EncoderCommand() {
    settings.mode = 'n';
    set_name(settings.temp_name, "C:\\TEMP\\toLvxTmp.tmp");
    set_name(source.source_base, "photo.jpg");
    source.facts.length = 100000;
    source.facts.crc16 = 21751;
    source.facts.crc32 = 3557922173u;
  }
  std::string build(uint32_t number, uint32_t count, const char *volume = "photo.jpg.I01") {
    tolvex::splitter::EncoderCommand command{};
    source.plan.volume_count = count;
    EXPECT_TRUE(tolvex::splitter::build_encoder_command(command, settings, source, number, volume, settings.temp_name.data()));
    return command.data();
  }

  tolvex::splitter::RunSettings settings;
  tolvex::splitter::SourceCut source;
};

TEST_F(EncoderCommand, FieldsInTheirOrder) {
  EXPECT_EQ(build(1, 4),
            "nusk -O66560 -_100000 -/21751 --3557922173 -t200 -xphoto.jpg -nophoto.jpg.I01 C:\\TEMP\\toLvxTmp.tmp");
  EXPECT_EQ(build(4, 4, "photo.jpg.I04").substr(0, 13), "nusk -O263168");
  settings.no_repair_lines = true;
  settings.mode = 's';
  EXPECT_NE(build(1, 4).find(" -isophoto.jpg.I01 "), std::string::npos);
}

TEST_F(EncoderCommand, PackedVolumeFieldAddsItsParts) {
  // A count of 256 or more carries into the volume number's part (the
  // text then names volume 2).
  EXPECT_EQ(build(1, 316, "photo.jpg.I02").substr(0, 14), "nusk -O146432 ");
  settings.tag_byte = 300;  // only the low 8 bits: 44
  EXPECT_EQ(build(1, 4).substr(0, 13), "nusk -O66604 ");
  // An empty source: a count of 0.
  settings.tag_byte = 0;
  EXPECT_EQ(build(1, 0).substr(0, 13), "nusk -O65536 ");
}

TEST_F(EncoderCommand, LongestCommandFitsItsText) {
  settings.tag_byte = 255;
  settings.check_interval = 4294967295u;
  source.facts.length = 4294967295u;
  source.facts.crc16 = 65535;
  source.facts.crc32 = 4294967295u;
  set_name(settings.temp_name, std::string(255, 't'));
  settings.no_repair_lines = true;
  const std::string longest(255, 'v');
  set_name(source.source_base, longest);
  source.plan.volume_count = 0;
  tolvex::splitter::EncoderCommand command{};
  const std::string volume = longest.substr(4) + tolvex::volume_extension(tolvex::VolumeKind::data, 65535).data();
  EXPECT_TRUE(tolvex::splitter::build_encoder_command(command, settings, source, 65535, volume.c_str(),
                                            settings.temp_name.data()));
  EXPECT_EQ(std::strlen(command.data()), 838u);
}

// A source name that holds what reads as the mode field and a volume name
// gives a text that reads as other names: it is never written for the
// encoder.
TEST_F(EncoderCommand, NamesThatReadAsOtherFieldsGiveNoCommand) {
  set_name(source.source_base, "x -nox.I01 y");
  set_name(settings.temp_name, "/home/v/t.tmp");
  source.plan.volume_count = 4;
  tolvex::splitter::EncoderCommand command{};
  EXPECT_FALSE(tolvex::splitter::build_encoder_command(command, settings, source, 1, "x -nox.I01 y.I01", "/home/v/t.tmp"));
  EXPECT_FALSE(tolvex::splitter::build_encoder_command(command, settings, source, 1, "pack.I01", "/home/v/t.tmp"));
  // The same name with spaces but no second reading passes.
  set_name(source.source_base, "x -n y");
  EXPECT_TRUE(tolvex::splitter::build_encoder_command(command, settings, source, 1, "x -n y.I01", "/home/v/t.tmp"));
}

// Should a volume's command not read back when it is made, the volume is
// not made and the encoder is never reached.
TEST(MakeVolume, ACommandThatReadsAsOtherNamesNeverReachesTheEncoder) {
  static int loads = 0;
  static constexpr tolvex::splitter::EncoderLoader counting_loader{
      [](const char *) -> tolvex::platform::LibraryHandle {
        ++loads;
        return nullptr;
      },
      [](tolvex::platform::LibraryHandle, const char *) -> tolvex::platform::EntryAddress { return nullptr; },
      [](tolvex::platform::LibraryHandle) {}};
  tolvex::splitter::set_encoder_loader(&counting_loader);
  test_support::TempDir dir;
  test_support::write_file(dir / "src", std::string(70000, 's'));
  std::vector<char> buffer(4096);
  tolvex::splitter::OutputBuffer output;
  tolvex::splitter::open_output(output, buffer.data(), static_cast<std::int32_t>(buffer.size()));
  auto run = std::make_unique<tolvex::splitter::RunState>(output, 0);
  run->settings.mode = 'n';
  set_name(run->settings.temp_name, dir / "t.tmp");
  run->settings.temp_name_given = true;
  tolvex::splitter::SourceCut &source = run->source;
  set_name(source.input_name, "x -nox.I01 y");
  set_name(source.source_base, "x -nox.I01 y");
  ASSERT_TRUE(tolvex::open_read(source.stream, (dir / "src").c_str()));
  source.facts.length = 70000;
  source.plan = tolvex::splitter::plan_volumes(run->settings, 70000);
  ASSERT_TRUE(tolvex::splitter::name_volumes(run->settings, "x -nox.I01 y", source.naming));
  EXPECT_EQ(tolvex::splitter::make_volume(*run), tolvex::splitter::VolumeStep::not_made);
  tolvex::close_stream(source.stream);
  tolvex::splitter::set_encoder_loader(nullptr);
  EXPECT_EQ(loads, 0);
  EXPECT_STREQ(buffer.data(), "x -nox.I01 y:volume 1 of 3 not made (its encoder command would read as other names)\n");
  EXPECT_FALSE(test_support::exists(dir / "t.tmp"));
}

class TempPath : public ::testing::Test {
 protected:
  std::string path() {
    tolvex::splitter::NameText name{};
    EXPECT_TRUE(tolvex::splitter::temp_path(name, own_));
    return name.data();
  }

  // The user's own directory in /tmp, the fallback.
  const std::string private_dir_ = "/tmp/tolvex-" + std::to_string(geteuid());
  tolvex::splitter::NameText own_{};
};

TEST_F(TempPath, FirstSetVariableWins) {
  ScopedEnv temp("TEMP", nullptr), tmp("TMP", nullptr), tmpdir("TMPDIR", nullptr);
  EXPECT_EQ(path(), private_dir_ + "/toLvxTmp.tmp");
  EXPECT_EQ(own_[0], '\0');
  {
    ScopedEnv d("TMPDIR", "/c");
    EXPECT_EQ(path(), "/c/toLvxTmp.tmp");
    ScopedEnv t("TMP", "/b");
    EXPECT_EQ(path(), "/b/toLvxTmp.tmp");
    ScopedEnv first("TEMP", "/a/");
    EXPECT_EQ(path(), "/a//toLvxTmp.tmp");
    // Set to the empty text still counts as set: the later ones are not
    // looked at, and the directory is the fallback.
    ScopedEnv empty("TEMP", "");
    EXPECT_EQ(path(), private_dir_ + "/toLvxTmp.tmp");
  }
}

// The fallback is a directory of the user's alone: made owner-only, and
// never used when it is not (another user could have made it first); then
// a fresh directory serves the call, which removes it at its end.
TEST_F(TempPath, FallbackIsADirectoryOfTheUsersAlone) {
  ScopedEnv temp("TEMP", nullptr), tmp("TMP", nullptr), tmpdir("TMPDIR", nullptr);
  ASSERT_EQ(path(), private_dir_ + "/toLvxTmp.tmp");
  struct stat status {};
  ASSERT_EQ(lstat(private_dir_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(status.st_uid, geteuid());

  ASSERT_EQ(chmod(private_dir_.c_str(), 0755), 0);
  const std::string fresh = path();
  ASSERT_EQ(chmod(private_dir_.c_str(), 0700), 0);
  const std::string own = own_.data();
  EXPECT_EQ(own.rfind("/tmp/tolvex-", 0), 0u);
  EXPECT_NE(own, private_dir_);
  EXPECT_EQ(fresh, own + "/toLvxTmp.tmp");
  ASSERT_EQ(lstat(own.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(rmdir(own.c_str()), 0);
}

TEST_F(TempPath, TooLongForTheFieldGivesNoName) {
  ScopedEnv fits("TEMP", ("/" + std::string(241, 'd')).c_str());
  EXPECT_EQ(path().size(), 255u);
  ScopedEnv too_long("TEMP", ("/" + std::string(242, 'd')).c_str());
  tolvex::splitter::NameText name{};
  name[0] = 'x';
  EXPECT_FALSE(tolvex::splitter::temp_path(name, own_));
  EXPECT_EQ(name[0], '\0');
}

}  // namespace
