// Bendshaper: pre-gain, warp depth and twenty warp modes, with the process function chosen by which inputs stream.
#pragma once

#include <stdint.h>

#include "TQModule_base.h"
#include "tq_wide.h"

// The waveshaper's signal-processing side. Every input sample is multiplied by
// the pre-gain and passed through the transfer function of the chosen warp
// mode (WarpModes.h). Gain and warp depth are audio-rate inputs, but the
// module remembers which inputs stream and installs the cheapest of six
// process functions that gives the same output: no gain multiply for a static
// unity gain, no transfer function for a static zero warp, silence for a
// static zero input or gain, and sleep after one block when nothing streams.
// The price is that every status report re-selects and re-transmits the
// output status.
class Module : public TQModule_base {
 public:
  Module(TQHostCallback host_callback, int32_t host_context);
  ~Module() override = default;

  void Open() override;
  bool GetPinProperties(int32_t index, TQPinProperties* props) override;
  void OnPinStatusChange(TQPin* pin) override;

  void TQ_CDECL process_off(int32_t start, int32_t count);
  void TQ_CDECL process_copy(int32_t start, int32_t count);
  void TQ_CDECL process_gain_only(int32_t start, int32_t count);
  void TQ_CDECL process_warp_streaming(int32_t start, int32_t count);
  void TQ_CDECL process_warp_static(int32_t start, int32_t count);
  void TQ_CDECL process_warp_unity(int32_t start, int32_t count);

  // "Warp Mode" values of the two entries that do not warp.
  static constexpr int16_t kBypass = -1;
  static constexpr int16_t kOff = -2;

 private:
  typedef void (TQ_CDECL Module::*Process)(int32_t start, int32_t count);

  // Stores a reporting input's value (or the streaming marker) and flag.
  static void record_input(TQPin* pin, float& value, int32_t& streaming);
  void select_process();
  // The process function the current state calls for, and its output status.
  Process choose_process(int32_t* status) const;
  // Sleep bookkeeping shared by every process function.
  void count_towards_sleep(int32_t count);

  // Pin members; the host keeps the buffer pointers and warp_mode current.
  float* in_signal = nullptr;
  float* in_gain = nullptr;
  float* in_warp = nullptr;
  int16_t warp_mode = 0;
  float* out_signal = nullptr;

  float signal_value = 0.0f;  // last static value, or the streaming marker 2.0
  float gain_value = 0.0f;
  float warp_value = 0.0f;
  int32_t signal_streaming = 0;  // 1 while the pin streams
  int32_t gain_streaming = 0;
  int32_t warp_streaming = 0;
  int32_t block_size = 0;    // the host block size, copied at open
  TQLoopForms forms;         // the warping loops' form, chosen at open
  int32_t static_count = 0;  // samples still to process before asking to sleep
  int32_t sleep_enabled = 0;  // 1 when the output settles and the count runs
  TQPin* output_pin = nullptr;  // null when the host keeps fewer than five pins
};
