// Cost per sample of Ringloop's process function.
#include <benchmark/benchmark.h>

#include "module_bench.h"

namespace {

using tqbench::Bench;
using tqbench::FillSignal;
using tqbench::kBlock;

void BM_RingloopBlock(benchmark::State& state) {
  Bench bench("ringloop");
  if (!bench.instance) return state.SkipWithError("ringloop not built");
  // Only the first pin gets the sine, written once, so every timed block reads the same buffer
  // contents.
  FillSignal(*bench.instance, 0);
  for (auto _ : state) bench.Process();
  // Each iteration processes one 256-sample block, so the item rate is per sample.
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_RingloopBlock);

}  // namespace
