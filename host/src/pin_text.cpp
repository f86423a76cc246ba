// Reading a pin description's texts: default numbers, ranges and lists of choices.
#include "tqhost/pin_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tq_interface.h"
#include "tqhost/instance.h"

namespace tqhostlib {

namespace {

// The list pin's variable is a 16-bit integer, so list values must fit from -32768 to 32767.
constexpr int kListMin = std::numeric_limits<int16_t>::min();
constexpr int kListMax = std::numeric_limits<int16_t>::max();
constexpr size_t kRangeNumbers = 4;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The comma-separated items of a text, each trimmed; "" gives one empty item.
std::vector<std::string_view> SplitCommas(std::string_view text) {
  // The last item is everything after the final comma, so "a,,b," gives four items: "a", "", "b"
  // and "".
  std::vector<std::string_view> items;
  for (;;) {
    const size_t comma = text.find(',');
    items.push_back(Trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A whole number in the 16-bit range of a list pin's variable.
bool ReadListNumber(std::string_view text, int* out) {
  double v = 0.0;
  // Rejects fractions and out-of-range values, for example "2.5" and "40000", but takes "3.0" as
  // 3.
  if (!ReadTextNumber(text, &v) || v != std::floor(v) || v < kListMin || v > kListMax) return false;
  *out = static_cast<int>(v);
  return true;
}

bool ReadListEntry(std::string_view item, int next, ListEntry* entry, std::string* error) {
  // The last '=' splits label from value, so "a=b=3" has the label "a=b" and the value 3.
  const size_t eq = item.rfind('=');
  const std::string_view label = Trim(item.substr(0, eq));
  if (label.empty()) {
    *error = "entry " + Quoted(item) + " has no label";
    return false;
  }
  entry->label = std::string(label);
  if (eq == std::string_view::npos) {
    // An entry without '=' takes one more than the previous value, which can run past the range:
    // after "x=32767" a bare "y" would need 32768 and is refused.
    if (next > kListMax) {
      *error = "entry " + Quoted(item) + " would take " + std::to_string(next) + ", beyond " + std::to_string(kListMax);
      return false;
    }
    entry->value = next;
    return true;
  }
  if (!ReadListNumber(item.substr(eq + 1), &entry->value)) {
    *error = "entry " + Quoted(item) + " does not end in a whole number from " + std::to_string(kListMin) +
             " to " + std::to_string(kListMax);
    return false;
  }
  return true;
}

// Sample pins hold the written volts divided by kVoltsPerSampleUnit; other pins hold the written
// number unchanged in both fields.
PinNumber Scaled(double written, bool volt_scale) {
  PinNumber n;
  n.volts = written;
  n.sample = volt_scale ? written / kVoltsPerSampleUnit : written;
  return n;
}

bool Given(const char* text) { return text != nullptr && *text != '\0'; }

bool IsNumericType(int32_t datatype) {
  return datatype == DT_FSAMPLE || datatype == DT_FLOAT || datatype == DT_INT;
}

void ReadDefault(const char* text, PinTexts* t) {
  // A null or empty default leaves has_default false and raises no error.
  if (!Given(text)) return;
  double written = 0.0;
  if (!ReadTextNumber(text, &written)) {
    t->error = "default text " + Quoted(text) + " is not a number";
    return;
  }
  t->has_default = true;
  t->default_value = Scaled(written, t->volt_scale);
}

void ReadRange(const char* text, PinTexts* t) {
  if (!Given(text)) return;
  double max = 0.0;
  double min = 0.0;
  std::string error;
  if (!ReadRangeText(text, &max, &min, &error)) {
    // The ok() check keeps an error already set from the default text rather than replacing it
    // with this one.
    if (t->ok()) t->error = error;
    return;
  }
  t->range.present = true;
  t->range.max = Scaled(max, t->volt_scale);
  t->range.min = Scaled(min, t->volt_scale);
}

void ReadList(const char* text, PinTexts* t) {
  std::string error;
  // An absent list text is read as "", so a list pin without a list fails with "list text is
  // empty".
  if (!ReadListText(Given(text) ? text : "", &t->entries, &error)) {
    if (t->ok()) t->error = error;
    return;
  }
  // With no default given, this is whatever default_value.sample holds from construction. The int
  // entry values are compared exactly with it, so a default of 2.5 selects no entry.
  const double d = t->default_value.sample;
  for (size_t i = 0; i < t->entries.size(); ++i) {
    if (t->entries[i].value == d) {
      // The first matching entry is taken when several entries share the value.
      t->default_entry = static_cast<int>(i);
      return;
    }
  }
  if (t->ok()) {
    char number[32];
    std::snprintf(number, sizeof number, "%g", d);
    t->error = std::string(t->has_default ? "default " : "default (none given, so) ") + number +
               " selects no entry of the list";
  }
}

}  // namespace

bool ReadTextNumber(std::string_view text, double* out) {
  text = Trim(text);
  // from_chars reads the C locale's decimal form whatever the program's
  // locale; it takes '-' but not '+', and would take "inf" and "nan".
  const bool plus = !text.empty() && text.front() == '+';
  // A leading '+' is dropped here because from_chars would stop at it; then "+-1" still fails,
  // because its unsigned part begins with '-'.
  if (plus) text.remove_prefix(1);
  const std::string_view unsigned_part = !plus && !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (unsigned_part.empty()) return false;
  const char first = unsigned_part.front();
  // The first character after the sign must be a digit or '.', which turns away "inf", "nan",
  // whitespace after the sign and a bare "-". ".5" and "-.5" still pass.
  if (first != '.' && (first < '0' || first > '9')) return false;
  double v = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, v);
  // The whole text must be used and the result finite, so "1x" fails, and "1e400" fails through
  // from_chars's out-of-range error.
  if (ec != std::errc() || stop != end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ReadListText(std::string_view text, std::vector<ListEntry>* entries, std::string* error) {
  // The entries are cleared before reading and again on any failure, so a failed read never leaves
  // part of a list behind.
  entries->clear();
  const std::string_view whole = Trim(text);
  if (whole.empty()) {
    *error = "list text is empty";
    return false;
  }
  int next = 0;
  for (std::string_view item : SplitCommas(whole)) {
    ListEntry e;
    std::string why;
    if (!ReadListEntry(item, next, &e, &why)) {
      *error = "list text " + Quoted(text) + ": " + why;
      entries->clear();
      return false;
    }
    // Values need not rise: "a=5,b=1,c" gives 5, 1 and 2.
    next = e.value + 1;
    entries->push_back(std::move(e));
  }
  return true;
}

bool ReadRangeText(std::string_view text, double* max, double* min, std::string* error) {
  // Whitespace around each part is trimmed here, but the text as a whole is not, so "" yields one
  // empty part and fails the count check with "1 part".
  const std::vector<std::string_view> items = SplitCommas(text);
  double v[kRangeNumbers] = {};
  if (items.size() != kRangeNumbers) {
    *error = "range text " + Quoted(text) + " has " + std::to_string(items.size()) +
             (items.size() == 1 ? " part" : " parts") + ", not four (maximum,minimum,maximum,minimum)";
    return false;
  }
  for (size_t i = 0; i < kRangeNumbers; ++i) {
    if (!ReadTextNumber(items[i], &v[i])) {
      *error = "range text " + Quoted(text) + ": " + Quoted(items[i]) + " is not a number";
      return false;
    }
  }
  // The second pair must equal the first exactly, for example "10,-10,10,-10" gives max 10 and min
  // -10, while "10,-10,5,-10" is refused.
  if (v[2] != v[0] || v[3] != v[1]) {
    *error = "range text " + Quoted(text) + " does not repeat its maximum,minimum pair";
    return false;
  }
  // Equal bounds pass, so "3,3,3,3" is a valid single-point range.
  if (v[0] < v[1]) {
    *error = "range text " + Quoted(text) + " gives a maximum below its minimum";
    return false;
  }
  *max = v[0];
  *min = v[1];
  return true;
}

PinTexts ReadPinTexts(int32_t datatype, const char* default_text, const char* extra_text) {
  PinTexts t;
  // Only DT_FSAMPLE pins are scaled from volts; the default is read before the extra text so that
  // ReadList can match against it.
  t.volt_scale = datatype == DT_FSAMPLE;
  ReadDefault(default_text, &t);
  if (datatype == DT_ENUM) {
    ReadList(extra_text, &t);
  } else if (IsNumericType(datatype)) {
    ReadRange(extra_text, &t);
  }
  return t;
}

PinTexts ReadPinTexts(const PinInfo& pin) {
  return ReadPinTexts(pin.datatype, pin.default_value.c_str(), pin.datatype_extra.c_str());
}

double DefaultSampleValue(const PinInfo& pin) {
  const char* text = pin.default_value.c_str();
  double written = 0.0;
  // An absent or unreadable default gives 0, with no error reported.
  if (!ReadTextNumber(text, &written)) return 0.0;
  return Scaled(written, pin.datatype == DT_FSAMPLE).sample;
}

}  // namespace tqhostlib
