// Tonebiquad under control patterns that move, hold and repeat across chunks and calls, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

// The test calls the module's eight-sample clamps itself; they are always
// inlined, so the note that such vectors pass differently between
// instruction sets concerns no real call.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "Coefficients.h"
#include "tonebiquad_fixture.h"

namespace {

using namespace tonebiquad_test;

// The module as shipped, and a build of the same sources that never takes
// the AVX2 form of its filter: both must give the table's bits.
class TonebiquadControls : public Fixture, public ::testing::WithParamInterface<const char*> {
 protected:
  TonebiquadControls() : Fixture(GetParam()) {}
};

// Pitch and Resonance of sample n when the host's blocks are `block` long.
struct Controls {
  float pitch;
  float resonance;
};
using Pattern = std::function<Controls(int n, int block)>;

// Distinct levels inside the stable range of every type (Pitch up to 1.0
// keeps FormPass's cutoff times 2.9 below half the sample rate).
float Level(int k) {
  const double f = std::fmod(0.6180339887 * (k + 1), 1.0);
  return static_cast<float>(0.05 + 0.9 * f);
}

float Sweep(int n, int period) { return 0.05f + 0.9f * static_cast<float>(n % period) / static_cast<float>(period); }

float NanWithPayload(uint32_t payload) {
  const uint32_t bits = 0x7FC00000u | payload;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

struct PatternCase {
  const char* what;
  Pattern controls;
};

const PatternCase kPatterns[] = {
    {"constant from open", [](int, int) { return Controls{0.5f, 0.5f}; }},
    {"sweeps", [](int n, int) {
       return Controls{Sweep(n, 397), static_cast<float>(0.5 + 0.45 * std::sin(n * 0.031))};
     }},
    // 40 samples of sweep, then 120 held at the sweep's last value; the
    // resonance holds at a value of its own.
    {"sweep then a hold longer than a chunk", [](int n, int) {
       const int phase = n % 160;
       const float pitch = Sweep(n - phase + (phase < 40 ? phase : 39), 397);
       const float resonance = phase < 40 ? Sweep(n, 53) : Level(n / 160);
       return Controls{pitch, resonance};
     }},
    // New values only in the middle of a call: each call starts with the
    // previous call's last controls.
    {"holds equal to the previous call's last value", [](int n, int block) {
       const int k = (n + block / 2) / block;
       return Controls{Level(k), Level(k + 7)};
     }},
    // New values at every call's first sample.
    {"holds unequal to the previous call's last value", [](int n, int block) {
       const int k = n / block;
       return Controls{Level(k), Level(k + 3)};
     }},
    {"alternating every sample", [](int n, int) {
       return Controls{n % 2 ? 0.3f : 0.7f, n % 3 ? 0.2f : 0.8f};
     }},
    {"alternating every 32 samples", [](int n, int) {
       return Controls{(n / 32) % 2 ? 0.3f : 0.7f, 0.6f};
     }},
    {"alternating every 33 samples", [](int n, int) {
       return Controls{0.4f, (n / 33) % 2 ? 0.25f : 0.75f};
     }},
    {"only resonance moves", [](int n, int) { return Controls{0.45f, Sweep(n, 71)}; }},
    // Long holds broken by single samples, some on a chunk's first or last sample.
    {"one-sample blips in long holds", [](int n, int) {
       Controls c{0.35f, 0.65f};
       if (n == 31 || n == 100 || n == 128 || n == 131 || n == 500) c.pitch = 0.9f;
       if (n == 64 || n == 95 || n == 250 || n == 287) c.resonance = 0.15f;
       return c;
     }},
    // NaN runs of different payloads and signs: the limits make them all
    // 2 Hz and damping 0.1, while their bits differ.
    {"NaN controls", [](int n, int) {
       const int phase = (n / 37) % 6;
       Controls c{Sweep(n, 211), 0.5f};
       if (phase == 1) c.pitch = Nan();
       if (phase == 2) c.pitch = NanWithPayload(0x1234u);
       if (phase == 3) c.pitch = -Nan();
       if (phase == 4) c.resonance = Nan();
       if (phase == 5) c.resonance = n % 2 ? NanWithPayload(7u) : -NanWithPayload(7u);
       return c;
     }},
    // +0 and -0: equal values with different bits.
    {"signed zeros", [](int n, int) {
       return Controls{(n / 20) % 2 ? -0.0f : 0.0f, (n / 45) % 2 ? -0.0f : 0.0f};
     }},
};

const int32_t kBlocks[] = {1, 31, 32, 33, 100, 257};

// Clocks of events that cut the host's blocks into several calls.
const std::vector<uint32_t> kCutSets[] = {
    {},
    {1, 31, 32, 33, 95, 100, 161, 257, 400, 401, 514, 700},
};

constexpr int kSamples = 800;

TEST_P(TonebiquadControls, ChunkedCoefficientsMatchPerSampleEvaluation) {
  const float rate = 44100.0f;
  for (const PatternCase& pattern : kPatterns) {
    for (int32_t block : kBlocks) {
      for (const std::vector<uint32_t>& cuts : kCutSets) {
        for (int type : {1, 2, 3}) {
          SCOPED_TRACE(testing::Message() << pattern.what << ", blocks of " << block << ", " << cuts.size()
                                          << " cuts, type " << type);
          auto instance = Open(block, rate);
          ASSERT_NE(instance, nullptr);
          instance->write_value(kType, type);
          // A status of "Pitch" changes nothing but where the calls begin.
          for (uint32_t at : cuts) instance->post_status(at, kPitch, ST_STREAMING);
          Biquad ref;
          uint32_t seed = 5u;
          for (int pos = 0; pos < kSamples; pos += block) {
            const int n = kSamples - pos < block ? kSamples - pos : block;
            std::vector<Controls> controls(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
              controls[i] = pattern.controls(pos + i, block);
              instance->buffer(kPitch)[i] = controls[i].pitch;
              instance->buffer(kResonance)[i] = controls[i].resonance;
              instance->buffer(kSignal)[i] = Noise(seed);
            }
            const size_t calls_before = instance->checks()->process_calls().size();
            instance->process_block(n);
            // The expected output, sample by sample from the table, with the
            // end-of-call rule applied where each call ended.
            std::vector<float> expected(static_cast<size_t>(n));
            for (size_t k = calls_before; k < instance->checks()->process_calls().size(); ++k) {
              const tqhostlib::ProcessCall& call = instance->checks()->process_calls()[k];
              for (int i = call.start; i < call.start + call.count; ++i) {
                const Coeffs coeffs = TableCoefficients(type, ClampedCutoff(controls[i].pitch, rate),
                                                        ClampedDamping(controls[i].resonance), rate);
                expected[i] = ref.Step(coeffs, instance->buffer(kSignal)[i]);
              }
              ref.ClearIfNotFinite();
            }
            for (int i = 0; i < n; ++i) {
              ASSERT_TRUE(SameBits(instance->buffer(kOutput)[i], expected[i]))
                  << "sample " << pos + i << ": " << instance->buffer(kOutput)[i] << " vs " << expected[i];
            }
          }
          // Every cut began a call of its own, so the table checks what it claims.
          for (uint32_t at : cuts) {
            const auto& calls = instance->checks()->process_calls();
            EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                                    [at](const tqhostlib::ProcessCall& c) { return c.clock == at; }))
                << "no call starts at " << at;
          }
          EXPECT_TRUE(instance->violations().empty());
        }
      }
    }
  }
}

// The filter clamps eight controls at once in float arithmetic where the
// definition computes in double and rounds to float; the two must agree on
// every input: edge values and a large sample of bit patterns, at several
// sample rates.
TEST(TonebiquadClamps, FloatArithmeticGivesTheDefinitionsBits) {
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {0.0f, -0.0f, 1e-45f, -1e-45f, 1.17549435e-38f, 1e-30f, 0.5f, 1.0f - 0x1p-24f, 1.0f,
                         1.0f + 0x1p-23f, 2.0f, 1e30f, 3.4028235e38f, -3.4028235e38f, inf, -inf,
                         NanWithPayload(1u), -NanWithPayload(7u)};
  std::vector<float> inputs(std::begin(edges), std::end(edges));
  std::mt19937 bits(2026);
  for (int i = 0; i < (1 << 18); ++i) {
    const uint32_t b = bits();
    float f;
    std::memcpy(&f, &b, sizeof f);
    inputs.push_back(f);
    inputs.push_back(std::ldexp(static_cast<float>(b) * 0x1p-32f, static_cast<int>(b % 8) - 4));  // -16..16
  }
  while (inputs.size() % tonebiquad::kGroup != 0) inputs.push_back(0.25f);
  for (float rate : {8000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
    SCOPED_TRACE(rate);
    const float top = static_cast<float>(static_cast<double>(rate) * tonebiquad::kMaxCutoffRatio);
    for (size_t at = 0; at < inputs.size(); at += tonebiquad::kGroup) {
      tonebiquad::Floats v;
      std::memcpy(&v, &inputs[at], sizeof v);
      const tonebiquad::Floats cutoff = tonebiquad::ClampedCutoff(v, top);
      const tonebiquad::Floats damping = tonebiquad::ClampedDamping(v);
      for (int i = 0; i < tonebiquad::kGroup; ++i) {
        ASSERT_TRUE(SameBits(cutoff[i], ClampedCutoff(inputs[at + i], rate))) << "pitch " << inputs[at + i];
        ASSERT_TRUE(SameBits(damping[i], ClampedDamping(inputs[at + i]))) << "resonance " << inputs[at + i];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, TonebiquadControls, ::testing::Values("tonebiquad", "tonebiquad_plain"));

}  // namespace
