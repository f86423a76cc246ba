// Test fixture for Stillecho: opening an instance, setting pins and running signals through it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tqhost/instance.h"
#include "tqtest/module_test.h"

namespace stillecho_test {

constexpr int32_t kAudio = 0;
constexpr int32_t kDelay = 1;
constexpr int32_t kFeedback = 2;
constexpr int32_t kDamping = 3;
constexpr int32_t kOut = 4;
constexpr int32_t kMode = 5;
constexpr int32_t kActive = 6;
constexpr int32_t kMaxDelay = 7;

constexpr int kSeconds = 0;
constexpr int kMillis = 1;
constexpr int kSamples = 2;

// The "Delay_Time" sample that "Samples" mode turns into exactly `delay`
// samples (its tenth, nudged by half a sample against rounding down).
inline float SamplesValue(int64_t delay) {
  const float v = static_cast<float>((static_cast<double>(delay) + (delay >= 0 ? 0.5 : -0.5)) / 10.0);
  EXPECT_EQ(static_cast<int64_t>(static_cast<double>(v) * 10.0), delay);
  return v;
}

// Index of the first non-zero sample, or -1.
inline int64_t FirstNonZero(const std::vector<float>& v) {
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != 0.0f) return static_cast<int64_t>(i);
  }
  return -1;
}

// A unit impulse followed by `length - 1` zeros.
inline std::vector<float> Impulse(size_t length) {
  std::vector<float> v(length, 0.0f);
  v[0] = 1.0f;
  return v;
}

class StillechoFixture : public tqtest::ModuleTest {
 protected:
  StillechoFixture() : ModuleTest("stillecho") {}

  // An open instance; its initial reports are delivered with the first block.
  std::unique_ptr<tqhostlib::Instance> Open(tqhostlib::InstanceConfig config = {}) { return ModuleTest::Open({}, {}, config); }

  // An open instance in the given time mode with a delay of `delay` units.
  std::unique_ptr<tqhostlib::Instance> OpenWithDelay(int mode, float delay_value,
                                                  tqhostlib::InstanceConfig config = {}) {
    auto instance = Open(config);
    if (instance) {
      Set(*instance, kMode, mode);
      instance->fill(kDelay, delay_value);
    }
    return instance;
  }

  // Sets a pin at the current clock: an audio control by filling its buffer
  // and reporting it static, an enumeration by value.
  static void Set(tqhostlib::Instance& instance, int32_t pin, double value) {
    if (instance.pin(pin).is_audio()) {
      instance.fill(pin, static_cast<float>(value));
      instance.post_status(instance.clock(), pin, ST_STATIC);
    } else {
      instance.post_value(instance.clock(), pin, value, ST_ONE_OFF);
    }
  }

  // Runs `input` through the instance block by block and answers the output.
  // `before_block` (optional) may change control buffers for each block.
  static std::vector<float> Process(tqhostlib::Instance& instance, const std::vector<float>& input,
                                    const std::function<void(size_t)>& before_block = {}) {
    const size_t block = static_cast<size_t>(instance.config().block_size);
    std::vector<float> output;
    output.reserve(input.size());
    for (size_t pos = 0; pos < input.size(); pos += block) {
      const size_t n = std::min(block, input.size() - pos);
      float* in = instance.buffer(kAudio);
      for (size_t k = 0; k < block; ++k) in[k] = k < n ? input[pos + k] : 0.0f;
      if (before_block) before_block(pos);
      instance.process_block(static_cast<int32_t>(n));
      const float* out = instance.buffer(kOut);
      output.insert(output.end(), out, out + n);
    }
    return output;
  }

  static void ExpectNoViolations(const tqhostlib::Instance& instance) {
    EXPECT_TRUE(instance.violations().empty()) << instance.violations().front();
  }

  // Reports of the output pin, in order.
  static std::vector<tqhostlib::StatusReport> OutputReports(const tqhostlib::Instance& instance) {
    std::vector<tqhostlib::StatusReport> out;
    for (const auto& r : instance.checks()->reports()) {
      if (r.pin == kOut) out.push_back(r);
    }
    return out;
  }
};

}  // namespace stillecho_test
