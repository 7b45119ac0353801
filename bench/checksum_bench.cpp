// Throughput of the two checksums and of SHA-256, each way of computing them, and of the
// scan over a source, in the 32768-byte blocks the splitter reads.
#include <benchmark/benchmark.h>

#include <memory>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/checksum.h"
#include "base/sha256.h"
#include "splitter/source_scan.h"

namespace {

using tolvex::CrcPath;

std::vector<unsigned char> block(std::size_t size) {
  std::vector<unsigned char> data(size);
  std::mt19937 generator(1);
  for (auto &b : data) b = static_cast<unsigned char>(generator());
  return data;
}

// The path is the benchmark's first argument, the block size its second.
bool path_usable(benchmark::State &state, CrcPath &path) {
  path = static_cast<CrcPath>(state.range(0));
  if (tolvex::crc_path_available(path)) return true;
  state.SkipWithError("this path is not available here");
  return false;
}

void crc16_path(benchmark::State &state) {
  CrcPath path;
  if (!path_usable(state, path)) return;
  const auto data = block(static_cast<std::size_t>(state.range(1)));
  std::uint16_t crc = tolvex::crc16_start;
  for (auto _ : state) benchmark::DoNotOptimize(crc = tolvex::update_crc16_with(path, crc, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
}

void crc32_path(benchmark::State &state) {
  CrcPath path;
  if (!path_usable(state, path)) return;
  const auto data = block(static_cast<std::size_t>(state.range(1)));
  std::uint32_t crc = tolvex::crc32_start;
  for (auto _ : state) benchmark::DoNotOptimize(crc = tolvex::update_crc32_with(path, crc, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
}

void every_path(benchmark::internal::Benchmark *b) {
  b->ArgNames({"path", "bytes"});
  for (CrcPath path : {CrcPath::portable, CrcPath::clmul, CrcPath::clmul512})
    for (std::int64_t size : {32768, 1 << 20}) b->Args({static_cast<std::int64_t>(path), size});
}
BENCHMARK(crc16_path)->Apply(every_path);
BENCHMARK(crc32_path)->Apply(every_path);

// SHA-256 of a block by each way, the path its first argument.
void sha256_path(benchmark::State &state) {
  const auto path = static_cast<tolvex::Sha256Path>(state.range(0));
  if (!tolvex::sha256_path_available(path)) {
    state.SkipWithError("this path is not available here");
    return;
  }
  const auto data = block(static_cast<std::size_t>(state.range(1)));
  tolvex::Sha256 hash;
  tolvex::sha256_start_with(path, hash);
  for (auto _ : state) tolvex::sha256_update(hash, data.data(), data.size());
  benchmark::DoNotOptimize(tolvex::sha256_finish(hash));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
}
BENCHMARK(sha256_path)
    ->ArgNames({"path", "bytes"})
    ->Args({static_cast<std::int64_t>(tolvex::Sha256Path::portable), 32768})
    ->Args({static_cast<std::int64_t>(tolvex::Sha256Path::sha_ni), 32768});

// Through the dispatcher, as the encoder and the joiner call it.
void crc16_block(benchmark::State &state) {
  const auto data = block(static_cast<std::size_t>(state.range(0)));
  std::uint16_t crc = tolvex::crc16_start;
  for (auto _ : state) benchmark::DoNotOptimize(crc = tolvex::update_crc16(crc, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(crc16_block)->Arg(32768);

void crc32_block(benchmark::State &state) {
  const auto data = block(static_cast<std::size_t>(state.range(0)));
  std::uint32_t crc = tolvex::crc32_start;
  for (auto _ : state) benchmark::DoNotOptimize(crc = tolvex::update_crc32(crc, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(crc32_block)->Arg(64)->Arg(32768);

// Both checksums of a 16 MiB buffer in 32768-byte blocks, as the scan does,
// without the reads.
void crc_both(benchmark::State &state) {
  const auto data = block(16u << 20);
  constexpr std::size_t step = 32768;
  for (auto _ : state) {
    std::uint16_t crc16 = tolvex::crc16_start;
    std::uint32_t crc32 = tolvex::crc32_start;
    for (std::size_t at = 0; at < data.size(); at += step) {
      crc16 = tolvex::update_crc16(crc16, data.data() + at, step);
      crc32 = tolvex::update_crc32(crc32, data.data() + at, step);
    }
    benchmark::DoNotOptimize(crc16);
    benchmark::DoNotOptimize(crc32);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(crc_both)->Unit(benchmark::kMillisecond);

// The whole scan of a 16 MiB source held in a temporary file.
void scan_source(benchmark::State &state) {
  const auto data = block(16u << 20);
  std::FILE *file = std::tmpfile();
  std::fwrite(data.data(), 1, data.size(), file);
  tolvex::Stream source{tolvex::OwnedFile(file), fileno(file)};
  tolvex::splitter::SourceFacts facts;
  auto buffer = std::make_unique<tolvex::splitter::TransferBuffer>();
  for (auto _ : state) {
    std::rewind(file);
    benchmark::DoNotOptimize(tolvex::splitter::scan_source(source, facts, *buffer));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(scan_source)->Unit(benchmark::kMillisecond);

// One scan of the file named by TOLVEX_SCAN_FILE, for timing the whole
// process against another checksum program on the same file.
void scan_file(benchmark::State &state) {
  const char *path = std::getenv("TOLVEX_SCAN_FILE");
  std::FILE *file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    state.SkipWithError("TOLVEX_SCAN_FILE names no readable file");
    return;
  }
  tolvex::Stream source{tolvex::OwnedFile(file), fileno(file)};
  tolvex::splitter::SourceFacts facts;
  auto buffer = std::make_unique<tolvex::splitter::TransferBuffer>();
  for (auto _ : state) {
    std::rewind(file);
    benchmark::DoNotOptimize(tolvex::splitter::scan_source(source, facts, *buffer));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(facts.length));
}
BENCHMARK(scan_file)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
