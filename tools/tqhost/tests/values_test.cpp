// Reading values as users write them: list entries, volts, times and block sizes.
#include <gtest/gtest.h>

#include "error.h"
#include "random.h"
#include "tqhost/pin_text.h"
#include "values.h"

namespace tqhostcli {
namespace {

// A list text's entries as the host library reads them.
std::vector<tqhostlib::ListEntry> ParseList(const std::string& text) {
  // A failed read makes the test fail with the library's error text, and whatever entries were
  // collected are still returned.
  std::vector<tqhostlib::ListEntry> entries;
  std::string error;
  EXPECT_TRUE(tqhostlib::ReadListText(text, &entries, &error)) << error;
  return entries;
}

TEST(TqhostValues, ListEntriesFollowOnFromTheOneBefore) {
  // An entry without "=" takes the previous entry's value plus one, the first starting at 0;
  // explicit values may be negative, as Bypass=-1 and Off=-2 are.
  const std::vector<tqhostlib::ListEntry> e = ParseList("A,B,Bypass=-1,Off=-2");
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].label, "A");
  EXPECT_EQ(e[0].value, 0);
  EXPECT_EQ(e[1].value, 1);
  EXPECT_EQ(e[2].label, "Bypass");
  EXPECT_EQ(e[2].value, -1);
  EXPECT_EQ(e[3].value, -2);
  // PhatPass follows LowPass=1 and so gets 2.
  const std::vector<tqhostlib::ListEntry> f = ParseList("LowPass=1,PhatPass,FormPass=3");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1].value, 2);
  EXPECT_EQ(f[2].value, 3);
  // A label that itself contains a minus and letters is no number.
  const std::vector<tqhostlib::ListEntry> g = ParseList("0dB,-6dB");
  EXPECT_EQ(g[1].label, "-6dB");
  EXPECT_EQ(g[1].value, 1);
}

TEST(TqhostValues, PinValuesByKind) {
  tqhostlib::PinInfo list;
  list.datatype = DT_ENUM;
  list.datatype_extra = "0dB,-6dB,Bypass=-1";
  tqhostlib::PinInfo audio;
  audio.datatype = DT_FSAMPLE;
  // The range read from this text is expected to be 14V..38V, as the warning check below shows.
  audio.datatype_extra = "38,14,38,14";
  struct Case { const tqhostlib::PinInfo* pin; const char* text; double want; };
  const Case cases[] = {
      {&list,  "-6dB",   1.0},
      {&list,  "bypass", -1.0},   // case is forgiven
      {&list,  "-1",     -1.0},   // by number
      {&list,  "0",      0.0},
      {&audio, "20V",    2.0},    // volts: 1.0 is 10 V
      {&audio, "0.25",   0.25},   // a sample value
      {&audio, "-5v",    -0.5},
  };
  for (const Case& c : cases) {
    std::string warning;
    // Label "P" only names the pin in messages; the warning is not checked here.
    EXPECT_DOUBLE_EQ(ParsePinValue(*c.pin, "P", c.text, &warning), c.want) << c.text;
  }
  std::string warning;
  // 50V is the sample value 5.0, which is 50 V and above the 38 V end, so the value is returned
  // and the warning names the range.
  ParsePinValue(audio, "Gain", "50V", &warning);
  EXPECT_NE(warning.find("14V..38V"), std::string::npos) << warning;
}

TEST(TqhostValues, BadValuesNameWhatIsAllowed) {
  tqhostlib::PinInfo list;
  list.datatype = DT_ENUM;
  list.datatype_extra = "0dB,-6dB";
  tqhostlib::PinInfo audio;
  // The audio pin is left default-constructed, and its cases expect the message for audio values.
  struct Case { const tqhostlib::PinInfo* pin; const char* text; const char* message_part; };
  const Case cases[] = {
      {&list,  "-7dB", "its entries: 0dB=0, -6dB=1"},
      {&list,  "2",    "its entries"},
      {&audio, "loud", "volts (5V)"},
      {&audio, "V",    "volts (5V)"},
  };
  for (const Case& c : cases) {
    // Every text must throw; one that returns is reported, and the thrown message must contain the
    // listed part, such as the entries with their values.
    try {
      ParsePinValue(*c.pin, "Mode", c.text, nullptr);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST(TqhostValues, TimesBecomeExactClocks) {
  struct Case { const char* text; double rate; int64_t want; };
  // 1.5 s × 44100 is 66150 and 20 ms × 44.1 is 882; "1.5smp" fails as a fraction of a sample, "-1"
  // as negative, and "ms" as having no number.
  const Case cases[] = {
      {"1.5",     44100.0, 66150},
      {"1.5s",    44100.0, 66150},
      {"20ms",    44100.0, 882},
      {"4410smp", 44100.0, 4410},
      {"0",       48000.0, 0},
      {"0.5",     48000.0, 24000},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTime(c.text, c.rate, "t"), c.want) << c.text;
  for (const char* bad : {"soon", "-1", "1.5smp", "ms", ""}) {
    EXPECT_THROW(ParseTime(bad, 44100.0, "t"), Error) << bad;
  }
}

TEST(TqhostValues, BlockSizes) {
  // A single size sets min and max both to 64, which is why random() is false.
  EXPECT_EQ(ParseBlock("64").max, 64);
  EXPECT_FALSE(ParseBlock("64").random());
  const BlockSpec r = ParseBlock("random:1-512");
  EXPECT_EQ(r.min, 1);
  EXPECT_EQ(r.max, 512);
  EXPECT_TRUE(r.random());
  // Refused: 0 below 1, 8193 above 8192, a reversed range, a range without its end, a word, and a
  // fraction.
  for (const char* bad : {"0", "8193", "random:5-2", "random:1", "big", "1.5"}) {
    EXPECT_THROW(ParseBlock(bad), Error) << bad;
  }
}

// The generator is splitmix64: its published outputs from seed 0, and the
// first of them as a bipolar value, (x >> 11) / 2^52 - 1, worked out exactly
// apart from the code.
TEST(TqhostValues, RandomFollowsTheReferenceSequence) {
  Random r(0);
  for (uint64_t expected : {0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull, 0x06C45D188009454Full}) {
    EXPECT_EQ(r.next(), expected);
  }
  // EXPECT_EQ compares the double bit for bit with the separately worked value.
  EXPECT_EQ(Random(0).bipolar(), 0.7666216164272852);
}

TEST(TqhostValues, RandomSequenceIsFixedAndInRange) {
  Random a(7);
  Random b(7);
  // Two generators with seed 7 must agree on all 1000 draws, and each draw stays within 3..9.
  for (int i = 0; i < 1000; ++i) {
    const int32_t x = a.between(3, 9);
    EXPECT_EQ(x, b.between(3, 9));
    EXPECT_GE(x, 3);
    EXPECT_LE(x, 9);
  }
}

}  // namespace
}  // namespace tqhostcli
