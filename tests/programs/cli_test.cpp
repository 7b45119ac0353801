// The tolvex command-line host: its arguments become one command text, the
// call's text goes to standard output, the run code is the exit status.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "nusk/format.h"
#include "test_support.h"

namespace {

using test_support::TempDir;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string host(const char *variant) { return std::string(TOLVEX_RECORDER_DIR) + "/" + variant + "/tolvex"; }

// In a child about to run the host: the "missing" host stands for a machine
// without the encoder, whatever this one has installed (the dynamic
// linker's search is audited, see tests/recorder).
void hide_installed_encoder(const char *variant) {
  if (std::strcmp(variant, "missing") == 0) setenv("LD_AUDIT", TOLVEX_HIDE_INSTALLED_AUDIT, 1);
}

std::string drain(int fd) {
  std::string text;
  char block[4096];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
  return text;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the host with `args` exactly (no shell), in `dir`, with the encoder's
// log beside it and `environment` added; standard input from the file
// `input` when one is named; standard output and error go to files in
// `outputs`.
Outcome run_host_in(const char *variant, const std::vector<std::string> &args, const TempDir &dir,
                    const TempDir &outputs, const Environment &environment = {}, const std::string &input = "") {
  const std::string out_path = outputs / "stdout", err_path = outputs / "stderr";
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    if (!input.empty()) {
      const int in = open(input.c_str(), O_RDONLY);
      if (in < 0) _exit(127);
      dup2(in, 0);
    }
    setenv("TOLVEX_REC_LOG", (dir / "encoder.log").c_str(), 1);
    setenv("TEMP", dir.path().c_str(), 1);
    for (const auto &[name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    hide_installed_encoder(variant);
    const std::string program = host(variant);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = test_support::read_file(out_path);
  outcome.err = test_support::read_file(err_path);
  return outcome;
}

Outcome run_host(const char *variant, const std::vector<std::string> &args, const TempDir &dir,
                 const Environment &environment = {}, const std::string &input = "") {
  return run_host_in(variant, args, dir, dir, environment, input);
}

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
  test_support::write_file(dir / "my file.bin", std::string(70000, 'm'));
  const Outcome o = run_host("recording", {"-n", "my file.bin"}, dir);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "crc check..\n");
  const std::vector<std::string> args = logged_arguments(dir);
  ASSERT_EQ(args.size(), 3u);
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
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"-n", "absent"}, 162}, {{"-n", "small"}, 161}, {{"-n", "-m", "4294967295", "small"}, 165}};
  for (const auto &c : cases) EXPECT_EQ(run_host("recording", c.args, dir).status, c.status);
}

const std::string load_failed_cp932 =
    "NUSK32.DLL \x82\xf0\x83\x8d\x81\x5b\x83\x68\x82\xc5\x82\xab\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x81\x42";

TEST(Host, IntoAFileTheBytesPassUnchanged) {
  TempDir dir;
  test_support::write_file(dir / "big", std::string(70000, 'b'));
  const Outcome o = run_host("missing", {"-n", "big"}, dir);
  EXPECT_EQ(o.status, 166);
  EXPECT_EQ(o.out, "crc check..\n");
  EXPECT_EQ(o.err, "tolvex: nusk: LoadLibrary() API err\ntolvex: " + load_failed_cp932 +
                       "\ntolvex: big: volume 1 of 3 not made (the encoder failed)\n");
}

TEST(Host, OnAUtf8TerminalTheMessagesAreReadable) {
  TempDir dir;
  // A UTF-8 file name must come through untouched beside the converted line.
  const std::string name = "\xe5\x86\x99\xe7\x9c\x9f.bin";  // 写真.bin, absent
  test_support::write_file(dir / "big", std::string(70000, 'b'));
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("TEMP", dir.path().c_str(), 1);
    hide_installed_encoder("missing");
    const std::string program = host("missing");
    execl(program.c_str(), program.c_str(), "-n", "big", name.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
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
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "tolvex: nothere.bin: open error: " + std::string(std::strerror(ENOENT)) + "\n");
}

// Every run has a temporary directory of its own: two at once in one
// directory never meet, and nothing of either stays.  Directories of runs
// that are gone are removed; a running one's is kept.
TEST(Host, RunsHaveTemporaryDirectoriesOfTheirOwn) {
  TempDir dir;
  const std::string stale = dir / ("tolvex-run-" + std::to_string(std::numeric_limits<int>::max()) + "-abc");
  const std::string live = dir / ("tolvex-run-" + std::to_string(getpid()) + "-abc");
  for (const std::string &d : {stale, live}) {
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    test_support::write_file(d + "/toLvxTmp.tmp", "left over");
  }
  test_support::write_file(dir / "a.bin", std::string(100000, 'a'));
  test_support::write_file(dir / "b.bin", std::string(100000, 'b'));
  std::vector<std::thread> runs;
  Outcome outcomes[2];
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

// A run holds its directory's lock for its whole life, so a directory whose
// lock is held is never taken for stale, whatever its process id says (the
// id of a run in another PID namespace means nothing here); one whose lock
// nobody holds is removed.
TEST(Host, ARunDirectoryIsStaleOnlyWhenNobodyHoldsIt) {
  TempDir dir;
  const std::string no_process = std::to_string(std::numeric_limits<int>::max());
  const std::string held = dir / ("tolvex-run-" + no_process + "-held");
  const std::string stale = dir / ("tolvex-run-" + no_process + "-stale");
  for (const std::string &d : {held, stale}) {
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    test_support::write_file(d + "/toLvxTmp.tmp.spool", "standard input of a run");
    test_support::write_file(d + "/tolvex-run.lock", "");
  }
  const int lock = open((held + "/tolvex-run.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  test_support::write_file(dir / "a.bin", std::string(100000, 'a'));
  EXPECT_EQ(run_host("recording", {"-n", "a.bin"}, dir).status, 0);
  EXPECT_EQ(test_support::read_file(held + "/toLvxTmp.tmp.spool"), "standard input of a run");
  EXPECT_FALSE(test_support::exists(stale));
  close(lock);
  EXPECT_EQ(run_host("recording", {"-n", "a.bin"}, dir).status, 0);
  EXPECT_FALSE(test_support::exists(held));

  // A run that waits for its standard input holds the lock of its own
  // directory meanwhile.
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    dup2(input[0], 0);
    setenv("TEMP", dir.path().c_str(), 1);
    setenv("TOLVEX_REC_LOG", "/dev/null", 1);
    const std::string program = host("recording");
    execl(program.c_str(), program.c_str(), "--quiet", "-n", "-o", "piped", "-", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(input[0]);
  std::string own;
  for (int tries = 0; own.empty() && tries < 20000; ++tries) {
    for (const std::string &name : test_support::directory_names(dir.path()))
      if (name.rfind("tolvex-run-" + std::to_string(child) + "-", 0) == 0 &&
          test_support::exists(dir / name + "/tolvex-run.lock"))
        own = dir / name;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_FALSE(own.empty());
  const int taken = open((own + "/tolvex-run.lock").c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(taken, 0);
  EXPECT_NE(flock(taken, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  if (taken >= 0) close(taken);
  close(input[1]);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_FALSE(test_support::exists(own));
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
  const Outcome piped = run_host("recording", {"-7", "-m", "200", "big"}, dir);
  EXPECT_EQ(piped.err, "");
}

// The program finds the encoder beside its own file, whatever name it was
// started by: a bare name found on PATH, a symbolic link elsewhere, or a
// program word that names no file at all.
TEST(Host, FindsTheEncoderFromItsOwnFile) {
  TempDir dir, links;
  test_support::write_file(dir / "big", std::string(70000, 'b'));
  const std::string program = host("recording");
  ASSERT_EQ(symlink(program.c_str(), (links / "cutter").c_str()), 0);
  const std::string directory = program.substr(0, program.rfind('/'));
  const struct {
    std::string file;          // what is executed
    std::string program_word;  // argv[0]
    std::string path;          // PATH; empty: the file is named in full
  } cases[] = {
      {"tolvex", "tolvex", directory},
      {"cutter", "cutter", links.path()},
      {links / "cutter", links / "cutter", ""},
      {program, "/nowhere/tolvex", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program_word);
    std::filesystem::remove(dir / "encoder.log");
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      setenv("TOLVEX_REC_LOG", (dir / "encoder.log").c_str(), 1);
      setenv("TEMP", dir.path().c_str(), 1);
      if (!c.path.empty()) setenv("PATH", c.path.c_str(), 1);
      const char *argv[] = {c.program_word.c_str(), "-n", "big", nullptr};
      execvp(c.file.c_str(), const_cast<char **>(argv));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(logged_arguments(dir).size(), 3u);
  }
}

// A command that cannot cut anything as given ends with 2, one line that
// says why and a pointer to --help, before any file is touched.
TEST(Host, UsageErrorsEndWithTwoAndOneLine) {
  TempDir dir;
  test_support::write_file(dir / "f", std::string(70000, 'f'));
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{}, "no mode given (-7, -8, -n or -s)"},
      {{"f"}, "no mode given (-7, -8, -n or -s)"},
      {{"f", "-n"}, "no mode given (-7, -8, -n or -s)"},
      {{"-n"}, "no file named"},
      {{"-n", "-m", "100"}, "no file named"},
      {{"-x", "f"}, "unknown option -x"},
      {{"-nx", "f"}, "unknown option -x"},
      {{"--frob", "-n", "f"}, "unknown option --frob"},
      {{"-n", "f", "-m"}, "option -m needs a value"},
      {{"-n", "-m", "1O00", "f"}, "-m: invalid number '1O00'"},
      {{"-n", "-m", "abc", "f"}, "-m: invalid number 'abc'"},
      {{"-n", "-m1k", "f"}, "-m: invalid number '1k'"},
      {{"-n", "-m", "-3", "f"}, "-m: invalid number '-3'"},
      {{"-n", "-m", "+30", "f"}, "-m: invalid number '+30'"},
      {{"-n", "-m", "", "f"}, "-m: invalid number ''"},
      {{"-n", "-m", "5", "f"}, "-m: 5 is out of range (20 to 4294967295)"},
      {{"-n", "-m", "4294967296", "f"}, "-m: 4294967296 is out of range (20 to 4294967295)"},
      {{"-n", "-t", "1", "f"}, "-t: 1 is out of range (2 to 4294967295)"},
      {{"-n", "-t0", "f"}, "-t: 0 is out of range (2 to 4294967295)"},
      {{"-n", "-O", "256", "f"}, "-O: 256 is out of range (0 to 255)"},
  };
  for (const auto &c : cases) {
    const Outcome o = run_host("recording", c.args, dir);
    std::string shown_args;
    for (const std::string &a : c.args) shown_args += " '" + a + "'";
    EXPECT_EQ(o.status, 2) << shown_args;
    EXPECT_EQ(o.err, "tolvex: " + c.line + "\nTry 'tolvex --help' for more information.\n") << shown_args;
    EXPECT_EQ(o.out, "") << shown_args;
    EXPECT_TRUE(logged_arguments(dir).empty()) << shown_args;
  }
  // The bounds themselves are taken.
  test_support::write_file(dir / "g", std::string(5000, 'g'));
  const Outcome o = run_host("recording", {"-n", "-m", "20", "-t2", "-O255", "g"}, dir);
  EXPECT_EQ(o.status, 0) << o.err;
}

// -h, -V and -q are --help, --version and --quiet, alone or in a group.
TEST(Host, ShortFormsOfTheProgramsOptions) {
  TempDir dir;
  const Outcome help = run_host("recording", {"--help"}, dir);
  const Outcome version = run_host("recording", {"--version"}, dir);
  for (const std::vector<std::string> &args : {std::vector<std::string>{"-h"}, {"-nh", "f"}})
    EXPECT_EQ(run_host("recording", args, dir).out, help.out);
  EXPECT_EQ(run_host("recording", {"-V"}, dir).out, version.out);
  test_support::write_file(dir / "f", std::string(70000, 'f'));
  for (const std::vector<std::string> &args : {std::vector<std::string>{"-q", "-n", "f"}, {"-qn", "f"}}) {
    std::filesystem::remove(dir / "encoder.log");
    const Outcome o = run_host("recording", args, dir);
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(logged_arguments(dir).size(), 3u);
    EXPECT_NE(logged_arguments(dir)[0].find(" -nof.I01 "), std::string::npos) << logged_arguments(dir)[0];
  }
}

// The first file that failed decides the exit status, whatever follows it,
// and the end says how many were cut.
TEST(Host, TheFirstFailedFileDecides) {
  TempDir dir;
  test_support::write_file(dir / "big", std::string(70000, 'b'));
  test_support::write_file(dir / "small", "small");
  Outcome o = run_host("recording", {"-n", "nonexist.bin", "big"}, dir);
  EXPECT_EQ(o.status, 162);
  EXPECT_NE(o.err.find("tolvex: nonexist.bin: open error"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("tolvex: 2 files: 1 cut, 1 failed\n"), std::string::npos) << o.err;
  EXPECT_EQ(logged_arguments(dir).size(), 3u);
  o = run_host("recording", {"-n", "small", "nonexist.bin", "big"}, dir);
  EXPECT_EQ(o.status, 161);
  EXPECT_NE(o.err.find("tolvex: 3 files: 1 cut, 2 failed\n"), std::string::npos) << o.err;
}

// -o DIR/NAME puts the volumes into DIR, named after NAME; -o DIR/ names
// them after the source there.
TEST(Host, OutputNameKeepsItsDirectory) {
  TempDir dir;
  test_support::write_file(dir / "big.bin", std::string(70000, 'b'));
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0700), 0);
  const struct {
    std::vector<std::string> args;
    std::string volume;
  } cases[] = {
      {{"-n", "-o", "out/pack", "big.bin"}, "out/pack.I01"},
      {{"-n", "-o", "out/", "big.bin"}, "out/big.bin.I01"},
      {{"-nd", "-o", "out/pack.x", "big.bin"}, "out/pack.I01"},
      {{"-nd", "-o", "out/", "big.bin"}, "out/big.I01"},
      {{"-n", "-o", dir / "out/abs", "big.bin"}, dir / "out/abs.I01"},
  };
  for (const auto &c : cases) {
    std::filesystem::remove(dir / "encoder.log");
    const Outcome o = run_host("recording", c.args, dir);
    EXPECT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> args = logged_arguments(dir);
    ASSERT_EQ(args.size(), 3u);
    // The volume goes where -o says; the name stored is the source's own.
    EXPECT_NE(args[0].find(" -xbig.bin -no" + c.volume + " "), std::string::npos) << args[0];
  }
}

// A file refused for its size says what it needs and which -m would do;
// the -m told is checked by running with it and with the one next to it.
TEST(Host, SizeRefusalsGiveTheNumbers) {
  TempDir dir;
  // Mode n: 66 bytes a line; at -m 20, 12 data lines (792 bytes) a volume.
  test_support::write_file(dir / "big", std::string(200000, 'b'));
  test_support::write_file(dir / "small", std::string(1000, 's'));
  Outcome o = run_host("recording", {"-n", "-m", "20", "big"}, dir);
  EXPECT_EQ(o.status, 163);
  EXPECT_EQ(o.err,
            "tolvex: big: too many volumes: it needs 253 at -m 20, and at most 250 are made; the smallest -m that "
            "fits it in 250 is 21\n");
  EXPECT_EQ(run_host("recording", {"-n", "-m", "21", "big"}, dir).status, 0);
  o = run_host("recording", {"-n", "small"}, dir);
  EXPECT_EQ(o.status, 161);
  EXPECT_EQ(o.err, "tolvex: small: can't split: it fits one volume at -m 500; -m 23 or fewer makes two or more\n");
  EXPECT_EQ(run_host("recording", {"-n", "-m", "23", "small"}, dir).status, 0);
  EXPECT_EQ(run_host("recording", {"-n", "-m", "24", "small"}, dir).status, 161);
  test_support::write_file(dir / "tiny", "tiny");
  o = run_host("recording", {"-n", "tiny"}, dir);
  EXPECT_EQ(o.err, "tolvex: tiny: can't split: it fits one volume at -m 500, even at the fewest, -m 20\n");
}

// A volume the encoder could not write is named, with the system's reason.
TEST(Host, AVolumeNotWrittenIsNamedWithTheReason) {
  TempDir dir;
  test_support::write_file(dir / "notes.txt", std::string(70000, 'n'));
  const Outcome o = run_host("recording", {"-n", "notes.txt"}, dir,
                             {{"TOLVEX_REC_RESULT", "-1"}, {"TOLVEX_REC_ERRNO", std::to_string(ENOSPC)}});
  EXPECT_EQ(o.status, 166);
  EXPECT_EQ(o.err, "tolvex: notes.txt.I01: cannot write: " + std::string(std::strerror(ENOSPC)) + "\n");
}

// With -o - standard output carries the volumes alone: every note goes to
// standard error.
TEST(Host, WithVolumesOnStandardOutputNotesGoToStandardError) {
  TempDir dir;
  test_support::write_file(dir / "big", std::string(70000, 'b'));
  const Outcome o = run_host("recording", {"-n", "-o", "-", "big"}, dir, {{"TOLVEX_REC_TEXT", "-: a volume line\n"}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "crc check..\n-: a volume line\n-: a volume line\n-: a volume line\n");
  // Into files, the notes stay on standard output.
  const Outcome files = run_host("recording", {"-n", "big"}, dir);
  EXPECT_EQ(files.out, "crc check..\n");
}

// The file's SHA-256 goes to an encoder that exports the digest entry, in
// front of the command that an encoder without it gets byte for byte;
// --sha256 prints it as sha256sum does, where the notes go, even with -q.
TEST(Host, TheDigestGoesToAnEncoderThatTakesItAndSha256PrintsIt) {
  TempDir dir;
  const std::string data = test_support::random_bytes(70000, 6);
  test_support::write_file(dir / "big", data);
  tolvex::Sha256 hash;
  tolvex::sha256_start(hash);
  tolvex::sha256_update(hash, reinterpret_cast<const unsigned char *>(data.data()), data.size());
  const std::string hex = tolvex::sha256_hex(tolvex::sha256_finish(hash)).data();

  const Outcome plain = run_host("recording", {"-n", "-q", "-T", "slice.tmp", "big"}, dir);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "");
  const std::vector<std::string> part_commands = logged_arguments(dir);
  ASSERT_EQ(part_commands.size(), 3u);
  std::filesystem::remove(dir / "encoder.log");
  const Outcome digest = run_host("recording_digest", {"-n", "--sha256", "-q", "-T", "slice.tmp", "big"}, dir);
  EXPECT_EQ(digest.status, 0) << digest.err;
  EXPECT_EQ(digest.out, hex + "  big\n");
  const std::vector<std::string> digest_commands = logged_arguments(dir);
  ASSERT_EQ(digest_commands.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(digest_commands[k], "-h" + hex + " " + part_commands[k]);

  // From standard input, with the volumes on standard output: the line goes
  // to standard error, named "-".
  const Outcome piped = run_host("recording", {"-n", "--sha256", "-o", "-", "-"}, dir, {}, dir / "big");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "crc check..\n" + hex + "  -\n");
}

// Standard input named after "--" is read as standard input.
TEST(Host, StandardInputAfterTwoDashes) {
  TempDir dir;
  test_support::write_file(dir / "input", std::string(70000, 'i'));
  const Outcome o = run_host("recording", {"-n", "-o", "out", "--", "-"}, dir, {}, dir / "input");
  EXPECT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> args = logged_arguments(dir);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_NE(args[0].find(" -x- -noout.I01 "), std::string::npos) << args[0];
}

// Runs the host on a terminal; what the terminal got.
std::string on_terminal(const TempDir &dir, const std::vector<std::string> &args) {
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("TEMP", dir.path().c_str(), 1);
    setenv("TOLVEX_REC_LOG", "/dev/null", 1);
    const std::string program = host("recording");
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  const std::string screen = drain(terminal);
  close(terminal);
  waitpid(child, nullptr, 0);
  return screen;
}

// A name that holds escape sequences reaches a terminal escaped; into a
// file its bytes pass unchanged.
TEST(Host, NamesAreEscapedOnATerminal) {
  TempDir dir;
  const std::string name = "red\x1b[31mname";
  const std::string escaped = "red\\x1B[31mname";
  std::string screen = on_terminal(dir, {"-n", name});
  EXPECT_NE(screen.find("tolvex: " + escaped + ": open error"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(name), std::string::npos) << screen;
  screen = on_terminal(dir, {"-n", "-m", name, "f"});
  EXPECT_NE(screen.find("tolvex: -m: invalid number '" + escaped + "'"), std::string::npos) << screen;
  test_support::write_file(dir / name, std::string(70000, 'e'));
  screen = on_terminal(dir, {"-n", "-q", name});
  EXPECT_EQ(screen.find(name), std::string::npos) << screen;
  const Outcome o = run_host("recording", {"-n", "absent" + name}, dir);
  EXPECT_EQ(o.err, "tolvex: absent" + name + ": open error: " + std::strerror(ENOENT) + "\n");
}

// Interrupted in the middle of a set, the program lets the volume being
// written be finished (no partial volume is left), says which volumes exist
// and leaves no temporary file behind.
TEST(Host, AnInterruptedCutSaysWhatExists) {
  TempDir dir, outputs;
  test_support::write_file(dir / "big", std::string(140000, 'b'));
  const std::string paused = dir / "encoder.log.paused";
  Outcome o;
  std::thread run([&] { o = run_host_in("recording", {"-n", "big"}, dir, outputs, {{"TOLVEX_REC_PAUSE_AT", "3"}}); });
  // The encoder holds volume 3 until the test lets it go, after the signal.
  while (!test_support::exists(paused)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid_t held = -1;
  for (const std::string &name : test_support::directory_names(dir.path()))
    if (name.rfind("tolvex-run-", 0) == 0) held = static_cast<pid_t>(std::stol(name.substr(11)));
  ASSERT_GT(held, 0);
  kill(held, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a signal not held to end the run
  test_support::write_file(dir / "encoder.log.resume", "");
  run.join();
  EXPECT_EQ(o.err, "tolvex: interrupted; the set of big is incomplete: volumes 1 to 3 of 5 exist (big.I01 to big.I03)\n");
  EXPECT_EQ(logged_arguments(dir).size(), 3u);  // the fourth volume was never begun
  for (const std::string &name : test_support::directory_names(dir.path()))
    EXPECT_EQ(name.rfind("tolvex-run-", 0), std::string::npos) << name;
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
  const std::string volume_text = nusk::header_line(tolvex::VolumeKind::data, facts) + "\nrest of an old volume\n";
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
    EXPECT_FALSE(test_support::exists(dir / "encoder.log"));
    struct stat after {};
    ASSERT_EQ(lstat(in_the_way.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
  }
}

}  // namespace
