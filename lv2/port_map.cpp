// The LV2 face of a module: which of its pins becomes which port, read from its pin table.
#include "port_map.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include "tqhost/module_contract.h"
#include "tqhost/pin_text.h"

namespace tqlv2 {

namespace {

// An audio-rate control without a range text spans the whole signal range.
constexpr double kFullScaleVolts = 10.0;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const tqhostlib::ModuleContract::Lv2Range* RangeHint(const Lv2Hints& hints, const std::string& pin) {
  for (const auto& r : hints.ranges) {
    if (r.pin == pin) return &r;
  }
  return nullptr;
}

// Range and default of a control port from the pin's texts; a default outside
// the range widens it, so that every host accepts the port.
void ReadControlRange(const tqhostlib::PinInfo& pin, const Lv2Hints& hints, Port& port) {
  const tqhostlib::PinTexts texts = tqhostlib::ReadPinTexts(pin);
  port.default_value = port.volts ? texts.default_value.volts : texts.default_value.sample;
  if (!texts.entries.empty()) {
    port.entries = texts.entries;
    port.minimum = port.maximum = texts.entries.front().value;
    for (const tqhostlib::ListEntry& e : texts.entries) {
      port.minimum = std::min<double>(port.minimum, e.value);
      port.maximum = std::max<double>(port.maximum, e.value);
    }
  } else if (texts.range.present) {
    port.minimum = port.volts ? texts.range.min.volts : texts.range.min.sample;
    port.maximum = port.volts ? texts.range.max.volts : texts.range.max.sample;
  } else if (port.volts) {
    port.minimum = -kFullScaleVolts;
    port.maximum = kFullScaleVolts;
  } else if (port.toggled) {
    port.minimum = 0.0;
    port.maximum = 1.0;
  } else if (const auto* hint = RangeHint(hints, pin.name)) {
    port.minimum = hint->minimum;
    port.maximum = hint->maximum;
  } else {
    // A setting without a range or a hint: from 0 to a generous multiple of its default.
    port.minimum = std::min(0.0, port.default_value);
    port.maximum = std::max(1.0, 4.0 * std::fabs(port.default_value));
  }
  port.minimum = std::min(port.minimum, port.default_value);
  port.maximum = std::max(port.maximum, port.default_value);
}

}  // namespace

std::vector<tqhostlib::PinInfo> ReadPins(tqhostlib::Library& library) {
  tqhostlib::InstanceConfig config;
  config.checks = false;
  std::unique_ptr<tqhostlib::Instance> inst = tqhostlib::Instance::Create(library, config);
  if (!inst || !inst->valid()) throw std::runtime_error(library.path() + " made no instance");
  inst->open();
  std::vector<tqhostlib::PinInfo> pins;
  for (int32_t i = 0; i < inst->pin_count(); ++i) pins.push_back(inst->pin(i));
  inst->close();
  return pins;
}

Lv2Hints HintsFor(const std::string& module) {
  Lv2Hints hints;
  if (const tqhostlib::ModuleContract* c = tqhostlib::FindModuleContract(module)) {
    hints.controls = c->lv2_controls;
    hints.ranges = c->lv2_ranges;
  }
  return hints;
}

std::string SymbolFor(const std::string& name) {
  std::string s;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (!s.empty() && s.back() != '_') {
      s.push_back('_');
    }
  }
  while (!s.empty() && s.back() == '_') s.pop_back();
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) s.insert(0, "p_");
  return s;
}

std::vector<Port> MapPorts(const std::vector<tqhostlib::PinInfo>& pins, const Lv2Hints& hints) {
  std::vector<Port> ports;
  std::set<std::string> symbols;
  for (size_t i = 0; i < pins.size(); ++i) {
    const tqhostlib::PinInfo& pin = pins[i];
    Port port;
    port.pin = static_cast<int32_t>(i);
    port.datatype = pin.datatype;
    port.name = pin.name;
    if (pin.datatype == DT_TEXT) continue;
    if (pin.is_audio()) {
      if (pin.is_output()) {
        port.kind = Port::Kind::AudioOut;
      } else if (Contains(hints.controls, pin.name)) {
        port.kind = Port::Kind::Control;
        port.volts = true;
      } else {
        port.kind = Port::Kind::AudioIn;
      }
    } else {
      if (pin.is_output()) continue;  // no module here sends settings out
      port.kind = Port::Kind::Control;
      port.integer = pin.datatype == DT_ENUM || pin.datatype == DT_INT;
      port.toggled = pin.datatype == DT_BOOL;
    }
    if (port.kind == Port::Kind::Control) ReadControlRange(pin, hints, port);
    // Unique within the plug-in: a second "Input" is "input_2".
    std::string symbol = SymbolFor(pin.name);
    for (int n = 2; !symbols.insert(symbol).second; ++n) symbol = SymbolFor(pin.name) + "_" + std::to_string(n);
    port.symbol = symbol;
    ports.push_back(port);
  }
  return ports;
}

namespace {

// The decimal number a user typed for a port: the shortest decimal text that
// reads back as the port's float, read as tqhost reads a typed number. A
// float holds 0.02 only approximately; taking a tenth of that float instead
// of a tenth of 0.02 gives a different sample value for about a quarter of
// such settings. Non-finite values stay as they are.
double TypedDecimal(float port_value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, port_value);
  double decimal = port_value;
  if (ec == std::errc()) tqhostlib::ReadTextNumber(std::string_view(text, static_cast<size_t>(end - text)), &decimal);
  return decimal;
}

// The list entry nearest to `v` (the first of two equally near); hosts may
// send any number, and the module is only ever handed one of its entries,
// as tqhost hands it. NaN selects the default.
double NearestEntry(const Port& port, double v) {
  if (std::isnan(v)) return port.default_value;
  // Within the port's range first (the entries' span, widened at most to
  // the default): far out, the distances to every entry round to the same
  // double; within it, beyond an end entry, that entry stays the nearest.
  const double within = std::clamp(v, port.minimum, port.maximum);
  double best = port.entries.front().value;
  for (const tqhostlib::ListEntry& e : port.entries) {
    if (std::fabs(e.value - within) < std::fabs(best - within)) best = e.value;
  }
  return best;
}

}  // namespace

double PinValue(const Port& port, float port_value) {
  if (port.volts) return TypedDecimal(port_value) / tqhostlib::kVoltsPerSampleUnit;
  if (!port.entries.empty()) return NearestEntry(port, port_value);
  if (port.integer || port.toggled) return std::nearbyint(port_value);
  return port_value;
}

}  // namespace tqlv2
