// Texts for people: numbers, volts, pin types, directions, flags and list entries.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tqhost/pin_text.h"

namespace tqhostcli {

// Pin texts (defaults, ranges, lists) are read by the host library.
using tqhostlib::ListEntry;

// `s` in lower case (ASCII letters).
std::string Lower(std::string s);

std::string FormatNumber(double v);
std::string FormatVolts(double sample_value);
std::string DataTypeName(int32_t datatype);
std::string DirectionName(int32_t direction);
std::string FlagNames(int32_t flags);
// "0dB=0, -6dB=1": the entries as a person reads them.
std::string DescribeList(const std::vector<ListEntry>& entries);

}  // namespace tqhostcli
