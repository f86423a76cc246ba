// Bendshaper tests: loading the library, opening instances, and comparing samples with the reference within one step.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reference.h"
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

using bendshaper_reference::Reference;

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
  std::unique_ptr<tqhostlib::Instance> Open(int mode, std::initializer_list<int> streaming = {},
                                         tqhostlib::InstanceConfig config = {}) {
    return Open(mode, std::vector<int>(streaming), config);
  }
  std::unique_ptr<tqhostlib::Instance> Open(int mode, const std::vector<int>& streaming,
                                         tqhostlib::InstanceConfig config = {}) {
    std::vector<tqtest::PinStatus> statuses;
    for (int pin : streaming) statuses.push_back({pin, ST_STREAMING});
    return ModuleTest::Open(statuses, {{kMode, double(mode)}}, config);
  }
};

}  // namespace bendshaper_test
