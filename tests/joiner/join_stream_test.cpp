// The joiner's two steps over volume files: the index of each text read as
// a stream, then the volumes read back and restored one by one into a sink.
// Damage, copies that fill each other's gaps, texts larger than a read
// block with their volumes out of order, standard input and -o -.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "crafted_volumes.h"
#include "nusk_helpers.h"
#include "base/replacement.h"

namespace {

using nusk_test::join_lines;
using nusk_test::make_volumes;
using nusk_test::run;
using nusk_test::split_lines;
using nusk_test::SplitSettings;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

std::string changed(std::string line) {
  char &c = line[line.size() / 2];
  c = c == 'A' ? 'B' : 'A';
  return line;
}

// Lines of a volume text (1-based text line numbers) changed or dropped.
std::string damaged(const std::string &text, const std::vector<std::size_t> &changed_lines,
                    const std::vector<std::size_t> &dropped_lines) {
  auto lines = split_lines(text);
  for (std::size_t n : changed_lines) lines[n - 1] = changed(lines[n - 1]);
  for (std::size_t n : dropped_lines) lines[n - 1] = "";
  return join_lines(lines);
}

// Text line numbers of the first `count` data lines of repair block
// `block` of the volume in text (one name line).
std::vector<std::size_t> block_lines(const std::string &text, std::size_t block, std::size_t count) {
  tolvex::joiner::Gathering g;
  tolvex::joiner::gather_text(g, "volume", text);
  const nusk::Layout &l = g.volumes.at(0).layout;
  std::vector<std::size_t> lines;
  for (std::size_t i = 0; i < count; ++i)
    lines.push_back(3 + static_cast<std::size_t>(nusk::body_line_of_data(l, block + i * l.blocks)));
  return lines;
}

std::string quoted_crlf(const std::string &text) {
  std::string out;
  for (const std::string &line : split_lines(text)) out += "> " + line + "\r\n";
  return out;
}

struct StreamResult {
  bool ok = false;
  std::string bytes;  // what the sink took
  tolvex::joiner::Restored restored;
};

// Indexes the files, restores through restore to a sink.
StreamResult restore_files(const std::vector<std::string> &paths) {
  StreamResult result;
  tolvex::joiner::Gathering gathering;
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(tolvex::joiner::gather_file(gathering, "text " + std::to_string(i + 1), paths[i]), 0) << paths[i];
  tolvex::joiner::RestoreOptions options;
  options.target = tolvex::joiner::RestoreTarget::file;
  options.sink = [&result](const unsigned char *data, std::size_t count) {
    result.bytes.append(reinterpret_cast<const char *>(data), count);
    return 0;
  };
  result.ok = tolvex::joiner::restore(gathering, options, result.restored);
  return result;
}

// Eight volumes in mode n with -m 2000 -t 20: 1600 data lines of 66 bytes
// in 10 repair blocks, each volume text about 150 KB, so a text holding
// them all spans several read blocks.
struct EightVolumes {
  TempDir dir;
  SplitSettings settings{'n', false, 2000, 20};
  std::size_t capacity = nusk_test::plan_capacity(settings);
  std::string data = test_support::random_bytes(8 * capacity - 1234, 77);
  std::vector<std::string> paths = make_volumes(dir.path(), "e.bin", data, settings);
  std::vector<std::string> texts = [this] {
    std::vector<std::string> t;
    for (const std::string &p : paths) t.push_back(read_file(p));
    return t;
  }();
};

TEST(JoinStream, VolumeFilesWithDamageAndCopiesRestoreExactly) {
  EightVolumes set;
  ASSERT_EQ(set.paths.size(), 8u);
  // Three lines of block 1 lost, then three of block 2 in the other copy.
  const auto a = block_lines(set.texts[4], 0, 3), b = block_lines(set.texts[4], 1, 3);
  const std::string third_lost_a = damaged(set.texts[4], {a[0], a[1]}, {a[2]});
  const std::string third_lost_b = damaged(set.texts[4], {b[0]}, {b[1], b[2]});
  ASSERT_FALSE(nusk_test::restore_texts({set.texts[0], set.texts[1], set.texts[2], set.texts[3], third_lost_a,
                                         set.texts[5], set.texts[6], set.texts[7]})
                   .problems.empty());
  std::string reversed_in_one;
  for (std::size_t k = set.texts.size(); k-- > 0;) reversed_in_one += "Part of a mail\n\n" + quoted_crlf(set.texts[k]);
  const std::string no_line_ends(300000, 'x');
  struct Case {
    const char *what;
    std::vector<std::string> texts;  // written to files text-1, text-2, ...
    std::uint64_t rebuilt;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", set.texts, 0});
  {
    auto texts = set.texts;
    texts[2] = damaged(texts[2], {5, 9}, {});
    texts[6] = damaged(texts[6], {}, {40});
    cases.push_back({"three lines repaired", texts, 3});
  }
  {
    auto texts = set.texts;
    texts[4] = third_lost_a;
    texts.push_back(third_lost_b);  // a second damaged copy fills the first one's gaps
    cases.push_back({"copies fill gaps", texts, 0});
  }
  cases.push_back({"all in one text, last first, quoted with CRLF", {reversed_in_one}, 0});
  {
    auto texts = set.texts;
    texts[0] = no_line_ends + "\n" + texts[0] + no_line_ends;
    texts[3] = damaged(texts[3], {}, {100}) + texts[3];  // the copy in the same text
    cases.push_back({"a text without line ends around a volume; a copy after a damaged one", texts, 0});
  }
  for (const Case &c : cases) {
    TempDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      paths.push_back(dir / ("text-" + std::to_string(i + 1)));
      write_file(paths.back(), c.texts[i]);
    }
    const StreamResult got = restore_files(paths);
    ASSERT_TRUE(got.ok) << c.what << ": " << (got.restored.problems.empty() ? "" : got.restored.problems[0]);
    EXPECT_TRUE(nusk_test::same_bytes(got.bytes, set.data)) << c.what;
    EXPECT_EQ(got.restored.written, set.data.size()) << c.what;
    EXPECT_EQ(got.restored.rebuilt_lines, c.rebuilt) << c.what;
    EXPECT_EQ(got.restored.file.name, "e.bin") << c.what;
    // The texts in memory give the same.
    bool ok = false;
    const tolvex::joiner::Restored in_memory = nusk_test::restore_texts(c.texts, &ok);
    EXPECT_TRUE(ok) << c.what;
    EXPECT_TRUE(nusk_test::same_bytes(nusk_test::as_string(in_memory.data), set.data)) << c.what;
  }
}

// A volume that cannot be restored stops the bytes at the volumes before
// it, and the problems are those the texts in memory give.
TEST(JoinStream, OnlyVerifiedVolumesReachTheSink) {
  EightVolumes set;
  ASSERT_EQ(set.paths.size(), 8u);
  struct Case {
    std::size_t volume;  // 0-based
    std::vector<std::size_t> changed_lines, dropped_lines;
    std::vector<std::string> problems;
  };
  const auto a = block_lines(set.texts[0], 0, 3);
  const std::string lost = "repair block 1: lines " + std::to_string(a[0]) + ", " + std::to_string(a[1]) + " and " +
                           std::to_string(a[2]) + " are damaged or missing; a block can rebuild at most two";
  const Case cases[] = {
      {3, {a[0], a[1]}, {a[2]}, {"volume 4 of 8 (text 4), " + lost}},
      {0, {}, {a[0], a[1], a[2]}, {"volume 1 of 8 (text 1), " + lost}},
      {7, {}, {}, {}},
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> texts = set.texts;
    texts[c.volume] = damaged(texts[c.volume], c.changed_lines, c.dropped_lines);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      paths.push_back(dir / ("v" + std::to_string(i + 1)));
      write_file(paths.back(), texts[i]);
    }
    const StreamResult got = restore_files(paths);
    EXPECT_EQ(got.ok, c.problems.empty()) << c.volume;
    EXPECT_EQ(got.restored.problems, c.problems) << c.volume;
    const std::size_t verified = c.problems.empty() ? set.data.size() : c.volume * set.capacity;
    EXPECT_TRUE(nusk_test::same_bytes(got.bytes, set.data.substr(0, verified))) << c.volume;
    bool ok = true;
    EXPECT_EQ(nusk_test::restore_texts(texts, &ok).problems, c.problems) << c.volume;
  }
}

TEST(JoinStream, UnreadableFilesAreReportedWithTheirError) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  tolvex::joiner::Gathering gathering;
  EXPECT_EQ(tolvex::joiner::gather_file(gathering, "none", dir / "none"), ENOENT);
  EXPECT_EQ(tolvex::joiner::gather_file(gathering, "sub", dir / "sub"), EISDIR);
  EXPECT_TRUE(gathering.sources.empty());
  EXPECT_TRUE(gathering.volumes.empty());
  write_file(dir / "words", "no volume here\n");
  EXPECT_EQ(tolvex::joiner::gather_file(gathering, "words", dir / "words"), 0);
  EXPECT_EQ(gathering.notes, std::vector<std::string>{"words: no volume found in it"});
}

// The volume of a file of 11 bytes whose header states a wrong CRC-16:
// the volume verifies, the whole file does not.
std::string volume_with_wrong_file_crc16() {
  const std::string data = "a few bytes";
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
  nusk::VolumeFacts f = crafted::facts(1, 1, 11, 11);
  f.name = "w.bin";
  f.file_crc16 = static_cast<std::uint16_t>(~tolvex::update_crc16(tolvex::crc16_start, bytes, data.size()) ^ 1);
  f.file_crc32 = f.volume_crc32 = ~tolvex::update_crc32(tolvex::crc32_start, bytes, data.size());
  std::string text = nusk::header_line(tolvex::VolumeKind::data, f) + "\n";
  for (const std::string &line : nusk::name_lines(f.name)) text += line + "\n";
  const std::uint32_t binding = nusk::binding_register(tolvex::VolumeKind::data, f);
  for (std::uint64_t line = 0; line < 3; ++line) text += crafted::framed(binding, line, bytes, data.size()) + "\n";
  return text + nusk::trailer_line(tolvex::VolumeKind::data, f) + "\n";
}

// `got` cut to the beginning `expected` asks for when it ends with "...",
// which then ends it too.
std::string cut_like(const std::string &got, const std::string &expected) {
  const bool beginning = expected.size() >= 3 && expected.compare(expected.size() - 3, 3, "...") == 0;
  return beginning ? got.substr(0, expected.size() - 3) + "..." : got;
}

// The command: standard input spooled to a private file that does not
// stay, -o - volume by volume with its exit status, nothing under the
// target's name unless verified.
TEST(JoinStream, CommandSpoolsStandardInputAndStreamsToStandardOutput) {
  EightVolumes set;
  ASSERT_EQ(set.paths.size(), 8u);
  const TempDir &dir = set.dir;
  std::filesystem::create_directory(dir / "tmp");
  const auto a = block_lines(set.texts[3], 0, 3);
  write_file(dir / "broken.I04", damaged(set.texts[3], {a[0], a[1]}, {a[2]}));
  write_file(dir / "w.I01", volume_with_wrong_file_crc16());
  const std::string join = "TMPDIR='" + dir / "tmp" + "' " + nusk_test::bin("tolvex-join");
  const std::string all = "cat e.bin.I08 e.bin.I02 e.bin.I03 e.bin.I04 e.bin.I05 e.bin.I06 e.bin.I07 e.bin.I01";
  const std::string first_three = "e.bin.I01 e.bin.I02 e.bin.I03";
  const std::string rest = "e.bin.I05 e.bin.I06 e.bin.I07 e.bin.I08";
  const std::string problem = "tolvex-join: volume 4 of 8 (broken.I04), repair block 1: lines " + std::to_string(a[0]) +
                              ", " + std::to_string(a[1]) + " and " + std::to_string(a[2]) +
                              " are damaged or missing; a block can rebuild at most two\n";
  struct Case {
    std::string command;  // run in dir; its standard output goes to out.bin
    int status;
    std::string out;     // expected out.bin, or its beginning when it ends with "..."
    std::string errors;  // expected standard error, the same way
  };
  const Case cases[] = {
      {all + " | " + join + " -o - -", 0, set.data, "tolvex-join: - restored: ..."},
      {all + " | " + join + " -o restored.bin -", 0,
       "tolvex-join: restored.bin restored: " + std::to_string(set.data.size()) + " bytes from 8 volumes, ...", ""},
      {join + " -o - " + first_three + " broken.I04 " + rest, 1, set.data.substr(0, 3 * set.capacity),
       problem + "tolvex-join: the " + std::to_string(3 * set.capacity) +
           " bytes of the verified volumes before the failure went to standard output; they are not the whole "
           "verified file\n"},
      {join + " -o restored.bin " + first_three + " broken.I04 " + rest, 1, "", problem + "tolvex-join: nothing was written\n"},
      {"cat w.I01 | " + join + " -o - -", 1, "a few bytes",
       "tolvex-join: the restored file does not match its length and CRCs\ntolvex-join: the 11 bytes of the verified "
       "volumes before the failure went to standard output; they are not the whole verified file\n"},
      {join + " -o restored.bin w.I01", 1, "",
       "tolvex-join: the restored file does not match its length and CRCs\ntolvex-join: nothing was written\n"},
  };
  for (const Case &c : cases) {
    std::filesystem::remove(dir / "restored.bin");
    EXPECT_EQ(run("cd '" + dir.path() + "' && " + c.command + " >out.bin 2>err.txt"), c.status) << c.command;
    EXPECT_TRUE(nusk_test::same_bytes(cut_like(read_file(dir / "out.bin"), c.out), c.out)) << c.command;
    EXPECT_EQ(cut_like(read_file(dir / "err.txt"), c.errors), c.errors) << c.command;
    const bool written = c.command.find("-o restored.bin") != std::string::npos && c.status == 0;
    EXPECT_EQ(test_support::exists(dir / "restored.bin"), written) << c.command;
    if (written) {
      EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "restored.bin"), set.data)) << c.command;
    }
    EXPECT_TRUE(test_support::directory_names(dir / "tmp").empty()) << c.command;  // the spool is gone
    for (const std::string &name : test_support::directory_names(dir.path()))
      EXPECT_FALSE(tolvex::is_partial_name(name)) << c.command << ": " << name;
  }
}

}  // namespace
