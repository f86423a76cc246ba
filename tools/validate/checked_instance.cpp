// Checked processing: marker-filled outputs, host violations, allocations and sample classes after every call.
#include "checked_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tqvalidate {

// memcpy reinterprets kMarkerBits as a float without breaking aliasing rules; the result is the
// exact NaN bit pattern IsMarker looks for.
float MarkerNaN() {
  float f;
  std::memcpy(&f, &kMarkerBits, sizeof f);
  return f;
}

// Compares bits, not values: a NaN never equals itself, and only the exact bits tell the marker
// apart from a NaN the module wrote.
bool IsMarker(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits == kMarkerBits;
}

namespace {

// Process calls the host's log keeps before a checked instance clears it.
constexpr size_t kCallLogLimit = 4096;

}  // namespace

// Falls back to the path's last component, e.g. "/opt/m/libecho.so" gives "libecho.so"; a path
// without a slash is returned whole.
std::string ModuleName(tqhostlib::Library& library) {
  if (!library.info().name.empty()) return library.info().name;
  std::string p = library.path();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

CheckedInstance::CheckedInstance(tqhostlib::Library& library, const tqhostlib::InstanceConfig& config) : library_(library) {
  single_entry_ = library.kind() == tqhostlib::EntryKind::SingleEntry;
  instance_ = tqhostlib::Instance::Create(library, config);
  // Fail records the finding, and construction stops only when there is no instance at all; for an
  // invalid one, valid() later stops Open and Block.
  if (!instance_ || !instance_->valid()) Fail("the entry point made no instance");
  if (!instance_) return;
  // Any function of the module locates its library: the main entry for single-entry modules,
  // get_module_properties for two-entry ones.
  const void* code = single_entry_ ? reinterpret_cast<const void*>(library.main_entry())
                                   : reinterpret_cast<const void*>(library.get_module_properties());
  // The validator counts the module's own allocations in process calls
  // (below); the host's count of every allocation in a call stays off.
  instance_->checks()->check_allocations = false;
  module_code_ = tqhostlib::CodeRanges::LibraryHolding(code);
  // The host calls this around each process call: entering opens a count, leaving adds its blocks
  // to allocations_, so allocations_ sums every call of one block. BeforeCall sets
  // count_allocations_ and resets allocations_ to zero.
  instance_->checks()->on_process_call = [this](bool entering) {
    if (!count_allocations_) return;
    if (entering) {
      counting_.emplace(module_code_);
    } else if (counting_) {
      allocations_ += counting_->blocks();
      counting_.reset();
    }
  };
}

CheckedInstance::~CheckedInstance() { Close(); }

void CheckedInstance::Fail(const std::string& text) {
  if (finding_.empty()) finding_ = text;
}

void CheckedInstance::Open() {
  if (!valid()) return;
  instance_->open();
  if (!instance_->violations().empty()) Fail("open: " + instance_->violations().front());
}

void CheckedInstance::Close() {
  // Closes only a valid, still open instance, so the destructor does nothing after an explicit
  // Close.
  if (instance_ && instance_->valid() && !instance_->is_closed()) instance_->close();
}

std::vector<int32_t> CheckedInstance::audio_inputs() const {
  std::vector<int32_t> v;
  // The instance_ test in the loop condition yields an empty list when creation failed.
  for (int32_t i = 0; instance_ && i < instance_->pin_count(); ++i) {
    if (instance_->pin(i).is_audio() && !instance_->pin(i).is_output()) v.push_back(i);
  }
  return v;
}

std::vector<int32_t> CheckedInstance::audio_outputs() const {
  std::vector<int32_t> v;
  for (int32_t i = 0; instance_ && i < instance_->pin_count(); ++i) {
    if (instance_->pin(i).is_audio() && instance_->pin(i).is_output()) v.push_back(i);
  }
  return v;
}

// Pins are concatenated in audio_outputs order, `samples` values each, so two copies compare only
// at equal sample counts.
std::vector<float> CheckedInstance::OutputCopy(int32_t samples) {
  std::vector<float> v;
  for (int32_t pin : audio_outputs()) {
    const float* b = instance_->buffer(pin);
    v.insert(v.end(), b, b + samples);
  }
  return v;
}

void CheckedInstance::BeforeCall(int32_t samples) {
  const auto outputs = audio_outputs();
  // saved_ keeps each output's previous contents so that AfterCall can restore samples the module
  // was not called for or did not write.
  saved_.assign(outputs.size(), {});
  for (size_t o = 0; o < outputs.size(); ++o) {
    float* b = instance_->buffer(outputs[o]);
    saved_[o].assign(b, b + samples);
    // Filling with the marker lets AfterCall tell unwritten samples from written ones.
    for (int32_t k = 0; k < samples; ++k) b[k] = MarkerNaN();
  }
  // A single-entry module handles its queued events inside the process
  // block, where reallocating a delay line on a setting change is by design;
  // only blocks when neither they nor the block before forwarded events
  // (the validator posts events at most one block ahead).
  const bool forwarding = instance_->queued_events() > 0;
  // Two-entry modules are always counted; a single-entry module only when neither this block nor
  // the one before had queued events. forwarded_before_ starts true, so the first block after the
  // initial reports is not counted.
  count_allocations_ = !single_entry_ || (!forwarding && !forwarded_before_);
  forwarded_before_ = forwarding;
  allocations_ = 0;
}

void CheckedInstance::AfterCall(int32_t samples, size_t first_call, const char* context) {
  // allocations_ was filled by the process-call hook during the call.
  const int64_t allocations = allocations_;
  const std::string where = std::string(context) + ": ";
  if (allocations > 0) Fail(where + std::to_string(allocations) + " allocation(s) while processing");
  if (!instance_->violations().empty()) Fail(where + instance_->violations().front());
  // Samples the host called the module for; the rest keep what the buffer held.
  std::vector<char> called(static_cast<size_t>(samples), 0);
  // first_call is the log size before the call, so only this call's entries mark samples; e.g. a
  // stretch at 10 with count 5 marks samples 10 to 14.
  for (size_t c = first_call; c < instance_->checks()->process_calls().size(); ++c) {
    const auto& pc = instance_->checks()->process_calls()[c];
    // Clipping to `samples` and skipping negative positions keeps a call outside the buffer from
    // indexing out of range.
    for (int32_t k = pc.start; k < pc.start + pc.count && k < samples; ++k) {
      if (k >= 0) called[k] = 1;
    }
  }
  const auto outputs = audio_outputs();
  for (size_t o = 0; o < outputs.size(); ++o) {
    float* b = instance_->buffer(outputs[o]);
    const std::string& name = instance_->pin(outputs[o]).name;
    const std::string pin = "output \"" + name + "\" sample ";
    // A pin named in not_finite_allowed skips only the finite test; it still gets the subnormal
    // test.
    const bool finite = expect.finite && std::find(expect.not_finite_allowed.begin(),
                                                   expect.not_finite_allowed.end(), name) ==
                                             expect.not_finite_allowed.end();
    for (int32_t k = 0; k < samples; ++k) {
      // Samples outside the called stretches, and marker samples, get the saved value back, so the
      // buffer carries no marker into later blocks; only a marker in a called sample is a finding,
      // and only when `written` is demanded.
      if (!called[k] || IsMarker(b[k])) {
        if (called[k] && expect.written) Fail(where + pin + std::to_string(k) + " not written");
        b[k] = saved_[o][k];
        continue;
      }
      if (finite && !std::isfinite(b[k])) {
        Fail(where + pin + std::to_string(k) + " is " + std::to_string(b[k]));
      } else if (expect.normal && std::fpclassify(b[k]) == FP_SUBNORMAL) {
        Fail(where + pin + std::to_string(k) + " is subnormal");
      }
    }
  }
}

void CheckedInstance::Block(int32_t samples, const char* context) {
  if (!valid() || !instance_->is_open()) return;
  const size_t first = instance_->checks()->process_calls().size();
  BeforeCall(samples);
  instance_->process_block(samples);
  AfterCall(samples, first, context);
  // Trimming after the check keeps `first` valid for this call's entries.
  if (instance_->checks()->process_calls().size() > kCallLogLimit) instance_->checks()->clear_logs();
}

void CheckedInstance::Stretch(int32_t start, int32_t count, const char* context) {
  if (!valid() || !instance_->is_open() || single_entry_) return;
  const size_t first = instance_->checks()->process_calls().size();
  const int32_t end = start + count;
  // The checks cover samples 0 to end, so samples before `start` are marked, then restored as not
  // called.
  BeforeCall(end);
  instance_->call_process(start, count);
  AfterCall(end, first, context);
}

bool CheckedInstance::ZeroLength(int32_t start, const char* context) {
  if (!valid() || !instance_->is_open()) return false;
  // Block() trims a long call log after its call; trim it now so that the call stays visible.
  if (instance_->checks()->process_calls().size() >= kCallLogLimit) instance_->checks()->clear_logs();
  const size_t first = instance_->checks()->process_calls().size();
  // A two-entry module gets its empty stretch at `start`; a single-entry
  // module's process-block call has no offset.
  if (single_entry_) {
    Block(0, context);
  } else {
    Stretch(start, 0, context);
  }
  const auto& calls = instance_->checks()->process_calls();
  // True only when a new call was logged and the last one had count 0; a host that skipped the
  // empty call gives false.
  return calls.size() > first && calls.back().count == 0;
}

const char* SignalName(Signal s) {
  switch (s) {
    case Signal::Silence: return "silence";
    case Signal::Dc: return "DC";
    case Signal::Noise: return "full-scale noise";
    case Signal::LoudNoise: return "+20 dB noise";
    case Signal::Nyquist: return "Nyquist sine";
    case Signal::Denormal: return "denormals";
    case Signal::Huge: return "+huge";
    case Signal::NegHuge: return "-huge";
    case Signal::Inf: return "+infinity";
    case Signal::NegInf: return "-infinity";
    case Signal::NaN: return "NaN";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// Leaves out LoudNoise, Huge, NegHuge, Inf, NegInf and NaN.
bool SignalInRange(Signal s) {
  return s == Signal::Silence || s == Signal::Dc || s == Signal::Noise || s == Signal::Nyquist ||
         s == Signal::Denormal;
}

// phase is the sample position at the buffer's start, so Nyquist and Denormal keep alternating
// across buffers: with phase 3, sample 0 is -1.
void FillSignal(float* b, int32_t n, Signal s, std::mt19937_64& rng, uint64_t phase) {
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  for (int32_t k = 0; k < n; ++k) {
    float v = 0.0f;
    switch (s) {
      case Signal::Silence: v = 0.0f; break;
      case Signal::Dc: v = 0.5f; break;
      case Signal::Noise: v = uni(rng); break;
      case Signal::LoudNoise: v = 10.0f * uni(rng); break;
      case Signal::Nyquist: v = ((phase + k) & 1) ? -1.0f : 1.0f; break;
      // 1e-40 lies below the smallest normal float, about 1.18e-38, so each sample is subnormal.
      case Signal::Denormal: v = ((phase + k) & 1) ? -1.0e-40f : 1.0e-40f; break;
      // Near the float maximum of about 3.4e38, so any gain above about 1.13 overflows to
      // infinity.
      case Signal::Huge: v = 3.0e38f; break;
      case Signal::NegHuge: v = -3.0e38f; break;
      case Signal::Inf: v = INFINITY; break;
      case Signal::NegInf: v = -INFINITY; break;
      case Signal::NaN: v = NAN; break;
    }
    b[k] = v;
  }
}

}  // namespace tqvalidate
