// Checks of a module's pin descriptions against a table of rows.
#include "tqtest/pin_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tqtest {

namespace {

// The value of a field type whose every byte is `fill`, as a field the module
// left alone holds it.
template <class T>
T Filled(unsigned char fill) {
  // Every byte is set to the fill, so fill 0xAB gives the int32_t 0xABABABAB and a pointer of the
  // same repeated bytes.
  T value;
  std::memset(&value, fill, sizeof value);
  return value;
}

bool Unused(const void* got, unsigned char fill, UnusedFields unused) {
  const bool zeroed = got == nullptr;
  const bool untouched = got == Filled<const void*>(fill);
  switch (unused) {
    case UnusedFields::kZeroed: return zeroed;
    case UnusedFields::kUntouched: return untouched;
    // kZeroedOrUntouched reaches this default and takes either form.
    default: return zeroed || untouched;
  }
}

bool UnusedWord(int32_t got, unsigned char fill, UnusedFields unused) {
  const bool zeroed = got == 0;
  const bool untouched = got == Filled<int32_t>(fill);
  switch (unused) {
    case UnusedFields::kZeroed: return zeroed;
    case UnusedFields::kUntouched: return untouched;
    default: return zeroed || untouched;
  }
}

// A text field: the expected text, or for an unused one what `unused` says.
void ExpectText(const char* got, const char* expected, unsigned char fill, UnusedFields unused,
                const char* field) {
  SCOPED_TRACE(field);
  if (expected != nullptr) {
    // These ASSERTs return only from ExpectText, so the checks of the remaining fields still run.
    ASSERT_NE(got, nullptr);
    ASSERT_NE(static_cast<const void*>(got), Filled<const void*>(fill));
    EXPECT_STREQ(got, expected);
  } else {
    EXPECT_TRUE(Unused(got, fill, unused)) << static_cast<const void*>(got);
  }
}

}  // namespace

void ExpectDescriptions(tqhostlib::Instance& instance, const std::vector<PinRow>& rows) {
  const std::vector<tqhostlib::PinInfo> pins = instance.descriptions();
  ASSERT_EQ(pins.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const PinRow& row = rows[i];
    SCOPED_TRACE(testing::Message() << "pin " << i << " " << row.name);
    EXPECT_EQ(pins[i].name, row.name);
    EXPECT_EQ(pins[i].direction, row.direction);
    EXPECT_EQ(pins[i].datatype, row.datatype);
    // A null default in the row must come back as an empty string.
    EXPECT_EQ(pins[i].default_value, row.default_value ? row.default_value : "");
    EXPECT_EQ(pins[i].has_extra, row.extra != nullptr);
    if (row.extra) {
      EXPECT_EQ(pins[i].datatype_extra, row.extra);
    }
    EXPECT_EQ(pins[i].flags, row.flags);
    EXPECT_NE(pins[i].variable_ptr, nullptr);
    // Each pin's variable is compared with every earlier pin's, so two pins sharing storage fail.
    for (size_t k = 0; k < i; ++k) EXPECT_NE(pins[i].variable_ptr, pins[k].variable_ptr) << "shared with pin " << k;
  }
}

void* ExpectPinRecord(tqhostlib::Instance& instance, int32_t index, const PinRow& row, unsigned char fill,
                      UnusedFields unused) {
  SCOPED_TRACE(testing::Message() << "pin " << index << " " << row.name);
  TQPinProperties props;
  // The record is filled with the fill byte before the request, so any field the module skips
  // keeps the fill and can be told apart from one it wrote.
  std::memset(&props, fill, sizeof props);
  const intptr_t answer = instance.dispatch(MOD_GET_PIN_PROPERTIES, index, 0, &props);
  EXPECT_EQ(answer, 1);
  // When the request is refused, the field checks are skipped and null is returned, so that
  // callers comparing variables see null.
  if (answer != 1) return nullptr;
  EXPECT_NE(props.variable_ptr, nullptr);
  EXPECT_NE(static_cast<const void*>(props.variable_ptr), Filled<const void*>(fill));
  EXPECT_EQ(props.direction, row.direction);
  EXPECT_EQ(props.datatype, row.datatype);
  ExpectText(props.name, row.name, fill, unused, "name");
  ExpectText(props.default_value, row.default_value, fill, unused, "default_value");
  ExpectText(props.datatype_extra, row.extra, fill, unused, "datatype_extra");
  // A row with flags 0 treats the flags word as unused, so it must be zero or untouched according
  // to `unused` rather than equal to 0.
  if (row.flags != 0) {
    EXPECT_EQ(props.flags, row.flags);
  } else {
    EXPECT_TRUE(UnusedWord(props.flags, fill, unused)) << "flags " << props.flags;
  }
  EXPECT_TRUE(UnusedWord(props.reserved, fill, unused)) << "reserved " << props.reserved;
  EXPECT_TRUE(instance.violations().empty()) << instance.violations().front();
  return props.variable_ptr;
}

void ExpectPinRecords(tqhostlib::Instance& instance, const std::vector<PinRow>& rows, unsigned char fill,
                      UnusedFields unused) {
  std::vector<void*> variables;
  for (size_t i = 0; i < rows.size(); ++i) {
    void* variable = ExpectPinRecord(instance, static_cast<int32_t>(i), rows[i], fill, unused);
    for (size_t k = 0; k < variables.size(); ++k) {
      // Pointers are collected over all rows, and each new one is compared with all earlier ones;
      // a refused pin adds null.
      EXPECT_NE(variable, variables[k]) << "pin " << i << " shares the variable of pin " << k;
    }
    variables.push_back(variable);
  }
}

void ExpectRefusedPinIndices(tqhostlib::Instance& instance, std::initializer_list<int32_t> indices) {
  constexpr unsigned char kPattern = 0x5A;
  for (int32_t index : indices) {
    SCOPED_TRACE(testing::Message() << "pin " << index);
    TQPinProperties props;
    // The pattern differs from whatever the module could write, and since the request is refused,
    // every byte must keep it.
    std::memset(&props, kPattern, sizeof props);
    EXPECT_EQ(instance.dispatch(MOD_GET_PIN_PROPERTIES, index, 0, &props), 0);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&props);
    // The ASSERT ends the whole function at the first changed byte, skipping any later indices and
    // the violations check.
    for (size_t k = 0; k < sizeof props; ++k) ASSERT_EQ(bytes[k], kPattern) << "byte " << k;
  }
  EXPECT_TRUE(instance.violations().empty()) << instance.violations().front();
}

}  // namespace tqtest
