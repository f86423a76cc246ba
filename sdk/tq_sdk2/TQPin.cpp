// TQPin: value slots, status changes and sample reads of a module's pins.
#include "TQPin.h"

#include <assert.h>

#include "TQModule_base.h"
#include "tq_layout.h"

void TQPin::Init(TQModule_base* module, int index, int datatype, void* variable) {
  m_module = module;
  m_index = index;
  m_datatype = datatype;
  m_variable = variable;
  m_status = ST_STATIC;
  if (variable != nullptr) {
    m_storage.i32 = 0;
    return;
  }
  switch (datatype) {
    case DT_ENUM:
      m_storage.i16 = 0;
      break;
    case DT_BOOL:
      m_storage.u8 = 0;
      break;
    case DT_FSAMPLE:
      m_storage.buffer = reinterpret_cast<float*>(module->CallHost(HC_GET_PIN_BUFFER, index));
      break;
    case DT_FLOAT:
      m_storage.f32 = 0.0f;
      break;
#if TQ_SDK_VERSION >= 2230
    case DT_INT:
      m_storage.i32 = 0;
      break;
#endif
    default:
      return;  // no frame storage: m_variable stays null
  }
  m_variable = &m_storage;
}

void TQPin::OnStatusChange(int status) {
  m_status = status;
  m_module->OnPinStatusChange(this);
  if (status == ST_ONE_OFF) m_status = ST_STATIC;
}

void TQPin::TransmitStatusChange(unsigned sampleclock, int status) {
  if (m_module == nullptr) return;  // a host pin beyond the descriptions
  m_module->CallHost(HC_SET_PIN_STATUS, m_index, status,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(sampleclock)));
}

void TQPin::TransmitValue(unsigned sampleclock, int value) {
  if (m_module == nullptr) return;
  assert(sampleclock >= m_module->SampleClock());
  m_module->CallHost(HC_SEND_PIN_VALUE, m_index, value,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(sampleclock)));
}

bool TQPin::QueryHost() { return m_module != nullptr && m_module->CallHost(HC_PIN_QUERY, m_index) != 0; }

float TQPin::getValueFloat() {
  assert(m_datatype == DT_FSAMPLE);
  if (m_module == nullptr) return 0.0f;
  const unsigned start = static_cast<unsigned>(m_module->CallHost(HC_GET_BUFFER_START_CLOCK, m_index));
  const unsigned now = m_module->SampleClock();
  const float* buffer = m_variable ? *static_cast<float* const*>(m_variable) : nullptr;
  if (buffer == nullptr) return 0.0f;
  // The element the two clocks name, kept inside the block: a host whose
  // clocks disagree must not make the module read outside the buffer.
  const int64_t last = m_module->BlockSize() > 0 ? m_module->BlockSize() - 1 : 0;
  int64_t element = static_cast<int32_t>(now - start);
  if (element < 0) element = 0;
  if (element > last) element = last;
  return buffer[element];
}
