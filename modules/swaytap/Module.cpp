// Swaytap: texts, pin table, delay-line sizing, the feedback coefficient and the delay loop.
#include "Module.h"

#include <cmath>
#include <cstdlib>

#include "tq_main_entry.h"
#include "tap_loop.h"
#include "tq_pin_table.h"

TQ_DEFINE_MAIN_ENTRY(swaytap::Module)

namespace swaytap {

namespace {

constexpr int32_t kOutputPin = 4;
constexpr int32_t kMaxDelayPin = 5;
constexpr int32_t kPinCount = 6;
constexpr double kMaxSeconds = 10.0;
// The line never exceeds 2^30 samples, so two indices below it add up
// within 32 bits; only sample rates above 107 MHz reach the limit.
constexpr double kMaxLineLength = 1073741824.0;
constexpr float kMinCorner = 20.0f;

const char kUniqueId[] = "Swaytap v0.6";
const char kName[] = "Swaytap";
static_assert(sizeof kUniqueId <= TQ_MAIN_TEXT_ROOM, "the id fits the host's text room");

// Samples in the line: trunc(rate * seconds), at least 1 (also for NaN), at
// most ten seconds. Computed in double so that no value overflows the
// integer conversion. Below 0.1 Hz (and for negative rates) ten seconds are
// less than one sample: the line keeps one sample then too, since the sample
// loop needs at least one slot to advance.
int32_t LineLength(float rate, float seconds) {
  double n = std::trunc(static_cast<double>(rate) * static_cast<double>(seconds));
  if (!(n >= 1.0)) n = 1.0;
  if (static_cast<double>(rate) * kMaxSeconds < n) n = std::trunc(static_cast<double>(rate)) * kMaxSeconds;
  if (!(n >= 1.0)) n = 1.0;
  if (!(n <= kMaxLineLength)) n = kMaxLineLength;
  return static_cast<int32_t>(n);
}

// The corner frequency for "Cut" (1.0 = 10 V), 440 Hz at 0.5, each volt an octave.
float CornerFrequency(float cut) {
  const float volts = cut * 10.0f;
  const float octaves = volts - 5.0f;
  const float power = static_cast<float>(std::pow(2.0, static_cast<double>(octaves)));
  return power * 440.0f;
}

// Limits f to [20, nyquist]. The clamp comes first so that the formula's
// float steps never see a huge or infinite f; inside the range the result
// is exactly the formula's.
float LimitCorner(float f, float nyquist) {
  if (!(f >= kMinCorner)) f = kMinCorner;
  if (f > nyquist) f = nyquist;
  const float sum = (kMinCorner + nyquist) + std::fabs(f - kMinCorner);
  return (sum - std::fabs(f - nyquist)) * 0.5f;
}

// One-pole coefficient a = b - sqrt(b^2 - 1), b = 2 - cos(2 f / rate).
// A sample rate of 0, infinity or NaN makes theta infinite or NaN and leaves
// no coefficient: the feedback path then stays unfiltered (a = 0), as it is
// before "Cut" first changes. Every finite non-zero rate, negative ones
// included, gives a finite coefficient.
float LowPassCoefficient(float cut, float two_over_rate, float nyquist) {
  const float f = LimitCorner(CornerFrequency(cut), nyquist);
  const float theta = f * two_over_rate;
  const float b = static_cast<float>(2.0 - std::cos(static_cast<double>(theta)));
  const float root_arg = static_cast<float>(static_cast<double>(b) * b - 1.0);
  const float a = static_cast<float>(static_cast<double>(b) - std::sqrt(static_cast<double>(root_arg)));
  return std::isfinite(a) ? a : 0.0f;
}

}  // namespace

Module::Module(TQMainHostCallback host_callback) : TQModule_base(host_callback) {}

Module::~Module() { FreeLine(); }

bool Module::GetUniqueId(char* text) { return CopyText(text, kUniqueId); }
bool Module::GetName(char* text) { return CopyText(text, kName); }

bool Module::GetPinProperties(int32_t index, TQPinProperties* props) {
  const TQPinRow rows[kPinCount] = {
      // variable      direction     datatype    name               default  range        flags  reserved
      {&in_audio,      DR_IN,        DT_FSAMPLE, "Input",           "0",     kKeep,       kKeep, kKeep},
      {&in_modulation, DR_IN,        DT_FSAMPLE, "Modulation",      "0",     "5,-5,5,-5", kKeep, kKeep},
      {&in_cut,        DR_IN,        DT_FSAMPLE, "Cut",             "10",    kKeep,       kKeep, kKeep},
      {&in_feedback,   DR_IN,        DT_FSAMPLE, "Feedback",        "0",     kKeep,       kKeep, kKeep},
      {&out_signal,    DR_OUT,       DT_FSAMPLE, "Output",          kKeep,   kKeep,       kKeep, kKeep},
      {&max_delay,     DR_PARAMETER, DT_FLOAT,   "Max Delay (sec)", "0.250", kKeep,       kKeep, kKeep},
  };
  return TQFillPinProperties(rows, index, props);
}

void Module::Open() {
  SetProcessFunction(&Module::process_delay);
  TQModule_base::Open();
  AllocateLine();
  const float rate = SampleRate();
  last_cut = 1.0f;
  lp_coef = 0.0f;
  lp_state = 0.0f;
  two_over_rate = static_cast<float>(2.0 / static_cast<double>(rate));
  nyquist = static_cast<float>(static_cast<double>(rate) / 2.0);
  if (tqse::TQPin* out = getPin(kOutputPin)) out->TransmitStatusChange(SampleClock(), ST_STREAMING);
}

void Module::Close() { FreeLine(); }

void Module::OnPinChange(tqse::TQPin* pin) {
  if (pin->getIndex() == kMaxDelayPin) AllocateLine();
}

void Module::FreeLine() {
  std::free(delay_buffer);
  delay_buffer = nullptr;
}

void Module::AllocateLine() {
  FreeLine();
  buffer_length = LineLength(SampleRate(), max_delay);
  // Zeroed; null when the heap refuses, and then the module is silent.
  // calloc rather than an array new: on 32-bit targets a new-expression for
  // more than 2 GB throws even in its nothrow form, and no exception may
  // reach the host.
  delay_buffer = static_cast<float*>(std::calloc(static_cast<size_t>(buffer_length), sizeof(float)));
  write_index = 0;
}

void Module::process_delay(int32_t start, int32_t count) {
  if (in_audio == nullptr || in_modulation == nullptr || in_cut == nullptr || in_feedback == nullptr ||
      out_signal == nullptr) {
    return;
  }
  const float cut = in_cut[start];
  if (cut == cut && cut != last_cut) {  // a NaN never counts as a change
    last_cut = cut;
    lp_coef = LowPassCoefficient(cut, two_over_rate, nyquist);
  }
  float* out = out_signal + start;
  if (delay_buffer == nullptr) {
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
    return;
  }
  const float* input = in_audio + start;
  const float* modulation = in_modulation + start;
  const float* feedback = in_feedback + start;
  float* const line = delay_buffer;
  const int32_t n = buffer_length;
  const LowPass lp = {lp_coef, 1.0 - static_cast<double>(lp_coef)};
  float state = lp_state;
  int32_t w = write_index;
  TapSlots slots;
  // Chunks end where the write slot wraps, so that inside one the write
  // slots are consecutive.
  for (int32_t done = 0; done < count;) {
    int32_t len = count - done;
    if (len > kChunk) len = kChunk;
    if (len > n - w) len = n - w;
    FillTapSlots(slots, modulation + done, len, n, w);
    state = TapChunk(slots, line, line + w, input + done, feedback + done, out + done, len, lp, state);
    done += len;
    w += len;
    if (w == n) w = 0;
  }
  lp_state = state;
  write_index = w;
}

}  // namespace swaytap
