// Cost per sample of Stillecho's three delay process functions.
#include <benchmark/benchmark.h>

#include "module_bench.h"

namespace {

using tqbench::Bench;
using tqbench::FillSignal;
using tqbench::kBlock;

// Pins: audio, delay time, feedback, damping; time mode 5.
void RunDelay(benchmark::State& state, float feedback, float damping) {
  Bench bench("stillecho");
  if (!bench.instance) return state.SkipWithError("stillecho not built");
  tqhostlib::Instance& instance = *bench.instance;
  FillSignal(instance, 0);
  // The mode is posted at the current clock, so the hosted block below applies it.
  instance.post_value(instance.clock(), 5, 2);   // "Samples"
  instance.fill(1, 100.0f);                       // 1000 samples
  instance.fill(2, feedback);
  instance.fill(3, damping);
  instance.post_status(instance.clock(), 2, ST_STATIC);
  instance.post_status(instance.clock(), 3, ST_STATIC);
  // This hosted block delivers the posted mode and statuses before timing starts; the timed loop
  // then calls the process function directly, and the record is re-read on each call.
  instance.process_block(kBlock);
  for (auto _ : state) bench.Process();
  state.SetItemsProcessed(state.iterations() * kBlock);
}

// The three cases share the 1000-sample delay and differ only in the feedback and damping values
// filled in.
void BM_StillechoPlain(benchmark::State& state) { RunDelay(state, 0.0f, 0.0f); }
void BM_StillechoFeedback(benchmark::State& state) { RunDelay(state, 0.6f, 0.0f); }
void BM_StillechoDamped(benchmark::State& state) { RunDelay(state, 0.6f, 0.4f); }
BENCHMARK(BM_StillechoPlain);
BENCHMARK(BM_StillechoFeedback);
BENCHMARK(BM_StillechoDamped);

}  // namespace
