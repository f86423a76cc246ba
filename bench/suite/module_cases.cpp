// Per-sample cost of every module through the host library and called directly, beside its Faust peer.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "hosted.h"
#include "peers.h"

namespace tqbench {
namespace {

// One benchmark case: a module, the path its inputs select, and the peer
// that computes the same algorithm (peer inputs are module pins).
struct Case {
  // Module name, used both to load the library and in the benchmark name.
  const char* module;
  // Path label, only part of the benchmark name; the inputs are what select it.
  std::string path;
  Inputs inputs;
  // A null peer name means no peer benchmark is registered for this case.
  PeerSpec peer;
  // Module pins whose hosted buffers become the peer's inputs, in this order; their count must
  // equal the peer's input count or `Peer::Create` fails.
  std::vector<int32_t> peer_pins;
};

// Also the bound used for the mixing, clipping and warping signals below.
constexpr float kFull = 1.0f;  // audio noise spans [-kFull, kFull]

std::vector<Case> BendshaperCases() {
  std::vector<Case> cases;
  const AudioInput signal{0, -kFull, kFull};
  // A case with one mode and fixed gain and warp; lo equals hi, so gain and warp are static.
  struct Fixed { const char* path; double mode; float gain; float warp; };
  const Fixed fixed[] = {
      // path            mode  gain  warp
      {"off",            -2,   0.5f, 0.3f},
      {"copy",           -1,   0.5f, 0.3f},
      {"gain_only",       0,   0.5f, 0.0f},
      {"warp_static",     0,   0.5f, 0.3f},
      {"warp_unity",      0,   1.0f, 0.3f},
  };
  for (const Fixed& f : fixed) {
    // The mode goes to pin 3 as a setting; the empty peer leaves these cases without a peer
    // benchmark.
    cases.push_back({"bendshaper", f.path, {{{3, f.mode}}, {signal, {1, f.gain, f.gain}, {2, f.warp, f.warp}}}, {}, {}});
  }
  // Index is the value sent to pin 3; a null peer skips the peer benchmark for that mode.
  struct Mode { const char* letter; double index; const char* peer; };
  const Mode modes[] = {
      {"A", 0, "bendshaper_a"}, {"C", 2, nullptr},         {"H", 7, "bendshaper_h"},
      {"K", 10, nullptr},       {"M", 12, "bendshaper_m"}, {"O", 14, nullptr},
      {"P1", 15, "bendshaper_p1"}, {"Q2", 18, nullptr},    {"R", 19, "bendshaper_r"},
  };
  for (const Mode& m : modes) {
    // Gain noise spans [0.2, 1.5] and warp noise [-0.8, 0.8], so both stream; pins 0 to 2 feed the
    // peer.
    cases.push_back({"bendshaper", std::string("warp_streaming_") + m.letter,
                     {{{3, m.index}}, {signal, {1, 0.2f, 1.5f}, {2, -0.8f, 0.8f}}},
                     {m.peer, {}}, {0, 1, 2}});
  }
  return cases;
}

std::vector<Case> AllCases() {
  const AudioInput noise0{0, -kFull, kFull};
  // Each entry is module, path, {settings, audio inputs}, peer spec with its slider values, and
  // the peer's pins.
  std::vector<Case> cases = {
      {"quicksum", "mix", {{}, {noise0, {1, -kFull, kFull}}}, {"quicksum", {}}, {0, 1}},
      {"mirrorclip", "0dB", {{{0, 0}}, {{1, -kFull, kFull}, {2, 0.5f, 1.5f}}}, {"mirrorclip", {}}, {1, 2}},
      {"mirrorclip", "-6dB", {{{0, 1}}, {{1, -kFull, kFull}, {2, 0.5f, 1.5f}}}, {}, {}},
      {"velvetdrive", "shape", {{}, {noise0, {1, 0.05f, 0.2f}, {2, 0.3f, 0.8f}}}, {"velvetdrive", {}}, {0, 1, 2}},
      {"strikegain", "amplify", {{}, {noise0, {1, 0.0f, 1.0f}, {2, 0.35f, 0.35f}}},
       {"strikegain", {{"sensitivity", 0.5f}}}, {0, 1}},
      {"overtonestep", "settled", {{{0, 5}}, {}}, {}, {}},
      {"tonebiquad", "moving", {{{3, 1}}, {noise0, {1, 0.3f, 0.9f}, {2, 0.2f, 0.8f}}}, {"tonebiquad", {}}, {0, 1, 2}},
      {"tonebiquad", "static", {{{3, 1}}, {noise0, {1, 0.6f, 0.6f}, {2, 0.5f, 0.5f}}}, {"tonebiquad", {}}, {0, 1, 2}},
      {"ringloop", "filter", {{}, {noise0, {1, 0.2f, 0.2f}, {2, 0.5f, 0.5f}}},
       {"ringloop", {{"coefficient", 0.2f}, {"resonance", 0.5f}}}, {0}},
      // Delay of 1000 samples ("Samples" mode).
      {"stillecho", "plain", {{{5, 2}}, {noise0, {1, 100, 100}, {2, 0, 0}, {3, 0, 0}}}, {}, {}},
      {"stillecho", "feedback", {{{5, 2}}, {noise0, {1, 100, 100}, {2, 0.6f, 0.6f}, {3, 0, 0}}}, {}, {}},
      {"stillecho", "damped", {{{5, 2}}, {noise0, {1, 100, 100}, {2, 0.6f, 0.6f}, {3, 0.3f, 0.3f}}},
       {"stillecho", {{"feedback", 0.6f}, {"damping", 0.3f}}}, {0}},
      // A 0.25 s line swept by noise, feedback streaming.
      {"swaytap", "delay", {{{5, 0.25}}, {noise0, {1, -0.4f, 0.4f}, {2, 0.8f, 0.8f}, {3, 0.0f, 0.5f}}},
       {"swaytap", {{"lowpass", 0.5f}}}, {0, 1, 3}},
  };
  // The bendshaper cases come after the others in the list.
  for (Case& c : BendshaperCases()) cases.push_back(c);
  return cases;
}

// Items are samples: with block 1024 and 1000 iterations, 1,024,000 items.
void SetRate(benchmark::State& state, int32_t block) {
  state.SetItemsProcessed(state.iterations() * block);
  state.counters["block"] = block;
}

// Times the host library's whole block, events and stretches included.
void RunHost(benchmark::State& state, const Case& c) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  Hosted hosted(c.module, block, c.inputs);
  if (!hosted.ok()) return state.SkipWithError("module not built");
  for (auto _ : state) hosted.HostBlock();
  SetRate(state, block);
}

// Same setup as the host case, but each iteration calls only the process function settled during
// construction.
void RunDirect(benchmark::State& state, const Case& c) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  Hosted hosted(c.module, block, c.inputs);
  if (!hosted.ok()) return state.SkipWithError("module not built");
  for (auto _ : state) {
    hosted.DirectBlock();
    // Keeps the compiler from treating the buffer writes as dead across iterations.
    benchmark::ClobberMemory();
  }
  SetRate(state, block);
}

void RunPeer(benchmark::State& state, const Case& c) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  // The module is set up only so that its noise-filled buffers can be the peer's inputs; the
  // module itself is not run in the loop.
  Hosted hosted(c.module, block, c.inputs);  // its buffers are the peer's inputs
  if (!hosted.ok()) return state.SkipWithError("module not built");
  std::vector<float*> inputs;
  for (int32_t pin : c.peer_pins) inputs.push_back(hosted.instance().buffer(pin));
  // Returns null when peers are absent, the name is unknown, or the input or output count differs.
  std::unique_ptr<Peer> peer = Peer::Create(c.peer, inputs, block);
  if (!peer) return state.SkipWithError("peer not built");
  for (auto _ : state) {
    peer->Block();
    benchmark::ClobberMemory();
  }
  SetRate(state, block);
}

// Names: Module/<module>/<path>/<host|direct|peer>/<block>.
int Register() {
  // Static, because each lambda keeps a reference to its case and runs after `Register` returns.
  static const std::vector<Case> cases = AllCases();
  for (const Case& c : cases) {
    const std::string base = std::string("Module/") + c.module + "/" + c.path + "/";
    // The argument is the block size, read back through `state.range(0)`.
    benchmark::RegisterBenchmark((base + "host").c_str(), [&c](benchmark::State& s) { RunHost(s, c); })
        ->Arg(64)->Arg(1024);
    benchmark::RegisterBenchmark((base + "direct").c_str(), [&c](benchmark::State& s) { RunDirect(s, c); })
        ->Arg(64)->Arg(1024);
    // A peer case is registered only with a peer name and with peers compiled in.
    if (c.peer.name != nullptr && HavePeers()) {
      benchmark::RegisterBenchmark((base + "peer").c_str(), [&c](benchmark::State& s) { RunPeer(s, c); })
          ->Arg(64)->Arg(1024);
    }
  }
  return 0;
}

const int kRegistered = Register();

}  // namespace
}  // namespace tqbench
