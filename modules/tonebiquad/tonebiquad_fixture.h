// Tonebiquad tests: pin numbers, the analytic response and the instance fixture.
#pragma once

#include <complex>
#include <string>

#include "reference.h"
#include "tqtest/bits.h"
#include "tqtest/module_test.h"
#include "tqtest/signals.h"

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
using tqtest::Inf;
using tqtest::Nan;
using tqtest::Noise;
using tqtest::SameBits;

// |H(e^jw)| of the biquad at `frequency`.
inline double Magnitude(const Coeffs& k, double frequency, double sample_rate) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * 3.141592653589793 * frequency / sample_rate);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((k.a0 + k.a1 * z1 + k.a2 * z2) / (1.0 + k.b1 * z1 + k.b2 * z2));
}

// The module as shipped, or a test build of the same sources by library name.
class Fixture : public tqtest::ModuleTest {
 protected:
  explicit Fixture(const std::string& module = "tonebiquad")
      : ModuleTest(module, module == "tonebiquad" ? tqtest::Folder::kModules : tqtest::Folder::kTestModules) {}
  std::unique_ptr<tqhostlib::Instance> Open(int32_t block_size = 64, float sample_rate = 44100.0f,
                                         bool signal_streaming = true) {
    tqhostlib::InstanceConfig config;
    config.block_size = block_size;
    config.sample_rate = sample_rate;
    std::vector<tqtest::PinStatus> statuses;
    if (signal_streaming) statuses.push_back({kSignal, ST_STREAMING});
    return ModuleTest::Open(statuses, {}, config);
  }
};

}  // namespace tonebiquad_test
