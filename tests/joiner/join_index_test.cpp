// The joiner's index of volume files: each text read once per pass however
// its volumes are named, only regular files taken from beside a named
// volume, and what a text of many volumes costs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>

#include "crafted_volumes.h"
#include "nusk_helpers.h"
#include "base/platform.h"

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

bool restores(const tolvex::joiner::Gathering &gathering, const std::string &data) {
  tolvex::joiner::Restored restored;
  std::string got;
  tolvex::joiner::RestoreOptions options;
  options.target = tolvex::joiner::RestoreTarget::file;
  options.sink = [&got](const unsigned char *bytes, std::size_t count) {
    got.append(reinterpret_cast<const char *>(bytes), count);
    return 0;
  };
  const bool ok = tolvex::joiner::restore(gathering, options, restored);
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
    tolvex::joiner::Gathering gathering;
    {
      CountingReads counting;
      for (const std::string &name : c.named) EXPECT_EQ(tolvex::joiner::gather_file(gathering, name, name), 0);
      tolvex::joiner::gather_beside(gathering, c.named);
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

  tolvex::joiner::Gathering gathering;
  ASSERT_EQ(tolvex::joiner::gather_file(gathering, volumes[0], volumes[0]), 0);
  tolvex::joiner::gather_beside(gathering, {volumes[0]});
  EXPECT_EQ(tolvex::joiner::missing_volumes(gathering), (std::vector<std::uint32_t>{6, 7}));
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
  tolvex::joiner::Gathering again;
  ASSERT_EQ(tolvex::joiner::gather_file(again, volumes[0], volumes[0]), 0);
  tolvex::joiner::gather_beside(again, {volumes[0]});
  EXPECT_TRUE(again.notes.empty());
  EXPECT_TRUE(restores(again, data));
}

namespace {

// A text of `count` trailers, each of another file, and 20 copies of one
// more; about 64 bytes a line.
std::string distinct_trailers(std::uint32_t count) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count + 20) * 70);
  nusk::VolumeFacts f = crafted::facts(1, 3, 30000, 10000);
  for (std::uint32_t i = 0; i < count; ++i) {
    f.file_crc32 = 0x10000000u + i;
    text += nusk::trailer_line(tolvex::VolumeKind::data, f) + "\n";
  }
  f.file_crc32 = 7;
  for (int copy = 0; copy < 20; ++copy) text += nusk::trailer_line(tolvex::VolumeKind::data, f) + "\n";
  return text;
}

// Runs tolvex-join with its address space limited to `limit` bytes
// (none for 0); its wait status, with what it wrote to standard error.
int join_limited(const std::vector<std::string> &arguments, rlim_t limit, const std::string &err_file) {
  const std::string program = std::string(TOLVEX_BIN_DIR) + "/tolvex-join";
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (std::freopen(err_file.c_str(), "w", stderr) == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr)
      _exit(126);
    const rlimit bound{limit, limit};
    if (limit != 0 && setrlimit(RLIMIT_AS, &bound) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

}  // namespace

// A text of 50,000 trailers of distinct files: the index keeps the volumes
// of kept_sets files, kept_copies places of a volume and one name for the
// text, and counts the rest; a set chosen with --set is kept wherever it
// comes.
TEST(JoinIndex, ManyDistinctTrailersCostABoundedIndex) {
  const std::string text = distinct_trailers(50000);
  tolvex::joiner::Gathering g;
  tolvex::joiner::gather_text(g, "hostile.txt", text);
  EXPECT_EQ(g.volumes.size(), tolvex::joiner::kept_sets);
  EXPECT_EQ(g.volumes_left_out, 50000u - tolvex::joiner::kept_sets + 20);  // the 20 copies are of a later file
  EXPECT_EQ(g.places, std::vector<std::string>{"hostile.txt"});
  EXPECT_EQ(tolvex::joiner::found_sets(g).size(), tolvex::joiner::kept_sets);
  ASSERT_LT(g.sets_left_out_note, g.notes.size());
  EXPECT_EQ(g.notes[g.sets_left_out_note],
            "volumes of more than 8 files were found; those of the later files were left out");

  tolvex::joiner::Gathering chosen;
  chosen.set_chosen = true;
  chosen.set_length = 30000;
  chosen.set_crc32 = 7;
  tolvex::joiner::gather_text(chosen, "hostile.txt", text);
  EXPECT_EQ(chosen.volumes.size(), tolvex::joiner::kept_sets + 1);
  ASSERT_EQ(chosen.volumes.back().facts.file_crc32, 7u);
  EXPECT_EQ(chosen.volumes.back().found_in.size(), 1u);
  EXPECT_EQ(chosen.copies_left_out, 20u - tolvex::joiner::kept_copies);
  std::size_t ranges = 0;
  for (const tolvex::joiner::GatheredVolume &v : chosen.volumes) ranges += v.ranges.size();
  EXPECT_LE(ranges, tolvex::joiner::kept_sets + tolvex::joiner::kept_copies + 1);
}

// --list on such a text names the kept files only: its output does not
// grow with the number of files found.
TEST(JoinIndex, ListOfManyFilesNamesTheKeptOnes) {
  TempDir dir;
  test_support::write_file(dir / "hostile.txt", distinct_trailers(20000));
  const std::string command = "cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") +
                              " --list hostile.txt >out.txt 2>err.txt";
  EXPECT_EQ(nusk_test::run(command), 0);
  const auto out = nusk_test::split_lines(read_file(dir / "out.txt"));
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const std::string &line) { return line.rfind("other set ", 0) == 0; }),
            static_cast<std::ptrdiff_t>(tolvex::joiner::kept_sets - 1));
  EXPECT_NE(read_file(dir / "err.txt").find("those of the later files were left out"), std::string::npos);
}

// Under a limit on its address space the joiner of that text ends as any
// failed join does (exit 1 with its messages), and under a limit below what
// a volume of 2 MB needs it says it ran out of memory, never aborting.
TEST(JoinIndex, AddressSpaceLimitsEndTheRunWithAMessage) {
  TempDir dir;
  // Sanitizer builds reserve more address space than any limit allows:
  // find the least limit at which the program starts at all.
  rlim_t floor = 0;
  for (rlim_t limit = 4u << 20; limit <= 64u << 20 && floor == 0; limit += 1u << 20) {
    const int status = join_limited({"--version"}, limit, dir / "err.txt");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) floor = limit;
  }
  if (floor == 0) GTEST_SKIP() << "the program does not start under 64 MiB of address space";

  test_support::write_file(dir / "hostile.txt", distinct_trailers(50000));
  int status = join_limited({"-q", "-o", dir / "out", dir / "hostile.txt"}, floor + (24u << 20), dir / "err.txt");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << read_file(dir / "err.txt");
  EXPECT_EQ(WEXITSTATUS(status), 1) << read_file(dir / "err.txt");
  EXPECT_NE(read_file(dir / "err.txt").find("those of the later files were left out"), std::string::npos);

  const std::string data = test_support::random_bytes(3u << 20, 13);
  const auto volumes = make_volumes(dir.path(), "big.bin", data, nusk_test::SplitSettings{'n', false, 40000, 200});
  ASSERT_EQ(volumes.size(), 2u);
  status = join_limited({"-o", dir / "restored", volumes[0]}, floor + (1u << 20), dir / "err.txt");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Where the limit bites first differs between systems: an allocation of
  // the join's, or a stream buffer that makes a read fail.
  const std::string err = read_file(dir / "err.txt");
  EXPECT_TRUE(err == "tolvex-join: out of memory; nothing was written\n" ||
              err.find("Cannot allocate memory") != std::string::npos)
      << err;
  EXPECT_FALSE(test_support::exists(dir / "restored"));
  for (const std::string &name : test_support::directory_names(dir.path()))
    EXPECT_EQ(name.find(".tolvex-part-"), std::string::npos) << name;
}
