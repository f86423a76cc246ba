// Swaytap: a delay line whose read position is swept at audio rate, with a low-pass in the feedback.
#pragma once

#include <stdint.h>

#include "TQSingleModule_base.h"

namespace swaytap {

// A modulated delay on the single-entry frame. "Modulation" moves the read
// position across the whole line (+0.5 the oldest sample, -0.5 the newest)
// with linear interpolation; the tap is the output and, through a one-pole
// low-pass whose corner follows "Cut" (volt per octave, 5 V = 440 Hz) and
// times "Feedback", is added to the input and written back. The corner is
// read once per process call, so the costly coefficient maths stays out of
// the sample loop; the price is that "Cut" acts at process-call rate only.
// The line is reallocated (and so cleared) on every report of
// "Max Delay (sec)". Non-finite values never enter the filter memory or the
// line, so a single NaN cannot poison the module.
class Module : public tqse::TQModule_base {
 public:
  explicit Module(TQMainHostCallback host_callback);
  ~Module() override;

  void OnPinChange(tqse::TQPin* pin) override;
  void Open() override;
  void Close() override;
  bool GetPinProperties(int32_t index, TQPinProperties* props) override;
  bool GetUniqueId(char* text) override;
  bool GetName(char* text) override;

  virtual void process_delay(int32_t start, int32_t count);

 private:
  void AllocateLine();
  void FreeLine();

  float* in_audio = nullptr;
  float* in_modulation = nullptr;
  float* in_cut = nullptr;
  float* in_feedback = nullptr;
  float* out_signal = nullptr;
  // Until the host delivers a value, the pin's default.
  float max_delay = 0.25f;

  float* delay_buffer = nullptr;  // null: no line (not opened, closed, or allocation failed)
  int32_t buffer_length = 1;
  int32_t write_index = 0;
  float two_over_rate = 0.0f;
  float nyquist = 0.0f;
  float last_cut = 1.0f;
  float lp_coef = 0.0f;
  float lp_state = 0.0f;
};

}  // namespace swaytap
