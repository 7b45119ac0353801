// What a disk or a device does to a run, brought about through the platform
// layer's table of file calls: a read error at a given byte of the scan or
// of the cut, a temporary directory that fills up, a close that fails, a
// volume the encoder cannot write.
// Every such run ends with a line that names the cause and a result that
// is not 0, and no volume is made after the failure.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "splitter/encoder_bridge.h"
#include "nusk32.h"
#include "base/platform.h"
#include "base/checksum.h"
#include "base/encoder_command.h"
#include "in_process_encoder.h"
#include "test_support.h"
#include "tolvex32.h"

namespace {

using test_support::random_bytes;
using test_support::ScopedEnv;
using test_support::TempDir;

constexpr std::uint64_t never = UINT64_MAX;

// The faults one test asks for, and what the fake calls keep track of.
struct Faults {
  std::string source;                   // the file whose reads fail
  int read_error_pass = 0;              // 1: the scan, 2: the cut
  std::uint64_t read_error_at = never;  // the byte of that pass at which reading fails
  std::uint64_t write_room = never;     // bytes all writes take before they come out short
  bool close_fails = false;             // closing a file that was written fails
  std::uint64_t volume_room = never;    // bytes the encoder's volume files take before their writes come out short
  int change_pass = 0;                  // the pass whose first byte read comes out changed
  std::uint32_t failing_recovery = 0;   // the recovery volume the encoder fails to write (1-based)

  struct FileState {
    bool is_source = false;
    int pass = 1;                 // a rewind to the start begins the next pass
    std::uint64_t position = 0;  // bytes delivered in this pass
    bool failed = false;
    bool written = false;
    bool is_volume = false;  // made beside a volume by the encoder, to take that volume's name
    bool changed = false;    // a byte of it came out changed
  };
  std::map<std::FILE *, FileState> files;
  std::uint64_t written = 0;
  std::uint64_t volume_written = 0;
};

Faults faults;

const tolvex::platform::SystemCalls &standard() { return tolvex::platform::standard_system_calls(); }

tolvex::platform::SystemCalls faulty_calls() {
  tolvex::platform::SystemCalls calls = standard();
  calls.open = [](const char *name, const char *mode) {
    std::FILE *file = standard().open(name, mode);
    if (file != nullptr) faults.files[file] = {name == faults.source};
    return file;
  };
  calls.read = [](void *buffer, std::size_t size, std::size_t count, std::FILE *file) {
    Faults::FileState &state = faults.files[file];
    std::size_t want = size * count;
    const bool failing =
        state.is_source && state.pass == faults.read_error_pass && state.position + want > faults.read_error_at;
    if (failing) want = static_cast<std::size_t>(faults.read_error_at - state.position);
    const std::size_t got = standard().read(buffer, 1, want, file);
    if (state.is_source && state.pass == faults.change_pass && got != 0 && !state.changed) {
      static_cast<unsigned char *>(buffer)[0] ^= 0x01;
      state.changed = true;
    }
    state.position += got;
    if (failing) state.failed = true;
    return got / size;
  };
  calls.create_new = [](const char *name) {
    std::FILE *file = standard().create_new(name);
    if (file != nullptr) faults.files[file].is_volume = true;
    return file;
  };
  calls.write = [](const void *buffer, std::size_t size, std::size_t count, std::FILE *file) {
    Faults::FileState &state = faults.files[file];
    state.written = true;
    std::size_t want = size * count;
    std::uint64_t &written = state.is_volume ? faults.volume_written : faults.written;
    const std::uint64_t room = state.is_volume ? faults.volume_room : faults.write_room;
    const bool full = written + want > room;
    if (full) want = static_cast<std::size_t>(room - written);
    const std::size_t put = standard().write(buffer, 1, want, file);
    written += put;
    if (full) {
      state.failed = true;
      errno = ENOSPC;
    }
    return put / size;
  };
  calls.close = [](std::FILE *file) {
    const bool fails = faults.close_fails && faults.files[file].written;
    faults.files.erase(file);
    const int result = standard().close(file);
    return fails ? EOF : result;
  };
  calls.error = [](std::FILE *file) {
    const auto found = faults.files.find(file);
    return (found != faults.files.end() && found->second.failed) ? 1 : standard().error(file);
  };
  calls.seek = [](std::FILE *file, std::int64_t offset, int origin) {
    Faults::FileState &state = faults.files[file];
    if (offset == 0 && origin == SEEK_SET) {
      ++state.pass;
      state.position = 0;
    }
    return standard().seek(file, offset, origin);
  };
  return calls;
}

const tolvex::platform::SystemCalls faulty = faulty_calls();

// The encoder: records which volumes it was given and their slices.
struct EncoderCall {
  std::uint32_t volume_no;
  std::string slice;
  bool recovery;  // a recovery volume's command
};
std::vector<EncoderCall> encoded;

int32_t NUSK_CALL recording_nusk(uint32_t, const char *arguments, char *, int32_t) {
  tolvex::EncoderFields fields;
  if (!tolvex::read_encoder_fields(arguments, fields)) return -3;
  encoded.push_back({tolvex::packed_volume_no(fields.packed), test_support::read_file(std::string(fields.temp)),
                     fields.recovery_data_volumes != 0});
  const bool fails = fields.recovery_data_volumes != 0 && encoded.back().volume_no == faults.failing_recovery;
  return fails ? -3 : 0;
}

constexpr const tolvex::splitter::EncoderLoader &recording_loader = test_support::in_process_encoder<recording_nusk>;

// The encoder itself, in this process, so that its file calls go through
// the same table.
constexpr const tolvex::splitter::EncoderLoader &in_process_loader = test_support::in_process_encoder<Nusk>;

class FaultTest : public ::testing::Test {
 protected:
  FaultTest() : temp_env_("TEMP", dir_.path().c_str()), data_(random_bytes(200000, 17)) {
    source_ = dir_ / "source.bin";
    test_support::write_file(source_, data_);
    faults = Faults{};
    faults.source = source_;
    encoded.clear();
    tolvex::platform::set_system_calls(&faulty);
    tolvex::splitter::set_encoder_loader(&recording_loader);
  }
  ~FaultTest() override {
    tolvex::platform::set_system_calls(nullptr);
    tolvex::splitter::set_encoder_loader(nullptr);
  }

  // Cuts the 200000-byte source in mode n: 31416 bytes in each of 7 volumes
  // (31372 with -r 2).  No temporary file stays.
  std::string cut(int32_t expected_result, const std::string &options = "-n ") {
    std::vector<char> buffer(1 << 16);
    const int32_t result = Tolvex(0, (options + source_).c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
    EXPECT_EQ(result, expected_result);
    EXPECT_EQ(test_support::directory_names(dir_.path()), std::vector<std::string>{"source.bin"});
    return buffer.data();
  }

  // The encoder saw data volumes 1 to `count`, each with its true slice.
  void expect_volumes(std::uint32_t count, std::size_t slice = 31416) {
    ASSERT_EQ(encoded.size(), count);
    for (std::uint32_t k = 1; k <= count; ++k) {
      EXPECT_EQ(encoded[k - 1].volume_no, k);
      EXPECT_FALSE(encoded[k - 1].recovery);
      EXPECT_TRUE(encoded[k - 1].slice == data_.substr((k - 1) * slice, slice)) << "volume " << k;
    }
  }

  TempDir dir_;
  ScopedEnv temp_env_;
  std::string data_;
  std::string source_;
};

TEST_F(FaultTest, NothingFailingCutsEveryVolume) {
  EXPECT_EQ(cut(0), "crc check..\n");
  expect_volumes(7);
}

TEST_F(FaultTest, AReadErrorInTheScanIsNoEndOfTheSource) {
  faults.read_error_pass = 1;
  faults.read_error_at = 131072;
  EXPECT_EQ(cut(32934), "crc check..\n" + source_ + ":not cut (the source could not be read)\n");
  expect_volumes(0);
}

TEST_F(FaultTest, AReadErrorInTheCutStopsTheSourceAtItsVolume) {
  // Byte 131072 lies in volume 5 (bytes 125664 to 157079).
  faults.read_error_pass = 2;
  faults.read_error_at = 131072;
  EXPECT_EQ(cut(32934), "crc check..\n" + source_ + ":volume 5 of 7 not made (the source could not be read)\n");
  expect_volumes(4);
}

TEST_F(FaultTest, AFullTemporaryDirectoryStopsTheSource) {
  for (const std::uint64_t room : {std::uint64_t{20480}, std::uint64_t{31416 * 2 + 5}}) {
    SCOPED_TRACE(room);
    faults = Faults{};
    faults.source = source_;
    faults.write_room = room;
    encoded.clear();
    const std::uint32_t failing = static_cast<std::uint32_t>(room / 31416) + 1;
    EXPECT_EQ(cut(32934), "crc check..\n" + (dir_ / "toLvxTmp.tmp:tmp write err\n") + source_ + ":volume " +
                              std::to_string(failing) +
                              " of 7 not made (the temporary file could not be written)\n");
    expect_volumes(failing - 1);
  }
}

TEST_F(FaultTest, AFailedCloseOfTheSliceStopsTheSource) {
  faults.close_fails = true;
  EXPECT_EQ(cut(32934),
            "crc check..\n" + source_ + ":volume 1 of 7 not made (the temporary file could not be written)\n");
  expect_volumes(0);
}

// With -r the source is read a third time for the recovery volumes, after
// the last data volume: a byte that reads otherwise than in the cut, or a
// read that fails, ends the source before any recovery volume goes to the
// encoder, and none of their temporary files stays.
TEST_F(FaultTest, ASourceThatChangesBeforeTheRecoveryPassGetsNoRecoveryVolume) {
  const struct {
    bool changed;
    const char *cause;
  } cases[] = {{true, "the source changed while it was cut"}, {false, "the source could not be read"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cause);
    faults = Faults{};
    faults.source = source_;
    encoded.clear();
    if (c.changed) {
      faults.change_pass = 3;
    } else {
      faults.read_error_pass = 3;
      faults.read_error_at = 40000;
    }
    EXPECT_EQ(cut(32934, "-n -r 2 "),
              "crc check..\n" + source_ + ":recovery volume 1 of 2 not made (" + c.cause + ")\n");
    expect_volumes(7, 31372);
  }
  // Unchanged, the same cut gives both recovery volumes.
  faults = Faults{};
  faults.source = source_;
  encoded.clear();
  EXPECT_EQ(cut(0, "-n -r 2 "), "crc check..\n");
  ASSERT_EQ(encoded.size(), 9u);
  EXPECT_TRUE(encoded[7].recovery && encoded[8].recovery);
}

// A recovery volume the encoder does not make, the first or a later one,
// fails the source: its line, and the export's result is no success.
TEST_F(FaultTest, ARecoveryVolumeNotMadeFailsTheSource) {
  for (const std::uint32_t k : {1u, 2u}) {
    SCOPED_TRACE(k);
    faults = Faults{};
    faults.source = source_;
    faults.failing_recovery = k;
    encoded.clear();
    EXPECT_EQ(cut(32934, "-n -r 3 "), "crc check..\n" + source_ + ":recovery volume " + std::to_string(k) +
                                          " of 3 not made (the encoder failed)\n");
    // Nothing is tried after it.
    EXPECT_EQ(encoded.size(), 7u + k);
  }
}

// The same when a recovery slice's temporary file cannot be made (-T names
// a file that must be new, and one of the recovery slices' names is
// taken): the source ends with the create error, no recovery volume is
// tried, and the file in the way is left as it was.
TEST_F(FaultTest, ARecoverySliceThatCannotBeCreatedFailsTheSource) {
  const std::string slice = dir_ / "slice";
  test_support::write_file(slice + ".R02", "mine");
  std::vector<char> buffer(1 << 16);
  EXPECT_EQ(Tolvex(0, ("-n -r 2 -T " + slice + " " + source_).c_str(), buffer.data(),
                   static_cast<int32_t>(buffer.size())),
            32805);
  EXPECT_EQ(std::string(buffer.data()), "crc check..\n" + slice + ".R02:create error\n" + slice +
                                            ".R02:already exists; -T names a file that is made anew\n");
  EXPECT_EQ(encoded.size(), 7u);
  EXPECT_EQ(test_support::directory_names(dir_.path()), (std::vector<std::string>{"slice.R02", "source.bin"}));
  EXPECT_EQ(test_support::read_file(slice + ".R02"), "mine");
}

// The encoder's write of volume 1 fails (ENOSPC, which the library's
// table of encoder errors does not name): the source stops there, and
// neither the volume, its partial file nor the slice is left.
TEST_F(FaultTest, AFailedWriteOfAVolumeStopsTheSourceAndLeavesNothingOfIt) {
  test_support::InDirectory here(dir_.path());
  tolvex::splitter::set_encoder_loader(&in_process_loader);
  faults.volume_room = 1000;
  EXPECT_EQ(cut(32934), "crc check..\nnusk:exec err\nUnknown error. Add its errno to qexec() in tolvex\n" + source_ +
                            ":volume 1 of 7 not made (the encoder failed)\n");
  EXPECT_EQ(test_support::directory_names(dir_.path()), std::vector<std::string>{"source.bin"});
}

}  // namespace
