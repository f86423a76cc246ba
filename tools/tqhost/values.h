// Reading values as users write them: list entries, numbers, volts, times, block sizes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tqhost/instance.h"

namespace tqhostcli {

// A plain number ("0.25", "-3e-2"); false when the text is not one.
bool ParseNumber(const std::string& text, double* out);
// A sample value: a plain number, or volts with a "V" suffix (5V is 0.5).
bool ParseSampleValue(const std::string& text, double* out);

// The value to hand a pin: a list entry by label or number for list pins,
// 0/1/on/off for switches, a sample value for audio pins, a number for the
// rest. Throws Error naming what the pin accepts. A number outside the pin's
// range is kept and described in `warning`.
double ParsePinValue(const tqhostlib::PinInfo& pin, const std::string& pin_label,
                     const std::string& text, std::string* warning);

// A time as a sample clock: seconds ("1.5", "1.5s"), milliseconds ("20ms")
// or samples ("4410smp"). Throws Error naming `what`.
int64_t ParseTime(const std::string& text, double rate, const std::string& what);

// Block sizes: "64" or "random:MIN-MAX" (each 1 to 8192). Throws Error naming
// `what` (an option or the patch's key).
struct BlockSpec {
  int32_t min = 64;
  int32_t max = 64;
  bool random() const { return min != max; }
};
BlockSpec ParseBlock(const std::string& text, const std::string& what = "block");

}  // namespace tqhostcli
