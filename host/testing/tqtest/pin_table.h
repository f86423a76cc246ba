// Pin-table expectations: a module's pin descriptions against a table of rows, read the host's way or from the raw record.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "tqhost/instance.h"

namespace tqtest {

// One pin as a module must describe it. A null text is a field the pin does
// not use.
struct PinRow {
  const char* name;
  int32_t direction;      // DR_IN, DR_OUT or DR_PARAMETER
  int32_t datatype;       // DT_FSAMPLE, DT_ENUM, DT_FLOAT, ...
  const char* default_value;
  const char* extra;      // range "max,min,max,min" or list text
  int32_t flags = 0;      // IO_FLAG_* bits; 0: the pin uses none
};

// Expects the host's description walk (Instance::descriptions) to give
// exactly `rows`, each pin with its own variable. Call on any instance,
// opened or not, from the test thread.
void ExpectDescriptions(tqhostlib::Instance& instance, const std::vector<PinRow>& rows);

// What a module leaves in the fields of the host's record that a pin does
// not use: the frame clears them, leaves them as the host had them, or
// either (a frame that clears the record only in some versions).
enum class UnusedFields { kZeroed, kUntouched, kZeroedOrUntouched };

// Asks for the description of pin `index` into a record whose every byte is
// `fill` and expects it to answer 1 with `row`: the used fields as the row
// says and a variable of its own, the unused ones as `unused` says. Answers
// the variable pointer (null on failure). The request must break none of
// the host's calling rules.
void* ExpectPinRecord(tqhostlib::Instance& instance, int32_t index, const PinRow& row, unsigned char fill,
                      UnusedFields unused);

// ExpectPinRecord for every row, at index 0 on; the pins' variables must
// differ from each other.
void ExpectPinRecords(tqhostlib::Instance& instance, const std::vector<PinRow>& rows, unsigned char fill,
                      UnusedFields unused);

// Expects each index to be refused (answer 0), the host's record, filled
// with a pattern, to stay as it was, and the host's calling rules kept.
void ExpectRefusedPinIndices(tqhostlib::Instance& instance, std::initializer_list<int32_t> indices);

}  // namespace tqtest
