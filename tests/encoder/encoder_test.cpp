// Nusk, the encoder entry: its argument text, its results and errno, the
// output area and the shape of the volumes it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "nusk/parity.h"
#include "nusk_helpers.h"
#include "base/replacement.h"

namespace {

using nusk_test::call_nusk;
using nusk_test::SplitSettings;
using test_support::TempDir;

// The splitter's own example: volume 1 of 4 of 100000 zero bytes in mode n.
TEST(NuskEncoder, WritesTheVolumeAndLeavesOneNote) {
  TempDir dir;
  test_support::InDirectory here(dir.path());
  const std::string data(100000, '\0');
  test_support::write_file("slice.tmp", data.substr(0, 31416));
  const auto call =
      call_nusk("-O66560 -_100000 -/21751 --3557922173 -t200 -xphoto.jpg -nophoto.jpg.I01 " + dir / "slice.tmp");
  ASSERT_EQ(call.result, 0);
  const auto lines = nusk_test::split_lines(test_support::read_file("photo.jpg.I01"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 43), "nusk1 1/4 n 200 100000 54F7 D411957D 31416 ");
  EXPECT_EQ(lines.back().substr(0, 47),
            "/nusk1 1/4 n 200 100000 D411957D 31416 " + nusk::hex_text(nusk_test::crc32_of(data.substr(0, 31416)), 8));
  EXPECT_EQ(call.note, "photo.jpg.I01: volume 1 of 4, 31416 bytes in " + std::to_string(lines.size()) + " lines\n");
  EXPECT_EQ(test_support::directory_names(dir.path()), (std::vector<std::string>{"photo.jpg.I01", "slice.tmp"}));
}

// Names with spaces arrive whole when the text can be read one way only;
// a text that could be read as other names is refused and writes nothing.
TEST(NuskEncoder, NamesWithSpacesArriveWholeOrNotAtAll) {
  struct Case {
    std::string source, volume, temp_dir;
    bool arrives;
  };
  const Case cases[] = {
      {"my photo.jpg", "my photo.jpg.I02", "tmp dir", true},
      {"report final.doc", "report final.I02", "t -7o w", true},  // -d; a look-alike in the temporary path
      {"plain", "out name.I02", "w w", true},                     // an -o name unrelated to the source
      {"a -no b.txt", "a -no b.txt.I02", "t", false},             // also "a" with the volume "b.txt -noa -no b.txt.I02"
      {"x -so y.I02 z", "x -so y.I02 z.I02", "u v", false},       // also "x" with the volume "y.I02"
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.volume);
    TempDir dir;
    test_support::InDirectory here(dir.path());
    std::filesystem::create_directory(c.temp_dir);
    const std::string data = test_support::random_bytes(500, 3);
    const std::string temp = c.temp_dir + "/toLvxTmp.tmp";
    test_support::write_file(temp, data.substr(200, 200));
    const auto call = call_nusk(nusk_test::encoder_arguments(2, 3, data, SplitSettings{'n', false, 20, 200}, c.source,
                                                             c.volume, temp));
    if (!c.arrives) {
      EXPECT_EQ(call.result, -2);
      EXPECT_EQ(test_support::directory_names(dir.path()), std::vector<std::string>{c.temp_dir});
      continue;
    }
    ASSERT_EQ(call.result, 0);
    tolvex::joiner::Gathering g;
    tolvex::joiner::gather_text(g, c.volume, test_support::read_file(c.volume));
    ASSERT_EQ(g.volumes.size(), 1u);
    EXPECT_EQ(g.volumes[0].facts.name, c.source);
    EXPECT_EQ(g.volumes[0].facts.volume_length, 200u);
  }
}

// A neighbour in a shared directory names a source so that its encoder
// command could be read with the source "x", the volume x.I01 and a
// temporary file that runs on through a directory and a link of the
// neighbour's to a file of the victim's.  The victim's cut (its temporary
// file named with -T in a place of its own) is refused before any volume:
// nothing is written, and the file is not read into a volume.
TEST(NuskEncoder, ASourceNameThatReadsAsOtherFieldsIsRefused) {
  const struct {
    const char *output;  // the -o option, if any
    const char *continuation;  // the directory in which the temporary name runs on
  } cases[] = {{"", "y -nox -nox.I01 y.I01 "}, {"-opack", "y -nopack.I01 "}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.continuation);
    TempDir root;
    const std::string shared = root / "shared", home = root / "home", trap = root / "trap";
    for (const std::string &d : {shared, home, trap}) std::filesystem::create_directory(d);
    const std::string secret = home + "/secret";
    test_support::write_file(secret, "the victim's secret");
    const std::string slice = home + "/t.tmp";
    // shared/CONTINUATION + slice leads to the secret: the directory, and in
    // it a link that stands for the first component of the slice's path.
    std::filesystem::create_directory(shared + "/" + c.continuation);
    const std::filesystem::path slice_path(slice);
    const std::string first = (++slice_path.begin())->string();
    ASSERT_EQ(symlink(trap.c_str(), (shared + "/" + c.continuation + "/" + first).c_str()), 0);
    const std::filesystem::path rest = std::filesystem::path(slice).lexically_relative("/" + first);
    std::filesystem::create_directories(trap / rest.parent_path());
    ASSERT_EQ(symlink(secret.c_str(), (trap / rest).c_str()), 0);
    ASSERT_EQ(test_support::read_file(shared + "/" + c.continuation + slice), "the victim's secret");
    test_support::write_file(shared + "/x -nox.I01 y", test_support::random_bytes(70000, 9));
    const auto before = test_support::directory_names(shared);

    const int status = nusk_test::run("cd '" + shared + "' && " + nusk_test::bin("tolvex") + " -n " + c.output +
                                      " -T '" + slice + "' 'x -nox.I01 y' >'" + root / "out" + "' 2>'" +
                                      root / "err" + "'");
    EXPECT_EQ(status, 165);
    EXPECT_EQ(test_support::read_file(root / "err"),
              "tolvex: x -nox.I01 y: name cannot be passed to the encoder unambiguously; refused\n");
    EXPECT_EQ(test_support::directory_names(shared), before);
    EXPECT_FALSE(test_support::exists(slice));
    EXPECT_EQ(test_support::read_file(secret), "the victim's secret");
  }
}

// The name the volume is written under before its rename is made new with
// a random part: a link planted at a predictable name (as an earlier
// version used) leads nowhere.  The volume itself gets the mode of any new
// file, and nothing partial stays.
TEST(NuskEncoder, NamesBesideTheVolumeAreNeverFollowed) {
  TempDir dir;
  test_support::InDirectory here(dir.path());
  test_support::write_file("victim", "untouched");
  const std::string volume = dir / "photo.jpg.I01";
  char planted[32];
  std::snprintf(planted, sizeof planted, ".nusk-%08X.tmp", static_cast<unsigned>(nusk_test::crc32_of(volume)));
  ASSERT_EQ(symlink((dir / "victim").c_str(), planted), 0);
  test_support::write_file("slice.tmp", test_support::random_bytes(700, 4));
  const auto call = call_nusk("-O66560 -_1000 -/1 --2 -t200 -xphoto.jpg -nophoto.jpg.I01 " + dir / "slice.tmp");
  ASSERT_EQ(call.result, 0);
  EXPECT_EQ(test_support::read_file("victim"), "untouched");
  struct stat status {};
  ASSERT_EQ(lstat("photo.jpg.I01", &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask);
  for (const std::string &name : test_support::directory_names(dir.path()))
    EXPECT_FALSE(tolvex::is_partial_name(name)) << name;

  // A volume is never written under the name of a partial file.
  EXPECT_EQ(call_nusk("-O66560 -_1000 -/1 --2 -t200 -xa -no.tolvex-part-x.I01 slice.tmp").result, -2);
  EXPECT_FALSE(test_support::exists(".tolvex-part-x.I01"));
}

TEST(NuskEncoder, MalformedArgumentTextGivesMinusTwoAndWritesNothing) {
  TempDir dir;
  test_support::InDirectory here(dir.path());
  test_support::write_file("s.tmp", "slice");
  const std::string tail = " -xa -noa.I01 s.tmp";
  const std::string cases[] = {
      "",
      "-O66560",
      "-O66560 -_5 -/1 --2 -t200",
      "-O66560 -_5 -/1 --2 -t200 -xa -noa.I01",       // no temporary name
      "-O66560 -_5 -/1 --2 -t200 -xa -qoa.I01 s.tmp",  // unknown mode letter
      "-O66560 -_5 -/1 --2 -t200 -xa -noa.I02 s.tmp",  // volume name of another volume
      "-O66560 -_5 -/65536 --2 -t200" + tail,          // CRC-16 out of range
      "-O66560 -_5 -/1 --2 -t0" + tail,                // no check-line spacing
      "-O256 -_5 -/1 --2 -t200" + tail,                // volume number 0
      "-O66560 -_4294967296 -/1 --2 -t200" + tail,     // length beyond 32 bits
      "-O18446744073709618176 -_5 -/1 --2 -t200" + tail,  // 2^64 + 66560, which 64 bits would wrap
      "-O66560 -_5x -/1 --2 -t200" + tail,
      "-O66560  -_5 -/1 --2 -t200" + tail,
      "-_5 -O66560 -/1 --2 -t200" + tail,              // fields out of order
      "-O66560 -_5 -/1 --2 -t200 -x" + std::string(256, 'n') + " -no" + std::string(256, 'n') + ".I01 s.tmp",
  };
  for (const std::string &text : cases) {
    errno = 0;
    const auto call = call_nusk(text);
    EXPECT_EQ(call.result, -2) << text;
    EXPECT_EQ(call.note, "") << text;
  }
  char output[8] = "x";
  EXPECT_EQ(Nusk(0, nullptr, output, sizeof output), -2);
  EXPECT_EQ(test_support::directory_names(dir.path()), std::vector<std::string>{"s.tmp"});
}

TEST(NuskEncoder, MissingTemporaryFileGivesEnoent) {
  TempDir dir;
  test_support::InDirectory here(dir.path());
  const auto call = call_nusk("-O66560 -_5 -/1 --2 -t200 -xa -noa.I01 " + dir / "no such.tmp");
  EXPECT_EQ(call.result, -1);
  EXPECT_EQ(call.error, ENOENT);
  EXPECT_TRUE(test_support::directory_names(dir.path()).empty());
}

// A volume that cannot be written gives -1 with the errno of the failure,
// and neither the volume nor its temporary file is left.
TEST(NuskEncoder, UnwritableVolumeGivesTheWriteErrnoAndLeavesNothing) {
  struct Case {
    std::string volume;
    int error;
  };
  const Case cases[] = {
      {"file/a.I01", ENOTDIR},      // the directory part is a regular file
      {"folder.I01", EISDIR},       // the rename would replace a directory
      {"gone/a.I01", ENOENT},       // the directory does not exist
      {std::string(300, 'v') + ".I01", ENAMETOOLONG},
  };
  for (const Case &c : cases) {
    TempDir dir;
    test_support::InDirectory here(dir.path());
    test_support::write_file("file", "x");
    std::filesystem::create_directory("folder.I01");
    test_support::write_file("s.tmp", test_support::random_bytes(1000, 1));
    const auto before = test_support::directory_names(dir.path());
    const auto call = call_nusk("-O66560 -_1000 -/1 --2 -t200 -xa -no" + c.volume + " s.tmp");
    EXPECT_EQ(call.result, -1) << c.volume;
    EXPECT_EQ(call.error, c.error) << c.volume << ": " << std::strerror(call.error);
    EXPECT_EQ(test_support::directory_names(dir.path()), before) << c.volume;
    EXPECT_TRUE(std::filesystem::is_empty("folder.I01"));
  }
}

// The note never takes more than room bytes, terminator included, and the
// bytes after them stay untouched.
TEST(NuskEncoder, NoteKeepsWithinTheRoom) {
  TempDir dir;
  test_support::InDirectory here(dir.path());
  test_support::write_file("s.tmp", "slice bytes");
  const std::string arguments = "-O66560 -_11 -/1 --2 -t200 -xa -noa.I01 s.tmp";
  char full[256];
  ASSERT_EQ(Nusk(0, arguments.c_str(), full, sizeof full), 0);
  const std::string note = full;
  ASSERT_FALSE(note.empty());
  for (int room : {0, 1, 2, 10, static_cast<int>(note.size()), static_cast<int>(note.size()) + 1, 200}) {
    char area[300];
    std::memset(area, '#', sizeof area);
    ASSERT_EQ(Nusk(0, arguments.c_str(), area, room), 0) << room;
    for (int i = room; i < static_cast<int>(sizeof area); ++i) ASSERT_EQ(area[i], '#') << "room " << room;
    if (room == 0) continue;
    const std::size_t kept = std::min(note.size(), static_cast<std::size_t>(room) - 1);
    EXPECT_EQ(std::string(area, kept), note.substr(0, kept)) << room;
    EXPECT_EQ(area[kept], '\0') << room;
  }
  EXPECT_EQ(Nusk(0, arguments.c_str(), nullptr, 100), 0);
  EXPECT_EQ(Nusk(0, arguments.c_str(), full, -5), 0);
}

// Written volumes: line widths per mode, printable 7-bit text, and no more
// lines than -m allows (without -i), for a sample of settings with the
// longest source name.
TEST(NuskEncoder, VolumesKeepLineWidthsAndTheLineBudget) {
  TempDir dir;
  const std::string name(255, 'N');
  for (char mode : {'7', '8', 'n', 's'}) {
    for (const auto &[m, t] : {std::pair{20u, 2u}, {20u, 200u}, {37u, 3u}, {101u, 5u}, {500u, 200u}, {503u, 10u}}) {
      for (bool no_repair : {false, true}) {
        const SplitSettings s{mode, no_repair, m, t};
        const auto capacity = static_cast<std::size_t>(nusk_test::plan_capacity(s));
        const std::string data = test_support::random_bytes(capacity + 1, m + t);
        const auto volumes = nusk_test::make_volumes(dir.path(), name, data, s, "v");
        ASSERT_EQ(volumes.size(), 2u);
        const auto lines = nusk_test::split_lines(test_support::read_file(volumes[0]));
        if (!no_repair) {
          EXPECT_LE(lines.size(), m) << mode << " m=" << m << " t=" << t;
        }
        for (const std::string &line : lines) {
          EXPECT_LE(line.size(), mode == '7' ? 80u : 100u) << mode;
          for (char c : line) ASSERT_TRUE(c >= ' ' && c <= '~') << int(c);
        }
        for (const auto &v : volumes) std::remove(v.c_str());
      }
    }
  }
}

}  // namespace

// Runs of spaces in a source name survive the whole way: the volumes carry
// the name, and the joiner gives it back.
// The stored name: ASCII as it comes, other UTF-8 text as it comes with the
// UTF-8 mark, and bytes that are no plain UTF-8 text as they come, unmarked.
TEST(NuskEncoder, StoresNamesAsUtf8AndMarksThemSo) {
  struct Case {
    std::string name;
    std::string length_field;  // NL as the header writes it
  };
  const Case cases[] = {
      {"notes.txt", "9"},
      {"my r\xC3\xA9sum\xC3\xA9 (final) \xC3\xBC.txt", "026"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "010"},
      {"my r\xE9sum\xE9.txt", "13"},  // code page 1252 bytes, no UTF-8
      {"bell\x07.txt", "9"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    test_support::InDirectory here(dir.path());
    test_support::write_file("slice.tmp", "a few bytes");
    const auto call = call_nusk("-O65792 -_11 -/0 --0 -t200 -x" + c.name + " -novolume.I01 " + dir / "slice.tmp");
    ASSERT_EQ(call.result, 0) << c.name;
    const auto lines = nusk_test::split_lines(test_support::read_file("volume.I01"));
    ASSERT_GE(lines.size(), 2u);
    const std::string header = lines[0];
    const std::string fields = "nusk1 1/1 n 200 11 0000 00000000 11 " + c.length_field + " ";
    EXPECT_EQ(header.substr(0, fields.size()), fields) << c.name;
    nusk::Bytes name;
    ASSERT_TRUE(nusk::decode_base85(lines[1], name));
    EXPECT_EQ(nusk_test::as_string(name), c.name);
  }
}

TEST(NuskEncoder, RunsOfSpacesInNamesSurviveTheRoundTrip) {
  TempDir dir;
  const std::string data = test_support::random_bytes(70000, 6);
  test_support::write_file(dir / "a  b.bin", data);
  test_support::write_file(dir / "a b.bin.I01", "an unrelated file");
  const std::string in_dir = "cd '" + dir.path() + "' && TEMP='" + dir.path() + "' ";
  ASSERT_EQ(nusk_test::run(in_dir + nusk_test::bin("tolvex") + " -n 'a  b.bin' >out.txt"), 0);
  EXPECT_EQ(test_support::read_file(dir / "a b.bin.I01"), "an unrelated file");
  ASSERT_TRUE(test_support::exists(dir / "a  b.bin.I03"));
  std::filesystem::create_directory(dir / "back");
  ASSERT_EQ(nusk_test::run("cd '" + dir.path() + "/back' && " + nusk_test::bin("tolvex-join") +
                           " '../a  b.bin.I01' >/dev/null"),
            0);
  EXPECT_TRUE(nusk_test::same_bytes(test_support::read_file(dir / "back/a  b.bin"), data));
}

TEST(NuskEncoder, SplitterReportsTheEncodersFailures) {
  TempDir dir;
  test_support::write_file(dir / "src.bin", test_support::random_bytes(80000, 3));
  // Volume 2 cannot be written: a directory holds its name.
  std::filesystem::create_directory(dir / "src.bin.I02");
  const std::string in_dir = "cd '" + dir.path() + "' && TEMP='" + dir.path() + "' ";
  // Unless told to replace what is in the way, the program refuses first.
  ASSERT_EQ(nusk_test::run(in_dir + nusk_test::bin("tolvex") + " -n src.bin >out.txt 2>err.txt"), 165);
  EXPECT_EQ(test_support::read_file(dir / "err.txt"),
            "tolvex: src.bin: src.bin.I02 is in the way: not a volume; refused (--force replaces it)\n");
  EXPECT_FALSE(test_support::exists(dir / "src.bin.I01"));
  // The source stops at the failed volume; the run fails.
  ASSERT_EQ(nusk_test::run(in_dir + nusk_test::bin("tolvex") + " --force -n src.bin >out.txt 2>err.txt"), 166);
  const std::string err = test_support::read_file(dir / "err.txt");
  EXPECT_EQ(err, "tolvex: src.bin.I02: cannot write: " + std::string(std::strerror(EISDIR)) + "\n");
  EXPECT_TRUE(test_support::exists(dir / "src.bin.I01"));
  EXPECT_FALSE(test_support::exists(dir / "src.bin.I03"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "src.bin.I02"));
  EXPECT_FALSE(test_support::exists(dir / "toLvxTmp.tmp"));
  EXPECT_EQ(nusk_test::run(in_dir + nusk_test::bin("tolvex-join") + " -o back src.bin.I01 2>err.txt"), 1);
  EXPECT_NE(test_support::read_file(dir / "err.txt").find("volume 2 of 3 is missing"), std::string::npos);
}

namespace {

// Volumes of several 32 KiB slice blocks, read back line by line: every body
// line carries its own number, the data lines give the slice, every check
// line the CRC-32 of its group and every repair line the parity of its
// block, computed here byte by byte.
TEST(NuskEncoder, EveryBodyLineOfALargeVolumeIsWhatTheLayoutSays) {
  struct Case {
    char mode;
    bool no_repair;
    std::uint32_t check_interval, length;
  };
  for (const Case c : {Case{'7', false, 7, 100003}, Case{'n', false, 200, 70000}, Case{'s', true, 3, 65537},
                       Case{'n', false, 1, 66 * 66 * 3 + 5}}) {
    TempDir dir;
    test_support::InDirectory here(dir.path());
    const std::string data = test_support::random_bytes(c.length * 2, c.length);
    const std::string slice = data.substr(c.length, c.length);
    test_support::write_file("slice.tmp", slice);
    const SplitSettings settings{c.mode, c.no_repair, 500, c.check_interval};
    const std::string volume = "data.bin" + nusk_test::extension(2);
    ASSERT_EQ(call_nusk(nusk_test::encoder_arguments(2, 2, data, settings, "data.bin", volume, dir / "slice.tmp")).result,
              0);
    nusk::VolumeFacts facts;
    facts.mode = c.mode;
    facts.no_repair = c.no_repair;
    facts.check_interval = c.check_interval;
    facts.volume_length = c.length;
    facts.volume_no = 2;
    facts.volume_count = 2;
    facts.file_length = static_cast<std::uint32_t>(data.size());
    facts.file_crc32 = nusk_test::crc32_of(data);
    nusk::Layout layout;
    ASSERT_TRUE(nusk::make_layout(facts, layout));
    const std::uint32_t binding = nusk::binding_register(tolvex::VolumeKind::data, facts);
    const auto lines = nusk_test::split_lines(test_support::read_file(volume));
    ASSERT_EQ(lines.size(), nusk::volume_lines(layout, 8));
    const std::size_t first = 1 + nusk::name_line_count(8);
    const std::size_t width = layout.width;
    std::string joined;
    std::vector<std::string> p(layout.blocks, std::string(width, '\0')), q = p;
    for (std::uint64_t n = 0; n < layout.body_lines; ++n) {
      std::uint64_t line = 0;
      nusk::Bytes payload;
      ASSERT_TRUE(nusk::unframe_line(binding, layout, lines[first + n], line, payload)) << n;
      ASSERT_EQ(line, n);
      const nusk::LinePlace place = nusk::place_of(layout, n);
      const std::string bytes = nusk_test::as_string(payload);
      if (place.kind == nusk::LineKind::data) {
        ASSERT_EQ(bytes, slice.substr(place.index * width, width)) << n;
        joined += bytes;
        if (layout.blocks != 0) {
          const std::uint64_t b = place.index % layout.blocks;
          const auto factor = nusk::gf_power(static_cast<unsigned>(place.index / layout.blocks));
          for (std::size_t i = 0; i < bytes.size(); ++i) {
            p[b][i] = static_cast<char>(p[b][i] ^ bytes[i]);
            const auto product = nusk_test::gf_reference_multiply(factor, static_cast<std::uint8_t>(bytes[i]));
            q[b][i] = static_cast<char>(q[b][i] ^ product);
          }
        }
      } else if (place.kind == nusk::LineKind::check) {
        const std::uint32_t crc = nusk_test::crc32_of(slice.substr(place.index * c.check_interval * width,
                                                                   c.check_interval * width));
        EXPECT_EQ(bytes, std::string({static_cast<char>(crc), static_cast<char>(crc >> 8),
                                      static_cast<char>(crc >> 16), static_cast<char>(crc >> 24)}))
            << n;
      } else {
        const std::string &expected = place.kind == nusk::LineKind::repair_p ? p[place.index] : q[place.index];
        EXPECT_EQ(bytes, expected.substr(0, bytes.size())) << n;
      }
    }
    EXPECT_EQ(joined, slice);
  }
}

}  // namespace

namespace {

// NuskSha256 writes the volume Nusk writes with one line more after the
// name lines, the digest line, bound to this volume; it takes only a
// command with the whole digest field in front, and Nusk never takes one.
TEST(NuskEncoder, TheDigestEntryAddsTheDigestLineAfterTheNameLines) {
  TempDir dir;
  test_support::InDirectory here(dir.path());
  const std::string data = test_support::random_bytes(100000, 28);
  test_support::write_file("slice.tmp", data.substr(0, 31416));
  const std::string command = "-O66560 -_100000 -/" + std::to_string(nusk_test::crc16_of(data)) + " --" +
                              std::to_string(nusk_test::crc32_of(data)) + " -t200 -xphoto.jpg -nophoto.jpg.I01 slice.tmp";
  ASSERT_EQ(call_nusk(command).result, 0);
  const std::string plain = test_support::read_file("photo.jpg.I01");
  const tolvex::Sha256Digest digest = nusk_test::sha256_of(data);
  const auto call = call_nusk(command, &digest);
  ASSERT_EQ(call.result, 0) << call.note;
  const std::string text = test_support::read_file("photo.jpg.I01");
  std::vector<std::string> lines = nusk_test::split_lines(text);
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[2], "sha256 " + std::string(tolvex::sha256_hex(digest).data()) + " " + lines[2].substr(72));
  nusk::VolumeFacts facts;
  ASSERT_TRUE(nusk::parse_trailer(tolvex::VolumeKind::data, lines.back(), facts));
  tolvex::Sha256Digest read{};
  EXPECT_TRUE(nusk::parse_digest_line(lines[2], nusk::binding_register(tolvex::VolumeKind::data, facts), read));
  EXPECT_EQ(read, digest);
  facts.volume_no = 2;  // the line of volume 1 is no line of volume 2
  EXPECT_FALSE(nusk::parse_digest_line(lines[2], nusk::binding_register(tolvex::VolumeKind::data, facts), read));
  EXPECT_EQ(nusk_test::without_digest_line(text), plain);
  EXPECT_EQ(call.note, "photo.jpg.I01: volume 1 of 4, 31416 bytes in " + std::to_string(lines.size()) + " lines\n");

  std::filesystem::remove("photo.jpg.I01");
  const std::string hex = tolvex::sha256_hex(digest).data();
  const std::string refused[] = {
      command,                                      // no digest field
      "-h" + hex.substr(1) + " " + command,         // 63 digits
      "-h" + hex + "0 " + command,                  // 65
      "-h" + hex.substr(1) + "g " + command,        // not hex
      "-h" + hex + command,                         // no space after it
      "-h" + hex + " -h" + hex + " " + command,     // twice
  };
  char output[64] = {};
  for (const std::string &arguments : refused)
    EXPECT_EQ(NuskSha256(7, arguments.c_str(), output, sizeof output), -2) << arguments;
  EXPECT_EQ(NuskSha256(7, nullptr, output, sizeof output), -2);
  EXPECT_EQ(Nusk(7, ("-h" + hex + " " + command).c_str(), output, sizeof output), -2);
  EXPECT_FALSE(test_support::exists("photo.jpg.I01"));
}

}  // namespace
