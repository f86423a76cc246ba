// Ringloop through the host library: description, controls per call, feedback, freezing, sleep, recovery.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "reference.h"
#include "tqhost/instance.h"
#include "tqtest/module_test.h"
#include "tqtest/pin_table.h"
#include "tqtest/signals.h"

namespace {

constexpr int kInput = 0;
constexpr int kPitch = 1;
constexpr int kResonance = 2;
constexpr int kOutput = 3;

using tqtest::Inf;
using tqtest::Nan;
using tqtest::Noise;

using ringloop_reference::Feedback;
using ringloop_reference::Stages;

class RingloopTest : public tqtest::ModuleTest {
 protected:
  RingloopTest() : ModuleTest("ringloop") {}
  // The default is 64-sample blocks with Input reported streaming at open. Passing false leaves
  // Input unreported.
  std::unique_ptr<tqhostlib::Instance> Open(int32_t block = 64, bool input_streaming = true) {
    tqhostlib::InstanceConfig config;
    config.block_size = block;
    std::vector<tqtest::PinStatus> statuses;
    if (input_streaming) statuses.push_back({kInput, ST_STREAMING});
    return ModuleTest::Open(statuses, {}, config);
  }
  // One block of noise; every output sample checked against the stages.
  void ExpectBlock(tqhostlib::Instance& instance, Stages& ref, double c, double fb, uint32_t seed) {
    const int32_t block = instance.config().block_size;
    for (int i = 0; i < block; ++i) instance.buffer(kInput)[i] = Noise(seed);
    instance.process_block(block);
    for (int i = 0; i < block; ++i) {
      // The reference is stepped in lockstep with the module and keeps its stages across blocks.
      // Both use float memory and double arithmetic in the same order, so every sample must match
      // bit for bit.
      ASSERT_EQ(instance.buffer(kOutput)[i], ref.Step(c, fb, instance.buffer(kInput)[i])) << i;
    }
  }
};

TEST_F(RingloopTest, DescribesItselfOnFrameVersion2120) {
  TQModuleProperties props;
  std::memset(&props, 0, sizeof props);
  // The version is expected even from the refused index 1 query.
  EXPECT_EQ(library->get_module_properties()(1, &props), 0);
  EXPECT_EQ(props.sdk_version, 2120);
  EXPECT_EQ(library->get_module_properties()(0, &props), 1);
  EXPECT_STREQ(props.name, "Ringloop");
  EXPECT_STREQ(props.id, "Ringloop");
  ASSERT_NE(props.about, nullptr);
  EXPECT_EQ(std::strncmp(props.about, "Ringloop 1.0", 12), 0);
  EXPECT_EQ(library->make_module()(0, 2, &tqhostlib::Instance::HostCallback, 0), nullptr);

  auto instance = Open();
  // These two dispatches must answer 0 without any contract breach.
  EXPECT_EQ(instance->dispatch(MOD_GET_PROCESS_REF), 0);
  EXPECT_EQ(instance->dispatch(MOD_RESUME, 2), 0);
  EXPECT_TRUE(instance->violations().empty());
}

const std::vector<tqtest::PinRow> kPinTable = {
    // name        direction  datatype    default  extra
    {"Input",      DR_IN,     DT_FSAMPLE, "0",     nullptr},
    {"Pitch",      DR_IN,     DT_FSAMPLE, "5",     nullptr},
    {"Resonance",  DR_IN,     DT_FSAMPLE, "5",     nullptr},
    {"Output",     DR_OUT,    DT_FSAMPLE, nullptr, nullptr},
};

TEST_F(RingloopTest, PinTable) {
  auto instance = Create();
  ASSERT_NE(instance, nullptr);
  tqtest::ExpectDescriptions(*instance, kPinTable);
}

// Each pin's description answered into a host record full of stale bytes, by
// a new instance: the used fields filled in place, the unused ones cleared.
TEST_F(RingloopTest, PinRecordFilledInPlace) {
  ExpectPinRecordsOfNewInstances(kPinTable, 0x5A, tqtest::UnusedFields::kZeroed);
}

TEST_F(RingloopTest, RefusedPinIndexLeavesTheRecordAlone) {
  auto instance = Create();
  ASSERT_NE(instance, nullptr);
  // -1 and 4 are the indices just outside the four pins.
  tqtest::ExpectRefusedPinIndices(*instance, {-1, 4});
}

struct ControlCase {
  float pitch, resonance;
  float coefficient;  // after the limits
  double feedback;    // resonance + resonance / (1 - coefficient), as a float
};

TEST_F(RingloopTest, LimitsControlsAndScalesFeedback) {
  const float top = 0.99f;
  // With the defaults, 0.5 + 0.5 / (1 - 0.5) = 1.5. Pitch 1.5 and infinity are limited to 0.99,
  // and resonance 2 to 0.99. Negative resonance has no limit: -0.5 - 0.5 / 0.75 is about -1.1667,
  // and -1 with c = 0.5 gives -1 - 2 = -3.
  const ControlCase cases[] = {
      {0.5f, 0.5f, 0.5f, 1.5f},  // the defaults
      {0.99f, 0.5f, top, Feedback(top, 0.5f)},
      {1.5f, 0.5f, top, Feedback(top, 0.5f)},
      {Inf(), 0.25f, top, Feedback(top, 0.25f)},
      {0.25f, 2.0f, 0.25f, Feedback(0.25f, 0.99f)},   // resonance limited to 0.99
      {0.25f, 0.99f, 0.25f, Feedback(0.25f, 0.99f)},
      {0.25f, 0.0f, 0.25f, 0.0},
      {0.25f, -0.5f, 0.25f, static_cast<float>(-0.5 - 0.5 / 0.75)},  // no lower limit
      {0.5f, -1.0f, 0.5f, -3.0},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " resonance " << c.resonance);
    auto instance = Open();
    instance->fill(kPitch, c.pitch);
    instance->fill(kResonance, c.resonance);
    Stages ref;
    // Three blocks run with the same controls, and ref carries its stages from one block to the
    // next.
    for (uint32_t b = 0; b < 3; ++b) ExpectBlock(*instance, ref, c.coefficient, c.feedback, b);
    EXPECT_TRUE(instance->violations().empty());
  }
  // At the coefficient's limit the feedback is about 101 times the resonance.
  EXPECT_NEAR(Feedback(top, 0.5f), 50.5, 0.01);
}

TEST_F(RingloopTest, PitchAtZeroOrBelowFreezesTheOutput) {
  // ReadControls turns every pitch that is not above zero, NaN included, into c = 0. Each stage
  // then adds 0 times a finite term and stays where it was.
  for (float pitch : {0.0f, -0.0f, -0.3f, -Inf(), Nan()}) {
    SCOPED_TRACE(pitch);
    auto instance = Open();
    Stages ref;
    ExpectBlock(*instance, ref, 0.5, 1.5, 1u);
    // Element 63 is the last sample of the first 64-sample block, which is the value the output
    // must hold.
    const float last = instance->buffer(kOutput)[63];
    instance->fill(kPitch, pitch);
    for (uint32_t b = 0; b < 3; ++b) {
      uint32_t seed = b + 10u;
      for (int i = 0; i < 64; ++i) instance->buffer(kInput)[i] = Noise(seed);
      instance->process_block(64);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(instance->buffer(kOutput)[i], last) << i;
    }
    // Opened again, the stages take up where they stood.
    instance->fill(kPitch, 0.5f);
    // ref was not stepped during the freeze, and the module's stages did not move either, so both
    // resume from the same state.
    ExpectBlock(*instance, ref, 0.5, 1.5, 2u);
    EXPECT_TRUE(instance->violations().empty());
  }
}

TEST_F(RingloopTest, ReadsControlsFromTheFirstSampleOfEachCall) {
  const int32_t block = 64;
  auto instance = Open(block);
  // Pitch rises from 0.1 to 0.856 and resonance falls from 0.9 to 0.27 across the block. Every
  // element differs, so any misread element would show.
  auto ramp_controls = [&] {
    for (int i = 0; i < block; ++i) {
      instance->buffer(kPitch)[i] = 0.1f + 0.012f * static_cast<float>(i);
      instance->buffer(kResonance)[i] = 0.9f - 0.01f * static_cast<float>(i);
    }
  };
  ramp_controls();
  Stages ref;
  const float* pitch = instance->buffer(kPitch);
  const float* resonance = instance->buffer(kResonance);
  // One call per block: only element 0 counts.
  ExpectBlock(*instance, ref, pitch[0], Feedback(pitch[0], resonance[0]), 3u);

  // An event at element 40 cuts the block: the second stretch reads element 40.
  instance->post_status(instance->clock() + 40, kPitch, ST_STREAMING);
  uint32_t seed = 4u;
  for (int i = 0; i < block; ++i) instance->buffer(kInput)[i] = Noise(seed);
  instance->checks()->clear_logs();
  instance->process_block(block);
  // The calls must cover elements 0 to 39 and 40 to 63.
  ASSERT_EQ(instance->checks()->process_calls().size(), 2u);
  EXPECT_EQ(instance->checks()->process_calls()[1].start, 40);
  for (int i = 0; i < block; ++i) {
    // Samples before 40 use element 0's controls; the rest use element 40's.
    const int first = i < 40 ? 0 : 40;
    const float expected =
        ref.Step(pitch[first], Feedback(pitch[first], resonance[first]), instance->buffer(kInput)[i]);
    ASSERT_EQ(instance->buffer(kOutput)[i], expected) << i;
  }

  // A call of no samples writes nothing and moves nothing.
  instance->fill(kOutput, 7.0f);
  // Start 64 lies past the block, but with count 0 process_filter returns before reading any
  // control or buffer.
  instance->call_process(block, 0);
  instance->call_process(0, 0);
  EXPECT_EQ(instance->buffer(kOutput)[0], 7.0f);
  // ref was not stepped for the empty calls, so a continued match shows the stages did not move.
  ExpectBlock(*instance, ref, pitch[0], Feedback(pitch[0], resonance[0]), 5u);
  EXPECT_TRUE(instance->violations().empty());
}

struct StatusCase {
  const char* what;
  int32_t input_status;
  float input_value;
  int32_t expected;
};

TEST_F(RingloopTest, InputDecidesOutputStatusAndSleep) {
  // The input value at element 20 is the one in place when the event lands, so the zero and
  // non-zero static cases depend on that single sample.
  const StatusCase cases[] = {
      {"stops at zero", ST_STATIC, 0.0f, ST_ONE_OFF},
      {"static non-zero", ST_STATIC, -0.5f, ST_STATIC},
      {"one-off non-zero", ST_ONE_OFF, 0.5f, ST_ONE_OFF},
      {"streaming", ST_STREAMING, 0.0f, ST_STREAMING},
  };
  const int32_t block = 64;
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto instance = Open(block);
    // One block is run first so the open's reports are already logged, and clear_logs then drops
    // them.
    instance->run(block);
    instance->checks()->clear_logs();
    const uint32_t at = instance->clock() + 20;
    instance->fill(kInput, 0.5f);
    instance->buffer(kInput)[20] = c.input_value;
    instance->post_status(at, kInput, c.input_status);
    // The event at element 20 splits the block and must produce exactly one output report, at the
    // event's clock.
    instance->process_block(block);
    ASSERT_EQ(instance->checks()->reports().size(), 1u);
    EXPECT_EQ(instance->checks()->reports()[0].pin, kOutput);
    EXPECT_EQ(instance->checks()->reports()[0].status, c.expected);
    EXPECT_EQ(instance->checks()->reports()[0].clock, at);
    instance->process_block(block);
    if (c.expected == ST_STREAMING) {
      EXPECT_EQ(instance->checks()->sleep_requests(), 0);
      EXPECT_FALSE(instance->sleeping());
    } else {
      // 44 samples after the change, 64 more: one block size has passed.
      EXPECT_EQ(instance->checks()->sleep_requests(), 1);
      EXPECT_TRUE(instance->sleeping());
      // Once asleep, every further process call asks to sleep again.
      instance->call_process(0, 1);
      EXPECT_EQ(instance->checks()->sleep_requests(), 2);
      // Streaming again wakes it on the plain process function.
      instance->post_status(instance->clock() + 3, kInput, ST_STREAMING);
      instance->checks()->clear_logs();
      instance->run(2 * block);
      EXPECT_EQ(instance->checks()->sleep_requests(), 0);
      EXPECT_FALSE(instance->sleeping());
      ASSERT_FALSE(instance->checks()->reports().empty());
      EXPECT_EQ(instance->checks()->reports().back().status, ST_STREAMING);
    }
    EXPECT_TRUE(instance->violations().empty());
  }
}

TEST_F(RingloopTest, StaysSilentWithFewerHostPinsThanDescribed) {
  tqhostlib::InstanceConfig config;
  // The host gives only one pin, so the module has no output pin to report through. Even an input
  // status event must give no report and no breach.
  config.pin_count = 1;
  auto instance = Create(config);
  ASSERT_NE(instance, nullptr);
  instance->open();
  instance->post_status(9, kInput, ST_STATIC);
  instance->run(256);
  EXPECT_TRUE(instance->checks()->reports().empty());
  EXPECT_TRUE(instance->violations().empty());
}

// Stages that have become infinite or NaN are cleared at the end of the call
// in which that happened; finite values, however large, are kept.
TEST_F(RingloopTest, RecoversFromUnstableFeedbackInTheNextCall) {
  const int32_t block = 64;
  auto instance = Open(block);
  // Pitch 0.9 and resonance -2 give a feedback of about -2 - 2 / 0.1 = -22. With the alternating
  // ±0.25 input, the stages are expected to leave the finite range within 100 blocks.
  instance->fill(kPitch, 0.9f);
  instance->fill(kResonance, -2.0f);
  const double fb = Feedback(0.9f, -2.0f);
  Stages ref;
  bool overflowed = false;
  for (int b = 0; b < 100 && !overflowed; ++b) {
    for (int i = 0; i < block; ++i) instance->buffer(kInput)[i] = (i % 2) ? 0.25f : -0.25f;
    instance->process_block(block);
    for (int i = 0; i < block; ++i) {
      const float expected = ref.Step(0.9f, fb, instance->buffer(kInput)[i]);
      const float got = instance->buffer(kOutput)[i];
      // overflowed stops the outer loop after the block in which the reference went non-finite.
      if (!std::isfinite(ref.s1) || !std::isfinite(ref.s2)) overflowed = true;
      if (std::isfinite(expected)) {
        ASSERT_EQ(got, expected) << "block " << b << " sample " << i;
      } else {
        // Once the reference is non-finite, only the output's non-finiteness is checked.
        ASSERT_FALSE(std::isfinite(got)) << "block " << b << " sample " << i;
      }
    }
  }
  ASSERT_TRUE(overflowed);
  instance->fill(kPitch, 0.5f);
  instance->fill(kResonance, 0.5f);
  // The module cleared its non-finite stages at the end of the overflowing call, so a reference
  // starting from 0, 0 must match from the next call on.
  Stages fresh;
  for (uint32_t b = 0; b < 3; ++b) ExpectBlock(*instance, fresh, 0.5, 1.5, b);
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(RingloopTest, RecoversFromNonFiniteInputOrResonance) {
  struct Case {
    const char* what; int pin; float value;
  };
  const Case cases[] = {
      {"NaN input", kInput, Nan()},
      {"infinite input", kInput, Inf()},
      {"NaN resonance", kResonance, Nan()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto instance = Open();
    Stages ref;
    ExpectBlock(*instance, ref, 0.5, 1.5, 1u);
    uint32_t seed = 2u;
    for (int i = 0; i < 64; ++i) instance->buffer(kInput)[i] = Noise(seed);
    if (c.pin == kInput) {
      // A non-finite sample at 30 carries into both stages for the rest of the call, so sample 63
      // is non-finite too.
      instance->buffer(kInput)[30] = c.value;
    } else {
      // NaN passes the resonance limit because the comparison is false, and there is no lower
      // limit, so the feedback becomes NaN.
      instance->fill(kResonance, c.value);
    }
    instance->process_block(64);
    EXPECT_FALSE(std::isfinite(instance->buffer(kOutput)[63]));
    instance->fill(kResonance, 0.5f);
    Stages fresh;
    // The stages were cleared at the end of the bad call, so fresh reference stages from zero must
    // match.
    ExpectBlock(*instance, fresh, 0.5, 1.5, 3u);
    EXPECT_TRUE(instance->violations().empty());
  }
}

}  // namespace
