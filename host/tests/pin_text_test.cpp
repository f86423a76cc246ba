// The pin-text reader: every module's default, range and list texts, and the texts it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tqhost/instance.h"
#include "tqhost/library.h"
#include "tqhost/pin_text.h"
#include "tqtest/paths.h"

namespace {

using tqhostlib::ListEntry;
using tqhostlib::PinTexts;
using tqhostlib::ReadPinTexts;

// One pin description as the modules' own documentation writes it, and what
// it means to the host: volts / 10 for stream pins, the number itself for
// the rest.
struct ModulePin {
  // The label shown by SCOPED_TRACE when a row fails.
  const char* where;
  // Chooses the scaling. For DT_FSAMPLE the text is volts and the sample is a tenth of it, so "14"
  // becomes 1.4. Every other type keeps the number as written, so DT_FLOAT "0.250" stays 0.25.
  int32_t datatype;
  const char* default_text;  // null: not written
  const char* extra_text;    // null: not written
  double want_default;       // sample value the host starts the pin at
  // True only where the extra text is a four-part range. List pins and pins with no extra text
  // leave it false.
  bool want_range;
  double want_min;           // sample values
  double want_max;
  int want_default_entry;    // list pins; -1 otherwise
  // The number of list entries, or 0 for a pin that is not a list.
  size_t want_entries;
};

// Fills min and max in rows without a range; the test compares them only when want_range is set.
constexpr double kNone = 0.0;

// Two worked rows. For "Bendshaper Warp", the range "100,-100,100,-100" volts becomes sample
// limits -10.0 and 10.0. For "Tonebiquad Type", the default "1" matches the value of LowPass=1, so
// the default entry is index 0, even though the default number is 1.
const ModulePin kModulePins[] = {
    {"Mirrorclip Mode",            DT_ENUM,     "1",     "0dB,-6dB",                 1.0,   false, kNone, kNone, 1, 2},
    {"Mirrorclip Input",           DT_FSAMPLE,  "0",     nullptr,                    0.0,   false, kNone, kNone, -1, 0},
    {"Mirrorclip Gain",            DT_FSAMPLE,  "14",    "38,14,38,14",              1.4,   true,  1.4,   3.8,  -1, 0},
    {"Mirrorclip Output",          DT_FSAMPLE,  nullptr, nullptr,                    0.0,   false, kNone, kNone, -1, 0},
    {"Strikegain Velocity Sens",   DT_FSAMPLE,  "0",     "7,0,7,0",                  0.0,   true,  0.0,   0.7,  -1, 0},
    {"Velvetdrive Shape",          DT_FSAMPLE,  "5",     nullptr,                    0.5,   false, kNone, kNone, -1, 0},
    {"Bendshaper Signal_In",       DT_FSAMPLE,  nullptr, nullptr,                    0.0,   false, kNone, kNone, -1, 0},
    {"Bendshaper Pre_Gain",        DT_FSAMPLE,  "10.00", "20,0,20,0",                1.0,   true,  0.0,   2.0,  -1, 0},
    {"Bendshaper Warp",            DT_FSAMPLE,  "0.00",  "100,-100,100,-100",        0.0,   true,  -10.0, 10.0, -1, 0},
    {"Bendshaper Warp Mode",       DT_ENUM,     "0",
     "A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P1,P2,Q1,Q2,R,Bypass=-1,Off=-2",                  0.0,   false, kNone, kNone, 0, 22},
    {"Stillecho Delay_Time",       DT_FSAMPLE,  "1.000", "2.73,0,2.73,0",            0.1,   true,  0.0,   0.273, -1, 0},
    {"Stillecho Fbk +/-10",        DT_FSAMPLE,  "0.000", "10,-10,10,-10",            0.0,   true,  -1.0,  1.0,  -1, 0},
    {"Stillecho Damping 0-10",     DT_FSAMPLE,  "0.0",   "10,0,10,0",                0.0,   true,  0.0,   1.0,  -1, 0},
    {"Stillecho Time Mode",        DT_ENUM,     "0",     "Time(s),Time(ms),Samples", 0.0,   false, kNone, kNone, 0, 3},
    {"Stillecho Active",           DT_ENUM,     "1",     "OFF,ON",                   1.0,   false, kNone, kNone, 1, 2},
    {"Stillecho Max Delay(s)",     DT_ENUM,     "2",
     "10.920=0,5.460,2.730,1.360,0.680,0.340,0.170,0.085,0.020",                      2.0,   false, kNone, kNone, 2, 9},
    {"Quicksum Input",             DT_FSAMPLE,  "0",     nullptr,                    0.0,   false, kNone, kNone, -1, 0},
    {"Swaytap Modulation",         DT_FSAMPLE,  "0",     "5,-5,5,-5",                0.0,   true,  -0.5,  0.5,  -1, 0},
    {"Swaytap Cut",                DT_FSAMPLE,  "10",    nullptr,                    1.0,   false, kNone, kNone, -1, 0},
    {"Swaytap Max Delay (sec)",    DT_FLOAT,    "0.250", nullptr,                    0.25,  false, kNone, kNone, -1, 0},
    {"Overtonestep harmonic",      DT_ENUM,     "0",
     "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",                                      0.0,   false, kNone, kNone, 0, 17},
    {"Ringloop Pitch",             DT_FSAMPLE,  "5",     nullptr,                    0.5,   false, kNone, kNone, -1, 0},
    {"Tonebiquad Resonance",       DT_FSAMPLE,  "5",     nullptr,                    0.5,   false, kNone, kNone, -1, 0},
    {"Tonebiquad Type",            DT_ENUM,     "1",     "LowPass=1,PhatPass=2,FormPass=3", 1.0, false, kNone, kNone, 0, 3},
};

// Each row goes through ReadPinTexts with its raw texts, and every field of the result is
// compared, including the default in both units.
TEST(PinText, EveryModulePinMeansWhatItsDocumentationSays) {
  for (const ModulePin& c : kModulePins) {
    SCOPED_TRACE(c.where);
    const PinTexts t = ReadPinTexts(c.datatype, c.default_text, c.extra_text);
    EXPECT_TRUE(t.ok()) << t.error;
    // Volt scaling belongs to the datatype alone, not to whether a default or range was written.
    EXPECT_EQ(t.volt_scale, c.datatype == DT_FSAMPLE);
    EXPECT_EQ(t.has_default, c.default_text != nullptr);
    EXPECT_DOUBLE_EQ(t.default_value.sample, c.want_default);
    // For a stream pin the volts are ten times the sample value, as with Mirrorclip Gain: 1.4 as a
    // sample is 14 volts. For other types the two fields are equal.
    EXPECT_DOUBLE_EQ(t.default_value.volts, t.volt_scale ? c.want_default * 10.0 : c.want_default);
    EXPECT_EQ(t.range.present, c.want_range);
    if (c.want_range) {
      EXPECT_DOUBLE_EQ(t.range.min.sample, c.want_min);
      EXPECT_DOUBLE_EQ(t.range.max.sample, c.want_max);
      // The range volts are compared at ten times the sample value with no datatype check; this
      // holds because every row with a range in the table is DT_FSAMPLE.
      EXPECT_DOUBLE_EQ(t.range.min.volts, c.want_min * 10.0);
      EXPECT_DOUBLE_EQ(t.range.max.volts, c.want_max * 10.0);
    }
    // The result is an index into the entries, not the entry's value, and -1 for pins that are not
    // lists.
    EXPECT_EQ(t.default_entry, c.want_default_entry);
    EXPECT_EQ(t.entries.size(), c.want_entries);
  }
}

using Entries = std::vector<std::pair<std::string, int>>;

// Flattens the entries to label and value pairs, so one EXPECT_EQ compares whole lists and prints
// both on a mismatch.
Entries Pairs(const std::vector<ListEntry>& entries) {
  Entries out;
  for (const ListEntry& e : entries) out.push_back({e.label, e.value});
  return out;
}

TEST(PinText, ListsNumberTheirEntries) {
  // The entries without a number count up from 0, giving A=0 through R=19; Bypass and Off set
  // their own values.
  const Entries warp_modes = {{"A", 0},   {"B", 1},   {"C", 2},   {"D", 3},       {"E", 4},    {"F", 5},
                              {"G", 6},   {"H", 7},   {"I", 8},   {"J", 9},       {"K", 10},   {"L", 11},
                              {"M", 12},  {"N", 13},  {"O", 14},  {"P1", 15},     {"P2", 16},  {"Q1", 17},
                              {"Q2", 18}, {"R", 19},  {"Bypass", -1}, {"Off", -2}};
  struct Case { const char* text; Entries want; };
  // An entry with no '=' takes the previous entry's value plus one, and the first such entry takes
  // 0. So in "LowPass=1,PhatPass,FormPass=3", PhatPass becomes 2. Values stay within -32768 to
  // 32767.
  const Case cases[] = {
      {"A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P1,P2,Q1,Q2,R,Bypass=-1,Off=-2", warp_modes},
      {"LowPass=1,PhatPass=2,FormPass=3", {{"LowPass", 1}, {"PhatPass", 2}, {"FormPass", 3}}},
      {"LowPass=1,PhatPass,FormPass=3", {{"LowPass", 1}, {"PhatPass", 2}, {"FormPass", 3}}},
      {"10.920=0,5.460,2.730,1.360,0.680,0.340,0.170,0.085,0.020",
       {{"10.920", 0}, {"5.460", 1}, {"2.730", 2}, {"1.360", 3}, {"0.680", 4}, {"0.340", 5},
        {"0.170", 6}, {"0.085", 7}, {"0.020", 8}}},
      // A label that looks like a number is still a label.
      {"0dB,-6dB", {{"0dB", 0}, {"-6dB", 1}}},
      {"5,3", {{"5", 0}, {"3", 1}}},
      // Counting on after a negative number passes through zero.
      {"Off=-2,A,B", {{"Off", -2}, {"A", -1}, {"B", 0}}},
      {"Bypass=-1,X", {{"Bypass", -1}, {"X", 0}}},
      // Spaces around entries, labels and numbers go; spaces inside a label stay.
      {" Time Mode = 4 , Next ", {{"Time Mode", 4}, {"Next", 5}}},
      {"Time(s),Time(ms),Samples", {{"Time(s)", 0}, {"Time(ms)", 1}, {"Samples", 2}}},
      // The number follows the last '='.
      {"a=b=3,c", {{"a=b", 3}, {"c", 4}}},
      {"A=+2", {{"A", 2}}},
      {"Low=-32768,Next", {{"Low", -32768}, {"Next", -32767}}},
      {"Top=32767", {{"Top", 32767}}},
      {"Same", {{"Same", 0}}},
      // A comma always separates entries.
      {"A=1,5", {{"A", 1}, {"5", 2}}},
  };
  // Every text here must be accepted and must give exactly the listed pairs in order.
  for (const Case& c : cases) {
    std::vector<ListEntry> entries;
    std::string error;
    EXPECT_TRUE(tqhostlib::ReadListText(c.text, &entries, &error)) << c.text << ": " << error;
    EXPECT_EQ(Pairs(entries), c.want) << c.text;
  }
}

// A refused list reports a fault text and leaves the output empty.
TEST(PinText, UnreadableListsAreRefusedWithTheirFault) {
  struct Case { const char* text; const char* fault; };
  // An entry counted past 32767, like "Over" after Top=32767, is refused just as an explicit 40000
  // is.
  const Case cases[] = {
      {"",               "empty"},
      {"   ",            "empty"},
      {"A,,B",           "no label"},
      {"A,B,",           "no label"},
      {",A",             "no label"},
      {"=3",             "no label"},
      {" = 3",           "no label"},
      {"A=",             "whole number"},
      {"A=x",            "whole number"},
      {"x=y,B",          "whole number"},
      {"A=1.5",          "whole number"},
      {"A=40000",        "whole number"},
      {"A=-32769",       "whole number"},
      {"A=5V",           "whole number"},
      {"A=inf",          "whole number"},
      {"Top=32767,Over", "beyond 32767"},
  };
  for (const Case& c : cases) {
    // The vector starts with a stale entry, so the emptiness check shows that a refusal clears the
    // output rather than leaving old entries behind.
    std::vector<ListEntry> entries = {{"stale", 9}};
    std::string error;
    EXPECT_FALSE(tqhostlib::ReadListText(c.text, &entries, &error)) << c.text;
    EXPECT_TRUE(entries.empty()) << c.text;
    EXPECT_NE(error.find(c.fault), std::string::npos) << c.text << ": " << error;
  }
}

// The range text is max,min,max,min. The second pair must repeat the first, max may equal min but
// not be below it, and each part must be a finite decimal number.
TEST(PinText, RangesNeedTheirPairTwice) {
  // The max field comes before min, in the same order as the text and as ReadRangeText's outputs.
  struct Case { const char* text; bool ok; double max; double min; const char* fault; };
  const Case cases[] = {
      {"20,0,20,0",              true,  20.0,  0.0,   nullptr},
      {"2.73,0,2.73,0",          true,  2.73,  0.0,   nullptr},
      {" 10 , -10 , 10 , -10 ",  true,  10.0,  -10.0, nullptr},
      {"1e1,-1e1,1e1,-1e1",      true,  10.0,  -10.0, nullptr},
      {"5,5,5,5",                true,  5.0,   5.0,   nullptr},
      {"20,0",                   false, 0, 0, "2 parts"},
      {"20,0,20",                false, 0, 0, "3 parts"},
      {"20,0,20,0,20",           false, 0, 0, "5 parts"},
      {"20",                     false, 0, 0, "1 part,"},
      {"20,0,19,0",              false, 0, 0, "repeat"},
      {"20,0,20,1",              false, 0, 0, "repeat"},
      {"0,20,0,20",              false, 0, 0, "below"},
      {"20V,0,20V,0",            false, 0, 0, "\"20V\" is not a number"},
      {"inf,0,inf,0",            false, 0, 0, "not a number"},
      {"nan,0,nan,0",            false, 0, 0, "not a number"},
      {"20,,20,",                false, 0, 0, "not a number"},
      {"A,B,C,D",                false, 0, 0, "not a number"},
  };
  for (const Case& c : cases) {
    // The -99 sentinels are compared only on success; a refusal may leave them as they are.
    double max = -99.0;
    double min = -99.0;
    std::string error;
    EXPECT_EQ(tqhostlib::ReadRangeText(c.text, &max, &min, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(max, c.max) << c.text;
      EXPECT_DOUBLE_EQ(min, c.min) << c.text;
    } else {
      // Each fault must name its cause, such as the count of parts found or the text that is not a
      // number.
      EXPECT_NE(error.find(c.fault), std::string::npos) << c.text << ": " << error;
    }
  }
}

// Accepted: an optional sign, surrounding spaces, a fraction with digits on only one side of the
// point, and an exponent. Refused: hex, inf and nan, unit suffixes, inner spaces or commas, a lone
// point or sign, and a value that overflows, like 1e999.
TEST(PinText, NumbersAreDecimalOnly) {
  struct Good { const char* text; double want; };
  const Good good[] = {
      {"0.250", 0.25}, {" 7 ", 7.0}, {"+5", 5.0}, {"-.5", -0.5}, {"1e-3", 0.001},
      {"10.00", 10.0}, {"-10", -10.0}, {"5.", 5.0}, {"0", 0.0},
  };
  for (const Good& g : good) {
    double v = -99.0;
    EXPECT_TRUE(tqhostlib::ReadTextNumber(g.text, &v)) << g.text;
    EXPECT_DOUBLE_EQ(v, g.want) << g.text;
  }
  for (const char* bad : {"", " ", "-", "+", "+-5", "--1", "5V", "inf", "-inf", "nan", "0x10", "1,5", "1 5",
                          ".", "1e", "1e999", "five"}) {
    double v = -99.0;
    EXPECT_FALSE(tqhostlib::ReadTextNumber(bad, &v)) << bad;
    // A refused number leaves the output variable untouched.
    EXPECT_EQ(v, -99.0) << bad;
  }
}

// Covers a missing, empty or unreadable default; list defaults that select no entry; and how a
// default fault and a range fault are reported together.
TEST(PinText, DefaultsAndTheirFaults) {
  struct Case {
    const char* what;
    int32_t datatype;
    const char* default_text;
    const char* extra_text;
    bool has_default;
    double sample;
    int default_entry;
    const char* fault;  // null: no error
  };
  // With no default text, a list pin selects the entry whose value is 0. In "Off=-1,On", that is
  // On at index 1; if no entry has value 0, the pin is refused.
  const Case cases[] = {
      {"a stream default in volts",        DT_FSAMPLE, "-2.5",  nullptr,            true,  -0.25, -1, nullptr},
      {"an empty default is 0",            DT_FSAMPLE, "",      nullptr,            false, 0.0,   -1, nullptr},
      {"a word is no default",             DT_FSAMPLE, "loud",  nullptr,            false, 0.0,   -1, "not a number"},
      {"a unit suffix is no default",      DT_FSAMPLE, "5V",    nullptr,            false, 0.0,   -1, "not a number"},
      {"a float setting keeps its unit",   DT_FLOAT,   "0.250", "10,0,10,0",        true,  0.25,  -1, nullptr},
      {"an int pin keeps its unit",        DT_INT,     "3",     nullptr,            true,  3.0,   -1, nullptr},
      {"a default outside the list",       DT_ENUM,    "0",     "LowPass=1,B",      true,  0.0,   -1, "selects no entry"},
      {"no default and no entry 0",        DT_ENUM,    nullptr, "LowPass=1,B",      false, 0.0,   -1, "none given"},
      {"no default selects entry 0",       DT_ENUM,    nullptr, "Off=-1,On",        false, 0.0,   1,  nullptr},
      {"a fractional list default",        DT_ENUM,    "0.5",   "A,B",              true,  0.5,   -1, "selects no entry"},
      {"a list pin without its list",      DT_ENUM,    "0",     nullptr,            true,  0.0,   -1, "empty"},
      {"a bad default and a bad range",    DT_FSAMPLE, "x",     "1,2",              false, 0.0,   -1, "default text \"x\""},
      {"a bad range alone",                DT_FSAMPLE, "1",     "1,2",              true,  0.1,   -1, "range text \"1,2\""},
      {"a text pin ignores its extra",     DT_TEXT,    nullptr, "anything, at all", false, 0.0,   -1, nullptr},
      {"a switch ignores its extra",       DT_BOOL,    "1",     "1,0",              true,  1.0,   -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PinTexts t = ReadPinTexts(c.datatype, c.default_text, c.extra_text);
    EXPECT_EQ(t.has_default, c.has_default);
    // A refused or missing default still reads as sample 0.0, so a pin with a bad default starts
    // at zero.
    EXPECT_DOUBLE_EQ(t.default_value.sample, c.sample);
    EXPECT_EQ(t.default_entry, c.default_entry);
    if (c.fault == nullptr) {
      EXPECT_TRUE(t.ok()) << t.error;
    } else {
      // The fault quotes the offending text, which tells a bad default from a bad range.
      EXPECT_NE(t.error.find(c.fault), std::string::npos) << t.error;
    }
  }
  // A float setting's range is in its own unit, not volts.
  const PinTexts f = ReadPinTexts(DT_FLOAT, "0.250", "10,0,10,0");
  // A DT_FLOAT range is in the setting's own unit, so both fields hold 10.0.
  EXPECT_DOUBLE_EQ(f.range.max.sample, 10.0);
  EXPECT_DOUBLE_EQ(f.range.max.volts, 10.0);
  // An unreadable range leaves the default read, and no range.
  const PinTexts r = ReadPinTexts(DT_FSAMPLE, "1", "1,2");
  // The range "1,2" has only two parts, so no range is kept, while the default "1" still reads as
  // 0.1.
  EXPECT_FALSE(r.range.present);
}

// DefaultSampleValue reads the default from a pin description and gives 0.0 for empty or
// unreadable text instead of an error.
TEST(PinText, DefaultSampleValueOfACopiedDescription) {
  struct Case { int32_t datatype; const char* text; double want; };
  const Case cases[] = {
      {DT_FSAMPLE, "14", 1.4}, {DT_FSAMPLE, "", 0.0}, {DT_FSAMPLE, "junk", 0.0},
      {DT_FLOAT, "0.250", 0.25}, {DT_ENUM, "2", 2.0},
  };
  for (const Case& c : cases) {
    // Only datatype and default_value are set; the rest of the description keeps its default
    // construction.
    tqhostlib::PinInfo pin;
    pin.datatype = c.datatype;
    pin.default_value = c.text;
    EXPECT_DOUBLE_EQ(tqhostlib::DefaultSampleValue(pin), c.want) << c.text;
  }
}

// The modules as built: every pin description they give reads without fault.
TEST(PinText, EveryBuiltModuleGivesReadableTexts) {
  // Each named module library is loaded from the modules folder and opened, and every pin it lists
  // is read.
  for (const char* name : {"mirrorclip", "strikegain", "velvetdrive", "bendshaper", "stillecho", "quicksum",
                           "swaytap", "overtonestep", "ringloop", "tonebiquad"}) {
    SCOPED_TRACE(name);
    std::string error;
    auto library = tqhostlib::Library::Load(tqtest::ModulePath(name), &error);
    ASSERT_NE(library, nullptr) << error;
    auto instance = tqhostlib::Instance::Create(*library);
    ASSERT_NE(instance, nullptr);
    instance->open();
    ASSERT_GT(instance->pin_count(), 0);
    for (int32_t i = 0; i < instance->pin_count(); ++i) {
      // This overload takes the pin description the module gave, with its datatype, default and
      // extra texts.
      const PinTexts t = ReadPinTexts(instance->pin(i));
      EXPECT_TRUE(t.ok()) << instance->pin(i).name << ": " << t.error;
    }
  }
}

}  // namespace
