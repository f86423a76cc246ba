// Cost per sample of Overtonestep's constant writer.
#include <benchmark/benchmark.h>

#include "module_bench.h"

namespace {

using tqbench::Bench;
using tqbench::kBlock;

// Times only direct calls of the process function on an instance with no audio filled in; each
// iteration is one 256-sample block, so the item rate is samples.
void BM_OvertonestepWriteOffset(benchmark::State& state) {
  Bench bench("overtonestep");
  if (!bench.instance) return state.SkipWithError("overtonestep not built");
  for (auto _ : state) bench.Process();
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_OvertonestepWriteOffset);

}  // namespace
