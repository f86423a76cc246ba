// Ringloop: pin table, status handling, control reading and the two-stage loop.
#include "Module.h"

#include <math.h>

#include "tq_entry.h"
#include "tq_pin_table.h"

namespace {

constexpr int kInputPin = 0;
constexpr int kOutputPin = 3;
constexpr int kPinCount = 4;
constexpr float kMaxCoefficient = 0.99f;  // bits 0x3F7D70A4
constexpr float kMaxResonance = 0.99f;

const TQModuleInfo kInfo = {
    "Ringloop",
    "Ringloop",
    "Ringloop 1.0\nby the TQ module team, https://tq-modules.example",
    true,
};

}  // namespace

TQ_DEFINE_ENTRY_POINTS(Module, TQNoGui, kInfo)

Module::Module(TQHostCallback host_callback, int32_t host_context)
    : TQModule_base(host_callback, host_context) {}

bool Module::GetPinProperties(int32_t index, TQPinProperties* props) {
  // The host's record is filled in place: every field is written, the
  // unused ones as 0.
  const TQPinRow rows[kPinCount] = {
      // variable     direction datatype    name         default  extra    flags reserved
      {&in_audio,     DR_IN,    DT_FSAMPLE, "Input",     "0",     nullptr, 0,    0},
      {&in_pitch,     DR_IN,    DT_FSAMPLE, "Pitch",     "5",     nullptr, 0,    0},
      {&in_resonance, DR_IN,    DT_FSAMPLE, "Resonance", "5",     nullptr, 0,    0},
      {&out_signal,   DR_OUT,   DT_FSAMPLE, "Output",    nullptr, nullptr, 0,    0},
  };
  return TQFillPinProperties(rows, index, props);
}

void Module::Open() {
  stage1 = 0.0f;
  stage2 = 0.0f;
  TQModule_base::Open();
  SetProcessFunction(&Module::process_filter);
}

void Module::OnPinStatusChange(TQPin*) {
  if (FollowSettlingInput(kInputPin, kOutputPin, static_count)) {
    SetProcessFunction(&Module::process_filter);
  } else {
    SetProcessFunction(&Module::process_filter_then_sleep);
  }
}

void Module::ReadControls(int32_t start) {
  float c = in_pitch[start];
  if (!(c > 0.0f)) c = 0.0f;  // NaN included
  if (c >= kMaxCoefficient) c = kMaxCoefficient;
  float r = in_resonance[start];
  if (r >= kMaxResonance) r = kMaxResonance;  // no lower limit
  coefficient = c;
  resonance = r;
  feedback = static_cast<float>(static_cast<double>(r) + static_cast<double>(r) / (1.0 - c));
}

void TQ_CDECL Module::process_filter(int32_t start, int32_t count) {
  if (in_audio == nullptr || in_pitch == nullptr || in_resonance == nullptr ||
      out_signal == nullptr || count <= 0) {
    return;  // a call without samples uses no control value
  }
  ReadControls(start);
  const float* input = in_audio + start;
  float* out = out_signal + start;
  const double c = coefficient;
  const double fb = feedback;
  float s1 = stage1;
  float s2 = stage2;
  for (int32_t i = 0; i < count; ++i) {
    s1 = static_cast<float>(s1 + c * ((static_cast<double>(input[i]) - s1) + fb * (static_cast<double>(s1) - s2)));
    s2 = static_cast<float>(s2 + c * (static_cast<double>(s1) - s2));
    out[i] = s2;
  }
  stage1 = s1;
  stage2 = s2;
  ClearStagesIfNotFinite();
}

void TQ_CDECL Module::process_filter_then_sleep(int32_t start, int32_t count) {
  process_filter(start, count);
  CountDownToSleep(static_count, count);
}

void Module::ClearStagesIfNotFinite() {
  // Without this a NaN or an overflow would keep the output at NaN until the
  // module is opened again.
  if (isfinite(stage1) && isfinite(stage2)) return;
  stage1 = 0.0f;
  stage2 = 0.0f;
}
