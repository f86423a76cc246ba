// A test module whose UI object records every slot call and runs frame operations on request.
#include <stdint.h>
#include <string.h>

#include <string>

#include "TQGUI_base.h"
#include "TQModule_base.h"
#include "gui_probe.h"
#include "tq_entry.h"
#include "../vtable_slot.h"

namespace {

// The log holds at most 256 calls; Log drops any call after that instead of wrapping, so a test
// that expects more must call gui_probe_reset first.
constexpr int32_t kMaxEntries = 256;

// Process-wide state shared by every GuiModule: the call log, its fill count, and the number of UI
// objects alive.
GuiProbeEntry g_log[kMaxEntries];
int32_t g_count = 0;
int32_t g_live = 0;

// Appends one entry while room remains. Entries stay until gui_probe_reset sets the count back to
// zero.
void Log(int32_t slot, int32_t a, int32_t b, void* ptr, float opt, void* object, void* self) {
  if (g_count >= kMaxEntries) return;
  g_log[g_count++] = GuiProbeEntry{slot, a, b, ptr, opt, object, self};
}

// A signal-processing object without pins, so that type 1 is served too.
class Module : public TQModule_base {
 public:
  Module(TQHostCallback host_callback, int32_t host_context)
      : TQModule_base(host_callback, host_context) {}
};

// Records the arguments of every slot; GuiQuery10 keeps the base answer.
class GuiModule : public TQGUI_base {
 public:
  // Counts live UI objects together with the destructor, so gui_probe_live shows whether the host
  // destroyed each UI object it made.
  GuiModule(TQHostCallback host_callback, int32_t host_context)
      : TQGUI_base(host_callback, host_context) {
    ++g_live;
  }
  // Logs slot 0 before lowering the live count, with this as both object and self.
  ~GuiModule() override {
    Log(0, 0, 0, nullptr, 0.0f, this, this);
    --g_live;
  }
  // The flag is stored as 1 or 0 in the entry's a field.
  void GuiOpen(bool flag) override { Log(2, flag ? 1 : 0, 0, nullptr, 0.0f, this, this); }
  void GuiClose() override { Log(3, 0, 0, nullptr, 0.0f, this, this); }
  void GuiOp2(int32_t index, void* ptr) override { Log(4, index, 0, ptr, 0.0f, this, this); }
  // The three point slots differ only in their slot number: p.x goes to a, p.y to b, and ptr and
  // opt are kept as given.
  void GuiPointOp3(void* ptr, float opt, TQGuiPoint p) override { Log(5, p.x, p.y, ptr, opt, this, this); }
  void GuiPointOp4(void* ptr, float opt, TQGuiPoint p) override { Log(6, p.x, p.y, ptr, opt, this, this); }
  void GuiPointOp5(void* ptr, float opt, TQGuiPoint p) override { Log(7, p.x, p.y, ptr, opt, this, this); }
  void GuiOp8(void* ptr) override { Log(8, 0, 0, ptr, 0.0f, this, this); }
  void GuiOp9(void* ptr) override { Log(9, 0, 0, ptr, 0.0f, this, this); }
  // Logs the call, then answers with the base class's result, so the host sees the same answer as
  // from a plain UI object.
  bool GuiQuery10() override {
    Log(10, 0, 0, nullptr, 0.0f, this, this);
    return TQGUI_base::GuiQuery10();
  }
  void GuiOp11(int32_t index) override { Log(11, index, 0, nullptr, 0.0f, this, this); }
  void GuiOp12(int32_t index) override { Log(12, index, 0, nullptr, 0.0f, this, this); }
  void OnGuiNotify(int32_t value, int32_t index, void* ptr) override {
    Log(13, value, index, ptr, 0.0f, this, this);
  }
  // Reads index and UI object from the pin, so the pin must not be null; object holds the pin's UI
  // object, which tests can compare with self.
  void OnGuiPinChange(TQGuiPin* pin) override {
    Log(14, pin->getIndex(), 0, pin, 0.0f, pin->getGui(), this);
  }
};

const TQModuleInfo kInfo = {"GuiProbe", "GuiProbe", "A UI-side test module", false};

// Fills all 15 elements of the result's slots array. Element s holds the virtual-table entry of
// the base operation logged as slot s, so tests can check that the slot numbers match the table
// layout.
void ReportSlots(int32_t* slots) {
  slots[0] = 0;  // the destructor has no member-function pointer
  slots[1] = VirtualSlotOf(&TQGUI_base::GuiDispatcher);
  slots[2] = VirtualSlotOf(&TQGUI_base::GuiOpen);
  slots[3] = VirtualSlotOf(&TQGUI_base::GuiClose);
  slots[4] = VirtualSlotOf(&TQGUI_base::GuiOp2);
  slots[5] = VirtualSlotOf(&TQGUI_base::GuiPointOp3);
  slots[6] = VirtualSlotOf(&TQGUI_base::GuiPointOp4);
  slots[7] = VirtualSlotOf(&TQGUI_base::GuiPointOp5);
  slots[8] = VirtualSlotOf(&TQGUI_base::GuiOp8);
  slots[9] = VirtualSlotOf(&TQGUI_base::GuiOp9);
  slots[10] = VirtualSlotOf(&TQGUI_base::GuiQuery10);
  slots[11] = VirtualSlotOf(&TQGUI_base::GuiOp11);
  slots[12] = VirtualSlotOf(&TQGUI_base::GuiOp12);
  slots[13] = VirtualSlotOf(&TQGUI_base::OnGuiNotify);
  slots[14] = VirtualSlotOf(&TQGUI_base::OnGuiPinChange);
}

// Returns 1 for each known command and 0 otherwise. The pin cases use getPin's answer without a
// check, so index (and value for kProbeSharedPin) must name pins the UI object has.
int32_t RunCommand(TQGUI_base* gui, int32_t command, int32_t index, int32_t value, float f,
                   GuiProbeResult* io) {
  switch (command) {
    case kProbeGetValueInt:
      io->i = gui->getPin(index)->getValueInt();
      return 1;
    case kProbeGetValueFloat:
      io->f = gui->getPin(index)->getValueFloat();
      return 1;
    case kProbeSetValueInt:
      gui->getPin(index)->setValueInt(value);
      return 1;
    case kProbeSetValueFloat:
      gui->getPin(index)->setValueFloat(f);
      return 1;
    case kProbeSetText:
      gui->getPin(index)->setText(std::string(io->text));
      return 1;
    case kProbeGetText: {
      const std::string text = gui->getPin(index)->getText();
      // Copies at most 63 characters and terminates the copy, while i keeps the full length; for
      // example, a 100-character text gives 63 copied characters and i = 100.
      strncpy(io->text, text.c_str(), sizeof io->text - 1);
      io->text[sizeof io->text - 1] = 0;
      io->i = static_cast<int32_t>(text.size());
      return 1;
    }
    case kProbeGetWideText: {
      const std::u16string text = gui->getPin(index)->getWideText();
      // Caps the copy at 63 units so wide[63] stays free for the terminator; i again reports the
      // full length.
      const size_t n = text.size() < 63 ? text.size() : 63;
      memcpy(io->wide, text.data(), n * sizeof(char16_t));
      io->wide[n] = 0;
      io->i = static_cast<int32_t>(text.size());
      return 1;
    }
    case kProbeSharedPin: {
      // Both getPin calls run before a is read, so pin_a_index and pin_a_gui show a's state after
      // the second call.
      TQGuiPin* a = gui->getPin(index);
      TQGuiPin* b = gui->getPin(value);
      io->pin_a = a;
      io->pin_b = b;
      io->pin_a_index = a->getIndex();
      io->pin_a_gui = a->getGui();
      return 1;
    }
    case kProbeGetPin:
      io->pin_a = gui->getPin(index);
      return 1;
    case kProbeReadPin: {
      // Expects io->pin_a to still hold the address that an earlier kProbeGetPin stored there.
      const TQGuiPin* pin = static_cast<const TQGuiPin*>(io->pin_a);
      io->pin_a_index = pin->getIndex();
      io->pin_a_gui = pin->getGui();
      return 1;
    }
    case kProbeHostOp8:
      // The result record itself is passed as the pointer argument; the host's answer is stored in
      // io->answer.
      io->answer = gui->HostOp8(index, value, io);
      return 1;
    case kProbeHostOp18:
      io->answer = gui->HostOp18(io);
      return 1;
    case kProbeHostOp19:
      io->answer = gui->HostOp19(io);
      return 1;
    case kProbeHostQuery20:
      // The boolean answer is stored as 1 or 0.
      io->answer = gui->HostQuery20(io) ? 1 : 0;
      return 1;
    case kProbeReportSlots:
      ReportSlots(io->slots);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

TQ_DEFINE_ENTRY_POINTS(Module, GuiModule, kInfo)

TQ_EXPORT const GuiProbeEntry* gui_probe_log(int32_t* count) {
  // count is optional, and the array is returned either way; only the first *count entries are
  // current.
  if (count != nullptr) *count = g_count;
  return g_log;
}

// Clears only the log count; entries are overwritten later, and the live count is kept.
TQ_EXPORT void gui_probe_reset() { g_count = 0; }

TQ_EXPORT int32_t gui_probe_live() { return g_live; }

TQ_EXPORT int32_t gui_probe_command(void* record, int32_t command, int32_t index, int32_t value,
                                    float f, GuiProbeResult* io) {
  TQGUI_base* gui = TQGUI_base::FromRecord(record);
  // A record that yields no UI object, or a missing result record, gives 0, the same answer as an
  // unknown command.
  if (gui == nullptr || io == nullptr) return 0;
  return RunCommand(gui, command, index, value, f, io);
}
