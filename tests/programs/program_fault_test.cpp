// The real programs when the system fails them: a disk that fills up (a
// file-size limit, whose signal the programs must not die of) for the slice,
// a volume, the joiner's output and its spool, a reader that closes the
// pipe early, a source that changes while it is cut, a joiner killed
// while it writes, and volumes lost from a set with recovery volumes.  No run reports success, nothing partial ever carries a
// name the user asked for, and no temporary file stays.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nusk_helpers.h"
#include "base/replacement.h"
#include "base/volume_rules.h"
#include "test_support.h"

namespace {

using test_support::read_file;
using test_support::TempDir;

// Starts program `name` of the build with `args` in `dir`, its messages in
// dir/out.txt, TEMP and TMPDIR set to `dir`, files limited to `file_limit`
// bytes, standard input from `input` and standard output to `output` when
// they are given (else out.txt too).  A write into a closed pipe or past
// the limit raises its signal, as in a shell.
pid_t start(const TempDir &dir, const std::string &name, const std::vector<std::string> &args,
            rlim_t file_limit = RLIM_INFINITY, int input = -1, int output = -1) {
  const std::string program = std::string(TOLVEX_BIN_DIR) + "/" + name;
  const pid_t child = fork();
  if (child != 0) return child;
  if (chdir(dir.path().c_str()) != 0) _exit(127);
  const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(output >= 0 ? output : out, 1);
  dup2(out, 2);
  if (input >= 0) dup2(input, 0);
  setenv("TEMP", dir.path().c_str(), 1);
  setenv("TMPDIR", dir.path().c_str(), 1);
  signal(SIGXFSZ, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  if (file_limit != RLIM_INFINITY) {
    const rlimit limit{file_limit, file_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// The exit status, or 128 + the signal that ended it.
int finish(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> partial_files(const std::string &dir) {
  std::vector<std::string> found;
  for (const std::string &name : test_support::directory_names(dir))
    if (tolvex::is_partial_name(name)) found.push_back(name);
  return found;
}

// Sends `signal` to the running joiner as soon as its partial file shows
// in `dir`; false when the joiner ended first.
bool signal_once_writing(pid_t joiner, const std::string &dir, int signal) {
  for (int status = 0; waitpid(joiner, &status, WNOHANG) == 0;) {
    if (!partial_files(dir).empty()) return kill(joiner, signal) == 0;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

TEST(ProgramFaults, FullDiskForTheSlice) {
  TempDir dir;
  test_support::write_file(dir / "src.bin", test_support::random_bytes(100000, 21));
  // A slice takes 31416 bytes; only 20000 fit.
  EXPECT_EQ(finish(start(dir, "tolvex", {"-n", "src.bin"}, 20000)), 166);
  const std::string out = read_file(dir / "out.txt");
  const std::string too_large = std::strerror(EFBIG);
  EXPECT_NE(out.find("/toLvxTmp.tmp: tmp write err: " + too_large + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tolvex: src.bin: volume 1 of 4 not made (the temporary file could not be written): " +
                     too_large + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(test_support::directory_names(dir.path()), (std::vector<std::string>{"out.txt", "src.bin"}));
}

TEST(ProgramFaults, FullDiskForAVolume) {
  TempDir dir;
  test_support::write_file(dir / "src.bin", test_support::random_bytes(100000, 22));
  // -m 300: slices of 18678 bytes fit, their volumes of some 24000 do not.
  EXPECT_EQ(finish(start(dir, "tolvex", {"-n", "-m", "300", "src.bin"}, 20000)), 166);
  const std::string out = read_file(dir / "out.txt");
  // The volume that could not be written is named, with the system's reason.
  EXPECT_EQ(out, "crc check..\ntolvex: src.bin.I01: cannot write: " + std::string(std::strerror(EFBIG)) + "\n");
  EXPECT_EQ(test_support::directory_names(dir.path()), (std::vector<std::string>{"out.txt", "src.bin"}));
}

// The joiner past the limit: its output, or the spool of standard input.
// A message, a failure exit, and nothing of its own left.
TEST(ProgramFaults, FullDiskForTheJoiner) {
  TempDir dir;
  test_support::write_file(dir / "src.bin", test_support::random_bytes(100000, 26));
  ASSERT_EQ(finish(start(dir, "tolvex", {"-n", "-m", "300", "src.bin"})), 0) << read_file(dir / "out.txt");
  std::filesystem::remove(dir / "src.bin");
  std::string all;
  for (const std::string &name : test_support::directory_names(dir.path()))
    if (name.rfind("src.bin.I", 0) == 0) all += read_file(dir / name);
  test_support::write_file(dir / "all.txt", all);
  std::vector<std::string> before = test_support::directory_names(dir.path());
  const std::string too_large = std::strerror(EFBIG);

  EXPECT_EQ(finish(start(dir, "tolvex-join", {"-q", "-o", "back.bin", "src.bin.I01"}, 20000)), 3);
  EXPECT_EQ(read_file(dir / "out.txt"), "tolvex-join: back.bin: cannot be written: " + too_large + "\n");
  EXPECT_EQ(test_support::directory_names(dir.path()), before);

  const int input = open((dir / "all.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  EXPECT_EQ(finish(start(dir, "tolvex-join", {"-q", "-o", "-", "-"}, 20000, input)), 1);
  close(input);
  const std::string said = read_file(dir / "out.txt");
  EXPECT_EQ(said.rfind("tolvex-join: standard input cannot be copied to ", 0), 0u) << said;
  EXPECT_NE(said.find(".spool: " + too_large + "\n"), std::string::npos) << said;
  EXPECT_EQ(test_support::directory_names(dir.path()), before);  // no spool
}

// A reader that stops early (| head -c 1000): the write fails like any
// other, both programs say so and end with a failure, and no spool, run
// directory or partial file stays in the temporary directory.
TEST(ProgramFaults, AClosedPipeIsAWriteError) {
  struct Case {
    const char *program;
    std::vector<std::string> arguments;
    bool from_input;  // all.txt on standard input
    int status;
    std::string message;
  };
  const std::string broken = std::strerror(EPIPE);
  const Case cases[] = {
      {"tolvex-join", {"-q", "-o", "-", "-"}, true, 3, "tolvex-join: -: cannot be written: " + broken + "\n"},
      {"tolvex", {"--quiet", "-n", "-m", "1000", "-o", "-", "src.bin"}, false, 166, broken},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const std::string data = test_support::random_bytes(1 << 20, 27);
    test_support::write_file(dir / "src.bin", data);
    ASSERT_EQ(finish(start(dir, "tolvex", {"-n", "-m", "1000", "src.bin"})), 0) << read_file(dir / "out.txt");
    std::string all;
    for (const std::string &name : test_support::directory_names(dir.path()))
      if (name.rfind("src.bin.I", 0) == 0) all += read_file(dir / name);
    test_support::write_file(dir / "all.txt", all);
    const std::vector<std::string> before = test_support::directory_names(dir.path());

    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    const int input = c.from_input ? open((dir / "all.txt").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    const pid_t child = start(dir, c.program, c.arguments, RLIM_INFINITY, input, pipe_ends[1]);
    close(pipe_ends[1]);
    if (input >= 0) close(input);
    char head[1000];
    std::size_t got = 0;
    for (ssize_t n; got < sizeof head && (n = read(pipe_ends[0], head + got, sizeof head - got)) > 0;)
      got += static_cast<std::size_t>(n);
    close(pipe_ends[0]);
    EXPECT_EQ(got, sizeof head) << c.program;
    EXPECT_EQ(finish(child), c.status) << c.program << ": " << read_file(dir / "out.txt");
    EXPECT_NE(read_file(dir / "out.txt").find(c.message), std::string::npos) << c.program << ": " << read_file(dir / "out.txt");
    EXPECT_EQ(test_support::directory_names(dir.path()), before) << c.program;
  }
}

TEST(ProgramFaults, ASourceThatChangesWhileItIsCutIsNeverCompleted) {
  TempDir dir;
  const std::size_t size = 4 << 20;
  test_support::write_file(dir / "src.bin", test_support::random_bytes(size, 23));
  const std::size_t capacity = nusk_test::plan_capacity({'n', false, 1000, 200});
  const auto count = static_cast<std::uint32_t>((size + capacity - 1) / capacity);
  const std::string last = std::to_string(count);
  // The cut is stopped once its first volume is there, the source grows,
  // and the cut goes on: its last volume is never made.
  const pid_t cut = start(dir, "tolvex", {"-n", "-m", "1000", "src.bin"});
  while (!test_support::exists(dir / "src.bin.I01")) std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(cut, SIGSTOP);
  std::FILE *source = std::fopen((dir / "src.bin").c_str(), "ab");
  ASSERT_NE(source, nullptr);
  std::fputs("grown", source);
  std::fclose(source);
  kill(cut, SIGCONT);
  EXPECT_EQ(finish(cut), 166);
  const std::string out = read_file(dir / "out.txt");
  EXPECT_NE(out.find("tolvex: src.bin: volume " + last + " of " + last +
                     " not made (the source changed while it was cut)\n"),
            std::string::npos)
      << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  EXPECT_TRUE(test_support::exists(dir / "src.bin.I01"));
  EXPECT_FALSE(test_support::exists(
      dir / (std::string("src.bin") + tolvex::volume_extension(tolvex::VolumeKind::data, count).data())));
}

// Cuts `data` as src.bin in `dir` into volumes big enough that a join of
// them writes for a while, and makes the directory back/ for its output.
void cut_big_set(const TempDir &dir, const std::string &data) {
  test_support::write_file(dir / "src.bin", data);
  ASSERT_EQ(finish(start(dir, "tolvex", {"-n", "-m", "50000", "src.bin"})), 0) << read_file(dir / "out.txt");
  std::filesystem::create_directory(dir / "back");
}

TEST(ProgramFaults, AJoinerKilledWhileItWritesLeavesNothingUnderTheTargetsName) {
  TempDir dir;
  const std::string data = test_support::random_bytes(12 << 20, 24);
  ASSERT_NO_FATAL_FAILURE(cut_big_set(dir, data));
  const pid_t join = start(dir, "tolvex-join", {"-o", "back/src.bin", "src.bin.I01"});
  const bool killed = signal_once_writing(join, dir / "back", SIGKILL);
  if (killed) finish(join);
  // Killed in the middle, nothing carries the name; killed after the
  // rename (or not at all), the name holds the whole file.
  if (test_support::exists(dir / "back/src.bin")) {
    EXPECT_TRUE(read_file(dir / "back/src.bin") == data);
  } else {
    EXPECT_TRUE(killed);
    EXPECT_EQ(partial_files(dir / "back").size(), 1u);
  }
}

// Interrupted (Ctrl-C while it reads standard input, SIGTERM while it
// writes), the joiner removes the files it made: its spool and the partial
// output.  It still ends as interrupted.
TEST(ProgramFaults, AnInterruptedJoinerLeavesNoFileOfItsOwn) {
  TempDir dir;
  const std::string data = test_support::random_bytes(12 << 20, 25);
  test_support::write_file(dir / "src.bin", data);
  ASSERT_EQ(finish(start(dir, "tolvex", {"-n", "-m", "50000", "src.bin"})), 0) << read_file(dir / "out.txt");
  const auto spools = [&dir] {
    std::vector<std::string> found;
    for (const std::string &name : test_support::directory_names(dir.path()))
      if (name.rfind("tolvex-join-", 0) == 0) found.push_back(name);
    return found;
  };

  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t reading = start(dir, "tolvex-join", {"-o", "from-input", "-"}, RLIM_INFINITY, pipe_ends[0]);
  close(pipe_ends[0]);
  const std::string volume = read_file(dir / "src.bin.I01");
  ASSERT_EQ(write(pipe_ends[1], volume.data(), 4096), 4096);  // the pipe stays open: the spool waits for more
  for (int tries = 0; spools().empty() && tries < 20000; ++tries)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  ASSERT_EQ(spools().size(), 1u);
  kill(reading, SIGINT);
  EXPECT_EQ(finish(reading), 128 + SIGINT);
  close(pipe_ends[1]);
  EXPECT_TRUE(spools().empty());

  std::filesystem::create_directory(dir / "back");
  const pid_t writing = start(dir, "tolvex-join", {"-o", "back/src.bin", "src.bin.I01"});
  const bool interrupted = signal_once_writing(writing, dir / "back", SIGTERM);
  if (interrupted) {
    EXPECT_EQ(finish(writing), 128 + SIGTERM);
  }
  // Interrupted after the rename (or not at all), the name holds the whole file.
  if (test_support::exists(dir / "back/src.bin")) {
    EXPECT_TRUE(read_file(dir / "back/src.bin") == data);
  }
  EXPECT_TRUE(partial_files(dir / "back").empty());
  EXPECT_TRUE(spools().empty());
}

// Without -f the restored file takes its name only while the name is free:
// a file made there while the join runs stays as it is, and the verified
// file is kept under the name the message gives.
TEST(ProgramFaults, AFileMadeUnderTheTargetsNameWhileTheJoinRunsIsKept) {
  TempDir dir;
  const std::string data = test_support::random_bytes(12 << 20, 26);
  ASSERT_NO_FATAL_FAILURE(cut_big_set(dir, data));
  const pid_t join = start(dir, "tolvex-join", {"-o", "back/src.bin", "src.bin.I01"});
  ASSERT_TRUE(signal_once_writing(join, dir / "back", SIGSTOP));
  test_support::write_file(dir / "back/src.bin", "made meanwhile");
  kill(join, SIGCONT);
  EXPECT_EQ(finish(join), 3);
  EXPECT_EQ(read_file(dir / "back/src.bin"), "made meanwhile");
  const std::vector<std::string> kept = partial_files(dir / "back");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(read_file(dir / ("back/" + kept[0])) == data);
  EXPECT_EQ(read_file(dir / "out.txt"),
            "tolvex-join: back/src.bin was made by another program while the join ran and is left as it was; the "
            "restored and verified file is kept as back/" + kept[0] + ": rename it, or join again with -f\n");
}

// The same through the routine itself: with keep_existing a taken name is
// never replaced, and the complete file stays under its temporary name.
TEST(ProgramFaults, AReplacementThatKeepsExistingFilesNeverReplacesOne) {
  TempDir dir;
  for (const bool keep_existing : {false, true}) {
    test_support::write_file(dir / "target", "theirs");
    tolvex::Replacement file;
    ASSERT_EQ(tolvex::open_replacement(file, dir / "target"), 0);
    ASSERT_GE(std::fputs("ours", file.file.get()), 0);
    file.keep_existing = keep_existing;
    EXPECT_EQ(tolvex::finish_replacement(file, 0), keep_existing ? EEXIST : 0);
    EXPECT_EQ(file.kept_temp, keep_existing);
    EXPECT_EQ(read_file(dir / "target"), keep_existing ? "theirs" : "ours");
    EXPECT_EQ(test_support::exists(file.temp), keep_existing);
    if (keep_existing) {
      EXPECT_EQ(read_file(file.temp), "ours");
    }
  }
  // A free name is taken.
  tolvex::Replacement file;
  ASSERT_EQ(tolvex::open_replacement(file, dir / "new"), 0);
  file.keep_existing = true;
  EXPECT_EQ(tolvex::finish_replacement(file, 0), 0);
  EXPECT_EQ(read_file(dir / "new"), "");
  EXPECT_EQ(partial_files(dir.path()).size(), 1u);  // the one kept above
}

// The rename goes by name: in a directory others may write, another user
// can give the partial file's name to a file of theirs just before it.
// Whichever way the target is taken (replacing, as the encoder and -f do;
// only while free, as the joiner does), the name must then not be left
// holding their bytes, nor the temporary name when the finished file is
// kept there.
int swap_then_replace(const char *from, const char *to) {
  test_support::swap_for_a_foreign_file(from);
  return tolvex::platform::standard_system_calls().replace(from, to);
}
int swap_then_rename_new(const char *from, const char *to) {
  test_support::swap_for_a_foreign_file(from);
  return tolvex::platform::standard_system_calls().rename_new(from, to);
}

TEST(ProgramFaults, AFileSwappedInBeforeTheRenameIsNeverLeftAsOurs) {
  const struct {
    bool keep_existing;
    bool target_there;  // the target's name is taken already
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.keep_existing) + std::to_string(c.target_there));
    TempDir dir;
    if (c.target_there) test_support::write_file(dir / "target", "theirs");
    tolvex::Replacement file;
    ASSERT_EQ(tolvex::open_replacement(file, dir / "target"), 0);
    ASSERT_GE(std::fputs("ours", file.file.get()), 0);
    file.keep_existing = c.keep_existing;
    file.durable = true;
    int error = 0;
    {
      using tolvex::platform::ReplacedCall, tolvex::platform::SystemCalls;
      const ReplacedCall replacing(&SystemCalls::replace, swap_then_replace);
      const ReplacedCall renaming(&SystemCalls::rename_new, swap_then_rename_new);
      error = tolvex::finish_replacement(file, 0);
    }
    EXPECT_EQ(error, tolvex::swapped_meanwhile);
    EXPECT_FALSE(file.kept_temp);
    EXPECT_EQ(read_file(dir / "stolen"), "ours");
    // A file kept by the name only while it was free is still there.
    const bool kept = c.keep_existing && c.target_there;
    const std::vector<std::string> left =
        kept ? std::vector<std::string>{"stolen", "target"} : std::vector<std::string>{"stolen"};
    EXPECT_EQ(test_support::directory_names(dir.path()), left);
    if (kept) {
      EXPECT_EQ(read_file(dir / "target"), "theirs");
    }
  }
}

// The same done to the real programs: stopped while they write into back/,
// their partial file goes to back/stolen and a file of another's takes its
// name.  The join and the cut (-o DIR/) each fail with their line, and the
// name they were writing holds nothing.
TEST(ProgramFaults, AFileSwappedInWhileTheProgramsWriteIsNeverLeftAsTheirs) {
  const std::string why = std::string(tolvex::swapped_meanwhile_text);
  const struct {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string name, line;
  } cases[] = {
      {"tolvex-join", {"-o", "back/src.bin", "src.bin.I01"}, 3, "back/src.bin",
       "tolvex-join: back/src.bin: cannot be written: " + why + "\n"},
      {"tolvex", {"-q", "-n", "-m", "100000", "-o", "back/", "src.bin"}, 166, "back/src.bin.I01",
       "tolvex: back/src.bin.I01: cannot write: " + why + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(cut_big_set(dir, test_support::random_bytes(12 << 20, 28)));
    const pid_t child = start(dir, c.program, c.args);
    ASSERT_TRUE(signal_once_writing(child, dir / "back", SIGSTOP));
    const std::vector<std::string> partial = partial_files(dir / "back");
    ASSERT_EQ(partial.size(), 1u);
    test_support::swap_for_a_foreign_file(dir / ("back/" + partial[0]));
    kill(child, SIGCONT);
    EXPECT_EQ(finish(child), c.status);
    EXPECT_EQ(read_file(dir / "out.txt"), c.line);
    EXPECT_EQ(test_support::directory_names(dir / "back"), std::vector<std::string>{"stolen"});
  }
}

// The restored file reaches the disk before it takes its name, -f or not:
// the system calls the joiner makes, as strace sees them, in order.
TEST(ProgramFaults, TheJoinedFileIsOnDiskBeforeItTakesItsName) {
  TempDir dir;
  test_support::write_file(dir / "src.bin", test_support::random_bytes(100000, 27));
  ASSERT_EQ(finish(start(dir, "tolvex", {"-n", "src.bin"})), 0) << read_file(dir / "out.txt");
  std::filesystem::remove(dir / "src.bin");
  for (const char *force : {"", "-f "}) {
    const std::string trace = dir / "trace.txt";
    // LeakSanitizer cannot run under ptrace: a sanitizer build leaves it out.
    ASSERT_EQ(nusk_test::run("cd '" + dir.path() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -o '" + trace +
                             "' -e trace=fdatasync,fsync,rename,renameat,renameat2,link,linkat " +
                             nusk_test::bin("tolvex-join") + " -q " + force + "src.bin.I01"),
              0)
        << force;
    const std::string calls = read_file(trace);
    const std::size_t synced = calls.find("fdatasync(");
    const std::size_t named = calls.find("\"src.bin\"");
    ASSERT_NE(named, std::string::npos) << calls;
    EXPECT_LT(synced, named) << calls;
  }
}

// Standard input that does not fit in the spool is told as what it is: a
// write that failed, with the system's reason, not an unreadable input.
// `tolvex -r` from a disk file and from a pipe (cut from its spool, and the
// spool read again for the recovery volumes): with three volumes of the
// set deleted, data and recovery, `tolvex-join` gives the file back from
// the rest, and the cut left nothing but its volumes.
TEST(ProgramFaults, VolumesLostFromASetWithRecoveryVolumesComeBack) {
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "pipe" : "file");
    TempDir dir;
    const std::string data = test_support::random_bytes(300000, 31);
    test_support::write_file(dir / "src.bin", data);
    int status = -1;
    if (piped) {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      const pid_t cut = start(dir, "tolvex", {"-n", "-r", "3", "-o", "src.bin", "-"}, RLIM_INFINITY, ends[0]);
      close(ends[0]);
      for (std::size_t at = 0; at < data.size();) {
        const ssize_t put = write(ends[1], data.data() + at, data.size() - at);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      close(ends[1]);
      status = finish(cut);
    } else {
      status = finish(start(dir, "tolvex", {"-n", "-r", "3", "src.bin"}));
    }
    ASSERT_EQ(status, 0) << read_file(dir / "out.txt");
    std::vector<std::string> expected{"out.txt", "src.bin"};
    for (std::uint32_t k = 1; k <= 10; ++k)
      expected.push_back("src.bin" + std::string(tolvex::volume_extension(tolvex::VolumeKind::data, k).data()));
    for (std::uint32_t k = 1; k <= 3; ++k)
      expected.push_back("src.bin" + std::string(tolvex::volume_extension(tolvex::VolumeKind::recovery, k).data()));
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(test_support::directory_names(dir.path()), expected);
    std::vector<std::string> kept;
    for (const std::string &name : expected) {
      if (name == "src.bin.I01" || name == "src.bin.I10" || name == "src.bin.R02") {
        std::filesystem::remove(dir / name);
      } else if (name != "out.txt" && name != "src.bin") {
        kept.push_back(name);
      }
    }
    kept.insert(kept.begin(), {"-o", "back.bin"});
    ASSERT_EQ(finish(start(dir, "tolvex-join", kept)), 0) << read_file(dir / "out.txt");
    EXPECT_NE(read_file(dir / "out.txt").find("(volumes 1 and 10 rebuilt from 2 recovery volumes)"), std::string::npos)
        << read_file(dir / "out.txt");
    EXPECT_TRUE(read_file(dir / "back.bin") == data);
  }
}

// A rebuild into the output file: the data volumes are spooled in the
// file being written, at their places, and only the recovery volumes'
// slices apart, so with volumes 1 and 10 lost and 5 damaged beyond its own
// repair the file comes back under a file-size limit of its own length
// (a spool of every volume would pass it).  A write of the output that
// fails on the way (while the volumes are walked, or only when the lost
// last volume is rebuilt) is told as the output's, and leaves neither the
// output nor a partial file nor a spool.
TEST(ProgramFaults, AVolumeRebuildInTheOutputFile) {
  struct Case {
    const char *what;
    int limit_percent;  // of the file's length
    int status;
    const char *told;
  };
  const Case cases[] = {
      {"fits", 100, 0, "(volumes 1, 5 and 10 rebuilt from 3 recovery volumes)"},
      {"output too large", 67, 3, "back.bin: cannot be written: "},
      {"the lost last volume past the limit", 99, 3, "back.bin: cannot be written: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string data = test_support::random_bytes(300000, 32);
    test_support::write_file(dir / "src.bin", data);
    ASSERT_EQ(finish(start(dir, "tolvex", {"-n", "-r", "3", "src.bin"})), 0) << read_file(dir / "out.txt");
    std::filesystem::remove(dir / "src.bin");
    std::filesystem::remove(dir / "src.bin.I01");
    std::filesystem::remove(dir / "src.bin.I10");
    // Lines 20 to 59 of volume 5 fail their checks: more than its repair
    // lines give back.
    std::string damaged, line;
    std::size_t number = 0;
    for (const char ch : read_file(dir / "src.bin.I05")) {
      line += ch;
      if (ch != '\n') continue;
      ++number;
      if (number >= 20 && number < 60) line[0] = line[0] == 'X' ? 'Y' : 'X';
      damaged += line;
      line.clear();
    }
    test_support::write_file(dir / "src.bin.I05", damaged + line);
    const std::vector<std::string> before = test_support::directory_names(dir.path());
    std::vector<std::string> args{"-o", "back.bin"};
    for (const std::string &name : before)
      if (name != "out.txt") args.push_back(name);
    const auto limit = static_cast<rlim_t>(data.size() * static_cast<std::size_t>(c.limit_percent) / 100);
    EXPECT_EQ(finish(start(dir, "tolvex-join", args, limit)), c.status) << read_file(dir / "out.txt");
    const std::string out = read_file(dir / "out.txt");
    EXPECT_NE(out.find(c.told), std::string::npos) << out;
    std::vector<std::string> after = before;
    if (c.status == 0) {
      EXPECT_TRUE(read_file(dir / "back.bin") == data);
      after.push_back("back.bin");
      std::sort(after.begin(), after.end());
    }
    EXPECT_EQ(test_support::directory_names(dir.path()), after);
  }
}

TEST(ProgramFaults, AFullSpoolIsToldAsSuch) {
  TempDir dir;
  test_support::write_file(dir / "src.bin", test_support::random_bytes(100000, 28));
  ASSERT_EQ(finish(start(dir, "tolvex", {"-n", "src.bin"})), 0) << read_file(dir / "out.txt");
  const int input = open((dir / "src.bin.I01").c_str(), O_RDONLY);
  ASSERT_GE(input, 0);
  EXPECT_EQ(finish(start(dir, "tolvex-join", {"-o", "back.bin", "-"}, 20000, input)), 1);
  close(input);
  const std::string out = read_file(dir / "out.txt");
  const std::string told = "tolvex-join: standard input cannot be copied to " + dir.path() + "/tolvex-join-";
  EXPECT_EQ(out.substr(0, told.size()), told) << out;
  EXPECT_NE(out.find(".spool: " + std::string(std::strerror(EFBIG)) + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("cannot be read"), std::string::npos) << out;
  EXPECT_FALSE(test_support::exists(dir / "back.bin"));
}

}  // namespace
