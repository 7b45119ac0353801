// The encoder command as the splitter writes it and the encoder reads it:
// names with spaces read back whole when they can be read one way only, and
// a text that can be read as other names is no command.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoder_command.h"

namespace {

tolvex::EncoderFields fields_of(std::string_view source, std::string_view volume, std::string_view temp,
                                std::uint32_t volume_no = 1) {
  tolvex::EncoderFields f;
  f.packed = tolvex::pack_volume_numbers(volume_no, 4);
  f.length = 100000;
  f.crc16 = 21751;
  f.crc32 = 3557922173u;
  f.check_interval = 200;
  f.source = source;
  f.mode = 'n';
  f.volume = volume;
  f.temp = temp;
  return f;
}

std::string written(const tolvex::EncoderFields &f) {
  char text[1024];
  const std::size_t length = tolvex::write_encoder_fields(f, text, sizeof text);
  return std::string(text, length);
}

TEST(EncoderCommandText, FieldsInTheirOrderAndReadBack) {
  tolvex::EncoderFields f = fields_of("photo.jpg", "photo.jpg.I01", "C:\\TEMP\\toLvxTmp.tmp");
  const std::string text = written(f);
  EXPECT_EQ(text, "-O66560 -_100000 -/21751 --3557922173 -t200 -xphoto.jpg -nophoto.jpg.I01 C:\\TEMP\\toLvxTmp.tmp");
  tolvex::EncoderFields read;
  ASSERT_TRUE(tolvex::read_encoder_fields(text, read));
  EXPECT_EQ(read, f);
  f.no_repair = true;
  f.mode = 's';
  const std::string second = written(f);  // the fields read point into it
  EXPECT_NE(second.find(" -isophoto.jpg.I01 "), std::string::npos);
  ASSERT_TRUE(tolvex::read_encoder_fields(second, read));
  EXPECT_EQ(read, f);
}

// A recovery volume's command: the set's data volumes in a field of its
// own in front, and a name with the recovery extension of the index.
TEST(EncoderCommandText, RecoveryVolumeFieldLeadsAndNamesTakeTheRecoveryExtension) {
  tolvex::EncoderFields f = fields_of("photo.jpg", "photo.jpg.R02", "slice.tmp", 2);
  f.recovery_data_volumes = 211;
  const std::string text = written(f);
  EXPECT_EQ(text, "-r211 -O132096 -_100000 -/21751 --3557922173 -t200 -xphoto.jpg -nophoto.jpg.R02 slice.tmp");
  tolvex::EncoderFields read;
  ASSERT_TRUE(tolvex::read_encoder_fields(text, read));
  EXPECT_EQ(read, f);
  EXPECT_TRUE(tolvex::write_unambiguous(f, std::vector<char>(1024).data(), 1024));
  // A data volume's name is none of a recovery volume, nor the reverse.
  f.volume = "photo.jpg.I02";
  EXPECT_FALSE(tolvex::read_encoder_fields(written(f), read));
  f.recovery_data_volumes = 0;
  EXPECT_TRUE(tolvex::read_encoder_fields(written(f), read));
  f.volume = "photo.jpg.R02";
  EXPECT_FALSE(tolvex::read_encoder_fields(written(f), read));
  // No set has no data volumes; the field needs its number.
  EXPECT_FALSE(tolvex::read_encoder_fields("-r0 " + text.substr(6), read));
  EXPECT_FALSE(tolvex::read_encoder_fields("-r " + text.substr(6), read));
}

TEST(EncoderCommandText, TooSmallARoomWritesNothing) {
  const tolvex::EncoderFields f = fields_of("a", "a.I01", "t");
  const std::size_t length = written(f).size();
  std::vector<char> text(length + 1, 'x');
  EXPECT_EQ(tolvex::write_encoder_fields(f, text.data(), length), 0u);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(tolvex::write_encoder_fields(f, text.data(), length + 1), length);
}

// Each case: the names, and whether the text of them reads back.  Where it
// does, it gives exactly these names; where it does not, no reading at all
// is taken.
TEST(EncoderCommandText, NamesReadBackOnlyWhenOneWayIsPossible) {
  const struct {
    const char *source, *volume, *temp;
    std::uint32_t volume_no;
    bool reads;
  } cases[] = {
      {"my photo.jpg", "my photo.jpg.I02", "tmp dir/toLvxTmp.tmp", 2, true},
      {"a  b.bin", "a  b.bin.I01", "/t/toLvxTmp.tmp", 1, true},          // a run of spaces
      {"report final.doc", "report final.I02", "t -7o w/x.tmp", 2, true},  // a look-alike after the volume
      {"plain", "out name.I02", "w w", 2, true},
      {"-", "-", "/t/toLvxTmp.tmp", 1, true},
      {"", "x.I01", "t", 1, true},
      {"x -nox.I01 y", "x -nox.I01 y.I01", "/home/v/t.tmp", 1, false},  // the mode field and a volume inside
      {"x -nox.I01 y", "pack.I01", "/home/v/t.tmp", 1, false},
      {"x -so y.I02 z", "x -so y.I02 z.I02", "u v", 2, false},
      {"a -no b.txt", "a -no b.txt.I02", "t", 2, false},  // "a" with the volume "b.txt -noa -no b.txt.I02"
      {"a", "a.I01", "dir -sob.I01 c/t.tmp", 1, false},  // a second reading within the temporary name
      {"a", "a.I01 b.I01", "t", 1, false},               // a volume name that ends early
      {"a", "-", "x -ino- t", 1, false},
      {"a -no- b", "-", "t", 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.source) + " | " + c.volume + " | " + c.temp);
    const tolvex::EncoderFields f = fields_of(c.source, c.volume, c.temp, c.volume_no);
    const std::string text = written(f);
    tolvex::EncoderFields read;
    const bool reads = tolvex::read_encoder_fields(text, read);
    EXPECT_EQ(reads, c.reads);
    if (reads) {
      EXPECT_EQ(read, f);
    }
    char again[1024];
    EXPECT_EQ(tolvex::write_unambiguous(f, again, sizeof again), c.reads);
  }
}

TEST(EncoderCommandText, MalformedTextIsNoCommand) {
  const std::string tail = " -xa -noa.I01 s.tmp";
  const std::string cases[] = {
      "",
      "-O66560 -_5 -/1 --2 -t200",
      "-O66560 -_5 -/1 --2 -t200 -xa -noa.I01",       // no temporary name
      "-O66560 -_5 -/1 --2 -t200 -xa -noa.I01 ",      // an empty one
      "-O66560 -_5 -/1 --2 -t200 -xa -qoa.I01 s.tmp",  // unknown mode letter
      "-O66560 -_5 -/1 --2 -t200 -xa -noa.I02 s.tmp",  // the extension of another volume
      "-O66560 -_4294967296 -/1 --2 -t200" + tail,     // beyond 32 bits
      // 2^64 + 66560: 20 digits that a 64-bit register would wrap to 66560.
      "-O18446744073709618176 -_5 -/1 --2 -t200" + tail,
      "-O66560 -_5x -/1 --2 -t200" + tail,
      "-O66560  -_5 -/1 --2 -t200" + tail,
      "-_5 -O66560 -/1 --2 -t200" + tail,
  };
  for (const std::string &text : cases) {
    tolvex::EncoderFields read;
    EXPECT_FALSE(tolvex::read_encoder_fields(text, read)) << text;
  }
}

}  // namespace
