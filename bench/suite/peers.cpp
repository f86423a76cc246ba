// Peer instances: the generated Faust classes behind one small interface.
#include "peers.h"

#include <map>

#include "tqhost/instance.h"

#if TQ_BENCH_HAVE_FAUST
#include <faust/dsp/dsp.h>

#include <peer_list.h>
#endif

namespace tqbench {

#if TQ_BENCH_HAVE_FAUST

// Owns the generated program and the control map filled from its interface.
struct Peer::Impl {
  std::unique_ptr<dsp> program;
  MapUI controls;
};

// The factories, one translation unit each, generated with the list of peers.
#define TQ_DECLARE_PEER(name) std::unique_ptr<dsp> MakePeer_##name();
// Each peer name in the list expands to a declaration of its `MakePeer_` factory.
TQ_PEERS(TQ_DECLARE_PEER)

namespace {

// Maps each peer's name, as a string, to its factory; built once, on first use.
const std::map<std::string, std::unique_ptr<dsp> (*)()>& Factories() {
#define TQ_PEER_ENTRY(name) {#name, &MakePeer_##name},
  static const std::map<std::string, std::unique_ptr<dsp> (*)()> factories = {TQ_PEERS(TQ_PEER_ENTRY)};
  return factories;
}

}  // namespace

bool HavePeers() { return true; }

std::unique_ptr<Peer> Peer::Create(const PeerSpec& spec, std::vector<float*> inputs, int32_t block) {
  if (spec.name == nullptr) return nullptr;
  auto found = Factories().find(spec.name);
  if (found == Factories().end()) return nullptr;
  std::unique_ptr<Peer> peer(new Peer());
  peer->impl_.reset(new Impl());
  peer->impl_->program = found->second();
  dsp& program = *peer->impl_->program;
  // The program must take exactly as many inputs as there are buffers and give one output;
  // otherwise no peer is returned.
  if (program.getNumInputs() != static_cast<int>(inputs.size()) || program.getNumOutputs() != 1) return nullptr;
  // The same 48 kHz as the hosted instances.
  program.init(static_cast<int>(48000));
  // Registers the program's controls, so the spec's sliders can be set by their names.
  program.buildUserInterface(&peer->impl_->controls);
  for (const auto& slider : spec.sliders) peer->impl_->controls.setParamValue(slider.first, slider.second);
  peer->inputs_ = std::move(inputs);
  // A zeroed output of one block, which `outputs_[0]` points at for `compute`.
  peer->output_.assign(static_cast<size_t>(block), 0.0f);
  peer->outputs_[0] = peer->output_.data();
  peer->block_ = block;
  return peer;
}

// One block from the module buffers into the peer's own output.
void Peer::Block() { impl_->program->compute(block_, inputs_.data(), outputs_); }

#else

// Without Faust every creation fails and `HavePeers` is false, so no peer benchmark is registered.
struct Peer::Impl {};
bool HavePeers() { return false; }
std::unique_ptr<Peer> Peer::Create(const PeerSpec&, std::vector<float*>, int32_t) { return nullptr; }
void Peer::Block() {}

#endif

// Defined here, where `Impl` is a complete type, so the pointer that owns it can delete it.
Peer::~Peer() = default;

}  // namespace tqbench
