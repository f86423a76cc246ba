// The base of a module's user-interface object: its record, the UI dispatcher and the UI host calls.
#pragma once

#include <stdint.h>

#include <string>

#include "tq_interface.h"

#ifndef TQ_SDK_VERSION
#define TQ_SDK_VERSION 2230
#endif
#if TQ_SDK_VERSION < 2230
#error "the user-interface side exists only in frame version 2230"
#endif

class TQGUI_base;

// A point handed to the point slots: the dispatcher's index, then its value.
struct TQGuiPoint {
  int32_t x;
  int32_t y;
};

// TQGuiPin reads and writes one pin's value and texts through the host's UI
// callback. It is a two-word value object that owns nothing; getPin hands out
// one instance per thread, so callers use the answer at once.
class TQGuiPin {
 public:
  TQGuiPin() = default;
  TQGuiPin(int32_t index, TQGUI_base* gui) : m_index(index), m_gui(gui) {}

  int32_t getIndex() const { return m_index; }
  TQGUI_base* getGui() const { return m_gui; }

  int32_t getValueInt();
  float getValueFloat();
  void setValueInt(int32_t v);
  void setValueFloat(float f);
  void setText(const std::string& text);
  // A copy of the host's text; empty when the host answers none.
  std::string getText();
  // A copy of the host's 16-bit text, fetched with the two-call protocol.
  std::u16string getWideText();

 private:
  int32_t m_index = 0;
  TQGUI_base* m_gui = nullptr;
};

// TQGUI_base owns the TQGuiRecord that makeModule answers for type 2 and turns
// the host's UI dispatcher calls into virtual operations, in the host
// application's slot order. It never talks to its signal-processing twin: all
// exchange goes through the host. Unlike the module side, CallHost does not
// check for a null callback; makeModule's caller must supply one.
class TQGUI_base {
 public:
  TQGUI_base(TQHostCallback host_callback, int32_t host_context);
  TQGUI_base(const TQGUI_base&) = delete;
  TQGUI_base& operator=(const TQGUI_base&) = delete;

  // Slots 0 to 14, in the host application's order.
  virtual ~TQGUI_base();
  virtual intptr_t GuiDispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  virtual void GuiOpen(bool flag);
  virtual void GuiClose();
  virtual void GuiOp2(int32_t index, void* ptr);
  virtual void GuiPointOp3(void* ptr, float opt, TQGuiPoint point);
  virtual void GuiPointOp4(void* ptr, float opt, TQGuiPoint point);
  virtual void GuiPointOp5(void* ptr, float opt, TQGuiPoint point);
  virtual void GuiOp8(void* ptr);
  virtual void GuiOp9(void* ptr);
  virtual bool GuiQuery10();
  virtual void GuiOp11(int32_t index);
  virtual void GuiOp12(int32_t index);
  virtual void OnGuiNotify(int32_t value, int32_t index, void* ptr);
  virtual void OnGuiPinChange(TQGuiPin* pin);

  // The record the host holds; makeModule answers its address.
  TQGuiRecord* Record() { return &m_record; }
  // The UI object behind a record, or null when it is not a UI record.
  static TQGUI_base* FromRecord(void* record);

  intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  // Fills the calling thread's TQGuiPin (shared by every UI object of the
  // library on that thread) with {index, this} and answers its address; the
  // thread's next call overwrites it. Callers use the answer at once.
  TQGuiPin* getPin(int32_t index);

  intptr_t HostOp8(int32_t index, int32_t value, void* ptr);
  intptr_t HostOp18(void* ptr);
  intptr_t HostOp19(void* ptr);
  bool HostQuery20(void* ptr);

 private:
  TQHostCallback m_host_callback;
  TQGuiRecord m_record;
};

// The static thunk placed in every TQGuiRecord: a free function with the
// platform's default calling convention.
extern "C" intptr_t tq_gui_dispatcher(void* record, int32_t opcode, int32_t index, int32_t value,
                                      void* ptr, float opt);
