// Tonebiquad's filtering against the coefficient table: limits, per-sample controls, response, faults.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tonebiquad_fixture.h"

namespace {

using namespace tonebiquad_test;

using TonebiquadFilter = Fixture;

const int kTypes[] = {1, 2, 3};

// Runs `samples` of noise through the instance with constant controls and
// compares every output sample with the difference equation for the given
// (already clamped) cutoff and damping.
void ExpectFilterWith(tqhostlib::Instance& instance, Biquad& ref, const Coeffs& k, int samples,
                      uint32_t seed) {
  const int32_t block = instance.config().block_size;
  for (int done = 0; done < samples; done += block) {
    for (int i = 0; i < block; ++i) instance.buffer(kSignal)[i] = Noise(seed);
    instance.process_block(block);
    for (int i = 0; i < block; ++i) {
      const float expected = ref.Step(k, instance.buffer(kSignal)[i]);
      ASSERT_TRUE(SameBits(instance.buffer(kOutput)[i], expected))
          << "sample " << done + i << ": " << instance.buffer(kOutput)[i] << " vs " << expected;
    }
  }
}

struct LimitCase {
  float pitch, resonance;
  float cutoff, damping;  // what the limits make of them at 44100 Hz
};

TEST_F(TonebiquadFilter, LimitsCutoffAndDamping) {
  const LimitCase cases[] = {
      {0.5f, 0.5f, 3675.0f, 0.5f},       // the defaults
      {0.0f, 0.5f, 2.0f, 0.5f},
      {-1.0f, 0.5f, 2.0f, 0.5f},
      {Nan(), 0.5f, 2.0f, 0.5f},
      {-Inf(), 0.5f, 2.0f, 0.5f},
      {2.0f, 0.5f, 14700.0f, 0.5f},      // one third of the sample rate
      {7.0f, 0.5f, 14700.0f, 0.5f},
      {Inf(), 0.5f, 14700.0f, 0.5f},
      {1.0f, 0.5f, 7350.0f, 0.5f},       // 10 V: a sixth of the sample rate
      {0.5f, 0.95f, 3675.0f, 0.1f},      // strongest resonance
      {0.5f, 3.0f, 3675.0f, 0.1f},
      {0.5f, Nan(), 3675.0f, 0.1f},
      {0.5f, 0.9f, 3675.0f, 1.0f - 0.9f},  // just above the limit in float
      {0.5f, 0.1f, 3675.0f, 0.9f},       // weakest resonance
      {0.5f, -2.0f, 3675.0f, 0.9f},
      {0.5f, -Inf(), 3675.0f, 0.9f},
      {0.5f, 0.3f, 3675.0f, 0.7f},
  };
  for (int type : kTypes) {
    for (const LimitCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << type << " pitch " << c.pitch << " resonance "
                                      << c.resonance);
      auto instance = Open(64);
      instance->write_value(kType, type);
      instance->fill(kPitch, c.pitch);
      instance->fill(kResonance, c.resonance);
      Biquad ref;
      ExpectFilterWith(*instance, ref, TableCoefficients(type, c.cutoff, c.damping, 44100.0f), 128,
                       7u);
      EXPECT_TRUE(instance->violations().empty());
    }
  }
}

TEST_F(TonebiquadFilter, SampleRateSetsTheCutoffRangeAtOpen) {
  auto instance = Open(64, 48000.0f);
  instance->fill(kPitch, 3.0f);
  Biquad ref;
  ExpectFilterWith(*instance, ref, TableCoefficients(1, 16000.0f, 0.5f, 48000.0f), 64, 3u);
  // A later rate reaches the filter only when it is opened again.
  instance->dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
  ExpectFilterWith(*instance, ref, TableCoefficients(1, 16000.0f, 0.5f, 48000.0f), 64, 4u);
  EXPECT_TRUE(instance->violations().empty());
}

// Audio-rate controls: every sample gets its own coefficients. The controls
// mix sweeps with runs of repeated values, signed zeros and NaNs, so that
// reusing the previous sample's coefficients must be exact to pass.
TEST_F(TonebiquadFilter, RecomputesCoefficientsEverySample) {
  const int32_t block = 64;
  const float rate = 44100.0f;
  for (int type : kTypes) {
    SCOPED_TRACE(type);
    auto instance = Open(block, rate);
    instance->write_value(kType, type);
    Biquad ref;
    uint32_t seed = 11u;
    for (int b = 0; b < 12; ++b) {
      float* pitch = instance->buffer(kPitch);
      float* resonance = instance->buffer(kResonance);
      for (int i = 0; i < block; ++i) {
        const int n = b * block + i;
        pitch[i] = static_cast<float>(0.6 + 0.55 * std::sin(n * 0.05));
        resonance[i] = static_cast<float>(0.5 + 0.45 * std::cos(n * 0.031));
        if (b % 3 == 1) pitch[i] = (i / 8) % 2 ? 0.25f : 0.75f;  // runs of equal values
        if (b % 3 == 2) resonance[i] = 0.6f;
        instance->buffer(kSignal)[i] = Noise(seed);
      }
      pitch[3] = 0.0f;
      pitch[4] = -0.0f;
      pitch[5] = Nan();
      resonance[6] = Nan();
      resonance[7] = -Nan();
      instance->process_block(block);
      for (int i = 0; i < block; ++i) {
        const Coeffs k = TableCoefficients(type, ClampedCutoff(pitch[i], rate),
                                           ClampedDamping(resonance[i]), rate);
        const float expected = ref.Step(k, instance->buffer(kSignal)[i]);
        ASSERT_TRUE(SameBits(instance->buffer(kOutput)[i], expected)) << "block " << b << " sample " << i;
      }
    }
    EXPECT_TRUE(instance->violations().empty());
  }
}

TEST_F(TonebiquadFilter, TypeChangeBetweenCallsWithEqualControlsTakesEffect) {
  auto instance = Open(32);
  Biquad ref;
  int type_sequence[] = {1, 3, 3, 2, 1, 2};
  for (int type : type_sequence) {
    instance->post_value(instance->clock(), kType, type);
    ExpectFilterWith(*instance, ref, TableCoefficients(type, 3675.0f, 0.5f, 44100.0f), 32, 5u + type);
  }
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(TonebiquadFilter, ImpulseResponseFollowsTheDifferenceEquation) {
  struct Case {
    int type; float pitch, resonance;
  };
  const Case cases[] = {
      {1, 0.5f, 0.5f}, {1, 0.05f, 0.95f}, {2, 0.5f, 0.5f}, {2, 1.2f, 0.8f},
      {3, 0.3f, 0.5f}, {3, 0.1f, 0.9f},
  };
  const float rate = 44100.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " pitch " << c.pitch);
    auto instance = Open(256, rate);
    instance->write_value(kType, c.type);
    instance->fill(kPitch, c.pitch);
    instance->fill(kResonance, c.resonance);
    instance->fill(kSignal, 0.0f);
    instance->buffer(kSignal)[0] = 1.0f;
    instance->process_block(256);
    const Coeffs k = TableCoefficients(c.type, ClampedCutoff(c.pitch, rate), ClampedDamping(c.resonance), rate);
    // The difference equation evaluated directly on the impulse.
    std::vector<double> y(256, 0.0);
    for (int n = 0; n < 256; ++n) {
      const double x0 = n == 0 ? 1.0 : 0.0, xm1 = n == 1 ? 1.0 : 0.0, xm2 = n == 2 ? 1.0 : 0.0;
      const double ym1 = n >= 1 ? y[n - 1] : 0.0, ym2 = n >= 2 ? y[n - 2] : 0.0;
      y[n] = static_cast<float>(k.a0 * x0 + k.a1 * xm1 + k.a2 * xm2 - k.b1 * ym1 - k.b2 * ym2);
      ASSERT_EQ(instance->buffer(kOutput)[n], static_cast<float>(y[n])) << n;
    }
    EXPECT_EQ(instance->buffer(kOutput)[0], static_cast<float>(k.a0));
    EXPECT_TRUE(instance->violations().empty());
  }
}

// Amplitude of `y` at `frequency`, from its correlation with a sine and a
// cosine over a whole number of periods.
double MeasuredAmplitude(const std::vector<float>& y, double frequency, double rate) {
  double s = 0, c = 0;
  const double w = 2.0 * 3.141592653589793 * frequency / rate;
  for (size_t n = 0; n < y.size(); ++n) {
    s += y[n] * std::sin(w * static_cast<double>(n));
    c += y[n] * std::cos(w * static_cast<double>(n));
  }
  return 2.0 * std::hypot(s, c) / static_cast<double>(y.size());
}

TEST_F(TonebiquadFilter, MagnitudeResponseMatchesTheCoefficientTable) {
  struct Case {
    int type; float pitch, resonance;
  };
  const Case cases[] = {{1, 0.5f, 0.5f}, {1, 0.2f, 0.85f}, {2, 0.5f, 0.5f}, {2, 0.3f, 0.7f},
                        {3, 0.3f, 0.5f}, {3, 0.2f, 0.8f}};
  const double rate = 44100.0;
  const int block = 441;
  // Whole numbers of periods in 4410 samples.
  const double frequencies[] = {100.0, 1000.0, 2500.0, 3700.0, 6000.0, 11000.0, 18000.0};
  for (const Case& c : cases) {
    const Coeffs exact = TableCoefficients(c.type, ClampedCutoff(c.pitch, 44100.0f),
                                           ClampedDamping(c.resonance), 44100.0f, false);
    for (double f : frequencies) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << " pitch " << c.pitch << " at " << f << " Hz");
      auto instance = Open(block, static_cast<float>(rate));
      instance->write_value(kType, c.type);
      instance->fill(kPitch, c.pitch);
      instance->fill(kResonance, c.resonance);
      std::vector<float> settled;
      for (int b = 0; b < 20; ++b) {
        for (int i = 0; i < block; ++i) {
          const int n = b * block + i;
          instance->buffer(kSignal)[i] =
              static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * f * n / rate));
        }
        instance->process_block(block);
        if (b >= 10) settled.insert(settled.end(), instance->buffer(kOutput), instance->buffer(kOutput) + block);
      }
      const double expected = Magnitude(exact, f, rate);
      EXPECT_NEAR(MeasuredAmplitude(settled, f, rate) / 0.5, expected, 1e-4 + 2e-3 * expected);
    }
  }
  // The table's own fixed points: at 0 Hz LowPass has unit gain and PhatPass
  // 4 / (1 + 2 - 1.1f) whatever the cutoff; FormPass has its double zero there
  // and unit gain at half the sample rate.
  const double dc_gain[] = {1.0, 4.0 / (3.0 - static_cast<double>(1.1f)), 0.0};
  for (int type : kTypes) {
    const Coeffs k = TableCoefficients(type, 3000.0f, 0.4f, 44100.0f, false);
    EXPECT_NEAR(Magnitude(k, 0.0, rate), dc_gain[type - 1], 1e-12) << type;
    if (type == 3) {
      EXPECT_NEAR(Magnitude(k, rate / 2, rate), 1.0, 1e-12);
    }
  }
}

TEST_F(TonebiquadFilter, TypeOutsideTheListLeavesOutputAndStateAlone) {
  auto instance = Open(32);
  Biquad ref;
  const Coeffs k = TableCoefficients(1, 3675.0f, 0.5f, 44100.0f);
  ExpectFilterWith(*instance, ref, k, 64, 21u);
  for (int type : {0, 4, -1, 32767}) {
    SCOPED_TRACE(type);
    instance->post_value(instance->clock(), kType, type);
    instance->fill(kOutput, 123.0f);
    uint32_t seed = 99u;
    for (int i = 0; i < 32; ++i) instance->buffer(kSignal)[i] = Noise(seed);
    instance->process_block(32);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(instance->buffer(kOutput)[i], 123.0f) << i;
  }
  // Back on LowPass the history continues where it stopped.
  instance->post_value(instance->clock(), kType, 1);
  ExpectFilterWith(*instance, ref, k, 64, 22u);
  EXPECT_TRUE(instance->violations().empty());
}

// A non-finite history is cleared at the end of the process call in which it
// arose; within that call the output follows the formulas unchanged.
TEST_F(TonebiquadFilter, RecoversFromNonFiniteInputInTheNextCall) {
  for (float bad : {Nan(), Inf(), -Inf()}) {
    for (int type : kTypes) {
      SCOPED_TRACE(testing::Message() << "type " << type << " input " << bad);
      auto instance = Open(32);
      instance->write_value(kType, type);
      Biquad ref;
      const Coeffs k = TableCoefficients(type, 3675.0f, 0.5f, 44100.0f);
      ExpectFilterWith(*instance, ref, k, 32, 1u);
      uint32_t seed = 2u;
      for (int i = 0; i < 32; ++i) instance->buffer(kSignal)[i] = Noise(seed);
      instance->buffer(kSignal)[20] = bad;
      instance->process_block(32);
      for (int i = 0; i < 20; ++i) ASSERT_EQ(instance->buffer(kOutput)[i], ref.Step(k, instance->buffer(kSignal)[i]));
      for (int i = 20; i < 32; ++i) ASSERT_FALSE(std::isfinite(instance->buffer(kOutput)[i])) << i;
      ref = Biquad();  // what the module must have done at the end of the call
      ExpectFilterWith(*instance, ref, k, 64, 3u);
      EXPECT_TRUE(instance->violations().empty());
    }
  }
}

// FormPass above a 5.8th of the sample rate has a negative cot_w and poles
// outside the unit circle: the formulas still apply, the output grows until it
// overflows, and the filter starts again from silence in the next call.
TEST_F(TonebiquadFilter, UnstableFormPassOverflowsThenRecovers) {
  const int32_t block = 256;
  auto instance = Open(block);
  instance->write_value(kType, 3);
  instance->fill(kPitch, 2.0f);  // 14700 Hz, times 2.9 well above half the rate
  instance->fill(kResonance, 0.9f);
  const Coeffs unstable = TableCoefficients(3, 14700.0f, 1.0f - 0.9f, 44100.0f);
  ASSERT_LT(1.0 / std::tan(3.141592653589793 * 14700.0 * static_cast<double>(2.9f) / 44100.0), 0.0);
  ASSERT_GT(unstable.b2, 1.0);
  Biquad ref;
  bool overflowed = false;
  for (int b = 0; b < 200 && !overflowed; ++b) {
    for (int i = 0; i < block; ++i) instance->buffer(kSignal)[i] = (i % 2) ? 0.5f : -0.5f;
    instance->process_block(block);
    for (int i = 0; i < block; ++i) {
      const float expected = ref.Step(unstable, instance->buffer(kSignal)[i]);
      const float got = instance->buffer(kOutput)[i];
      if (!std::isfinite(expected)) {
        overflowed = true;
        ASSERT_FALSE(std::isfinite(got));
      } else {
        ASSERT_EQ(got, expected) << "block " << b << " sample " << i;  // large finite values kept
      }
    }
    ref.ClearIfNotFinite();
  }
  ASSERT_TRUE(overflowed);
  instance->post_value(instance->clock(), kType, 1);
  instance->fill(kPitch, 0.5f);
  instance->fill(kResonance, 0.5f);
  Biquad fresh;
  ExpectFilterWith(*instance, fresh, TableCoefficients(1, 3675.0f, 0.5f, 44100.0f), 512, 8u);
  EXPECT_TRUE(instance->violations().empty());
}

}  // namespace
