// The patch engine on threads: parallel voices and one long chain, at one thread and at two.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/patch_engine.h"
#include "error.h"
#include "patch.h"

namespace tqbench {
namespace {

// One voice: a filter, a drive, an echo, a folder and a mixer in a chain, fed by `source`.
std::string Voice(const std::string& v, const std::string& source, std::string& connections) {
  connections += R"j(["src)j" + v + R"j(", ")j" + v + R"j(f.Signal"], [")j" + v + R"j(f.Output", ")j" + v +
                 R"j(d.Signal In"], [")j" + v + R"j(d.Signal Out", ")j" + v + R"j(e.Audio_In"], [")j" + v +
                 R"j(e.Dly_Out", ")j" + v + R"j(c.Input"], [")j" + v + R"j(c.Output", ")j" + v + R"j(m.Input"], )j";
  return R"j(")j" + v + R"j(f": {"module": "tonebiquad", "set": {"Resonance": "6V"}}, ")j" + v +
         R"j(d": {"module": "velvetdrive", "set": {"Shape": "6V"}}, ")j" + v +
         R"j(e": {"module": "stillecho", "set": {"Delay_Time": "0.05V", "Fbk +/-10": "3V", "Max Delay(s)": "0.085"}}, ")j" +
         v + R"j(c": {"module": "mirrorclip", "set": {"Mode": "0dB"}}, ")j" + v + R"j(m": "quicksum", )j" +
         "\"src" + v + "\": \"" + source + "\"";
}

// `voices` independent voices, or (chain) one voice's modules repeated `links` times in a row.
std::string VoicesPatch(int voices, int32_t block) {
  std::string instances, sources, connections;
  for (int i = 0; i < voices; ++i) {
    std::string c;
    const std::string body = Voice("v" + std::to_string(i), "noise:0.3", c);
    const size_t src = body.rfind(", \"src");
    instances += (i ? ", " : "") + body.substr(0, src);
    sources += (i ? ", " : "") + body.substr(src + 2);
    connections += c;
  }
  connections.resize(connections.size() - 2);
  return R"j({"duration": "44100smp", "block": ")j" + std::to_string(block) + R"j(", "sources": {)j" + sources +
         R"j(}, "instances": {)j" + instances + R"j(}, "connections": [)j" + connections + "]}";
}

std::string ChainPatch(int links, int32_t block) {
  const char* const modules[] = {"tonebiquad", "velvetdrive", "stillecho", "mirrorclip", "quicksum"};
  const char* const ins[] = {"Signal", "Signal In", "Audio_In", "Input", "Input"};
  const char* const outs[] = {"Output", "Signal Out", "Dly_Out", "Output", "Output"};
  std::string instances, connections = R"j(["src", "n0.Signal"])j";
  for (int i = 0; i < links; ++i) {
    const int m = i % 5;
    const std::string name = "n" + std::to_string(i);
    instances += (i ? ", \"" : "\"") + name + R"j(": {"module": ")j" + modules[m] + "\"" +
                 (m == 2 ? R"j(, "set": {"Max Delay(s)": "0.020", "Delay_Time": "0.01V"})j" : "") + "}";
    if (i + 1 < links) {
      connections += R"j(, [")j" + name + "." + outs[m] + R"j(", "n)j" + std::to_string(i + 1) + "." + ins[(i + 1) % 5] + "\"]";
    }
  }
  return R"j({"duration": "11025smp", "block": ")j" + std::to_string(block) +
         R"j(", "sources": {"src": "noise:0.3"}, "instances": {)j" + instances + R"j(}, "connections": [)j" + connections + "]}";
}

// Engine/<voices|chain>/<threads>/<block>: wall time per rendered sample of the whole patch.
void RunEngine(benchmark::State& state, bool voices, int threads, int32_t block) {
  const std::string text = voices ? VoicesPatch(8, block) : ChainPatch(1000, block);
  int64_t samples = 0;
  try {
    tqhostcli::EngineOptions options;
    options.threads = threads;
    const tqhostcli::PatchSpec spec = tqhostcli::ParsePatchText(text, "bench.json");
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
      benchmark::RegisterBenchmark(("Engine/voices/" + std::to_string(threads) + "/" + std::to_string(block)).c_str(),
                                   [threads, block](benchmark::State& s) { RunEngine(s, true, threads, block); })
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Engine/chain/" + std::to_string(threads) + "/" + std::to_string(block)).c_str(),
                                   [threads, block](benchmark::State& s) { RunEngine(s, false, threads, block); })
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}

const int kRegistered = Register();

}  // namespace
}  // namespace tqbench
