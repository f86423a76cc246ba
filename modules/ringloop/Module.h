// Ringloop: a resonant two-stage low-pass with feedback from the difference of its stages.
#pragma once

#include <stdint.h>

#include "TQModule_base.h"

// Two cascaded one-pole smoothing stages; the difference of the stages is fed
// back into the first, scaled up as the coefficient grows. "Pitch" is the
// smoothing coefficient itself and, like "Resonance", is read once per
// process call from the call's first sample, so the controls follow the
// host's block and event boundaries rather than every sample. When "Input"
// stops streaming the filter runs one block size of samples and then asks to
// sleep. Stages that have become infinite or NaN (resonance at -1 or below
// with a high coefficient, a NaN input) are cleared at the end of the call.
class Module : public TQModule_base {
 public:
  Module(TQHostCallback host_callback, int32_t host_context);
  ~Module() override = default;

  void OnPinStatusChange(TQPin* pin) override;
  void Open() override;
  bool GetPinProperties(int32_t index, TQPinProperties* props) override;

  void TQ_CDECL process_filter(int32_t start, int32_t count);
  void TQ_CDECL process_filter_then_sleep(int32_t start, int32_t count);

 private:
  void ReadControls(int32_t start);
  void ClearStagesIfNotFinite();

  float* in_audio = nullptr;
  float* in_pitch = nullptr;
  float* in_resonance = nullptr;
  float* out_signal = nullptr;

  int32_t static_count = 0;
  float feedback = 0.0f;
  float resonance = 0.0f;
  float coefficient = 0.0f;
  float stage1 = 0.0f;
  float stage2 = 0.0f;
};
