// The joiner's index of volume files: each text read once per pass however
// its volumes are named, only regular files taken from beside a named
// volume, and what a text of many volumes costs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>

#include "nusk_helpers.h"
#include "platform/platform.h"

namespace {

using nusk_test::make_volumes;
using test_support::read_file;
using test_support::TempDir;

// Opens and bytes read per file name, through the platform's stream calls.
struct ReadCount {
  std::map<std::FILE *, std::string> open;
  std::map<std::string, int> opens;
  std::map<std::string, std::uint64_t> bytes;
};
ReadCount counted;

const tolvex::platform::SystemCalls &standard() { return tolvex::platform::standard_system_calls(); }

tolvex::platform::SystemCalls counting_calls() {
  tolvex::platform::SystemCalls calls = standard();
  calls.open = [](const char *name, const char *mode) {
    std::FILE *file = standard().open(name, mode);
    if (file != nullptr) counted.open[file] = name, ++counted.opens[name];
    return file;
  };
  calls.read = [](void *buffer, std::size_t size, std::size_t count, std::FILE *file) {
    const std::size_t got = standard().read(buffer, size, count, file);
    const auto known = counted.open.find(file);
    counted.bytes[known != counted.open.end() ? known->second : "(found beside)"] += got * size;
    return got;
  };
  calls.close = [](std::FILE *file) {
    counted.open.erase(file);
    return standard().close(file);
  };
  return calls;
}

// Puts the counting calls in force for its life.
struct CountingReads {
  tolvex::platform::SystemCalls calls = counting_calls();
  CountingReads() {
    counted = ReadCount();
    tolvex::platform::set_system_calls(&calls);
  }
  ~CountingReads() { tolvex::platform::set_system_calls(nullptr); }
};

std::uint64_t total_bytes() {
  return std::accumulate(counted.bytes.begin(), counted.bytes.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const auto &entry) { return sum + entry.second; });
}

std::uint64_t size_of(const std::vector<std::string> &paths) {
  std::uint64_t size = 0;
  for (const std::string &path : paths) size += std::filesystem::file_size(path);
  return size;
}

bool restores(const nusk::Gathering &gathering, const std::string &data) {
  nusk::Restored restored;
  std::string got;
  const bool ok = nusk::restore_to(gathering, restored, [&got](const unsigned char *bytes, std::size_t count) {
    got.append(reinterpret_cast<const char *>(bytes), count);
    return 0;
  });
  return ok && got == data;
}

}  // namespace

// Naming some volumes (as a glob of .I* names a set that runs on into .J00)
// or the same file twice: every text is read once to index it and at most
// once more to restore, each name opened once per pass.
TEST(JoinIndex, EachTextIsReadOncePerPassHoweverItsVolumesAreNamed) {
  TempDir dir;
  const std::string data = test_support::random_bytes(200000, 11);
  const auto volumes = make_volumes(dir.path(), "pic.jpg", data);
  ASSERT_EQ(volumes.size(), 7u);
  struct Case {
    const char *what;
    std::vector<std::string> named;
  };
  const std::vector<Case> cases = {
      {"five named, two beside", {volumes[0], volumes[1], volumes[2], volumes[3], volumes[4]}},
      {"all named", volumes},
      {"one named twice under two names", {volumes[0], dir.path() + "/./pic.jpg.I01"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nusk::Gathering gathering;
    {
      CountingReads counting;
      for (const std::string &name : c.named) EXPECT_EQ(nusk::gather_file(gathering, name, name), 0);
      nusk::gather_beside(gathering, c.named);
      EXPECT_EQ(total_bytes(), size_of(volumes));
      for (const auto &[name, opens] : counted.opens) EXPECT_EQ(opens, 1) << name;
    }
    {
      CountingReads counting;
      EXPECT_TRUE(restores(gathering, data));
      EXPECT_LE(total_bytes(), size_of(volumes));
      for (const auto &[name, opens] : counted.opens) EXPECT_EQ(opens, 1) << name;
    }
  }
}

// A FIFO and a link to a device planted beside the named volume are never
// read: opening the FIFO would wait for a writer, and the device gives
// bytes without end.  Both are named in a note; the volumes that are
// regular files beside it are still found.
TEST(JoinIndex, OnlyRegularFilesAreTakenFromBesideANamedVolume) {
  TempDir dir;
  const std::string data = test_support::random_bytes(200000, 12);
  const auto volumes = make_volumes(dir.path(), "pic.jpg", data);
  ASSERT_EQ(volumes.size(), 7u);
  std::filesystem::rename(volumes[5], dir / "kept.6");
  std::filesystem::rename(volumes[6], dir / "kept.7");
  ASSERT_EQ(mkfifo(volumes[5].c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", volumes[6]);

  nusk::Gathering gathering;
  ASSERT_EQ(nusk::gather_file(gathering, volumes[0], volumes[0]), 0);
  nusk::gather_beside(gathering, {volumes[0]});
  EXPECT_EQ(nusk::missing_volumes(gathering), (std::vector<std::uint32_t>{6, 7}));
  std::string notes;
  for (const std::string &note : gathering.notes) notes += note + "\n";
  EXPECT_NE(notes.find(volumes[5] + ": skipped: found beside " + volumes[0] + " but not a regular file"),
            std::string::npos)
      << notes;
  EXPECT_NE(notes.find(volumes[6] + ": skipped: found beside"), std::string::npos) << notes;

  // A link to a regular volume file beside it is followed as before.
  std::filesystem::remove(volumes[5]);
  std::filesystem::remove(volumes[6]);
  std::filesystem::create_symlink(dir / "kept.6", volumes[5]);
  std::filesystem::rename(dir / "kept.7", volumes[6]);
  nusk::Gathering again;
  ASSERT_EQ(nusk::gather_file(again, volumes[0], volumes[0]), 0);
  nusk::gather_beside(again, {volumes[0]});
  EXPECT_TRUE(again.notes.empty());
  EXPECT_TRUE(restores(again, data));
}
