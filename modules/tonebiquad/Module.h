// Tonebiquad: a resonant biquad filter whose coefficients follow audio-rate controls.
#pragma once

#include <stdint.h>

#include "Coefficients.h"
#include "TQModule_base.h"

// A direct-form-I biquad with three response types. Cutoff ("Pitch") and
// resonance are audio-rate inputs, so the coefficients are worked out for
// every sample; when Pitch, Resonance and Type repeat bit for bit the previous
// sample's coefficients are reused, which gives the same bits as recomputing.
// Coefficients and history are floats between samples, arithmetic within a
// sample is double. When "Signal" stops streaming the filter rings out for one
// block size of samples and then asks to sleep. History that has become
// infinite or NaN (an unstable setting, a NaN input) is cleared at the end of
// the process call, so the filter recovers once its inputs are sane again.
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
  template <int kType>
  void FilterStretch(int32_t start, int32_t count);
  void ClearHistoryIfNotFinite();
  void StoreCoefficients(const BiquadCoefficients& k);

  float* in_signal = nullptr;
  float* in_pitch = nullptr;
  float* in_resonance = nullptr;
  int16_t filter_type = kLowPass;
  float* out_signal = nullptr;

  int32_t static_count = 0;
  float sample_rate = 44100.0f;
  float max_cutoff = 0.0f;
  float cutoff = 0.0f;
  float damping = 0.0f;
  float cot_w = 0.0f;
  float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float b1 = 0.0f, b2 = 0.0f;
  float x1 = 0.0f, x2 = 0.0f;
  float y1 = 0.0f, y2 = 0.0f;

  // The controls the stored coefficients belong to; type 0 means none yet.
  int32_t coeff_type = 0;
  uint32_t coeff_pitch_bits = 0;
  uint32_t coeff_resonance_bits = 0;
};
