// What a disk does to the encoder, brought about through the platform
// layer's table of file calls: the volume's write or close fails, or the
// slice cannot be read.  Each gives the result -1 with the errno of the
// failure, and leaves neither the volume nor its partial file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/platform.h"
#include "nusk32.h"
#include "test_support.h"

namespace {

using test_support::TempDir;

constexpr std::uint64_t never = UINT64_MAX;

// The faults one test asks for.
struct Faults {
  std::uint64_t volume_room = never;  // bytes the volume takes before its writes come out short
  bool volume_close_fails = false;
  bool slice_read_fails = false;
  std::set<std::FILE *> volumes;  // the files made beside a target: the volume's partial file
  std::uint64_t volume_written = 0;
  bool volume_write_tried = false;
  bool swapped_before_rename = false;  // another user swaps the partial file just before it takes its name
};

Faults faults;

const tolvex::platform::SystemCalls &standard() { return tolvex::platform::standard_system_calls(); }

tolvex::platform::SystemCalls faulty_calls() {
  tolvex::platform::SystemCalls calls = standard();
  calls.create_new = [](const char *name) {
    std::FILE *file = standard().create_new(name);
    if (file != nullptr) faults.volumes.insert(file);
    return file;
  };
  calls.write = [](const void *buffer, std::size_t size, std::size_t count, std::FILE *file) {
    std::size_t want = size * count;
    if (faults.volumes.count(file) != 0) {
      faults.volume_write_tried = true;
      if (faults.volume_written + want > faults.volume_room) {
        want = static_cast<std::size_t>(faults.volume_room - faults.volume_written);
        const std::size_t put = standard().write(buffer, 1, want, file);
        faults.volume_written += put;
        errno = ENOSPC;
        return put / size;
      }
      faults.volume_written += want;
    }
    return standard().write(buffer, size, count, file);
  };
  calls.read = [](void *buffer, std::size_t size, std::size_t count, std::FILE *file) {
    if (faults.slice_read_fails) {
      errno = EIO;
      return std::size_t{0};
    }
    return standard().read(buffer, size, count, file);
  };
  calls.replace = [](const char *from, const char *to) {
    if (faults.swapped_before_rename) test_support::swap_for_a_foreign_file(from);
    return standard().replace(from, to);
  };
  calls.close = [](std::FILE *file) {
    const bool fails = faults.volume_close_fails && faults.volumes.erase(file) != 0;
    const int result = standard().close(file);
    if (!fails) return result;
    errno = EDQUOT;
    return EOF;
  };
  return calls;
}

class EncoderFault : public ::testing::Test {
 protected:
  EncoderFault() : here_(dir_.path()) {
    faults = Faults{};
    calls_ = faulty_calls();
    test_support::write_file("slice.tmp", test_support::random_bytes(31416, 5));
    tolvex::platform::set_system_calls(&calls_);
  }
  ~EncoderFault() override { tolvex::platform::set_system_calls(nullptr); }

  // Volume 1 of 4 of a 100000-byte source, from slice.tmp; the result and errno.
  std::pair<int, int> encode() {
    char note[256] = {};
    errno = 0;
    const int result =
        Nusk(0, "-O66560 -_100000 -/21751 --3557922173 -t200 -xphoto.jpg -nophoto.jpg.I01 slice.tmp", note, sizeof note);
    return {result, errno};
  }

  // Only the slice is left in the directory.
  void expect_only_the_slice() {
    EXPECT_EQ(test_support::directory_names(dir_.path()), std::vector<std::string>{"slice.tmp"});
  }

  TempDir dir_;
  test_support::InDirectory here_;
  tolvex::platform::SystemCalls calls_{};
};

TEST_F(EncoderFault, NothingFailingWritesTheVolume) {
  EXPECT_EQ(encode(), (std::pair<int, int>{0, 0}));
  EXPECT_TRUE(faults.volume_write_tried);
  EXPECT_EQ(test_support::directory_names(dir_.path()), (std::vector<std::string>{"photo.jpg.I01", "slice.tmp"}));
}

TEST_F(EncoderFault, AFailedWriteOfTheVolumeLeavesNothing) {
  for (const std::uint64_t room : {std::uint64_t{0}, std::uint64_t{1000}}) {
    SCOPED_TRACE(room);
    faults.volume_room = room;
    faults.volume_written = 0;
    faults.volume_write_tried = false;
    EXPECT_EQ(encode(), (std::pair<int, int>{-1, ENOSPC}));
    EXPECT_TRUE(faults.volume_write_tried);
    expect_only_the_slice();
  }
}

TEST_F(EncoderFault, AFailedCloseOfTheVolumeLeavesNothing) {
  faults.volume_close_fails = true;
  EXPECT_EQ(encode(), (std::pair<int, int>{-1, EDQUOT}));
  expect_only_the_slice();
}

// In a directory others may write, another user gives the partial file's
// name to a file of theirs just before the rename: the volume's name must
// not keep their bytes, whether a volume had it before or not.
TEST_F(EncoderFault, AFileSwappedInBeforeTheRenameIsNotLeftAsTheVolume) {
  for (const bool old_volume : {false, true}) {
    SCOPED_TRACE(old_volume);
    if (old_volume) test_support::write_file("photo.jpg.I01", "an earlier volume");
    faults.swapped_before_rename = true;
    EXPECT_EQ(encode(), (std::pair<int, int>{-1, EXDEV}));
    EXPECT_EQ(test_support::directory_names(dir_.path()), (std::vector<std::string>{"slice.tmp", "stolen"}));
    std::filesystem::remove("stolen");
  }
}

TEST_F(EncoderFault, ASliceThatCannotBeReadLeavesNothing) {
  faults.slice_read_fails = true;
  EXPECT_EQ(encode(), (std::pair<int, int>{-1, ENOENT}));
  expect_only_the_slice();
}

}  // namespace
