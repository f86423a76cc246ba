// A patch of ten modules in a chain: its cost with a static source against a streaming one.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "hosted.h"

namespace tqbench {
namespace {

// One module of the chain: where the signal enters and leaves, and its other inputs.
struct Link {
  const char* module;
  int32_t in_pin;
  int32_t out_pin;
  Inputs inputs;  // the controls, all static; the signal pin is added per chain
};

// Modules whose output settles when their inputs are static. Strikegain
// (static input other than 0) and Stillecho (a static input still echoes)
// keep streaming by design, and Quicksum and Swaytap never sleep, so they are
// not in this chain.
const std::vector<Link>& ChainLinks() {
  static const std::vector<Link> links = {
      // module         in  out  controls
      {"mirrorclip",    1,  3,   {{{0, 0}}, {{2, 1.0f, 1.0f}}}},
      {"velvetdrive",   0,  3,   {{}, {{1, 0.1f, 0.1f}, {2, 0.5f, 0.5f}}}},
      {"velvetdrive",   0,  3,   {{}, {{1, 0.3f, 0.3f}, {2, 0.8f, 0.8f}}}},
      {"tonebiquad",    0,  4,   {{{3, 1}}, {{1, 0.6f, 0.6f}, {2, 0.5f, 0.5f}}}},
      {"ringloop",      0,  3,   {{}, {{1, 0.2f, 0.2f}, {2, 0.5f, 0.5f}}}},
      {"bendshaper",    0,  4,   {{{3, 0}}, {{1, 0.5f, 0.5f}, {2, 0.3f, 0.3f}}}},
      {"bendshaper",    0,  4,   {{{3, 7}}, {{1, 1.0f, 1.0f}, {2, -0.5f, -0.5f}}}},
      {"mirrorclip",    1,  3,   {{{0, 1}}, {{2, 1.0f, 1.0f}}}},
      {"tonebiquad",    0,  4,   {{{3, 2}}, {{1, 0.4f, 0.4f}, {2, 0.3f, 0.3f}}}},
      {"ringloop",      0,  3,   {{}, {{1, 0.3f, 0.3f}, {2, 0.2f, 0.2f}}}},
  };
  return links;
}

// A host for a chain: each output feeds the next module's signal input, status
// reports travel downstream at their clock, and a sleeping module is neither
// called nor copied from (its output holds its last block).
class Chain {
 public:
  Chain(int32_t block, bool streaming) : block_(block) {
    const std::vector<Link>& links = ChainLinks();
    for (size_t i = 0; i < links.size(); ++i) {
      Inputs inputs = links[i].inputs;
      // Every signal input starts as the source does; later the upstream's reports set it.
      const float lo = streaming ? -1.0f : 0.5f;
      const float hi = streaming ? 1.0f : 0.5f;
      inputs.audio.push_back({links[i].in_pin, lo, hi});
      stages_.push_back(std::make_unique<Hosted>(links[i].module, block, inputs, 7 + static_cast<uint32_t>(i)));
      if (!stages_.back()->ok()) return;
    }
    for (size_t i = 0; i + 1 < stages_.size(); ++i) {
      tqhostlib::Instance* next = &stages_[i + 1]->instance();
      const int32_t out_pin = links[i].out_pin;
      const int32_t next_in = links[i + 1].in_pin;
      stages_[i]->instance().on_report = [next, out_pin, next_in](const tqhostlib::StatusReport& r) {
        if (r.pin == out_pin) next->post_status(r.clock, next_in, r.status);
      };
    }
    ok_ = true;
  }
  bool ok() const { return ok_; }

  void Block() {
    const std::vector<Link>& links = ChainLinks();
    for (size_t i = 0; i < stages_.size(); ++i) {
      tqhostlib::Instance& x = stages_[i]->instance();
      // Asleep with nothing queued: the block only moves its clock.
      const bool stays_asleep = x.sleeping() && x.queued_events() == 0;
      const int64_t slept_before = x.slept_samples();
      x.process_block(block_);
      if (stays_asleep) continue;
      // The module ran for some stretch of the block unless it slept through all of it.
      const bool called = x.slept_samples() - slept_before < block_;
      if (called && i + 1 < stages_.size()) {
        const float* out = x.buffer(links[i].out_pin);
        float* in = stages_[i + 1]->instance().buffer(links[i + 1].in_pin);
        for (int32_t s = 0; s < block_; ++s) in[s] = out[s];
      }
    }
  }
  // Bit i set: stage i is awake.
  int AwakeMask() const {
    int mask = 0;
    for (size_t i = 0; i < stages_.size(); ++i) mask |= stages_[i]->instance().sleeping() ? 0 : 1 << i;
    return mask;
  }
  int Sleeping() const {
    int n = 0;
    for (const auto& stage : stages_) n += stage->instance().sleeping() ? 1 : 0;
    return n;
  }

 private:
  int32_t block_;
  bool ok_ = false;
  std::vector<std::unique_ptr<Hosted>> stages_;
};

// Patch/<streaming|static>/<block>: cost per sample of the whole chain, after
// the blocks that let a static chain settle.
void RunChain(benchmark::State& state, bool streaming) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  Chain chain(block, streaming);
  if (!chain.ok()) return state.SkipWithError("a module of the chain is not built");
  int settle = 0;
  while (settle < 64 && (streaming ? settle < 4 : chain.Sleeping() < static_cast<int>(ChainLinks().size()))) {
    chain.Block();
    ++settle;
  }
  for (auto _ : state) chain.Block();
  state.SetItemsProcessed(state.iterations() * block);
  state.counters["block"] = block;
  state.counters["settle_blocks"] = settle;
  state.counters["sleeping"] = chain.Sleeping();
  state.counters["awake_mask"] = chain.AwakeMask();
}

int Register() {
  benchmark::RegisterBenchmark("Patch/streaming", [](benchmark::State& s) { RunChain(s, true); })->Arg(64)->Arg(1024);
  benchmark::RegisterBenchmark("Patch/static", [](benchmark::State& s) { RunChain(s, false); })->Arg(64)->Arg(1024);
  return 0;
}

const int kRegistered = Register();

}  // namespace
}  // namespace tqbench
