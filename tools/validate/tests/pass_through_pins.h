// The two pins of the validator's pass-through test modules, "Input" and "Output".
#pragma once

#include "tq_interface.h"

// Describes pin `index` (0 "Input", 1 "Output") bound to `in` or `out`.
inline bool DescribePassThroughPin(int32_t index, TQPinProperties* props, float** in, float** out) {
  if (index < 0 || index > 1) return false;
  props->variable_ptr = index == 0 ? in : out;
  props->direction = index == 0 ? DR_IN : DR_OUT;
  props->datatype = DT_FSAMPLE;
  props->name = index == 0 ? "Input" : "Output";
  props->default_value = "0";
  return true;
}
