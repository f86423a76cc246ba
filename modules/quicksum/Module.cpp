// Quicksum: pin table, status handling and the mixing loop.
#include "Module.h"

#include "mix.h"
#include "tq_entry.h"

namespace {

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
  struct Row { float** variable; int32_t direction; const char* name; };
  const Row rows[] = {
      // variable     direction  name
      {&in_signal1,   DR_IN,     "Input"},
      {&in_signal2,   DR_IN,     "Input"},
      {&out_signal,   DR_OUT,    "Output"},
  };
  if (index < 0 || index >= 3) return false;
  props->variable_ptr = rows[index].variable;
  props->direction = rows[index].direction;
  props->datatype = DT_FSAMPLE;
  props->name = rows[index].name;
  props->default_value = "0";
  props->datatype_extra = nullptr;
  props->flags = 0;
  return true;
}

void Module::Open() {
  wide = TQCanRunWide();
  TQModule_base::Open();
  SetProcessFunction(&Module::process_mix);
}

void Module::OnPinStatusChange(TQPin*) {
  TQPin* out = getPin(kOutputPin);
  if (out != nullptr) out->TransmitStatusChange(SampleClock(), ST_STREAMING);
  SetProcessFunction(&Module::process_mix);
}

void TQ_CDECL Module::process_mix(int32_t start, int32_t count) {
  if (in_signal1 == nullptr || in_signal2 == nullptr || out_signal == nullptr) return;
  const float* a = in_signal1 + start;
  const float* b = in_signal2 + start;
  float* out = out_signal + start;
#if TQ_HAVE_WIDE
  if (wide) {
    quicksum::MixWide(a, b, out, count);
    return;
  }
#endif
  quicksum::Mix(a, b, out, count);
}
