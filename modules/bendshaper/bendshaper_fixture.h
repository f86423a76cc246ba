// Bendshaper tests: loading the library, opening instances, and the transfer functions written out as the formulas read.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tqhost/instance.h"
#include "tqtest/module_test.h"

namespace bendshaper_test {

constexpr int kSignal = 0;
constexpr int kGain = 1;
constexpr int kWarp = 2;
constexpr int kMode = 3;
constexpr int kOut = 4;
constexpr int kBypass = -1;
constexpr int kOff = -2;
constexpr int kModeCount = 20;

inline const char* ModeName(int mode) {
  static const char* const names[kModeCount] = {"A", "B", "C", "D",  "E",  "F",  "G",  "H",  "I",  "J",
                                                "K", "L", "M", "N",  "O",  "P1", "P2", "Q1", "Q2", "R"};
  return mode >= 0 && mode < kModeCount ? names[mode] : "?";
}

// The mode's formula evaluated in double precision as its definition writes
// it, left to right, with the single-precision constants; sign(P) is -1 when
// the sign bit of P is set.
inline double Reference(int mode, double P, double W) {
  const double half = 0.5f, one = 1.0f, three = 3.0f, tenth = 0.1f, twentieth = 0.05f;
  const double sign = std::signbit(static_cast<float>(P)) ? -1.0 : 1.0;
  const double a = std::fabs(P);
  auto family_one = [&](double Q) { return P + P * (Q * ((one - Q) * W)); };
  const double R = half * (a - one) * (a - one);
  const double c = one - twentieth * std::fabs(W);
  switch (mode) {
    case 0: return family_one(a + a);
    case 1: return family_one(three * a);
    case 2: return family_one(sign * (P * P));
    case 3: return family_one(sign * ((P + half) * (P + half)));
    case 4: return family_one(sign * (half * (P + one) * (P + one)));
    case 5: return family_one(P * P);
    case 6: return family_one((P + half) * (P + half));
    case 7: return P - P * (half * (one - a) * W);
    case 8: return P + tenth * (one - P) * P * W;
    case 9: return P + tenth * a * W;
    case 10: return P + tenth * (half - a) * W;
    case 11: return P + tenth * (sign * half - P) * W;
    case 12: {
      const double d = std::fabs((a + a) - half) - half;
      return P + P * (d * d * W);
    }
    case 13: return P + P * ((half * half - std::fabs(a - half * half)) * W);
    case 14: return P + P * ((((a - half) + (a - half)) * (a - half)) * W);
    case 15: return c * (P + P * (R * W));
    case 16: return c * (P + P * (R * ((R + one) * W)));
    case 17: return c * c * (P + P * (R * W));
    case 18: return c * c * (P + P * (R * ((R + one) * W)));
    case 19: return half * P * R * (R + one) * W + P * (one - tenth * W);
    default: return 0.0;
  }
}

// Floats on one integer line, so that neighbours differ by 1 (both zeros at 0).
inline int64_t OrderedBits(float f) {
  int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits < 0 ? -static_cast<int64_t>(bits & 0x7FFFFFFF) : bits;
}

// `got` is the rounded reference or one of its neighbours; a zero keeps its sign.
inline ::testing::AssertionResult WithinOneUlp(float got, double reference) {
  const float want = static_cast<float>(reference);
  const int64_t distance = OrderedBits(got) - OrderedBits(want);
  const bool zero_sign_ok = want != 0.0f || std::signbit(got) == std::signbit(want);
  if (distance >= -1 && distance <= 1 && zero_sign_ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << " (" << std::hexfloat << got << "), reference "
                                       << reference << std::defaultfloat << " (" << reference << ")";
}

// One loaded library per test, and instances opened through the host model.
class BendshaperFixture : public tqtest::ModuleTest {
 protected:
  BendshaperFixture() : ModuleTest("bendshaper") {}

  // Creates and opens an instance; `streaming` lists the inputs whose initial
  // report is ST_STREAMING, and `mode` is written before the reports arrive.
  std::unique_ptr<tqhost::Instance> Open(int mode, std::initializer_list<int> streaming = {},
                                         tqhost::InstanceConfig config = {}) {
    return Open(mode, std::vector<int>(streaming), config);
  }
  std::unique_ptr<tqhost::Instance> Open(int mode, const std::vector<int>& streaming,
                                         tqhost::InstanceConfig config = {}) {
    std::vector<tqtest::PinStatus> statuses;
    for (int pin : streaming) statuses.push_back({pin, ST_STREAMING});
    return ModuleTest::Open(statuses, {{kMode, double(mode)}}, config);
  }
};

}  // namespace bendshaper_test
