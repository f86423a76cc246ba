// The Faust peers: the same algorithms compiled by the reference DSP compiler, run on the modules' input buffers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if TQ_BENCH_HAVE_FAUST
#include <faust/gui/MapUI.h>
#endif

namespace tqbench {

// A peer's name (the .dsp file in bench/faust) and its slider values.
struct PeerSpec {
  const char* name = nullptr;  // null: the case has no peer
  std::vector<std::pair<std::string, float>> sliders;
};

// One peer instance at 48 kHz whose inputs are given buffers and whose
// output is a buffer of its own. The generated compute is one virtual call
// per block, as the module's process function is one indirect call.
class Peer {
 public:
  // Null when the peer is unknown or the compiler was not installed at build time.
  static std::unique_ptr<Peer> Create(const PeerSpec& spec, std::vector<float*> inputs, int32_t block);
  ~Peer();
  void Block();
  const float* output() const { return output_.data(); }

 private:
  Peer() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<float*> inputs_;
  std::vector<float> output_;
  float* outputs_[1] = {nullptr};
  int32_t block_ = 0;
};

bool HavePeers();

}  // namespace tqbench
