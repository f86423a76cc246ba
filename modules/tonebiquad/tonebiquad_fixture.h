// Tonebiquad tests: pin numbers, the analytic response, test signals and an instance fixture.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "reference.h"
#include "tqhost/instance.h"
#include "tqtest/paths.h"

namespace tonebiquad_test {

constexpr int kSignal = 0;
constexpr int kPitch = 1;
constexpr int kResonance = 2;
constexpr int kType = 3;
constexpr int kOutput = 4;

using tonebiquad_reference::Biquad;
using tonebiquad_reference::ClampedCutoff;
using tonebiquad_reference::ClampedDamping;
using tonebiquad_reference::Coeffs;
using tonebiquad_reference::TableCoefficients;

// |H(e^jw)| of the biquad at `frequency`.
inline double Magnitude(const Coeffs& k, double frequency, double sample_rate) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * 3.141592653589793 * frequency / sample_rate);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((k.a0 + k.a1 * z1 + k.a2 * z2) / (1.0 + k.b1 * z1 + k.b2 * z2));
}

inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline float Nan() { return std::numeric_limits<float>::quiet_NaN(); }
inline float Inf() { return std::numeric_limits<float>::infinity(); }

// A deterministic test signal in [-1, 1).
inline float Noise(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
}

// Loads the library and opens instances with "Signal" streaming.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library = tqhost::Library::Load(tqtest::ModulePath("tonebiquad"), &error);
    ASSERT_NE(library, nullptr) << error;
  }
  std::unique_ptr<tqhost::Instance> Open(int32_t block_size = 64, float sample_rate = 44100.0f,
                                         bool signal_streaming = true) {
    tqhost::InstanceConfig config;
    config.block_size = block_size;
    config.sample_rate = sample_rate;
    auto instance = tqhost::Instance::Create(*library, config);
    EXPECT_NE(instance, nullptr);
    if (!instance) return instance;
    if (signal_streaming) instance->set_initial_status(kSignal, ST_STREAMING);
    instance->open();
    return instance;
  }
  std::unique_ptr<tqhost::Library> library;
};

}  // namespace tonebiquad_test
