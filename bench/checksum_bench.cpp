// Throughput of the two checksums and of the scan over a source, in the
// 32768-byte blocks the splitter reads.
#include <benchmark/benchmark.h>

#include <memory>

#include <cstdio>
#include <random>
#include <vector>

#include "support/checksum.h"
#include "split/source_scan.h"

namespace {

std::vector<unsigned char> block(std::size_t size) {
  std::vector<unsigned char> data(size);
  std::mt19937 generator(1);
  for (auto &b : data) b = static_cast<unsigned char>(generator());
  return data;
}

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

// The whole scan of a 16 MiB source held in a temporary file.
void scan_source(benchmark::State &state) {
  const auto data = block(16u << 20);
  std::FILE *file = std::tmpfile();
  std::fwrite(data.data(), 1, data.size(), file);
  tolvex::Stream source{file, fileno(file)};
  tolvex::SourceFacts facts;
  auto buffer = std::make_unique<tolvex::TransferBuffer>();
  for (auto _ : state) {
    std::rewind(file);
    benchmark::DoNotOptimize(tolvex::scan_source(source, facts, *buffer));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
  std::fclose(file);
}
BENCHMARK(scan_source)->Unit(benchmark::kMillisecond);

}  // namespace
