// The host model through the frame probe: block cutting, event delivery, sleep, values and its rule checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../sdk/tests/probe/probe_host.h"
#include "tqhost/allocations.h"
#include "tqtest/bits.h"

namespace {

using namespace probe;

class HostModel : public ::testing::Test {
 protected:
  void SetUp() override {
    library = LoadProbe(2230);
    ASSERT_NE(library, nullptr);
  }
  // An open probe whose initial reports are delivered and whose logs are empty.
  std::unique_ptr<tqhostlib::Instance> Ready(tqhostlib::InstanceConfig config = {}) {
    auto p = MakeProbe(*library, kTableTypes, config);
    p->process_block(config.block_size);
    p->checks()->clear_logs();
    return p;
  }
  struct Stretch {
    int32_t start, count;
    uint32_t clock;
  };
  static std::vector<Stretch> Stretches(const tqhostlib::Instance& p) {
    std::vector<Stretch> out;
    for (const auto& r : Reports(p, kProcess)) out.push_back({r.index, r.value, static_cast<uint32_t>(r.ptr)});
    return out;
  }
  std::unique_ptr<tqhostlib::Library> library;
};


TEST_F(HostModel, CutsBlocksAtEventsAndDeliversAtTheirClock) {
  auto p = Ready();  // block size 64, clock 64 now
  PostAction(*p, 64 + 5, kActLog);
  PostAction(*p, 64 + 5, kActLog);
  PostAction(*p, 64 + 20, kActLog);
  PostAction(*p, 64 + 63, kActLog);  // the block's last sample
  PostAction(*p, 128, kActLog);      // the next block's first sample
  p->process_block(64);
  const auto s = Stretches(*p);
  ASSERT_EQ(s.size(), 4u);
  const int32_t expected[4][2] = {{0, 5}, {5, 15}, {20, 43}, {63, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s[i].start, expected[i][0]) << i;
    EXPECT_EQ(s[i].count, expected[i][1]) << i;
    EXPECT_EQ(s[i].clock, 64u + static_cast<uint32_t>(expected[i][0])) << i;
  }
  // Each event saw the clock equal to its time stamp, between the stretches.
  auto data = Reports(*p, kOnEventData);
  ASSERT_EQ(data.size(), 4u);
  for (const auto& d : data) {
    EXPECT_EQ(d.clock, d.ptr);
    EXPECT_FALSE(d.in_process);
  }
  // The event at the block's end comes at the start of the next block, before its first stretch.
  p->checks()->clear_logs();
  p->process_block(64);
  data = Reports(*p, kOnEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].clock, 128u);
  const auto seq = Sequence(*p);
  ASSERT_FALSE(seq.empty());
  EXPECT_EQ(std::find(seq.begin(), seq.end(), kOnEventData) < std::find(seq.begin(), seq.end(), kProcess), true);
  ASSERT_EQ(Stretches(*p).size(), 1u);
  EXPECT_EQ(Stretches(*p)[0].count, 64);
  EXPECT_TRUE(p->violations().empty());
}

TEST_F(HostModel, ShortBlocksAndTheBufferStartClock) {
  auto p = Ready();
  PostAction(*p, 64 + 10, kActLog);
  p->process_block(30);
  p->process_block(64);
  const auto r = Reports(*p, kProcess);
  ASSERT_EQ(r.size(), 3u);
  // The start clock is the clock of element 0 of the current block.
  EXPECT_EQ(r[0].opt, 64.0f);
  EXPECT_EQ(r[1].opt, 64.0f);
  EXPECT_EQ(r[1].index, 10);
  EXPECT_EQ(r[1].value, 20);
  EXPECT_EQ(r[2].opt, 94.0f);
  EXPECT_EQ(r[2].index, 0);
  EXPECT_EQ(r[2].value, 64);
  EXPECT_EQ(p->clock(), 158u);
}

TEST_F(HostModel, EventsTheModuleAddsAreDeliveredAndCutTheBlock) {
  auto p = Ready();
  PostAction(*p, 64 + 10, kActAddDataEvent, 7);  // the probe posts EV_DATA for clock 81
  PostAction(*p, 64 + 12, kActAddDataEvent, 0);  // ... and one for the current clock
  p->process_block(64);
  const auto data = Reports(*p, kOnEventData);
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[1].ptr, 76u);  // the second command
  EXPECT_EQ(data[2].ptr, 76u);  // what it posted for the current clock, right after it
  EXPECT_EQ(data[2].clock, 76u);
  EXPECT_EQ(data[2].index, kPostedExtra);
  EXPECT_EQ(data[3].ptr, 81u);
  EXPECT_EQ(data[3].clock, 81u);
  EXPECT_EQ(data[3].index, kPostedExtra);
  std::vector<int32_t> starts;
  for (const auto& s : Stretches(*p)) starts.push_back(s.start);
  EXPECT_EQ(starts, (std::vector<int32_t>{0, 10, 12, 17}));
  EXPECT_TRUE(p->violations().empty());
}

TEST_F(HostModel, SleepLastsUntilAnEventArrives) {
  auto p = Ready();
  PostAction(*p, 64, kActSelectProcess, kProcSleep);
  p->run(64 * 4);
  EXPECT_TRUE(p->sleeping());
  EXPECT_EQ(p->checks()->sleep_requests(), 1);
  ASSERT_EQ(Stretches(*p).size(), 1u);  // the first block, then nothing
  EXPECT_EQ(p->slept_samples(), 64 * 3);
  PostAction(*p, 320 + 44, kActLog);
  p->process_block(64);
  const auto s = Stretches(*p);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].start, 44);
  EXPECT_EQ(s[1].clock, 364u);
  EXPECT_TRUE(p->sleeping());  // the sleeping function asked again
  EXPECT_TRUE(p->violations().empty());
}

TEST_F(HostModel, WritesValuesBeforeDeliveringTheirStatus) {
  auto p = Ready();
  const int32_t level = p->find_pin("Level");
  const int32_t mode = p->find_pin("Mode");
  ASSERT_GE(level, 0);
  ASSERT_GE(mode, 0);
  p->post_value(70, level, 0.7, ST_ONE_OFF);
  p->post_value(71, mode, 2.0, ST_ONE_OFF);
  p->process_block(64);
  const auto changes = Reports(*p, kOnPinStatusChange);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].index, level);
  EXPECT_EQ(changes[0].opt, 0.7f);
  EXPECT_EQ(changes[0].value, ST_ONE_OFF);
  EXPECT_EQ(changes[1].index, mode);
  EXPECT_EQ(changes[1].opt, 2.0f);
}

TEST_F(HostModel, ReportsStatusTransmissionsWithTheirClocks) {
  auto p = Ready();
  PostAction(*p, 90, kActTransmitStatus, 2);
  p->process_block(64);
  ASSERT_EQ(p->checks()->reports().size(), 1u);
  EXPECT_EQ(p->checks()->reports()[0].pin, 2);
  EXPECT_EQ(p->checks()->reports()[0].status, ST_STREAMING);
  EXPECT_EQ(p->checks()->reports()[0].clock, 90u);
  EXPECT_EQ(p->checks()->reports()[0].host_clock, 90u);
}

// A module that breaks a calling rule on command: the host must notice each.
TEST_F(HostModel, CatchesModulesThatBreakTheCallingRules) {
  constexpr int32_t kFromEvent = -1;       // the action, from an event
  constexpr int32_t kFromDispatcher = -2;  // the action, inside a dispatcher call
  struct Case {
    int32_t process;  // a process function to run, or where the action runs
    int32_t action;
    const char* expected;  // part of the violation text; null: none
  };
  const Case cases[] = {
      {kProcScale, 0, nullptr},
      {kProcWriteAfter, 0, "outside its stretch"},
      {kProcWriteBefore, 0, "outside its stretch"},
      {kProcWriteInput, 0, "(an input)"},
      {kProcMxcsr, 0, "floating-point control state"},
      {kProcX87, 0, "floating-point control state"},
      {kProcForeignRecord, 0, "not the module's own"},
      {kFromEvent, kActChangeMxcsr, "floating-point control state"},
      {kFromEvent, kActForeignRecord, "not the module's own"},
      {kFromEvent, kActWriteOutput, "event function: wrote element 0 of pin 2"},
      {kFromDispatcher, kActLog, nullptr},
      {kFromDispatcher, kActWriteOutput, "dispatcher: wrote element 0 of pin 2"},
      {kFromDispatcher, kActChangeMxcsr, "dispatcher: floating-point control state"},
  };
  for (const Case& c : cases) {
    auto p = Ready();
    if (c.process >= 0) {
      RunAction(*p, kActSelectProcess, c.process);
      p->call_process(8, 8);  // a stretch inside the block
    } else if (c.process == kFromEvent) {
      PostAction(*p, p->clock() + 3, c.action);
      p->process_block(64);
    } else {
      RunAction(*p, c.action);
    }
    const auto& v = p->violations();
    if (c.expected == nullptr) {
      EXPECT_TRUE(v.empty()) << c.process;
      continue;
    }
    ASSERT_EQ(v.size(), 1u) << c.process << "/" << c.action;
    EXPECT_NE(v[0].find(c.expected), std::string::npos) << v[0];
    // The host undid the damage: the next call is clean.
    if (c.process >= 0) RunAction(*p, kActSelectProcess, kProcScale);
    p->process_block(64);
    EXPECT_EQ(p->violations().size(), 1u) << c.process << "/" << c.action;
  }
}

TEST_F(HostModel, AZeroSampleBlockDeliversTheEventsDueAndCallsWithACountOf0) {
  auto p = Ready();  // clock 64
  PostAction(*p, 64, kActLog);
  PostAction(*p, 65, kActLog);  // not yet due
  p->process_block(0);
  ASSERT_EQ(Reports(*p, kOnEventData).size(), 1u);
  const auto s = Stretches(*p);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].start, 0);
  EXPECT_EQ(s[0].count, 0);
  EXPECT_EQ(s[0].clock, 64u);
  EXPECT_EQ(p->clock(), 64u);
  const auto seq = Sequence(*p);
  EXPECT_LT(std::find(seq.begin(), seq.end(), kOnEventData), std::find(seq.begin(), seq.end(), kProcess));

  // A sleeping module is not called, not even for zero samples.
  PostAction(*p, 64, kActSelectProcess, kProcSleep);
  p->process_block(64);  // delivers the event at 65 too
  ASSERT_TRUE(p->sleeping());
  p->checks()->clear_logs();
  p->process_block(0);
  EXPECT_TRUE(Stretches(*p).empty());
  EXPECT_TRUE(p->violations().empty());
}

// Address- and thread-checked builds keep the checker's own allocation functions.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TQ_ADDRESS_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TQ_ADDRESS_CHECKED 1
#endif

#if defined(__linux__) && !defined(TQ_ADDRESS_CHECKED)
// The test programs replace the allocation functions; a link that lost them
// would switch every allocation check off without a word.
TEST(HostAllocations, AreCountedInLinuxTestPrograms) { EXPECT_TRUE(tqhostlib::AllocationsCounted()); }
#endif

// Allocations of the module inside process and event calls, against what a
// pin change may make. (Windows module DLLs allocate from their own runtime,
// which the test program cannot count.)
TEST_F(HostModel, ReportsAllocationsBeyondWhatAPinChangeMayMake) {
  if (!tqhostlib::AllocationsCounted()) GTEST_SKIP() << "allocations are not counted in this program";
  enum Where { kInProcess, kInDataEvent, kOnPinChange, kInDispatcher };
  struct Case {
    const char* what;
    Where where;
    int32_t allocations;
    int32_t allowed;  // the configuration's pin_change_allocations
    const char* expected;  // part of the violation text; null: none
  };
  const Case cases[] = {
      // what                                where          made allowed expected
      {"process function allocates",         kInProcess,    1,   1,      "process function: 1 heap allocation(s), 0 allowed"},
      {"process function only logs",         kInProcess,    0,   0,      nullptr},
      {"data event allocates",               kInDataEvent,  1,   1,      "event function: 1 heap allocation(s), 0 allowed"},
      {"pin change, none allowed",           kOnPinChange,  1,   0,      "event function: 1 heap allocation(s), 0 allowed"},
      {"pin change, as allowed",             kOnPinChange,  1,   1,      nullptr},
      {"pin change, beyond the allowance",   kOnPinChange,  2,   1,      "event function: 2 heap allocation(s), 1 allowed"},
      {"dispatcher call allocates",          kInDispatcher, 3,   0,      nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tqhostlib::InstanceConfig config;
    config.pin_change_allocations = c.allowed;
    auto p = Ready(config);
    switch (c.where) {
      case kInProcess:
        RunAction(*p, kActSelectProcess, c.allocations > 0 ? kProcAllocate : kProcScale);
        p->process_block(64);  // the probe logs through the host, which allocates for its records
        break;
      case kInDataEvent:
        PostAction(*p, p->clock() + 3, kActAllocate, c.allocations);
        p->process_block(64);
        break;
      case kOnPinChange:
        RunAction(*p, kActAllocateOnPinChange, c.allocations);
        p->post_status(p->clock() + 3, 0, ST_STREAMING);
        p->process_block(64);
        break;
      case kInDispatcher:
        RunAction(*p, kActAllocate, c.allocations);
        break;
    }
    const auto& v = p->violations();
    if (c.expected == nullptr) {
      EXPECT_TRUE(v.empty()) << v.front();
    } else {
      ASSERT_EQ(v.size(), 1u);
      EXPECT_NE(v[0].find(c.expected), std::string::npos) << v[0];
    }
  }
}

TEST_F(HostModel, PinChangeAllocationsDeclaredForTheModulesName) {
  if (!tqhostlib::AllocationsCounted()) GTEST_SKIP() << "allocations are not counted in this program";
  struct Case {
    int32_t declared;
    bool violation;
  };
  for (const Case c : {Case{1, false}, Case{0, true}}) {
    tqhostlib::DeclarePinChangeAllocations("Frame Probe", c.declared);
    auto p = Ready();  // pin_change_allocations left at -1
    RunAction(*p, kActAllocateOnPinChange, 1);
    p->post_status(p->clock(), 0, ST_STREAMING);
    p->process_block(64);
    EXPECT_EQ(p->violations().size(), c.violation ? 1u : 0u) << "declared " << c.declared;
  }
  tqhostlib::DeclarePinChangeAllocations("Frame Probe", 0);
}

TEST_F(HostModel, CatchesAHostCallWithAnotherInstancesRecord) {
  auto first = Ready();
  auto second = Ready();
  RunAction(*second, kActSelectProcess, kProcOtherInstance);
  second->process_block(64);
  ASSERT_EQ(second->violations().size(), 1u);
  EXPECT_NE(second->violations()[0].find("another instance"), std::string::npos);
  EXPECT_TRUE(first->violations().empty());
}

// A sleeping module's outputs hold the last value it wrote, with the call
// checks and on the lean path alike: a whole block asleep, then an event at
// element 44 that wakes the module for the rest of the block (the probe's
// sleeping function asks to sleep again on every call).
TEST_F(HostModel, HeldOutputsOfASleepingModuleWithAndWithoutChecks) {
  constexpr float kUnwritten = 123.0f;
  for (const bool checks : {true, false}) {
    SCOPED_TRACE(checks ? "checked" : "lean");
    tqhostlib::InstanceConfig config;
    config.checks = checks;
    config.hold_outputs = true;
    auto p = MakeProbe(*library, kTableTypes, config);
    EXPECT_EQ(p->checks() != nullptr, checks);
    int32_t out = -1;
    for (int32_t i = 0; i < p->pin_count() && out < 0; ++i) {
      if (p->pin(i).is_audio() && p->pin(i).is_output()) out = i;
    }
    ASSERT_GE(out, 0);
    p->process_block(64);
    PostAction(*p, 64, kActSelectProcess, kProcSleep);
    p->process_block(64);
    const float last = p->buffer(out)[63];
    p->fill(out, kUnwritten);
    p->process_block(64);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(tqtest::Bits(p->buffer(out)[k]), tqtest::Bits(last)) << k;
    PostAction(*p, 192 + 44, kActLog);
    p->fill(out, kUnwritten);
    p->process_block(64);
    for (int k = 0; k < 44; ++k) ASSERT_EQ(tqtest::Bits(p->buffer(out)[k]), tqtest::Bits(last)) << k;
    for (int k = 44; k < 64; ++k) ASSERT_NE(p->buffer(out)[k], kUnwritten) << k;
    EXPECT_EQ(p->slept_samples(), 64 + 44);
    EXPECT_TRUE(p->sleeping());
    EXPECT_TRUE(p->violations().empty());
  }
}

// The call logs keep their first entries and count the rest, until cleared.
TEST_F(HostModel, CallLogsAreBoundedAndCountWhatTheyDrop) {
  auto p = Ready();
  const size_t capacity = tqhostlib::CallChecks::kLogCapacity;
  for (size_t i = 0; i < capacity + 10; ++i) p->call_process(0, 0);
  const auto& calls = p->checks()->process_calls();
  EXPECT_EQ(calls.size(), capacity);
  EXPECT_EQ(calls.dropped(), 10);
  p->checks()->clear_logs();
  EXPECT_TRUE(p->checks()->process_calls().empty());
  EXPECT_EQ(p->checks()->process_calls().dropped(), 0);
  p->call_process(0, 0);
  EXPECT_EQ(p->checks()->process_calls().size(), 1u);
}

}  // namespace
