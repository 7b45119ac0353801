// What tolvex and tolvex-join show on a terminal, alike: a progress line
// that fits the terminal's width and keeps the notes before it, and
// --quiet, which leaves nothing but the problems.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nusk_helpers.h"

namespace {

using test_support::TempDir;

struct TerminalRun {
  std::string bytes;  // all the terminal received
  int status = -1;
};

// Runs the built `program` with `arguments` in `dir`, with TEMP and TMPDIR
// there, on a new pseudo-terminal of `columns` columns.
TerminalRun run_on_terminal(const std::string &program, const std::vector<std::string> &arguments,
                            const TempDir &dir, unsigned short columns) {
  const std::string path = std::string(TOLVEX_BIN_DIR) + "/" + program;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    setenv("TEMP", dir.path().c_str(), 1);
    setenv("TMPDIR", dir.path().c_str(), 1);
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  TerminalRun got;
  if (child < 0) return got;
  char block[4096];
  for (ssize_t n; (n = read(terminal, block, sizeof block)) > 0;) got.bytes.append(block, static_cast<std::size_t>(n));
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  got.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return got;
}

// The rows a terminal of `columns` columns shows once it has received
// `bytes`: carriage return, line feed, erase to the end of the line, and
// characters that wrap onto the next row past the last column.
std::vector<std::string> screen_rows(const std::string &bytes, std::size_t columns) {
  std::vector<std::string> rows(1);
  std::size_t row = 0, column = 0;
  bool wrap_next = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
      wrap_next = false;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
      wrap_next = false;
    } else if (bytes.compare(i, 3, "\033[K") == 0) {
      rows[row].resize(std::min(rows[row].size(), column));
      i += 2;
    } else {
      if (wrap_next) {
        if (++row == rows.size()) rows.emplace_back();
        column = 0;
        wrap_next = false;
      }
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column] = c;
      if (column + 1 == columns)
        wrap_next = true;
      else
        ++column;
    }
  }
  return rows;
}

// The progress lines drawn: each text after "\r\033[K" that the next
// carriage return draws over (a message after a cleared line ends in a
// line end instead, which the terminal turns into "\r\n").
std::vector<std::string> progress_lines(const std::string &bytes) {
  std::vector<std::string> drawn;
  for (std::size_t at = bytes.find("\r\033[K"); at != std::string::npos; at = bytes.find("\r\033[K", at + 1)) {
    const std::size_t start = at + 4;
    const std::size_t end = bytes.find_first_of("\r\n", start);
    if (end != start && (end == std::string::npos || bytes.compare(end, 2, "\r\n") != 0))
      drawn.push_back(bytes.substr(start, end - start));
  }
  return drawn;
}

std::string shown_rows(const std::vector<std::string> &rows) {
  std::string text;
  for (const std::string &row : rows) text += "|" + row + "|\n";
  return text;
}

// 3 MB cut into 48 volumes: long enough for several progress lines.
struct Source {
  TempDir dir;
  const std::string name = "a-source-with-a-rather-long-name-to-show.bin";
  std::string data = test_support::random_bytes(3000000, 41);
  Source() { test_support::write_file(dir / name, data); }
};

// On a narrow terminal every progress line fits one row, no row of an
// older one stays, and the note printed before the first ("crc check..")
// stays on the screen.
TEST(Programs, ProgressLineFitsTheTerminalAndKeepsTheNotes) {
  struct Case {
    const char *program;
    unsigned short columns;
    std::vector<std::string> arguments;
    const char *note;  // a line that must stay on the screen
  };
  Source source;
  ASSERT_EQ(nusk_test::run("cd '" + source.dir.path() + "' && TEMP=. " + nusk_test::bin("tolvex") + " -n -m 1000 " +
                           source.name + " >/dev/null"),
            0);
  const std::string joined = "tolvex-join: restored.bin restored: ";
  const Case cases[] = {
      {"tolvex", 60, {"-n", "-m", "1000", "-o", "again", source.name}, "crc check.."},
      {"tolvex", 30, {"-n", "-m", "1000", "-o", "again", source.name}, "crc check.."},
      {"tolvex-join", 60, {"-f", "-o", "restored.bin", source.name + ".I01"}, nullptr},
      {"tolvex-join", 30, {"-f", "-o", "restored.bin", source.name + ".I01"}, nullptr},
  };
  for (const Case &c : cases) {
    const std::string what = std::string(c.program) + " on " + std::to_string(c.columns) + " columns";
    const TerminalRun got = run_on_terminal(c.program, c.arguments, source.dir, c.columns);
    EXPECT_EQ(got.status, 0) << what << "\n" << got.bytes;
    const std::vector<std::string> drawn = progress_lines(got.bytes);
    EXPECT_FALSE(drawn.empty()) << what;
    for (const std::string &line : drawn) EXPECT_LT(line.size(), c.columns) << what << ": " << line;
    const std::vector<std::string> rows = screen_rows(got.bytes, c.columns);
    for (const std::string &row : rows) EXPECT_EQ(row.find("MiB"), std::string::npos) << what << "\n" << shown_rows(rows);
    if (c.note != nullptr) {
      EXPECT_NE(std::find(rows.begin(), rows.end(), c.note), rows.end()) << what << "\n" << shown_rows(rows);
    } else {
      std::string screen;
      for (const std::string &row : rows) screen += row;
      EXPECT_NE(screen.find(joined), std::string::npos) << what << "\n" << shown_rows(rows);
    }
  }
}

// --quiet (and -q of the joiner) means the same in both programs: no
// progress line, no notes nor per-volume lines, no summary; a problem is
// still told on standard error.
TEST(Programs, QuietLeavesOnlyTheProblems) {
  struct Case {
    const char *program;
    std::vector<std::string> arguments;
    int status;
    std::string screen;
  };
  Source source;
  ASSERT_EQ(nusk_test::run("cd '" + source.dir.path() + "' && TEMP=. " + nusk_test::bin("tolvex") + " -n -m 1000 " +
                           source.name + " >/dev/null"),
            0);
  const std::string absent = std::string(std::strerror(ENOENT));
  const Case cases[] = {
      {"tolvex", {"--quiet", "-n", "-m", "1000", "-o", "again", source.name}, 0, ""},
      {"tolvex", {"--quiet", "-n", "-m", "1000", "-o", "again", "absent.bin"}, 162,
       "tolvex: absent.bin: open error: " + absent + "\r\n"},
      {"tolvex-join", {"--quiet", "-o", "restored.bin", source.name + ".I01"}, 0, ""},
      {"tolvex-join", {"-q", "-o", "unmade.bin", "absent.I01"}, 1,
       "tolvex-join: absent.I01: cannot be read: " + absent +
           "\r\ntolvex-join: no volume was found\r\ntolvex-join: nothing was written\r\n"},
  };
  for (const Case &c : cases) {
    const TerminalRun got = run_on_terminal(c.program, c.arguments, source.dir, 80);
    EXPECT_EQ(got.status, c.status) << c.program << " " << c.arguments.back();
    EXPECT_EQ(got.bytes, c.screen) << c.program << " " << c.arguments.back();
  }
  EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(source.dir / "restored.bin"), source.data));
}

// Both programs look for the temporary directory in one order: TEMP, then
// TMP, then TMPDIR.  Each reads standard input through a spool there, so a
// directory that does not exist shows which one was taken.
TEST(Programs, OneTemporaryDirectoryOrder) {
  struct Case {
    const char *environment;
    bool spooled;  // the directory taken exists
  };
  const Case cases[] = {
      {"TEMP=tmp TMP=absent TMPDIR=absent", true},
      {"TEMP=absent TMP=tmp TMPDIR=tmp", false},
      {"TMP=tmp TMPDIR=absent", true},
      {"TMP=absent TMPDIR=tmp", false},
      {"TMPDIR=tmp", true},
  };
  Source source;
  ASSERT_EQ(nusk_test::run("cd '" + source.dir.path() + "' && TEMP=. " + nusk_test::bin("tolvex") + " -n -m 1000 " +
                           source.name + " >/dev/null && cat " + source.name + ".I* > all.txt && mkdir tmp"),
            0);
  for (const Case &c : cases) {
    const std::string in_dir = "cd '" + source.dir.path() + "' && env -u TEMP -u TMP -u TMPDIR " + c.environment + " ";
    const int cut = nusk_test::run(in_dir + nusk_test::bin("tolvex") + " --quiet -n -m 1000 -o piped - < " +
                                   source.name + " 2>/dev/null");
    const int joined = nusk_test::run(in_dir + nusk_test::bin("tolvex-join") + " -q -f -o joined.bin - < all.txt 2>/dev/null");
    EXPECT_EQ(cut, c.spooled ? 0 : 37) << c.environment;
    EXPECT_EQ(joined, c.spooled ? 0 : 1) << c.environment;
    EXPECT_TRUE(std::filesystem::is_empty(source.dir / "tmp")) << c.environment;
  }
}

// A second cut of a name says on standard error which volume texts of an
// earlier cut remain past its own set (even with -q), and leaves them;
// files there that are no volumes, and volumes the new set replaced, are
// not named.
TEST(Programs, ACutNamesTheVolumesAnEarlierCutLeft) {
  const auto remain = [](const std::string &names, bool one = false) {
    return "tolvex: f.bin: " + names +
           (one ? " remains from an earlier cut; it is not of this set and was left as it is\n"
                : " remain from an earlier cut; they are not of this set and were left as they are\n");
  };
  struct Case {
    std::string first, second;  // the options of the two cuts
    std::string err;            // what the second says
  };
  const Case cases[] = {
      {"-r 3", "", remain("f.bin.R01, f.bin.R02 and f.bin.R03")},
      {"-r 3", "-q -r 1", remain("f.bin.R02 and f.bin.R03")},
      {"-m 100 -r 1", "-m 400 -r 1", remain("f.bin.I05, f.bin.I06, f.bin.I07, f.bin.I08 and 6 more")},
      {"-m 400", "-m 600", remain("f.bin.I04", true)},
      {"-r 2", "-r 2", ""},
      {"-m 400 -r 2", "-m 200 -r 3", ""},
  };
  for (const Case &c : cases) {
    TempDir dir;
    test_support::write_file(dir / "f.bin", test_support::random_bytes(80000, 3));
    const std::string in_dir = "cd '" + dir.path() + "' && TEMP=. " + nusk_test::bin("tolvex") + " -n ";
    ASSERT_EQ(nusk_test::run(in_dir + c.first + " f.bin >/dev/null 2>&1"), 0) << c.first;
    // A file at a volume's name that is no volume text is none of them.
    test_support::write_file(dir / "f.bin.R09", "notes\n");
    const std::vector<std::string> before = test_support::directory_names(dir.path());
    EXPECT_EQ(nusk_test::run(in_dir + c.second + " f.bin >/dev/null 2>err.txt"), 0) << c.second;
    EXPECT_EQ(test_support::read_file(dir / "err.txt"), c.err) << c.first << " then " << c.second;
    std::vector<std::string> after = test_support::directory_names(dir.path());
    after.erase(std::find(after.begin(), after.end(), "err.txt"));
    // Nothing was removed; a second cut with more volumes adds its own.
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end())) << c.second;
  }
}

// A recovery volume that cannot be written (a directory has its name, and
// --force lets the cut go on to it) fails the cut with its reason, the
// first as well as a later one.
TEST(Programs, ARecoveryVolumeNotWrittenFailsTheCut) {
  for (const std::string volume : {"f.bin.R01", "f.bin.R02"}) {
    TempDir dir;
    test_support::write_file(dir / "f.bin", test_support::random_bytes(80000, 4));
    std::filesystem::create_directory(dir / volume);
    EXPECT_EQ(nusk_test::run("cd '" + dir.path() + "' && TEMP=. " + nusk_test::bin("tolvex") +
                             " -q -n -r 2 --force f.bin 2>err.txt"),
              166)
        << volume;
    EXPECT_EQ(test_support::read_file(dir / "err.txt"),
              "tolvex: " + volume + ": cannot write: " + std::strerror(EISDIR) + "\n")
        << volume;
  }
}

}  // namespace
