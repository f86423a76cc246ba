// The pin of the single-entry frame: where a pin's value lives, its data type and status.
#pragma once

#include <stdint.h>

#include "tq_interface.h"

namespace tqse {

class TQModule_base;

// One pin of a single-entry module. Unlike the two-entry pin it has no value
// slot of its own: a value the host sends with a status event is stored in
// the module member the description names (or dropped when it names none).
// The frame creates one per description at open and changes the status only
// while handling EV_PIN_STATUS.
class TQPin {
 public:
  TQPin() = default;
  TQPin(const TQPin&) = delete;
  TQPin& operator=(const TQPin&) = delete;

  void Init(TQModule_base* module, int32_t index, int32_t datatype, void* variable);

  int32_t getStatus() const { return m_status; }
  int32_t getIndex() const { return m_index; }
  int32_t getDatatype() const { return m_datatype; }
  void* getVariable() const { return m_variable; }

  // Stores an event's int_parm2 according to the data type: DT_ENUM as 16
  // bits, DT_BOOL as 1 or 0, DT_FLOAT as the float's bit pattern; DT_TEXT is
  // passed to the host with HC_OP_2; other types are not stored.
  void StoreValue(int32_t value);
  void SetStatus(int32_t status) { m_status = status; }

  // HC_SET_PIN_STATUS for this pin, stamped with `sampleclock`.
  void TransmitStatusChange(uint32_t sampleclock, int32_t status);

 private:
  void* m_variable = nullptr;
  TQModule_base* m_module = nullptr;
  int32_t m_index = 0;
  int32_t m_status = ST_STATIC;
  int32_t m_datatype = DT_FSAMPLE;
};

}  // namespace tqse
