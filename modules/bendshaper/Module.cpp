// Bendshaper: description, pin table, input reports and the choice of process function.
#include "Module.h"

#include "GuiModule.h"
#include "tq_entry.h"
#include "tq_pin_table.h"

namespace {

constexpr int32_t kSignalPin = 0;
constexpr int32_t kGainPin = 1;
constexpr int32_t kWarpPin = 2;
constexpr int32_t kOutputPin = 4;
constexpr int32_t kPinCount = 5;
constexpr int16_t kWarpModeCount = 20;  // "A" to "R"

// "Warp Mode" entries: "A" to "R" are 0 to 19.
const char kWarpModeList[] = "A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P1,P2,Q1,Q2,R,Bypass=-1,Off=-2";

// Stored for a streaming input: neither 0 nor 1, so no static shortcut applies.
constexpr float kStreamingMarker = 2.0f;

const TQModuleInfo kInfo = {
    "Bendshaper",
    "Bendshaper_2003",
    "Bendshaper - an adaptive waveshaper by the TQ module team, https://tq-modules.example\n"
    "\n"
    "WARNING: this module can produce extremely loud signals.\n"
    "Pre-gain input: unity at 10 V.\n"
    "Warp depth: -100 to +100; 0 leaves the signal as it is.\n"
    "Many warping modes, including saturation and overdrive variants.\n"
    "Adaptive CPU processing: the module works out which inputs stream and skips\n"
    "the work that does not change the result, to save processor time.",
    false,  // sdk_version is written for index 0 only
};

}  // namespace

TQ_DEFINE_ENTRY_POINTS(Module, GuiModule, kInfo)

Module::Module(TQHostCallback host_callback, int32_t host_context)
    : TQModule_base(host_callback, host_context) {}

bool Module::GetPinProperties(int32_t index, TQPinProperties* props) {
  const TQPinRow rows[kPinCount] = {
      // variable   direction datatype    name               default  range or list        flags  reserved
      {&in_signal,  DR_IN,    DT_FSAMPLE, "Signal_In",       kKeep,   kKeep,               kKeep, kKeep},
      {&in_gain,    DR_IN,    DT_FSAMPLE, "Pre_Gain (U=10)", "10.00", "20,0,20,0",         kKeep, kKeep},
      {&in_warp,    DR_IN,    DT_FSAMPLE, "Warp:+/-100",     "0.00",  "100,-100,100,-100", kKeep, kKeep},
      {&warp_mode,  DR_IN,    DT_ENUM,    "Warp Mode",       "0",     kWarpModeList,       kKeep, kKeep},
      {&out_signal, DR_OUT,   DT_FSAMPLE, "Out",             kKeep,   kKeep,               kKeep, kKeep},
  };
  return TQFillPinProperties(rows, index, props);
}

void Module::Open() {
  TQModule_base::Open();
  block_size = BlockSize();
  forms.ChooseAtOpen();
  // A host that keeps fewer pins than described leaves the output without a
  // pin; the module then transmits nothing (and its buffers stay unbound).
  output_pin = PinCount() > kOutputPin ? getPin(kOutputPin) : nullptr;
}

void Module::record_input(TQPin* pin, float& value, int32_t& streaming) {
  if (pin->getStatus() == ST_STREAMING) {
    value = kStreamingMarker;
    streaming = 1;
  } else {
    value = pin->getValueFloat();
    streaming = 0;
  }
}

void Module::OnPinStatusChange(TQPin* pin) {
  switch (pin->getIndex()) {
    case kSignalPin:
      record_input(pin, signal_value, signal_streaming);
      if (warp_mode != kOff) select_process();
      break;
    case kGainPin:
      // "Off" and "Bypass" do not look at the gain or the warp depth.
      record_input(pin, gain_value, gain_streaming);
      if (warp_mode >= 0) select_process();
      break;
    case kWarpPin:
      record_input(pin, warp_value, warp_streaming);
      if (warp_mode >= 0) select_process();
      break;
    default:  // "Warp Mode"
      select_process();
      break;
  }
}

Module::Process Module::choose_process(int32_t* status) const {
  *status = ST_ONE_OFF;
  if (warp_mode == kOff) return &Module::process_off;
  if (warp_mode == kBypass) {
    if (signal_streaming) *status = ST_STREAMING;
    return &Module::process_copy;
  }
  // No list entry gives another value, but a stored patch or a host can:
  // treat it like "Off" (silence, then sleep) rather than pass the signal.
  if (warp_mode < 0 || warp_mode >= kWarpModeCount) return &Module::process_off;
  // A static zero input or gain silences every mode, even "K" and "L" whose
  // curves are not 0 at P = 0. The product of two floats is exact in double.
  if (static_cast<double>(signal_value) * static_cast<double>(gain_value) == 0.0) {
    return &Module::process_off;
  }
  if (signal_streaming || gain_streaming || warp_streaming) *status = ST_STREAMING;
  // A static zero warp leaves every mode's output equal to P.
  if (warp_value == 0.0f) return gain_value == 1.0f ? &Module::process_copy : &Module::process_gain_only;
  if (warp_streaming || gain_streaming) return &Module::process_warp_streaming;
  if (gain_value == 1.0f) return &Module::process_warp_unity;
  return &Module::process_warp_static;
}

void Module::select_process() {
  int32_t status = ST_ONE_OFF;
  SetProcessFunction(choose_process(&status));
  if (output_pin != nullptr) output_pin->TransmitStatusChange(SampleClock(), status);
  sleep_enabled = status != ST_STREAMING ? 1 : 0;
  static_count = block_size;
}
