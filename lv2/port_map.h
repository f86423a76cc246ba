// The LV2 face of a module: which of its pins becomes which port, read from its pin table.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tqhost/instance.h"
#include "tqhost/library.h"
#include "tqhost/module_contract.h"
#include "tqhost/pin_text.h"

namespace tqlv2 {

// One LV2 port and the module pin behind it. The plug-in descriptions and the
// bridge both build this list with MapPorts, from the same pin table and the
// same declarations, so port indices agree without a file between them.
struct Port {
  enum class Kind {
    AudioIn,     // lv2:AudioPort, streamed into an audio input
    AudioOut,    // lv2:AudioPort, from an audio output
    Control,     // lv2:ControlPort input: a setting, static between changes
  };
  Kind kind = Kind::AudioIn;
  int32_t pin = -1;             // the module pin's index
  int32_t datatype = DT_FSAMPLE;
  std::string symbol;           // a C identifier, unique within the plug-in
  std::string name;             // the pin's own name
  // Control ports: the value the user sets. Volts for an audio-rate input
  // (the module receives value / 10), a list entry's number for a list, the
  // pin's own value otherwise.
  bool volts = false;
  bool integer = false;         // lists and integer settings
  bool toggled = false;         // on/off settings
  double minimum = 0.0, maximum = 1.0, default_value = 0.0;
  std::vector<tqhostlib::ListEntry> entries;  // a list's scale points, as numbered by its text
};

// What a module's folder adds to its pin table for LV2 (see tq_module_contract).
struct Lv2Hints {
  std::vector<std::string> controls;  // audio-rate inputs that a user sets with a knob
  // Settings without a range text and the range their port offers, in the pin's own unit.
  std::vector<tqhostlib::ModuleContract::Lv2Range> ranges;
};

// The pins a host keeps for the library's module, read from an instance
// opened and closed for that (not on an audio thread: it allocates). Throws
// std::runtime_error when the library makes no instance.
std::vector<tqhostlib::PinInfo> ReadPins(tqhostlib::Library& library);

// The hints the folder of module `module` (its library's name) declares.
Lv2Hints HintsFor(const std::string& module);

// The ports of a module, in pin order. Text pins have no port.
std::vector<Port> MapPorts(const std::vector<tqhostlib::PinInfo>& pins, const Lv2Hints& hints);

// The sample value (for an audio pin) or pin value the module receives for a
// control's port value: for volts, a tenth of the decimal the float stands
// for, as tqhost reads "<decimal>V"; for a list, the number of the nearest
// entry (the default for NaN); for other integer and on/off settings, the
// nearest whole number; a float setting's value as it is.
double PinValue(const Port& port, float port_value);

// The lowercase C identifier made from a pin name ("Fbk +/-10" -> "fbk_10").
std::string SymbolFor(const std::string& name);

}  // namespace tqlv2
