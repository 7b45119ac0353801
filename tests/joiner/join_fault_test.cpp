// The joiner's file calls go through the platform's table of system calls,
// so a disk that fails while a text is read again is brought about here:
// the restore ends with a clear failure and nothing goes to the sink.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "base/display_name.h"
#include "base/platform.h"
#include "joiner/restore.h"
#include "joiner/survey.h"
#include "nusk_helpers.h"
#include "recovery_volumes.h"

namespace {

using test_support::TempDir;

// Which open of which file fails, and how: its reads, or its positioning.
struct Faults {
  std::string name;     // the file whose open fails
  int failing_open = 0;  // the first open (1, 2, ...) whose calls fail; the later ones fail too
  bool reads = false;
  bool positions = false;
  std::map<std::string, int> opens;
  std::map<std::FILE *, bool> failing;  // open files, and whether their calls fail
};
Faults faults;

const tolvex::platform::SystemCalls &standard() { return tolvex::platform::standard_system_calls(); }

std::FILE *note_open(const char *name, std::FILE *file) {
  if (file != nullptr) faults.failing[file] = name == faults.name && ++faults.opens[name] >= faults.failing_open;
  return file;
}

bool fails(std::FILE *file) {
  const auto found = faults.failing.find(file);
  return found != faults.failing.end() && found->second;
}

tolvex::platform::SystemCalls faulty_calls() {
  tolvex::platform::SystemCalls calls = standard();
  calls.open = [](const char *name, const char *mode) { return note_open(name, standard().open(name, mode)); };
  calls.open_regular = [](const char *name, bool &not_regular) {
    return note_open(name, standard().open_regular(name, not_regular));
  };
  calls.read = [](void *buffer, std::size_t size, std::size_t count, std::FILE *file) -> std::size_t {
    if (faults.reads && fails(file)) {
      errno = EIO;
      return 0;
    }
    return standard().read(buffer, size, count, file);
  };
  calls.error = [](std::FILE *file) { return faults.reads && fails(file) ? 1 : standard().error(file); };
  calls.set_position = [](std::FILE *file, const std::fpos_t *position) {
    if (faults.positions && fails(file)) {
      errno = EIO;
      return -1;
    }
    return standard().set_position(file, position);
  };
  calls.close = [](std::FILE *file) {
    faults.failing.erase(file);
    return standard().close(file);
  };
  return calls;
}

// Puts the faulty calls in force for its life.
struct FaultyCalls {
  tolvex::platform::SystemCalls calls = faulty_calls();
  FaultyCalls(const std::string &name, bool reads, bool positions) {
    faults = Faults();
    faults.name = name;
    faults.failing_open = 2;  // the first open indexes it, the later ones read it again
    faults.reads = reads;
    faults.positions = positions;
    tolvex::platform::set_system_calls(&calls);
  }
  ~FaultyCalls() { tolvex::platform::set_system_calls(nullptr); }
};

// Restores with a sink that counts what it is given.
struct Attempt {
  bool ok = false;
  int sink_calls = 0;
  tolvex::joiner::Restored restored;
};

Attempt restore_with(const tolvex::joiner::Gathering &gathering) {
  Attempt attempt;
  tolvex::joiner::RestoreOptions options;
  options.target = tolvex::joiner::RestoreTarget::file;
  options.sink = [&attempt](const unsigned char *, std::size_t) {
    ++attempt.sink_calls;
    return 0;
  };
  attempt.ok = tolvex::joiner::restore(gathering, options, attempt.restored);
  return attempt;
}

// Volume 1, found beside the named last volume, fails to be read again:
// the restore fails before anything went to the sink and says which text
// and why.
TEST(JoinFault, AReadFailureOfAVolumeFoundBesideEndsTheRestoreWithNothingWritten) {
  TempDir dir;
  const std::string data = test_support::random_bytes(200000, 21);
  const auto volumes = nusk_test::make_volumes(dir.path(), "pic.jpg", data);
  ASSERT_EQ(volumes.size(), 7u);
  FaultyCalls faulty(volumes[0], true, false);
  tolvex::joiner::Gathering gathering;
  ASSERT_EQ(tolvex::joiner::gather_file(gathering, volumes[6], volumes[6]), 0);
  tolvex::joiner::gather_beside(gathering, {volumes[6]});
  ASSERT_TRUE(tolvex::joiner::missing_volumes(gathering).empty());
  EXPECT_EQ(faults.opens[volumes[0]], 1);  // indexed through the table

  const Attempt attempt = restore_with(gathering);
  EXPECT_FALSE(attempt.ok);
  EXPECT_EQ(attempt.sink_calls, 0);
  EXPECT_EQ(attempt.restored.written, 0u);
  EXPECT_EQ(attempt.restored.problems,
            std::vector<std::string>{tolvex::display_name(volumes[0]) + ": cannot be read again: " + std::strerror(EIO)});

  tolvex::joiner::Restored whole;
  EXPECT_FALSE(tolvex::joiner::restore(gathering, {}, whole));
  EXPECT_TRUE(whole.data.empty());
}

// Going back to where a named volume's text begins fails: the same clear
// failure, nothing written.
TEST(JoinFault, APositioningFailureEndsTheRestoreWithNothingWritten) {
  TempDir dir;
  const std::string data = test_support::random_bytes(200000, 22);
  const auto volumes = nusk_test::make_volumes(dir.path(), "pic.jpg", data);
  ASSERT_EQ(volumes.size(), 7u);
  FaultyCalls faulty(volumes[0], false, true);
  tolvex::joiner::Gathering gathering;
  for (const std::string &volume : volumes) ASSERT_EQ(tolvex::joiner::gather_file(gathering, volume, volume), 0);

  const Attempt attempt = restore_with(gathering);
  EXPECT_FALSE(attempt.ok);
  EXPECT_EQ(attempt.sink_calls, 0);
  EXPECT_EQ(attempt.restored.problems,
            std::vector<std::string>{tolvex::display_name(volumes[0]) + ": cannot be read again: " + std::strerror(EIO)});
}

// --list goes on past the volume that cannot be read and calls it unreadable.
TEST(JoinFault, AReadFailureShowsAsAnUnreadableVolumeInTheSurvey) {
  TempDir dir;
  const std::string data = test_support::random_bytes(200000, 23);
  const auto volumes = nusk_test::make_volumes(dir.path(), "pic.jpg", data);
  ASSERT_EQ(volumes.size(), 7u);
  FaultyCalls faulty(volumes[2], true, false);
  tolvex::joiner::Gathering gathering;
  ASSERT_EQ(tolvex::joiner::gather_file(gathering, volumes[0], volumes[0]), 0);
  tolvex::joiner::gather_beside(gathering, {volumes[0]});

  tolvex::joiner::Survey survey;
  ASSERT_TRUE(tolvex::joiner::survey_volumes(gathering, survey));
  ASSERT_EQ(survey.volumes.size(), 7u);
  for (const tolvex::joiner::SurveyedVolume &volume : survey.volumes)
    EXPECT_EQ(volume.state, volume.volume_no == 3 ? tolvex::joiner::VolumeState::unreadable
                                                  : tolvex::joiner::VolumeState::complete)
        << volume.volume_no;
  EXPECT_EQ(survey.volumes[2].faults,
            std::vector<std::string>{tolvex::display_name(volumes[2]) + ": cannot be read again: " + std::strerror(EIO)});
  EXPECT_FALSE(survey.restorable);
}

// The rebuild's spool and the output file a rebuild works in, through the
// table: the reads and the writes of each are counted, and the call of
// the kind chosen numbered `failing` (from 1; 0 for none) on the file
// chosen fails with `error`.
struct RebuildFaults {
  std::FILE *spool = nullptr;
  std::FILE *output = nullptr;
  bool on_output = false;
  bool writes = false;
  int failing = 0;
  int error = 0;
  std::map<std::pair<std::FILE *, bool>, int> calls;  // by file and writes
};
RebuildFaults rebuild_faults;

bool fails_now(std::FILE *file, bool writes) {
  RebuildFaults &f = rebuild_faults;
  if (file != f.spool && file != f.output) return false;
  const int call = ++f.calls[{file, writes}];
  if (file != (f.on_output ? f.output : f.spool) || writes != f.writes || call != f.failing) return false;
  errno = f.error;
  return true;
}

tolvex::platform::SystemCalls counted_rebuild_calls() {
  tolvex::platform::SystemCalls calls = standard();
  calls.read = [](void *buffer, std::size_t size, std::size_t count, std::FILE *file) -> std::size_t {
    return fails_now(file, false) ? 0 : standard().read(buffer, size, count, file);
  };
  calls.write = [](const void *buffer, std::size_t size, std::size_t count, std::FILE *file) -> std::size_t {
    return fails_now(file, true) ? 0 : standard().write(buffer, size, count, file);
  };
  return calls;
}

// Volume 1 lost, so every volume is rebuilt with and streamed from the
// spool, or held in the output file while volume 1 is rebuilt there: a
// sink that fails when the spooled volumes are sent, a read or a write of
// the spool that fails (the rebuild's first, the last, of a volume read
// back to be sent), or a read or a write of the output file, ends the
// restore as a failure that says so: the spool's, or the output's.
TEST(JoinFault, AFailureOfTheRebuildsFilesEndsTheRestore) {
  TempDir dir;
  const nusk_test::SplitSettings settings{'n', false, 60, 10};
  const std::string data = test_support::random_bytes(14000, 24);
  const auto volumes = nusk_test::make_volumes(dir.path(), "r.bin", data, settings);
  ASSERT_EQ(volumes.size(), 5u);
  const std::vector<std::string> recovery = nusk_test::recovery_texts(dir.path(), "r.bin", data, 1, settings);
  ASSERT_EQ(recovery.size(), 1u);
  tolvex::platform::SystemCalls calls = counted_rebuild_calls();
  tolvex::platform::set_system_calls(&calls);
  const auto attempt = [&](bool in_place, int sink_error, tolvex::joiner::Restored &restored) {
    tolvex::joiner::Gathering gathering;
    for (std::size_t k = 2; k <= volumes.size(); ++k)
      EXPECT_EQ(tolvex::joiner::gather_file(gathering, volumes[k - 1], volumes[k - 1]), 0);
    tolvex::joiner::gather_text(gathering, "recovery", recovery[0]);
    tolvex::joiner::RestoreOptions options;
    nusk_test::give_rebuild_spool(options);
    const auto made = options.make_rebuild_spool;
    options.make_rebuild_spool = [made](std::string &path) {
      tolvex::OwnedFile spool = made(path);
      rebuild_faults.spool = spool.get();
      return spool;
    };
    const tolvex::OwnedFile output(std::tmpfile());
    rebuild_faults.output = in_place ? output.get() : nullptr;
    rebuild_faults.calls.clear();
    std::string sent;
    options.target = tolvex::joiner::RestoreTarget::file;
    options.sink = [&](const unsigned char *bytes, std::size_t n) {
      sent.append(reinterpret_cast<const char *>(bytes), n);
      return sink_error;
    };
    options.file = in_place ? output.get() : nullptr;
    const bool ok = tolvex::joiner::restore(gathering, options, restored);
    if (ok && in_place) {
      sent.assign(data.size() + 1, '\0');
      std::rewind(output.get());
      sent.resize(std::fread(sent.data(), 1, sent.size(), output.get()));
    }
    if (ok) {
      EXPECT_TRUE(nusk_test::same_bytes(sent, data));
    }
    return ok;
  };
  struct Case {
    const char *what;
    bool in_place, on_output, writes;
    int failing;  // -1 for the last such call
    int error;
    int sink_error;
  };
  const Case cases[] = {
      {"the sink when the spooled volumes are sent", false, false, false, 0, 0, EPIPE},
      {"the spool's first read", false, false, false, 1, EIO, 0},
      {"the spool's last read", false, false, false, -1, EIO, 0},
      {"the spool's first write", false, false, true, 1, ENOSPC, 0},
      {"the output's first read, in place", true, true, false, 1, EIO, 0},
      {"the output's first write, in place (a volume walked)", true, true, true, 1, ENOSPC, 0},
      {"the output's last write, in place (the volume rebuilt)", true, true, true, -1, ENOSPC, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tolvex::joiner::Restored restored;
    rebuild_faults = RebuildFaults();
    ASSERT_TRUE(attempt(c.in_place, 0, restored)) << (restored.problems.empty() ? "" : restored.problems[0]);
    const std::FILE *counted = c.on_output ? rebuild_faults.output : rebuild_faults.spool;
    int last = 0;
    for (const auto &[key, count] : rebuild_faults.calls)
      if (key.first == counted && key.second == c.writes) last = count;
    ASSERT_GT(last, 0);
    rebuild_faults.on_output = c.on_output;
    rebuild_faults.writes = c.writes;
    rebuild_faults.failing = c.failing < 0 ? last : c.failing;
    rebuild_faults.error = c.error;
    restored = {};
    EXPECT_FALSE(attempt(c.in_place, c.sink_error, restored));
    if (c.sink_error != 0 || c.on_output) {
      EXPECT_EQ(restored.sink_error, c.sink_error != 0 ? c.sink_error : c.error);
    } else {
      EXPECT_EQ(restored.problems, std::vector<std::string>{"the rebuild's spool a temporary file cannot be used: " +
                                                            std::string(std::strerror(c.error))});
    }
  }
  tolvex::platform::set_system_calls(nullptr);
}

// The spools a gathering and a restore are given are theirs: the restore's
// is closed and removed when the restore ends, the mail parts' spool when
// the gathering does.
TEST(JoinSpools, TheGatheringAndTheRestoreRemoveTheSpoolsTheyAreGiven) {
  TempDir dir;
  const nusk_test::SplitSettings settings{'n', false, 60, 10};
  const std::string data = test_support::random_bytes(14000, 25);
  const auto volumes = nusk_test::make_volumes(dir.path(), "s.bin", data, settings);
  ASSERT_EQ(volumes.size(), 5u);
  const std::vector<std::string> recovery = nusk_test::recovery_texts(dir.path(), "s.bin", data, 1, settings);
  ASSERT_EQ(recovery.size(), 1u);
  // Volume 2 comes as a message in base64, so that its decoded part is spooled.
  const std::string mail = dir / "volume2.eml";
  test_support::write_file(mail, "Subject: volume 2\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n" +
                                     nusk_test::base64_of(test_support::read_file(volumes[1]), 76) + "\n");
  const std::string parts = dir / "parts.spool", rebuild = dir / "rebuild.spool";
  const auto spool_at = [](const std::string &name, std::string &path) {
    path = name;
    return tolvex::OwnedFile(std::fopen(name.c_str(), "w+b"), name);
  };
  {
    tolvex::joiner::Gathering gathering;
    gathering.make_spool = [&](std::string &path) { return spool_at(parts, path); };
    EXPECT_EQ(tolvex::joiner::gather_file(gathering, mail, mail), 0);
    for (std::size_t k = 3; k <= volumes.size(); ++k)
      EXPECT_EQ(tolvex::joiner::gather_file(gathering, volumes[k - 1], volumes[k - 1]), 0);
    tolvex::joiner::gather_text(gathering, "recovery", recovery[0]);
    ASSERT_TRUE(test_support::exists(parts));
    tolvex::joiner::RestoreOptions options;
    bool rebuild_made = false;
    options.make_rebuild_spool = [&](std::string &path) {
      rebuild_made = true;
      return spool_at(rebuild, path);
    };
    tolvex::joiner::Restored restored;
    EXPECT_TRUE(tolvex::joiner::restore(gathering, options, restored))
        << (restored.problems.empty() ? "" : restored.problems[0]);
    EXPECT_TRUE(nusk_test::same_bytes(std::string(restored.data.begin(), restored.data.end()), data));
    EXPECT_TRUE(rebuild_made);
    EXPECT_FALSE(test_support::exists(rebuild));
    EXPECT_TRUE(test_support::exists(parts));
  }
  EXPECT_FALSE(test_support::exists(parts));
}

}  // namespace
