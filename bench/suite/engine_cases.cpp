// The patch engine on threads: parallel voices, the voices mixed down, one long chain; one thread and two.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/patch_engine.h"
#include "error.h"
#include "patch.h"

namespace tqbench {
namespace {

// One link of a voice: the module, where the signal enters and leaves, and its settings.
struct Link {
  const char* module;
  const char* in;
  const char* out;
  std::vector<tqhostcli::Setting> settings;
};

const std::vector<Link>& VoiceLinks() {
  static const std::vector<Link> links = {
      {"tonebiquad", "Signal", "Output", {{"Resonance", "6V", "bench"}}},
      {"velvetdrive", "Signal In", "Signal Out", {{"Shape", "6V", "bench"}}},
      {"stillecho", "Audio_In", "Dly_Out",
       {{"Delay_Time", "0.01V", "bench"}, {"Fbk +/-10", "3V", "bench"}, {"Max Delay(s)", "0.020", "bench"}}},
      {"mirrorclip", "Input", "Output", {{"Mode", "0dB", "bench"}}},
      {"quicksum", "Input", "Output", {}},
  };
  return links;
}

// Appends `count` links in a row (the voice's five, round and round), fed by
// a noise source of its own; names start with `prefix`.
void AddChain(tqhostcli::PatchSpec& p, const std::string& prefix, int count) {
  const std::vector<Link>& links = VoiceLinks();
  p.sources.push_back({prefix + "src", "noise:0.3", "bench"});
  std::string from = prefix + "src";
  for (int i = 0; i < count; ++i) {
    const Link& link = links[static_cast<size_t>(i) % links.size()];
    tqhostcli::InstanceSpec inst;
    inst.name = prefix + std::to_string(i);
    inst.module = link.module;
    inst.place = "bench";
    inst.settings = link.settings;
    p.instances.push_back(inst);
    p.connections.push_back({from, inst.name + "." + link.in, "bench"});
    from = inst.name + "." + link.out;
  }
}

// Mixes the outputs `from` in pairs through Quicksums until one is left.
void AddMixTree(tqhostcli::PatchSpec& p, std::vector<std::string> from) {
  for (int level = 0; from.size() > 1; ++level) {
    std::vector<std::string> mixed;
    for (size_t i = 0; i + 1 < from.size(); i += 2) {
      tqhostcli::InstanceSpec mix;
      mix.name = "mix" + std::to_string(level) + "_" + std::to_string(i / 2);
      mix.module = "quicksum";
      mix.place = "bench";
      p.instances.push_back(mix);
      p.connections.push_back({from[i], mix.name + ".Input", "bench"});
      p.connections.push_back({from[i + 1], mix.name + ".Input#1", "bench"});
      mixed.push_back(mix.name + ".Output");
    }
    from = mixed;
  }
}

enum class Shape { Voices, Mix, Chain };

// 8 voices of 5 modules side by side, the same voices mixed down in pairs,
// or 1000 modules in one chain. The voices render 10 s, so that the figure
// is the rate the engine keeps up rather than the start of its threads
// (about 1 ms once per run).
tqhostcli::PatchSpec EnginePatch(Shape shape, int32_t block) {
  tqhostcli::PatchSpec p;
  p.label = "bench";
  p.block = std::to_string(block);
  p.duration = shape == Shape::Chain ? "11025smp" : "441000smp";
  if (shape == Shape::Chain) {
    AddChain(p, "n", 1000);
    return p;
  }
  std::vector<std::string> tails;
  for (int v = 0; v < 8; ++v) {
    const std::string prefix = "v" + std::to_string(v) + "_";
    AddChain(p, prefix, 5);
    tails.push_back(prefix + "4.Output");
  }
  if (shape == Shape::Mix) AddMixTree(p, tails);
  return p;
}

// Engine/<voices|mix|chain>/<threads>/<block>: wall time per rendered sample of the whole patch.
void RunEngine(benchmark::State& state, Shape shape, int threads, int32_t block) {
  int64_t samples = 0;
  try {
    tqhostcli::EngineOptions options;
    options.threads = threads;
    const tqhostcli::PatchSpec spec = EnginePatch(shape, block);
    tqhostcli::RunOptions run;
    run.write_files = false;
    for (auto _ : state) {
      state.PauseTiming();
      tqhostcli::PatchEngine engine(spec, TQ_BENCH_MODULES_DIR, options);
      state.ResumeTiming();
      samples += engine.Run(run).samples;
    }
  } catch (const tqhostcli::Error& e) {
    return state.SkipWithError(e.what());
  }
  state.SetItemsProcessed(samples);
  state.counters["samples"] = static_cast<double>(samples) / static_cast<double>(state.iterations());
  state.counters["block"] = block;
}

int Register() {
  for (int threads : {1, 2}) {
    for (int block : {64, 256}) {
      for (Shape shape : {Shape::Voices, Shape::Mix, Shape::Chain}) {
        const char* kind = shape == Shape::Voices ? "voices/" : shape == Shape::Mix ? "mix/" : "chain/";
        const std::string name = std::string("Engine/") + kind + std::to_string(threads) + "/" + std::to_string(block);
        benchmark::RegisterBenchmark(name.c_str(), [shape, threads, block](benchmark::State& s) {
          RunEngine(s, shape, threads, block);
        })->UseRealTime()->Unit(benchmark::kMillisecond);
      }
    }
  }
  return 0;
}

const int kRegistered = Register();

}  // namespace
}  // namespace tqbench
