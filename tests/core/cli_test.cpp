// The tolvex command-line host: its arguments become one command text, the
// call's text goes to standard output, the run code is the exit status.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using test_support::TempDir;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string host(const char *variant) { return std::string(TOLVEX_RECORDER_DIR) + "/" + variant + "/tolvex"; }

std::string drain(int fd) {
  std::string text;
  char block[4096];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
  return text;
}

// Runs the host with `args` exactly (no shell), in `dir`, with the encoder's
// log beside it; standard output and error go to files.
Outcome run_host(const char *variant, const std::vector<std::string> &args, const TempDir &dir) {
  const std::string out_path = dir / "stdout", err_path = dir / "stderr";
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    setenv("TOLVEX_REC_LOG", (dir / "encoder.log").c_str(), 1);
    setenv("TEMP", dir.path().c_str(), 1);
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

TEST(Host, DoubleQuoteIsRefused) {
  TempDir dir;
  const Outcome o = run_host("recording", {"-n", "a\"b"}, dir);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("a\"b"), std::string::npos);
  EXPECT_FALSE(test_support::exists(dir / "encoder.log"));
}

TEST(Host, ExitStatusIsTheRunCode) {
  TempDir dir;
  test_support::write_file(dir / "small", "small");
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{}, 0}, {{"-n", "absent"}, 162}, {{"-n", "small"}, 161}, {{"-n", "-t0", "small"}, 165}};
  for (const auto &c : cases) EXPECT_EQ(run_host("recording", c.args, dir).status, c.status);
}

const std::string load_failed_cp932 =
    "NUSK32.DLL \x82\xf0\x83\x8d\x81\x5b\x83\x68\x82\xc5\x82\xab\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x81\x42";

TEST(Host, IntoAFileTheBytesPassUnchanged) {
  TempDir dir;
  test_support::write_file(dir / "big", std::string(70000, 'b'));
  const Outcome o = run_host("missing", {"-n", "big"}, dir);
  EXPECT_EQ(o.status, 166);
  EXPECT_NE(o.out.find("nusk:LoadLibrary() API err\n" + load_failed_cp932 + "\n"), std::string::npos);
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
  EXPECT_NE(screen.find(name + ":open error"), std::string::npos);
}

}  // namespace
