// Reading values as users write them: list entries, numbers, volts, times, block sizes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tqhost/instance.h"

namespace tqtool {

// One entry of a list pin ("Bypass=-1" gives label "Bypass", value -1).
struct ListEntry {
  std::string label;
  int value = 0;
};

// Entries of a list text; entries without a number follow on from the one before.
std::vector<ListEntry> ParseList(const std::string& text);
// "0dB=0, -6dB=1": the entries as a person reads them.
std::string DescribeList(const std::vector<ListEntry>& entries);

// A numeric pin's range in volts, from "maximum,minimum,maximum,minimum".
struct Range {
  bool valid = false;
  double min = 0.0;
  double max = 0.0;
};
Range ParseRange(const std::string& text);

// A plain number ("0.25", "-3e-2"); false when the text is not one.
bool ParseNumber(const std::string& text, double* out);
// A sample value: a plain number, or volts with a "V" suffix (5V is 0.5).
bool ParseSampleValue(const std::string& text, double* out);

// The value to hand a pin: a list entry by label or number for list pins,
// 0/1/on/off for switches, a sample value for audio pins, a number for the
// rest. Throws Error naming what the pin accepts. A number outside the pin's
// range is kept and described in `warning`.
double ParsePinValue(const tqhost::PinInfo& pin, const std::string& pin_label,
                     const std::string& text, std::string* warning);

// The pin's default as the host hands it (sample value for audio pins).
double DefaultPinValue(const tqhost::PinInfo& pin);

// A time as a sample clock: seconds ("1.5", "1.5s"), milliseconds ("20ms")
// or samples ("4410smp"). Throws Error naming `what`.
int64_t ParseTime(const std::string& text, double rate, const std::string& what);

// Block sizes: "64" or "random:MIN-MAX" (each 1 to 8192).
struct BlockSpec {
  int32_t min = 64;
  int32_t max = 64;
  bool random() const { return min != max; }
};
BlockSpec ParseBlock(const std::string& text);

// A small deterministic generator (splitmix64): the same seed gives the same
// sequence on every machine, unlike the standard distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // Uniform integer in [lo, hi].
  int32_t between(int32_t lo, int32_t hi);
  // Uniform in [-1, 1).
  double bipolar();

 private:
  uint64_t state_;
};

// Texts for people.
// `s` in lower case (ASCII letters).
std::string Lower(std::string s);

std::string FormatNumber(double v);
std::string FormatVolts(double sample_value);
std::string DataTypeName(int32_t datatype);
std::string DirectionName(int32_t direction);
std::string FlagNames(int32_t flags);

}  // namespace tqtool
