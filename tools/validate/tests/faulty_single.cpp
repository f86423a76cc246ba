// A single-entry pass-through test module with one deliberate fault (TQ_FAULT), to show that the validator finds it.
#include "TQSingleModule_base.h"
#include "tq_main_entry.h"
#include "pass_through_pins.h"

// TQ_FAULT: 0 none, 1 writes a sample when the host calls it for no samples.
class Module : public tqse::TQModule_base {
 public:
  explicit Module(TQMainHostCallback host_callback) : TQModule_base(host_callback) {}

  bool GetPinProperties(int32_t index, TQPinProperties* props) override {
    return DescribePassThroughPin(index, props, &in_signal, &out_signal);
  }
  bool GetUniqueId(char* text) override { return CopyText(text, "FaultySingle"); }
  bool GetName(char* text) override { return CopyText(text, "FaultySingle"); }
  void Open() override {
    SetProcessFunction(&Module::process_copy);
    TQModule_base::Open();
    if (tqse::TQPin* out = getPin(1)) out->TransmitStatusChange(SampleClock(), ST_STREAMING);
  }

  virtual void process_copy(int32_t start, int32_t count) {
    if (in_signal == nullptr || out_signal == nullptr) return;
    const float* in = in_signal + start;
    float* out = out_signal + start;
    for (int32_t i = 0; i < count; ++i) out[i] = in[i];
    if (TQ_FAULT == 1 && count == 0) out[0] = 0.25f;
  }

 private:
  float* in_signal = nullptr;
  float* out_signal = nullptr;
};

TQ_DEFINE_MAIN_ENTRY(Module)
