// Mirrorclip through the host library: description, pins, the fold curve to the bit, status and sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "reference.h"
#include "tqhost/instance.h"
#include "tqtest/bits.h"
#include "tqtest/module_test.h"
#include "tqtest/pin_table.h"
#include "tqtest/sleep.h"

namespace {

constexpr int32_t kMode = 0;
constexpr int32_t kInput = 1;
constexpr int32_t kGain = 2;
constexpr int32_t kOutput = 3;

using tqtest::Bits;
using tqtest::SleepingCall;

using mirrorclip_reference::Fold;
using mirrorclip_reference::Out0dB;
using mirrorclip_reference::OutMinus6dB;

class MirrorclipTest : public tqtest::ModuleTest {
 protected:
  MirrorclipTest() : ModuleTest("mirrorclip") {}
  // An open instance whose "Input" arrives with `input_status` at clock 0
  // and whose "Mode" is `mode`.
  std::unique_ptr<tqhostlib::Instance> Open(int32_t input_status, int mode = 1,
                                         tqhostlib::InstanceConfig config = {}) {
    return ModuleTest::Open({{kInput, input_status}}, {{kMode, double(mode)}}, config);
  }
};

TEST_F(MirrorclipTest, DescribesItself) {
  auto get = library->get_module_properties();
  TQModuleProperties props;
  std::memset(&props, 0, sizeof props);
  EXPECT_EQ(get(1, &props), 0);
  EXPECT_EQ(props.sdk_version, 2230);
  EXPECT_EQ(props.name, nullptr);
  EXPECT_EQ(get(0, &props), 1);
  EXPECT_STREQ(props.name, "Mirrorclip");
  EXPECT_STREQ(props.id, "Mirrorclip");
  ASSERT_NE(props.about, nullptr);
  EXPECT_GT(std::strlen(props.about), 0u);
  EXPECT_EQ(props.reserved[0], 0);
  EXPECT_EQ(props.reserved[1], 0);

  auto make = library->make_module();
  EXPECT_EQ(make(0, 2, &tqhostlib::Instance::HostCallback, 0), nullptr);
  EXPECT_EQ(make(1, 1, &tqhostlib::Instance::HostCallback, 0), nullptr);
}

TEST_F(MirrorclipTest, PinTable) {
  auto instance = Create();
  ASSERT_NE(instance, nullptr);
  // Asked into a cleared record: unused fields stay 0.
  tqtest::ExpectPinRecords(*instance,
                           {
                               // name      direction  datatype     default  extra
                               {"Mode",     DR_IN,     DT_ENUM,     "1",     "0dB,-6dB"},
                               {"Input",    DR_IN,     DT_FSAMPLE,  "0",     nullptr},
                               {"Gain",     DR_IN,     DT_FSAMPLE,  "14",    "38,14,38,14"},
                               {"Output",   DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
                           },
                           0, tqtest::UnusedFields::kZeroed);
  tqtest::ExpectRefusedPinIndices(*instance, {4, -1});
  EXPECT_TRUE(instance->violations().empty());
}

// The decimals stated for the curve, read at the output with gain 1.
TEST_F(MirrorclipTest, CurveMatchesItsStatedValues) {
  struct Case { float d; double value; double tolerance; };
  const Case cases[] = {
      {1.0f, 0.8421677, 5e-8},
      {1.5707964f, 1.0, 1e-7},
      {3.1415927f, 0.0, 1e-6},
      {3.8f, -1.0172, 1e-4},
      {5.0f, -6.1096, 1e-4},
      {-1.0f, -0.8421677, 5e-8},
  };
  auto instance = Open(ST_STREAMING, 0);
  instance->fill(kGain, 1.0f);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) instance->buffer(kInput)[i] = cases[i].d;
  instance->run(64);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_NEAR(instance->buffer(kOutput)[i], cases[i].value, cases[i].tolerance) << cases[i].d;
  }
  // fold(1) goes through y = A - B = 0.8679548.
  EXPECT_NEAR(static_cast<float>(1.2732395) - static_cast<float>(0.4052847), 0.8679548, 1e-7);
  EXPECT_TRUE(instance->violations().empty());
}

// Every pair of a grid of inputs and gains, in both modes, to the bit.
TEST_F(MirrorclipTest, BothModesToTheBit) {
  const float inputs[] = {0.0f, -0.0f, 1e-40f, 1e-20f, 0.1f, -0.1f, 0.5f, 1.0f, -1.0f,
                          1.5707964f, 3.1415927f, -3.8f, 5.0f, 100.0f, -1e10f, 3e38f};
  const float gains[] = {0.0f, 0.5f, 1.0f, 1.4f, -2.0f, 3.8f};
  std::vector<std::pair<float, float>> grid;
  for (float x : inputs) for (float g : gains) grid.push_back({x, g});

  for (int mode : {0, 1}) {
    auto instance = Open(ST_STREAMING, mode);
    const int32_t block = instance->config().block_size;
    for (size_t base = 0; base < grid.size(); base += block) {
      const size_t n = std::min<size_t>(block, grid.size() - base);
      for (size_t i = 0; i < n; ++i) {
        instance->buffer(kInput)[i] = grid[base + i].first;
        instance->buffer(kGain)[i] = grid[base + i].second;
      }
      instance->process_block(static_cast<int32_t>(n));
      for (size_t i = 0; i < n; ++i) {
        const float x = grid[base + i].first, g = grid[base + i].second;
        const float expected = mode == 0 ? Out0dB(x, g) : OutMinus6dB(x, g);
        ASSERT_EQ(Bits(instance->buffer(kOutput)[i]), Bits(expected))
            << "mode " << mode << " x " << x << " g " << g;
      }
    }
    EXPECT_TRUE(instance->violations().empty());
  }
}

TEST_F(MirrorclipTest, OddCurveAndSilenceAtZero) {
  for (int mode : {0, 1}) {
    auto instance = Open(ST_STREAMING, mode);
    instance->post_status(0, kInput, ST_STREAMING);
    const int32_t block = instance->config().block_size;
    for (int i = 0; i < block; ++i) {
      const float x = 0.0625f * static_cast<float>(i / 2) + 0.01f;
      instance->buffer(kInput)[i] = (i % 2) ? -x : x;
    }
    instance->fill(kGain, 1.7f);
    instance->process_block(block);
    for (int i = 0; i < block; i += 2) {
      EXPECT_EQ(instance->buffer(kOutput)[i], -instance->buffer(kOutput)[i + 1]) << i;
    }
    instance->fill(kInput, 0.0f);
    instance->process_block(block);
    for (int i = 0; i < block; ++i) EXPECT_EQ(Bits(instance->buffer(kOutput)[i]), 0u) << i;
    // -6dB: input 0.5 at gain 1 gives half the curve at 1.
    if (mode == 1) {
      instance->fill(kInput, 0.5f);
      instance->fill(kGain, 1.0f);
      instance->process_block(1);
      EXPECT_EQ(instance->buffer(kOutput)[0], static_cast<float>(0.5 * Fold(1.0)));
      EXPECT_NEAR(instance->buffer(kOutput)[0], 0.5 * 0.8421677, 5e-8);
    }
    EXPECT_TRUE(instance->violations().empty());
  }
}

// What "Input" does at a notification: the transmitted status and the formula
// that runs from that sample on.
TEST_F(MirrorclipTest, InputStatusDecidesOutput) {
  struct Case {
    int32_t status; float value; int mode; int32_t transmitted; bool minus6db; bool sleeps;
  };
  const Case cases[] = {
      {ST_STREAMING, 0.0f,  0, ST_STREAMING, false, false},
      {ST_STREAMING, 0.0f,  1, ST_STREAMING, true,  false},
      {ST_STREAMING, 0.3f,  1, ST_STREAMING, true,  false},
      {ST_STATIC,    0.3f,  1, ST_STATIC,    false, true},   // 0 dB formula whatever the mode
      {ST_STATIC,    0.0f,  0, ST_ONE_OFF,   false, true},   // a silent input is a one-off change
      {ST_STATIC,    -0.0f, 1, ST_ONE_OFF,   false, true},
      {ST_ONE_OFF,   0.7f,  1, ST_ONE_OFF,   false, true},
      {ST_ONE_OFF,   0.0f,  0, ST_ONE_OFF,   false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.status << " value " << c.value << " mode " << c.mode);
    auto instance = Open(ST_STREAMING, c.mode);
    instance->fill(kInput, 0.9f);
    instance->fill(kGain, 2.5f);
    instance->run(64);
    // Streaming at -6dB before the change at clock 64 + 20.
    const uint32_t at = 64 + 20;
    for (int i = 20; i < 64; ++i) instance->buffer(kInput)[i] = c.value;
    instance->checks()->clear_logs();
    instance->post_status(at, kInput, c.status);
    instance->process_block(64);
    ASSERT_EQ(instance->checks()->reports().size(), 1u);
    EXPECT_EQ(instance->checks()->reports()[0].pin, kOutput);
    EXPECT_EQ(instance->checks()->reports()[0].status, c.transmitted);
    EXPECT_EQ(instance->checks()->reports()[0].clock, at);
    ASSERT_EQ(instance->checks()->process_calls().size(), 2u);
    EXPECT_EQ(instance->checks()->process_calls()[1].clock, at);
    const float* out = instance->buffer(kOutput);
    for (int i = 0; i < 20; ++i) {
      const float before = c.mode == 0 ? Out0dB(0.9f, 2.5f) : OutMinus6dB(0.9f, 2.5f);
      ASSERT_EQ(Bits(out[i]), Bits(before)) << i;
    }
    for (int i = 20; i < 64; ++i) {
      const float after = c.minus6db ? OutMinus6dB(c.value, 2.5f) : Out0dB(c.value, 2.5f);
      ASSERT_EQ(Bits(out[i]), Bits(after)) << i;
    }
    // A different function only where the formula or the counting changes.
    const bool changed = c.sleeps;
    EXPECT_EQ(instance->checks()->process_function_changes(), changed ? 1 : 0);
    EXPECT_EQ(instance->checks()->process_calls()[0].function != instance->checks()->process_calls()[1].function, changed);
    EXPECT_EQ(instance->checks()->sleep_requests(), 0);  // 44 counted samples, fewer than a block
    instance->run(64);
    EXPECT_EQ(instance->checks()->sleep_requests(), c.sleeps ? 1 : 0);
    EXPECT_EQ(instance->sleeping(), c.sleeps);
    EXPECT_TRUE(instance->violations().empty());
  }
}

// The sleep request comes in the call that completes one block size of
// samples after the settling notification, however events cut the blocks.
TEST_F(MirrorclipTest, SleepsOneBlockSizeAfterSettling) {
  struct Case { int32_t block; float rate; uint32_t settle; std::vector<uint32_t> cuts; };
  const Case cases[] = {
      {64, 44100.0f, 64, {}},
      {64, 48000.0f, 100, {}},
      {64, 96000.0f, 100, {130, 131, 163, 164}},
      {64, 22050.0f, 100, {101, 150, 170, 190}},
      {1, 44100.0f, 5, {}},
      {7, 44100.0f, 10, {12, 16}},
      {100, 44100.0f, 250, {260, 349, 350}},
      {1024, 44100.0f, 3000, {3500, 4023, 4024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << " settle " << c.settle);
    tqhostlib::InstanceConfig config;
    config.block_size = c.block;
    config.sample_rate = c.rate;
    auto instance = Open(ST_STREAMING, 1, config);
    instance->fill(kInput, 0.25f);
    instance->fill(kGain, 1.0f);
    instance->post_status(c.settle, kInput, ST_STATIC);
    for (uint32_t cut : c.cuts) {
      TQEvent e{};
      e.time_stamp = cut;
      e.event_type = EV_DATA;  // ignored by the module; only cuts the block
      instance->post_event(e);
    }
    instance->run(c.settle);
    instance->checks()->clear_logs();
    instance->run(4 * static_cast<int64_t>(c.block) + 4096);
    ASSERT_EQ(instance->checks()->reports().size(), 1u);
    EXPECT_EQ(instance->checks()->reports()[0].status, ST_STATIC);
    EXPECT_EQ(instance->checks()->reports()[0].clock, c.settle);

    const uint32_t last = c.settle + static_cast<uint32_t>(c.block) - 1;  // last counted sample
    const tqhostlib::ProcessCall* call = SleepingCall(*instance);
    ASSERT_NE(call, nullptr);
    EXPECT_LE(call->clock, last);
    EXPECT_GT(call->clock + static_cast<uint32_t>(call->count), last);
    // Every counted call ran the same function, and nothing ran after the
    // request except calls woken by a later cut (each asks again at once).
    int later_cuts = 0;
    for (uint32_t cut : c.cuts) later_cuts += cut >= call->clock + static_cast<uint32_t>(call->count);
    EXPECT_EQ(instance->checks()->sleep_requests(), 1 + later_cuts);
    for (const auto& p : instance->checks()->process_calls()) EXPECT_EQ(p.function, call->function);
    EXPECT_EQ(instance->checks()->process_function_changes(), 1);  // at the settling notification
    EXPECT_TRUE(instance->sleeping());
    // The counted samples use the 0 dB formula.
    EXPECT_EQ(instance->buffer(kOutput)[0], Out0dB(0.25f, 1.0f));
    EXPECT_TRUE(instance->violations().empty());
  }
}

// A notification on any pin restarts the count; a call of no samples once
// counted out asks again; a wake-up by an unrelated event asks again.
TEST_F(MirrorclipTest, SleepRequestRepeatsUntilAStatusChange) {
  auto instance = Open(ST_STATIC, 0);
  instance->fill(kInput, 0.5f);
  instance->run(40);
  instance->post_status(60, kGain, ST_STREAMING);  // restarts the count at 60
  instance->run(64);
  EXPECT_EQ(instance->checks()->sleep_requests(), 0);  // without the restart: asleep at 104
  instance->run(64);
  const tqhostlib::ProcessCall* call = SleepingCall(*instance);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->clock, 104u);  // the call holding sample 60 + 64 - 1
  EXPECT_EQ(instance->checks()->sleep_requests(), 1);

  instance->call_process(0, 0);
  EXPECT_EQ(instance->checks()->sleep_requests(), 2);
  TQEvent e{};
  e.time_stamp = instance->clock() + 10;
  e.event_type = EV_DATA;
  instance->post_event(e);
  instance->checks()->clear_logs();
  instance->run(128);
  EXPECT_GT(instance->slept_samples(), 0);
  ASSERT_EQ(instance->checks()->process_calls().size(), 1u);
  EXPECT_EQ(instance->checks()->process_calls()[0].clock, e.time_stamp);
  EXPECT_EQ(instance->checks()->sleep_requests(), 1);
  EXPECT_TRUE(instance->violations().empty());
}

// "Mode" is read at notifications only; a value outside the list keeps the
// function that runs.
TEST_F(MirrorclipTest, ModeTakesEffectAtTheNextNotification) {
  auto instance = Open(ST_STREAMING, 0);
  instance->fill(kInput, 0.8f);
  instance->fill(kGain, 1.9f);
  instance->run(64);
  instance->write_value(kMode, 1);
  instance->process_block(64);
  EXPECT_EQ(Bits(instance->buffer(kOutput)[5]), Bits(Out0dB(0.8f, 1.9f)));
  instance->post_value(instance->clock() + 8, kMode, 1.0, ST_ONE_OFF);
  instance->process_block(64);
  EXPECT_EQ(Bits(instance->buffer(kOutput)[7]), Bits(Out0dB(0.8f, 1.9f)));
  EXPECT_EQ(Bits(instance->buffer(kOutput)[8]), Bits(OutMinus6dB(0.8f, 1.9f)));
  ASSERT_FALSE(instance->checks()->reports().empty());
  EXPECT_EQ(instance->checks()->reports().back().status, ST_STREAMING);

  instance->checks()->clear_logs();
  instance->post_value(instance->clock(), kMode, 2.0, ST_ONE_OFF);
  instance->process_block(64);
  EXPECT_EQ(instance->checks()->process_function_changes(), 0);
  EXPECT_EQ(Bits(instance->buffer(kOutput)[0]), Bits(OutMinus6dB(0.8f, 1.9f)));
  instance->post_value(instance->clock(), kMode, 0.0, ST_ONE_OFF);
  instance->process_block(64);
  EXPECT_EQ(Bits(instance->buffer(kOutput)[0]), Bits(Out0dB(0.8f, 1.9f)));
  EXPECT_TRUE(instance->violations().empty());
}

// Opening selects the 0 dB function; the initial report of a silent input
// announces a one-off change and the module sleeps a block size later.
TEST_F(MirrorclipTest, OpensOnTheZeroDecibelCurve) {
  for (int block : {16, 64, 1000}) {
    tqhostlib::InstanceConfig config;
    config.block_size = block;
    auto instance = Create(config);
    ASSERT_NE(instance, nullptr);
    instance->open();
    EXPECT_EQ(instance->checks()->process_function_changes(), 1);
    const uintptr_t at_open = instance->process_function();
    instance->checks()->clear_logs();
    instance->fill(kInput, 0.0f);
    instance->run(3 * block);
    ASSERT_EQ(instance->checks()->reports().size(), 3u);  // one per input's initial report
    for (const auto& r : instance->checks()->reports()) {
      EXPECT_EQ(r.pin, kOutput);
      EXPECT_EQ(r.status, ST_ONE_OFF);
      EXPECT_EQ(r.clock, 0u);
    }
    EXPECT_NE(instance->process_function(), at_open);
    const tqhostlib::ProcessCall* call = SleepingCall(*instance);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->clock, 0u);
    EXPECT_EQ(call->count, block);
    EXPECT_EQ(instance->checks()->sleep_requests(), 1);
    EXPECT_EQ(instance->slept_samples(), 2 * block);
    EXPECT_TRUE(instance->violations().empty());
  }
}

// A host that keeps fewer pins than described: nothing is transmitted on a
// missing pin, nothing is written without an output, nothing crashes.
TEST_F(MirrorclipTest, FewerHostPins) {
  ExpectQuietWithFewerHostPins(4, [](tqhostlib::Instance& instance) { instance.fill(kInput, 0.5f); });
}

}  // namespace
