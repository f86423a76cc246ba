// A module's pin on the signal-processing side: its value slot, data type and status.
#pragma once

#include <stdint.h>

#include "tq_interface.h"

class TQModule_base;

// TQPin stands for one pin the host reports. It knows where the pin's value
// lives (a module member, its own slot, or nowhere), receives status changes
// and forwards them to the module, transmits output status to the host and
// reads the current sample of an audio pin. Audio itself never passes through
// it: process functions use their own buffer pointers.
//
// A pin that was never initialised (a host pin beyond the descriptions) has no
// module; the frame ignores events for it, its host calls do nothing and
// getValueFloat answers 0.
class TQPin {
 public:
  TQPin() = default;
  TQPin(const TQPin&) = delete;
  TQPin& operator=(const TQPin&) = delete;
  virtual ~TQPin() = default;

  // Binds the pin to its module and value slot; called once, by the frame's Open.
  void Init(TQModule_base* module, int index, int datatype, void* variable);

  // Stores the status, notifies the module, and turns ST_ONE_OFF back into ST_STATIC.
  void OnStatusChange(int status);

  int getStatus() const { return m_status; }
  int getIndex() const { return m_index; }
  int getDatatype() const { return m_datatype; }
  bool IsInitialised() const { return m_module != nullptr; }
  void* getVariable() const { return m_variable; }

  // HC_SET_PIN_STATUS for this pin from `sampleclock` on; m_status is not changed.
  void TransmitStatusChange(unsigned sampleclock, int status);
  // HC_SEND_PIN_VALUE; the clock must not lie in the past.
  void TransmitValue(unsigned sampleclock, int value);
  // HC_PIN_QUERY read as a truth value.
  bool QueryHost();

  // The sample of a DT_FSAMPLE pin at the current sample clock. The element is
  // kept inside the block even if the host's two clocks disagree.
  float getValueFloat();

 private:
  void* m_variable = nullptr;          // where the value lives, or null
  TQModule_base* m_module = nullptr;   // owning module; null until Init
  int32_t m_index = 0;                 // position in the module's pin array
  int32_t m_status = ST_STATIC;        // ST_*
  int32_t m_datatype = -1;             // DT_*, -1 until Init
  union {
    int16_t i16;
    uint8_t u8;
    int32_t i32;
    float f32;
    float* buffer;
    unsigned char bytes[sizeof(void*)];
  } m_storage{};                       // the frame's own value slot
};
