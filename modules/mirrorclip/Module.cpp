// Mirrorclip: pin table, status handling and the choice of fold loop.
#include "Module.h"

#include "fold.h"
#include "tq_entry.h"

namespace {

constexpr int32_t kInputPin = 1;
constexpr int32_t kOutputPin = 3;
constexpr int32_t kPinCount = 4;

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
  struct Row {
    void* variable; int32_t direction; int32_t datatype; const char* name;
    const char* default_value; const char* extra;
  };
  const Row rows[kPinCount] = {
      // variable     direction  datatype     name      default  extra
      {&mode,         DR_IN,     DT_ENUM,     "Mode",   "1",     "0dB,-6dB"},
      {&in_signal,    DR_IN,     DT_FSAMPLE,  "Input",  "0",     nullptr},
      {&in_gain,      DR_IN,     DT_FSAMPLE,  "Gain",   "14",    "38,14,38,14"},
      {&out_signal,   DR_OUT,    DT_FSAMPLE,  "Output", nullptr, nullptr},
  };
  if (index < 0 || index >= kPinCount) return false;
  const Row& row = rows[index];
  props->variable_ptr = row.variable;
  props->direction = row.direction;
  props->datatype = row.datatype;
  props->name = row.name;
  props->default_value = row.default_value;
  props->datatype_extra = row.extra;
  props->flags = 0;
  return true;
}

void Module::Open() {
  wide = TQCanRunWide();
  TQModule_base::Open();
  SetProcessFunction(&Module::process_0db);
}

void Module::OnPinStatusChange(TQPin*) {
  // Only "Input" decides. A host that keeps fewer pins than described leaves
  // the missing ones null: a missing input counts as silent, and a missing
  // output gets no transmission.
  TQPin* input = PinCount() > kInputPin ? getPin(kInputPin) : nullptr;
  TQPin* output = PinCount() > kOutputPin ? getPin(kOutputPin) : nullptr;
  int32_t status = ST_ONE_OFF;
  if (input != nullptr) {
    status = input->getStatus();
    if (status < ST_STREAMING && input->getValueFloat() == 0.0f) status = ST_ONE_OFF;
  }
  if (output != nullptr) output->TransmitStatusChange(SampleClock(), status);

  if (status == ST_STREAMING) {
    if (mode == kMode0dB) SetProcessFunction(&Module::process_0db);
    if (mode == kModeMinus6dB) SetProcessFunction(&Module::process_minus6db);
    return;  // any other mode value keeps the current function
  }
  static_count = BlockSize();
  SetProcessFunction(&Module::process_0db_then_sleep);
}

void TQ_CDECL Module::process_0db(int32_t start, int32_t count) {
  if (in_signal == nullptr || in_gain == nullptr || out_signal == nullptr) return;
  if (wide) {
    mirrorclip::FoldStretchWide<false>(in_signal + start, in_gain + start, out_signal + start, count);
  } else {
    mirrorclip::FoldStretch<false>(in_signal + start, in_gain + start, out_signal + start, count);
  }
}

void TQ_CDECL Module::process_minus6db(int32_t start, int32_t count) {
  if (in_signal == nullptr || in_gain == nullptr || out_signal == nullptr) return;
  if (wide) {
    mirrorclip::FoldStretchWide<true>(in_signal + start, in_gain + start, out_signal + start, count);
  } else {
    mirrorclip::FoldStretch<true>(in_signal + start, in_gain + start, out_signal + start, count);
  }
}

void TQ_CDECL Module::process_0db_then_sleep(int32_t start, int32_t count) {
  process_0db(start, count);
  CountDownToSleep(static_count, count);
}
