// Mirrorclip: a foldback distortion of input times an audio-rate gain.
#pragma once

#include "TQModule_base.h"
#include "tq_wide.h"

// The input times the gain drives an odd polynomial that rises like a sine to
// a peak of 1.0 and folds back down beyond it; "-6dB" doubles the drive and
// halves the result, so it folds at half the input level with the same
// small-signal gain. The curve is evaluated in double precision and rounded
// once on the store; there is no range reduction, so drives beyond about pi
// grow without bound. Only the "Input" pin decides the output status: when it
// stops streaming the module runs one more block size of samples and then
// asks the host to let it sleep.
class Module : public TQModule_base {
 public:
  Module(TQHostCallback host_callback, int32_t host_context);
  ~Module() override = default;

  void OnPinStatusChange(TQPin* pin) override;
  void Open() override;
  bool GetPinProperties(int32_t index, TQPinProperties* props) override;

  void TQ_CDECL process_0db(int32_t start, int32_t count);
  void TQ_CDECL process_minus6db(int32_t start, int32_t count);
  void TQ_CDECL process_0db_then_sleep(int32_t start, int32_t count);

 private:
  float* in_signal = nullptr;
  float* in_gain = nullptr;
  float* out_signal = nullptr;
  int16_t mode = 0;           // 0 = "0dB", 1 = "-6dB"; written by the host
  int32_t static_count = 0;   // samples still to produce before the sleep request
  TQLoopForms forms;          // the fold loop's form, chosen at open
};
