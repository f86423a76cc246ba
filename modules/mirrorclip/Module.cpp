// Mirrorclip: pin table, status handling and the choice of fold loop.
#include "Module.h"

#include "fold.h"
#include "tq_entry.h"
#include "tq_pin_table.h"

namespace {

// Pin indices follow the row order of the table in GetPinProperties: Mode 0, Input 1, Gain 2,
// Output 3; kPinCount sizes that table.
constexpr int32_t kInputPin = 1;
constexpr int32_t kOutputPin = 3;
constexpr int32_t kPinCount = 4;

// Mode values follow the order of the enum list "0dB,-6dB".
constexpr int16_t kMode0dB = 0;
constexpr int16_t kModeMinus6dB = 1;

const TQModuleInfo kInfo = {
    "Mirrorclip",
    "Mirrorclip",
    "Mirrorclip - foldback distortion by the TQ module team",
    true,
};

}  // namespace

TQ_DEFINE_ENTRY_POINTS(Module, TQNoGui, kInfo)

Module::Module(TQHostCallback host_callback, int32_t host_context)
    : TQModule_base(host_callback, host_context) {}

bool Module::GetPinProperties(int32_t index, TQPinProperties* props) {
  // The row order fixes each pin's index, so it must stay in step with kInputPin, kOutputPin and
  // kPinCount.
  const TQPinRow rows[kPinCount] = {
      // variable   direction datatype    name      default  extra          flags reserved
      {&mode,       DR_IN,    DT_ENUM,    "Mode",   "1",     "0dB,-6dB",    0,    kKeep},
      {&in_signal,  DR_IN,    DT_FSAMPLE, "Input",  "0",     nullptr,       0,    kKeep},
      {&in_gain,    DR_IN,    DT_FSAMPLE, "Gain",   "14",    "38,14,38,14", 0,    kKeep},
      {&out_signal, DR_OUT,   DT_FSAMPLE, "Output", nullptr, nullptr,       0,    kKeep},
  };
  return TQFillPinProperties(rows, index, props);
}

// The loop form is chosen before any process function can call Pick. The 0 dB function runs from
// open whatever Mode holds, until the first notification.
void Module::Open() {
  forms.ChooseAtOpen();
  TQModule_base::Open();
  SetProcessFunction(&Module::process_0db);
}

// Mode is read only here, so a new value takes effect at the next notification on any pin.
void Module::OnPinStatusChange(TQPin*) {
  // Only "Input" decides.
  if (FollowSettlingInput(kInputPin, kOutputPin, static_count)) {
    if (mode == kMode0dB) SetProcessFunction(&Module::process_0db);
    if (mode == kModeMinus6dB) SetProcessFunction(&Module::process_minus6db);
    return;  // any other mode value keeps the current function
  }
  // A settled input runs the 0 dB formula whatever the mode, counting static_count down toward the
  // sleep request.
  SetProcessFunction(&Module::process_0db_then_sleep);
}

void TQ_CDECL Module::process_0db(int32_t start, int32_t count) {
  // A host that keeps fewer pins leaves some pointers null; the call then writes nothing.
  if (in_signal == nullptr || in_gain == nullptr || out_signal == nullptr) return;
  // Pick returns the plain or AVX2 loop per the choice made at open. Both give the same bits, so
  // the choice never changes the output.
  forms.Pick(&mirrorclip::FoldStretch<false>, &mirrorclip::FoldStretchWide<false>)(
      in_signal + start, in_gain + start, out_signal + start, count);
}

void TQ_CDECL Module::process_minus6db(int32_t start, int32_t count) {
  if (in_signal == nullptr || in_gain == nullptr || out_signal == nullptr) return;
  forms.Pick(&mirrorclip::FoldStretch<true>, &mirrorclip::FoldStretchWide<true>)(
      in_signal + start, in_gain + start, out_signal + start, count);
}

void TQ_CDECL Module::process_0db_then_sleep(int32_t start, int32_t count) {
  // The samples are written before counting, so the call that completes the count still produces
  // its output.
  process_0db(start, count);
  CountDownToSleep(static_count, count);
}
