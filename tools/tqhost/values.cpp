// Reading values as users write them: list entries, numbers, volts, times, block sizes.
#include "values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "error.h"
#include "text_format.h"
#include "tqhost/pin_text.h"

namespace tqhostcli {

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

// A list of just OFF and ON is a switch: true and false (a patch's JSON
// booleans) pick its ON and OFF entries. Null for any other list or word.
const int* ToggleEntry(const std::vector<ListEntry>& entries, const std::string& word) {
  // Only a two-entry list and the lower-case words true or false qualify; labels are lower-cased
  // too, so "On" and "OFF" both match.
  if (entries.size() != 2 || (word != "true" && word != "false")) return nullptr;
  const ListEntry* on = nullptr;
  const ListEntry* off = nullptr;
  for (const ListEntry& e : entries) {
    const std::string label = Lower(e.label);
    if (label == "on") on = &e;
    if (label == "off") off = &e;
  }
  if (on == nullptr || off == nullptr) return nullptr;
  return word == "true" ? &on->value : &off->value;
}

// The tries run in order: exact label, label ignoring case, a number equal to an entry's value,
// then true or false on an ON/OFF list. With "0dB,-6dB,Bypass=-1", "bypass" matches in the second
// loop and gives −1, "-1" matches Bypass by number, and "2" matches nothing and throws, listing
// the entries.
double ParseEnum(const tqhostlib::PinInfo& pin, const std::string& label, const std::string& text) {
  const std::vector<ListEntry> entries = tqhostlib::ReadPinTexts(pin).entries;
  for (const ListEntry& e : entries) {
    if (e.label == text) return e.value;
  }
  for (const ListEntry& e : entries) {
    if (Lower(e.label) == Lower(text)) return e.value;
  }
  double number = 0.0;
  if (ParseNumber(text, &number)) {
    for (const ListEntry& e : entries) {
      // The double is compared exactly with the entry's integer value, so "1.0" finds entry 1
      // while "0.5" finds none.
      if (e.value == number) return e.value;
    }
  }
  const int* toggle = ToggleEntry(entries, Lower(text));
  if (toggle != nullptr) return *toggle;
  throw Error("\"" + text + "\" is not an entry of " + label + "; its entries: " + DescribeList(entries));
}

double ParseSwitch(const std::string& label, const std::string& text) {
  // The text is lower-cased but not trimmed, so " on" with a space is refused.
  const std::string t = Lower(text);
  if (t == "1" || t == "on" || t == "true" || t == "yes") return 1.0;
  if (t == "0" || t == "off" || t == "false" || t == "no") return 0.0;
  throw Error("\"" + text + "\" is not a value of switch " + label + "; allowed: on, off, 1, 0");
}

}  // namespace

bool ParseNumber(const std::string& text, double* out) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // end equal to the start means nothing was read, a character left at end means trailing text
  // such as "5V", and isfinite refuses "inf", "nan" and overflow such as "1e999"; on false, out is
  // left untouched.
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseSampleValue(const std::string& text, double* out) {
  const std::string t = Trim(text);
  // Requiring more than one character keeps a lone "V" from being read as volts with no number, so
  // it falls to ParseNumber and fails.
  if (t.size() > 1 && (t.back() == 'V' || t.back() == 'v')) {
    double volts = 0.0;
    if (!ParseNumber(t.substr(0, t.size() - 1), &volts)) return false;
    *out = volts / 10.0;
    return true;
  }
  return ParseNumber(t, out);
}

double ParsePinValue(const tqhostlib::PinInfo& pin, const std::string& label, const std::string& text,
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
  // Integer pins are rounded before the range check, so "2.6" is checked and returned as 3.
  if (pin.datatype == DT_INT) v = std::round(v);
  const tqhostlib::PinRange r = tqhostlib::ReadPinTexts(pin).range;
  // The range is held in volts: an audio value of 5.0 is compared as 50 V, and other pins are
  // compared as they stand; the 1e-9 slack keeps values on the edges from warning through
  // rounding.
  const double volts = pin.is_audio() ? v * 10.0 : v;
  // The warning is only written, never cleared, and with a null warning no range is read.
  if (warning != nullptr && r.present && (volts < r.min.volts - 1e-9 || volts > r.max.volts + 1e-9)) {
    *warning = label + "=" + text + " is outside its range " + FormatNumber(r.min.volts) + "V.." +
               FormatNumber(r.max.volts) + "V";
  }
  return v;
}

int64_t ParseTime(const std::string& text, double rate, const std::string& what) {
  const std::string t = Trim(text);
  double v = 0.0;
  double scale = rate;
  std::string number = t;
  // "ms" must be tried before "s", since "20ms" would otherwise lose only its "s" and "20m" would
  // fail as a number.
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
  // 1.5 at 44100 gives 66150; 20 ms gives 20 × 44.1 = 882.
  const double samples = v * scale;
  // Only counts given in samples must be whole; seconds and milliseconds are rounded, so 1ms at
  // 44100 (44.1) becomes 44.
  if (scale == 1.0 && samples != std::floor(samples)) {
    throw Error(what + ": \"" + text + "\" is not a whole number of samples");
  }
  // 4.0e9 samples is about 83333 s at 48 kHz.
  if (samples > 4.0e9) throw Error(what + ": \"" + text + "\" is longer than the host's clock can count");
  return static_cast<int64_t>(std::llround(samples));
}

BlockSpec ParseBlock(const std::string& text, const std::string& what) {
  const std::string t = Trim(text);
  const std::string allowed = "; allowed: a size from 1 to 8192, or random:MIN-MAX";
  BlockSpec b;
  double lo = 0.0;
  double hi = 0.0;
  // rfind from position 0 only tests for the "random:" prefix.
  if (t.rfind("random:", 0) == 0) {
    const std::string range = t.substr(7);
    // The split is at the first dash, so "random:-1-5" leaves an empty lower part and is refused.
    const size_t dash = range.find('-');
    if (dash == std::string::npos || !ParseNumber(range.substr(0, dash), &lo) ||
        !ParseNumber(range.substr(dash + 1), &hi)) {
      throw Error(what + ": \"" + text + "\" is not a block size" + allowed);
    }
  } else if (ParseNumber(t, &lo)) {
    // A single size sets both ends alike, so random() is false.
    hi = lo;
  } else {
    throw Error(what + ": \"" + text + "\" is not a block size" + allowed);
  }
  // "1.5" or "random:1-2.5" is refused here, before the range check.
  if (lo != std::floor(lo) || hi != std::floor(hi)) {
    throw Error(what + ": \"" + text + "\" is not a whole number of samples" + allowed);
  }
  // "0" falls below 1, "8193" exceeds 8192, and "random:5-2" has its ends reversed.
  if (lo < 1 || hi > 8192 || lo > hi) {
    throw Error(what + ": \"" + text + "\" is out of range" + allowed);
  }
  b.min = static_cast<int32_t>(lo);
  b.max = static_cast<int32_t>(hi);
  return b;
}

}  // namespace tqhostcli
