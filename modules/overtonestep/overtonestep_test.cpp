// Overtonestep through the host library: description, pin table, offsets of every harmonic, settle-and-sleep.
#include <gtest/gtest.h>

#include <cmath>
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

constexpr int kHarmonic = 0;
constexpr int kPitchOut = 1;

using Report = tqtest::Report;  // (clock, status) on "pch_add"
using tqtest::Bits;
using tqtest::SleepClocks;

using overtonestep_reference::Offset;

// The published bit patterns of the 17 offsets.
const uint32_t kOffsetBits[17] = {
    0xBDCCCCCDu, 0x00000000u, 0x3DCCCCCDu, 0x3E224CD7u, 0x3E4CCCCDu, 0x3E6DC3F4u,
    0x3E84599Fu, 0x3E8FBC90u, 0x3E99999Au, 0x3EA24CD7u, 0x3EAA152Du, 0x3EB11F76u,
    0x3EB78CD2u, 0x3EBD7667u, 0x3EC2EFC3u, 0x3EC80865u, 0x3ECCCCCDu,
};

std::vector<Report> OutputReports(const tqhostlib::Instance& instance) {
  return tqtest::ReportsOfOnlyOutput(instance, kPitchOut);
}

void ExpectOutput(tqhostlib::Instance& instance, int from, int to, float value) {
  for (int i = from; i < to; ++i) {
    ASSERT_EQ(Bits(instance.buffer(kPitchOut)[i]), Bits(value)) << "element " << i;
  }
}

class OvertonestepTest : public tqtest::ModuleTest {
 protected:
  OvertonestepTest() : ModuleTest("overtonestep") {}
  std::unique_ptr<tqhostlib::Instance> Open(const tqhostlib::InstanceConfig& config = {}) {
    return ModuleTest::Open({}, {}, config);
  }
};

TEST_F(OvertonestepTest, DescribesItself) {
  auto get = library->get_module_properties();
  TQModuleProperties props;
  std::memset(&props, 0, sizeof props);
  EXPECT_EQ(get(1, &props), 0);
  EXPECT_EQ(props.sdk_version, 2230);  // written even when the index is refused
  EXPECT_EQ(props.name, nullptr);
  EXPECT_EQ(get(0, &props), 1);
  EXPECT_STREQ(props.name, "Overtonestep");
  EXPECT_STREQ(props.id, "Oskavel:Overtonestep");
  ASSERT_NE(props.about, nullptr);
  EXPECT_NE(std::string(props.about).find("pitch control voltage"), std::string::npos);
  EXPECT_EQ(props.reserved[0], 0);
  EXPECT_EQ(props.reserved[1], 0);

  auto make = library->make_module();
  EXPECT_EQ(make(0, 2, &tqhostlib::Instance::HostCallback, 0), nullptr);  // no UI object
  EXPECT_EQ(make(1, 1, &tqhostlib::Instance::HostCallback, 0), nullptr);
}

TEST_F(OvertonestepTest, PinTableWritesOnlyItsFields) {
  auto instance = Create();
  ASSERT_NE(instance, nullptr);
  const std::vector<tqtest::PinRow> rows = {
      // name       direction  datatype    default  extra
      {"harmonic",  DR_IN,     DT_ENUM,    "0",     "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"},
      {"pch_add",   DR_OUT,    DT_FSAMPLE, nullptr, nullptr},
  };
  // A record the caller filled with a pattern. The module writes only the
  // listed fields; the others keep the pattern, or read 0 where the frame
  // clears the record first: never a text or flag of the module's own.
  tqtest::ExpectPinRecords(*instance, rows, 0xA5, tqtest::UnusedFields::kZeroedOrUntouched);
  tqtest::ExpectRefusedPinIndices(*instance, {2, -1});
  // Through the host's own (zeroed) queries.
  tqtest::ExpectDescriptions(*instance, rows);
}

TEST_F(OvertonestepTest, EveryListEntryWritesItsOffset) {
  tqhostlib::InstanceConfig config;
  config.block_size = 32;
  auto instance = Open(config);
  for (int n = 0; n <= 16; ++n) {
    EXPECT_EQ(Bits(Offset(n)), kOffsetBits[n]) << "log2 of harmonic " << n;
    instance->post_value(instance->clock(), kHarmonic, n);
    instance->process_block(32);
    ExpectOutput(*instance, 0, 32, Offset(n));
  }
  // Values outside the list write no offset.
  for (int n : {17, -1, 100, 32767, -32768}) {
    instance->post_value(instance->clock(), kHarmonic, n);
    instance->process_block(32);
    ExpectOutput(*instance, 0, 32, 0.0f);
  }
  EXPECT_TRUE(instance->violations().empty());
}

// Open, settle, change, report again: statuses, functions and sleep clocks.
TEST_F(OvertonestepTest, WritesOneFullBlockAfterEachChangeThenSleeps) {
  tqhostlib::InstanceConfig config;
  config.block_size = 64;
  config.initial_reports = false;
  auto instance = Open(config);
  // Open selects process_write_offset and transmits nothing.
  const uintptr_t write = instance->process_function();
  EXPECT_EQ(instance->checks()->process_function_changes(), 1);
  EXPECT_TRUE(instance->checks()->reports().empty());

  // The host's report at clock 0 finds the choice unchanged: ST_ONE_OFF and
  // the sleeping writer, which asks to sleep after the first block.
  instance->post_status(0, kHarmonic, ST_STATIC);
  instance->run(64 * 3);
  const uintptr_t then_sleep = instance->process_function();
  EXPECT_NE(then_sleep, write);
  EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{0, ST_ONE_OFF}}));
  EXPECT_EQ(SleepClocks(*instance), (std::vector<uint32_t>{0}));
  ASSERT_EQ(instance->checks()->process_calls().size(), 1u);
  EXPECT_EQ(instance->checks()->process_calls()[0].function, then_sleep);
  ExpectOutput(*instance, 0, 64, -0.1f);

  // A new choice at clock 200: ST_STREAMING once, the plain writer for the
  // rest of that block, the sleeping writer and sleep at the next block.
  instance->checks()->clear_logs();
  instance->post_value(200, kHarmonic, 3);
  instance->process_block(64);  // 192 to 255
  ExpectOutput(*instance, 0, 8, -0.1f);  // not called before the event
  ExpectOutput(*instance, 8, 64, Offset(3));
  instance->run(64 * 3);
  EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{200, ST_STREAMING}}));
  EXPECT_EQ(SleepClocks(*instance), (std::vector<uint32_t>{256}));
  ASSERT_EQ(instance->checks()->process_calls().size(), 2u);
  EXPECT_EQ(instance->checks()->process_calls()[0].function, write);
  EXPECT_EQ(instance->checks()->process_calls()[0].clock, 200u);
  EXPECT_EQ(instance->checks()->process_calls()[1].function, then_sleep);
  EXPECT_EQ(instance->checks()->process_calls()[1].clock, 256u);

  // A report with the choice unchanged (either pin): ST_ONE_OFF; the short
  // call that follows does not sleep, the next full block does.
  instance->checks()->clear_logs();
  instance->post_status(450, kPitchOut, ST_STATIC);
  instance->run(64 * 2);  // 448 to 575
  EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{450, ST_ONE_OFF}}));
  EXPECT_EQ(SleepClocks(*instance), (std::vector<uint32_t>{512}));
  for (const auto& call : instance->checks()->process_calls()) EXPECT_EQ(call.function, then_sleep);
  ExpectOutput(*instance, 0, 64, Offset(3));
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(OvertonestepTest, CallsShortenedByEventsNeverSleep) {
  // Events every 16 samples of a 64-sample block: pin reports (each answered
  // with ST_ONE_OFF) or data events the module ignores, which only cut blocks.
  for (bool reports : {true, false}) {
    tqhostlib::InstanceConfig config;
    config.block_size = 64;
    auto instance = Open(config);
    instance->post_value(0, kHarmonic, 16);
    instance->run(64);  // the changed choice: written, no sleep yet
    instance->checks()->clear_logs();
    std::vector<Report> expected;
    for (uint32_t clock = 64 + 16; clock < 64 * 5; clock += 16) {
      if (reports) {
        instance->post_status(clock, (clock / 16) % 2 == 0 ? kHarmonic : kPitchOut, ST_STATIC);
        expected.emplace_back(clock, ST_ONE_OFF);
      } else {
        TQEvent e{};
        e.time_stamp = clock;
        e.event_type = EV_DATA;
        instance->post_event(e);
      }
    }
    instance->run(64 * 4);
    EXPECT_EQ(instance->checks()->sleep_requests(), 0) << reports;
    EXPECT_EQ(instance->checks()->process_calls().size(), 16u);
    EXPECT_EQ(OutputReports(*instance), expected);
    ExpectOutput(*instance, 0, 64, 0.4f);
    instance->run(64);  // a block without events
    EXPECT_EQ(SleepClocks(*instance), (std::vector<uint32_t>{64 * 5})) << reports;
    EXPECT_TRUE(instance->violations().empty());
  }
}

TEST_F(OvertonestepTest, BlockSizesAndSampleRates) {
  struct Case {
    int32_t block;
    float rate;
  };
  const Case cases[] = {{1, 44100.0f}, {7, 22050.0f}, {64, 48000.0f}, {1024, 96000.0f}};
  for (const Case& c : cases) {
    tqhostlib::InstanceConfig config;
    config.block_size = c.block;
    config.sample_rate = c.rate;
    auto instance = Open(config);
    const uint32_t block = static_cast<uint32_t>(c.block);
    instance->run(3 * c.block);
    const uint32_t change = 3 * block + block / 2;
    instance->post_value(change, kHarmonic, 7);
    instance->run(4 * c.block);
    // Asleep at clock 0 (the unchanged default), then at the first full
    // block after the block in which the choice changed.
    const uint32_t next_block = (change / block + 1) * block;
    EXPECT_EQ(SleepClocks(*instance), (std::vector<uint32_t>{0, next_block})) << c.block;
    EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{0, ST_ONE_OFF}, {change, ST_STREAMING}}));
    ExpectOutput(*instance, 0, c.block, Offset(7));
    EXPECT_TRUE(instance->violations().empty());
  }
}

// A host that keeps fewer pins than described: no crash, no transmission on
// the missing output pin, no buffer touched.
TEST_F(OvertonestepTest, HostWithFewerPinsGetsASilentModule) {
  for (int32_t pins : {0, 1}) {
    tqhostlib::InstanceConfig config;
    config.pin_count = pins;
    config.block_size = 16;
    auto instance = Open(config);
    EXPECT_EQ(instance->pin_count(), pins);
    instance->post_value(5, kHarmonic, 4);
    instance->post_status(20, kPitchOut, ST_STATIC);
    instance->post_value(40, kHarmonic, 4);
    instance->run(16 * 4);
    EXPECT_TRUE(instance->checks()->reports().empty()) << pins;
    EXPECT_EQ(instance->checks()->sleep_requests(), 0) << pins;
    EXPECT_FALSE(instance->checks()->process_calls().empty()) << pins;
    EXPECT_TRUE(instance->violations().empty()) << pins;
  }
}

TEST_F(OvertonestepTest, HostWithMorePinsWorksAsUsual) {
  tqhostlib::InstanceConfig config;
  config.pin_count = 4;
  config.block_size = 16;
  auto instance = Open(config);
  instance->post_value(3, kHarmonic, 2);
  instance->post_status(5, 3, ST_STREAMING);  // a pin beyond the descriptions
  instance->run(16 * 3);
  EXPECT_EQ(OutputReports(*instance), (std::vector<Report>{{0, ST_ONE_OFF}, {3, ST_STREAMING}}));
  EXPECT_EQ(SleepClocks(*instance), (std::vector<uint32_t>{16}));
  ExpectOutput(*instance, 0, 16, 0.1f);
  EXPECT_TRUE(instance->violations().empty());
}

}  // namespace
