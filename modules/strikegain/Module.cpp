// Strikegain: pin table, output status logic and the velocity blend.
#include "Module.h"

#include "tq_entry.h"
#include "tq_pin_table.h"

namespace {

constexpr int32_t kAudioInPin = 0;
constexpr int32_t kSensitivityPin = 2;
constexpr int32_t kAudioOutPin = 3;
constexpr int32_t kPinCount = 4;

// The "Velocity Sens" sample at which the gain follows the velocity fully.
constexpr float kFullSensitivity = 0.7f;

const TQModuleInfo kInfo = {
    "Strikegain",
    "Strikegain",
    "Strikegain by the TQ module team\n\nhttps://tq-modules.example/contact",
    true,
};

}  // namespace

TQ_DEFINE_ENTRY_POINTS(Module, TQNoGui, kInfo)

Module::Module(TQHostCallback host_callback, int32_t host_context)
    : TQModule_base(host_callback, host_context) {}

bool Module::GetPinProperties(int32_t index, TQPinProperties* props) {
  const TQPinRow rows[kPinCount] = {
      // variable       direction datatype    name             default extra      flags reserved
      {&in_audio,       DR_IN,    DT_FSAMPLE, "Audio In",      "0",    kKeep,     0,    kKeep},
      {&in_velocity,    DR_IN,    DT_FSAMPLE, "Velocity In",   "0",    kKeep,     0,    kKeep},
      {&in_sensitivity, DR_IN,    DT_FSAMPLE, "Velocity Sens", "0",    "7,0,7,0", 0,    kKeep},
      {&out_audio,      DR_OUT,   DT_FSAMPLE, "Audio Out",     kKeep,  kKeep,     0,    kKeep},
  };
  return TQFillPinProperties(rows, index, props);
}

bool Module::HasAllPins() const { return PinCount() >= kPinCount; }

void Module::Open() {
  TQModule_base::Open();
  if (!HasAllPins()) {
    // Without its output pin there is nothing to announce or compute.
    SetProcessFunction(&Module::process_silence);
    return;
  }
  SetProcessFunction(&Module::process_amplify);
  read_sensitivity();
  set_output_status(ST_STREAMING);
}

void Module::read_sensitivity() {
  const double value = getPin(kSensitivityPin)->getValueFloat();
  sensitivity = static_cast<float>(value / static_cast<double>(kFullSensitivity));
}

void Module::set_output_status(int32_t status) {
  getPin(kAudioOutPin)->TransmitStatusChange(SampleClock(), status);
  if (status < ST_STREAMING) {
    static_count = BlockSize();
    SetProcessFunction(&Module::process_amplify_then_sleep);
  } else {
    SetProcessFunction(&Module::process_amplify);
  }
}

// True when "Audio In" is not streaming and its current sample is exactly 0.0.
bool Module::audio_in_is_silent() {
  TQPin* audio = getPin(kAudioInPin);
  return audio->getStatus() < ST_STREAMING && audio->getValueFloat() == 0.0f;
}

void Module::OnPinStatusChange(TQPin* pin) {
  if (!HasAllPins()) return;
  switch (pin->getIndex()) {
    case kAudioInPin:
      set_output_status(audio_in_is_silent() ? ST_ONE_OFF : ST_STREAMING);
      break;
    case kSensitivityPin:
      read_sensitivity();
      break;
    default:
      break;  // "Velocity In" is read per sample; its status changes nothing
  }
}

void TQ_CDECL Module::process_amplify(int32_t start, int32_t count) {
  const float* velocity = in_velocity + start;
  const float* audio = in_audio + start;
  float* out = out_audio + start;
  const float s = sensitivity;
  // q = 1 - s, rounded to single precision, the same for every sample.
  const double q = static_cast<float>(1.0 - static_cast<double>(s));
  for (int32_t i = 0; i < count; ++i) {
    // The float product is the exact product rounded to single precision.
    const float p = velocity[i] * s;
    out[i] = static_cast<float>((static_cast<double>(p) + q) * static_cast<double>(audio[i]));
  }
  if (audio_in_is_silent()) set_output_status(ST_ONE_OFF);
}

void TQ_CDECL Module::process_amplify_then_sleep(int32_t start, int32_t count) {
  process_amplify(start, count);
  CountDownToSleep(static_count, count);
}

void TQ_CDECL Module::process_silence(int32_t start, int32_t count) {
  if (out_audio == nullptr) return;
  float* out = out_audio + start;
  for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
}
