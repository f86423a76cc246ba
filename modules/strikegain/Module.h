// Strikegain: a velocity-controlled amplifier.
#pragma once

#include "TQModule_base.h"

// Multiplies "Audio In" sample by sample by a gain that blends between 1 and
// the "Velocity In" stream: gain = v * s + (1 - s), with s the "Velocity Sens"
// value divided by 0.7. s is read only at Open and when its pin changes
// status, so the loop does two multiplications and one addition per sample.
// The output is declared streaming unless the audio input is static at
// exactly 0.0; then the module re-announces ST_ONE_OFF on every call and asks
// to sleep after a whole block without events.
//
// A host that reports fewer pins than described gets a silent module that
// transmits nothing: the missing pins have no buffers and no status to send.
class Module : public TQModule_base {
 public:
  Module(TQHostCallback host_callback, int32_t host_context);
  ~Module() override = default;

  void OnPinStatusChange(TQPin* pin) override;
  void Open() override;
  bool GetPinProperties(int32_t index, TQPinProperties* props) override;

  void TQ_CDECL process_amplify(int32_t start, int32_t count);
  void TQ_CDECL process_amplify_then_sleep(int32_t start, int32_t count);
  void TQ_CDECL process_silence(int32_t start, int32_t count);

 private:
  bool HasAllPins() const;
  void read_sensitivity();
  void set_output_status(int32_t status);
  bool audio_in_is_silent();

  float* in_velocity = nullptr;
  float* in_audio = nullptr;
  float* out_audio = nullptr;
  float sensitivity = 0.0f;   // s, rounded to single precision
  float* in_sensitivity = nullptr;
  int32_t static_count = 0;   // samples left before the sleep request
};
