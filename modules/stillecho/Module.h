// Stillecho: a fixed-time delay and echo with optionally damped feedback.
#pragma once

#include "TQGUI_base.h"
#include "TQModule_base.h"

// The input goes into a power-of-two ring buffer and is read back a whole
// number of samples later; the delay, feedback and damping amounts are taken
// once per call from the first sample, so the delay cannot be modulated. Three
// delay process functions carry only the arithmetic they need (plain, with
// feedback, with damped feedback); "Active" off frees the line, outputs
// silence and sleeps after one block. Trade-off: reading the amounts once per
// call keeps the loops short, at the price of block-rate control.
//
// A delay function never runs without a line: the line is sized on demand
// when a delay function is chosen, and when it cannot be allocated the module
// stays silent and asleep as if inactive.
class Module : public TQModule_base {
 public:
  Module(TQHostCallback host_callback, int32_t host_context);
  ~Module() override;

  void OnPinStatusChange(TQPin* pin) override;
  void Open() override;
  bool GetPinProperties(int32_t index, TQPinProperties* props) override;
  void Resume() override;

  void TQ_CDECL process_inactive(int32_t start, int32_t count);
  void TQ_CDECL process_plain_delay(int32_t start, int32_t count);
  void TQ_CDECL process_feedback_delay(int32_t start, int32_t count);
  void TQ_CDECL process_damped_delay(int32_t start, int32_t count);

 private:
  bool resize_delay_line();
  void release_delay_line();
  void OnActiveChange();
  void SelectProcessFunction();
  void GoSilent();
  bool HasAllBuffers() const;
  void Transmit(int32_t status);
  // One call of a delay: reads the call's offset, walks the line with `runs`
  // and keeps the write position.
  template <class Runs>
  void RunDelay(int32_t start, int32_t count, Runs& runs);

  // Pin members, bound through the pin table.
  float* in_audio = nullptr;
  float* in_delay_time = nullptr;
  float* in_feedback = nullptr;
  float* in_damping = nullptr;
  float* out_delay = nullptr;
  int16_t time_mode = 0;
  int16_t active = 1;
  int16_t max_delay_choice = 2;

  float* delay_line = nullptr;
  int32_t line_length = 0;
  int32_t line_mask = 0;
  int32_t write_pos = 0;
  float damp_state = 0.0f;
  float feedback_value = 0.0f;
  float damping_value = 0.0f;
  int32_t feedback_streaming = 0;
  int32_t damping_streaming = 0;
  float samples_per_unit = 0.0f;
  float seconds_factor = 0.0f;
  float millis_factor = 0.0f;
  int16_t allocated_max_delay = -1;  // -1: no line sized since open
  int32_t block_size = 0;
  int32_t static_count = 0;
  float sample_rate = 44100.0f;      // read at open; the line is sized for it
  bool starved = false;              // active, but silent for want of a line or buffers
  TQPin* output_pin = nullptr;
};

// The user-interface object: the frame's defaults, nothing added.
class GuiModule : public TQGUI_base {
 public:
  GuiModule(TQHostCallback host_callback, int32_t host_context)
      : TQGUI_base(host_callback, host_context) {}
};
