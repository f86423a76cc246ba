// Reading values as users write them: list entries, numbers, volts, times, block sizes.
#include "values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "error.h"

namespace tqtool {

namespace {

std::string Trim(const std::string& s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ',')) out.push_back(Trim(item));
  return out;
}

double ParseEnum(const tqhost::PinInfo& pin, const std::string& label, const std::string& text) {
  const std::vector<ListEntry> entries = ParseList(pin.datatype_extra);
  for (const ListEntry& e : entries) {
    if (e.label == text) return e.value;
  }
  for (const ListEntry& e : entries) {
    if (Lower(e.label) == Lower(text)) return e.value;
  }
  double number = 0.0;
  if (ParseNumber(text, &number)) {
    for (const ListEntry& e : entries) {
      if (e.value == number) return e.value;
    }
  }
  throw Error("\"" + text + "\" is not an entry of " + label + "; its entries: " + DescribeList(entries));
}

double ParseSwitch(const std::string& label, const std::string& text) {
  const std::string t = Lower(text);
  if (t == "1" || t == "on" || t == "true" || t == "yes") return 1.0;
  if (t == "0" || t == "off" || t == "false" || t == "no") return 0.0;
  throw Error("\"" + text + "\" is not a value of switch " + label + "; allowed: on, off, 1, 0");
}

}  // namespace

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<ListEntry> ParseList(const std::string& text) {
  std::vector<ListEntry> entries;
  int next = 0;
  for (const std::string& item : SplitCommas(text)) {
    if (item.empty()) continue;
    ListEntry e;
    const size_t eq = item.rfind('=');
    double number = 0.0;
    if (eq != std::string::npos && ParseNumber(Trim(item.substr(eq + 1)), &number)) {
      e.label = Trim(item.substr(0, eq));
      e.value = static_cast<int>(std::lround(number));
    } else {
      e.label = item;
      e.value = next;
    }
    next = e.value + 1;
    entries.push_back(e);
  }
  return entries;
}

std::string DescribeList(const std::vector<ListEntry>& entries) {
  std::string out;
  for (const ListEntry& e : entries) {
    if (!out.empty()) out += ", ";
    out += e.label + "=" + std::to_string(e.value);
  }
  return out;
}

Range ParseRange(const std::string& text) {
  Range r;
  const std::vector<std::string> parts = SplitCommas(text);
  double hi = 0.0;
  double lo = 0.0;
  if (parts.size() >= 2 && ParseNumber(parts[0], &hi) && ParseNumber(parts[1], &lo)) {
    r.valid = true;
    r.min = std::min(lo, hi);
    r.max = std::max(lo, hi);
  }
  return r;
}

bool ParseNumber(const std::string& text, double* out) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseSampleValue(const std::string& text, double* out) {
  const std::string t = Trim(text);
  if (t.size() > 1 && (t.back() == 'V' || t.back() == 'v')) {
    double volts = 0.0;
    if (!ParseNumber(t.substr(0, t.size() - 1), &volts)) return false;
    *out = volts / 10.0;
    return true;
  }
  return ParseNumber(t, out);
}

double ParsePinValue(const tqhost::PinInfo& pin, const std::string& label, const std::string& text,
                     std::string* warning) {
  if (pin.datatype == DT_ENUM) return ParseEnum(pin, label, text);
  if (pin.datatype == DT_BOOL) return ParseSwitch(label, text);
  if (pin.datatype != DT_FSAMPLE && pin.datatype != DT_FLOAT && pin.datatype != DT_INT) {
    throw Error(label + " is a " + DataTypeName(pin.datatype) + " pin, which tqhost cannot set");
  }
  double v = 0.0;
  // Audio pins take sample values (1.0 is 10 V); other numeric pins take
  // their own units, in which a "V" suffix changes nothing.
  const bool ok = pin.is_audio() ? ParseSampleValue(text, &v)
                                 : (ParseNumber(text, &v) ||
                                    (ParseSampleValue(text, &v) && ((v *= 10.0), true)));
  if (!ok) {
    throw Error("\"" + text + "\" is not a value for " + label +
                (pin.is_audio() ? "; give a sample value (0.5) or volts (5V)" : "; give a number"));
  }
  if (pin.datatype == DT_INT) v = std::round(v);
  const Range r = ParseRange(pin.datatype_extra);
  const double volts = pin.is_audio() ? v * 10.0 : v;
  if (warning != nullptr && r.valid && (volts < r.min - 1e-9 || volts > r.max + 1e-9)) {
    *warning = label + "=" + text + " is outside its range " + FormatNumber(r.min) + "V.." +
               FormatNumber(r.max) + "V";
  }
  return v;
}

double DefaultPinValue(const tqhost::PinInfo& pin) {
  double v = 0.0;
  if (!ParseNumber(pin.default_value, &v)) return 0.0;
  return pin.is_audio() ? v / 10.0 : v;
}

int64_t ParseTime(const std::string& text, double rate, const std::string& what) {
  const std::string t = Trim(text);
  double v = 0.0;
  double scale = rate;
  std::string number = t;
  if (EndsWith(t, "smp")) {
    number = t.substr(0, t.size() - 3);
    scale = 1.0;
  } else if (EndsWith(t, "ms")) {
    number = t.substr(0, t.size() - 2);
    scale = rate / 1000.0;
  } else if (EndsWith(t, "s")) {
    number = t.substr(0, t.size() - 1);
  }
  if (!ParseNumber(number, &v) || v < 0.0) {
    throw Error(what + ": \"" + text + "\" is not a time; write seconds (1.5), milliseconds (20ms) or samples (4410smp)");
  }
  const double samples = v * scale;
  if (scale == 1.0 && samples != std::floor(samples)) {
    throw Error(what + ": \"" + text + "\" is not a whole number of samples");
  }
  if (samples > 4.0e9) throw Error(what + ": \"" + text + "\" is longer than the host's clock can count");
  return static_cast<int64_t>(std::llround(samples));
}

BlockSpec ParseBlock(const std::string& text) {
  const std::string t = Trim(text);
  const std::string allowed = "; allowed: a size from 1 to 8192, or random:MIN-MAX";
  BlockSpec b;
  double lo = 0.0;
  double hi = 0.0;
  if (t.rfind("random:", 0) == 0) {
    const std::string range = t.substr(7);
    const size_t dash = range.find('-');
    if (dash == std::string::npos || !ParseNumber(range.substr(0, dash), &lo) ||
        !ParseNumber(range.substr(dash + 1), &hi)) {
      throw Error("block \"" + text + "\" is not a block size" + allowed);
    }
  } else if (ParseNumber(t, &lo)) {
    hi = lo;
  } else {
    throw Error("block \"" + text + "\" is not a block size" + allowed);
  }
  if (lo != std::floor(lo) || hi != std::floor(hi) || lo < 1 || hi > 8192 || lo > hi) {
    throw Error("block \"" + text + "\" is out of range" + allowed);
  }
  b.min = static_cast<int32_t>(lo);
  b.max = static_cast<int32_t>(hi);
  return b;
}

uint64_t Random::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int32_t Random::between(int32_t lo, int32_t hi) {
  const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
  return lo + static_cast<int32_t>(next() % span);
}

double Random::bipolar() {
  // 53 random bits scaled into [0, 1), then onto [-1, 1).
  return static_cast<double>(next() >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

std::string FormatNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string FormatVolts(double sample_value) { return FormatNumber(sample_value * 10.0) + "V"; }

std::string DataTypeName(int32_t datatype) {
  switch (datatype) {
    case DT_ENUM: return "list";
    case DT_TEXT: return "text";
    case DT_BOOL: return "switch";
    case DT_FSAMPLE: return "audio";
    case DT_FLOAT: return "float";
    case DT_INT: return "int";
    default: return "type " + std::to_string(datatype);
  }
}

std::string DirectionName(int32_t direction) {
  switch (direction) {
    case DR_IN: return "in";
    case DR_OUT: return "out";
    case DR_PARAMETER: return "parameter";
    default: return "direction " + std::to_string(direction);
  }
}

std::string FlagNames(int32_t flags) {
  struct Flag { int32_t bit; const char* name; };
  const Flag known[] = {
      {IO_DUPLICATE_LAST,   "IO_DUPLICATE_LAST"},
      {IO_PRIVATE,          "IO_PRIVATE"},
      {IO_FLAG_200,         "IO_FLAG_200"},
      {IO_UI_COMMUNICATION, "IO_UI_COMMUNICATION"},
      {IO_UI_DUAL,          "IO_UI_DUAL"},
      {IO_PATCH_STORE,      "IO_PATCH_STORE"},
  };
  std::string out;
  int32_t rest = flags;
  for (const Flag& f : known) {
    if ((flags & f.bit) == 0) continue;
    if (!out.empty()) out += "|";
    out += f.name;
    rest &= ~f.bit;
  }
  if (rest != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(rest));
    if (!out.empty()) out += "|";
    out += buf;
  }
  return out;
}

}  // namespace tqtool
