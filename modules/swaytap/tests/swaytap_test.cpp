// Swaytap through the host library: texts, pins, line length, read position, feedback filter and guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#if defined(__linux__) && defined(__x86_64__)
#include <sys/resource.h>
#endif

#include "../reference.h"
#include "tqhost/instance.h"
#include "tqhost/single_entry_instance.h"
#include "tqtest/module_test.h"
#include "tqtest/pin_table.h"

namespace {

constexpr int32_t kInput = 0;
constexpr int32_t kModulation = 1;
constexpr int32_t kCut = 2;
constexpr int32_t kFeedback = 3;
constexpr int32_t kOutput = 4;
constexpr int32_t kMaxDelay = 5;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Per-sample input streams for a run.
struct Streams {
  explicit Streams(size_t n, float cut = 1.0f) : in(n, 0.0f), mod(n, 0.0f), cut(n, cut), fb(n, 0.0f) {}
  std::vector<float> in, mod, cut, fb;
};

class SwaytapTest : public tqtest::ModuleTest {
 protected:
  SwaytapTest() : ModuleTest("swaytap") {}
  // An open instance whose line is `seconds` long from clock 0.
  std::unique_ptr<tqhostlib::Instance> Open(float rate, float seconds, int32_t block = 64) {
    tqhostlib::InstanceConfig config;
    config.sample_rate = rate;
    config.block_size = block;
    auto instance = ModuleTest::Open({}, {}, config);
    if (instance) instance->post_value(0, kMaxDelay, seconds, ST_STATIC);
    return instance;
  }
  // Feeds the streams block by block and answers the output.
  static std::vector<float> Run(tqhostlib::Instance& x, const Streams& s, size_t from = 0, size_t to = SIZE_MAX) {
    if (to > s.in.size()) to = s.in.size();
    std::vector<float> out;
    const size_t block = static_cast<size_t>(x.config().block_size);
    for (size_t pos = from; pos < to; pos += block) {
      const size_t n = std::min(block, to - pos);
      for (size_t k = 0; k < n; ++k) {
        x.buffer(kInput)[k] = s.in[pos + k];
        x.buffer(kModulation)[k] = s.mod[pos + k];
        x.buffer(kCut)[k] = s.cut[pos + k];
        x.buffer(kFeedback)[k] = s.fb[pos + k];
      }
      x.process_block(static_cast<int32_t>(n));
      out.insert(out.end(), x.buffer(kOutput), x.buffer(kOutput) + n);
    }
    return out;
  }
};

// The one-pole coefficient for a corner f, evaluated in double except for
// theta and b, which the filter keeps in float: for low corners b - 1 is
// tiny, so the float b dominates the coefficient's error and the expectation
// has to round it the same way.
double Coefficient(double f, float rate) {
  const float theta = static_cast<float>(f) * static_cast<float>(2.0 / rate);
  const double b = static_cast<float>(2.0 - std::cos(static_cast<double>(theta)));
  return b - std::sqrt(b * b - 1.0);
}

TEST_F(SwaytapTest, IsASingleEntryLibraryWithItsTexts) {
  EXPECT_EQ(library->kind(), tqhostlib::EntryKind::SingleEntry);
  auto x = tqhostlib::Instance::Create(*library);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(library->info().name, "Swaytap");
  EXPECT_EQ(library->info().id, "Swaytap v0.6");
  EXPECT_EQ(x->info().name, "Swaytap");
  auto* rec = static_cast<TQMainRecord*>(x->record());
  EXPECT_EQ(rec->magic, 0x54515345);  // "TQSE"
  EXPECT_EQ(rec->one, 1);
  // The texts fit 13 bytes and nothing past a terminator is written.
  struct Case { int32_t opcode; const char* text; };
  for (const Case& c : {Case{MOD_GET_UNIQUE_ID, "Swaytap v0.6"}, Case{MOD_GET_NAME, "Swaytap"}}) {
    char room[20];
    std::memset(room, 0x5A, sizeof room);
    EXPECT_EQ(x->dispatch(c.opcode, 0, 0, room), 1);
    EXPECT_STREQ(room, c.text);
    for (size_t k = std::strlen(c.text) + 1; k < sizeof room; ++k) EXPECT_EQ(room[k], 0x5A) << k;
    EXPECT_LE(std::strlen(c.text) + 1, 13u);
    EXPECT_EQ(x->dispatch(c.opcode, 0, 0, nullptr), 0);
  }
  EXPECT_TRUE(x->violations().empty());
}

const std::vector<tqtest::PinRow> kPinTable = {
    // name               direction     datatype    default  range
    {"Input",             DR_IN,        DT_FSAMPLE, "0",     nullptr},
    {"Modulation",        DR_IN,        DT_FSAMPLE, "0",     "5,-5,5,-5"},
    {"Cut",               DR_IN,        DT_FSAMPLE, "10",    nullptr},
    {"Feedback",          DR_IN,        DT_FSAMPLE, "0",     nullptr},
    {"Output",            DR_OUT,       DT_FSAMPLE, nullptr, nullptr},
    {"Max Delay (sec)",   DR_PARAMETER, DT_FLOAT,   "0.250", nullptr},
};

TEST_F(SwaytapTest, PinTable) {
  auto x = Create();
  ASSERT_NE(x, nullptr);
  tqtest::ExpectDescriptions(*x, kPinTable);
}

// Each pin's description answered into a host record full of stale bytes, by
// a new instance: the single-entry frame writes only the fields a pin uses
// and leaves the others as the host had them.
TEST_F(SwaytapTest, PinRecordFilledInPlace) {
  ExpectPinRecordsOfNewInstances(kPinTable, 0x5A, tqtest::UnusedFields::kUntouched);
}

TEST_F(SwaytapTest, RefusedPinIndexLeavesTheRecordAlone) {
  auto x = Create();
  ASSERT_NE(x, nullptr);
  tqtest::ExpectRefusedPinIndices(*x, {-1, 6});
}

TEST_F(SwaytapTest, OpenReportsTheOutputStreamingOnceAndProcessesEveryBlock) {
  tqhostlib::InstanceConfig config;
  auto x = tqhostlib::Instance::Create(*library, config);
  ASSERT_NE(x, nullptr);
  x->set_clock(1000);
  x->open();
  x->run(64 * 5);
  ASSERT_EQ(x->checks()->reports().size(), 1u);
  EXPECT_EQ(x->checks()->reports()[0].pin, kOutput);
  EXPECT_EQ(x->checks()->reports()[0].status, ST_STREAMING);
  EXPECT_EQ(x->checks()->reports()[0].clock, 1000u);
  ASSERT_EQ(x->checks()->process_calls().size(), 5u);
  EXPECT_EQ(x->checks()->process_calls()[4].clock, 1256u);
  EXPECT_EQ(x->checks()->sleep_requests(), 0);
  EXPECT_TRUE(x->violations().empty());
  x->close();
  EXPECT_TRUE(x->is_closed());
}

// An impulse read at +0.5 comes out exactly N samples later.
TEST_F(SwaytapTest, LineLengthRules) {
  struct Case { float rate; float seconds; int64_t length; };
  const Case cases[] = {
      {44100.0f, 0.25f, 11025},
      {1000.0f, 0.008f, 8},
      {44100.0f, 0.0f, 1},
      {44100.0f, -3.0f, 1},
      {44100.0f, kNaN, 1},
      {44100.0f, 1e-9f, 1},
      {44100.0f, 10.0f, 441000},
      {44100.0f, 1e30f, 441000},  // beyond the 32-bit range
      {44100.0f, kInf, 441000},
      {44100.5f, 10.0f, 441005},  // ten seconds of a fractional rate
      {44100.5f, 11.0f, 441000},  // past it: trunc(rate) x 10
      // Below 0.1 Hz ten seconds hold no whole sample; the line keeps one.
      {0.0f, 0.25f, 1},
      {0.05f, 0.25f, 1},
      {-0.05f, 0.25f, 1},
      {kNaN, 0.25f, 1},
      {-44100.0f, 0.25f, 1},
      {0.5f, 10.0f, 5},
      {0.5f, 20.0f, 1},           // trunc(0.5) x 10 is no sample
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.seconds << " s");
    auto x = Open(c.rate, c.seconds, 4096);
    Streams s(static_cast<size_t>(c.length) + 100);
    s.in[0] = 1.0f;
    for (float& m : s.mod) m = 0.5f;
    const auto out = Run(*x, s);
    int64_t first = -1;
    int nonzero = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] != 0.0f) {
        if (first < 0) first = static_cast<int64_t>(i);
        ++nonzero;
      }
    }
    EXPECT_EQ(first, c.length);
    EXPECT_EQ(nonzero, 1);
    EXPECT_EQ(out[static_cast<size_t>(c.length)], 1.0f);
    EXPECT_TRUE(x->violations().empty());
  }
}

// A ramp input x_t = t + 1 through an 8-sample line: the output is the ramp
// at the read position, so every expected value is "oldest + offset".
TEST_F(SwaytapTest, ReadPositionInterpolationAndExtrapolation) {
  struct Case { float modulation; float offset; };  // offset from the sample written 8 steps earlier
  std::vector<Case> cases = {
      {0.5625f, -0.5f},   // above +0.5: extrapolated from the two oldest
      {0.6875f, -0.5f},   // p = -1.5: the fraction of p, never further out
      {0.75f, 0.0f},      // p = -2: fraction 0, the oldest
      {1e30f, 0.0f},
      {kInf, 0.0f},
      {kNaN, 0.0f},       // a NaN position reads the oldest sample
      {-0.4375f, 7.0f},   // between the newest slot and the next write: the newest
      {-2.0f, 7.0f},
      {-1e30f, 7.0f},
      {-kInf, 7.0f},
  };
  for (int step = 0; step <= 16; ++step) {  // +0.5 down to -0.5 across the whole line
    const float p = 0.5f * static_cast<float>(step);
    cases.push_back({0.5f - p / 8.0f, p < 7.0f ? p : 7.0f});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "modulation " << c.modulation);
    auto x = Open(1000.0f, 0.008f, 16);
    Streams s(48);
    for (size_t i = 0; i < s.in.size(); ++i) {
      s.in[i] = static_cast<float>(i + 1);
      s.mod[i] = c.modulation;
    }
    const auto out = Run(*x, s);
    for (size_t i = 8; i < out.size(); ++i) {
      EXPECT_EQ(out[i], static_cast<float>(i - 7) + c.offset) << "sample " << i;
    }
    EXPECT_TRUE(x->violations().empty());
  }
}

TEST_F(SwaytapTest, EveryMaxDelayReportClearsTheLine) {
  struct Case { float seconds; size_t length; };
  for (const Case& c : {Case{0.008f, 8}, Case{0.006f, 6}}) {  // same value, then a new one
    SCOPED_TRACE(c.seconds);
    auto x = Open(1000.0f, 0.008f, 16);
    Streams s(64);
    for (size_t i = 0; i < s.in.size(); ++i) {
      s.in[i] = static_cast<float>(i + 1);
      s.mod[i] = 0.5f;
    }
    auto out = Run(*x, s, 0, 32);
    EXPECT_EQ(out[31], 24.0f);
    x->post_value(32, kMaxDelay, c.seconds, ST_ONE_OFF);
    out = Run(*x, s, 32, 64);
    for (size_t i = 0; i < 32; ++i) {
      const size_t t = 32 + i;
      const float expected = i < c.length ? 0.0f : static_cast<float>(t - c.length + 1);
      EXPECT_EQ(out[i], expected) << "sample " << t;
    }
    EXPECT_TRUE(x->violations().empty());
  }
}

// With a one-sample line, feedback 1 and an impulse, the third output is
// 1 - a: the filter's coefficient seen from outside.
class SwaytapCut : public SwaytapTest {
 protected:
  static constexpr float kRate = 44100.0f;
  // Runs `blocks` of silence at `before`, then an impulse block at `cut`; answers 1 - out[2].
  float MeasuredCoefficient(tqhostlib::Instance& x, const std::vector<float>& before, const Streams& s) {
    for (float c : before) {
      Streams quiet(64, c);
      Run(x, quiet);
    }
    const auto out = Run(x, s);
    return 1.0f - out[2];
  }
  Streams Impulse(float cut) {
    Streams s(64, cut);
    s.in[0] = 1.0f;
    for (float& g : s.fb) g = 1.0f;
    return s;
  }
};

TEST_F(SwaytapCut, CoefficientFollowsCutWithinTheCornerLimits) {
  const double nyquist = kRate / 2.0;
  struct Case { float cut; double corner; };
  const Case cases[] = {
      {0.5f, 440.0},      // 5 V
      {0.6f, 880.0},      // each volt an octave
      {0.4f, 220.0},
      {0.8f, 3520.0},
      {0.0f, 20.0},       // 13.75 Hz, limited
      {-5.0f, 20.0},
      {-kInf, 20.0},
      {2.0f, nyquist},    // 14.4 MHz, limited
      {2.6f, nyquist},    // the unclamped limiter gave more than nyquist here
      {3.8f, nyquist},    // ... 0 Hz (a frozen filter) here
      {13.0f, nyquist},   // ... and NaN from here on
      {kInf, nyquist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cut " << c.cut);
    auto x = Open(kRate, 0.0f);
    const float a = MeasuredCoefficient(*x, {}, Impulse(c.cut));
    EXPECT_NEAR(a, Coefficient(c.corner, kRate), 2e-7);
    EXPECT_TRUE(x->violations().empty());
  }
  auto x = Open(kRate, 0.0f);
  EXPECT_NEAR(MeasuredCoefficient(*x, {}, Impulse(5.0f)), 0.3964, 1e-4);  // theta = 1 at nyquist
}

TEST_F(SwaytapCut, UnfilteredUntilCutFirstChanges) {
  struct Case { const char* what; std::vector<float> before; float cut; double corner; };  // corner 0: unfiltered
  const Case cases[] = {
      {"default from open", {}, 1.0f, 0.0},
      {"NaN is no change", {kNaN}, 1.0f, 0.0},
      {"NaN from open", {}, kNaN, 0.0},
      {"away and back to 10 V", {0.5f}, 1.0f, 14080.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto x = Open(kRate, 0.0f);
    const float a = MeasuredCoefficient(*x, c.before, Impulse(c.cut));
    if (c.corner == 0.0) {
      EXPECT_EQ(a, 0.0f);
    } else {
      EXPECT_NEAR(a, Coefficient(c.corner, kRate), 2e-7);
    }
  }
  // At a low rate 10 V lies above nyquist: limited to it.
  auto x = Open(16000.0f, 0.0f);
  EXPECT_NEAR(MeasuredCoefficient(*x, {0.5f}, Impulse(1.0f)), Coefficient(8000.0, 16000.0), 2e-7);
}

TEST_F(SwaytapCut, CutIsReadFromTheFirstSampleOfEachCall) {
  Streams s = Impulse(2.0f);
  s.cut[0] = 0.5f;  // only this sample counts in a one-call block
  auto whole = Open(kRate, 0.0f);
  EXPECT_NEAR(MeasuredCoefficient(*whole, {}, s), Coefficient(440.0, kRate), 2e-7);
  // An event at sample 1 cuts the block: the second call reads 2.0 there.
  auto split = Open(kRate, 0.0f);
  split->post_status(1, kFeedback, ST_STREAMING);
  EXPECT_NEAR(MeasuredCoefficient(*split, {}, s), Coefficient(kRate / 2.0, kRate), 2e-7);
  ASSERT_EQ(split->checks()->process_calls().size(), 1u);  // still one host call per block
}

TEST_F(SwaytapTest, DenormalGuardFlushesTinyValues) {
  const float guard = 1.0e-18f;
  uint32_t bits;
  std::memcpy(&bits, &guard, sizeof bits);
  EXPECT_EQ(bits, 0x219392EFu);
  const float ulp = std::nextafter(guard, 1.0f) - guard;  // one step of the guard's float
  struct Case { float in; float stored; };
  const Case cases[] = {
      {1e-40f, 0.0f},   // a denormal
      {1e-30f, 0.0f},
      {-4e-26f, 0.0f},
      {3e-26f, 0.0f},
      {6e-26f, ulp},    // above half a step: rounds to one step
      {1e-10f, 1e-10f},
      {1.0f, 1.0f},
      {-0.75f, -0.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto x = Open(1000.0f, 0.0f);  // one sample: out[i + 1] is what was stored at i
    Streams s(8);
    s.in[0] = c.in;
    const auto out = Run(*x, s);
    EXPECT_EQ(out[1], c.stored);
  }
}

// A NaN or infinity never stays in the line or the filter memory.
TEST_F(SwaytapTest, NonFiniteValuesAreStoredAsZero) {
  struct Case { const char* what; float in; float fb; };
  for (const Case& c : {Case{"NaN input", kNaN, 0.5f}, Case{"infinite input", kInf, 0.5f},
                        Case{"NaN feedback", 0.0f, kNaN}}) {
    SCOPED_TRACE(c.what);
    auto x = Open(1000.0f, 0.0f);
    Streams s(16);
    for (float& g : s.fb) g = 0.5f;
    s.in[0] = 1.0f;
    s.in[3] = c.in;
    s.fb[3] = c.fb;
    s.in[8] = 2.0f;
    const auto out = Run(*x, s);
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[9], 2.0f);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
  }
  // An extrapolated tap that overflows to infinity resets the filter memory
  // instead of silencing every later write.
  auto x = Open(1000.0f, 0.008f, 16);
  Streams s(48, 0.5f);
  for (size_t i = 0; i < s.in.size(); ++i) {
    s.mod[i] = 0.5625f;
    s.fb[i] = i < 10 ? 0.0f : 0.5f;  // no feedback while the huge values pass
  }
  s.in[0] = 3e38f;
  s.in[1] = -3e38f;
  s.in[20] = 1.0f;
  const auto out = Run(*x, s);
  EXPECT_EQ(out[8], kInf);
  EXPECT_EQ(out[28], 1.5f);  // 1 - 0.5 x (0 - 1)
  for (size_t i = 10; i < out.size(); ++i) EXPECT_TRUE(std::isfinite(out[i])) << i;
}

using Reference = swaytap_reference::Tap;

// Random streams through the module and the model, bit for bit. Long host
// blocks are filtered in chunks that end at 256 samples and where the write
// slot wraps; events cut blocks into calls that each read "Cut" anew. The
// model knows neither: it runs sample by sample, one call per stretch
// between block starts and event clocks.
TEST_F(SwaytapTest, MatchesAnIndependentModelOnRandomInput) {
  struct Case {
    const char* what;
    float seconds;
    int32_t block;
    std::vector<uint32_t> cuts;  // clocks of events that split a block
  };
  const Case cases[] = {
      {"220-sample line, blocks of 64", 0.005f, 64, {}},
      {"661-sample line, blocks of 257", 0.015f, 257, {}},
      {"661-sample line, blocks of 1000", 0.015f, 1000, {}},
      {"661-sample line, blocks of 1000 cut by events", 0.015f, 1000,
       {1, 255, 256, 257, 700, 1000, 1001, 2513, 2769, 2770, 4999}},
      {"220-sample line, blocks of 257 cut by events", 0.005f, 257, {3, 100, 257, 300, 301, 1234, 1490}},
      {"one-sample line, blocks of 1000 cut by events", 0.0f, 1000, {500, 1999}},
  };
  const float rate = 44100.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double length = std::trunc(static_cast<double>(rate) * static_cast<double>(c.seconds));
    const int n = length < 1.0 ? 1 : static_cast<int>(length);
    auto x = Open(rate, c.seconds, c.block);
    // Status events for "Feedback" change nothing but where the calls begin.
    for (uint32_t at : c.cuts) x->post_status(at, kFeedback, ST_STREAMING);
    Reference ref(rate, n);
    std::mt19937 gen(20261211);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    Streams s(5000);
    for (size_t i = 0; i < s.in.size(); ++i) {
      s.in[i] = unit(gen);
      s.mod[i] = 0.7f * unit(gen);
      s.cut[i] = 0.8f + 0.6f * unit(gen);
      s.fb[i] = 0.95f * unit(gen);
    }
    const auto out = Run(*x, s);
    std::vector<size_t> starts = {s.in.size()};
    for (size_t pos = 0; pos < s.in.size(); pos += static_cast<size_t>(c.block)) starts.push_back(pos);
    for (uint32_t at : c.cuts) starts.push_back(at);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<float> expected(s.in.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
      const size_t pos = starts[k];
      ref.Call(&s.in[pos], &s.mod[pos], &s.cut[pos], &s.fb[pos], &expected[pos],
               static_cast<int>(starts[k + 1] - pos));
    }
    ASSERT_EQ(out.size(), expected.size());
    int mismatches = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (std::memcmp(&out[i], &expected[i], sizeof(float)) != 0 && ++mismatches < 5) {
        ADD_FAILURE() << "sample " << i << ": " << out[i] << " vs " << expected[i];
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(x->violations().empty());
  }
}

// Degenerate sample rates: the corner of "Cut" is worked out from the rate
// as the formulas give it wherever they give a number (a negative rate acts
// as its magnitude through the cosine), and a rate of 0 or NaN, which gives
// none, leaves the feedback path unfiltered instead of feeding NaN into the
// filter.
TEST_F(SwaytapCut, DegenerateRatesKeepTheFeedbackFilterFinite) {
  struct Case { float rate; bool unfiltered; };
  const Case cases[] = {
      {0.0f, true}, {-0.0f, true}, {kNaN, true}, {0.05f, false}, {-0.05f, false}, {-44100.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz");
    auto x = Open(c.rate, 0.0f);
    const float a = MeasuredCoefficient(*x, {}, Impulse(0.5f));
    if (c.unfiltered) {
      EXPECT_EQ(a, 0.0f);
    } else {
      const float expected = Reference(c.rate, 1).Coef(0.5f);
      ASSERT_TRUE(std::isfinite(expected));
      EXPECT_NEAR(a, expected, 2e-7);
    }
    EXPECT_TRUE(x->violations().empty());
  }
  // A negative rate's corner is that of its magnitude, limited to 20 Hz.
  auto negative = Open(-44100.0f, 0.0f);
  EXPECT_NEAR(MeasuredCoefficient(*negative, {}, Impulse(0.5f)), Coefficient(20.0, 44100.0f), 2e-7);
}

// Host faults that must not hurt: stamps in the past, missing pins, a
// host-posted delayed call, and a zero-sample block.
TEST_F(SwaytapTest, SurvivesBadEvents) {
  auto x = Open(1000.0f, 0.008f, 16);
  Streams s(64);
  for (size_t i = 0; i < s.in.size(); ++i) {
    s.in[i] = static_cast<float>(i + 1);
    s.mod[i] = 0.5f;
  }
  auto out = Run(*x, s, 0, 32);
  auto* single = dynamic_cast<tqhostlib::SingleEntryInstance*>(x.get());
  ASSERT_NE(single, nullptr);
  single->add_event(TQEvent{3, EV_PIN_STATUS, ST_STATIC, 0, 9, nullptr});
  single->add_event(TQEvent{33, 3, 0, 0, 0x1234, nullptr});
  float same = 0.008f;
  int32_t bits;
  std::memcpy(&bits, &same, sizeof bits);
  single->add_event(TQEvent{5, EV_PIN_STATUS, ST_STATIC, bits, kMaxDelay, nullptr});  // in the past
  x->dispatch(MOD_ADD_EVENT, 0, 0, nullptr);
  x->process_block(0);  // handles them all: the line is cleared now
  out = Run(*x, s, 32, 64);
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(out[i], i < 8 ? 0.0f : static_cast<float>(32 + i - 7)) << i;
  }
  EXPECT_EQ(x->clock(), 64u);
  EXPECT_TRUE(x->violations().empty());
}

// A line the heap cannot give leaves the module silent, and a later
// report of a short line brings it back.
// (An address-checking build reserves more address space than the limit
// allows; there its own allocation limit, set in the test environment,
// refuses the line instead.)
#if defined(__linux__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define TQ_LIMIT_ADDRESS_SPACE 1
#endif
TEST_F(SwaytapTest, SilentWhenTheLineCannotBeAllocated) {
#if TQ_LIMIT_ADDRESS_SPACE
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 3ull << 30;  // a 4 GB line cannot fit
  ASSERT_EQ(setrlimit(RLIMIT_AS, &low), 0);
#endif
  auto x = Open(1.0e8f, 20.0f);  // ten seconds at 100 MHz: 4e9 bytes
  Streams s(256, 1.0f);
  for (size_t i = 0; i < s.in.size(); ++i) s.in[i] = 1.0f;
  auto out = Run(*x, s, 0, 128);
#if TQ_LIMIT_ADDRESS_SPACE
  setrlimit(RLIMIT_AS, &saved);
#endif
  for (float v : out) EXPECT_EQ(v, 0.0f);
  x->post_value(128, kMaxDelay, 1e-7, ST_ONE_OFF);  // 10 samples
  out = Run(*x, s, 128, 256);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[127], 1.0f);
  EXPECT_TRUE(x->violations().empty());
}

}  // namespace
