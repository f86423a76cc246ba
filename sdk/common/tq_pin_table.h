// A module's pin descriptions as a table: one row per pin, and the one rule that copies a row into the host's record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tq_interface.h"

// The marker of a field that a pin description leaves as the caller had it.
struct TQKeepField {};
inline constexpr TQKeepField kKeep{};

// A text field of a row: a text (null included) that is written, or kKeep.
// The constructors are implicit so that a table entry reads as the value itself.
struct TQPinText {
  constexpr TQPinText(const char* text) : value(text), written(true) {}
  constexpr TQPinText(TQKeepField) : value(nullptr), written(false) {}
  const char* value;
  bool written;
};

// A 32-bit word field of a row: a value (0 included) that is written, or kKeep.
struct TQPinWord {
  constexpr TQPinWord(int32_t word) : value(word), written(true) {}
  constexpr TQPinWord(TQKeepField) : value(0), written(false) {}
  int32_t value;
  bool written;
};

// One pin description, in the field order of TQPinProperties. The first four
// fields are always written; each of the others is written as given (a null
// text and a zero word too) or, where the row says kKeep, not at all, so that
// a table states exactly which fields its module writes.
struct TQPinRow {
  void* variable;           // the module member the pin's value or buffer pointer lives in
  int32_t direction;        // DR_*
  int32_t datatype;         // DT_*
  const char* name;         // the name the user sees
  TQPinText default_value;  // default value text, in volts for numeric pins
  TQPinText extra;          // "max,min,max,min", the list of choices, or null
  TQPinWord flags;          // sum of IO_* flags
  TQPinWord reserved;       // 0 where written
};

// Copies row `index` of `rows` into the host's record and answers true; an
// index outside the table or a null record is refused (false) and nothing is
// written. Called from a module's GetPinProperties.
template <size_t kCount>
inline bool TQFillPinProperties(const TQPinRow (&rows)[kCount], int32_t index, TQPinProperties* props) {
  if (props == nullptr || index < 0 || static_cast<size_t>(index) >= kCount) return false;
  const TQPinRow& row = rows[index];
  props->variable_ptr = row.variable;
  props->direction = row.direction;
  props->datatype = row.datatype;
  props->name = row.name;
  if (row.default_value.written) props->default_value = row.default_value.value;
  if (row.extra.written) props->datatype_extra = row.extra.value;
  if (row.flags.written) props->flags = row.flags.value;
  if (row.reserved.written) props->reserved = row.reserved.value;
  return true;
}
