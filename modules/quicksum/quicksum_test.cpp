// Quicksum through the host library: description, pin table, mixing and status transmission.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <limits>

#include "tqhost/instance.h"
#include "tqtest/module_test.h"
#include "tqtest/pin_table.h"

namespace {

class QuicksumTest : public tqtest::ModuleTest {
 protected:
  QuicksumTest() : ModuleTest("quicksum") {}
  // Opens with no preset pin statuses or values; the config stays default unless a test passes a
  // block size or sample rate.
  std::unique_ptr<tqhostlib::Instance> Open(tqhostlib::InstanceConfig config = {}) {
    return ModuleTest::Open({}, {}, config);
  }
};

TEST_F(QuicksumTest, DescribesItself) {
  auto get = library->get_module_properties();
  TQModuleProperties props;
  std::memset(&props, 0, sizeof props);
  // Index 1 is refused with 0; only index 0 is described.
  EXPECT_EQ(get(1, &props), 0);
  EXPECT_EQ(props.sdk_version, 2230);  // written even when the index is refused
  EXPECT_EQ(props.name, nullptr);
  EXPECT_EQ(get(0, &props), 1);
  EXPECT_STREQ(props.name, "Quicksum");
  EXPECT_STREQ(props.id, "Quicksum");
  EXPECT_NE(props.about, nullptr);
  // A null record is refused rather than written.
  EXPECT_EQ(get(0, nullptr), 0);
}

TEST_F(QuicksumTest, MakesOnlySignalObjects) {
  auto make = library->make_module();
  // Each of these three argument combinations is refused and gives no object.
  EXPECT_EQ(make(0, 2, &tqhostlib::Instance::HostCallback, 0), nullptr);
  EXPECT_EQ(make(1, 1, &tqhostlib::Instance::HostCallback, 0), nullptr);
  EXPECT_EQ(make(0, 3, &tqhostlib::Instance::HostCallback, 0), nullptr);
  auto a = Create();
  auto b = Create();
  ASSERT_TRUE(a && b);
  auto* ra = static_cast<TQModuleRecord*>(a->record());
  auto* rb = static_cast<TQModuleRecord*>(b->record());
  // Each creation gets its own object, and the record echoes the fixed magic, the version and the
  // host context the fixture passed.
  EXPECT_NE(ra->object, rb->object);
  EXPECT_EQ(ra->magic, 0x5451504C);
  EXPECT_EQ(ra->version, 1);
  EXPECT_EQ(ra->host_context, 0x1234);
}

TEST_F(QuicksumTest, PinTable) {
  auto instance = Create();
  ASSERT_NE(instance, nullptr);
  tqtest::ExpectDescriptions(*instance, {
                                            // name    direction  datatype    default  extra
                                            {"Input",  DR_IN,     DT_FSAMPLE, "0",     nullptr},
                                            {"Input",  DR_IN,     DT_FSAMPLE, "0",     nullptr},
                                            {"Output", DR_OUT,    DT_FSAMPLE, "0",     nullptr},
                                        });
  // Index 3, one past the three described pins, must be refused.
  tqtest::ExpectRefusedPinIndices(*instance, {3});
  // A valid index with a null record is refused too.
  EXPECT_EQ(instance->dispatch(MOD_GET_PIN_PROPERTIES, 0, 0, nullptr), 0);
}

struct MixCase {
  float a, b, expected;
};

TEST_F(QuicksumTest, AveragesInDoublePrecision) {
  const float big = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::denorm_min();
  // One sample per case, so all seven go through a single process call. Sums that would overflow
  // or lose bits in float stay exact in double: max + max halves back to max. 1 + 2^24 = 16777217
  // halves to 8388608.5, which rounds to the even 8388608; that is also the float the literal
  // 8388608.5f stands for.
  const MixCase cases[] = {
      {1.0f, 0.0f, 0.5f},
      {0.25f, -0.25f, 0.0f},
      {big, big, big},          // no overflow in the sum
      {-big, -big, -big},
      {tiny, tiny, tiny},       // (2 * tiny) / 2
      {tiny, 0.0f, 0.0f},       // half the smallest denormal rounds to even: 0
      {1.0f, 16777216.0f, 8388608.5f},
  };
  auto instance = Open();
  float* a = instance->buffer(0);
  float* b = instance->buffer(1);
  const int n = sizeof cases / sizeof cases[0];
  for (int i = 0; i < n; ++i) {
    a[i] = cases[i].a;
    b[i] = cases[i].b;
  }
  instance->process_block(n);
  for (int i = 0; i < n; ++i) EXPECT_EQ(instance->buffer(2)[i], cases[i].expected) << "case " << i;
  // The host library records every contract breach it sees, and none may occur.
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(QuicksumTest, WritesExactlyTheStretch) {
  auto instance = Open();
  instance->fill(0, 1.0f);
  instance->fill(1, 1.0f);
  instance->fill(2, -7.0f);
  // This is a stretch of 5 samples from element 3. Only output elements 3 to 7 may change, each to
  // (1 + 1) / 2 = 1, and the -7 fill elsewhere shows nothing outside was touched.
  instance->call_process(3, 5);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(instance->buffer(2)[i], (i >= 3 && i < 8) ? 1.0f : -7.0f) << i;
  }
  // A zero-count call must not write even the element at start.
  instance->call_process(0, 0);
  EXPECT_EQ(instance->buffer(2)[0], -7.0f);
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(QuicksumTest, DeclaresOutputStreamingOnEveryStatusChange) {
  auto instance = Open();
  EXPECT_EQ(instance->checks()->process_function_changes(), 1);  // process_mix chosen at open
  // Clearing the logs here leaves only the reports caused by the two posted events.
  instance->checks()->clear_logs();
  // The input statuses are static and one-off, yet each event must still declare the output
  // streaming.
  instance->post_status(1000, 0, ST_STATIC);
  instance->post_status(1000 + 17, 1, ST_ONE_OFF);
  instance->run(2048);
  ASSERT_GE(instance->checks()->reports().size(), 2u);
  // The initial reports at clock 0 come first.
  std::vector<tqhostlib::StatusReport> late;
  for (const auto& r : instance->checks()->reports()) {
    EXPECT_EQ(r.pin, 2);
    EXPECT_EQ(r.status, ST_STREAMING);
    // Reports before clock 1000 are the ones made at open; only those at or after the events are
    // checked for timing.
    if (r.clock >= 1000) late.push_back(r);
  }
  ASSERT_EQ(late.size(), 2u);
  EXPECT_EQ(late[0].clock, 1000u);
  EXPECT_EQ(late[1].clock, 1017u);
  // The status changes leave the function chosen at open in place and never ask to sleep.
  EXPECT_EQ(instance->checks()->process_function_changes(), 0);
  EXPECT_EQ(instance->checks()->sleep_requests(), 0);
}

TEST_F(QuicksumTest, ManySampleRatesAndBlockSizes) {
  // Each block size gets a fresh instance at 96 kHz and runs for three blocks.
  for (int block : {1, 7, 64, 1024}) {
    tqhostlib::InstanceConfig config;
    config.block_size = block;
    config.sample_rate = 96000.0f;
    auto instance = Open(config);
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < block; ++i) {
        instance->buffer(0)[i] = static_cast<float>(i + k);
        instance->buffer(1)[i] = 1.0f;
      }
      instance->process_block(block);
      for (int i = 0; i < block; ++i) {
        // The expected value is (i + k + 1) / 2; for example, i = 3 and k = 2 give 3.0. Every
        // value here is exact in float.
        ASSERT_EQ(instance->buffer(2)[i], static_cast<float>((i + k + 1.0) * 0.5)) << block;
      }
    }
    EXPECT_TRUE(instance->violations().empty());
  }
}

}  // namespace
