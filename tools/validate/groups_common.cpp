// Helpers the groups share: configurations, pin ranges and sane stimuli.
#include <algorithm>

#include "groups.h"

namespace tqvalidate {

tqhostlib::InstanceConfig Config(float rate, int32_t block) {
  tqhostlib::InstanceConfig config;
  config.sample_rate = rate;
  config.block_size = block;
  return config;
}

Range PinRange(const tqhostlib::PinInfo& pin) {
  const tqhostlib::PinRange given = tqhostlib::ReadPinTexts(pin).range;
  if (!given.present) return Range{};
  return Range{given.min.sample, given.max.sample};
}

std::vector<ListEntry> ListEntries(const tqhostlib::PinInfo& pin) { return tqhostlib::ReadPinTexts(pin).entries; }

// Each audio input near its default (within a twentieth of its range): signal
// inputs get quiet noise, controls stay where the module is meant to work.
void FillSane(CheckedInstance& p, int32_t samples, std::mt19937_64& rng) {
  for (int32_t pin : p.audio_inputs()) {
    const auto& info = p.instance().pin(pin);
    const Range r = PinRange(info);
    const double centre = std::min(std::max(tqhostlib::DefaultSampleValue(info), r.low), r.high);
    const double spread = (r.high - r.low) / 20.0;
    std::uniform_real_distribution<double> uni(std::max(r.low, centre - spread), std::min(r.high, centre + spread));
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
