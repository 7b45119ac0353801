// The recovery volume's format: header and trailer lines, the bytes before
// the slice, the bounds a reader checks before it allocates, and the line
// binding that keeps a recovery volume's lines apart from every other
// volume's.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "nusk/format.h"
#include "nusk/recovery_volume.h"

namespace {

using nusk::Bytes;
using nusk::RecoverySetKey;
using nusk::VolumeFacts;

// 211 data volumes of 13200 bytes, the last one shorter.
RecoverySetKey sample_key() {
  RecoverySetKey key;
  key.data_volumes = 211;
  key.slice_length = 13200;
  key.file_length = 210 * 13200 + 777;
  key.file_crc32 = 0x1234ABCD;
  return key;
}

// Recovery volume K of R of the sample key.
VolumeFacts sample_facts(std::uint32_t index = 3, std::uint32_t count = 21) {
  const RecoverySetKey key = sample_key();
  VolumeFacts facts;
  facts.volume_no = index;
  facts.volume_count = count;
  facts.mode = 'n';
  facts.check_interval = 200;
  facts.file_length = key.file_length;
  facts.file_crc16 = 0xBEEF;
  facts.file_crc32 = key.file_crc32;
  EXPECT_TRUE(nusk::recovery_volume_length(key, facts.volume_length));
  facts.volume_crc32 = 0xCAFEF00D;
  facts.name = "photo.jpg";
  return facts;
}

std::vector<std::uint32_t> sample_crcs(std::size_t count) {
  std::vector<std::uint32_t> crcs(count);
  for (std::size_t v = 0; v < count; ++v) crcs[v] = 0x9E3779B1u * static_cast<std::uint32_t>(v + 1);
  return crcs;
}

bool same_facts(const VolumeFacts &a, const VolumeFacts &b) {
  return a.volume_no == b.volume_no && a.volume_count == b.volume_count && a.mode == b.mode &&
         a.no_repair == b.no_repair && a.check_interval == b.check_interval && a.file_length == b.file_length &&
         a.file_crc32 == b.file_crc32 && a.volume_length == b.volume_length;
}

TEST(RecoveryVolume, HeaderAndTrailerRoundTripUnderTheirOwnMarkers) {
  const VolumeFacts facts = sample_facts();
  EXPECT_EQ(facts.volume_length, 16u + 4u * 211u + 13200u);
  const std::string header = nusk::header_line(tolvex::VolumeKind::recovery, facts);
  EXPECT_EQ(header.substr(0, header.size() - 8), "nusk1r 3/21 n 200 2772777 BEEF 1234ABCD 14060 9 ");
  VolumeFacts read;
  std::size_t name_chars = 0;
  std::uint32_t check = 0;
  ASSERT_TRUE(nusk::parse_header_fields(tolvex::VolumeKind::recovery, header, read, name_chars, check)) << header;
  EXPECT_TRUE(same_facts(read, facts));
  EXPECT_EQ(read.file_crc16, facts.file_crc16);
  EXPECT_EQ(name_chars, nusk::base85_length(facts.name.size()));
  read.name = facts.name;
  EXPECT_EQ(nusk::header_check(tolvex::VolumeKind::recovery, read), check);
  // The check covers the marker: the same fields under the data marker
  // carry another check.
  EXPECT_NE(nusk::header_check(tolvex::VolumeKind::data, read), check);

  const std::string trailer = nusk::trailer_line(tolvex::VolumeKind::recovery, facts);
  EXPECT_EQ(trailer.substr(0, trailer.size() - 8), "/nusk1r 3/21 n 200 2772777 1234ABCD 14060 CAFEF00D ");
  VolumeFacts from_trailer;
  ASSERT_TRUE(nusk::parse_trailer(tolvex::VolumeKind::recovery, trailer, from_trailer)) << trailer;
  EXPECT_TRUE(same_facts(from_trailer, facts));
  EXPECT_EQ(from_trailer.volume_crc32, facts.volume_crc32);
  // A reader accepts widened blanks, as in a data volume.
  std::string widened = trailer;
  widened.insert(widened.find(' '), "  ");
  EXPECT_TRUE(nusk::parse_trailer(tolvex::VolumeKind::recovery, widened, from_trailer)) << widened;
}

// The longest header and trailer any recovery volume can have: 78
// characters, within the 79 of a data volume's.
TEST(RecoveryVolume, LongestHeaderAndTrailerFitTheLineLimit) {
  VolumeFacts facts;
  facts.volume_no = 255;
  facts.volume_count = 255;
  facts.mode = 's';
  facts.no_repair = true;
  facts.check_interval = 0xFFFFFFFFu;
  facts.file_length = 0xFFFFFFFFu;
  facts.volume_length = 0xFFFFFFFFu;
  facts.name = std::string(nusk::max_name_bytes, 'x');
  facts.name_utf8 = true;
  EXPECT_EQ(nusk::header_line(tolvex::VolumeKind::recovery, facts).size(), 78u);
  EXPECT_EQ(nusk::trailer_line(tolvex::VolumeKind::recovery, facts).size(), 78u);
}

// A recovery header or trailer never reads as a data volume's, nor the
// other way round.
TEST(RecoveryVolume, MarkersKeepRecoveryAndDataLinesApart) {
  VolumeFacts facts = sample_facts();
  VolumeFacts read;
  std::size_t name_chars = 0;
  std::uint32_t check = 0;
  EXPECT_FALSE(nusk::parse_header_fields(
      tolvex::VolumeKind::data, nusk::header_line(tolvex::VolumeKind::recovery, facts), read, name_chars, check));
  EXPECT_FALSE(
      nusk::parse_trailer(tolvex::VolumeKind::data, nusk::trailer_line(tolvex::VolumeKind::recovery, facts), read));
  // As a data volume: 3 of 21, 14060 bytes of a shorter file, fits the
  // recovery bounds too, so only the marker tells them apart.
  EXPECT_FALSE(nusk::parse_header_fields(tolvex::VolumeKind::recovery,
                                         nusk::header_line(tolvex::VolumeKind::data, facts), read, name_chars, check));
  EXPECT_FALSE(
      nusk::parse_trailer(tolvex::VolumeKind::recovery, nusk::trailer_line(tolvex::VolumeKind::data, facts), read));
}

// A line framed for one volume passes only as a line of that volume: not
// of the data volume with the same facts, not of another recovery volume.
TEST(RecoveryVolume, LineBindingTiesEveryLineToItsRecoveryVolume) {
  const VolumeFacts facts = sample_facts(3, 21);
  nusk::Layout layout;
  ASSERT_TRUE(nusk::make_layout(facts, layout));
  Bytes payload(layout.width);
  std::iota(payload.begin(), payload.end(), static_cast<unsigned char>(7));
  const std::uint64_t line = 5;
  std::string text(nusk::framed_length(payload.size()), '\0');
  const std::uint32_t binding = nusk::binding_register(tolvex::VolumeKind::recovery, facts);
  nusk::frame_line(binding, line, payload.data(), payload.size(), text.data());

  std::uint64_t body_line = 0;
  Bytes back;
  ASSERT_TRUE(nusk::unframe_line(binding, layout, text, body_line, back));
  EXPECT_EQ(body_line, line);
  EXPECT_EQ(back, payload);

  EXPECT_NE(nusk::binding_register(tolvex::VolumeKind::data, facts), binding);
  EXPECT_FALSE(
      nusk::unframe_line(nusk::binding_register(tolvex::VolumeKind::data, facts), layout, text, body_line, back));
  VolumeFacts other = facts;
  other.volume_no = 4;
  EXPECT_FALSE(
      nusk::unframe_line(nusk::binding_register(tolvex::VolumeKind::recovery, other), layout, text, body_line, back));
  other = facts;
  other.volume_count = 22;
  EXPECT_FALSE(
      nusk::unframe_line(nusk::binding_register(tolvex::VolumeKind::recovery, other), layout, text, body_line, back));
  other = facts;
  other.file_crc32 ^= 1;
  EXPECT_FALSE(
      nusk::unframe_line(nusk::binding_register(tolvex::VolumeKind::recovery, other), layout, text, body_line, back));
}

TEST(RecoveryVolume, HeadAndTableRoundTripInTheirByteLayout) {
  const RecoverySetKey key = sample_key();
  const VolumeFacts facts = sample_facts(3, 21);
  const std::vector<std::uint32_t> crcs = sample_crcs(key.data_volumes);
  Bytes bytes{0xAA};  // appended after what is there
  ASSERT_TRUE(nusk::append_recovery_head(key, 3, crcs, bytes));
  ASSERT_EQ(bytes.size(), 1 + nusk::recovery_slice_offset(211));
  const Bytes head(bytes.begin() + 1, bytes.begin() + 1 + 16);
  const Bytes expected{0x29, 0x4F, 0x2A, 0x00,  // LEN 2772777
                       0xCD, 0xAB, 0x34, 0x12,  // C32
                       211,  0x00,              // N
                       0x90, 0x33, 0x00, 0x00,  // SLICE 13200
                       3,    0x00};             // K
  EXPECT_EQ(head, expected);
  EXPECT_EQ(bytes[1 + 16], 0xB1);  // the first CRC, least significant byte first
  EXPECT_EQ(bytes[1 + 16 + 3], 0x9E);

  const std::span<const unsigned char> volume(bytes.data() + 1, bytes.size() - 1);
  RecoverySetKey read;
  ASSERT_TRUE(nusk::parse_recovery_head(volume.first(nusk::recovery_head_bytes), facts, read));
  EXPECT_EQ(read, key);
  std::vector<std::uint32_t> table;
  ASSERT_TRUE(nusk::read_recovery_crc_table(volume, read, table));
  EXPECT_EQ(table, crcs);
  EXPECT_FALSE(nusk::read_recovery_crc_table(volume.first(volume.size() - 1), read, table));
  EXPECT_FALSE(nusk::parse_recovery_head(volume.first(nusk::recovery_head_bytes - 1), facts, read));
}

TEST(RecoveryVolume, KeysOutsideTheCodeAreRefusedWhenWritten) {
  const RecoverySetKey key = sample_key();
  Bytes bytes;
  EXPECT_FALSE(nusk::append_recovery_head(key, 0, sample_crcs(211), bytes));
  EXPECT_FALSE(nusk::append_recovery_head(key, 46, sample_crcs(211), bytes));  // 211 + 46 > 256
  EXPECT_TRUE(nusk::append_recovery_head(key, 45, sample_crcs(211), bytes));
  bytes.clear();
  EXPECT_FALSE(nusk::append_recovery_head(key, 1, sample_crcs(210), bytes));
  RecoverySetKey many = key;
  many.data_volumes = 251;
  many.slice_length = 11059;  // 250 * 11059 < LEN <= 251 * 11059
  EXPECT_FALSE(nusk::append_recovery_head(many, 1, sample_crcs(251), bytes));
  EXPECT_TRUE(bytes.empty());
  std::uint32_t length = 0;
  RecoverySetKey whole;  // one data volume of the longest file: its volume would not fit 32 bits
  whole.data_volumes = 1;
  whole.file_length = whole.slice_length = 0xFFFFFFF0u;
  EXPECT_TRUE(nusk::recovery_key_fits(whole));
  EXPECT_FALSE(nusk::recovery_volume_length(whole, length));
}

// Crafted headers and trailers: each breaks one bound and carries a valid
// check, so only the bound refuses it.
TEST(RecoveryVolume, HeadersAndTrailersOutsideTheBoundsAreRefused) {
  struct Case {
    const char *what;
    void (*change)(VolumeFacts &);
  };
  const Case cases[] = {
      {"index 0", [](VolumeFacts &f) { f.volume_no = 0; }},
      {"index above the count", [](VolumeFacts &f) { f.volume_no = 22; }},
      {"256 recovery volumes", [](VolumeFacts &f) { f.volume_no = 1, f.volume_count = 256; }},
      {"empty file", [](VolumeFacts &f) { f.file_length = 0; }},
      {"volume shorter than one table entry and a byte", [](VolumeFacts &f) { f.volume_length = 20; }},
      {"volume longer than file, head and 250 entries",
       [](VolumeFacts &f) { f.volume_length = f.file_length + 16 + 1000 + 1; }},
  };
  for (const Case &c : cases) {
    VolumeFacts facts = sample_facts();
    c.change(facts);
    VolumeFacts read;
    std::size_t name_chars = 0;
    std::uint32_t check = 0;
    EXPECT_FALSE(nusk::parse_header_fields(
        tolvex::VolumeKind::recovery, nusk::header_line(tolvex::VolumeKind::recovery, facts), read, name_chars, check))
        << c.what;
    EXPECT_FALSE(nusk::parse_trailer(tolvex::VolumeKind::recovery,
                                     nusk::trailer_line(tolvex::VolumeKind::recovery, facts), read))
        << c.what;
  }
  // The limits themselves pass.
  VolumeFacts facts = sample_facts(255, 255);
  facts.volume_length = facts.file_length + 16 + 1000;
  VolumeFacts read;
  EXPECT_TRUE(
      nusk::parse_trailer(tolvex::VolumeKind::recovery, nusk::trailer_line(tolvex::VolumeKind::recovery, facts), read));
  facts.volume_length = 21;
  EXPECT_TRUE(
      nusk::parse_trailer(tolvex::VolumeKind::recovery, nusk::trailer_line(tolvex::VolumeKind::recovery, facts), read));
}

// Forged lines: a changed field under the old check.  The trailer's check
// refuses it; the header's is the caller's to compare (it covers the name
// too), and it no longer matches.
TEST(RecoveryVolume, ForgedFieldsFailTheirCheck) {
  const VolumeFacts facts = sample_facts();
  const std::string trailer = nusk::trailer_line(tolvex::VolumeKind::recovery, facts);
  const std::string header = nusk::header_line(tolvex::VolumeKind::recovery, facts);
  const std::string from = " 3/21 ", to = " 4/21 ";
  std::string forged = trailer;
  forged.replace(forged.find(from), from.size(), to);
  VolumeFacts read;
  EXPECT_FALSE(nusk::parse_trailer(tolvex::VolumeKind::recovery, forged, read)) << forged;
  forged = header;
  forged.replace(forged.find(from), from.size(), to);
  std::size_t name_chars = 0;
  std::uint32_t check = 0;
  ASSERT_TRUE(nusk::parse_header_fields(tolvex::VolumeKind::recovery, forged, read, name_chars, check)) << forged;
  read.name = facts.name;
  EXPECT_NE(nusk::header_check(tolvex::VolumeKind::recovery, read), check);
  // Wrong counts of fields.
  EXPECT_FALSE(nusk::parse_trailer(tolvex::VolumeKind::recovery, trailer.substr(0, trailer.rfind(' ')), read));
  EXPECT_FALSE(nusk::parse_header_fields(tolvex::VolumeKind::recovery, header + " 0", read, name_chars, check));
}

// The 16 bytes of a head as they are, whatever they say.
Bytes raw_head(const RecoverySetKey &key, std::uint32_t index) {
  Bytes head;
  for (const auto &[value, bytes] : {std::pair{key.file_length, 4}, std::pair{key.file_crc32, 4},
                                     std::pair{key.data_volumes, 2}, std::pair{key.slice_length, 4},
                                     std::pair{index, 2}})
    for (int i = 0; i < bytes; ++i) head.push_back(static_cast<unsigned char>(value >> (8 * i)));
  return head;
}

// Heads that break a bound or disagree with their volume's header.  Each
// changes one thing of the sample; the header's VLEN follows the head's N
// and SLICE, so that only the change is wrong.
TEST(RecoveryVolume, ForgedHeadsAreRefusedBeforeTheTableIsRead) {
  struct Forged {
    RecoverySetKey key = sample_key();
    std::uint32_t index = 3;
    VolumeFacts facts = sample_facts(3, 21);
  };
  struct Case {
    const char *what;
    void (*change)(Forged &);
  };
  const Case cases[] = {
      {"no data volumes", [](Forged &f) { f.key.data_volumes = 0; }},
      {"251 data volumes", [](Forged &f) { f.key.data_volumes = 251, f.key.slice_length = 11059; }},
      {"a huge count", [](Forged &f) { f.key.data_volumes = 0xFFFF, f.key.slice_length = 43; }},
      {"N + R above 256", [](Forged &f) { f.facts.volume_count = 46; }},
      {"slices too short for the file", [](Forged &f) { f.key.slice_length = 13141; }},
      {"slices long enough without the last volume", [](Forged &f) { f.key.slice_length = 2 * 13200; }},
      {"one slice longer than the file",
       [](Forged &f) { f.key.data_volumes = 1, f.key.slice_length = f.key.file_length + 1; }},
      {"another file length", [](Forged &f) { f.key.file_length += 1; }},
      {"another file CRC", [](Forged &f) { f.key.file_crc32 ^= 1; }},
      {"another index", [](Forged &f) { f.index = 4; }},
      {"index 0", [](Forged &f) { f.index = 0; }},
  };
  Forged sample;
  RecoverySetKey read;
  ASSERT_TRUE(nusk::parse_recovery_head(raw_head(sample.key, sample.index), sample.facts, read));
  EXPECT_EQ(read, sample.key);
  for (const Case &c : cases) {
    Forged forged;
    c.change(forged);
    const std::uint64_t length = nusk::recovery_slice_offset(forged.key.data_volumes) + forged.key.slice_length;
    if (length != sample.facts.volume_length && forged.key.file_length == sample.key.file_length)
      forged.facts.volume_length = static_cast<std::uint32_t>(length);
    EXPECT_FALSE(nusk::parse_recovery_head(raw_head(forged.key, forged.index), forged.facts, read)) << c.what;
  }
  // The volume's length must be that of the key.
  VolumeFacts longer = sample.facts;
  ++longer.volume_length;
  EXPECT_FALSE(nusk::parse_recovery_head(raw_head(sample.key, 3), longer, read));
  // Facts a parser would have refused are refused here too.
  VolumeFacts unbounded = sample.facts;
  unbounded.volume_count = 256;
  EXPECT_FALSE(nusk::parse_recovery_head(raw_head(sample.key, 3), unbounded, read));
}

}  // namespace
