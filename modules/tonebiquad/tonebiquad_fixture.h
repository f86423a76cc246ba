// Test fixture for Tonebiquad: its library loaded, instances opened with "Signal" streaming.
#pragma once

#include <string>

#include "tonebiquad_reference.h"
#include "tqtest/bits.h"
#include "tqtest/module_test.h"
#include "tqtest/signals.h"

namespace tonebiquad_test {

using tqtest::Inf;
using tqtest::Nan;
using tqtest::Noise;
using tqtest::SameBits;

// The module as shipped, or a test build of the same sources by library name.
class Fixture : public tqtest::ModuleTest {
 protected:
  explicit Fixture(const std::string& module = "tonebiquad")
      : ModuleTest(module, module == "tonebiquad" ? tqtest::Folder::kModules : tqtest::Folder::kTestModules) {}
  std::unique_ptr<tqhost::Instance> Open(int32_t block_size = 64, float sample_rate = 44100.0f,
                                         bool signal_streaming = true) {
    tqhost::InstanceConfig config;
    config.block_size = block_size;
    config.sample_rate = sample_rate;
    std::vector<tqtest::PinStatus> statuses;
    if (signal_streaming) statuses.push_back({kSignal, ST_STREAMING});
    return ModuleTest::Open(statuses, {}, config);
  }
};

}  // namespace tonebiquad_test
