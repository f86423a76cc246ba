// Texts for people: numbers, volts, pin types, directions, flags and list entries.
#include "text_format.h"

#include <cctype>
#include <cstdio>

#include "tq_interface.h"

namespace tqhostcli {

std::string Lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
  // which it does not accept.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string DescribeList(const std::vector<ListEntry>& entries) {
  std::string out;
  for (const ListEntry& e : entries) {
    if (!out.empty()) out += ", ";
    // For entries A=0 and B=1 this gives "A=0, B=1"; an empty list gives an empty string.
    out += e.label + "=" + std::to_string(e.value);
  }
  return out;
}

std::string FormatNumber(double v) {
  char buf[32];
  // %g keeps six significant digits and drops trailing zeros: 0.25 gives "0.25", 1234567 gives
  // "1.23457e+06".
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// A sample value of 1.0 is 10 V, so 0.25 gives "2.5V".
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
  // rest starts as all the flags and loses each named bit, so known names come first, joined by
  // "|" in table order, and any unnamed bits follow as one hex number; zero flags give an empty
  // string.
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

}  // namespace tqhostcli
