// Tonebiquad: a resonant biquad filter whose coefficients follow audio-rate controls.
#pragma once

#include <stdint.h>

#include "Coefficients.h"
#include "Filter.h"
#include "TQModule_base.h"

#if TQ_HAVE_WIDE
// The AVX2 form of the filter also fuses multiply-adds (see
// DifferenceEquation), so it is compiled for, and runs on, processors with
// both.
#define TONEBIQUAD_WIDE __attribute__((target("avx2,fma")))
#else
#define TONEBIQUAD_WIDE
#endif

// A direct-form-I biquad with three response types. Cutoff ("Pitch") and
// resonance are audio-rate inputs, so the coefficients are worked out for
// every sample; while Pitch and Resonance repeat bit for bit the coefficients
// of the last computed sample are reused, which gives the same bits as
// recomputing. A stretch is filtered in chunks: a chunk whose controls did
// not move runs the filter with fixed coefficients, any other chunk is
// filtered in groups of eight samples whose coefficients are computed one
// group ahead, so that the tangent calls of one group run alongside the
// filter's recursion over the group before.
// The stored coefficients are reused across process calls too. That assumes
// the host's floating-point control state is the same in every call (the
// host keeps it so): were the denormal modes to differ between calls, a
// reused coefficient could differ from a recomputed one, and only where an
// intermediate value of its computation is denormal.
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
  void FilterStretchIn(int32_t start, int32_t count);
  template <int kType>
  TONEBIQUAD_WIDE void FilterStretchWide(int32_t start, int32_t count);
  template <int kType, bool kFused>
  TQ_LOOP void FilterStretch(int32_t start, int32_t count);
  void ClearHistoryIfNotFinite();

  float* in_signal = nullptr;
  float* in_pitch = nullptr;
  float* in_resonance = nullptr;
  int16_t filter_type = kLowPass;
  float* out_signal = nullptr;

  int32_t static_count = 0;
  float sample_rate = 44100.0f;
  float max_cutoff = 0.0f;
  bool wide = false;  // the filter runs its AVX2 form; chosen at open
  BiquadCoefficients coefficients{};
  tonebiquad::BiquadHistory history{};

  // The controls the stored coefficients belong to; type 0 means none yet.
  int32_t coeff_type = 0;
  uint32_t coeff_pitch_bits = 0;
  uint32_t coeff_resonance_bits = 0;
};
