// Dcblock: pin table, status handling, coefficient and process functions of the SDK's example module.
#include "Module.h"

#include <cmath>

#include "tq_entry.h"
#include "tq_pin_table.h"

namespace {

// These indexes follow the order of the rows in GetPinProperties, and the status handling looks
// pins up by them.
constexpr int32_t kInputPin = 0;
constexpr int32_t kCornerPin = 1;
constexpr int32_t kOutputPin = 2;
constexpr int32_t kPinCount = 3;

constexpr double kCornersHz[] = {5.0, 10.0, 20.0};
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSettledRatio = 1.0e-6;     // -120 dB
constexpr double kDenormalGuard = 1.0e-18;  // smaller feedback values become 0

const TQModuleInfo kInfo = {
    "Dcblock",
    "TQ Dcblock example",
    "Dcblock - removes the DC offset of a signal (5, 10 or 20 Hz high-pass).\n"
    "The example module of the TQ module SDK.",
    true,
};

}  // namespace

TQ_DEFINE_ENTRY_POINTS(Module, TQNoGui, kInfo)

Module::Module(TQHostCallback host_callback, int32_t host_context)
    : TQModule_base(host_callback, host_context) {}

bool Module::GetPinProperties(int32_t index, TQPinProperties* props) {
  // The row order is the pin order: Input, Corner, Output must stay at 0, 1 and 2.
  const TQPinRow rows[kPinCount] = {
      // variable   direction datatype    name      default  extra               flags reserved
      {&in_signal,  DR_IN,    DT_FSAMPLE, "Input",  "0",     nullptr,            0,    kKeep},
      {&corner,     DR_IN,    DT_ENUM,    "Corner", "1",     "5 Hz,10 Hz,20 Hz", 0,    kKeep},
      {&out_signal, DR_OUT,   DT_FSAMPLE, "Output", nullptr, nullptr,            0,    kKeep},
  };
  return TQFillPinProperties(rows, index, props);
}

void Module::Open() {
  TQModule_base::Open();
  x1 = 0.0f;
  y1 = 0.0f;
  // The pole is recomputed here so that it uses the sample rate in force at open.
  UpdateCoefficient();
  SetProcessFunction(&Module::process_filter);
}

void Module::UpdateCoefficient() {
  // Any out-of-range list entry falls back to 10 Hz, so kCornersHz is never indexed past its end.
  const int32_t choice = corner >= 0 && corner <= 2 ? corner : 1;
  // A rate of zero or less is replaced by 44100 so the division and the logarithm stay finite.
  const double rate = SampleRate() > 0.0f ? static_cast<double>(SampleRate()) : 44100.0;
  pole = std::exp(-kTwoPi * kCornersHz[choice] / rate);
  // R^n = 1e-6 gives n = ln(1e-6) / ln R. At 10 Hz and 44100 Hz, ln R = -0.0014248, so n =
  // ceil(9696.7) = 9697 samples.
  settle_samples = static_cast<int32_t>(std::ceil(std::log(kSettledRatio) / std::log(pole)));
}

void Module::OnPinStatusChange(TQPin*) {
  // The corner may have changed with this notification.
  UpdateCoefficient();
  // The pins are checked against PinCount because the host may keep fewer pins than the module
  // describes.
  TQPin* input = PinCount() > kInputPin ? getPin(kInputPin) : nullptr;
  TQPin* output = PinCount() > kOutputPin ? getPin(kOutputPin) : nullptr;
  const bool streaming = input != nullptr && input->getStatus() == ST_STREAMING;
  if (output != nullptr) output->TransmitStatusChange(SampleClock(), streaming ? ST_STREAMING : ST_ONE_OFF);
  if (streaming) {
    SetProcessFunction(&Module::process_filter);
    return;
  }
  // Every non-streaming notification restarts the full tail count.
  settle_count = settle_samples;
  SetProcessFunction(&Module::process_settle);
}

void TQ_CDECL Module::process_filter(int32_t start, int32_t count) {
  if (in_signal == nullptr || out_signal == nullptr) return;
  const float* in = in_signal + start;
  float* out = out_signal + start;
  const double r = pole;
  // The memories are copied into locals for the loop and written back once at the end.
  float x_prev = x1;
  float y_prev = y1;
  for (int32_t i = 0; i < count; ++i) {
    const float x = in[i];
    const double y = static_cast<double>(x) - x_prev + r * y_prev;
    // A y far below the guard is absorbed by the sum, so the subtraction leaves exactly 0 and no
    // denormal reaches y_prev.
    const float stored = static_cast<float>((y + kDenormalGuard) - kDenormalGuard);
    out[i] = stored;
    x_prev = x;
    y_prev = stored;
  }
  // A non-finite sample must not stay in the memories for good.
  x1 = std::isfinite(x_prev) ? x_prev : 0.0f;
  y1 = std::isfinite(y_prev) ? y_prev : 0.0f;
}

void TQ_CDECL Module::process_settle(int32_t start, int32_t count) {
  process_filter(start, count);
  // A zero-length call leaves the count alone.
  if (count > 0) settle_count -= count;
  if (settle_count > 0) return;
  // The tail is 120 dB down: from here on exactly 0.
  y1 = 0.0f;
  static_count = BlockSize();
  SetProcessFunction(&Module::process_zeros_then_sleep);
}

void TQ_CDECL Module::process_zeros_then_sleep(int32_t start, int32_t count) {
  if (out_signal == nullptr) return;
  float* out = out_signal + start;
  for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
  // The previous input keeps following the signal, so the x - x1 term has no jump when filtering
  // resumes.
  if (in_signal != nullptr && count > 0) x1 = in_signal[start + count - 1];
  CountDownToSleep(static_count, count);
}
