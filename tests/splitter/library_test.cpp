// The built libtolvex32.so as a host sees it: loaded with dlopen, called
// through its exported entry points, with a recording encoder beside it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/owned_file.h"
#include "base/platform.h"
#include "base/checksum.h"
#include "base/volume_rules.h"
#include "test_support.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

using TolvexFn = int32_t (*)(uint32_t, const char *, char *, int32_t);
using RunningFn = int32_t (*)();

// One copy of the library, loaded from its own directory.
struct Library {
  explicit Library(const std::string &variant) {
    const std::string path = std::string(TOLVEX_RECORDER_DIR) + "/" + variant + "/libtolvex32.so";
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    tolvex = reinterpret_cast<TolvexFn>(dlsym(handle, "Tolvex"));
    running = reinterpret_cast<RunningFn>(dlsym(handle, "TolvexGetRunning"));
  }
  void *handle = nullptr;
  TolvexFn tolvex = nullptr;
  RunningFn running = nullptr;
};

Library &library(const std::string &variant) {
  static Library recording("recording");
  static Library no_entry("no_entry");
  static Library missing("missing");
  Library &chosen = variant == "recording" ? recording : variant == "no_entry" ? no_entry : missing;
  EXPECT_NE(chosen.tolvex, nullptr) << dlerror();
  return chosen;
}

struct Call {
  int32_t result;
  std::string text;
};

// What the recording encoder saw in one call.
struct Record {
  uint32_t owner;
  std::string arguments;
  int32_t room;
  long size;
  uint32_t crc;
  long long mtime;
  unsigned mode;  // permission bits, octal
  int running;
};

uint32_t crc32_of(const std::string &bytes) {
  return ~tolvex::update_crc32(tolvex::crc32_start, reinterpret_cast<const unsigned char *>(bytes.data()),
                               bytes.size());
}

// A temporary directory that serves as TEMP and holds the encoder's log.
class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest()
      : temp_env_("TEMP", dir_.path().c_str()),
        tmp_env_("TMP", nullptr),
        log_env_("TOLVEX_REC_LOG", log_path().c_str()),
        result_env_("TOLVEX_REC_RESULT", nullptr),
        errno_env_("TOLVEX_REC_ERRNO", nullptr),
        text_env_("TOLVEX_REC_TEXT", nullptr) {}

  std::string log_path() const { return dir_ / "encoder.log"; }
  std::string temp_file() const { return dir_ / "toLvxTmp.tmp"; }

  Call run(const std::string &command, const std::string &variant = "recording", int32_t size = 1 << 20,
           uint32_t owner = 0x12345678) {
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\x7f');
    Call call{library(variant).tolvex(owner, command.c_str(), buffer.data(), size), {}};
    call.text = buffer.data();
    return call;
  }

  std::vector<Record> records() const {
    std::vector<Record> list;
    std::istringstream log(test_support::read_file(log_path()));
    for (std::string line; std::getline(log, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
      if (f.size() != 8) {
        ADD_FAILURE() << "bad record: " << line;
        continue;
      }
      list.push_back({static_cast<uint32_t>(std::stoul(f[0])), f[1], std::stoi(f[2]), std::stol(f[3]),
                      static_cast<uint32_t>(std::stoul(f[4])), std::stoll(f[5]),
                      static_cast<unsigned>(std::stoul(f[6], nullptr, 8)), std::stoi(f[7])});
    }
    return list;
  }

  std::string source(const std::string &name, const std::string &bytes) const {
    const std::string path = dir_ / name;
    test_support::write_file(path, bytes);
    return path;
  }

  TempDir dir_;
  ScopedEnv temp_env_, tmp_env_, log_env_, result_env_, errno_env_, text_env_;
};

TEST_F(LibraryTest, ExampleSourceGivesTheExactEncoderCommands) {
  test_support::InDirectory here(dir_.path());
  source("photo.jpg", std::string(100000, '\0'));
  const utimbuf times{1000000000, 1000000000};
  ASSERT_EQ(utime("photo.jpg", &times), 0);

  const Call call = run("-n photo.jpg", "recording", 1 << 20, 0xFEEDF00D);

  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.text, "crc check..\n");
  const std::vector<Record> seen = records();
  ASSERT_EQ(seen.size(), 4u);
  const char *packed[] = {"66560", "132096", "197632", "263168"};
  const long sizes[] = {31416, 31416, 31416, 5752};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].arguments, std::string("-O") + packed[i] + " -_100000 -/21751 --3557922173 -t200 -xphoto.jpg " +
                                     "-nophoto.jpg.I0" + std::to_string(i + 1) + " " + temp_file());
    EXPECT_EQ(seen[i].owner, 0xFEEDF00Du);
    EXPECT_EQ(seen[i].size, sizes[i]);
    EXPECT_EQ(seen[i].crc, crc32_of(std::string(static_cast<std::size_t>(sizes[i]), '\0')));
    EXPECT_EQ(seen[i].mtime, 1000000000);
    EXPECT_EQ(seen[i].running, 1);
    EXPECT_EQ(seen[i].room, (1 << 20) - static_cast<int32_t>(call.text.size()));
  }
  EXPECT_FALSE(test_support::exists(temp_file()));
}

TEST_F(LibraryTest, SliceTimesPassTheYear2038) {
  const std::string pic = source("pic", std::string(70000, 'p'));
  const timespec times[2] = {{4102444800, 0}, {4102444800, 0}};  // 2100-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, pic.c_str(), times, 0), 0);
  run("-n " + pic);
  ASSERT_EQ(records().size(), 3u);
  for (const Record &r : records()) EXPECT_EQ(r.mtime, 4102444800LL);
}

TEST_F(LibraryTest, SlicesCarryTheSourceBytesInOrder) {
  const std::string bytes = test_support::random_bytes(70000, 7);
  run("-s -O300 " + source("data.bin", bytes));
  const std::vector<Record> seen = records();
  ASSERT_EQ(seen.size(), 3u);  // 33320 + 33320 + 3360
  EXPECT_EQ(seen[0].crc, crc32_of(bytes.substr(0, 33320)));
  EXPECT_EQ(seen[1].crc, crc32_of(bytes.substr(33320, 33320)));
  EXPECT_EQ(seen[2].crc, crc32_of(bytes.substr(66640)));
  // Volume 1 of 3 with the low byte of 300 (44).
  EXPECT_EQ(seen[0].arguments.substr(0, 9), "-O66348 -");
}

TEST_F(LibraryTest, ResultCodesAndTheirLines) {
  const std::string small = source("small.txt", "tiny");
  const std::string none = dir_ / "none";
  const std::string big = source("big", std::string(70000, 'x'));
  const std::string usage_text =
      "tolvex 1.12 Multi-Volume ish encoder - cuts files into numbered text volumes\n"
      "usage: tolvex -{s78n} [-iado<file>T<file>O<n>t<n>m<n>] <encode file> ..\n";
  const struct {
    std::string command;
    int32_t result;
    std::string text;
  } cases[] = {
      {"", 0, usage_text},
      {"   ", 0, usage_text},
      {small, 0, usage_text},  // no mode: the word is skipped
      {"-n " + none, 32930, none + ":open error\n"},
      {"-n " + small, 32929, "crc check..\n" + small + ":can't split\n"},
      {"-n " + none + " -x " + small, 0, none + ":open error\n" + usage_text},
      // The program's own options are no letters of a call: each ends it
      // before a source that would split.
      {"-n -h " + big, 0, usage_text},
      {"-n -iV " + big, 0, usage_text},
      {"-n -q " + big, 0, usage_text},
      {"-n --quiet " + big, 0, usage_text},
      {"-n --sha256 " + big, 0, usage_text},
      {"-n -S " + big, 0, usage_text},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    const Call call = run(c.command);
    EXPECT_EQ(call.result, c.result);
    EXPECT_EQ(call.text, c.text);
  }
  EXPECT_TRUE(records().empty());
}

TEST_F(LibraryTest, UsageIsTwoLinesAndEndsTheCall) {
  const Call call = run("-n -M100 " + source("big", std::string(70000, 'x')));
  EXPECT_EQ(call.result, 0);
  const std::string second = "usage: tolvex -{s78n} [-iado<file>T<file>O<n>t<n>m<n>] <encode file> ..\n";
  ASSERT_GE(call.text.size(), second.size());
  EXPECT_EQ(call.text.substr(call.text.size() - second.size()), second);
  EXPECT_EQ(std::count(call.text.begin(), call.text.end(), '\n'), 2);
  EXPECT_EQ(call.text.find('\r'), std::string::npos);
  EXPECT_TRUE(records().empty());
}

TEST_F(LibraryTest, CreateErrorNamesTheTemporaryFile) {
  ScopedEnv temp("TEMP", (dir_ / "absent").c_str());
  const Call call = run("-n " + source("big", std::string(70000, 'x')));
  EXPECT_EQ(call.result, 32805);
  EXPECT_EQ(call.text, "crc check..\n" + (dir_ / "absent/toLvxTmp.tmp:create error\n"));
  EXPECT_TRUE(records().empty());
}

TEST_F(LibraryTest, TemporaryDirectoryTooLongForTheField) {
  ScopedEnv temp("TEMP", ("/" + std::string(300, 'd')).c_str());
  const std::string big = source("big", std::string(70000, 'x'));
  const Call call = run("-n " + big);
  EXPECT_EQ(call.result, 32805);
  EXPECT_EQ(call.text, "crc check..\nTOLVEX32.DLL:temporary directory name too long; name the file with -T\n");
  // Naming the file with -T serves.
  EXPECT_EQ(run("-n -T " + (dir_ / "t.tmp") + " " + big).result, 0);
  EXPECT_EQ(records().size(), 3u);
}

TEST_F(LibraryTest, LastSourceDecidesTheResult) {
  const std::string good = source("good", std::string(70000, 'g'));
  const Call bad_then_good = run("-n " + (dir_ / "none") + " " + good);
  EXPECT_EQ(bad_then_good.result, 0);
  EXPECT_NE(bad_then_good.text.find(dir_ / "none:open error\n"), std::string::npos);
  EXPECT_EQ(run("-n " + good + " " + (dir_ / "none")).result, 32930);
  // Both sources are numbered from 1.
  const std::vector<Record> seen = records();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_NE(seen[2].arguments.find("good.I03 "), std::string::npos);
  EXPECT_NE(seen[3].arguments.find("good.I01 "), std::string::npos);
}

// Nothing of the user's is ever a target: not the source named again as the
// temporary file or as its own volume, not a file named with -T, not the
// volumes of an earlier source of the same call.
TEST_F(LibraryTest, NoFileOfTheUsersIsOverwritten) {
  test_support::InDirectory here(dir_.path());
  const std::string bytes = test_support::random_bytes(3000, 8);
  source("a", bytes);
  Call call = run("-7 -m 20 -T a a");
  EXPECT_EQ(call.result, 32933);
  EXPECT_EQ(call.text, "crc check..\na:is the temporary file itself; refused (see -T)\n");
  EXPECT_EQ(test_support::read_file("a"), bytes);

  source("notes.txt", "keep me");
  call = run("-7 -m 20 -T notes.txt a");
  EXPECT_EQ(call.result, 32805);
  EXPECT_EQ(call.text,
            "crc check..\nnotes.txt:create error\nnotes.txt:already exists; -T names a file that is made anew\n");
  EXPECT_EQ(test_support::read_file("notes.txt"), "keep me");

  // With -d the source v.I01 would be its own first volume.
  source("v.I01", bytes);
  call = run("-7 -m 20 -d v.I01");
  EXPECT_EQ(call.result, 32933);
  EXPECT_EQ(call.text, "crc check..\nv.I01:would be overwritten by its own volume; refused (see -o, -a)\n");
  EXPECT_EQ(test_support::read_file("v.I01"), bytes);
  EXPECT_TRUE(records().empty());

  // One -o for two sources: the second would replace the first's volumes.
  // The recorder writes no volumes, so they are made here as it is called.
  source("big", std::string(70000, 'b'));
  source("small", std::string(40000, 's'));
  for (int k = 1; k <= 3; ++k) source("out.I0" + std::to_string(k), "volume of big");
  call = run("-n -o out big small");
  EXPECT_EQ(call.result, 32933);
  EXPECT_EQ(call.text, "crc check..\ncrc check..\nsmall:would overwrite a volume of an earlier source; refused (see -o)\n");
  EXPECT_EQ(records().size(), 3u);
  // Standard output takes the volumes of any number of sources.
  EXPECT_EQ(run("-n -o - big small").result, 0);
  EXPECT_EQ(records().size(), 3u + 3u + 2u);
}

// A source named like its own last volume: the check covers every volume,
// the last one included.
TEST_F(LibraryTest, ASourceNamedLikeItsOwnLastVolumeIsRefused) {
  test_support::InDirectory here(dir_.path());
  const std::string bytes = test_support::random_bytes(2000, 12);  // three volumes of 720 bytes
  source("v.I03", bytes);
  const Call call = run("-7 -m 20 -d v.I03");
  EXPECT_EQ(call.result, 32933);
  EXPECT_EQ(call.text, "crc check..\nv.I03:would be overwritten by its own volume; refused (see -o, -a)\n");
  EXPECT_EQ(test_support::read_file("v.I03"), bytes);
  EXPECT_TRUE(records().empty());
}

// Every source the call names is known before the first volume: a source
// whose volumes would overwrite one named anywhere in the call (the same
// file, however it is spelt) is refused before its first volume.
TEST_F(LibraryTest, NoVolumeOverwritesASourceOfTheCall) {
  test_support::InDirectory here(dir_.path());
  const std::string later = test_support::random_bytes(70000, 13);
  source("a.bin", std::string(70000, 'a'));
  source("b.I03", later);
  Call call = run("-n -o b a.bin -o c ./b.I03");
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.text,
            "crc check..\na.bin:volume b.I03 would overwrite ./b.I03, a source of this call; refused (see -o)\n"
            "crc check..\n");
  ASSERT_EQ(records().size(), 3u);  // b.I03's own, as c.I01 to c.I03
  EXPECT_NE(records()[0].arguments.find(" -xb.I03 -noc.I01 "), std::string::npos) << records()[0].arguments;
  EXPECT_EQ(test_support::read_file("b.I03"), later);
  // The last source decides the result.
  call = run("-n -o c b.I03 -o b a.bin");
  EXPECT_EQ(call.result, 32933);
  EXPECT_EQ(records().size(), 6u);
  // Standard input is a source of the call too: here the file it reads.
  const int saved_stdin = dup(0);
  const int from = open("b.I03", O_RDONLY);
  ASSERT_GE(from, 0);
  ASSERT_EQ(dup2(from, 0), 0);
  close(from);
  call = run("-n -o b a.bin -o c -");
  dup2(saved_stdin, 0);
  close(saved_stdin);
  clearerr(stdin);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.text.rfind("crc check..\na.bin:volume b.I03 would overwrite -, a source of this call; refused (see -o)\n", 0),
            0u)
      << call.text;
  EXPECT_EQ(test_support::read_file("b.I03"), later);
}

// The export keeps its rule: a file at a volume's name is the encoder's to
// replace, whatever it holds (the program asks for more, see --force).
TEST_F(LibraryTest, TheExportReplacesAnyFileAtAVolumesName) {
  test_support::InDirectory here(dir_.path());
  source("notes.txt", std::string(70000, 'n'));
  source("notes.txt.I02", "mine\n");
  const Call call = run("-n notes.txt");
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.text, "crc check..\n");
  EXPECT_EQ(records().size(), 3u);
}

TEST_F(LibraryTest, RunsOfSpacesInNamesReachTheEncoder) {
  test_support::InDirectory here(dir_.path());
  source("a  b.bin", std::string(70000, 'x'));
  const Call call = run("-n \"a  b.bin\"");
  EXPECT_EQ(call.result, 0);
  const std::vector<Record> seen = records();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].arguments.find(" -xa  b.bin -noa  b.bin.I01 " + temp_file()), std::string::npos)
      << seen[0].arguments;
}

TEST_F(LibraryTest, BufferIsReplacedAndItsSpareRoomKept) {
  // A call without text leaves the empty text.
  std::vector<char> buffer(64, 'z');
  EXPECT_EQ(library("recording").tolvex(0, "-n", buffer.data(), 64), 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'z');

  // Three bytes or less take none of the library's text.
  std::vector<char> tiny(3, 'z');
  EXPECT_EQ(library("recording").tolvex(0, "", tiny.data(), 3), 0);
  EXPECT_EQ(std::string(tiny.data(), 3), std::string("\0zz", 3));

  // The usage text is cut three bytes before the end.
  const Call cut = run("", "recording", 20);
  EXPECT_EQ(cut.text, "tolvex 1.12 Multi");
}

TEST_F(LibraryTest, NullArgumentsAreRefusedWithoutWriting) {
  std::vector<char> buffer(64, 'z');
  EXPECT_EQ(library("recording").tolvex(0, "-n x", nullptr, 64), -1);
  EXPECT_EQ(library("recording").tolvex(0, "-n x", buffer.data(), 0), -1);
  EXPECT_EQ(library("recording").tolvex(0, "-n x", buffer.data(), -5), -1);
  EXPECT_EQ(buffer[0], 'z');
  EXPECT_EQ(library("recording").tolvex(0, nullptr, buffer.data(), 64), 32932);
  EXPECT_STREQ(buffer.data(), "TOLVEX32.DLL:no command text\n");
  EXPECT_EQ(library("recording").running(), 0);
}

TEST_F(LibraryTest, EncoderTextIsCountedIntoTheBuffer) {
  ScopedEnv text("TOLVEX_REC_TEXT", "made\r\n");
  const std::string big = source("big", std::string(70000, 'x'));
  const Call call = run("-n " + big + " " + (dir_ / "none"));
  // The encoder's text keeps its carriage returns; the library's lines follow it.
  EXPECT_EQ(call.text, "crc check..\nmade\r\nmade\r\nmade\r\n" + (dir_ / "none:open error\n"));
}

TEST_F(LibraryTest, EncoderFailuresStopTheSourceAndFailTheRun) {
  const std::string big = source("big", std::string(70000, 'x'));
  const std::string second_line_e2big = "\x88\xf8\x90\x94\x83\x8a\x83\x58\x83\x67\x82\xaa\x92\xb7\x82\xb7\x82\xac\x82\xe9";
  const std::string unknown_failure = "NUSK32.DLL \x82\xcc\x8c\xb4\x88\xf6\x95\x73\x96\xbe\x83\x47\x83\x89\x81\x5b\x81\x42";
  const std::string not_made = big + ":volume 1 of 3 not made (the encoder failed)\n";
  {
    ScopedEnv result("TOLVEX_REC_RESULT", "-1");
    ScopedEnv error("TOLVEX_REC_ERRNO", std::to_string(E2BIG).c_str());
    ScopedEnv text("TOLVEX_REC_TEXT", "dropped");
    const Call call = run("-n " + big);
    EXPECT_EQ(call.result, 32934);
    EXPECT_EQ(call.text, "crc check..\nnusk:exec err\n" + second_line_e2big + "\n" + not_made);
  }
  {
    ScopedEnv result("TOLVEX_REC_RESULT", "-2");
    const Call call = run("-n " + big);
    EXPECT_EQ(call.result, 32934);
    EXPECT_EQ(call.text.substr(12), "nusk:LoadLibrary() API err\n" + unknown_failure + "\n" + not_made);
  }
  {
    // Below -2 the encoder's failure has no lines of the bridge, only the
    // source's own.
    ScopedEnv result("TOLVEX_REC_RESULT", "-3");
    const Call call = run("-n " + big);
    EXPECT_EQ(call.result, 32934);
    EXPECT_EQ(call.text, "crc check..\n" + not_made);
  }
  // One encoder call each: nothing is tried after the failed volume.
  EXPECT_EQ(records().size(), 3u);
  EXPECT_FALSE(test_support::exists(temp_file()));
}

TEST_F(LibraryTest, MissingEncoderAndMissingEntry) {
  const std::string big = source("big", std::string(70000, 'x'));
  const std::string load_line =
      "nusk:LoadLibrary() API err\nNUSK32.DLL "
      "\x82\xf0\x83\x8d\x81\x5b\x83\x68\x82\xc5\x82\xab\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x81\x42\n";
  const std::string entry_line =
      "nusk:GetProcAddress() API err\nNusk \x8a\xd6\x90\x94\x82\xaa NUSK32.DLL "
      "\x93\xe0\x82\xc9\x8c\xa9\x82\xc2\x82\xa9\x82\xe7\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x81\x42\n";
  const std::string not_made = big + ":volume 1 of 3 not made (the encoder failed)\n";
  const Call missing = run("-n " + big, "missing");
  EXPECT_EQ(missing.result, 32934);
  EXPECT_EQ(missing.text, "crc check..\n" + load_line + not_made);
  const Call no_entry = run("-n " + big, "no_entry");
  EXPECT_EQ(no_entry.result, 32934);
  EXPECT_EQ(no_entry.text, "crc check..\n" + entry_line + not_made);
  EXPECT_FALSE(test_support::exists(temp_file()));
}

TEST_F(LibraryTest, RunningOnlyDuringACall) {
  EXPECT_EQ(library("recording").running(), 0);
  run("-n " + source("big", std::string(70000, 'x')));
  ASSERT_EQ(records().size(), 3u);
  for (const Record &r : records()) EXPECT_EQ(r.running, 1);
  EXPECT_EQ(library("recording").running(), 0);
}

TEST_F(LibraryTest, AtMost250VolumesArePlanned) {
  // -m20 in mode 7: 720 bytes per volume.
  const struct {
    std::size_t size;
    std::size_t volumes;
    int32_t result;
  } cases[] = {{179280, 249, 0}, {180000, 250, 0}, {180001, 0, 32931}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    std::remove(log_path().c_str());
    const std::string name = source("v" + std::to_string(c.size), std::string(c.size, 'v'));
    const Call call = run("-7 -m20 " + name);
    EXPECT_EQ(call.result, c.result);
    const std::vector<Record> seen = records();
    ASSERT_EQ(seen.size(), c.volumes);
    // A source that needs more than 250 volumes is refused before its first.
    EXPECT_EQ(call.text, c.result == 0 ? "crc check..\n" : "crc check..\n" + name + ":too many volumes\n");
    if (c.volumes == 0) continue;
    EXPECT_NE(seen.back().arguments.find(c.volumes == 250 ? ".K50 " : ".K49 "), std::string::npos);
    EXPECT_NE(seen[99].arguments.find(".J00 "), std::string::npos);
  }
}

// With -r a set has at most 256 volumes in all: a source that would have
// more is refused before its first volume with the -r this -m allows and
// the -m this -r needs, and each of those passes the count.  916800 bytes
// at -7 -m 100 are 200 data volumes with recovery volumes.
TEST_F(LibraryTest, RecoveryVolumesBeyond256AreRefusedWithTheNumbers) {
  const std::string name = source("r200", test_support::random_bytes(916800, 5));
  Call call = run("-7 -m 100 -r 60 " + name);
  EXPECT_EQ(call.result, 32931);
  EXPECT_EQ(call.text, "crc check..\n" + name +
                           ":200 data volumes and 60 recovery volumes are more than the 256 volumes a set may "
                           "have; at -m 100 -r allows at most 56, and -m 102 allows this -r; refused\n");
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(run("-7 -m 101 -r 60 " + name).result, 32931);
  EXPECT_TRUE(records().empty());
  // Within the 256 the set is made: its data volumes, then its recovery
  // volumes, each a command with the data volumes in front and its index
  // and count packed, its temporary file the head, the CRC table and a
  // slice as long as a data volume's.  10% of 200 is 20.
  const struct {
    const char *options;
    std::uint32_t data, recovery;
  } fitting[] = {{"-7 -m 100 -r 10% ", 200, 20}, {"-7 -m 100 -r 56 ", 200, 56}, {"-7 -m 102 -r 60 ", 194, 60}};
  for (const auto &fits : fitting) {
    SCOPED_TRACE(fits.options);
    std::remove(log_path().c_str());
    call = run(fits.options + name);
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.text, "crc check..\n");
    const std::vector<Record> seen = records();
    ASSERT_EQ(seen.size(), fits.data + fits.recovery);
    const long slice = seen[0].size;
    for (std::uint32_t k = 1; k <= fits.recovery; ++k) {
      const Record &r = seen[fits.data + k - 1];
      const std::string start = "-r" + std::to_string(fits.data) + " -O" + std::to_string(k * 65536 + fits.recovery * 256) + " ";
      EXPECT_EQ(r.arguments.substr(0, start.size()), start) << k;
      EXPECT_NE(r.arguments.find(std::string("r200") +
                                 tolvex::volume_extension(tolvex::VolumeKind::recovery, k).data() + " "),
                std::string::npos)
          << k;
      EXPECT_EQ(r.size, static_cast<long>(16 + 4 * fits.data) + slice) << k;
    }
  }
  // Without -r the same source is the plain cut, 170 volumes.
  std::remove(log_path().c_str());
  EXPECT_EQ(run("-7 -m 100 " + name).result, 0);
  EXPECT_EQ(records().size(), 170u);
}

// The option table: each command's first encoder call, by the fields that
// the options change.
TEST_F(LibraryTest, OptionsShapeTheEncoderCommand) {
  test_support::InDirectory here(dir_.path());
  source("pic.jpg", std::string(70000, 'p'));
  const struct {
    std::string command;
    std::size_t volumes;
    std::string expected;  // the first command, after the checksums
  } cases[] = {
      {"-n pic.jpg", 3, "-t200 -xpic.jpg -nopic.jpg.I01 "},
      {"-8id pic.jpg", 3, "-t200 -xpic.jpg -i8opic.I01 "},
      {"-7ia pic.jpg", 3, "-t200 -xpic.jpg -i7opic.jpg.I01 "},
      {"-s7 pic.jpg", 3, "-t200 -xpic.jpg -7opic.jpg.I01 "},
      {"-n -t 10 pic.jpg", 3, "-t10 -xpic.jpg -nopic.jpg.I01 "},
      {"-n -m 100 pic.jpg", 12, "-t200 -xpic.jpg -nopic.jpg.I01 "},
      {"-n -m5 pic.jpg", 89, "-t200 -xpic.jpg -nopic.jpg.I01 "},
      {"-n -o -7 pic.jpg", 3, "-t200 -xpic.jpg -no-7.I01 "},
      {"-n -oout/pack.txt -d pic.jpg", 3, "-t200 -xpic.jpg -nopack.I01 "},
      {"-n -o - pic.jpg", 3, "-t200 -xpic.jpg -no- "},
      {"-n pic.jpg -o", 3, "-t200 -xpic.jpg -nopic.jpg.I01 "},
      {"-n \"pic.jpg\" -m300", 3, "-t200 -xpic.jpg -nopic.jpg.I01 "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    std::remove(log_path().c_str());
    EXPECT_EQ(run(c.command).result, 0);
    const std::vector<Record> seen = records();
    ASSERT_EQ(seen.size(), c.volumes);
    const std::string &args = seen[0].arguments;
    const std::size_t t = args.find(" -t");
    ASSERT_NE(t, std::string::npos);
    EXPECT_EQ(args.substr(t + 1), c.expected + temp_file());
  }
}

TEST_F(LibraryTest, OptionValuesAndTemporaryName) {
  const std::string pic = source("pic", std::string(70000, 'p'));
  // -O3i is the value 39, not 3 with -i; -T names the temporary file.
  run("-n -O3i -T " + (dir_ / "slice.tmp") + " " + pic);
  ASSERT_EQ(records().size(), 3u);
  const std::string args = records()[0].arguments;
  EXPECT_EQ(args.rfind("-O66343 -_70000 -/", 0), 0u);
  EXPECT_NE(args.find(" -xpic -nopic.I01 " + (dir_ / "slice.tmp")), std::string::npos);
  EXPECT_EQ(records()[0].size, 31416);

  // Settings apply to the sources after them; a new call starts afresh.
  std::remove(log_path().c_str());
  run("-n " + pic + " -m300 " + pic);
  run("-s " + pic);
  const std::vector<Record> seen = records();
  ASSERT_EQ(seen.size(), 3u + 4u + 3u);
  EXPECT_EQ(seen[0].size, 31416);  // m 500
  EXPECT_EQ(seen[3].size, 18678);  // m 300: units 293, reserve 10, 283 lines of 66
  EXPECT_EQ(seen[7].size, 33320);  // mode s with the defaults again
}

TEST_F(LibraryTest, StandardInputFromAPipeIsSpooledAndCut) {
  const std::string bytes = test_support::random_bytes(100000, 11);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const int saved_stdin = dup(0);
  ASSERT_EQ(dup2(pipe_ends[0], 0), 0);
  close(pipe_ends[0]);
  std::thread writer([&] {
    const char *p = bytes.data();
    for (std::size_t left = bytes.size(); left > 0;) {
      const ssize_t wrote = write(pipe_ends[1], p, left);
      if (wrote <= 0) break;
      p += wrote;
      left -= static_cast<std::size_t>(wrote);
    }
    close(pipe_ends[1]);
  });
  const Call call = run("-n -o backup.tar -");
  writer.join();
  clearerr(stdin);
  dup2(saved_stdin, 0);
  close(saved_stdin);

  EXPECT_EQ(call.result, 0);
  const std::vector<Record> seen = records();
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(seen[i].crc, crc32_of(bytes.substr(i * 31416, 31416)));
  EXPECT_NE(seen[0].arguments.find(" -_100000 "), std::string::npos);
  EXPECT_NE(seen[0].arguments.find(" --" + std::to_string(crc32_of(bytes)) + " "), std::string::npos);
  EXPECT_NE(seen[0].arguments.find(" -x- -nobackup.tar.I01 "), std::string::npos);
  EXPECT_FALSE(test_support::exists(temp_file() + ".spool"));
  EXPECT_FALSE(test_support::exists(temp_file()));
}

// A link planted at the default spool name is left as it is: the spool of
// a pipe takes a unique name beside it.  (The input fits the pipe, so it is
// written whole before the call.)
TEST_F(LibraryTest, ALinkAtTheSpoolNameIsLeftAndAUniqueSpoolServes) {
  const std::string victim = source("victim", "keep me");
  ASSERT_EQ(symlink(victim.c_str(), (temp_file() + ".spool").c_str()), 0);
  const std::string bytes = test_support::random_bytes(40000, 14);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(write(pipe_ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(pipe_ends[1]);
  const int saved_stdin = dup(0);
  ASSERT_EQ(dup2(pipe_ends[0], 0), 0);
  close(pipe_ends[0]);
  const Call call = run("-n -o piped -");
  dup2(saved_stdin, 0);
  close(saved_stdin);
  clearerr(stdin);
  EXPECT_EQ(call.result, 0) << call.text;
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(records()[0].crc, crc32_of(bytes.substr(0, 31416)));
  EXPECT_TRUE(std::filesystem::is_symlink(temp_file() + ".spool"));
  EXPECT_EQ(test_support::read_file(victim), "keep me");
  EXPECT_EQ(test_support::directory_names(dir_.path()),
            (std::vector<std::string>{"encoder.log", "toLvxTmp.tmp.spool", "victim"}));
}

TEST_F(LibraryTest, OversizedCommandsAreRefusedBeforeAnySource) {
  const std::string pic = source("pic", std::string(70000, 'p'));
  std::string many = "-n " + pic;
  for (int i = 0; i < 4094; ++i) many += " w";
  const Call words = run(many);
  EXPECT_EQ(words.result, 32932);
  EXPECT_EQ(words.text, "TOLVEX32.DLL:too many words (at most 4094)\n");

  const Call long_word = run("-n " + pic + " " + std::string(8192, 'w'));
  EXPECT_EQ(long_word.result, 32932);
  EXPECT_EQ(long_word.text, "TOLVEX32.DLL:word too long (at most 8191 bytes)\n");
  EXPECT_TRUE(records().empty());

  // The longest word and the most words are still taken.
  EXPECT_EQ(run("-n " + std::string(8191, 'w')).result, 32932);  // then refused as a name only
  std::string most = "-x";
  for (int i = 1; i < 4094; ++i) most += " w";
  EXPECT_EQ(run(most).result, 0);
}

TEST_F(LibraryTest, LongNamesAreRefusedNeverCut) {
  const std::string pic = source("pic", std::string(70000, 'p'));
  const std::string long_name = std::string(1, '/') + std::string(300, 'n');
  const Call source_call = run("-n " + long_name + " " + pic);
  EXPECT_EQ(source_call.result, 0);  // the next source still runs
  EXPECT_EQ(source_call.text.substr(0, long_name.size() + 30), long_name + ":too long (at most 255 bytes)\n");
  EXPECT_EQ(records().size(), 3u);

  const Call value_call = run("-n -o " + std::string(256, 'o') + " " + pic);
  EXPECT_EQ(value_call.result, 32932);
  EXPECT_EQ(value_call.text, std::string(256, 'o') + ":too long (at most 255 bytes)\n");
  EXPECT_EQ(run("-n -o" + std::string(252, 'o') + " " + pic).result, 32933);  // the volume name passes 255
  EXPECT_EQ(records().size(), 3u);

  // 251 characters and the extension make exactly 255.
  std::remove(log_path().c_str());
  EXPECT_EQ(run("-n -o" + std::string(251, 'o') + " " + pic).result, 0);
  EXPECT_EQ(records().size(), 3u);
}

TEST_F(LibraryTest, SizeOptionsWithoutAPlanAreRefused) {
  const std::string pic = source("pic", std::string(70000, 'p'));
  for (const char *options : {"-t0", "-t1", "-m 100000000", "-m 4294967295"}) {
    SCOPED_TRACE(options);
    const Call call = run(std::string("-n ") + options + " " + pic);
    EXPECT_EQ(call.result, 32933);
    EXPECT_EQ(call.text, "crc check..\n" + pic + ":size options give no volume plan (see -m, -t)\n");
  }
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(test_support::exists(temp_file()));
}

TEST_F(LibraryTest, SourcesOf4GiBAreRefused) {
  // A sparse file: 2^32 bytes that take no room on disk.
  const std::string huge = dir_ / "huge";
  const int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4294967296LL), 0);
  close(fd);
  const Call call = run("-n " + huge);
  EXPECT_EQ(call.result, 32933);
  EXPECT_EQ(call.text, "crc check..\n" + huge + ":too large (4 GiB or more)\n");
  EXPECT_TRUE(records().empty());
}

TEST_F(LibraryTest, AnEndlessSourceIsRefusedOnceItPasses4GiB) {
  const Call call = run("-n /dev/zero");
  EXPECT_EQ(call.result, 32933);
  EXPECT_EQ(call.text, "crc check..\n/dev/zero:too large (4 GiB or more)\n");
  EXPECT_TRUE(records().empty());
}

TEST_F(LibraryTest, ADirectoryIsNoSource) {
  const std::string folder = dir_ / "adir";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const Call call = run("-n " + folder);
  EXPECT_EQ(call.result, 32930);
  EXPECT_EQ(call.text, folder + ":open error\n");
  EXPECT_TRUE(records().empty());
}

// Appended to, or changed ahead of the cut: the last volume never reaches
// the encoder, so no set that cannot be joined is ever completed.
TEST_F(LibraryTest, ASourceThatChangesWhileItIsCutIsNeverCompleted) {
  for (const char *how : {"append", "bump"}) {
    SCOPED_TRACE(how);
    std::remove(log_path().c_str());
    const std::string name = source(std::string("changing-") + how, test_support::random_bytes(70000, 5));
    ScopedEnv change("TOLVEX_REC_CHANGE", (std::string(how) + ":" + name).c_str());
    const Call call = run("-n " + name);
    EXPECT_EQ(call.result, 32934);
    EXPECT_EQ(call.text, "crc check..\n" + name + ":volume 3 of 3 not made (the source changed while it was cut)\n");
    EXPECT_EQ(records().size(), 2u);
    EXPECT_FALSE(test_support::exists(temp_file()));
  }
}

TEST_F(LibraryTest, SpoolTellsATemporaryDirectoryTooLongAsTheSliceDoes) {
  ScopedEnv temp("TEMP", ("/" + std::string(300, 'd')).c_str());
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[1]);
  const int saved_stdin = dup(0);
  ASSERT_EQ(dup2(pipe_ends[0], 0), 0);
  close(pipe_ends[0]);
  const Call call = run("-n -");
  dup2(saved_stdin, 0);
  close(saved_stdin);
  clearerr(stdin);
  EXPECT_EQ(call.result, 32805);
  EXPECT_EQ(call.text, "TOLVEX32.DLL:temporary directory name too long; name the file with -T\n");
}

// The slice names each volume's command gave, which must be unique names
// beside the default one; none of them is left.
void expect_unique_slices(const std::vector<Record> &seen, const std::string &dir) {
  for (const Record &r : seen) {
    const std::string slice = r.arguments.substr(r.arguments.rfind(' ') + 1);
    const std::string stem = dir + "/toLvxTmp-";
    ASSERT_EQ(slice.size(), stem.size() + 10) << slice;
    EXPECT_EQ(slice.substr(0, stem.size()), stem);
    EXPECT_EQ(slice.substr(slice.size() - 4), ".tmp");
    for (const char c : slice.substr(stem.size(), 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << slice;
    EXPECT_FALSE(test_support::exists(slice));
  }
}

TEST_F(LibraryTest, TemporaryFileHeldByAnotherIsNeverShared) {
  // Another call holds the temporary file: this call must not use it, and
  // cuts with a slice of a unique name beside it.
  tolvex::OwnedFile held;
  ASSERT_TRUE(tolvex::platform::create_private_file(temp_file().c_str(), true, held));
  std::fputs("other call's slice", held.get());
  std::fflush(held.get());
  const Call call = run("-n " + source("pic", std::string(70000, 'p')));
  EXPECT_EQ(call.result, 0) << call.text;
  const std::vector<Record> seen = records();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].size, 31416);
  expect_unique_slices(seen, dir_.path());
  EXPECT_EQ(test_support::read_file(temp_file()), "other call's slice");
  std::fclose(held.release());
}

// A file at the default name that is not ours to take over (a link, a
// FIFO, a second name of another file) does not block the call and is left
// as it is; a slice of a unique name serves.
TEST_F(LibraryTest, TemporaryFileIsNeverALinkOrSpecialFile) {
  const std::string victim = source("victim", "keep me");
  const std::string pic = source("pic", std::string(70000, 'p'));
  const struct {
    const char *what;
    int (*plant)(const std::string &victim, const std::string &at);
  } cases[] = {
      {"link", [](const std::string &v, const std::string &at) { return symlink(v.c_str(), at.c_str()); }},
      {"fifo", [](const std::string &, const std::string &at) { return mkfifo(at.c_str(), 0600); }},
      {"second name", [](const std::string &v, const std::string &at) { return link(v.c_str(), at.c_str()); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log_path().c_str());
    ASSERT_EQ(c.plant(victim, temp_file()), 0);
    struct stat planted {};
    ASSERT_EQ(lstat(temp_file().c_str(), &planted), 0);
    const Call call = run("-n " + pic);
    EXPECT_EQ(call.result, 0) << call.text;
    ASSERT_EQ(records().size(), 3u);
    expect_unique_slices(records(), dir_.path());
    struct stat after {};
    ASSERT_EQ(lstat(temp_file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(test_support::read_file(victim), "keep me");
    ASSERT_EQ(unlink(temp_file().c_str()), 0);
  }
}

TEST_F(LibraryTest, TemporaryFileIsOwnerOnly) {
  const mode_t old_mask = umask(0);
  run("-n " + source("pic", std::string(70000, 'p')));
  umask(old_mask);
  const std::vector<Record> seen = records();
  ASSERT_EQ(seen.size(), 3u);
  for (const Record &r : seen) EXPECT_EQ(r.mode, 0600u);
}

TEST(Exports, OnlyTheTwoEntryPoints) {
  const std::string command = std::string("nm -D --defined-only ") + TOLVEX_BIN_DIR + "/libtolvex32.so";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    names.push_back(kind + " " + name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"T Tolvex", "T TolvexGetRunning"}));
}

}  // namespace
