// The tolvex command-line host: its arguments become one command text, the
// call's text goes to standard output, the run code is the exit status.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nusk/format.h"
#include "test_support.h"

namespace {

using test_support::TempDir;

// The -1 stands until the child has exited by itself; a child ended by a signal reports -1 too, so
// it matches none of the statuses the tests expect.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Each variant is a directory under TOLVEX_RECORDER_DIR with a tolvex program of its own:
// "missing" gives TOLVEX_RECORDER_DIR/missing/tolvex.
std::string host(const char *variant) { return std::string(TOLVEX_RECORDER_DIR) + "/" + variant + "/tolvex"; }

// Reads until read() gives 0 or an error. On Linux the master side of a terminal reports EIO once
// the child's side is closed, so an error is the usual end here and not a failure.
std::string drain(int fd) {
  std::string text;
  char block[4096];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
  return text;
}

// Runs the host with `args` exactly (no shell), in `dir`, with the encoder's
// log beside it; standard output and error go to files in `outputs`.
Outcome run_host_in(const char *variant, const std::vector<std::string> &args, const TempDir &dir,
                    const TempDir &outputs) {
  // The child opens these after its chdir and the parent reads them without one, so both have to
  // be absolute paths.
  const std::string out_path = outputs / "stdout", err_path = outputs / "stderr";
  const pid_t child = fork();
  if (child == 0) {
    // _exit, not exit: the child must not run the test program's exit handlers or flush its copied
    // stream buffers. 127 is none of the statuses expected below, so a failed start shows as a
    // wrong status.
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    // Set in the child only, so the test program's own environment stays as it was. With TEMP at
    // `dir`, the run's temporary directory appears where a test can look for it.
    setenv("TOLVEX_REC_LOG", (dir / "encoder.log").c_str(), 1);
    setenv("TEMP", dir.path().c_str(), 1);
    const std::string program = host(variant);
    // The pointers refer to `program` and `args`, which both live until execv replaces the
    // process; execv needs the null pointer at the end.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  // Waiting comes before reading: only after the child has ended are both files complete.
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = test_support::read_file(out_path);
  outcome.err = test_support::read_file(err_path);
  return outcome;
}

// Standard output and error land in `dir` itself, and a later run in the same `dir` overwrites
// them. Runs at the same time need run_host_in with separate `outputs`.
Outcome run_host(const char *variant, const std::vector<std::string> &args, const TempDir &dir) {
  return run_host_in(variant, args, dir, dir);
}

// Gives the second tab-separated field of each log line, in log order. A line without a tab gives
// an empty string, so the list's size is still the number of lines.
std::vector<std::string> logged_arguments(const TempDir &dir) {
  std::vector<std::string> list;
  std::istringstream log(test_support::read_file(dir / "encoder.log"));
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    std::string owner, arguments;
    std::getline(fields, owner, '\t');
    std::getline(fields, arguments, '\t');
    list.push_back(arguments);
  }
  return list;
}

TEST(Host, WordsWithSpacesArriveWhole) {
  TempDir dir;
  // 70000 bytes make three volumes here, hence the three log lines expected below, one for each
  // encoder call.
  test_support::write_file(dir / "my file.bin", std::string(70000, 'm'));
  const Outcome o = run_host("recording", {"-n", "my file.bin"}, dir);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "crc check..\n");
  const std::vector<std::string> args = logged_arguments(dir);
  ASSERT_EQ(args.size(), 3u);
  // The spaces around the pattern matter: they show that each name ends where it should, with no
  // quotes added and nothing cut off.
  EXPECT_NE(args[0].find(" -xmy file.bin -nomy file.bin.I01 "), std::string::npos);
}

// The words go to the splitter as words: a name may hold a double quote.
TEST(Host, DoubleQuoteInANameIsCut) {
  TempDir dir;
  test_support::write_file(dir / "a\"b", std::string(70000, 'q'));
  const Outcome o = run_host("recording", {"-n", "a\"b"}, dir);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  const std::vector<std::string> args = logged_arguments(dir);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_NE(args[0].find(" -xa\"b -noa\"b.I01 "), std::string::npos) << args[0];
}

TEST(Host, ExitStatusIsTheRunCode) {
  TempDir dir;
  test_support::write_file(dir / "small", "small");
  // The same five-byte file ends with 161 alone and with 165 after -t0, so the refused option
  // decides before the file does. All codes stay below 256, as an exit status keeps only eight
  // bits.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{}, 0}, {{"-n", "absent"}, 162}, {{"-n", "small"}, 161}, {{"-n", "-t0", "small"}, 165}};
  for (const auto &c : cases) EXPECT_EQ(run_host("recording", c.args, dir).status, c.status);
}

// The library's message as code page 932 bytes. The terminal test expects the same sentence in
// UTF-8 and these bytes nowhere.
const std::string load_failed_cp932 =
    "NUSK32.DLL \x82\xf0\x83\x8d\x81\x5b\x83\x68\x82\xc5\x82\xab\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x81\x42";

TEST(Host, IntoAFileTheBytesPassUnchanged) {
  TempDir dir;
  test_support::write_file(dir / "big", std::string(70000, 'b'));
  const Outcome o = run_host("missing", {"-n", "big"}, dir);
  EXPECT_EQ(o.status, 166);
  EXPECT_EQ(o.out, "crc check..\n");
  // Only volume 1 is named: the cut stops at the first encoder failure and does not try volumes 2
  // and 3.
  EXPECT_EQ(o.err, "tolvex: nusk: LoadLibrary() API err\ntolvex: " + load_failed_cp932 +
                       "\ntolvex: big: volume 1 of 3 not made (the encoder failed)\n");
}

TEST(Host, OnAUtf8TerminalTheMessagesAreReadable) {
  TempDir dir;
  // A UTF-8 file name must come through untouched beside the converted line.
  const std::string name = "\xe5\x86\x99\xe7\x9c\x9f.bin";  // 写真.bin, absent
  test_support::write_file(dir / "big", std::string(70000, 'b'));
  int terminal = -1;
  // forkpty makes the new terminal the child's standard input, output and error, so the screen
  // text holds both output streams mixed.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("TEMP", dir.path().c_str(), 1);
    const std::string program = host("missing");
    // The absent file comes second: its open error on the screen shows that the run goes on after
    // "big" has failed. The cast is needed because a variadic call does not turn a plain 0 or NULL
    // into a pointer for certain.
    execl(program.c_str(), program.c_str(), "-n", "big", name.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // Drain before waitpid: a child that fills the terminal's buffer blocks until someone reads, and
  // waiting first could then hang both.
  const std::string screen = drain(terminal);
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_NE(screen.find("NUSK32.DLL \xe3\x82\x92\xe3\x83\xad\xe3\x83\xbc\xe3\x83\x89\xe3\x81\xa7\xe3\x81\x8d\xe3\x81\xaa"
                        "\xe3\x81\x8b\xe3\x81\xa3\xe3\x81\x9f\xe3\x80\x82"),  // をロードできなかった。
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find(load_failed_cp932), std::string::npos);
  EXPECT_NE(screen.find("tolvex: " + name + ": open error: " + std::strerror(ENOENT)), std::string::npos);
}

// The program's own options: help and version end it with 0; after "--"
// every word is a file, even one named like an option.
TEST(Host, HelpVersionAndFilesAfterTwoDashes) {
  TempDir dir;
  Outcome o = run_host("recording", {"--help"}, dir);
  EXPECT_EQ(o.status, 0);
  for (const char *part : {"-m N", "-T NAME", "--quiet", "166", "tolvex -n photo.jpg"})
    EXPECT_NE(o.out.find(part), std::string::npos) << part;
  o = run_host("recording", {"--version"}, dir);
  EXPECT_EQ(o.status, 0);
  // rfind with position 0 tries the start only, so this means "begins with".
  EXPECT_EQ(o.out.rfind("tolvex ", 0), 0u);
  test_support::write_file(dir / "--help", std::string(70000, 'h'));
  o = run_host("recording", {"-n", "--", "--help"}, dir);
  EXPECT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(logged_arguments(dir).size(), 3u);
  EXPECT_NE(logged_arguments(dir)[0].find(" -x--help -no--help.I01 "), std::string::npos);
}

TEST(Host, FailuresGoToStandardErrorWithTheirReason) {
  TempDir dir;
  const Outcome o = run_host("recording", {"-n", "nothere.bin"}, dir);
  EXPECT_EQ(o.status, 162);
  // The empty output shows that the open fails before the "crc check.." text is written.
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "tolvex: nothere.bin: open error: " + std::string(std::strerror(ENOENT)) + "\n");
}

// Every run has a temporary directory of its own: two at once in one
// directory never meet, and nothing of either stays.  Directories of runs
// that are gone are removed; a running one's is kept.
TEST(Host, RunsHaveTemporaryDirectoriesOfTheirOwn) {
  TempDir dir;
  // The number in the name is the process id of the run that owns the directory. The largest int
  // is above any id Linux gives out, so that owner is gone; the test's own id surely belongs to a
  // running process.
  const std::string stale = dir / ("tolvex-run-" + std::to_string(std::numeric_limits<int>::max()) + "-abc");
  const std::string live = dir / ("tolvex-run-" + std::to_string(getpid()) + "-abc");
  for (const std::string &d : {stale, live}) {
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    // The file inside makes the stale directory non-empty, so removing it takes more than a plain
    // rmdir.
    test_support::write_file(d + "/toLvxTmp.tmp", "left over");
  }
  test_support::write_file(dir / "a.bin", std::string(100000, 'a'));
  test_support::write_file(dir / "b.bin", std::string(100000, 'b'));
  std::vector<std::thread> runs;
  Outcome outcomes[2];
  // Both runs share `dir` as working and temporary directory, but their standard output and error
  // files would overwrite each other there.
  TempDir out_a, out_b;
  runs.emplace_back([&] { outcomes[0] = run_host_in("recording", {"-n", "a.bin"}, dir, out_a); });
  runs.emplace_back([&] { outcomes[1] = run_host_in("recording", {"-n", "b.bin"}, dir, out_b); });
  for (std::thread &t : runs) t.join();
  for (const Outcome &o : outcomes) EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_FALSE(test_support::exists(stale));
  EXPECT_TRUE(test_support::exists(live + "/toLvxTmp.tmp"));
  for (const std::string &name : test_support::directory_names(dir.path()))
    if (name.rfind("tolvex-run-", 0) == 0) {
      EXPECT_EQ(dir / name, live);
    }
}

// On a terminal a progress line shows how far the cut has come; --quiet and
// a pipe show none.
TEST(Host, ProgressOnATerminalOnly) {
  TempDir dir;
  test_support::write_file(dir / "big", std::string(2000000, 'p'));
  for (const bool quiet : {false, true}) {
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      setenv("TEMP", dir.path().c_str(), 1);
      setenv("TOLVEX_REC_LOG", "/dev/null", 1);
      const std::string program = host("recording");
      // The argument list is fixed and a null pointer in it would end it early, so the run without
      // --quiet fills that place with a second -7.
      execl(program.c_str(), program.c_str(), quiet ? "--quiet" : "-7", "-7", "-m", "200", "big",
            static_cast<char *>(nullptr));
      _exit(127);
    }
    const std::string screen = drain(terminal);
    close(terminal);
    waitpid(child, nullptr, 0);
    // The line is drawn over itself: a carriage return, clear to the end of
    // the line, then the source's name and how far it has come.
    EXPECT_EQ(screen.find("\r\033[Kbig: ") != std::string::npos, !quiet) << screen.substr(0, 400);
  }
  // Standard error is a file here, so even without --quiet no progress line may appear.
  const Outcome piped = run_host("recording", {"-7", "-m", "200", "big"}, dir);
  EXPECT_EQ(piped.err, "");
}

// The program replaces a file at a volume's name only when it is a volume
// text itself, or with --force; anything else there refuses the file before
// its first volume and is named.
TEST(Host, AFileInTheWayOfAVolumeIsKeptUnlessItIsAVolume) {
  nusk::VolumeFacts facts;
  facts.volume_no = 2;
  facts.volume_count = 3;
  facts.check_interval = 200;
  facts.name = "notes.txt";
  // Only the first line is a real volume header; the text after it is filler. The CRLF case below
  // keeps just the header and is accepted too, so the header line decides.
  const std::string volume_text = nusk::header_line(facts) + "\nrest of an old volume\n";
  // Each file is planted at the second volume's name. The link is refused although it leads to a
  // real volume: the name itself must be a regular file. A FIFO without a writer would hang a
  // plain open for reading, so its type has to be found out first.
  const struct {
    const char *what;
    void (*plant)(const std::string &path, const std::string &volume_text);
    bool force;
    int status;
  } cases[] = {
      {"an unrelated file", [](const std::string &p, const std::string &) { test_support::write_file(p, "mine\n"); },
       false, 165},
      {"an unrelated file, --force", [](const std::string &p, const std::string &) { test_support::write_file(p, "mine\n"); },
       true, 0},
      {"an old volume", [](const std::string &p, const std::string &v) { test_support::write_file(p, v); }, false, 0},
      {"an old volume with CRLF", [](const std::string &p, const std::string &v) {
         test_support::write_file(p, v.substr(0, v.find('\n')) + "\r\n");
       }, false, 0},
      {"a link to an old volume", [](const std::string &p, const std::string &v) {
         test_support::write_file(p + ".old", v);
         if (symlink((p + ".old").c_str(), p.c_str()) != 0) ADD_FAILURE();
       }, false, 165},
      {"a FIFO", [](const std::string &p, const std::string &) { if (mkfifo(p.c_str(), 0600) != 0) ADD_FAILURE(); },
       false, 165},
      {"an empty file", [](const std::string &p, const std::string &) { test_support::write_file(p, ""); }, false, 165},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test_support::write_file(dir / "notes.txt", std::string(70000, 'n'));
    const std::string in_the_way = dir / "notes.txt.I02";
    c.plant(in_the_way, volume_text);
    struct stat before {};
    // lstat looks at the name itself, so for the link case the inode compared later is the link's
    // and not its target's.
    ASSERT_EQ(lstat(in_the_way.c_str(), &before), 0);
    std::vector<std::string> args{"-n", "notes.txt"};
    if (c.force) args.insert(args.begin(), "--force");
    const Outcome o = run_host("recording", args, dir);
    EXPECT_EQ(o.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(logged_arguments(dir).size(), 3u);
      continue;
    }
    EXPECT_EQ(o.err, "tolvex: notes.txt: notes.txt.I02 is in the way: not a volume; refused (--force replaces it)\n");
    // The name of volume 1 was free, so a missing log shows that the check covers the later names
    // before the encoder is first called.
    EXPECT_FALSE(test_support::exists(dir / "encoder.log"));
    struct stat after {};
    ASSERT_EQ(lstat(in_the_way.c_str(), &after), 0);
    // The same inode and size mean the planted file was neither replaced by another nor emptied.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
  }
}

}  // namespace
