// Helpers the groups share: configurations, pin ranges and sane stimuli.
#include <cmath>

#include "groups.h"

namespace tqvalidate {

tqhost::InstanceConfig Config(float rate, int32_t block) {
  tqhost::InstanceConfig config;
  config.sample_rate = rate;
  config.block_size = block;
  return config;
}

Range PinRange(const tqhost::PinInfo& pin) {
  Range r;
  if (pin.has_extra && ParseRange(pin.datatype_extra, &r)) return r;
  return Range{};
}

void FillSane(Probe& p, int32_t samples, std::mt19937_64& rng) {
  for (int32_t pin : p.audio_inputs()) {
    const Range r = PinRange(p.instance().pin(pin));
    std::uniform_real_distribution<double> uni(r.low, r.high);
    float* b = p.instance().buffer(pin);
    for (int32_t k = 0; k < samples; ++k) b[k] = static_cast<float>(uni(rng));
  }
}

GroupResult Result(const std::string& finding) {
  GroupResult r;
  if (!finding.empty()) {
    r.outcome = Outcome::Fail;
    r.detail = finding;
  }
  return r;
}

}  // namespace tqvalidate
