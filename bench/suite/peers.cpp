// Peer instances: the generated Faust classes behind one small interface.
#include "peers.h"

#include <map>

#include "tqhost/instance.h"

#if TQ_BENCH_HAVE_FAUST
#include "bendshaper_a.h"
#include "bendshaper_h.h"
#include "bendshaper_m.h"
#include "bendshaper_p1.h"
#include "bendshaper_r.h"
#include "mirrorclip.h"
#include "quicksum.h"
#include "ringloop.h"
#include "stillecho.h"
#include "strikegain.h"
#include "swaytap.h"
#include "tonebiquad.h"
#include "velvetdrive.h"
#endif

namespace tqbench {

#if TQ_BENCH_HAVE_FAUST

struct Peer::Impl {
  std::unique_ptr<dsp> program;
  MapUI controls;
};

namespace {

template <class T>
std::unique_ptr<dsp> Make() {
  return std::unique_ptr<dsp>(new T());
}

const std::map<std::string, std::unique_ptr<dsp> (*)()>& Factories() {
  static const std::map<std::string, std::unique_ptr<dsp> (*)()> factories = {
      {"bendshaper_a", &Make<faust_bendshaper_a>},   {"bendshaper_h", &Make<faust_bendshaper_h>},
      {"bendshaper_m", &Make<faust_bendshaper_m>},   {"bendshaper_p1", &Make<faust_bendshaper_p1>},
      {"bendshaper_r", &Make<faust_bendshaper_r>},   {"mirrorclip", &Make<faust_mirrorclip>},
      {"quicksum", &Make<faust_quicksum>},           {"ringloop", &Make<faust_ringloop>},
      {"stillecho", &Make<faust_stillecho>},         {"strikegain", &Make<faust_strikegain>},
      {"swaytap", &Make<faust_swaytap>},             {"tonebiquad", &Make<faust_tonebiquad>},
      {"velvetdrive", &Make<faust_velvetdrive>},
  };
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
  if (program.getNumInputs() != static_cast<int>(inputs.size()) || program.getNumOutputs() != 1) return nullptr;
  program.init(static_cast<int>(48000));
  program.buildUserInterface(&peer->impl_->controls);
  for (const auto& slider : spec.sliders) peer->impl_->controls.setParamValue(slider.first, slider.second);
  peer->inputs_ = std::move(inputs);
  peer->output_.assign(static_cast<size_t>(block), 0.0f);
  peer->outputs_[0] = peer->output_.data();
  peer->block_ = block;
  return peer;
}

void Peer::Block() { impl_->program->compute(block_, inputs_.data(), outputs_); }

#else

struct Peer::Impl {};
bool HavePeers() { return false; }
std::unique_ptr<Peer> Peer::Create(const PeerSpec&, std::vector<float*>, int32_t) { return nullptr; }
void Peer::Block() {}

#endif

Peer::~Peer() = default;

}  // namespace tqbench
