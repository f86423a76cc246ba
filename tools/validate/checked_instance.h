// A hosted instance under the validator's output checks, and the stimuli it feeds.
#pragma once

#include <stdint.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tqhost/allocations.h"
#include "tqhost/instance.h"
#include "tqhost/library.h"

namespace tqvalidate {

// What the output check demands of the next blocks.
struct Expectations {
  bool finite = true;     // no NaN or infinity
  bool normal = true;     // no subnormal numbers
  bool written = true;    // every sample of every called stretch written
  // Output pins, by name, that `finite` leaves out.
  std::vector<std::string> not_finite_allowed;
};

// Drives one instance and checks every block: the marker NaN in outputs
// catches unwritten samples, the host library's violations, allocations from
// the module's code and the sample classes the expectations demand. The
// first finding is kept; later ones are dropped.
class CheckedInstance {
 public:
  CheckedInstance(tqhostlib::Library& library, const tqhostlib::InstanceConfig& config);
  ~CheckedInstance();

  bool ok() const { return finding_.empty(); }
  const std::string& finding() const { return finding_; }
  void Fail(const std::string& text);
  tqhostlib::Instance& instance() { return *instance_; }
  bool valid() const { return instance_ && instance_->valid(); }
  bool single_entry() const { return single_entry_; }

  void Open();
  void Close();
  // One checked block of `samples` (0 to block size).
  void Block(int32_t samples, const char* context);
  // A checked call of the process function with an explicit stretch (two-entry only).
  void Stretch(int32_t start, int32_t count, const char* context);
  // A checked call of the module for no samples: a two-entry module's process
  // function with an empty stretch at `start`, a single-entry module's
  // process block with 0 samples (which cuts nothing and may only handle
  // queued events). False when the host made no call of the module.
  bool ZeroLength(int32_t start, const char* context);

  Expectations expect;
  std::vector<int32_t> audio_inputs() const;
  std::vector<int32_t> audio_outputs() const;
  // Output samples of the last block, for comparisons.
  std::vector<float> OutputCopy(int32_t samples);

 private:
  void BeforeCall(int32_t samples);
  void AfterCall(int32_t samples, size_t first_call, const char* context);

  tqhostlib::Library& library_;
  std::unique_ptr<tqhostlib::Instance> instance_;
  bool single_entry_ = false;
  std::string finding_;
  std::vector<std::vector<float>> saved_;
  bool count_allocations_ = false;
  tqhostlib::CodeRanges module_code_;  // whose allocations count
  std::optional<tqhostlib::ModuleAllocationCount> counting_;  // open during a process call
  bool forwarded_before_ = true;  // the initial reports
  int64_t allocations_ = 0;
};

// Bits of the NaN the host writes into outputs before each call.
constexpr uint32_t kMarkerBits = 0x7FC0DEADu;
float MarkerNaN();
bool IsMarker(float v);

// Fills an input buffer with one of the standard stimuli.
enum class Signal { Silence, Dc, Noise, LoudNoise, Nyquist, Denormal, Huge, NegHuge, Inf, NegInf, NaN };
const char* SignalName(Signal s);
bool SignalInRange(Signal s);  // inside every audio pin's range
void FillSignal(float* buffer, int32_t samples, Signal s, std::mt19937_64& rng, uint64_t phase);

// The well-known entry names of a module library for messages.
std::string ModuleName(tqhostlib::Library& library);

}  // namespace tqvalidate
