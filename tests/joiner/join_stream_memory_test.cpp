// What a join of volume files holds at once: the index of every text and
// one volume at a time, never the file.  This program counts every
// allocation through its own operator new, so it is a program of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "allocation_count.h"
#include "nusk_helpers.h"

namespace {

using allocation_count::live;
using allocation_count::peak;

using nusk_test::SplitSettings;

// Volumes of about 200 KiB (mode n, -m 3300) or 400 KiB: the most a join
// of 8 or 16 of them holds, from the index of the files to the last byte
// written, is bounded by a small multiple of one volume's text and stays
// far below the file.
// Restores the gathering into the file at `output`; true when verified.
bool restore_into(const tolvex::joiner::Gathering &gathering, const std::string &output, tolvex::joiner::Restored &restored) {
  std::FILE *out = std::fopen(output.c_str(), "wb");
  if (out == nullptr) return false;
  tolvex::joiner::RestoreOptions options;
  options.target = tolvex::joiner::RestoreTarget::file;
  options.sink = [out](const unsigned char *bytes, std::size_t count) {
    return std::fwrite(bytes, 1, count, out) == count ? 0 : EIO;
  };
  const bool ok = tolvex::joiner::restore(gathering, options, restored);
  return std::fclose(out) == 0 && ok;
}

TEST(JoinStreamMemory, AJoinHoldsOneVolumeAtATime) {
  struct Case {
    std::uint32_t lines_per_volume;
    std::size_t volumes;
    bool damaged;  // two lines of every volume changed, to be repaired
  };
  const Case cases[] = {{3300, 8, false}, {3300, 8, true}, {3300, 16, false}, {6600, 8, true}};
  for (const Case &c : cases) {
    test_support::TempDir dir;
    const SplitSettings settings{'n', false, c.lines_per_volume, 200};
    const std::size_t capacity = nusk_test::plan_capacity(settings);
    const std::string data = test_support::random_bytes(c.volumes * capacity - 999, 11);
    const auto paths = nusk_test::make_volumes(dir.path(), "m.bin", data, settings);
    ASSERT_EQ(paths.size(), c.volumes);
    std::size_t largest_text = 0;
    for (const std::string &path : paths) {
      std::string text = test_support::read_file(path);
      largest_text = std::max(largest_text, text.size());
      if (c.damaged) {
        auto lines = nusk_test::split_lines(text);
        lines[10][20] = lines[10][20] == 'A' ? 'B' : 'A';
        lines[500].clear();
        test_support::write_file(path, nusk_test::join_lines(lines));
      }
    }
    const std::string output = dir / "restored.bin";
    const std::size_t before = live;
    peak = live;
    bool ok = false;
    std::uint64_t rebuilt = 0;
    {
      tolvex::joiner::Gathering gathering;
      for (const std::string &path : paths) EXPECT_EQ(tolvex::joiner::gather_file(gathering, path, path), 0);
      tolvex::joiner::Restored restored;
      ok = restore_into(gathering, output, restored);
      rebuilt = restored.rebuilt_lines;
    }
    const std::size_t held = peak - before;
    std::printf("%zu volumes of %zu bytes (texts up to %zu bytes), file of %zu bytes: at most %zu bytes held\n",
                c.volumes, capacity, largest_text, data.size(), held);
    EXPECT_TRUE(ok);
    EXPECT_EQ(rebuilt, c.damaged ? 2 * c.volumes : 0u);
    EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(output), data));
    // One volume's bytes, its other lines and a read block: less than two
    // volume texts, and far less than the file.
    EXPECT_LE(held, 2 * largest_text) << c.volumes << " volumes";
    EXPECT_LT(held, data.size() / 4) << c.volumes << " volumes";
  }
}

// A mailbox of such volumes, one a message in base64: the decoded parts go
// to the spool as they are decoded, and the join still holds one volume at a
// time, never the mailbox nor a decoded part whole.
TEST(JoinStreamMemory, AMailboxOfBase64PartsIsReadAsAStream) {
  test_support::TempDir dir;
  const SplitSettings settings{'n', false, 6600, 200};
  const std::size_t capacity = nusk_test::plan_capacity(settings);
  const std::string data = test_support::random_bytes(16 * capacity - 999, 12);
  const auto paths = nusk_test::make_volumes(dir.path(), "m.bin", data, settings);
  ASSERT_EQ(paths.size(), 16u);
  std::size_t largest_text = 0;
  {
    std::FILE *mbox = std::fopen((dir / "inbox.mbox").c_str(), "wb");
    ASSERT_NE(mbox, nullptr);
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const std::string text = test_support::read_file(paths[k]);
      largest_text = std::max(largest_text, text.size());
      const std::string message = "From sender Mon Jan  1 00:00:00 2024\nSubject: volume " + std::to_string(k + 1) +
                                  "\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n" +
                                  nusk_test::base64_of(text, 76) + "\n\n";
      ASSERT_EQ(std::fwrite(message.data(), 1, message.size(), mbox), message.size());
      std::remove(paths[k].c_str());
    }
    std::fclose(mbox);
  }
  const std::string output = dir / "restored.bin";
  std::FILE *spool = nullptr;
  const std::size_t before = live;
  peak = live;
  bool ok = false;
  {
    tolvex::joiner::Gathering gathering;
    gathering.make_spool = [&](std::string &path) {
      path = dir / "spool";
      spool = std::fopen(path.c_str(), "w+b");
      return tolvex::OwnedFile(spool);  // closed when the gathering ends
    };
    EXPECT_EQ(tolvex::joiner::gather_file(gathering, "inbox.mbox", dir / "inbox.mbox"), 0);
    tolvex::joiner::Restored restored;
    ok = restore_into(gathering, output, restored);
    for (const std::string &problem : restored.problems) ADD_FAILURE() << problem;
  }
  const std::size_t held = peak - before;
  ASSERT_NE(spool, nullptr);
  std::printf("a mailbox of 16 base64 volumes of %zu bytes (texts up to %zu bytes), file of %zu bytes: at most %zu "
              "bytes held\n",
              capacity, largest_text, data.size(), held);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(output), data));
  // One volume, its other lines and the read blocks of the mailbox and of
  // the part being indexed: less than two volume texts, far less than the file.
  EXPECT_LE(held, 2 * largest_text);
  EXPECT_LT(held, data.size() / 8);
}

}  // namespace
