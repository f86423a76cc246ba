// A pass-through test module with one deliberate fault (TQ_FAULT), to show that the validator finds it.
#include <cmath>
#include <vector>

#include "TQModule_base.h"
#include "tq_entry.h"

// TQ_FAULT: 0 none, 1 leaves the last sample of each stretch unwritten,
// 2 allocates in its process function, 3 outputs NaN, 4 outputs subnormals,
// 5 writes one sample past its stretch, 6 crashes while processing.
class Module : public TQModule_base {
 public:
  Module(TQHostCallback host_callback, int32_t host_context) : TQModule_base(host_callback, host_context) {}

  bool GetPinProperties(int32_t index, TQPinProperties* props) override {
    if (index < 0 || index > 1) return false;
    props->variable_ptr = index == 0 ? &in_signal : &out_signal;
    props->direction = index == 0 ? DR_IN : DR_OUT;
    props->datatype = DT_FSAMPLE;
    props->name = index == 0 ? "Input" : "Output";
    props->default_value = "0";
    return true;
  }
  void Open() override {
    TQModule_base::Open();
    SetProcessFunction(&Module::process_copy);
  }
  void OnPinStatusChange(TQPin*) override {
    if (TQPin* out = getPin(1)) out->TransmitStatusChange(SampleClock(), ST_STREAMING);
  }

  void TQ_CDECL process_copy(int32_t start, int32_t count) {
    if (in_signal == nullptr || out_signal == nullptr) return;
    const float* in = in_signal + start;
    float* out = out_signal + start;
    int32_t n = count;
    if (TQ_FAULT == 1 && n > 0) --n;
    for (int32_t i = 0; i < n; ++i) out[i] = in[i];
    if (TQ_FAULT == 5) out[count] = 0.25f;
    if (TQ_FAULT == 2) scratch.push_back(1.0f);
    if (TQ_FAULT == 3 && count > 0) out[0] = NAN;
    if (TQ_FAULT == 4 && count > 0) out[0] = 1.0e-40f;
    if (TQ_FAULT == 6 && count > 0) *static_cast<volatile float*>(nullptr) = 0.0f;
  }

 private:
  float* in_signal = nullptr;
  float* out_signal = nullptr;
  std::vector<float> scratch;
};

namespace {
const TQModuleInfo kInfo = {"Faulty", "Faulty", "validator test module", true};
}

TQ_DEFINE_ENTRY_POINTS(Module, TQNoGui, kInfo)
