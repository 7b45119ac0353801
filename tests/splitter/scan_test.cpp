// Checksums, the one-pass source scan, and the stream layer under it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "base/checksum.h"
#include "splitter/source_scan.h"
#include "base/stream.h"
#include "test_support.h"

namespace tolvex::splitter {
namespace {

using test_support::exists;
using test_support::InDirectory;
using test_support::random_bytes;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Checks the CRC-16 and CRC-32 routines, the scan that turns an open source into a length and two
// checksums, and the stream calls for reading, writing and seeking files. Slow bit-by-bit versions
// serve as the reference for the faster ways of computing, from varied registers, lengths and
// alignments. The update functions take and return the raw register, so pieces chain by passing
// one result into the next call, and the complement is taken once, at the end. Scan tests open a
// temporary file as the fixture's source stream, scan it into the fixture's facts and compare
// those with checksums of the same bytes in memory.
const unsigned char *bytes_of(const std::string &text) {
  return reinterpret_cast<const unsigned char *>(text.data());
}

// Bit by bit, straight from the polynomials, for comparison with the tables.
std::uint16_t bitwise_crc16(std::uint16_t crc, const unsigned char *data, std::size_t count) {
  // Held wider than 16 bits so that the left shift loses nothing before the mask below cuts it
  // back.
  unsigned r = crc;
  for (std::size_t i = 0; i < count; ++i) {
    // This CRC runs from the highest bit down, so a byte enters at the top of the 16-bit register.
    r ^= static_cast<unsigned>(data[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) r = ((r & 0x8000u) != 0 ? (r << 1) ^ 0x1021u : r << 1) & 0xFFFFu;
  }
  return static_cast<std::uint16_t>(r);
}

// The mirrored form: bits leave at the low end, so a byte enters there unshifted, and the
// polynomial is written bit-reversed. Like the 16-bit version it returns the raw register without
// the final complement.
std::uint32_t bitwise_crc32(std::uint32_t crc, const unsigned char *data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// Final values as a source's facts hold them.
std::uint16_t crc16_of(const std::string &data) {
  // The complement is computed as an int, since a 16-bit value is promoted first; the cast cuts it
  // back to the 16 bits of the checksum.
  return static_cast<std::uint16_t>(~update_crc16(crc16_start, bytes_of(data), data.size()));
}
std::uint32_t crc32_of(const std::string &data) { return ~update_crc32(crc32_start, bytes_of(data), data.size()); }

// ---------------------------------------------------------------------------
// Checksums

TEST(Checksum, CheckValuesOf123456789) {
  EXPECT_EQ(crc16_of("123456789"), 0xD64E);
  EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
}

TEST(Checksum, HundredThousandZeroBytes) {
  // The registers start as all ones, so even zero bytes change them, and the length of a run of
  // zeros shows in the result.
  const std::string zeros(100000, '\0');
  EXPECT_EQ(crc16_of(zeros), 21751);
  EXPECT_EQ(crc32_of(zeros), 3557922173u);
}

TEST(Checksum, NoBytesLeaveTheRegisterAlone) {
  // The 16-bit register gets the low half of each value, so 0xDEADBEEF is tried as 0xBEEF. With a
  // count of 0 the null pointer must not be read.
  for (std::uint32_t r : {0u, 1u, 0xFFFFu, 0x1234u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(update_crc16(static_cast<std::uint16_t>(r), nullptr, 0), static_cast<std::uint16_t>(r));
    EXPECT_EQ(update_crc32(r, nullptr, 0), r);
  }
}

TEST(Checksum, TablesMatchBitwiseComputationAtEveryLengthAndOffset) {
  const std::string data = random_bytes(256, 7);
  std::mt19937 generator(11);
  for (std::size_t length = 0; length <= 64; ++length) {
    for (int round = 0; round < 8; ++round) {
      // The + 1 makes the last possible offset reachable: at length 64 the offset runs from 0 to
      // 192, and 192 + 64 ends exactly at the 256th byte.
      const std::size_t offset = generator() % (data.size() - length + 1);
      const auto start = static_cast<std::uint32_t>(generator());
      const unsigned char *block = bytes_of(data) + offset;
      SCOPED_TRACE(testing::Message() << "length " << length << " offset " << offset);
      EXPECT_EQ(update_crc32(start, block, length), bitwise_crc32(start, block, length));
      // The low 16 bits of the same random draw, so both checksums start from an arbitrary
      // register and not just from their usual start value.
      const auto start16 = static_cast<std::uint16_t>(start);
      EXPECT_EQ(update_crc16(start16, block, length), bitwise_crc16(start16, block, length));
    }
  }
}

TEST(Checksum, FeedingInPiecesEqualsFeedingAtOnce) {
  const std::string data = random_bytes(1000, 3);
  const unsigned char *bytes = bytes_of(data);
  const std::uint16_t whole16 = update_crc16(crc16_start, bytes, data.size());
  const std::uint32_t whole32 = update_crc32(crc32_start, bytes, data.size());
  // Cuts at 0 and 1000 make one of the two pieces empty, which must leave the register as the
  // other piece set it.
  for (std::size_t cut : {0, 1, 3, 5, 499, 998, 1000}) {
    SCOPED_TRACE(cut);
    const std::size_t rest = data.size() - cut;
    // The inner call's register goes straight in as the outer call's start. A complement between
    // the two would break the chain.
    EXPECT_EQ(update_crc16(update_crc16(crc16_start, bytes, cut), bytes + cut, rest), whole16);
    EXPECT_EQ(update_crc32(update_crc32(crc32_start, bytes, cut), bytes + cut, rest), whole32);
  }
}

// ---------------------------------------------------------------------------
// Every way of computing the checksums (tables, 128-bit and 512-bit folding)
// against the bitwise reference, for each way this CPU and build have.

constexpr CrcPath all_paths[] = {CrcPath::portable, CrcPath::clmul, CrcPath::clmul512};

// The names also become part of the parameterized tests' names, where GoogleTest accepts only
// letters, digits and underscores and needs each name to be unique. A new path needs its own case
// here, or it would be called "unknown".
const char *path_name(CrcPath path) {
  switch (path) {
    case CrcPath::portable:
      return "portable";
    case CrcPath::clmul:
      return "clmul";
    case CrcPath::clmul512:
      return "clmul512";
  }
  return "unknown";
}

// count bytes of data starting at the given offset from a 64-byte boundary.
class AlignedBytes {
 public:
  // The 128 spare bytes cover both shifts: at most 63 to reach a 64-byte boundary and at most 63
  // more for an alignment below 64, 126 in all.
  AlignedBytes(const std::string &data, std::size_t alignment) : storage_(data.size() + 128, '\0') {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    // With an address 16 past a boundary, (64 - 16) % 64 = 48 bytes are skipped, then the
    // alignment is added. The outer % 64 turns 64 into 0 for an address already on a boundary.
    start_ = reinterpret_cast<unsigned char *>(storage_.data()) + (64 - address % 64) % 64 + alignment;
    std::copy(data.begin(), data.end(), start_);
  }
  const unsigned char *data() const { return start_; }

 private:
  std::string storage_;
  // Points into storage_, so it is good only while this object lives; a copied object would still
  // point at the bytes of the one it was copied from.
  unsigned char *start_;
};

// Runs each test once for each way of computing. The helpers name the way explicitly, so a slower
// one is tested even where the dispatcher would pick a faster one.
class ChecksumPath : public ::testing::TestWithParam<CrcPath> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so instructions this CPU lacks are not
    // executed.
    if (!crc_path_available(GetParam())) GTEST_SKIP() << path_name(GetParam()) << " is not available here";
  }
  std::uint16_t crc16(std::uint16_t crc, const unsigned char *data, std::size_t count) const {
    return update_crc16_with(GetParam(), crc, data, count);
  }
  std::uint32_t crc32(std::uint32_t crc, const unsigned char *data, std::size_t count) const {
    return update_crc32_with(GetParam(), crc, data, count);
  }
  // Both checksums of the bytes against the reference, from the given registers.
  void expect_bitwise(const unsigned char *data, std::size_t count, std::uint32_t start32, std::uint16_t start16) const {
    EXPECT_EQ(crc32(start32, data, count), bitwise_crc32(start32, data, count));
    EXPECT_EQ(crc16(start16, data, count), bitwise_crc16(start16, data, count));
  }
};

TEST_P(ChecksumPath, CheckValues) {
  struct Case {
    std::string data;
    std::uint16_t crc16;
    std::uint32_t crc32;
  };
  // The empty case pins the start values: a complement of 0 after no bytes means that both
  // registers start as all ones.
  const Case cases[] = {
      {"", 0x0000, 0x00000000u},
      {"123456789", 0xD64E, 0xCBF43926u},
      {std::string(100000, '\0'), 21751, 3557922173u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data.size());
    const AlignedBytes bytes(c.data, 0);
    // Without the cast the complement would be a negative int and would not equal the 16-bit
    // expected value. The 32-bit result is not promoted, so the next line needs none.
    EXPECT_EQ(static_cast<std::uint16_t>(~crc16(crc16_start, bytes.data(), c.data.size())), c.crc16);
    EXPECT_EQ(~crc32(crc32_start, bytes.data(), c.data.size()), c.crc32);
  }
}

TEST_P(ChecksumPath, NoBytesLeaveTheRegisterAlone) {
  for (std::uint32_t r : {0u, 1u, 0xFFFFu, 0x1234u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(crc16(static_cast<std::uint16_t>(r), nullptr, 0), static_cast<std::uint16_t>(r));
    EXPECT_EQ(crc32(r, nullptr, 0), r);
  }
}

// Every length up to 1100 bytes, across every step of the folding loops and
// every remainder after them, with random registers and alignments.
TEST_P(ChecksumPath, MatchesBitwiseAtEveryLengthUpTo1100) {
  const std::string data = random_bytes(1100, 21);
  std::mt19937 generator(23);
  // The bound is inclusive: length 0 and the full 1100 bytes are both tried. Each length is copied
  // afresh to its own random alignment.
  for (std::size_t length = 0; length <= data.size(); ++length) {
    const std::size_t alignment = generator() % 64;
    const AlignedBytes bytes(data.substr(0, length), alignment);
    const auto start = static_cast<std::uint32_t>(generator());
    SCOPED_TRACE(testing::Message() << "length " << length << " alignment " << alignment);
    // The 16-bit register takes bits 8 to 23 of the draw: 0x12345678 gives 0x3456.
    expect_bitwise(bytes.data(), length, start, static_cast<std::uint16_t>(start >> 8));
  }
}

// Each alignment 0 to 63 with random lengths up to 5 KiB and random registers.
TEST_P(ChecksumPath, MatchesBitwiseAtEveryAlignment) {
  std::mt19937 generator(29);
  for (std::size_t alignment = 0; alignment < 64; ++alignment) {
    for (int round = 0; round < 12; ++round) {
      // The remainder runs from 0 to 5120, so 5 KiB itself can come up, and so can an empty block.
      const std::size_t length = generator() % 5121;
      const AlignedBytes bytes(random_bytes(length, static_cast<unsigned>(generator())), alignment);
      const auto start = static_cast<std::uint32_t>(generator());
      SCOPED_TRACE(testing::Message() << "length " << length << " alignment " << alignment);
      expect_bitwise(bytes.data(), length, start, static_cast<std::uint16_t>(generator()));
    }
  }
}

TEST_P(ChecksumPath, MatchesBitwiseOverLargeBlocks) {
  for (std::size_t length : {32768u, 32768u + 1, 65536u - 15, 1u << 20}) {
    // The lengths give the alignments 0, 1, 49 and 0: for example 65536 - 15 = 65521, which leaves
    // 49 when divided by 64.
    const AlignedBytes bytes(random_bytes(length, static_cast<unsigned>(length)), length % 64);
    SCOPED_TRACE(length);
    expect_bitwise(bytes.data(), length, crc32_start, crc16_start);
  }
}

TEST_P(ChecksumPath, OnlyZeroAndOnesBytes) {
  for (char fill : {'\0', '\xFF'}) {
    // 4099 is 64 × 64 + 3, so three bytes are left over after the whole 64-byte blocks, and the
    // block also starts 3 bytes past a boundary.
    const std::string data(4099, fill);
    const AlignedBytes bytes(data, 3);
    // Zero bytes must leave a zero register at zero, while the other two starts must change. Cut
    // to 16 bits the starts are 0, 0xFFFF and 1.
    for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x80000001u}) {
      SCOPED_TRACE(testing::Message() << int(fill) << " " << start);
      expect_bitwise(bytes.data(), data.size(), start, static_cast<std::uint16_t>(start));
    }
  }
}

// Feeding in two or three pieces, cut anywhere, equals feeding at once and
// the reference.
TEST_P(ChecksumPath, FeedingInPiecesEqualsFeedingAtOnce) {
  const std::string data = random_bytes(2500, 31);
  const AlignedBytes aligned(data, 5);
  const unsigned char *bytes = aligned.data();
  // The expected values come from the bitwise reference, not from the path under test, so an error
  // that splits consistently would still show.
  const std::uint16_t whole16 = bitwise_crc16(crc16_start, bytes, data.size());
  const std::uint32_t whole32 = bitwise_crc32(crc32_start, bytes, data.size());
  // Checked with ASSERT before the loops: if the whole block is already wrong, thousands of
  // failures from the cuts would add nothing.
  ASSERT_EQ(crc16(crc16_start, bytes, data.size()), whole16);
  ASSERT_EQ(crc32(crc32_start, bytes, data.size()), whole32);
  // Every cut from 0 to 2500 is tried, so the second piece starts at all 64 alignments and either
  // piece may be empty.
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::size_t rest = data.size() - cut;
    EXPECT_EQ(crc16(crc16(crc16_start, bytes, cut), bytes + cut, rest), whole16);
    EXPECT_EQ(crc32(crc32(crc32_start, bytes, cut), bytes + cut, rest), whole32);
  }
  std::mt19937 generator(37);
  for (int round = 0; round < 500; ++round) {
    std::size_t a = generator() % (data.size() + 1), b = generator() % (data.size() + 1);
    // The order matters because b - a is unsigned and would wrap to a huge count if a were larger.
    // Equal cuts are allowed and make the middle piece empty.
    if (a > b) std::swap(a, b);
    SCOPED_TRACE(testing::Message() << a << " " << b);
    EXPECT_EQ(crc16(crc16(crc16(crc16_start, bytes, a), bytes + a, b - a), bytes + b, data.size() - b), whole16);
    EXPECT_EQ(crc32(crc32(crc32(crc32_start, bytes, a), bytes + a, b - a), bytes + b, data.size() - b), whole32);
  }
}

// The generator puts the path's name in place of an index, so a failure reads like
// EveryPath/ChecksumPath.CheckValues/clmul.
INSTANTIATE_TEST_SUITE_P(EveryPath, ChecksumPath, ::testing::ValuesIn(all_paths),
                         [](const ::testing::TestParamInfo<CrcPath> &param) { return path_name(param.param); });

TEST(ChecksumDispatch, ChoosesTheFastestAvailablePath) {
  EXPECT_TRUE(crc_path_available(CrcPath::portable));
  // Tried from the widest folding down, with the tables as the last resort; a new faster path has
  // to be put in front here.
  const CrcPath expected = crc_path_available(CrcPath::clmul512) ? CrcPath::clmul512
                           : crc_path_available(CrcPath::clmul)  ? CrcPath::clmul
                                                                 : CrcPath::portable;
  // One side is a std::string, so the text is compared and not two pointers, and a failure prints
  // the names.
  EXPECT_EQ(path_name(crc_path_chosen()), std::string(path_name(expected)));
  // The 512-bit path folds its short ends with the 128-bit one.
  if (crc_path_available(CrcPath::clmul512)) {
    EXPECT_TRUE(crc_path_available(CrcPath::clmul));
  }
}

#if defined(TOLVEX_X86)
// A build with the folding paths offers them wherever the CPU has the
// instructions (the compiler's own CPU check as a second opinion).
TEST(ChecksumDispatch, FoldingPathsAreOfferedWhereTheCpuHasThem) {
  __builtin_cpu_init();
  // Checked in both directions: the path must be offered exactly when the CPU has all three
  // features.
  EXPECT_EQ(crc_path_available(CrcPath::clmul),
            __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3"));
  // Checked in one direction only: a CPU with these three features must be offered the path, but
  // nothing is claimed here about a CPU without one of them.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("vpclmulqdq")) {
    EXPECT_TRUE(crc_path_available(CrcPath::clmul512));
  }
}
#endif

// ---------------------------------------------------------------------------
// Source scan

class ScanTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early. It also closes the source before the members are
  // destroyed, where dir_ goes before source_stream because it is declared later.
  void TearDown() override { close_source(); }

  // Opens a file holding `content` as the source stream.
  void open_source(const std::string &content) {
    // Tests call this repeatedly in a loop, so the source of the previous round is closed first. A
    // failed ASSERT below returns from this helper alone, not from the test that called it.
    close_source();
    const std::string name = dir_ / "source.bin";
    write_file(name, content);
    ASSERT_TRUE(open_read(source_stream, name.c_str()));
  }

  void close_source() {
    // A stream that was not opened, or is already closed, has a null file and is skipped, so
    // calling this twice does no harm.
    if (source_stream.file != nullptr) close_stream(source_stream);
    source_stream = Stream{};
  }

  // The scan of the open source into this test's facts.
  std::uint32_t scan_source(Stream *copy = nullptr) {
    // The qualified name is needed: inside the fixture the plain name finds this member, which
    // hides the namespace's function of the same name.
    return tolvex::splitter::scan_source(source_stream, source_facts, buffer_, copy);
  }

  Stream source_stream;
  // Kept from one scan to the next within a test, so each scan has to set every field again.
  SourceFacts source_facts;

  // The scan's facts equal the checksums of `content` fed in one piece.
  void expect_facts_of(const std::string &content) {
    // The checksums are recomputed with the same update functions the scan's results should match,
    // so this proves the block handling; the bitwise tests prove the arithmetic.
    EXPECT_EQ(source_facts.length, content.size());
    EXPECT_EQ(source_facts.crc16, crc16_of(content));
    EXPECT_EQ(source_facts.crc32, crc32_of(content));
    EXPECT_FALSE(source_facts.too_large);
  }

  TempDir dir_;
  TransferBuffer buffer_;
};

TEST_F(ScanTest, EmptySource) {
  // Wrong values are planted first, so the zeros and false flags expected below can only come from
  // the scan itself.
  source_facts.length = 5;
  source_facts.crc16 = 5;
  source_facts.crc32 = 5;
  source_facts.too_large = true;
  source_facts.copy_failed = true;
  open_source("");
  EXPECT_EQ(scan_source(), 0u);
  EXPECT_EQ(source_facts.length, 0u);
  EXPECT_EQ(source_facts.crc16, 0x0000);
  EXPECT_EQ(source_facts.crc32, 0x00000000u);
  EXPECT_FALSE(source_facts.too_large);
  EXPECT_FALSE(source_facts.copy_failed);
}

TEST_F(ScanTest, NineDigits) {
  open_source("123456789");
  EXPECT_EQ(scan_source(), 9u);
  EXPECT_EQ(source_facts.length, 9u);
  EXPECT_EQ(source_facts.crc16, 0xD64E);
  EXPECT_EQ(source_facts.crc32, 0xCBF43926u);
}

TEST_F(ScanTest, HundredThousandZeroBytes) {
  open_source(std::string(100000, '\0'));
  EXPECT_EQ(scan_source(), 100000u);
  EXPECT_EQ(source_facts.crc16, 21751);
  EXPECT_EQ(source_facts.crc32, 3557922173u);
}

TEST_F(ScanTest, SourcesAroundTheBlockSize) {
  // One byte short of a transfer block, exactly one, one byte over, two whole blocks, and a longer
  // source that is no simple multiple: the places where a block loop would lose or repeat bytes.
  for (std::size_t size : {transfer_size - 1, transfer_size, transfer_size + 1, 2 * transfer_size,
                           3 * transfer_size + 12345}) {
    SCOPED_TRACE(size);
    const std::string content = random_bytes(size, static_cast<unsigned>(size));
    open_source(content);
    EXPECT_EQ(scan_source(), size);
    expect_facts_of(content);
    // An independent check, since crc32_of goes through update_crc32.
    EXPECT_EQ(source_facts.crc32, ~bitwise_crc32(crc32_start, bytes_of(content), content.size()));
  }
}

TEST_F(ScanTest, ReadsFromTheCurrentPosition) {
  const std::string content = random_bytes(40000, 5);
  open_source(content);
  ASSERT_EQ(seek_stream(source_stream, 1000, SeekOrigin::start), 0);
  // 40000 bytes less the 1000 skipped. The length and checksums describe what was read from the
  // position on, not the whole file.
  EXPECT_EQ(scan_source(), 39000u);
  expect_facts_of(content.substr(1000));
}

TEST_F(ScanTest, WritesEveryByteReadToTheCopy) {
  // Size 0 must still give an empty copy, with the old contents gone.
  for (std::size_t size : {std::size_t{0}, std::size_t{9}, transfer_size, 2 * transfer_size + 77}) {
    SCOPED_TRACE(size);
    const std::string content = random_bytes(size, 99);
    open_source(content);
    const std::string copy_name = dir_ / "copy.bin";
    // A stale copy is emptied first.
    write_file(copy_name, std::string(3 * transfer_size, 'z'));
    Stream copy;
    // With true an existing file is taken over. Any of the old 'z' bytes left behind would show
    // when the copy is read back.
    ASSERT_TRUE(open_write(copy, copy_name.c_str(), true));
    EXPECT_EQ(scan_source(&copy), size);
    EXPECT_FALSE(source_facts.copy_failed);
    expect_facts_of(content);
    // Closed before the copy is read back, as a stdio stream may hold bytes in its buffer until
    // then.
    EXPECT_EQ(close_stream(copy), 0);
    copy.file.release();
    EXPECT_EQ(read_file(copy_name), content);
  }
}

TEST_F(ScanTest, MarksACopyThatCouldNotBeWritten) {
  const std::string content = random_bytes(100, 1);
  open_source(content);
  const std::string name = dir_ / "read_only_copy.bin";
  write_file(name, "");
  Stream copy;
  ASSERT_TRUE(open_read(copy, name.c_str()));  // a stream that takes no writes
  scan_source(&copy);
  EXPECT_TRUE(source_facts.copy_failed);
  // The facts still describe the source.
  expect_facts_of(content);
  close_stream(copy);

  // The next scan starts afresh.
  ASSERT_EQ(seek_stream(source_stream, 0, SeekOrigin::start), 0);
  // Without the rewind above, this scan would start at the end and report a length of 0. It has no
  // copy, so the failure flag from the first scan must be cleared.
  scan_source();
  EXPECT_FALSE(source_facts.copy_failed);
  expect_facts_of(content);
}

// ---------------------------------------------------------------------------
// Streams

bool descriptor_open(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

TEST(StreamTest, OneHyphenIsStandardInputAndStaysOpen) {
  // The test may be run with standard input closed, so its state is recorded and compared
  // afterwards instead of being expected open.
  const bool was_open = descriptor_open(STDIN_FILENO);
  Stream stream;
  ASSERT_TRUE(open_read(stream, "-"));
  EXPECT_EQ(stream.file, stdin);
  EXPECT_EQ(stream.descriptor, STDIN_FILENO);
  // For standard input the result is -1, not the 0 of a file that was closed, and the descriptor
  // stays as it was.
  EXPECT_EQ(close_stream(stream), -1);
  EXPECT_EQ(descriptor_open(STDIN_FILENO), was_open);
  // It is handed out again.
  Stream again;
  ASSERT_TRUE(open_read(again, "-"));
  EXPECT_EQ(again.file, stdin);
}

TEST(StreamTest, OtherNamesWithHyphensAreFiles) {
  TempDir dir;
  // The names must be relative for this test: with a directory in front, the hyphen would no
  // longer be the first character.
  InDirectory here(dir.path());
  for (const char *name : {"--", "-x"}) {
    SCOPED_TRACE(name);
    Stream stream;
    // The file does not exist yet, so the open must fail; falling back to standard input would
    // make it succeed.
    EXPECT_FALSE(open_read(stream, name));
    EXPECT_EQ(stream.file, nullptr);
    EXPECT_EQ(stream.descriptor, -1);

    write_file(name, "hi");
    ASSERT_TRUE(open_read(stream, name));
    EXPECT_NE(stream.file, stdin);
    EXPECT_EQ(stream.descriptor, fileno(stream.file.get()));
    // Zero-filled, so the two bytes read are followed by a terminator and can be compared as a C
    // string.
    char text[4] = {};
    EXPECT_EQ(read_stream(stream, text, sizeof text), 2u);
    EXPECT_STREQ(text, "hi");
    EXPECT_EQ(close_stream(stream), 0);
    EXPECT_EQ(stream.file, nullptr);
  }
}

TEST(StreamTest, ReadsBytesUnchangedUpToTheEnd) {
  TempDir dir;
  const std::string name = dir / "lines.txt";
  // The length is given because the content holds a zero byte, where a plain C string would end.
  // The line ends and 0x1A are bytes that a text mode may change or take as the end of the file.
  const std::string content("a\r\nb\x1A\0\n\xFF", 8);
  write_file(name, content);
  Stream stream;
  ASSERT_TRUE(open_read(stream, name.c_str()));
  std::string got(20, '\xEE');
  EXPECT_EQ(read_stream(stream, got.data(), 3), 3u);
  // Asks for 17 bytes and gets the 5 that are left: a short count marks the end and is not an
  // error.
  EXPECT_EQ(read_stream(stream, got.data() + 3, got.size() - 3), content.size() - 3);
  EXPECT_EQ(got.substr(0, content.size()), content);
  EXPECT_EQ(read_stream(stream, got.data(), got.size()), 0u);
  EXPECT_EQ(read_stream(stream, got.data(), got.size()), 0u);
  EXPECT_EQ(close_stream(stream), 0);
}

TEST(StreamTest, SeeksFromStartCurrentAndEnd) {
  TempDir dir;
  const std::string name = dir / "digits";
  write_file(name, "0123456789");
  Stream stream;
  ASSERT_TRUE(open_read(stream, name.c_str()));
  char buffer[16] = {};
  ASSERT_EQ(read_stream(stream, buffer, sizeof buffer), 10u);
  EXPECT_EQ(read_stream(stream, buffer, 1), 0u);

  // The read above ran into the end, so this seek must also clear the end-of-file state for the
  // next read to work.
  EXPECT_EQ(seek_stream(stream, 0, SeekOrigin::start), 0);
  ASSERT_EQ(read_stream(stream, buffer, 1), 1u);
  EXPECT_EQ(buffer[0], '0');

  // Reading '0' left the position at 1, and 1 + 3 = 4.
  EXPECT_EQ(seek_stream(stream, 3, SeekOrigin::current), 0);
  ASSERT_EQ(read_stream(stream, buffer, 1), 1u);
  EXPECT_EQ(buffer[0], '4');

  // Two back from the end of ten bytes is position 8.
  EXPECT_EQ(seek_stream(stream, -2, SeekOrigin::end), 0);
  ASSERT_EQ(read_stream(stream, buffer, 1), 1u);
  EXPECT_EQ(buffer[0], '8');

  EXPECT_NE(seek_stream(stream, -1, SeekOrigin::start), 0);
  EXPECT_EQ(close_stream(stream), 0);
}

// A sparse file of 4 GiB + 2 bytes: an offset past 2 GiB and one past
// 4 GiB reach their bytes, from the start and back from the end.
TEST(StreamTest, SeeksPastTwoAndFourGiB) {
  TempDir dir;
  const std::string name = dir / "sparse";
  // 4294967296, one more than 32 bits can hold. An offset cut to 32 bits would become 0 and read a
  // zero byte instead of 'y'.
  constexpr std::int64_t far = std::int64_t{1} << 32;
  {
    std::FILE *file = std::fopen(name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  // Stretches the empty file to 4 GiB without writing the bytes, which then read as zeros. The
  // append below puts 'y' at far and 'z' at far + 1.
  ASSERT_EQ(truncate(name.c_str(), far), 0);
  {
    std::FILE *file = std::fopen(name.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("yz", file);
    std::fclose(file);
  }
  ASSERT_EQ(truncate(name.c_str(), far + 2), 0);
  Stream stream;
  ASSERT_TRUE(open_read(stream, name.c_str()));
  char buffer[2] = {};
  for (const std::int64_t at : {far, far + 1}) {
    ASSERT_EQ(seek_stream(stream, at, SeekOrigin::start), 0);
    ASSERT_EQ(read_stream(stream, buffer, 1), 1u);
    EXPECT_EQ(buffer[0], at == far ? 'y' : 'z');
  }
  // The file is far + 2 bytes long, so this lands exactly 3 GiB from the start, inside the zeros.
  ASSERT_EQ(seek_stream(stream, -far - 2 + (std::int64_t{3} << 30), SeekOrigin::end), 0);
  ASSERT_EQ(read_stream(stream, buffer, 1), 1u);
  EXPECT_EQ(buffer[0], '\0');
  // The one-byte read left the position at 3 GiB + 1, so moving on by 1 GiB - 1 reaches far.
  ASSERT_EQ(seek_stream(stream, far - (std::int64_t{3} << 30) - 1, SeekOrigin::current), 0);
  ASSERT_EQ(read_stream(stream, buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "yz");
  EXPECT_EQ(close_stream(stream), 0);
}

TEST(StreamTest, MissingFileCannotBeRead) {
  TempDir dir;
  Stream stream;
  EXPECT_FALSE(open_read(stream, (dir / "absent").c_str()));
  EXPECT_EQ(stream.file, nullptr);
  EXPECT_EQ(stream.descriptor, -1);
}

TEST(StreamTest, WriteEmptiesTheFileAndWritesAll) {
  TempDir dir;
  const std::string name = dir / "slice.tmp";
  write_file(name, std::string(50, 'o'));
  Stream stream;
  ASSERT_TRUE(open_write(stream, name.c_str(), true));
  EXPECT_EQ(stream.file.created(), name);
  EXPECT_EQ(stream.descriptor, fileno(stream.file.get()));
  EXPECT_TRUE(write_all(stream, "", 0));
  EXPECT_TRUE(write_all(stream, "abc", 3));
  // Four bytes by count, the zero byte among them; a length taken from the text would stop after
  // two.
  EXPECT_TRUE(write_all(stream, "\r\n\0z", 4));
  EXPECT_EQ(close_stream(stream), 0);
  EXPECT_EQ(stream.file, nullptr);
  // Comes after the close, which leaves the file pointer null, and before the file is read back by
  // name.
  stream.file.release();
  EXPECT_EQ(read_file(name), std::string("abc\r\n\0z", 7));
}

TEST(StreamTest, WriteNeverTouchesAnExistingFileUnlessTakingALeftover) {
  TempDir dir;
  const std::string name = dir / "notes.txt";
  write_file(name, "keep me");
  Stream stream;
  // Cleared first, so that the EEXIST below must come from this open and not from an earlier call.
  errno = 0;
  EXPECT_FALSE(open_write(stream, name.c_str(), false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(stream.file, nullptr);
  EXPECT_EQ(read_file(name), "keep me");
}

TEST(StreamTest, WriteCreatesAFile) {
  TempDir dir;
  const std::string name = dir / "fresh.tmp";
  Stream stream;
  ASSERT_TRUE(open_write(stream, name.c_str(), false));
  // No bytes are written, yet the file must exist and be empty after the close.
  EXPECT_TRUE(write_all(stream, "", 0));
  EXPECT_EQ(close_stream(stream), 0);
  stream.file.release();
  ASSERT_TRUE(exists(name));
  EXPECT_EQ(read_file(name), "");
}

TEST(StreamTest, WriteFailsWhereNoFileCanBeMade) {
  TempDir dir;
  Stream stream;
  // Taking over a leftover does not extend to making a missing directory, and the failed stream is
  // left with no file and no descriptor.
  EXPECT_FALSE(open_write(stream, (dir / "no_such_dir/x.tmp").c_str(), true));
  EXPECT_EQ(stream.file, nullptr);
  EXPECT_EQ(stream.descriptor, -1);
}

TEST(StreamTest, FileTimesAreSetAndReadBack) {
  TempDir dir;
  const std::string name = dir / "dated";
  write_file(name, "x");
  const std::int64_t when = 1234567890;
  EXPECT_EQ(set_file_times(name.c_str(), when), 0);
  // The struct keyword is needed because stat is also the name of the function called next.
  struct stat status {};
  ASSERT_EQ(stat(name.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, when);
  EXPECT_EQ(status.st_atime, when);

  Stream stream;
  ASSERT_TRUE(open_read(stream, name.c_str()));
  // Reads the time through the open descriptor, where the check above went by name; both must
  // agree.
  EXPECT_EQ(descriptor_mtime(stream.descriptor), when);
  EXPECT_EQ(close_stream(stream), 0);
}

TEST(StreamTest, TimesOfAMissingFileAreNotSet) {
  TempDir dir;
  const std::string name = dir / "absent";
  EXPECT_EQ(set_file_times(name.c_str(), 1234567890), -1);
  // Setting the times must not create the file as a side effect.
  EXPECT_FALSE(exists(name));
}

TEST(StreamTest, RemoveDeletesOnce) {
  TempDir dir;
  const std::string name = dir / "doomed";
  write_file(name, "x");
  EXPECT_EQ(remove_file(name.c_str()), 0);
  EXPECT_FALSE(exists(name));
  // A second removal reports -1, so a caller can tell that nothing was deleted.
  EXPECT_EQ(remove_file(name.c_str()), -1);
}

}  // namespace
}  // namespace tolvex::splitter
