// Bytes each module allocates for one instance, counted by the allocation interposer this program links.
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "hosted.h"
#include "tqhost/allocations.h"

namespace tqbench {
namespace {

struct Phase {
  int64_t bytes;
  int64_t blocks;
};

// What the module libraries allocate while `step` runs (the host library's
// own buffers and logs do not count), less what they released meanwhile.
template <class Step>
Phase Count(const tqhostlib::CodeRanges& modules, Step&& step) {
  const tqhostlib::ModuleAllocationCount count(modules);
  step();
  return {count.bytes(), count.blocks()};
}

// The inputs that make each module allocate all it needs (the delays their lines).
struct MemoryCase {
  const char* module;
  Inputs inputs;
};

const std::vector<MemoryCase>& MemoryCases() {
  static const std::vector<MemoryCase> cases = {
      {"quicksum", {}},
      {"mirrorclip", {}},
      {"velvetdrive", {}},
      {"strikegain", {}},
      {"overtonestep", {}},
      {"tonebiquad", {}},
      {"ringloop", {}},
      // "Max Delay(s)" at its default (2.73 s), delay time 1 s.
      {"stillecho", {{}, {{0, -1.0f, 1.0f}, {1, 0.1f, 0.1f}, {2, 0.5f, 0.5f}}}},
      // "Max Delay (sec)" at its default (0.25 s): a report of it would size a second line.
      {"swaytap", {{}, {{0, -1.0f, 1.0f}}}},
      {"bendshaper", {}},
  };
  return cases;
}

// Memory/<module>/<rate>: bytes the module holds after creation (the object
// and its pins) and the bytes it adds while it opens and runs its first
// blocks (where the lines are sized), less what it released meanwhile.
void RunMemory(benchmark::State& state, const MemoryCase& c) {
  const float rate = static_cast<float>(state.range(0));
  tqhostlib::Library* library = LoadModule(c.module);
  if (library == nullptr) return state.SkipWithError("module not built");
  const tqhostlib::CodeRanges modules = tqhostlib::CodeRanges::LibrariesUnder(TQ_BENCH_MODULES_DIR);
  Phase create{0, 0};
  Phase open{0, 0};
  for (auto _ : state) {
    tqhostlib::InstanceConfig config;
    config.sample_rate = rate;
    config.block_size = 64;
    config.checks = false;
    std::unique_ptr<tqhostlib::Instance> instance;
    create = Count(modules, [&] { instance = tqhostlib::Instance::Create(*library, config); });
    if (!instance || !instance->valid()) return state.SkipWithError("no instance");
    open = Count(modules, [&] {
      instance->open();
      for (const AudioInput& in : c.inputs.audio) {
        instance->fill(in.pin, in.lo);
        instance->post_status(0, in.pin, in.streaming() ? ST_STREAMING : ST_STATIC);
      }
      for (const Setting& s : c.inputs.settings) instance->post_value(0, s.pin, s.value, ST_STATIC);
      for (int i = 0; i < 4; ++i) instance->process_block(64);
    });
    instance->close();
  }
  state.counters["create_bytes"] = static_cast<double>(create.bytes);
  state.counters["open_bytes"] = static_cast<double>(open.bytes);
  state.counters["allocations"] = static_cast<double>(create.blocks + open.blocks);
  state.counters["rate"] = rate;
}

int Register() {
  for (const MemoryCase& c : MemoryCases()) {
    benchmark::RegisterBenchmark((std::string("Memory/") + c.module).c_str(),
                                 [&c](benchmark::State& s) { RunMemory(s, c); })
        ->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Iterations(1)->Repetitions(1);
  }
  return 0;
}

const int kRegistered = Register();

}  // namespace
}  // namespace tqbench
