// Strikegain through the host library: description, pin table, the velocity blend and settle-and-sleep.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "reference.h"
#include "tqhost/instance.h"
#include "tqtest/bits.h"
#include "tqtest/module_test.h"
#include "tqtest/pin_table.h"
#include "tqtest/sleep.h"

namespace {

constexpr int kAudioIn = 0;
constexpr int kVelocityIn = 1;
constexpr int kSensitivity = 2;
constexpr int kAudioOut = 3;

using Report = tqtest::Report;  // (clock, status) on "Audio Out"
using tqtest::Bits;
using tqtest::SleepClocks;

using strikegain_reference::Blend;

// Deterministic test signal in [-1, 1).
struct Noise {
  uint32_t state;
  float next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
  }
};

std::vector<Report> OutputReports(const tqhostlib::Instance& instance) {
  return tqtest::ReportsOfOnlyOutput(instance, kAudioOut);
}

class StrikegainTest : public tqtest::ModuleTest {
 protected:
  StrikegainTest() : ModuleTest("strikegain") {}
};

TEST_F(StrikegainTest, DescribesItself) {
  auto get = library->get_module_properties();
  TQModuleProperties props;
  std::memset(&props, 0, sizeof props);
  EXPECT_EQ(get(2, &props), 0);
  EXPECT_EQ(props.sdk_version, 2230);  // written before the index is refused
  EXPECT_EQ(props.name, nullptr);
  EXPECT_EQ(get(0, &props), 1);
  EXPECT_STREQ(props.name, "Strikegain");
  EXPECT_STREQ(props.id, "Strikegain");
  ASSERT_NE(props.about, nullptr);
  // A line naming the developer, an empty line, a contact address.
  const std::string about = props.about;
  const size_t gap = about.find("\n\n");
  ASSERT_NE(gap, std::string::npos);
  EXPECT_GT(gap, 0u);
  EXPECT_GT(about.size(), gap + 2);
  EXPECT_EQ(props.reserved[0], 0);
  EXPECT_EQ(props.reserved[1], 0);

  auto make = library->make_module();
  EXPECT_EQ(make(0, 2, &tqhostlib::Instance::HostCallback, 0), nullptr);
  EXPECT_EQ(make(1, 1, &tqhostlib::Instance::HostCallback, 0), nullptr);
  auto a = Create();
  auto b = Create();
  ASSERT_TRUE(a && b);
  EXPECT_NE(static_cast<TQModuleRecord*>(a->record())->object,
            static_cast<TQModuleRecord*>(b->record())->object);
}

TEST_F(StrikegainTest, PinTable) {
  auto instance = Create();
  ASSERT_NE(instance, nullptr);
  // Asked into a cleared record: unused fields stay 0.
  tqtest::ExpectPinRecords(*instance,
                           {
                               // name           direction  datatype    default  extra
                               {"Audio In",      DR_IN,     DT_FSAMPLE, "0",     nullptr},
                               {"Velocity In",   DR_IN,     DT_FSAMPLE, "0",     nullptr},
                               {"Velocity Sens", DR_IN,     DT_FSAMPLE, "0",     "7,0,7,0"},
                               {"Audio Out",     DR_OUT,    DT_FSAMPLE, nullptr, nullptr},
                           },
                           0, tqtest::UnusedFields::kZeroed);
  tqtest::ExpectRefusedPinIndices(*instance, {4, -1});
  EXPECT_EQ(instance->descriptions().size(), 4u);
}

struct BlendCase {
  float sensitivity;  // "Velocity Sens" sample
  float velocity;
  float audio;
  uint32_t expected;  // bits of the output sample
};

// Worked out independently: the documented examples, and four inputs for
// which one rounding of the blend decides the last bit (leaving out the
// rounding named in the comment changes the result), computed in exact
// rational arithmetic with one correct rounding per step.
const BlendCase kBlendCases[] = {
    {0.7f, 0.5f, 0.8f, 0x3ECCCCCDu},             // s = 1: gain = v, 0.5 * 0.8 = 0.4
    {0.0f, 0.3f, 0.8f, 0x3F4CCCCDu},             // s = 0: x passes unchanged
    {0.0f, -7.0f, -0.25f, 0xBE800000u},          // ... whatever the velocity
    {0.35f, 0.5f, 0.5f, 0x3EC00000u},            // s = 0.5: (0.25 + 0.5) * 0.5
    {0.35f, -1.0f, 0.9f, 0x00000000u},           // s = 0.5, v = -1: gain 0
    {0.7f, 0.0f, 0.9f, 0x00000000u},             // velocity 0 mutes
    {0.7f, 0.0f, -0.9f, 0x80000000u},            // ... keeping the sign of x
    {0x1.247fecp-1f, -0x1.46efaap-1f, 0x1.4e3bfap-3f, 0xBD6172E7u},   // p rounded
    {0x1.4c96cap-5f, 0x1.e74ee6p-7f, -0x1.d99abcp-1f, 0xBF5F45AFu},   // q rounded
    {0x1.36d654p-2f, -0x1.b877d2p-1f, -0x1.a31c20p-1f, 0xBE2205C2u},  // s rounded
    {0x1.9daadap-2f, -0x1.a73260p-3f, 0x1.e7af6cp-1f, 0x3E94154Du},   // p + q not rounded
};

TEST_F(StrikegainTest, BlendsToTheBit) {
  // One case per block: the sensitivity is taken at each block's first clock.
  tqhostlib::InstanceConfig config;
  config.block_size = 8;
  auto instance = Create(config);
  instance->set_initial_status(kAudioIn, ST_STREAMING);
  instance->set_initial_status(kVelocityIn, ST_STREAMING);
  instance->open();
  uint32_t clock = 0;
  for (const BlendCase& c : kBlendCases) {
    instance->fill(kAudioIn, c.audio);
    instance->fill(kVelocityIn, c.velocity);
    instance->fill(kSensitivity, c.sensitivity);
    if (clock != 0) instance->post_status(clock, kSensitivity, ST_STATIC);
    instance->process_block(8);
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(Bits(instance->buffer(kAudioOut)[i]), c.expected)
          << "sens " << c.sensitivity << " v " << c.velocity << " x " << c.audio;
      // The direct evaluation agrees with the worked-out bits.
      ASSERT_EQ(Bits(Blend(c.sensitivity, c.velocity, c.audio)), c.expected);
    }
    clock += 8;
  }
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(StrikegainTest, BlendsStreamsSampleBySample) {
  const float sensitivities[] = {0.0f, 0.07f, 0.35f, 0.5f, 0.7f, 0.69999f, 1e-30f};
  tqhostlib::InstanceConfig config;
  config.block_size = 61;
  auto instance = Create(config);
  instance->set_initial_status(kAudioIn, ST_STREAMING);
  instance->open();
  Noise noise{12345};
  uint32_t clock = 0;
  for (float sens : sensitivities) {
    float* v = instance->buffer(kVelocityIn);
    float* x = instance->buffer(kAudioIn);
    for (int i = 0; i < 61; ++i) {
      v[i] = noise.next();
      x[i] = noise.next();
    }
    instance->fill(kSensitivity, sens);
    if (clock != 0) instance->post_status(clock, kSensitivity, ST_STATIC);
    instance->process_block(61);
    for (int i = 0; i < 61; ++i) {
      ASSERT_EQ(Bits(instance->buffer(kAudioOut)[i]), Bits(Blend(sens, v[i], x[i]))) << sens << " " << i;
    }
    clock += 61;
  }
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(StrikegainTest, ReadsSensitivityOnlyAtItsStatusChanges) {
  tqhostlib::InstanceConfig config;
  config.block_size = 64;
  auto instance = Create(config);
  instance->set_initial_status(kAudioIn, ST_STREAMING);
  instance->open();
  instance->fill(kAudioIn, 0.5f);
  instance->fill(kVelocityIn, 0.25f);
  float* sens = instance->buffer(kSensitivity);
  for (int i = 0; i < 64; ++i) sens[i] = 0.01f * static_cast<float>(i);
  instance->process_block(64);  // read at clock 0: element 0, s = 0
  for (int i = 0; i < 64; ++i) ASSERT_EQ(instance->buffer(kAudioOut)[i], 0.5f) << i;

  instance->checks()->clear_logs();
  instance->post_status(64 + 20, kSensitivity, ST_STATIC);  // reads element 20
  instance->process_block(64);
  for (int i = 0; i < 64; ++i) {
    const float expected = i < 20 ? 0.5f : Blend(sens[20], 0.25f, 0.5f);
    ASSERT_EQ(Bits(instance->buffer(kAudioOut)[i]), Bits(expected)) << i;
  }
  EXPECT_TRUE(instance->checks()->reports().empty());  // nothing is transmitted for it
  EXPECT_EQ(instance->checks()->process_function_changes(), 0);
  EXPECT_TRUE(instance->violations().empty());
}

// "Velocity Sens" is taken at open. The host sends no reports afterwards and
// changes the input's buffer once open, so only the value read at open can
// give these gains: 0.35 gives 0.5 v + 0.5, 0.7 gives v, 0 gives 1.
TEST_F(StrikegainTest, ReadsSensitivityAtOpen) {
  struct Case {
    float sensitivity;
    double velocity_weight, constant;  // gain = weight * v + constant
  };
  const Case cases[] = {
      {0.35f, 0.5, 0.5},
      {0.7f, 1.0, 0.0},
      {0.0f, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sensitivity);
    tqhostlib::InstanceConfig config;
    config.initial_reports = false;
    auto instance = Create(config);
    instance->set_initial_input(kSensitivity, c.sensitivity);
    instance->open();
    instance->fill(kSensitivity, 0.14f);  // never read: no report follows
    Noise noise{777};
    for (int b = 0; b < 2; ++b) {
      float* v = instance->buffer(kVelocityIn);
      float* x = instance->buffer(kAudioIn);
      for (int i = 0; i < 64; ++i) {
        v[i] = noise.next();
        x[i] = noise.next();
        if (x[i] == 0.0f) x[i] = 0.5f;  // a silent input would end the streaming
      }
      instance->process_block(64);
      for (int i = 0; i < 64; ++i) {
        // Every step is exact in double for these weights; one rounding.
        const float expected = static_cast<float>((c.velocity_weight * v[i] + c.constant) * x[i]);
        ASSERT_EQ(Bits(instance->buffer(kAudioOut)[i]), Bits(expected)) << "block " << b << " sample " << i;
      }
    }
    EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{0, ST_STREAMING}}));
    EXPECT_TRUE(instance->violations().empty());
  }
}

TEST_F(StrikegainTest, VelocityStatusChangesNothing) {
  auto instance = Create();
  instance->set_initial_status(kAudioIn, ST_STREAMING);
  instance->open();
  instance->fill(kAudioIn, 0.5f);
  instance->fill(kVelocityIn, 0.0f);
  instance->fill(kSensitivity, 0.7f);
  instance->run(64);
  instance->checks()->clear_logs();
  for (int status : {ST_STATIC, ST_ONE_OFF, ST_STREAMING}) instance->post_status(70 + status, kVelocityIn, status);
  instance->run(128);
  EXPECT_TRUE(instance->checks()->reports().empty());
  EXPECT_EQ(instance->checks()->process_function_changes(), 0);
  EXPECT_EQ(instance->checks()->sleep_requests(), 0);
  EXPECT_EQ(instance->buffer(kAudioOut)[5], 0.0f);
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(StrikegainTest, OpensStreamingAndJudgesTheAudioInput) {
  struct Case {
    int32_t status;
    float value;
    int32_t expected;
  };
  const Case cases[] = {
      {ST_STATIC, 0.0f, ST_ONE_OFF},
      {ST_ONE_OFF, 0.0f, ST_ONE_OFF},
      {ST_STATIC, -0.0f, ST_ONE_OFF},      // minus zero is silence too
      {ST_STREAMING, 0.0f, ST_STREAMING},  // a streaming input may move at once
      {ST_STATIC, 0.25f, ST_STREAMING},    // static but audible
      {ST_ONE_OFF, -0.25f, ST_STREAMING},
      {ST_STATIC, 1e-45f, ST_STREAMING},   // the smallest denormal is not 0.0
  };
  for (const Case& c : cases) {
    tqhostlib::InstanceConfig config;
    config.initial_reports = false;
    auto instance = Create(config);
    instance->open();
    // Open declares the output streaming at clock 0 and selects process_amplify.
    EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{0, ST_STREAMING}}));
    EXPECT_EQ(instance->checks()->process_function_changes(), 1);
    instance->fill(kAudioIn, c.value);
    instance->checks()->clear_logs();
    instance->post_status(0, kAudioIn, c.status);
    instance->process_block(1);
    ASSERT_GE(instance->checks()->reports().size(), 1u);
    EXPECT_EQ(instance->checks()->reports()[0].status, c.expected) << c.status << " " << c.value;
    EXPECT_EQ(instance->checks()->reports()[0].clock, 0u);
    EXPECT_TRUE(instance->violations().empty());
  }
}

TEST_F(StrikegainTest, StaticNonZeroAudioKeepsStreaming) {
  auto instance = Create();
  instance->open();
  const uintptr_t amplify = instance->process_function();
  instance->fill(kAudioIn, 0.25f);
  instance->fill(kVelocityIn, 0.5f);
  instance->fill(kSensitivity, 0.35f);
  instance->run(64 * 10);
  EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{0, ST_STREAMING}, {0, ST_STREAMING}}));
  EXPECT_EQ(instance->checks()->sleep_requests(), 0);
  EXPECT_EQ(instance->checks()->process_calls().size(), 10u);
  for (const auto& call : instance->checks()->process_calls()) EXPECT_EQ(call.function, amplify);
  EXPECT_EQ(instance->buffer(kAudioOut)[63], 0.25f * 0.75f);  // s = 0.5: gain 0.75
  EXPECT_TRUE(instance->violations().empty());
}

// Settling, re-announcing and sleeping, with events cutting blocks short.
TEST_F(StrikegainTest, SleepsOneBlockAfterTheAudioFallsSilent) {
  tqhostlib::InstanceConfig config;
  config.block_size = 64;
  auto instance = Create(config);
  instance->set_initial_status(kAudioIn, ST_STREAMING);
  instance->open();
  const uintptr_t amplify = instance->process_function();
  instance->fill(kAudioIn, 0.5f);
  instance->fill(kVelocityIn, 1.0f);
  instance->run(64);
  EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{0, ST_STREAMING}, {0, ST_STREAMING}}));

  // The input stops streaming at clock 100 and is 0.0 from there on.
  instance->checks()->clear_logs();
  float* x = instance->buffer(kAudioIn);
  for (int i = 36; i < 64; ++i) x[i] = 0.0f;
  instance->post_status(100, kAudioIn, ST_STATIC);
  instance->process_block(64);
  const uintptr_t then_sleep = instance->process_function();
  EXPECT_NE(then_sleep, amplify);
  ASSERT_EQ(instance->checks()->process_calls().size(), 2u);
  EXPECT_EQ(instance->checks()->process_calls()[0].function, amplify);
  EXPECT_EQ(instance->checks()->process_calls()[1].function, then_sleep);
  EXPECT_EQ(instance->checks()->process_calls()[1].count, 28);
  EXPECT_EQ(instance->buffer(kAudioOut)[35], 0.5f);
  EXPECT_EQ(instance->buffer(kAudioOut)[36], 0.0f);
  // Announced at the event, again by the short call; no sleep yet.
  EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{100, ST_ONE_OFF}, {100, ST_ONE_OFF}}));
  EXPECT_TRUE(SleepClocks(*instance).empty());

  // The first full block re-announces and asks to sleep; then no calls.
  instance->checks()->clear_logs();
  instance->fill(kAudioIn, 0.0f);
  instance->run(128);
  EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{128, ST_ONE_OFF}}));
  EXPECT_EQ(SleepClocks(*instance), (std::vector<uint32_t>{128}));
  EXPECT_EQ(instance->checks()->process_calls().size(), 1u);
  EXPECT_TRUE(instance->sleeping());

  // Events that change nothing wake it; short calls re-announce without sleeping.
  instance->checks()->clear_logs();
  instance->post_status(260, kVelocityIn, ST_STATIC);
  TQEvent data{};  // an event the module ignores: it only cuts the block
  data.time_stamp = 300;
  data.event_type = EV_DATA;
  instance->post_event(data);
  instance->run(128);  // blocks at 256 and 320
  EXPECT_EQ(OutputReports(*instance),
            (std::vector<Report>{{260, ST_ONE_OFF}, {300, ST_ONE_OFF}, {320, ST_ONE_OFF}}));
  EXPECT_EQ(SleepClocks(*instance), (std::vector<uint32_t>{320}));
  for (const auto& call : instance->checks()->process_calls()) EXPECT_EQ(call.function, then_sleep);

  // Streaming again at 400: announced once, process_amplify, no more sleep.
  instance->checks()->clear_logs();
  instance->fill(kAudioIn, 0.125f);
  instance->post_status(400, kAudioIn, ST_STREAMING);
  instance->run(64 * 4);  // blocks 384 to 639
  EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{400, ST_STREAMING}}));
  EXPECT_TRUE(SleepClocks(*instance).empty());
  ASSERT_EQ(instance->checks()->process_calls().size(), 4u);
  EXPECT_EQ(instance->checks()->process_calls()[0].clock, 400u);
  for (const auto& call : instance->checks()->process_calls()) EXPECT_EQ(call.function, amplify);
  EXPECT_EQ(instance->buffer(kAudioOut)[0], 0.125f);
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(StrikegainTest, EveryCallChecksTheAudioInput) {
  // Without any report, process_amplify itself finds the silent input.
  tqhostlib::InstanceConfig config;
  config.block_size = 32;
  config.initial_reports = false;
  auto instance = Create(config);
  instance->open();
  instance->checks()->clear_logs();
  instance->call_process(0, 5);  // a short first call: announces, no sleep
  EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{0, ST_ONE_OFF}}));
  EXPECT_EQ(instance->checks()->process_function_changes(), 1);
  EXPECT_EQ(instance->checks()->sleep_requests(), 0);
  instance->run(32);
  EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{0, ST_ONE_OFF}, {0, ST_ONE_OFF}}));
  EXPECT_EQ(SleepClocks(*instance), (std::vector<uint32_t>{0}));
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(StrikegainTest, BlockSizesAndSampleRates) {
  struct Case {
    int32_t block;
    float rate;
  };
  const Case cases[] = {{1, 44100.0f}, {7, 22050.0f}, {64, 48000.0f}, {1024, 96000.0f}};
  for (const Case& c : cases) {
    tqhostlib::InstanceConfig config;
    config.block_size = c.block;
    config.sample_rate = c.rate;
    auto instance = Create(config);
    instance->set_initial_status(kAudioIn, ST_STREAMING);
    instance->open();
    Noise noise{static_cast<uint32_t>(c.block)};
    const float sens = 0.49f;
    instance->fill(kSensitivity, sens);
    for (int k = 0; k < 3; ++k) {
      float* v = instance->buffer(kVelocityIn);
      float* x = instance->buffer(kAudioIn);
      for (int i = 0; i < c.block; ++i) {
        v[i] = noise.next();
        x[i] = noise.next();
      }
      instance->process_block(c.block);
      for (int i = 0; i < c.block; ++i) {
        ASSERT_EQ(Bits(instance->buffer(kAudioOut)[i]), Bits(Blend(sens, v[i], x[i]))) << c.block;
      }
    }
    EXPECT_TRUE(SleepClocks(*instance).empty());

    // Silent from half-way into the fourth block: asleep one block size later,
    // at the first call that covers a whole block.
    const uint32_t block = static_cast<uint32_t>(c.block);
    const uint32_t settle = 3 * block + block / 2;
    instance->fill(kAudioIn, 0.0f);
    instance->post_status(settle, kAudioIn, ST_STATIC);
    instance->run(3 * c.block);
    const uint32_t expected = (settle % block == 0) ? settle : 4 * block;
    EXPECT_EQ(SleepClocks(*instance), (std::vector<uint32_t>{expected})) << c.block;
    EXPECT_TRUE(instance->violations().empty());
  }
}

// A host that keeps fewer pins than the module describes: no crash, no
// transmission on a pin that does not exist, no buffer touched.
TEST_F(StrikegainTest, HostWithFewerPinsGetsASilentModule) {
  for (int32_t pins : {0, 1, 2, 3}) {
    tqhostlib::InstanceConfig config;
    config.pin_count = pins;
    config.block_size = 16;
    auto instance = Create(config);
    instance->open();
    EXPECT_EQ(instance->pin_count(), pins);
    for (int p = 0; p < pins; ++p) instance->fill(p, 0.5f);
    for (int p = 0; p < 4; ++p) {
      instance->post_status(20 + 3 * static_cast<uint32_t>(p), p, ST_STATIC);
      instance->post_status(40 + 3 * static_cast<uint32_t>(p), p, ST_STREAMING);
    }
    instance->run(16 * 4);
    EXPECT_TRUE(instance->checks()->reports().empty()) << pins;
    EXPECT_EQ(instance->checks()->sleep_requests(), 0) << pins;
    EXPECT_FALSE(instance->checks()->process_calls().empty()) << pins;
    EXPECT_TRUE(instance->violations().empty()) << pins;
  }
}

TEST_F(StrikegainTest, HostWithMorePinsWorksAsUsual) {
  tqhostlib::InstanceConfig config;
  config.pin_count = 6;
  auto instance = Create(config);
  instance->open();
  instance->post_status(10, 5, ST_STREAMING);  // a pin beyond the descriptions
  instance->fill(kAudioIn, 0.5f);
  instance->run(64);
  EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{0, ST_STREAMING}, {0, ST_STREAMING}}));
  EXPECT_EQ(instance->buffer(kAudioOut)[0], 0.5f);
  EXPECT_TRUE(instance->violations().empty());
}

}  // namespace
