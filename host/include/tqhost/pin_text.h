// Reading a pin description's texts: its default, its range ("max,min,max,min") and its list of choices.
//
// A module describes each pin with two texts besides its name:
//
//   default text  one number, for example "0", "10.00", "0.250"; missing or
//                 empty means 0.
//   extra text    for a numeric pin (stream, float or int) its range, four
//                 comma-separated numbers: maximum, minimum, maximum, minimum,
//                 the pair written twice ("20,0,20,0"); for a list pin its
//                 choices, comma separated, each "label" or "label=number"
//                 ("LowPass=1,PhatPass,FormPass=3"). An entry without a number
//                 takes the number after the previous entry's, the first 0.
//                 Other pin types ignore it; missing or empty means none.
//
// Scale: the texts of a stream pin (DT_FSAMPLE) are in volts and the module
// receives one tenth of them as a sample value (1.0 stands for 10 V). Every
// other pin type has no volt scale: its texts hold the value the host writes
// into the pin's variable (a list entry's number, seconds for a float
// setting), and both fields of a PinNumber hold that same number.
//
// Grammar, where a text could be read more than one way:
//   - Numbers are decimal ("-2.73", "1e-3", "+5"); spaces around a number,
//     a label or an entry are ignored; "inf", "nan", hex and a unit suffix
//     ("5V") are not numbers.
//   - A list entry's number follows its last '=', so a label may itself hold
//     '=' ("a=b=3" is the label "a=b" with number 3). What follows the last
//     '=' must be a whole number from -32768 to 32767 (the variable is 16
//     bits); anything else there is an error, not part of the label.
//   - A list entry with an empty label (",," or "=3") is an error; so is a
//     number after an entry that would leave the 16-bit range.
//   - A range needs exactly four numbers, the second pair equal to the first
//     and the maximum not below the minimum; anything else is an error.
//   - A list pin's default must be a whole number naming one of its entries;
//     one that names none is reported but still the value the host writes.
//
// Every function here is a pure function of its arguments: callable from any
// thread at any time, allocating only for the texts and vectors it returns.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace tqhostlib {

struct PinInfo;

// A sample value of 1.0 stands for this many volts.
constexpr double kVoltsPerSampleUnit = 10.0;

// One number of a pin text, on both of the host's scales.
struct PinNumber {
  // As the module receives it: for a stream pin a sample value (volts / 10),
  // for other pins the number as written.
  double sample = 0.0;
  // As the text writes it: volts for a stream pin, for other pins the number
  // as written (equal to `sample`).
  double volts = 0.0;
};

// One choice of a list pin.
struct ListEntry {
  // The entry without its "=number", spaces at either end removed; never empty.
  std::string label;
  // The number the host writes into the pin's 16-bit variable for this
  // choice, -32768 to 32767.
  int value = 0;
};

// A numeric pin's range. Modules do not clamp to it; it tells a host what
// to offer.
struct PinRange {
  bool present = false;  // false: the pin gives no range (or an unreadable one)
  PinNumber min;         // the lower end, at most `max`
  PinNumber max;
};

// Everything the texts of one pin description say.
struct PinTexts {
  // The pin's texts are in volts (stream pins); see PinNumber.
  bool volt_scale = false;
  // A default text was given; without one (or with an unreadable one) the
  // host starts the pin at 0 and `default_value` holds 0.
  bool has_default = false;
  PinNumber default_value;
  // List pins: index into `entries` of the choice the default selects, -1
  // when it selects none (or the pin is no list pin).
  int default_entry = -1;
  // Numeric pins (stream, float, int): the range, when the extra text gives one.
  PinRange range;
  // List pins: the choices in the order written; empty for other pins or
  // when the list text is unreadable.
  std::vector<ListEntry> entries;
  // Empty when every text was read; otherwise what is wrong with the first
  // unreadable text, quoting it (for example: range text "20,0" has 2
  // numbers, not 4). The parts of an unreadable text are left at their
  // "not given" values above; the other texts are still read.
  std::string error;

  bool ok() const { return error.empty(); }
};

// Reads the texts of one pin description. `datatype` is the description's
// DT_* code; `default_text` and `extra_text` may be null (not given).
PinTexts ReadPinTexts(int32_t datatype, const char* default_text, const char* extra_text);
// The same for a description the host library has copied (an empty text
// counts as not given).
PinTexts ReadPinTexts(const PinInfo& pin);

// The value the host starts a pin at before the module opens: a sample value
// for a stream pin, the pin's own value otherwise; 0 without a readable default.
double DefaultSampleValue(const PinInfo& pin);

// The building blocks, for texts outside a pin description.

// A decimal number with optional spaces around it (see the grammar above);
// false, leaving *out alone, when `text` is not one or not finite.
bool ReadTextNumber(std::string_view text, double* out);

// A list text into its entries. False, with *error naming the fault and
// *entries emptied, when the text is unreadable; an empty text is unreadable.
bool ReadListText(std::string_view text, std::vector<ListEntry>* entries, std::string* error);

// A range text into its maximum and minimum as written (volts for a stream
// pin). False, with *error naming the fault, when the text is unreadable.
bool ReadRangeText(std::string_view text, double* max, double* min, std::string* error);

}  // namespace tqhostlib
