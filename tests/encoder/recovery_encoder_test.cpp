// The encoder writing a recovery volume from its command: the text read
// back with the format's own routines gives the head, the CRC table and
// the slice it was given, under the recovery markers and line binding.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nusk/recovery_volume.h"
#include "nusk_helpers.h"

namespace {

using nusk_test::call_nusk;
using test_support::TempDir;

struct RecoveryCase {
  char mode;
  bool no_repair;
  std::uint32_t check_interval;
  std::uint32_t data_volumes;  // N
  std::uint32_t slice_length;
  std::uint32_t index;  // K
  std::uint32_t made;   // R
};

// The command the splitter gives for recovery volume K of R of a set of N.
std::string recovery_arguments(const RecoveryCase &c, const std::string &file, const std::string &volume,
                               const std::string &temp) {
  tolvex::EncoderFields fields;
  fields.recovery_data_volumes = c.data_volumes;
  fields.packed = tolvex::pack_volume_numbers(c.index, c.made);
  fields.length = static_cast<std::uint32_t>(file.size());
  fields.crc16 = nusk_test::crc16_of(file);
  fields.crc32 = nusk_test::crc32_of(file);
  fields.check_interval = c.check_interval;
  fields.source = "data.bin";
  fields.no_repair = c.no_repair;
  fields.mode = c.mode;
  fields.volume = volume;
  fields.temp = temp;
  std::string text(1024, '\0');
  text.resize(tolvex::write_encoder_fields(fields, text.data(), text.size()));
  return text;
}

// The volume's bytes: the head and table for the set of `file`, then a
// slice of its own.
nusk::Bytes recovery_bytes(const RecoveryCase &c, const std::string &file, std::vector<std::uint32_t> &crcs) {
  const nusk::RecoverySetKey key{static_cast<std::uint32_t>(file.size()), nusk_test::crc32_of(file), c.data_volumes,
                                 c.slice_length};
  crcs.clear();
  for (std::uint32_t d = 0; d < c.data_volumes; ++d)
    crcs.push_back(nusk_test::crc32_of(file.substr(std::size_t{d} * c.slice_length, c.slice_length)));
  nusk::Bytes bytes;
  EXPECT_TRUE(nusk::append_recovery_head(key, c.index, crcs, bytes));
  const std::string slice = test_support::random_bytes(c.slice_length, c.index + 17);
  bytes.insert(bytes.end(), slice.begin(), slice.end());
  return bytes;
}

TEST(RecoveryEncoder, WritesARecoveryVolumeThatReadsBackWithTheFormatsRoutines) {
  for (const RecoveryCase c : {RecoveryCase{'n', false, 200, 4, 31416, 1, 1}, RecoveryCase{'7', false, 7, 9, 7000, 3, 5},
                               RecoveryCase{'s', true, 3, 250, 700, 6, 6}}) {
    SCOPED_TRACE(std::string(1, c.mode) + " K=" + std::to_string(c.index));
    TempDir dir;
    test_support::InDirectory here(dir.path());
    const std::string file =
        test_support::random_bytes(std::size_t{c.data_volumes - 1} * c.slice_length + c.slice_length / 2, c.index);
    std::vector<std::uint32_t> crcs;
    const nusk::Bytes bytes = recovery_bytes(c, file, crcs);
    test_support::write_file("slice.tmp", nusk_test::as_string(bytes));
    const std::string volume =
        std::string("data.bin") + tolvex::volume_extension(tolvex::VolumeKind::recovery, c.index).data();
    const auto call = call_nusk(recovery_arguments(c, file, volume, dir / "slice.tmp"));
    ASSERT_EQ(call.result, 0);

    const auto lines = nusk_test::split_lines(test_support::read_file(volume));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(call.note, volume + ": recovery volume " + std::to_string(c.index) + " of " + std::to_string(c.made) +
                             ", " + std::to_string(bytes.size()) + " bytes in " + std::to_string(lines.size()) +
                             " lines\n");
    nusk::VolumeFacts facts;
    std::size_t name_chars = 0;
    std::uint32_t check = 0;
    ASSERT_TRUE(nusk::parse_header_fields(tolvex::VolumeKind::recovery, lines.front(), facts, name_chars, check))
        << lines.front();
    EXPECT_EQ(facts.volume_no, c.index);
    EXPECT_EQ(facts.volume_count, c.made);
    EXPECT_EQ(facts.volume_length, bytes.size());
    EXPECT_EQ(facts.file_length, file.size());
    EXPECT_EQ(facts.file_crc32, nusk_test::crc32_of(file));
    nusk::VolumeFacts from_trailer;
    ASSERT_TRUE(nusk::parse_trailer(tolvex::VolumeKind::recovery, lines.back(), from_trailer)) << lines.back();
    EXPECT_EQ(from_trailer.volume_crc32, nusk_test::crc32_of(nusk_test::as_string(bytes)));
    // Not a data volume's header or trailer.
    nusk::VolumeFacts as_data;
    EXPECT_FALSE(nusk::parse_header_fields(tolvex::VolumeKind::data, lines.front(), as_data, name_chars, check));
    EXPECT_FALSE(nusk::parse_trailer(tolvex::VolumeKind::data, lines.back(), as_data));

    facts.name = "data.bin";
    nusk::Layout layout;
    ASSERT_TRUE(nusk::make_layout(facts, layout));
    ASSERT_EQ(lines.size(), nusk::volume_lines(layout, facts.name.size()));
    const std::uint32_t binding = nusk::binding_register(tolvex::VolumeKind::recovery, facts);
    const std::size_t first = 1 + nusk::name_line_count(facts.name.size());
    nusk::Bytes data;
    for (std::uint64_t n = 0; n < layout.body_lines; ++n) {
      std::uint64_t line = 0;
      nusk::Bytes payload;
      ASSERT_TRUE(nusk::unframe_line(binding, layout, lines[first + n], line, payload)) << n;
      ASSERT_EQ(line, n);
      // No line of a recovery volume passes as a data volume's.
      std::uint64_t as_data_line = 0;
      EXPECT_FALSE(nusk::unframe_line(nusk::binding_register(tolvex::VolumeKind::data, facts), layout, lines[first + n],
                                      as_data_line, payload));
      if (nusk::place_of(layout, n).kind == nusk::LineKind::data) {
        ASSERT_TRUE(nusk::unframe_line(binding, layout, lines[first + n], line, payload));
        data.insert(data.end(), payload.begin(), payload.end());
      }
    }
    ASSERT_EQ(data, bytes);
    nusk::RecoverySetKey key;
    ASSERT_TRUE(nusk::parse_recovery_head(data, facts, key));
    EXPECT_EQ(key.data_volumes, c.data_volumes);
    EXPECT_EQ(key.slice_length, c.slice_length);
    std::vector<std::uint32_t> table;
    ASSERT_TRUE(nusk::read_recovery_crc_table(data, key, table));
    EXPECT_EQ(table, crcs);
  }
}

// A file whose head is not the set's the command names never goes out as
// a recovery volume; nor does a command whose index passes R or whose set
// passes 256 volumes.
TEST(RecoveryEncoder, AHeadOrCommandThatDisagreesWritesNothing) {
  TempDir dir;
  test_support::InDirectory here(dir.path());
  const RecoveryCase c{'n', false, 200, 4, 1000, 2, 3};
  const std::string file = test_support::random_bytes(3500, 9);
  std::vector<std::uint32_t> crcs;
  const nusk::Bytes bytes = recovery_bytes(c, file, crcs);
  test_support::write_file("slice.tmp", nusk_test::as_string(bytes));
  const std::string volume = "data.bin.R02";
  RecoveryCase other_set = c;
  other_set.data_volumes = 5;
  EXPECT_EQ(call_nusk(recovery_arguments(other_set, file, volume, dir / "slice.tmp")).result, -1);
  EXPECT_EQ(call_nusk(recovery_arguments(c, file + "x", volume, dir / "slice.tmp")).result, -1);
  RecoveryCase other_index = c;
  other_index.index = 3;
  EXPECT_EQ(call_nusk(recovery_arguments(other_index, file, "data.bin.R03", dir / "slice.tmp")).result, -1);
  // The file cut short: its size is no longer the head's.
  test_support::write_file("short.tmp", nusk_test::as_string(bytes).substr(0, bytes.size() - 1));
  EXPECT_EQ(call_nusk(recovery_arguments(c, file, volume, dir / "short.tmp")).result, -1);
  RecoveryCase past_r = c;
  past_r.made = 1;
  EXPECT_EQ(call_nusk(recovery_arguments(past_r, file, volume, dir / "slice.tmp")).result, -2);
  RecoveryCase past_256 = c;
  past_256.made = 253;
  EXPECT_EQ(call_nusk(recovery_arguments(past_256, file, volume, dir / "slice.tmp")).result, -2);
  // A data volume's extension is no recovery volume's name.
  EXPECT_EQ(call_nusk(recovery_arguments(c, file, "data.bin.I02", dir / "slice.tmp")).result, -2);
  EXPECT_EQ(test_support::directory_names(dir.path()), (std::vector<std::string>{"short.tmp", "slice.tmp"}));
  // The same command with the right file makes it.
  EXPECT_EQ(call_nusk(recovery_arguments(c, file, volume, dir / "slice.tmp")).result, 0);
}

}  // namespace
