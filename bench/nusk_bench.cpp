// Throughput of the text path: the encoder writing the volumes of a 1 MiB
// source, its building blocks (base-85, GF(2^8) multiply-accumulate, framed
// lines), and the joiner indexing and restoring the volumes; how the
// joiner's index grows with the number of volumes in one text; the joiner
// over volume files of 16 to 256 MiB files, which must take time linear in
// the file.  Beside them the cost of one small volume: the steps every
// volume must take (volume_floor) against a real cut of 720-byte volumes
// (volume_cut).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "joiner/restore.h"
#include "nusk/format.h"
#include "nusk/parity.h"
#include "nusk32.h"
#include "base/platform.h"
#include "base/checksum.h"
#include "base/encoder_command.h"
#include "base/replacement.h"
#include "base/stream.h"
#include "tolvex32.h"

namespace {

constexpr std::size_t source_size = 1u << 20;
constexpr std::size_t default_capacity = 31416;  // mode n with the default -m and -t
constexpr std::size_t large_capacity = 1273140;     // mode n with -m 20000 and the default -t

struct Source {
  std::string data;
  std::string arguments_head;  // the fields every volume's command shares
};

std::string random_text(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  std::mt19937 generator(seed);
  for (char &c : data) c = static_cast<char>(generator());
  return data;
}

Source make_source(std::size_t size = source_size) {
  Source s;
  s.data = random_text(size, 3);
  const auto *bytes = reinterpret_cast<const unsigned char *>(s.data.data());
  const auto crc16 = static_cast<std::uint16_t>(~tolvex::update_crc16(tolvex::crc16_start, bytes, s.data.size()));
  const auto crc32 = ~tolvex::update_crc32(tolvex::crc32_start, bytes, s.data.size());
  s.arguments_head = " -_" + std::to_string(s.data.size()) + " -/" + std::to_string(crc16) + " --" +
                     std::to_string(crc32) + " -t200 -xsource.bin -no";
  return s;
}

// A scratch directory of this process, removed with the record.
struct ScratchDir {
  std::filesystem::path path;
  explicit ScratchDir(const char *what)
      : path(std::filesystem::temp_directory_path() / (std::string(what) + "-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
};

// Writes every volume into dir with Nusk; returns their texts.
std::vector<std::string> encode_all(const Source &s, const std::filesystem::path &dir,
                                    std::size_t capacity = default_capacity) {
  const std::size_t count = (s.data.size() + capacity - 1) / capacity;
  const std::string temp = (dir / "slice.tmp").string();
  std::vector<std::string> names;
  char note[256];
  for (std::size_t k = 1; k <= count; ++k) {
    std::ofstream(temp, std::ios::binary) << s.data.substr((k - 1) * capacity, capacity);
    const auto extension = tolvex::volume_extension(tolvex::VolumeKind::data, static_cast<std::uint32_t>(k));
    names.push_back((dir / (std::string("source.bin") + extension.data())).string());
    const auto packed = tolvex::pack_volume_numbers(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(count));
    const std::string arguments = "-O" + std::to_string(packed) + s.arguments_head + names.back() + " " + temp;
    Nusk(0, arguments.c_str(), note, sizeof note);
  }
  return names;
}

void encode_volumes(benchmark::State &state) {
  const Source s = make_source();
  const ScratchDir dir("nusk-bench");
  for (auto _ : state) benchmark::DoNotOptimize(encode_all(s, dir.path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source_size));
}
BENCHMARK(encode_volumes)->Unit(benchmark::kMillisecond);

void base85_encode(benchmark::State &state) {
  const std::string data = random_text(source_size, 5);
  std::string text;
  text.reserve(nusk::base85_length(data.size()));
  for (auto _ : state) {
    text.clear();
    nusk::append_base85(text, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source_size));
}
BENCHMARK(base85_encode)->Unit(benchmark::kMicrosecond);

void base85_decode(benchmark::State &state) {
  const std::string data = random_text(source_size, 6);
  std::string text;
  nusk::append_base85(text, reinterpret_cast<const unsigned char *>(data.data()), data.size());
  nusk::Bytes back;
  for (auto _ : state) {
    if (!nusk::decode_base85(text, back)) state.SkipWithError("the text did not decode");
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source_size));
}
BENCHMARK(base85_decode)->Unit(benchmark::kMicrosecond);

// acc ^= factor * data over 1 MiB, a new factor each pass as the encoder
// takes one per data line.
void gf_multiply_accumulate(benchmark::State &state) {
  const std::string data = random_text(source_size, 7);
  std::vector<unsigned char> acc(source_size, 0);
  unsigned exponent = 1;
  for (auto _ : state) {
    nusk::gf_add_multiple(acc.data(), reinterpret_cast<const unsigned char *>(data.data()), data.size(),
                          nusk::gf_power(exponent));
    exponent = exponent % 253 + 1;  // never the factor 1, which is a plain XOR
    benchmark::DoNotOptimize(acc.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source_size));
}
BENCHMARK(gf_multiply_accumulate)->Unit(benchmark::kMicrosecond);

// The steps every volume must take and nothing else: load and release the
// encoder library, and create, write, close and remove a 720-byte slice.
// With `volume_file`, also the volume file as the encoder makes it (a new
// owner-only file beside the target, 1253 bytes, the user's mode, the
// rename), then removed so that the directory stays as small as in the
// cut.  Creating a file is the dearest step of all.
void floor_rounds(benchmark::State &state, bool volume_file) {
  const ScratchDir dir("nusk-floor");
  const std::string slice_name = (dir.path / "toLvxTmp.tmp").string();
  const std::string volume_name = (dir.path / "out.I01").string();
  const std::string slice = random_text(720, 8);
  const std::string text = random_text(1253, 9);
  for (auto _ : state) {
    tolvex::platform::LibraryHandle library = tolvex::platform::load_encoder_library(nullptr);
    if (library == nullptr) {
      state.SkipWithError("libnusk32.so was not loaded");
      break;
    }
    tolvex::platform::release_library(library);
    tolvex::Stream stream;
    if (!tolvex::open_write(stream, slice_name.c_str(), false) ||
        !tolvex::write_all(stream, slice.data(), slice.size()) || tolvex::close_stream(stream) != 0) {
      state.SkipWithError("the slice file failed");
      break;
    }
    if (volume_file) {
      tolvex::Replacement volume;
      const int opened = tolvex::open_replacement(volume, volume_name);
      const bool written = opened == 0 && std::fwrite(text.data(), 1, text.size(), volume.file.get()) == text.size();
      if (opened != 0 || tolvex::finish_replacement(volume, written ? 0 : EIO) != 0 ||
          std::remove(volume_name.c_str()) != 0) {
        state.SkipWithError("the volume file failed");
        break;
      }
    }
    if (tolvex::remove_file(slice_name.c_str()) != 0) {
      state.SkipWithError("the slice file was not removed");
      break;
    }
    stream.file.release();  // removed above by its name
  }
}

void volume_floor(benchmark::State &state) { floor_rounds(state, false); }
BENCHMARK(volume_floor)->Unit(benchmark::kMicrosecond)->UseRealTime();

void volume_floor_and_file(benchmark::State &state) { floor_rounds(state, true); }
BENCHMARK(volume_floor_and_file)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A real cut: one Tolvex call makes the 249 volumes of 720 bytes that
// `-7 -m 20` gives a 179000-byte source, with the slice in the scratch
// directory.  The "per_volume" counter is the time of one volume.
void volume_cut(benchmark::State &state) {
  const ScratchDir dir("nusk-cut");
  constexpr std::size_t source_bytes = 179000;
  constexpr int volumes = 249;
  const std::string source = (dir.path / "source.bin").string();
  std::ofstream(source, std::ios::binary) << random_text(source_bytes, 9);
  const std::string command =
      "-7 -m 20 -T " + (dir.path / "toLvxTmp.tmp").string() + " -o " + (dir.path / "out").string() + " " + source;
  // The splitter looks for libnusk32.so beside the program by the name the
  // program was started with, which may be relative to the directory left.
  std::filesystem::create_symlink(std::filesystem::path(NUSK_LIBRARY_DIR) / "libnusk32.so",
                                  dir.path / "libnusk32.so");
  std::vector<char> buffer(1u << 20);
  const std::filesystem::path before = std::filesystem::current_path();
  // The volumes land in the current directory: a new one for every round,
  // all removed at the end, since removing a round's volumes before the
  // next makes that round's file creation dearer on some filesystems (ext4
  // without a journal skips recently deleted inodes), which a cut into a
  // directory of its own never meets.
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path round_dir = dir.path / ("round" + std::to_string(++round));
    std::filesystem::create_directory(round_dir);
    std::filesystem::create_symlink(dir.path / "libnusk32.so", round_dir / "libnusk32.so");
    std::filesystem::current_path(round_dir);
    state.ResumeTiming();
    if (Tolvex(0, command.c_str(), buffer.data(), static_cast<std::int32_t>(buffer.size())) != 0) {
      state.SkipWithError(buffer.data());
      break;
    }
  }
  std::filesystem::current_path(before);
  state.counters["per_volume"] = benchmark::Counter(static_cast<double>(state.iterations()) * volumes,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(volume_cut)->Unit(benchmark::kMillisecond)->UseRealTime();

void join_volumes(benchmark::State &state) {
  const Source s = make_source();
  const ScratchDir dir("nusk-bench");
  std::vector<std::string> texts;
  for (const std::string &name : encode_all(s, dir.path)) {
    std::ifstream in(name, std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (auto _ : state) {
    tolvex::joiner::Gathering gathering;
    for (const std::string &text : texts) tolvex::joiner::gather_text(gathering, "volume", text);
    tolvex::joiner::Restored restored;
    std::uint32_t crc = tolvex::crc32_start;
    tolvex::joiner::RestoreOptions options;
    options.target = tolvex::joiner::RestoreTarget::file;
    options.sink = [&crc](const unsigned char *data, std::size_t count) {
      crc = tolvex::update_crc32(crc, data, count);
      return 0;
    };
    const bool ok = tolvex::joiner::restore(gathering, options, restored);
    if (!ok) state.SkipWithError("the volumes did not restore");
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source_size));
}
BENCHMARK(join_volumes)->Unit(benchmark::kMillisecond);

// The text of a whole volume 1 of 1 of an 8-byte file numbered `seed`:
// header, name, one data line, its P and Q lines and the trailer.
std::string tiny_volume(std::uint32_t seed) {
  nusk::Bytes data(8);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(seed >> (8 * (i % 4)) ^ i);
  nusk::VolumeFacts facts;
  facts.volume_no = 1;
  facts.volume_count = 1;
  facts.check_interval = 200;
  facts.file_length = facts.volume_length = static_cast<std::uint32_t>(data.size());
  facts.file_crc16 = static_cast<std::uint16_t>(~tolvex::update_crc16(tolvex::crc16_start, data.data(), data.size()));
  facts.file_crc32 = facts.volume_crc32 = ~tolvex::update_crc32(tolvex::crc32_start, data.data(), data.size());
  facts.name = "t.bin";
  std::string text = nusk::header_line(tolvex::VolumeKind::data, facts) + "\n";
  for (const std::string &line : nusk::name_lines(facts.name)) text += line + "\n";
  // One data line in one repair block: P and Q both equal it.
  const std::uint32_t binding = nusk::binding_register(tolvex::VolumeKind::data, facts);
  std::string framed(nusk::framed_length(data.size()), '\0');
  for (std::uint64_t line = 0; line < 3; ++line) {
    nusk::frame_line(binding, line, data.data(), data.size(), framed.data());
    text += framed + "\n";
  }
  return text + nusk::trailer_line(tolvex::VolumeKind::data, facts) + "\n";
}

// Gathers N tiny volumes of N different files from one text.
void gather_tiny_volumes(benchmark::State &state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  std::string text;
  for (std::uint32_t k = 0; k < count; ++k) text += tiny_volume(k);
  for (auto _ : state) {
    tolvex::joiner::Gathering gathering;
    tolvex::joiner::gather_text(gathering, "volumes", text);
    if (gathering.volumes.size() != count) state.SkipWithError("not every volume was gathered");
    benchmark::DoNotOptimize(gathering.volumes.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(gather_tiny_volumes)->RangeMultiplier(4)->Range(1 << 12, 1 << 16)->Complexity()->Unit(benchmark::kMillisecond);

// tolvex-join's path over volume files: index every file, then restore
// volume by volume into an output file.  The volumes of a 16, 64 and 256 MiB
// file are cut in the setup, as the splitter cuts them with -n -m 20000.
void join_file(benchmark::State &state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("nusk-bench-file-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> names;
  {
    const Source s = make_source(size);
    names = encode_all(s, dir, large_capacity);
  }
  const std::string output = (dir / "restored.bin").string();
  for (auto _ : state) {
    tolvex::joiner::Gathering gathering;
    for (const std::string &name : names)
      if (tolvex::joiner::gather_file(gathering, name, name) != 0) state.SkipWithError("a volume could not be read");
    std::FILE *out = std::fopen(output.c_str(), "wb");
    tolvex::joiner::Restored restored;
    tolvex::joiner::RestoreOptions options;
    options.target = tolvex::joiner::RestoreTarget::file;
    options.sink = [out](const unsigned char *data, std::size_t count) {
      return std::fwrite(data, 1, count, out) == count ? 0 : EIO;
    };
    const bool ok = out != nullptr && tolvex::joiner::restore(gathering, options, restored);
    if (out != nullptr) std::fclose(out);
    if (!ok || restored.written != size) state.SkipWithError("the volumes did not restore");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
  state.SetComplexityN(static_cast<std::int64_t>(size));
  std::filesystem::remove_all(dir);
}
BENCHMARK(join_file)->Arg(16)->Arg(64)->Arg(256)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
