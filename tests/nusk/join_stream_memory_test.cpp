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
      nusk::Gathering gathering;
      for (const std::string &path : paths) EXPECT_EQ(nusk::gather_file(gathering, path, path), 0);
      std::FILE *out = std::fopen(output.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      nusk::Restored restored;
      ok = nusk::restore_to(gathering, restored, [out](const unsigned char *bytes, std::size_t count) {
        return std::fwrite(bytes, 1, count, out) == count ? 0 : EIO;
      });
      std::fclose(out);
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

}  // namespace
