// Velvetdrive: a table-driven soft saturation of input times Shape, scaled by Limit.
#pragma once

#include "TQModule_base.h"

// The input times the audio-rate Shape goes through a hyperbolic-tangent
// curve held in a 1025-entry table over [-1, 1] (the curve tanh(10 v)) with
// linear interpolation, and the result is scaled by the audio-rate Limit.
// The table costs 4 KiB per instance and is built once at Open, so the
// sample loop has no transcendental call. Drives outside [-1, 1], infinite
// ones included, land on the table's ends (exactly -Limit or +Limit); a NaN
// drive counts as silence. Without a table (allocation failed) the output is
// silent. The output streams while any input streams; once all are static
// the module runs one more block size of samples and then asks to sleep.
class Module : public TQModule_base {
 public:
  Module(TQHostCallback host_callback, int32_t host_context);
  ~Module() override;

  void OnPinStatusChange(TQPin* pin) override;
  void Open() override;
  bool GetPinProperties(int32_t index, TQPinProperties* props) override;

  void TQ_CDECL process_shape(int32_t start, int32_t count);
  void TQ_CDECL process_shape_then_sleep(int32_t start, int32_t count);

 private:
  void BuildTable();

  float* in_signal = nullptr;
  float* in_shape = nullptr;
  float* in_limit = nullptr;
  float* out_signal = nullptr;
  float* curve_table = nullptr;  // 1025 entries, owned; null until Open builds it
  int32_t static_count = 0;      // samples still to produce before the sleep request
};
