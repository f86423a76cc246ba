// Stillecho's feedback paths against a direct evaluation of the echo recurrence, and the loop's guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "reference.h"
#include "stillecho_fixture.h"

namespace stillecho_test {
namespace {

using tqhostlib::InstanceConfig;

class StillechoEcho : public StillechoFixture {};

// A deterministic test signal in [-1, 1) for `loud` samples, then silence.
std::vector<float> Signal(size_t length, size_t loud) {
  std::vector<float> v(length, 0.0f);
  uint32_t state = 12345u;
  for (size_t i = 0; i < loud && i < length; ++i) {
    state = state * 1664525u + 1013904223u;
    v[i] = static_cast<float>(static_cast<double>(state >> 8) / 8388608.0 - 1.0);
  }
  return v;
}

using EchoReference = stillecho_reference::Echo;

struct EchoCase {
  const char* what;
  int64_t delay;
  float feedback;
  float damping;  // 0: the undamped function
  bool ramp;      // feedback streams, changing within each block
};

TEST_F(StillechoEcho, FeedbackFollowsTheRecurrence) {
  const EchoCase cases[] = {
      // what                       delay feedback damping ramp
      {"half, undamped",            37,   0.5f,    0.0f,   false},
      {"inverting, undamped",       37,  -0.75f,   0.0f,   false},
      {"unity, undamped",           64,   1.0f,    0.0f,   false},
      {"delay 1, undamped",         1,    0.9f,    0.0f,   false},
      {"half, damped 0.3",          37,   0.5f,    0.3f,   false},
      {"inverting, damped 0.9",     23,  -0.9f,    0.9f,   false},
      {"frozen low-pass",           23,   0.8f,    1.0f,   false},
      {"streamed ramp, undamped",   29,   0.0f,    0.0f,   true},
      {"streamed ramp, damped",     29,   0.0f,    0.6f,   true},
  };
  const std::vector<float> input = Signal(3000, 400);
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.what);
    InstanceConfig config;
    config.block_size = 48;
    auto instance = OpenWithDelay(kSamples, SamplesValue(c.delay), config);
    if (c.ramp) {
      instance->post_status(0, kFeedback, ST_STREAMING);
    } else {
      Set(*instance, kFeedback, c.feedback);
    }
    if (c.damping != 0.0f) Set(*instance, kDamping, c.damping);
    EchoReference reference(c.delay);
    const bool damped = c.damping != 0.0f;
    const auto out = Process(*instance, input, [&](size_t pos) {
      float* fb = instance->buffer(kFeedback);
      if (c.ramp) {
        for (int k = 0; k < 48; ++k) fb[k] = static_cast<float>(std::sin(0.01 * static_cast<double>(pos + k)));
      }
      const size_t n = std::min<size_t>(48, input.size() - pos);
      reference.Call(input, pos, n, fb[0], instance->buffer(kDamping)[0], damped);
    });
    ASSERT_EQ(out.size(), reference.output().size());
    for (size_t t = 0; t < out.size(); ++t) {
      ASSERT_EQ(out[t], reference.output()[t]) << "sample " << t;
    }
    ExpectNoViolations(*instance);
  }
}

struct ClearCase {
  const char* what;
  std::function<void(tqhostlib::Instance&)> act;
  int64_t delay;
  float feedback;
  float damping;
};

// Resume and a new maximum delay empty the line in the middle of a ringing
// echo, but the low-pass memory carries on: right after the action the loop
// feeds back the decaying low-pass alone.
TEST_F(StillechoEcho, LowPassMemorySurvivesResumeAndMaxDelayChanges) {
  const ClearCase cases[] = {
      {"resume",              [](tqhostlib::Instance& i) { i.dispatch(MOD_RESUME, 0); },  31, 0.6f,  0.9f},
      {"resume with index",   [](tqhostlib::Instance& i) { i.dispatch(MOD_RESUME, 2); },  31, -0.8f, 0.7f},
      {"max delay 2 to 3",    [](tqhostlib::Instance& i) { Set(i, kMaxDelay, 3); },       19, 0.7f,  0.95f},
      {"max delay 2 to 8",    [](tqhostlib::Instance& i) { Set(i, kMaxDelay, 8); },       53, -0.5f, 0.5f},
  };
  constexpr size_t kBlock = 48;
  constexpr size_t kActionAt = 240;
  const std::vector<float> input = Signal(1200, kActionAt);  // silent from the action on
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.what);
    InstanceConfig config;
    config.block_size = static_cast<int32_t>(kBlock);
    auto instance = OpenWithDelay(kSamples, SamplesValue(c.delay), config);
    Set(*instance, kFeedback, c.feedback);
    Set(*instance, kDamping, c.damping);
    EchoReference reference(c.delay);
    const auto out = Process(*instance, input, [&](size_t pos) {
      if (pos == kActionAt) {
        c.act(*instance);
        reference.Clear();
      }
      reference.Call(input, pos, std::min(kBlock, input.size() - pos), c.feedback, c.damping, true);
    });
    ASSERT_EQ(out.size(), reference.output().size());
    for (size_t t = 0; t < out.size(); ++t) ASSERT_EQ(out[t], reference.output()[t]) << "sample " << t;
    // The action's effect shows: the first echo after it comes from the low-pass alone.
    EXPECT_NE(out[kActionAt + static_cast<size_t>(c.delay)], 0.0f);
    ExpectNoViolations(*instance);
  }
}

// Calls of zero samples between the blocks, at the start and inside the
// block: the ring position and the low-pass memory stay as they are, so the
// output still follows the recurrence sample for sample.
TEST_F(StillechoEcho, ZeroSampleCallsChangeNothing) {
  struct Case {
    const char* what;
    float feedback;
    float damping;
  };
  const Case cases[] = {
      {"plain delay", 0.0f, 0.0f},
      {"feedback", 0.6f, 0.0f},
      {"damped feedback", -0.7f, 0.8f},
  };
  constexpr size_t kBlock = 40;
  const std::vector<float> input = Signal(800, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstanceConfig config;
    config.block_size = static_cast<int32_t>(kBlock);
    auto instance = OpenWithDelay(kSamples, SamplesValue(23), config);
    Set(*instance, kFeedback, c.feedback);
    Set(*instance, kDamping, c.damping);
    EchoReference reference(23);
    const auto out = Process(*instance, input, [&](size_t pos) {
      if (pos > 0) {
        instance->process_block(0);
        instance->call_process(0, 0);
        instance->call_process(17, 0);
      }
      reference.Call(input, pos, std::min(kBlock, input.size() - pos), c.feedback, c.damping,
                     c.damping != 0.0f);
    });
    ASSERT_EQ(out.size(), reference.output().size());
    for (size_t t = 0; t < out.size(); ++t) ASSERT_EQ(out[t], reference.output()[t]) << "sample " << t;
    ExpectNoViolations(*instance);
  }
}

// Feedback off in between restarts the low-pass from 0.
TEST_F(StillechoEcho, LowPassStartsFromZeroAfterPlainDelay) {
  InstanceConfig config;
  config.block_size = 50;
  auto instance = OpenWithDelay(kSamples, SamplesValue(17), config);
  Set(*instance, kFeedback, 0.7);
  Set(*instance, kDamping, 0.8);
  const std::vector<float> input = Signal(600, 600);
  EchoReference reference(17);
  const auto out = Process(*instance, input, [&](size_t pos) {
    if (pos == 200) Set(*instance, kFeedback, 0.0);
    if (pos == 300) Set(*instance, kFeedback, 0.7);
    const double f = instance->buffer(kFeedback)[0];
    reference.Call(input, pos, 50, f, instance->buffer(kDamping)[0], f != 0.0);
  });
  ASSERT_EQ(out.size(), reference.output().size());
  for (size_t t = 0; t < out.size(); ++t) ASSERT_EQ(out[t], reference.output()[t]) << t;
  ExpectNoViolations(*instance);
}

TEST_F(StillechoEcho, DelayZeroPassesTheInputWhateverTheFeedback) {
  const std::vector<float> input = Signal(200, 200);
  for (float damping : {0.0f, 0.5f}) {
    for (int64_t delay : {0, 131072, 262144}) {
      auto instance = OpenWithDelay(kSamples, SamplesValue(delay));
      Set(*instance, kFeedback, 0.9);
      Set(*instance, kDamping, damping);
      EXPECT_EQ(Process(*instance, input), input) << delay << " " << damping;
      ExpectNoViolations(*instance);
    }
  }
}

struct DecayCase {
  float feedback;
  float damping;
  bool exact_zeros;
};

// The guard's subtraction and addition of 1.0e-18 in double precision leave
// only multiples of 2^-112 (the spacing of doubles next to 1.0e-18), a normal
// single-precision number. Below a loop gain of 0.5 the last step rounds to
// exactly 0; above it the echo settles on +-2^-112 (about -670 dB) instead.
// Either way no sample is ever a denormal.
TEST_F(StillechoEcho, DecayingEchoNeverTurnsDenormal) {
  const double kFloor = 1.0e-32;
  const DecayCase cases[] = {
      // feedback damping exact zeros
      {0.4f,      0.0f,   true},
      {-0.45f,    0.0f,   true},
      {0.4f,      0.5f,   true},
      {0.9f,      0.0f,   false},
      {-0.9f,     0.5f,   false},
  };
  for (const DecayCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.feedback) + " damping " + std::to_string(c.damping));
    auto instance = OpenWithDelay(kSamples, SamplesValue(10));
    Set(*instance, kFeedback, c.feedback);
    Set(*instance, kDamping, c.damping);
    const auto out = Process(*instance, Impulse(20000));
    size_t last_nonzero = 0;
    for (size_t t = 0; t < out.size(); ++t) {
      ASSERT_NE(std::fpclassify(out[t]), FP_SUBNORMAL) << "sample " << t;
      if (out[t] != 0.0f) last_nonzero = t;
    }
    EXPECT_GT(last_nonzero, 200u);  // the echo rang for a while
    if (c.exact_zeros) {
      EXPECT_LT(last_nonzero, 15000u);  // and then stopped for good
    } else {
      for (size_t t = 15000; t < out.size(); ++t) {
        ASSERT_LE(std::fabs(static_cast<double>(out[t])), kFloor) << "sample " << t;
      }
    }
    ExpectNoViolations(*instance);
  }
}

struct BlowUpCase {
  const char* what;
  int64_t delay;
  float feedback;
  float damping;
  float poison;  // the first input sample
};

// NaN input or a loop gain above 1 must not leave NaN or inf in the loop.
TEST_F(StillechoEcho, NonFiniteValuesClearThemselves) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const BlowUpCase cases[] = {
      // what                        delay feedback damping poison
      {"NaN, undamped",              5,    0.5f,    0.0f,   nan},
      {"NaN, damped",                5,    0.5f,    0.4f,   nan},
      {"NaN, damped, delay 0",       0,    0.5f,    0.4f,   nan},
      {"inf, damped",                5,    0.5f,    0.4f,   inf},
      {"gain 1.5 overflows",         4,    1.5f,    0.0f,   1.0f},
      {"gain -1 with damping 5",     4,   -1.0f,    5.0f,   1.0f},
  };
  for (const BlowUpCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto instance = OpenWithDelay(kSamples, SamplesValue(c.delay));
    Set(*instance, kFeedback, c.feedback);
    Set(*instance, kDamping, c.damping);
    std::vector<float> input(4000, 0.0f);
    input[0] = c.poison;
    const auto out = Process(*instance, input);
    for (size_t t = 1; t < out.size(); ++t) ASSERT_TRUE(std::isfinite(out[t])) << "sample " << t;
    // Afterwards the echo of a clean impulse is exact again.
    Set(*instance, kFeedback, 0.5);
    Set(*instance, kDamping, 0.0);
    const auto clean = Process(*instance, Impulse(64));
    if (c.delay > 0) {
      EXPECT_EQ(clean[static_cast<size_t>(c.delay)], 1.0f);
      EXPECT_EQ(clean[static_cast<size_t>(2 * c.delay)], 0.5f);
    }
    ExpectNoViolations(*instance);
  }
}

}  // namespace
}  // namespace stillecho_test
