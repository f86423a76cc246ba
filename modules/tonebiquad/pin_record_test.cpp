// The pin-description request of the three filters, answered into a host record full of stale bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tqhost/instance.h"
#include "tqtest/paths.h"

namespace {

constexpr unsigned char kStale = 0x5A;

// One described pin as the host must read it. A null text is a field the
// pin does not use.
struct PinRow {
  const char* module;
  int32_t index;
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* default_value;
  const char* extra;
};

// Two-entry modules write every field of the host's record, the unused ones
// as 0. The single-entry Swaytap writes only the fields its pin uses and
// leaves the others as the host had them.
bool ZeroesUnusedFields(const std::string& module) { return module != "swaytap"; }

const PinRow kRows[] = {
    // module       index name                direction     datatype    default  extra
    {"ringloop",    0,    "Input",            DR_IN,        DT_FSAMPLE, "0",     nullptr},
    {"ringloop",    1,    "Pitch",            DR_IN,        DT_FSAMPLE, "5",     nullptr},
    {"ringloop",    2,    "Resonance",        DR_IN,        DT_FSAMPLE, "5",     nullptr},
    {"ringloop",    3,    "Output",           DR_OUT,       DT_FSAMPLE, nullptr, nullptr},
    {"tonebiquad",  0,    "Signal",           DR_IN,        DT_FSAMPLE, "0",     nullptr},
    {"tonebiquad",  1,    "Pitch",            DR_IN,        DT_FSAMPLE, "5",     nullptr},
    {"tonebiquad",  2,    "Resonance",        DR_IN,        DT_FSAMPLE, "5",     nullptr},
    {"tonebiquad",  3,    "Type",             DR_IN,        DT_ENUM,    "1",     "LowPass=1,PhatPass=2,FormPass=3"},
    {"tonebiquad",  4,    "Output",           DR_OUT,       DT_FSAMPLE, nullptr, nullptr},
    {"swaytap",     0,    "Input",            DR_IN,        DT_FSAMPLE, "0",     nullptr},
    {"swaytap",     1,    "Modulation",       DR_IN,        DT_FSAMPLE, "0",     "5,-5,5,-5"},
    {"swaytap",     2,    "Cut",              DR_IN,        DT_FSAMPLE, "10",    nullptr},
    {"swaytap",     3,    "Feedback",         DR_IN,        DT_FSAMPLE, "0",     nullptr},
    {"swaytap",     4,    "Output",           DR_OUT,       DT_FSAMPLE, nullptr, nullptr},
    {"swaytap",     5,    "Max Delay (sec)",  DR_PARAMETER, DT_FLOAT,   "0.250", nullptr},
};

// Indices past either end of each table: refused, record untouched.
struct RefusedRow {
  const char* module;
  int32_t index;
};
const RefusedRow kRefused[] = {
    {"ringloop", -1}, {"ringloop", 4}, {"tonebiquad", -1}, {"tonebiquad", 5}, {"swaytap", -1}, {"swaytap", 6},
};

// One request for a pin description, answered into a record full of stale
// bytes, with the instance that answered it.
struct Described {
  std::unique_ptr<tqhost::Library> library;
  std::unique_ptr<tqhost::Instance> instance;
  TQPinProperties props;
  intptr_t answer = -1;
};

Described Describe(const std::string& module, int32_t index) {
  Described d;
  std::string error;
  d.library = tqhost::Library::Load(tqtest::ModulePath(module), &error);
  EXPECT_NE(d.library, nullptr) << error;
  if (d.library == nullptr) return d;
  d.instance = tqhost::Instance::Create(*d.library);
  EXPECT_NE(d.instance, nullptr);
  if (d.instance == nullptr) return d;
  std::memset(&d.props, kStale, sizeof d.props);
  d.answer = d.instance->dispatch(MOD_GET_PIN_PROPERTIES, index, 0, &d.props);
  return d;
}

// The pointer whose bytes are all the stale pattern, as a stale record field holds it.
const void* StalePointer() {
  const void* p;
  std::memset(&p, kStale, sizeof p);
  return p;
}

int32_t StaleWord() {
  int32_t w;
  std::memset(&w, kStale, sizeof w);
  return w;
}

// A text field: the expected text, or for an unused one null or the stale bytes.
void ExpectText(const char* got, const char* expected, bool zeroes_unused, const char* field) {
  SCOPED_TRACE(field);
  if (expected != nullptr) {
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, expected);
  } else if (zeroes_unused) {
    EXPECT_EQ(got, nullptr);
  } else {
    EXPECT_EQ(static_cast<const void*>(got), StalePointer());
  }
}

TEST(FilterPinRecord, FillsTheHostsRecordInPlace) {
  for (const PinRow& row : kRows) {
    SCOPED_TRACE(testing::Message() << row.module << " pin " << row.index);
    const Described d = Describe(row.module, row.index);
    ASSERT_NE(d.instance, nullptr);
    const bool zeroes = ZeroesUnusedFields(row.module);
    const TQPinProperties& props = d.props;
    ASSERT_EQ(d.answer, 1);
    EXPECT_NE(props.variable_ptr, nullptr);
    EXPECT_NE(static_cast<const void*>(props.variable_ptr), StalePointer());
    EXPECT_EQ(props.direction, row.direction);
    EXPECT_EQ(props.datatype, row.datatype);
    ExpectText(props.name, row.name, zeroes, "name");
    ExpectText(props.default_value, row.default_value, zeroes, "default_value");
    ExpectText(props.datatype_extra, row.extra, zeroes, "datatype_extra");
    EXPECT_EQ(props.flags, zeroes ? 0 : StaleWord());
    EXPECT_EQ(props.reserved, zeroes ? 0 : StaleWord());
    EXPECT_TRUE(d.instance->violations().empty());
  }
}

TEST(FilterPinRecord, RefusedIndexLeavesTheRecordAlone) {
  for (const RefusedRow& row : kRefused) {
    SCOPED_TRACE(testing::Message() << row.module << " pin " << row.index);
    const Described d = Describe(row.module, row.index);
    ASSERT_NE(d.instance, nullptr);
    EXPECT_EQ(d.answer, 0);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&d.props);
    for (size_t k = 0; k < sizeof d.props; ++k) ASSERT_EQ(bytes[k], kStale) << "byte " << k;
    EXPECT_TRUE(d.instance->violations().empty());
  }
}

}  // namespace
