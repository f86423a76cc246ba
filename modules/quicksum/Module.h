// Quicksum: the average of two audio inputs.
#pragma once

#include "TQModule_base.h"
#include "tq_wide.h"

// A two-input mixer whose output is (a + b) * 0.5, summed in double precision
// and rounded once. It has no state and never sleeps: every status change
// re-declares the output streaming. Where the processor has AVX2 the loop
// runs in its 256-bit form, which gives the same bits.
class Module : public TQModule_base {
 public:
  Module(TQHostCallback host_callback, int32_t host_context);
  ~Module() override = default;

  void OnPinStatusChange(TQPin* pin) override;
  void Open() override;
  bool GetPinProperties(int32_t index, TQPinProperties* props) override;

  void TQ_CDECL process_mix(int32_t start, int32_t count);

 private:
  float* in_signal1 = nullptr;
  float* in_signal2 = nullptr;
  float* out_signal = nullptr;
  TQLoopForms forms;  // the mixing loop's form, chosen at open
};
