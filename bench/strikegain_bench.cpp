// Cost per sample of Strikegain's velocity blend, streaming and winding down.
#include <benchmark/benchmark.h>

#include "module_bench.h"

namespace {

using tqbench::Bench;
using tqbench::FillSignal;
using tqbench::kBlock;

void BM_StrikegainAmplify(benchmark::State& state) {
  Bench bench("strikegain");
  if (!bench.instance) return state.SkipWithError("strikegain not built");
  FillSignal(*bench.instance, 0);
  FillSignal(*bench.instance, 1);
  for (auto _ : state) bench.Process();
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_StrikegainAmplify);

// A silent input: every call re-announces ST_ONE_OFF and asks to sleep.
void BM_StrikegainAmplifyThenSleep(benchmark::State& state) {
  Bench bench("strikegain");
  if (!bench.instance) return state.SkipWithError("strikegain not built");
  bench.instance->fill(0, 0.0f);
  bench.instance->post_status(bench.instance->clock(), 0, ST_STATIC);
  bench.instance->process_block(kBlock);
  for (auto _ : state) bench.Process();
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_StrikegainAmplifyThenSleep);

}  // namespace
