// What the single-entry probe module reports to its host: shared by the probe and its tests.
#pragma once

#include <stdint.h>

namespace seprobe {

// Every report is a host call with opcode kLogOpcode + a Log code; the host
// library records every call it receives, so tests read them from `calls`.
constexpr int32_t kLogOpcode = 0x2000;

enum Log : int32_t {
  kEvent = 1,      // an event arrives: index: event_type; value: int_parm1; ptr: time_stamp
  kEventValue = 2, // right after kEvent: index: ptr_parm; value: int_parm2; ptr: SampleClock()
  kPinChange = 3,  // OnPinChange: index: pin; value: status; ptr: the pin's variable as 32 bits
  kProcess = 4,    // the process function: index: start; value: count; ptr: SampleClock()
};

// The probe's pins, one of each data type.
enum Pin : int32_t {
  kIn = 0,      // DT_FSAMPLE input
  kOut = 1,     // DT_FSAMPLE output: the input plus "Level"
  kChoice = 2,  // DT_ENUM, "A,B,C", default "1"
  kSwitch = 3,  // DT_BOOL, default "0"
  kLevel = 4,   // DT_FLOAT parameter, default "0.5"
  kCount = 5,   // DT_INT, default "3"
  kLabel = 6,   // DT_TEXT, no variable
  kPinCount = 7,
};

}  // namespace seprobe
