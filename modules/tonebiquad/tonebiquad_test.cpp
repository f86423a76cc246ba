// Tonebiquad through the host library: description, pin table, output status and sleep.
#include <gtest/gtest.h>

#include <cstring>

#include "tonebiquad_fixture.h"
#include "tqtest/pin_table.h"

namespace {

using namespace tonebiquad_test;

using TonebiquadModule = Fixture;

const std::vector<tqtest::PinRow> kPinTable = {
    // name        direction  datatype    default  extra
    {"Signal",     DR_IN,     DT_FSAMPLE, "0",     nullptr},
    {"Pitch",      DR_IN,     DT_FSAMPLE, "5",     nullptr},
    {"Resonance",  DR_IN,     DT_FSAMPLE, "5",     nullptr},
    {"Type",       DR_IN,     DT_ENUM,    "1",     "LowPass=1,PhatPass=2,FormPass=3"},
    {"Output",     DR_OUT,    DT_FSAMPLE, nullptr, nullptr},
};

TEST_F(TonebiquadModule, DescribesItself) {
  auto get = library->get_module_properties();
  TQModuleProperties props;
  std::memset(&props, 0, sizeof props);
  EXPECT_EQ(get(1, &props), 0);
  EXPECT_EQ(props.sdk_version, 2120);  // written even when the index is refused
  EXPECT_EQ(props.name, nullptr);
  EXPECT_EQ(get(0, &props), 1);
  EXPECT_STREQ(props.name, "Tonebiquad");
  EXPECT_STREQ(props.id, "Tonebiquad");
  ASSERT_NE(props.about, nullptr);
  EXPECT_NE(std::strstr(props.about, "Butterworth"), nullptr);
  auto make = library->make_module();
  EXPECT_EQ(make(0, 2, &tqhostlib::Instance::HostCallback, 0), nullptr);
  EXPECT_EQ(make(1, 1, &tqhostlib::Instance::HostCallback, 0), nullptr);
}

TEST_F(TonebiquadModule, PinTable) {
  auto instance = Create();
  ASSERT_NE(instance, nullptr);
  tqtest::ExpectDescriptions(*instance, kPinTable);
  tqtest::ExpectRefusedPinIndices(*instance, {5});  // a refused index leaves the record alone
}

// Each pin's description answered into a host record full of stale bytes, by
// a new instance: the used fields filled in place, the unused ones cleared.
TEST_F(TonebiquadModule, PinRecordFilledInPlace) {
  ExpectPinRecordsOfNewInstances(kPinTable, 0x5A, tqtest::UnusedFields::kZeroed);
}

TEST_F(TonebiquadModule, RefusedPinIndexLeavesTheRecordAlone) {
  auto instance = Create();
  ASSERT_NE(instance, nullptr);
  tqtest::ExpectRefusedPinIndices(*instance, {-1, 5});
}

// The status "Output" receives and what follows, by the status and value of "Signal".
struct StatusCase {
  const char* what;
  int32_t signal_status;
  float signal_value;
  int32_t expected;
};

TEST_F(TonebiquadModule, SignalDecidesOutputStatusAndSleep) {
  const StatusCase cases[] = {
      {"stops at zero", ST_STATIC, 0.0f, ST_ONE_OFF},
      {"stops at minus zero", ST_STATIC, -0.0f, ST_ONE_OFF},
      {"static non-zero", ST_STATIC, 0.25f, ST_STATIC},
      {"one-off non-zero", ST_ONE_OFF, 0.25f, ST_ONE_OFF},
      {"streaming", ST_STREAMING, 0.0f, ST_STREAMING},
  };
  const int32_t block = 64;
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto instance = Open(block);
    instance->run(block);
    instance->checks()->clear_logs();
    // The value at the event's clock decides: element 10 of the block.
    const uint32_t at = instance->clock() + 10;
    instance->fill(kSignal, 0.5f);
    instance->buffer(kSignal)[10] = c.signal_value;
    instance->post_status(at, kSignal, c.signal_status);
    instance->process_block(block);
    ASSERT_EQ(instance->checks()->reports().size(), 1u);
    EXPECT_EQ(instance->checks()->reports()[0].pin, kOutput);
    EXPECT_EQ(instance->checks()->reports()[0].status, c.expected);
    EXPECT_EQ(instance->checks()->reports()[0].clock, at);
    if (c.expected == ST_STREAMING) {
      instance->run(4 * block);
      EXPECT_EQ(instance->checks()->sleep_requests(), 0);
      EXPECT_FALSE(instance->sleeping());
    } else {
      // 54 samples remain in this block; one block size in all before sleep.
      EXPECT_EQ(instance->checks()->process_function_changes(), 1);
      EXPECT_EQ(instance->checks()->sleep_requests(), 0);
      instance->process_block(block);
      EXPECT_EQ(instance->checks()->sleep_requests(), 1);
      EXPECT_TRUE(instance->sleeping());
      const size_t calls = instance->checks()->process_calls().size();
      instance->run(3 * block);
      EXPECT_EQ(instance->checks()->process_calls().size(), calls);  // asleep: not called
      // A call while the count stays at or below zero asks again.
      instance->call_process(0, 1);
      EXPECT_EQ(instance->checks()->sleep_requests(), 2);
    }
    EXPECT_TRUE(instance->violations().empty());
  }
}

TEST_F(TonebiquadModule, RingsOutAfterSignalStopsThenWakesOnStreaming) {
  const int32_t block = 32;
  auto instance = Open(block, 44100.0f, false);
  // The initial report finds "Signal" static at its default 0.
  instance->process_block(block);
  ASSERT_FALSE(instance->checks()->reports().empty());
  EXPECT_EQ(instance->checks()->reports().back().status, ST_ONE_OFF);
  EXPECT_TRUE(instance->sleeping());

  // Streaming again: an impulse, then silence while the resonance rings out.
  instance->post_status(instance->clock(), kSignal, ST_STREAMING);
  instance->fill(kSignal, 0.0f);
  instance->buffer(kSignal)[0] = 1.0f;
  instance->process_block(block);
  EXPECT_EQ(instance->checks()->reports().back().status, ST_STREAMING);
  EXPECT_FALSE(instance->sleeping());
  Biquad ref;
  const Coeffs k = TableCoefficients(1, 3675.0f, 0.5f, 44100.0f);
  for (int i = 0; i < block; ++i) {
    ASSERT_EQ(instance->buffer(kOutput)[i], ref.Step(k, i == 0 ? 1.0f : 0.0f)) << i;
  }
  instance->post_status(instance->clock(), kSignal, ST_STATIC);
  instance->fill(kSignal, 0.0f);
  instance->checks()->clear_logs();
  instance->process_block(block);
  for (int i = 0; i < block; ++i) ASSERT_EQ(instance->buffer(kOutput)[i], ref.Step(k, 0.0f)) << i;
  EXPECT_EQ(instance->checks()->sleep_requests(), 1);
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(TonebiquadModule, KeepsAskingToSleepPastTheRangeOfTheCount) {
  // With "Type" outside its list nothing is written, so a host that ignores
  // the sleep requests can run the countdown over 2^31 samples.
  const int32_t block = 64;
  auto instance = Open(block);
  instance->post_value(instance->clock(), kType, 0.0);
  instance->post_status(instance->clock(), kSignal, ST_STATIC);
  instance->run(block);
  ASSERT_EQ(instance->checks()->sleep_requests(), 1);
  int expected_requests = 1;
  for (int call = 0; call < 4; ++call) {
    instance->call_process(0, 1 << 30);
    EXPECT_EQ(instance->checks()->sleep_requests(), ++expected_requests) << "call " << call;
  }
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(TonebiquadModule, StaysSilentWithFewerHostPinsThanDescribed) {
  tqhostlib::InstanceConfig config;
  config.pin_count = 2;
  auto instance = Create(config);
  ASSERT_NE(instance, nullptr);
  instance->open();
  instance->post_status(5, kSignal, ST_STREAMING);
  instance->run(256);
  EXPECT_TRUE(instance->checks()->reports().empty());
  EXPECT_TRUE(instance->violations().empty());
}

}  // namespace
