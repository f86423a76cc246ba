// TQGUI_base and TQGuiPin: the UI record, the UI dispatcher and the UI host calls (frame version 2230 only).
#if TQ_SDK_VERSION >= 2230

#include "TQGUI_base.h"

#include <string.h>

#include <new>

namespace {

// The pin behind getPin: one per thread, shared by every UI object of the
// library that thread asks. Each call overwrites the pin of its own thread
// only, so UI objects asking on two threads at once keep their answers.
thread_local TQGuiPin t_gui_pin;

// The longest wide text the frame fetches; a longer length answer is taken
// as a broken host rather than an allocation request.
constexpr intptr_t kMaxWideTextLength = 0x100000;

}  // namespace

extern "C" intptr_t tq_gui_dispatcher(void* record, int32_t opcode, int32_t index, int32_t value,
                                      void* ptr, float opt) {
  TQGUI_base* gui = TQGUI_base::FromRecord(record);
  if (gui == nullptr) return 0;
  return gui->GuiDispatcher(opcode, index, value, ptr, opt);
}

TQGUI_base::TQGUI_base(TQHostCallback host_callback, int32_t host_context)
    : m_host_callback(host_callback), m_record() {
  memset(&m_record, 0, sizeof m_record);
  m_record.magic = TQ_GUI_MAGIC;
  m_record.dispatcher = &tq_gui_dispatcher;
  m_record.object = this;
  m_record.host_context = host_context;
  m_record.version = TQ_RECORD_VERSION;
}

TQGUI_base::~TQGUI_base() {}

TQGUI_base* TQGUI_base::FromRecord(void* record) {
  if (record == nullptr) return nullptr;
  TQGuiRecord* r = static_cast<TQGuiRecord*>(record);
  if (r->magic != TQ_GUI_MAGIC || r->object == nullptr) return nullptr;
  return static_cast<TQGUI_base*>(r->object);
}

intptr_t TQGUI_base::GuiDispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                   float opt) {
  switch (opcode) {
    case GUI_OPEN:
      GuiOpen(index == 1);
      return 0;
    case GUI_CLOSE:
      GuiClose();
      delete this;
      return 1;
    case GUI_OP_2:
      GuiOp2(index, ptr);
      return 0;
    case GUI_POINT_3:
      GuiPointOp3(ptr, opt, TQGuiPoint{index, value});
      return 0;
    case GUI_POINT_4:
      GuiPointOp4(ptr, opt, TQGuiPoint{index, value});
      return 0;
    case GUI_POINT_5:
      GuiPointOp5(ptr, opt, TQGuiPoint{index, value});
      return 0;
    case GUI_NOTIFY:
      OnGuiNotify(value, index, ptr);
      return 0;
    case GUI_PIN_CHANGE: {
      TQGuiPin pin(index, this);
      OnGuiPinChange(&pin);
      return 0;
    }
    case GUI_OP_8:
      GuiOp8(ptr);
      return 0;
    case GUI_OP_9:
      GuiOp9(ptr);
      return 0;
    case GUI_QUERY_10:
      return GuiQuery10() ? 1 : 0;
    case GUI_OP_11:
      GuiOp11(index);
      return 0;
    case GUI_OP_12:
      GuiOp12(index);
      return 0;
    default:
      return 0;
  }
}

void TQGUI_base::GuiOpen(bool) {}
void TQGUI_base::GuiClose() {}
void TQGUI_base::GuiOp2(int32_t, void*) {}
void TQGUI_base::GuiPointOp3(void*, float, TQGuiPoint) {}
void TQGUI_base::GuiPointOp4(void*, float, TQGuiPoint) {}
void TQGUI_base::GuiPointOp5(void*, float, TQGuiPoint) {}
void TQGUI_base::GuiOp8(void*) {}
void TQGUI_base::GuiOp9(void*) {}
bool TQGUI_base::GuiQuery10() { return false; }
void TQGUI_base::GuiOp11(int32_t) {}
void TQGUI_base::GuiOp12(int32_t) {}
void TQGUI_base::OnGuiNotify(int32_t, int32_t, void*) {}
void TQGUI_base::OnGuiPinChange(TQGuiPin*) {}

intptr_t TQGUI_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  return m_host_callback(&m_record, opcode, index, value, ptr, opt);
}

TQGuiPin* TQGUI_base::getPin(int32_t index) {
  t_gui_pin = TQGuiPin(index, this);
  return &t_gui_pin;
}

intptr_t TQGUI_base::HostOp8(int32_t index, int32_t value, void* ptr) {
  return CallHost(GHC_OP_8, index, value, ptr, 0.0f);
}

intptr_t TQGUI_base::HostOp18(void* ptr) { return CallHost(GHC_OP_18, 0, 0, ptr, 0.0f); }

intptr_t TQGUI_base::HostOp19(void* ptr) { return CallHost(GHC_OP_19, 0, 0, ptr, 0.0f); }

bool TQGUI_base::HostQuery20(void* ptr) { return CallHost(GHC_QUERY_20, 0, 0, ptr, 0.0f) != 0; }

int32_t TQGuiPin::getValueInt() {
  int32_t local = 0;  // stays 0 if the host writes nothing
  m_gui->CallHost(GHC_GET_VALUE, m_index, 0, &local, 0.0f);
  return local;
}

float TQGuiPin::getValueFloat() {
  float local = 0.0f;
  m_gui->CallHost(GHC_GET_VALUE, m_index, 0, &local, 0.0f);
  return local;
}

void TQGuiPin::setValueInt(int32_t v) { m_gui->CallHost(GHC_SET_VALUE, m_index, v, nullptr, 0.0f); }

void TQGuiPin::setValueFloat(float f) { m_gui->CallHost(GHC_SET_VALUE, m_index, 0, nullptr, f); }

void TQGuiPin::setText(const std::string& text) {
  m_gui->CallHost(GHC_SET_TEXT, m_index, 0, const_cast<char*>(text.c_str()), 0.0f);
}

std::string TQGuiPin::getText() {
  const char* text = reinterpret_cast<const char*>(m_gui->CallHost(GHC_GET_TEXT, m_index, 0, nullptr, 0.0f));
  return text != nullptr ? std::string(text) : std::string();
}

std::u16string TQGuiPin::getWideText() {
  const intptr_t n = m_gui->CallHost(GHC_GET_WIDE_TEXT, m_index, 0, nullptr, 0.0f);
  // A length without room for the terminator, or beyond any sensible text,
  // is not asked for: there is nothing the host could fill.
  if (n <= 0 || n > kMaxWideTextLength) return std::u16string();
  char16_t* buffer = new (std::nothrow) char16_t[static_cast<size_t>(n)]();
  if (buffer == nullptr) return std::u16string();
  m_gui->CallHost(GHC_GET_WIDE_TEXT, m_index, static_cast<int32_t>(n), buffer, 0.0f);
  // Up to the terminator, and never past the buffer when the host wrote none.
  size_t length = 0;
  while (length < static_cast<size_t>(n) && buffer[length] != 0) ++length;
  std::u16string result(buffer, length);
  delete[] buffer;
  return result;
}

#endif  // TQ_SDK_VERSION >= 2230
