// The probe UI module's log and command records, shared by the probe library and its tests.
#pragma once

#include <stdint.h>

// One call that reached a slot of the probe's UI object. The meaning of a, b
// and ptr follows the slot's arguments in their order.
struct GuiProbeEntry {
  int32_t slot;    // 0 (destructor) to 14
  int32_t a;       // first integer argument (GuiOpen: the flag; points: x; OnGuiPinChange: pin index)
  int32_t b;       // second integer argument (points: y; OnGuiNotify: index)
  void* ptr;       // pointer argument (OnGuiPinChange: the pin's address)
  float opt;       // float argument of the point slots
  void* object;    // the UI object the call reached (OnGuiPinChange: the pin's UI object)
  void* self;      // the UI object itself
};

// Frame operations the tests ask the probe's UI object to carry out.
enum GuiProbeCommand {
  kProbeGetValueInt = 1,
  kProbeGetValueFloat,
  kProbeSetValueInt,
  kProbeSetValueFloat,
  kProbeSetText,
  kProbeGetText,
  kProbeGetWideText,
  kProbeSharedPin,  // getPin(index), then getPin(value)
  kProbeHostOp8,
  kProbeHostOp18,
  kProbeHostOp19,
  kProbeHostQuery20,
  kProbeReportSlots,  // the virtual-table entry of each operation of slots 1 to 14
  kProbeGetPin,       // getPin(index), its address into pin_a
  kProbeReadPin,      // the index and UI object held by the pin at pin_a
};

// Arguments in, results out.
struct GuiProbeResult {
  int32_t i;             // an integer result, or the wide text's length
  float f;               // a float result
  intptr_t answer;       // the host's answer of a pass-through call
  void* pin_a;           // kProbeSharedPin: the two answers of getPin
  void* pin_b;
  int32_t pin_a_index;   // index held by the first answer after the second call
  void* pin_a_gui;       // UI object held by the first answer
  char text[64];         // kProbeSetText: the text to send; kProbeGetText: the copy
  char16_t wide[64];     // kProbeGetWideText: the copy, zero-terminated
  int32_t slots[15];     // kProbeReportSlots: element s, the virtual-table entry of slot s's operation
};

extern "C" {
typedef const GuiProbeEntry* (*GuiProbeLogFunction)(int32_t* count);
typedef void (*GuiProbeResetFunction)();
typedef int32_t (*GuiProbeLiveFunction)();
typedef int32_t (*GuiProbeCommandFunction)(void* record, int32_t command, int32_t index,
                                           int32_t value, float f, GuiProbeResult* io);
}
