// Cost per sample of Tonebiquad's process function with constant and with audio-rate controls.
#include <benchmark/benchmark.h>

#include "module_bench.h"

namespace {

using tqbench::Bench;
using tqbench::FillSignal;
using tqbench::kBlock;

// Constant Pitch and Resonance: the coefficients of the previous sample are reused.
void BM_TonebiquadStaticControls(benchmark::State& state) {
  Bench bench("tonebiquad");
  if (!bench.instance) return state.SkipWithError("tonebiquad not built");
  bench.instance->write_value(3, static_cast<double>(state.range(0)));
  FillSignal(*bench.instance, 0);
  for (auto _ : state) bench.Process();
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_TonebiquadStaticControls)->Arg(1)->Arg(2)->Arg(3);

// Pitch and Resonance new at every sample: one tangent and the table per sample.
void BM_TonebiquadAudioRateControls(benchmark::State& state) {
  Bench bench("tonebiquad");
  if (!bench.instance) return state.SkipWithError("tonebiquad not built");
  bench.instance->write_value(3, static_cast<double>(state.range(0)));
  FillSignal(*bench.instance, 0);
  for (int i = 0; i < kBlock; ++i) {
    bench.instance->buffer(1)[i] = static_cast<float>(0.6 + 0.5 * std::sin(i * 0.05));
    bench.instance->buffer(2)[i] = static_cast<float>(0.5 + 0.4 * std::cos(i * 0.03));
  }
  for (auto _ : state) bench.Process();
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_TonebiquadAudioRateControls)->Arg(1)->Arg(2)->Arg(3);

}  // namespace
