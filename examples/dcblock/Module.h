// Dcblock: removes the DC offset of a signal with a one-pole high-pass; the SDK's example module.
#pragma once

#include "TQModule_base.h"

// y[n] = x[n] - x[n-1] + R y[n-1] with R = exp(-2 pi fc / rate) and a corner
// fc of 5, 10 or 20 Hz: a constant input comes out as 0 after a decay of a few
// 1 / (2 pi fc) seconds, everything well above fc passes. Each sample is
// computed in double precision and rounded once on the store; the memories are
// floats (what was stored), and a feedback value too small to matter is
// flushed to 0 so the decay ends in true zeros.
//
// Statuses: while "Input" streams the output streams. When "Input" stops,
// the output is announced as a one-off change (it is going to rest at 0), the
// filter runs on until its tail is 120 dB down, then one block of exact zeros
// is written and the module asks the host to let it sleep.
class Module : public TQModule_base {
 public:
  Module(TQHostCallback host_callback, int32_t host_context);
  ~Module() override = default;

  void Open() override;
  void OnPinStatusChange(TQPin* pin) override;
  bool GetPinProperties(int32_t index, TQPinProperties* props) override;

  // Process functions: `count` samples from element `start` of the pin buffers.
  void TQ_CDECL process_filter(int32_t start, int32_t count);
  void TQ_CDECL process_settle(int32_t start, int32_t count);
  void TQ_CDECL process_zeros_then_sleep(int32_t start, int32_t count);

 private:
  // The pole R and the settling length for the current corner and sample rate.
  void UpdateCoefficient();

  float* in_signal = nullptr;   // "Input", written by the host
  float* out_signal = nullptr;  // "Output", written by the host
  int16_t corner = 1;           // "Corner" list entry: 0 = 5 Hz, 1 = 10 Hz, 2 = 20 Hz
  double pole = 0.0;            // R, 0 < R < 1
  int32_t settle_samples = 0;   // samples for the tail to fall 120 dB
  float x1 = 0.0f;              // previous input sample
  float y1 = 0.0f;              // previous output sample
  int32_t settle_count = 0;     // tail samples still to write before the zeros
  int32_t static_count = 0;     // zero samples still to write before the sleep request
};
