// The Windows builds at work under wine, each test on three targets: the
// 64-bit build under wine64, and the 32-bit build in a 32-bit prefix and in
// a 64-bit one (a 32-bit program on 64-bit Windows).  test-host.exe loads
// TOLVEX32.DLL with LoadLibraryA, which loads NUSK32.DLL from the
// application's directory, and runs scripted Tolvex calls; the 32-bit host
// measures the stack pointer and the callee-saved registers around every
// call of an entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "base/checksum.h"
#include "base/encoder_command.h"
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

// One way to run a Windows build: its bin/ directory, the wine loader, the
// prefix, and what the host must find itself to be.
struct Target {
  const char *name;
  fs::path bin;
  const char *wine;
  const char *prefix;
  int bits;
  int wow64;
};

// A target by its name, in gtest's messages.
void PrintTo(const Target &target, std::ostream *out) { *out << target.name; }

const Target targets[] = {
    {"win64", windows_check::win64_bin(), TOLVEX_WINE64, TOLVEX_WINEPREFIX, 64, 0},
    {"win32", windows_check::win32_bin(), TOLVEX_WINE32, TOLVEX_WINEPREFIX32, 32, 0},
    {"wow64", windows_check::win32_bin(), TOLVEX_WINE32, TOLVEX_WINEPREFIX_WOW64, 32, 1},
};

// The library's usage text, exactly.
constexpr const char *usage_lines =
    "tolvex 1.12 Multi-Volume ish encoder - cuts files into numbered text volumes\n"
    "usage: tolvex -{s78n} [-iado<file>T<file>O<n>t<n>m<n>] <encode file> ..\n";

// A path as the Windows side names it: wine maps the root to drive Z:.
std::string windows_path(const fs::path &path) {
  std::string name = "Z:" + fs::absolute(path).lexically_normal().string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// A fresh directory for one test on one target.
fs::path work_dir(const Target &target, const char *name) {
  const fs::path dir = fs::path(TOLVEX_TEST_DIR) / "work" / target.name / name;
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
std::string wine_command(const Target &target, const fs::path &dir, const fs::path &program,
                         const std::string &arguments, const std::string &feed = "") {
  return "cd " + quoted(dir.string()) + " && " + (feed.empty() ? "" : "cat " + quoted(feed) + " | ") +
         "env LC_ALL=C.UTF-8 WINEPREFIX=" + quoted(target.prefix) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' " +
         quoted(target.wine) + " " + quoted(program.string()) + " " + arguments;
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
  std::vector<std::string> frames;  // "frame NAME shift S saved K", one per measured call
};

std::string from_hex(const std::string &hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Runs test-host.exe from `app` in `dir` with the script's lines.  The host
// must be the target's kind of process, and on a 32-bit target every call
// of an entry point, Tolvex or TolvexGetRunning, must have removed its own
// arguments (stdcall) and kept ebx, esi and edi.
HostRun run_host(const Target &target, const fs::path &app, const fs::path &dir,
                 const std::vector<std::string> &script) {
  std::string text;
  for (const std::string &line : script) text += line + "\n";
  write_file(dir / "script.txt", text);
  const windows_check::Outcome outcome = run(wine_command(target, dir, app / "test-host.exe", "script.txt"));
  HostRun host;
  host.status = outcome.status;
  host.lines = windows_check::lines_of(outcome.out);
  std::size_t runnings = 0;
  for (const std::string &line : host.lines) {
    Call call;
    int number = 0;
    if (std::sscanf(line.c_str(), "call %d result %ld running %ld intact %d", &number, &call.result, &call.running,
                    &call.intact) == 4)
      host.calls.push_back(call);
    else if (line.rfind("buffer ", 0) == 0 && !host.calls.empty())
      host.calls.back().buffer = from_hex(line.substr(7));
    else if (line.rfind("frame ", 0) == 0)
      host.frames.push_back(line);
    else if (line.rfind("running ", 0) == 0)
      ++runnings;
  }
  const std::string kind = "process bits " + std::to_string(target.bits) + " wow64 " + std::to_string(target.wow64);
  EXPECT_TRUE(host.lines.size() > 1 && host.lines[1] == kind) << "the host is no " << kind << " process";
  // A call line comes with a Tolvex and a TolvexGetRunning frame, a
  // running line with one.
  EXPECT_EQ(host.frames.size(), target.bits == 32 ? 2 * host.calls.size() + runnings : 0u);
  for (const std::string &frame : host.frames)
    EXPECT_TRUE(frame == "frame Tolvex shift 0 saved 1" || frame == "frame TolvexGetRunning shift 0 saved 1")
        << frame;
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

// The names of the files in a directory, sorted.
std::vector<std::string> names_in(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Wine : public testing::TestWithParam<Target> {
 protected:
  const Target &target() const { return GetParam(); }
  const fs::path &bin() const { return GetParam().bin; }
  fs::path work_dir(const char *name) const { return ::work_dir(GetParam(), name); }
  HostRun run_host(const fs::path &app, const fs::path &dir, const std::vector<std::string> &script) const {
    return ::run_host(GetParam(), app, dir, script);
  }
  std::string wine_command(const fs::path &dir, const fs::path &program, const std::string &arguments,
                           const std::string &feed = "") const {
    return ::wine_command(GetParam(), dir, program, arguments, feed);
  }

  void require_programs() const {
    for (const char *file : {"test-host.exe", "TOLVEX32.DLL", "NUSK32.DLL", "tolvex.exe", "recording/NUSK32.DLL"})
      ASSERT_TRUE(fs::is_regular_file(bin() / file)) << (bin() / file) << " is missing: build it with windows/build.sh";
    ASSERT_TRUE(fs::is_regular_file(target().wine))
        << "wine not found (" << target().wine << "): install " << (target().bits == 32 ? "wine32:i386" : "wine64");
  }

  void require_joiner() const {
    ASSERT_NO_FATAL_FAILURE(require_programs());
    ASSERT_TRUE(fs::is_regular_file(bin() / "tolvex-join.exe"))
        << "tolvex-join.exe is missing: build it with windows/build.sh";
  }
};

INSTANTIATE_TEST_SUITE_P(Build, Wine, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<Target> &param) { return std::string(param.param.name); });

TEST_P(Wine, SplitsIntoVolumesThatJoinBack) {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  const fs::path dir = work_dir("split");
  fs::create_directories(dir / "tmp");
  const std::string data = sample_bytes(100000, 7);
  write_file(dir / "data.bin", data);
  // Left over by a run that died, and longer than a slice: it is taken over
  // and emptied, or the first volume would not join back.
  write_file(dir / "tmp" / "toLvxTmp.tmp", std::string(40000, 'x'));

  const HostRun host = run_host(bin(), dir,
                                {"running", "entry", "env TEMP=" + windows_path(dir / "tmp"), "unset TMP",
                                 "unset TMPDIR", "call 7 65536 -n data.bin", "running"});
  SCOPED_TRACE(all_lines(host));
  EXPECT_EQ(host.status, 0);
  ASSERT_FALSE(host.lines.empty());
  // TOLVEX32.DLL from the application's directory; the current one holds
  // no DLL, so NUSK32.DLL can come from there alone too.
  EXPECT_EQ(lower(host.lines[0]), lower("loaded " + windows_path(bin() / "TOLVEX32.DLL")));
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

TEST_P(Wine, MissingEncoderStopsTheSource) {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  const fs::path dir = work_dir("no_encoder");
  const fs::path app = dir / "app";
  fs::create_directories(app);
  for (const char *file : {"test-host.exe", "TOLVEX32.DLL"}) fs::copy_file(bin() / file, app / file);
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

TEST_P(Wine, ResultCodesAndTemporaryNames) {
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
  const fs::path drive_root_temp = fs::path(target().prefix) / "drive_c" / "toLvxTmp.tmp";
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

  const HostRun host = run_host(bin(), dir, script);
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
    if (i + 1 < cases.size() && cases[i].buffer != cut) {
      EXPECT_EQ(host.calls[i].buffer, cases[i].buffer);
    }
    if (cases[i].buffer == cut) {
      EXPECT_NE(host.calls[i].buffer.find("volume 4 of 4"), std::string::npos) << host.calls[i].buffer;
    }
  }
  EXPECT_EQ(host.calls.back().buffer, usage_lines);
}

// The entry points as the export table gives them, by name and by
// ordinal: the same results and texts through either (and on a 32-bit
// target, run_host holds every call to the stdcall frame), the usage text
// to its bytes, and the guard bytes after the buffer untouched.
TEST_P(Wine, EntryPointsByNameAndByOrdinal) {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  const fs::path dir = work_dir("ordinal");
  const std::vector<std::string> calls{"call 0 4096", "call 0 4096 -n nosuch.bin", "call 0 3 -n nosuch.bin"};
  std::vector<std::string> script;
  for (const char *via : {"via name", "via ordinal"}) {
    script.push_back(via);
    script.push_back("running");
    script.insert(script.end(), calls.begin(), calls.end());
  }
  const HostRun host = run_host(bin(), dir, script);
  SCOPED_TRACE(all_lines(host));
  EXPECT_EQ(host.status, 0);
  EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), "running 0"), 2);
  ASSERT_EQ(host.calls.size(), 2 * calls.size());
  for (std::size_t via = 0; via < host.calls.size(); via += calls.size()) {
    EXPECT_EQ(host.calls[via].result, 0);
    EXPECT_EQ(host.calls[via].buffer, usage_lines);
    EXPECT_EQ(host.calls[via + 1].result, 32930);
    EXPECT_EQ(host.calls[via + 1].buffer, "nosuch.bin:open error\n");
    EXPECT_EQ(host.calls[via + 2].result, 32930);
    EXPECT_EQ(host.calls[via + 2].buffer, "");
  }
  for (const Call &call : host.calls) {
    EXPECT_EQ(call.running, 0);
    EXPECT_EQ(call.intact, 1);
  }
}

// A cut in every mode, and with recovery volumes, restored by the POSIX
// joiner byte for byte; with -r one data volume is removed first, so the
// recovery volumes must rebuild it.
TEST_P(Wine, EveryModeJoinsBackOnPosix) {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  const fs::path dir = work_dir("modes");
  const std::vector<std::string> options{"-7", "-8", "-n", "-s", "-n -r 2", "-s -m 100 -r 50%"};
  std::vector<std::string> data;
  std::vector<std::string> script;
  for (std::size_t k = 0; k < options.size(); ++k) {
    data.push_back(sample_bytes(90000 + 977 * k, static_cast<std::uint32_t>(41 + k)));
    write_file(dir / ("data" + std::to_string(k) + ".bin"), data.back());
    script.push_back("call 0 65536 " + options[k] + " data" + std::to_string(k) + ".bin");
  }
  const HostRun host = run_host(bin(), dir, script);
  SCOPED_TRACE(all_lines(host));
  EXPECT_EQ(host.status, 0);
  ASSERT_EQ(host.calls.size(), options.size());
  for (std::size_t k = 0; k < options.size(); ++k) {
    SCOPED_TRACE(options[k]);
    EXPECT_EQ(host.calls[k].result, 0);
    const std::string name = "data" + std::to_string(k) + ".bin";
    std::vector<std::string> volumes;
    for (const std::string &file : names_in(dir))
      if (file.rfind(name + ".", 0) == 0) volumes.push_back(file);
    if (options[k].find("-r") != std::string::npos) {
      ASSERT_NE(std::find(volumes.begin(), volumes.end(), name + ".R01"), volumes.end());
      const auto lost = std::find(volumes.begin(), volumes.end(), name + ".I02");
      ASSERT_NE(lost, volumes.end());
      fs::remove(dir / *lost);
      volumes.erase(lost);
    }
    ASSERT_GE(volumes.size(), 2u);
    fs::remove(dir / "restored.bin");
    expect_joined(dir, volumes, data[k]);
  }
}

// One encoder call as the recording NUSK32.DLL wrote it down.
struct EncoderCall {
  unsigned long owner = 0;
  std::string arguments;
  long room = 0;
  long slice_size = -1;
  unsigned long slice_crc = 0;
  long running = -1;
};

std::vector<EncoderCall> encoder_calls(const fs::path &log) {
  std::vector<EncoderCall> calls;
  for (const std::string &line : windows_check::lines_of(file_bytes(log))) {
    std::istringstream fields(line);
    EncoderCall call;
    std::string number;
    std::getline(fields, number, '\t');
    call.owner = std::stoul(number);
    std::getline(fields, call.arguments, '\t');
    fields >> call.room >> call.slice_size >> call.slice_crc >> call.running;
    calls.push_back(call);
  }
  return calls;
}

std::uint32_t crc32_of(std::string_view bytes) {
  return ~tolvex::update_crc32(tolvex::crc32_start, reinterpret_cast<const unsigned char *>(bytes.data()),
                               bytes.size());
}

std::uint32_t crc16_of(std::string_view bytes) {
  return static_cast<std::uint16_t>(~tolvex::update_crc16(
      tolvex::crc16_start, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()));
}

// What TOLVEX32.DLL hands the encoder, as a recording NUSK32.DLL saw it:
// the owner unchanged, TolvexGetRunning() 1 during every call, the room
// after the call's own text, and for every volume the whole source's
// fields and the volume's own slice in the temporary file.
TEST_P(Wine, EncoderGetsTheOwnerAndEverySlice) {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  const fs::path dir = work_dir("recorded");
  const fs::path app = dir / "app";
  fs::create_directories(app);
  fs::create_directories(dir / "tmp");
  for (const char *file : {"test-host.exe", "TOLVEX32.DLL"}) fs::copy_file(bin() / file, app / file);
  fs::copy_file(bin() / "recording" / "NUSK32.DLL", app / "NUSK32.DLL");
  const std::string data = sample_bytes(100000, 43);
  const std::string small = sample_bytes(2000, 47);
  write_file(dir / "data.bin", data);
  write_file(dir / "small.bin", small);
  struct Case {
    std::uint32_t owner;
    std::string options;
    std::string source;
    const std::string &bytes;
    char mode;
    bool no_repair;
  };
  const Case cases[] = {
      {4294967295u, "-n", "data.bin", data, 'n', false},
      {0, "-7 -m 20", "small.bin", small, '7', false},
      {305419896u, "-s -i", "data.bin", data, 's', true},
  };
  const std::string temp = windows_path(dir / "tmp");
  std::vector<std::string> script{"env TEMP=" + temp, "env TOLVEX_REC_LOG=" + windows_path(dir / "encoder.log")};
  for (const Case &c : cases) script.push_back("call " + std::to_string(c.owner) + " 65536 " + c.options + " " + c.source);
  const HostRun host = run_host(app, dir, script);
  SCOPED_TRACE(all_lines(host));
  EXPECT_EQ(host.status, 0);
  ASSERT_EQ(host.calls.size(), std::size(cases));
  const std::vector<EncoderCall> calls = encoder_calls(dir / "encoder.log");
  std::size_t at = 0;  // the first encoder call of the case
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case &c = cases[k];
    SCOPED_TRACE(c.options);
    EXPECT_EQ(host.calls[k].result, 0);
    ASSERT_LT(at, calls.size());
    tolvex::EncoderFields first;
    ASSERT_TRUE(tolvex::read_encoder_fields(calls[at].arguments, first)) << calls[at].arguments;
    const std::uint32_t count = tolvex::packed_volume_count(first.packed);
    ASSERT_GE(count, 2u);
    ASSERT_LE(at + count, calls.size());
    const long slice = calls[at].slice_size;
    std::size_t offset = 0;
    for (std::uint32_t volume = 1; volume <= count; ++volume, ++at) {
      const EncoderCall &call = calls[at];
      SCOPED_TRACE(call.arguments);
      EXPECT_EQ(call.owner, c.owner);
      EXPECT_EQ(call.running, 1);
      // The buffer holds "crc check..\n" alone while the encoder runs.
      EXPECT_EQ(call.room, 65536 - 12);
      tolvex::EncoderFields fields;
      ASSERT_TRUE(tolvex::read_encoder_fields(call.arguments, fields));
      EXPECT_EQ(fields.recovery_data_volumes, 0u);
      EXPECT_EQ(fields.packed, tolvex::pack_volume_numbers(volume, count));
      EXPECT_EQ(fields.length, c.bytes.size());
      EXPECT_EQ(fields.crc16, crc16_of(c.bytes));
      EXPECT_EQ(fields.crc32, crc32_of(c.bytes));
      EXPECT_EQ(fields.source, c.source);
      EXPECT_EQ(fields.mode, c.mode);
      EXPECT_EQ(fields.no_repair, c.no_repair);
      EXPECT_EQ(fields.volume, c.source + (volume < 10 ? ".I0" : ".I") + std::to_string(volume));
      EXPECT_EQ(fields.temp, temp + "\\toLvxTmp.tmp");
      // Every slice but the last has the same length; together they are
      // the source.
      const std::size_t expected = volume < count ? static_cast<std::size_t>(slice) : c.bytes.size() - offset;
      ASSERT_LE(offset + expected, c.bytes.size());
      EXPECT_EQ(call.slice_size, static_cast<long>(expected));
      EXPECT_EQ(call.slice_crc, crc32_of(std::string_view(c.bytes).substr(offset, expected)));
      offset += expected;
    }
    EXPECT_EQ(offset, c.bytes.size());
  }
  EXPECT_EQ(at, calls.size());
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_P(Wine, CommandLineHostSplitsStandardInput) {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  const fs::path dir = work_dir("cli");
  const std::string data = sample_bytes(100000, 23);
  write_file(dir / "data.bin", data);
  // A pipe cannot be read twice: the source goes through the spool file.
  // The first source that failed decides the exit code, and the end counts
  // the sources.
  const windows_check::Outcome outcome = run(wine_command(dir, bin() / "tolvex.exe",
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


// Cut under Windows from a name in its code page, joined on POSIX: the
// file comes back under the same characters, in UTF-8.
TEST_P(Wine, NameCutInTheAnsiCodePageJoinsUnderItsCharactersOnPosix) {
  ASSERT_NO_FATAL_FAILURE(require_programs());
  const fs::path dir = work_dir("ansi_name");
  fs::create_directories(dir / "back");
  const std::string data = sample_bytes(100000, 29);
  write_file(dir / utf8_name, data);
  const windows_check::Outcome cut =
      run(wine_command(dir, bin() / "tolvex.exe", "-n " + quoted(utf8_name)) + " 2>&1");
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
TEST_P(Wine, Utf8NameCutOnPosixJoinsUnderItsCharactersOnWindows) {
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
        run(wine_command(dir / "back", bin() / "tolvex-join.exe", arguments) + " 2>&1");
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
TEST_P(Wine, VolumesOfEarlierCutsStillJoin) {
  ASSERT_NO_FATAL_FAILURE(require_joiner());
  const fs::path dir = work_dir("earlier");
  for (const char *file : {"hello.txt.I01", "hello.txt.I02", "hello.txt.I03"})
    fs::copy_file(fs::path(TOLVEX_HELLO_FIXTURE) / file, dir / file);
  const windows_check::Outcome joined =
      run(wine_command(dir, bin() / "tolvex-join.exe", "hello.txt.I01") + " 2>&1");
  EXPECT_EQ(joined.status, 0) << joined.out;
  EXPECT_TRUE(file_bytes(dir / "hello.txt") == file_bytes(fs::path(TOLVEX_HELLO_FIXTURE) / "hello.txt"));
}

}  // namespace
