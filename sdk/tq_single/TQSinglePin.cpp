// The single-entry pin: initialisation, value storage by data type, status transmission.
#include "TQSinglePin.h"

#include <cstring>

#include "TQSingleModule_base.h"

namespace tqse {

void TQPin::Init(TQModule_base* module, int32_t index, int32_t datatype, void* variable) {
  m_module = module;
  m_index = index;
  m_datatype = datatype;
  m_variable = variable;
  m_status = ST_STATIC;
}

void TQPin::StoreValue(int32_t value) {
  if (m_datatype == DT_TEXT) {
    m_module->CallHost(HC_OP_2, m_index, value);
    return;
  }
  if (m_variable == nullptr) return;  // nowhere to keep it
  switch (m_datatype) {
    case DT_ENUM: {
      const int16_t v = static_cast<int16_t>(value);
      std::memcpy(m_variable, &v, sizeof v);
      break;
    }
    case DT_BOOL: {
      const uint8_t v = value != 0 ? 1 : 0;
      std::memcpy(m_variable, &v, sizeof v);
      break;
    }
    case DT_FLOAT:
      std::memcpy(m_variable, &value, sizeof value);  // the float's bits
      break;
    default:
      break;  // a DT_FSAMPLE member holds the buffer address the host wrote
  }
}

void TQPin::TransmitStatusChange(uint32_t sampleclock, int32_t status) {
  m_module->CallHost(HC_SET_PIN_STATUS, m_index, status,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(sampleclock)));
}

}  // namespace tqse
