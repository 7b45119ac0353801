// Two threads of one host calling the built libtolvex32.so (with the real
// encoder beside it) at the same time: each call keeps its own settings,
// source, buffer and messages.
#include <dlfcn.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "joiner/restore.h"
#include "base/volume_rules.h"
#include "test_support.h"

namespace {

using test_support::InDirectory;
using test_support::random_bytes;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

using TolvexFn = int32_t (*)(uint32_t, const char *, char *, int32_t);
using RunningFn = int32_t (*)();

struct Job {
  std::string source;   // its name, in the current directory
  std::string data;
  std::string command;  // with a temporary file of its own
  int32_t result = -1;
  std::string text;     // what the call left in its buffer
};

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = std::string(TOLVEX_BIN_DIR) + "/libtolvex32.so";
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    tolvex_ = reinterpret_cast<TolvexFn>(dlsym(library_, "Tolvex"));
    running_ = reinterpret_cast<RunningFn>(dlsym(library_, "TolvexGetRunning"));
    ASSERT_NE(tolvex_, nullptr);
    ASSERT_NE(running_, nullptr);
  }
  void TearDown() override {
    if (library_ != nullptr) dlclose(library_);
  }

  void call(Job &job) const {
    std::vector<char> buffer(1 << 20, '\x7f');
    job.result = tolvex_(0, job.command.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
    job.text = buffer.data();
  }

  // The volumes of `job` as the joiner restores them from the files.
  static std::string restored(const Job &job) {
    tolvex::joiner::Gathering gathering;
    for (std::uint32_t k = 1;; ++k) {
      const std::string name = job.source + tolvex::volume_extension(tolvex::VolumeKind::data, k).data();
      if (!test_support::exists(name)) break;
      tolvex::joiner::gather_text(gathering, name, read_file(name));
    }
    tolvex::joiner::Restored out;
    return tolvex::joiner::restore(gathering, {}, out) ? std::string(out.data.begin(), out.data.end()) : std::string();
  }

  void *library_ = nullptr;
  TolvexFn tolvex_ = nullptr;
  RunningFn running_ = nullptr;
};

TEST_F(Concurrency, TwoCallsAtOnceEachGetTheirOwnVolumesAndMessages) {
  TempDir dir;
  InDirectory here(dir.path());
  // Small volumes in different modes and sizes, so that both calls load the
  // encoder many times over while the other runs.
  Job jobs[2] = {
      {"alpha.bin", random_bytes(60000, 1), "-7 -m 20 -T " + dir / "alpha.tmp" + " alpha.bin", -1, {}},
      {"beta.bin", random_bytes(70001, 2), "-s -i -m 24 -t 5 -T " + dir / "beta.tmp" + " beta.bin", -1, {}},
  };
  for (Job &job : jobs) write_file(job.source, job.data);

  // What each call gives alone.
  Job alone[2] = {jobs[0], jobs[1]};
  for (Job &job : alone) {
    call(job);
    ASSERT_EQ(job.result, 0) << job.text;
    ASSERT_EQ(restored(job), job.data);
  }

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (Job &job : jobs)
      for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind(job.source + ".", 0) == 0) std::filesystem::remove(entry.path());
    std::latch start(2);
    std::atomic<int> finished{0};
    std::atomic<int> seen_running{0};
    std::atomic<int> seen_other{0};
    std::thread watcher([&] {
      while (finished.load() < 2) {
        const int32_t answer = running_();
        if (answer == 1) seen_running.fetch_add(1);
        if (answer != 0 && answer != 1) seen_other.fetch_add(1);
      }
    });
    std::vector<std::thread> threads;
    for (Job &job : jobs)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        call(job);
        finished.fetch_add(1);
      });
    for (std::thread &t : threads) t.join();
    watcher.join();

    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(jobs[i].source);
      EXPECT_EQ(jobs[i].result, 0);
      // Exactly its own lines, byte for byte as when it ran alone.
      EXPECT_EQ(jobs[i].text, alone[i].text);
      EXPECT_EQ(restored(jobs[i]), jobs[i].data);
    }
    EXPECT_GT(seen_running.load(), 0);
    EXPECT_EQ(seen_other.load(), 0);
    EXPECT_EQ(running_(), 0);
  }
  // The temporary files were each call's own and are gone.
  EXPECT_FALSE(test_support::exists(dir / "alpha.tmp"));
  EXPECT_FALSE(test_support::exists(dir / "beta.tmp"));
}

// Two calls at once with the same TEMP and no -T: the default temporary
// name serves one of them at a time, and a call that finds it taken cuts
// with a slice of a unique name beside it.  A file of someone else's at the
// default name blocks neither and is left as it was.
TEST_F(Concurrency, TwoCallsWithTheSameTemporaryDirectoryBothSucceed) {
  TempDir dir;
  InDirectory here(dir.path());
  test_support::ScopedEnv temp("TEMP", dir.path().c_str());
  Job jobs[2] = {
      {"alpha.bin", random_bytes(60000, 3), "-7 -m 20 alpha.bin", -1, {}},
      {"beta.bin", random_bytes(70001, 4), "-s -m 24 beta.bin", -1, {}},
  };
  for (Job &job : jobs) write_file(job.source, job.data);
  const std::string default_name = dir / "toLvxTmp.tmp";
  for (const bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "a foreign file at the default name" : "nothing at the default name");
    if (foreign) {
      write_file(dir / "theirs", "not yours");
      ASSERT_EQ(symlink((dir / "theirs").c_str(), default_name.c_str()), 0);
    }
    std::latch start(2);
    std::vector<std::thread> threads;
    for (Job &job : jobs)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        call(job);
      });
    for (std::thread &t : threads) t.join();
    for (const Job &job : jobs) {
      SCOPED_TRACE(job.source);
      EXPECT_EQ(job.result, 0) << job.text;
      EXPECT_EQ(restored(job), job.data);
    }
    // Nothing of either call is left; the foreign file is as it was.
    std::vector<std::string> expected{"alpha.bin", "beta.bin"};
    if (foreign) expected.insert(expected.end(), {"theirs", "toLvxTmp.tmp"});
    std::vector<std::string> left;
    for (const std::string &name : test_support::directory_names(dir.path()))
      if (name.find(".I") == std::string::npos && name.find(".J") == std::string::npos) left.push_back(name);
    EXPECT_EQ(left, expected);
    if (foreign) {
      EXPECT_EQ(read_file(dir / "theirs"), "not yours");
      EXPECT_TRUE(std::filesystem::is_symlink(default_name));
    }
  }
}

}  // namespace
