// The 64-bit Windows build at work under wine: test-host.exe loads
// TOLVEX32.DLL with LoadLibraryA, which loads NUSK32.DLL from the
// application's directory, and runs scripted Tolvex calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "windows_check.h"

namespace {

namespace fs = std::filesystem;
using windows_check::file_bytes;
using windows_check::quoted;
using windows_check::run;
using windows_check::write_file;

constexpr const char *load_failed_lines =
    "nusk:LoadLibrary() API err\n"
    "NUSK32.DLL \x82\xf0\x83\x8d\x81\x5b\x83\x68\x82\xc5\x82\xab\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x81\x42\n";

// A path as the Windows side names it: wine maps the root to drive Z:.
std::string windows_path(const fs::path &path) {
  std::string name = "Z:" + fs::absolute(path).lexically_normal().string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// A fresh directory for one test.
fs::path work_dir(const char *name) {
  const fs::path dir = fs::path(TOLVEX_TEST_DIR) / "work" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Pseudo-random bytes, the same for the same seed.
std::string sample_bytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char &b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<char>(seed >> 23);
  }
  return bytes;
}

// The command line that runs a Windows program under wine in `dir`, with
// the file `feed` (if any) coming through a pipe on standard input.  The
// locale is fixed: wine takes its ANSI code page from it (1252 for
// C.UTF-8) and hands file names to the host in its character set (UTF-8).
std::string wine_command(const fs::path &dir, const fs::path &program, const std::string &arguments,
                         const std::string &feed = "") {
  return "cd " + quoted(dir.string()) + " && " + (feed.empty() ? "" : "cat " + quoted(feed) + " | ") +
         "env LC_ALL=C.UTF-8 WINEPREFIX=" + quoted(TOLVEX_WINEPREFIX) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' " +
         quoted(TOLVEX_WINE64) + " " + quoted(program.string()) + " " + arguments;
}

// Restores a file with the POSIX joiner from the volumes in `dir`.
void expect_joined(const fs::path &dir, const std::vector<std::string> &volumes, const std::string &data) {
  std::string command = quoted(TOLVEX_JOIN) + " -o " + quoted((dir / "restored.bin").string());
  for (const std::string &volume : volumes) command += " " + quoted((dir / volume).string());
  const windows_check::Outcome joined = run(command + " 2>&1");
  EXPECT_EQ(joined.status, 0) << joined.out;
  EXPECT_TRUE(file_bytes(dir / "restored.bin") == data) << "the restored file differs";
}

struct Call {
  long result = 0;
  long running = -1;
  int intact = 0;
  std::string buffer;
};

struct HostRun {
  int status = -1;
  std::vector<std::string> lines;  // everything the host printed
  std::vector<Call> calls;
};

std::string from_hex(const std::string &hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Runs test-host.exe from `app` in `dir` with the script's lines.
HostRun run_host(const fs::path &app, const fs::path &dir, const std::vector<std::string> &script) {
  std::string text;
  for (const std::string &line : script) text += line + "\n";
  write_file(dir / "script.txt", text);
  const windows_check::Outcome outcome = run(wine_command(dir, app / "test-host.exe", "script.txt"));
  HostRun host;
  host.status = outcome.status;
  host.lines = windows_check::lines_of(outcome.out);
  for (const std::string &line : host.lines) {
    Call call;
    int number = 0;
    if (std::sscanf(line.c_str(), "call %d result %ld running %ld intact %d", &number, &call.result, &call.running,
                    &call.intact) == 4)
      host.calls.push_back(call);
    else if (line.rfind("buffer ", 0) == 0 && !host.calls.empty())
      host.calls.back().buffer = from_hex(line.substr(7));
  }
  return host;
}

bool printed(const HostRun &host, const std::string &line) {
  return std::find(host.lines.begin(), host.lines.end(), line) != host.lines.end();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string all_lines(const HostRun &host) {
  std::string text;
  for (const std::string &line : host.lines) text += line + "\n";
  return text;
}

void require_programs() {
  for (const char *file : {"test-host.exe", "TOLVEX32.DLL", "NUSK32.DLL", "tolvex.exe"})
    ASSERT_TRUE(fs::is_regular_file(windows_check::win64_bin() / file))
        << (windows_check::win64_bin() / file) << " is missing: build it with windows/build.sh";
  ASSERT_TRUE(fs::is_regular_file(TOLVEX_WINE64)) << "wine64 not found (" << TOLVEX_WINE64 << "): install wine64";
}

TEST(Wine, SplitsIntoVolumesThatJoinBack) {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  const fs::path dir = work_dir("split");
  fs::create_directories(dir / "tmp");
  const std::string data = sample_bytes(100000, 7);
  write_file(dir / "data.bin", data);
  // Left over by a run that died, and longer than a slice: it is taken over
  // and emptied, or the first volume would not join back.
  write_file(dir / "tmp" / "toLvxTmp.tmp", std::string(40000, 'x'));

  const HostRun host = run_host(windows_check::win64_bin(), dir,
                                {"running", "entry", "env TEMP=" + windows_path(dir / "tmp"), "unset TMP",
                                 "unset TMPDIR", "call 7 65536 -n data.bin", "running"});
  SCOPED_TRACE(all_lines(host));
  EXPECT_EQ(host.status, 0);
  ASSERT_FALSE(host.lines.empty());
  // TOLVEX32.DLL from the application's directory; the current one holds
  // no DLL, so NUSK32.DLL can come from there alone too.
  EXPECT_EQ(lower(host.lines[0]), lower("loaded " + windows_path(windows_check::win64_bin() / "TOLVEX32.DLL")));
  EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), "running 0"), 2);
  EXPECT_TRUE(printed(host, "entry thread-attach 1 thread-detach 1"));
  EXPECT_TRUE(printed(host, "freed 1"));
  ASSERT_EQ(host.calls.size(), 1u);
  const Call &call = host.calls[0];
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.running, 0);
  EXPECT_EQ(call.intact, 1);
  EXPECT_EQ(call.buffer.rfind("crc check..\n", 0), 0u);
  EXPECT_EQ(call.buffer.find("nusk:"), std::string::npos) << "the encoder bridge reported a failure";

  // 100000 bytes in mode n: four volumes, and the temporary file is gone.
  const std::vector<std::string> volumes{"data.bin.I01", "data.bin.I02", "data.bin.I03", "data.bin.I04"};
  for (const std::string &volume : volumes) EXPECT_TRUE(fs::is_regular_file(dir / volume)) << volume;
  EXPECT_FALSE(fs::exists(dir / "data.bin.I05"));
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  // The POSIX joiner restores the file from the volumes written under Windows.
  expect_joined(dir, volumes, data);
}

TEST(Wine, MissingEncoderStopsTheSource) {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  const fs::path dir = work_dir("no_encoder");
  const fs::path app = dir / "app";
  fs::create_directories(app);
  for (const char *file : {"test-host.exe", "TOLVEX32.DLL"}) fs::copy_file(windows_check::win64_bin() / file, app / file);
  fs::create_directories(dir / "tmp");
  write_file(dir / "data.bin", sample_bytes(100000, 11));
  // -7 -m20: 720 bytes a volume; 180001 bytes need 251 volumes.
  write_file(dir / "big.bin", sample_bytes(180001, 13));

  const HostRun host = run_host(app, dir,
                                {"env TEMP=" + windows_path(dir / "tmp"), "call 0 65536 -n data.bin",
                                 "call 0 65536 -7 -m20 big.bin"});
  SCOPED_TRACE(all_lines(host));
  EXPECT_EQ(host.status, 0);
  ASSERT_EQ(host.calls.size(), 2u);

  // The first volume fails, and the source stops there.
  EXPECT_EQ(host.calls[0].result, 32934);
  EXPECT_EQ(host.calls[0].buffer,
            std::string("crc check..\n") + load_failed_lines + "data.bin:volume 1 of 4 not made (the encoder failed)\n");
  // More than 250 volumes are refused before the first is tried.
  EXPECT_EQ(host.calls[1].result, 32931);
  EXPECT_EQ(host.calls[1].buffer, "crc check..\nbig.bin:too many volumes\n");
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST(Wine, ResultCodesAndTemporaryNames) {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  const fs::path dir = work_dir("codes");
  write_file(dir / "data.bin", sample_bytes(100000, 17));
  write_file(dir / "small.bin", sample_bytes(1000, 19));
  // The temporary directories named here do not exist: the temporary file
  // cannot be made there, under its own name or a unique one, and the
  // message shows which directory was taken.
  fs::create_directories(dir / "held");
  // "\toLvxTmp.tmp" is on the root of the current drive: C: is the prefix's.
  // A directory of that name takes the default name there, so a call that
  // looks there cuts through a unique name beside it.
  const fs::path drive_root_temp = fs::path(TOLVEX_WINEPREFIX) / "drive_c" / "toLvxTmp.tmp";
  fs::create_directories(drive_root_temp);

  const std::string temp = windows_path(dir / "temp");
  const std::string tmp = windows_path(dir / "tmp");
  const std::string tmpdir = windows_path(dir / "tmpdir");
  const std::string held = windows_path(dir / "held") + "\\toLvxTmp.tmp";
  const std::string source = windows_path(dir / "data.bin");
  const std::string crc = "crc check..\n";
  const std::string cut = "(cut)";
  struct Case {
    std::vector<std::string> before;  // actions ahead of the call
    std::string call;
    long result;
    std::string buffer;  // cut: the source was cut, its last volume's line is looked for
  };
  const std::vector<Case> cases = {
      {{"env TEMP=" + temp}, "0 4096 -n nosuch.bin", 32930, "nosuch.bin:open error\n"},
      {{}, "0 4096 -n small.bin", 32929, crc + "small.bin:can't split\n"},
      {{}, "0 3 -n nosuch.bin", 32930, ""},
      {{}, "0 4096 -n data.bin", 32805, crc + temp + "\\toLvxTmp.tmp:create error\n"},
      {{"env TEMP=" + temp + "\\"}, "0 4096 -n data.bin", 32805, crc + temp + "\\\\toLvxTmp.tmp:create error\n"},
      {{"unset TEMP", "env TMP=" + tmp, "env TMPDIR=" + tmpdir}, "0 4096 -n data.bin", 32805,
       crc + tmp + "\\toLvxTmp.tmp:create error\n"},
      {{"unset TMP"}, "0 4096 -n data.bin", 32805, crc + tmpdir + "\\toLvxTmp.tmp:create error\n"},
      // Another process holds the temporary file: this one does not share it
      // but cuts through a unique name beside it, while a reader that shares
      // nothing but reading may still open the held one.
      {{"env TEMP=" + windows_path(dir / "held"), "hold " + held, "read " + held}, "0 4096 -n data.bin", 0, cut},
      // Set to the empty text counts as set: TMP (which does not exist) is not
      // looked at, the root of the current drive is.
      {{"release", "env TEMP=", "env TMP=" + tmp, "cd C:\\"}, "0 4096 -n " + source, 0, cut},
      {{"unset TEMP", "unset TMP", "unset TMPDIR"}, "0 4096 -n " + source, 0, cut},
      {{}, "0 4096", 0, ""},  // usage, checked below
  };
  std::vector<std::string> script{"running"};
  for (const Case &c : cases) {
    script.insert(script.end(), c.before.begin(), c.before.end());
    script.push_back("call " + c.call);
  }
  script.push_back("running");

  const HostRun host = run_host(windows_check::win64_bin(), dir, script);
  fs::remove_all(drive_root_temp);
  SCOPED_TRACE(all_lines(host));
  EXPECT_EQ(host.status, 0);
  EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), "running 0"), 2);
  EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), "read 1"), 1);
  ASSERT_EQ(host.calls.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].call);
    EXPECT_EQ(host.calls[i].result, cases[i].result);
    EXPECT_EQ(host.calls[i].running, 0);
    EXPECT_EQ(host.calls[i].intact, 1);
    if (i + 1 < cases.size() && cases[i].buffer != cut) EXPECT_EQ(host.calls[i].buffer, cases[i].buffer);
    if (cases[i].buffer == cut)
      EXPECT_NE(host.calls[i].buffer.find("volume 4 of 4"), std::string::npos) << host.calls[i].buffer;
  }
  const std::string &usage = host.calls.back().buffer;
  EXPECT_EQ(usage.rfind("tolvex ", 0), 0u) << usage;
  EXPECT_NE(usage.find("\nusage: "), std::string::npos) << usage;
}

TEST(Wine, CommandLineHostSplitsStandardInput) {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  const fs::path dir = work_dir("cli");
  const std::string data = sample_bytes(100000, 23);
  write_file(dir / "data.bin", data);
  // A pipe cannot be read twice: the source goes through the spool file.
  // The first source that failed decides the exit code, and the end counts
  // the sources.
  const windows_check::Outcome outcome = run(wine_command(dir, windows_check::win64_bin() / "tolvex.exe",
                                                          "-n -o piped.bin - nosuch.bin", (dir / "data.bin").string()) +
                                             " 2>&1");
  std::string out = outcome.out;
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  SCOPED_TRACE(out);
  EXPECT_EQ(outcome.status, 162);
  // Failures go to standard error with the system's reason.
  const std::string last =
      "tolvex: nosuch.bin: open error: No such file or directory\ntolvex: 2 files: 1 cut, 1 failed\n";
  EXPECT_TRUE(out.size() > last.size() && out.compare(out.size() - last.size(), last.size(), last) == 0);
  EXPECT_EQ(out.find("tolvex: nusk"), std::string::npos) << "the encoder bridge reported a failure";
  const std::vector<std::string> volumes{"piped.bin.I01", "piped.bin.I02", "piped.bin.I03", "piped.bin.I04"};
  for (const std::string &volume : volumes) EXPECT_TRUE(fs::is_regular_file(dir / volume)) << volume;
  EXPECT_FALSE(fs::exists(dir / "piped.bin.I05"));
  expect_joined(dir, volumes, data);
}

// Names that are more than ASCII, between the two systems.  Wine gives a
// Windows program its arguments and file names in the ANSI code page (1252
// in the locale wine_command sets): the programs there see "\xE9" where
// POSIX has "\xC3\xA9".
const std::string utf8_name = "my r\xC3\xA9sum\xC3\xA9 (final) \xC3\xBC.txt";

void require_joiner() {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  ASSERT_TRUE(fs::is_regular_file(windows_check::win64_bin() / "tolvex-join.exe"))
      << "tolvex-join.exe is missing: build it with windows/build.sh";
}

// The names of the files in a directory, sorted.
std::vector<std::string> names_in(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Cut under Windows from a name in its code page, joined on POSIX: the
// file comes back under the same characters, in UTF-8.
TEST(Wine, NameCutInTheAnsiCodePageJoinsUnderItsCharactersOnPosix) {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  const fs::path dir = work_dir("ansi_name");
  fs::create_directories(dir / "back");
  const std::string data = sample_bytes(100000, 29);
  write_file(dir / utf8_name, data);
  const windows_check::Outcome cut =
      run(wine_command(dir, windows_check::win64_bin() / "tolvex.exe", "-n " + quoted(utf8_name)) + " 2>&1");
  ASSERT_EQ(cut.status, 0) << cut.out;
  ASSERT_TRUE(fs::is_regular_file(dir / (utf8_name + ".I04"))) << cut.out;
  const windows_check::Outcome joined =
      run("cd " + quoted((dir / "back").string()) + " && " + quoted(TOLVEX_JOIN) + " " +
          quoted("../" + utf8_name + ".I01") + " 2>&1");
  EXPECT_EQ(joined.status, 0) << joined.out;
  EXPECT_EQ(names_in(dir / "back"), std::vector<std::string>{utf8_name});
  EXPECT_TRUE(file_bytes(dir / "back" / utf8_name) == data) << "the restored file differs";
}

// Cut on POSIX from a UTF-8 name, joined under Windows: the file is made
// under the same characters.  A stored name that holds a separator of
// Windows, or a character its code page lacks, is refused there; -o
// still restores the file.
TEST(Wine, Utf8NameCutOnPosixJoinsUnderItsCharactersOnWindows) {
  ASSERT_NO_FATAL_FAILURE(require_joiner());
  const fs::path dir = work_dir("utf8_name");
  fs::create_directories(dir / "back");
  const std::string data = sample_bytes(100000, 31);
  const std::string with_separator = "caf\xC3\xA9\\x.txt";
  const std::string not_in_1252 = "\xE6\x97\xA5\xE6\x9C\xAC.txt";
  const std::string in_dir = "cd " + quoted(dir.string()) + " && TEMP=" + quoted(dir.string()) + " ";
  for (const std::string &name : {utf8_name, with_separator, not_in_1252}) {
    write_file(dir / name, data);
    const windows_check::Outcome cut = run(in_dir + quoted(TOLVEX_CUT) + " -n " + quoted(name) + " 2>&1");
    ASSERT_EQ(cut.status, 0) << cut.out;
  }
  // The Windows program cannot be given the names of these sets.
  for (const std::string ext : {".I01", ".I02", ".I03", ".I04"}) {
    fs::rename(dir / (with_separator + ext), dir / ("sep" + ext));
    fs::rename(dir / (not_in_1252 + ext), dir / ("far" + ext));
  }

  const auto join = [&](const std::string &arguments) {
    windows_check::Outcome joined =
        run(wine_command(dir / "back", windows_check::win64_bin() / "tolvex-join.exe", arguments) + " 2>&1");
    joined.out.erase(std::remove(joined.out.begin(), joined.out.end(), '\r'), joined.out.end());
    return joined;
  };
  const windows_check::Outcome joined = join(quoted("..\\" + utf8_name + ".I01"));
  EXPECT_EQ(joined.status, 0) << joined.out;
  EXPECT_EQ(names_in(dir / "back"), std::vector<std::string>{utf8_name});
  EXPECT_TRUE(file_bytes(dir / "back" / utf8_name) == data) << "the restored file differs";

  const windows_check::Outcome refused = join("'..\\sep.I01'");
  EXPECT_EQ(refused.status, 3) << refused.out;
  EXPECT_NE(refused.out.find("is no plain file name; give -o OUT"), std::string::npos) << refused.out;
  const windows_check::Outcome unnamed = join("'..\\far.I01'");
  EXPECT_EQ(unnamed.status, 3) << unnamed.out;
  EXPECT_NE(unnamed.out.find("has characters this system cannot name; give -o OUT"), std::string::npos)
      << unnamed.out;
  EXPECT_EQ(names_in(dir / "back"), std::vector<std::string>{utf8_name});
  const windows_check::Outcome given = join("-o far.bin '..\\far.I01'");
  EXPECT_EQ(given.status, 0) << given.out;
  EXPECT_TRUE(file_bytes(dir / "back" / "far.bin") == data) << "the restored file differs";
}

// Volumes made before names were kept as UTF-8 still join under Windows.
TEST(Wine, VolumesOfEarlierCutsStillJoin) {
  ASSERT_NO_FATAL_FAILURE(require_joiner());
  const fs::path dir = work_dir("earlier");
  for (const char *file : {"hello.txt.I01", "hello.txt.I02", "hello.txt.I03"})
    fs::copy_file(fs::path(TOLVEX_HELLO_FIXTURE) / file, dir / file);
  const windows_check::Outcome joined =
      run(wine_command(dir, windows_check::win64_bin() / "tolvex-join.exe", "hello.txt.I01") + " 2>&1");
  EXPECT_EQ(joined.status, 0) << joined.out;
  EXPECT_TRUE(file_bytes(dir / "hello.txt") == file_bytes(fs::path(TOLVEX_HELLO_FIXTURE) / "hello.txt"));
}

}  // namespace
