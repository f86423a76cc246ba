// The validator's groups of checks; each answers its first finding.
#pragma once

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "checked_instance.h"
#include "tqhost/library.h"
#include "tqhost/pin_text.h"
#include "validate.h"

namespace tqvalidate {

// What every group gets: the loaded library, the options and a seeded generator.
struct Context {
  tqhostlib::Library& library;
  const Options& options;
  std::mt19937_64 rng;
  std::string name;  // the module's name for exceptions of single modules
  std::vector<SkippedCheck> skipped;

  // Notes a check that does not apply to this module; the report shows it.
  void Skip(const std::string& check, const std::string& why) { skipped.push_back({check, why}); }
};

GroupResult IdentityGroup(Context& c);
GroupResult LifecycleGroup(Context& c);
GroupResult RatesGroup(Context& c);
GroupResult InputsGroup(Context& c);
GroupResult OutputsGroup(Context& c);
GroupResult HostGroup(Context& c);
GroupResult ThreadsGroup(Context& c);

// Shared helpers of the groups.
tqhostlib::InstanceConfig Config(float rate, int32_t block);
// Fills every audio input with noise inside its range.
void FillSane(CheckedInstance& p, int32_t samples, std::mt19937_64& rng);
// A numeric range of a pin in sample units (volts / 10).
struct Range {
  double low = -1.0;
  double high = 1.0;
};
// The range of an audio pin (±1 when it gives none).
Range PinRange(const tqhostlib::PinInfo& pin);
using tqhostlib::ListEntry;
// The choices of a list pin (none when its list text is unreadable).
std::vector<ListEntry> ListEntries(const tqhostlib::PinInfo& pin);
GroupResult Result(const std::string& finding);

}  // namespace tqvalidate
