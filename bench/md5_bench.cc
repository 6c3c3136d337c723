// SPDX-License-Identifier: MIT
// Throughput of each MD5 kernel this CPU supports, in bytes per second:
// - md5/<kernel>/<size>: the single-stream kernels on one message of a size;
// - md5/<kernel>/small and /32k, md5-multi/<kernel>/small and /32k: every
//   kernel, single-stream and multi-buffer, over many whole messages of
//   0-4 KiB (uniform) or of 32 KiB each, as a directory tree gives them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "md5-multi.h"
#include "md5.h"

namespace {

void digestMessage(benchmark::State& state, hashwick::Md5BlocksFn blocks) {
  const std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    hashwick::Md5 m(blocks);
    m.update(data.data(), data.size());
    benchmark::DoNotOptimize(m.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Message sizes: 1000 uniform in 0-4 KiB, or 64 of 32 KiB (2 MiB each).
std::vector<std::size_t> messageSizes(bool small) {
  if (!small) return std::vector<std::size_t>(64, hashwick::Md5Multi::kMaxMessage);
  std::mt19937 rng(1321);
  std::vector<std::size_t> sizes(1000);
  for (auto& s : sizes) s = rng() % 4097;
  return sizes;
}

std::int64_t total(const std::vector<std::size_t>& sizes) {
  std::int64_t sum = 0;
  for (std::size_t s : sizes) sum += static_cast<std::int64_t>(s);
  return sum;
}

void singleMessages(benchmark::State& state, hashwick::Md5BlocksFn blocks, bool small) {
  const std::vector<std::size_t> sizes = messageSizes(small);
  const std::vector<std::uint8_t> data(hashwick::Md5Multi::kMaxMessage, 0x5a);
  for (auto _ : state) {
    for (std::size_t size : sizes) {
      hashwick::Md5 m(blocks);
      m.update(data.data(), size);
      benchmark::DoNotOptimize(m.finish());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * total(sizes));
}

// Through the engine the directory walk uses: copy into a lane, submit,
// take the digests as they come.
void multiMessages(benchmark::State& state, hashwick::Md5MultiKernel kernel, bool small) {
  const std::vector<std::size_t> sizes = messageSizes(small);
  const std::vector<std::uint8_t> data(hashwick::Md5Multi::kMaxMessage, 0x5a);
  hashwick::Md5Multi multi(kernel);
  for (auto _ : state) {
    for (std::size_t size : sizes) {
      std::memcpy(multi.slot(), data.data(), size);
      multi.submit(size);
      while (auto digest = multi.take()) benchmark::DoNotOptimize(*digest);
    }
    multi.drain();
    while (auto digest = multi.take()) benchmark::DoNotOptimize(*digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * total(sizes));
}

const int registered = [] {
  for (const hashwick::Md5Variant& v : hashwick::md5Variants()) {
    const std::string name = "md5/" + std::string(v.name);
    benchmark::RegisterBenchmark(name.c_str(), digestMessage, v.blocks)
        ->Arg(64)
        ->Arg(1 << 10)
        ->Arg(16 << 10)
        ->Arg(1 << 20);
    benchmark::RegisterBenchmark((name + "/small").c_str(), singleMessages, v.blocks, true);
    benchmark::RegisterBenchmark((name + "/32k").c_str(), singleMessages, v.blocks, false);
  }
  for (const hashwick::Md5MultiVariant& v : hashwick::md5MultiVariants()) {
    const std::string name = "md5-multi/" + std::string(v.name);
    benchmark::RegisterBenchmark((name + "/small").c_str(), multiMessages, v.kernel, true);
    benchmark::RegisterBenchmark((name + "/32k").c_str(), multiMessages, v.kernel, false);
  }
  return 0;
}();

}  // namespace
