// Quicksum: pin table, status handling and the mixing loop.
#include "Module.h"

#include "mix.h"
#include "tq_entry.h"
#include "tq_pin_table.h"

namespace {

// Index of the third row, "Output", in GetPinProperties.
constexpr int kOutputPin = 2;

const TQModuleInfo kInfo = {
    "Quicksum",
    "Quicksum",
    "Quicksum - a two-input mixer by the TQ module team, https://tq-modules.example",
    true,
};

}  // namespace

TQ_DEFINE_ENTRY_POINTS(Module, TQNoGui, kInfo)

Module::Module(TQHostCallback host_callback, int32_t host_context)
    : TQModule_base(host_callback, host_context) {}

bool Module::GetPinProperties(int32_t index, TQPinProperties* props) {
  // Both inputs share the name "Input", so only their index tells them apart. The flags are
  // written as 0, while the reserved word keeps the caller's value.
  const TQPinRow rows[] = {
      // variable   direction datatype    name      default extra    flags reserved
      {&in_signal1, DR_IN,    DT_FSAMPLE, "Input",  "0",    nullptr, 0,    kKeep},
      {&in_signal2, DR_IN,    DT_FSAMPLE, "Input",  "0",    nullptr, 0,    kKeep},
      {&out_signal, DR_OUT,   DT_FSAMPLE, "Output", "0",    nullptr, 0,    kKeep},
  };
  return TQFillPinProperties(rows, index, props);
}

void Module::Open() {
  // The loop form is picked once here, so that process_mix only calls forms.Pick.
  forms.ChooseAtOpen();
  TQModule_base::Open();
  SetProcessFunction(&Module::process_mix);
}

void Module::OnPinStatusChange(TQPin*) {
  TQPin* out = getPin(kOutputPin);
  // Any pin's report re-declares the output streaming at the current clock. getPin can return
  // null, which skips the transmission.
  if (out != nullptr) out->TransmitStatusChange(SampleClock(), ST_STREAMING);
  // The host in the tests counts no new change when the same function is set again.
  SetProcessFunction(&Module::process_mix);
}

void TQ_CDECL Module::process_mix(int32_t start, int32_t count) {
  // If any buffer is unbound, the call writes nothing.
  if (in_signal1 == nullptr || in_signal2 == nullptr || out_signal == nullptr) return;
  const float* a = in_signal1 + start;
  const float* b = in_signal2 + start;
  float* out = out_signal + start;
  forms.Pick(&quicksum::Mix, &quicksum::MixWide)(a, b, out, count);
}
