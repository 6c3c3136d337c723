// Throughput of each MD5 block-function variant this CPU supports, over
// whole messages (padding included) of a few sizes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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

const int registered = [] {
  for (const hashwick::Md5Variant& v : hashwick::md5Variants()) {
    benchmark::RegisterBenchmark(("md5/" + std::string(v.name)).c_str(), digestMessage, v.blocks)
        ->Arg(64)
        ->Arg(1 << 10)
        ->Arg(16 << 10)
        ->Arg(1 << 20);
  }
  return 0;
}();

}  // namespace
