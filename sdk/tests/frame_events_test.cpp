// Time-stamped events in the frame: data events, delayed calls, process-function switching.
#include <gtest/gtest.h>

#include "probe/probe_host.h"

namespace {

using namespace probe;
using FrameEvents = ProbeTest;

// Each case's int_parm2 should come back as its low 16 bits read as a signed value. 0x12345 keeps
// 0x2345, 0x18000 keeps 0x8000 (which is -32768), and 0x10000 keeps 0. The report must carry that
// value in index, int_parm1 in value and the time stamp in ptr.
TEST_P(FrameEvents, DataEventHandsOnTheLow16BitsSigned) {
  struct Case {
    int32_t parm2;
    int32_t extra;
  };
  const Case cases[] = {{0x12345, 0x2345}, {0x18000, -32768}, {0x7FFF, 32767}, {-1, -1}, {0x10000, 0}};
  auto p = Make();
  // The clock is at 70 and every event is stamped 77, so all of them fall inside the 16-sample
  // block processed below.
  p->set_clock(70);
  p->checks()->clear_logs();
  for (const Case& c : cases) {
    TQEvent e{};
    e.time_stamp = 77;
    e.event_type = EV_DATA;
    e.int_parm1 = 0x5000;  // no action
    e.int_parm2 = c.parm2;
    p->post_event(e);
  }
  p->process_block(16);
  const auto data = Reports(*p, kOnEventData);
  // There is one report per posted event, in posting order, so data[i] lines up with cases[i].
  ASSERT_EQ(data.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].index, cases[i].extra) << i;
    EXPECT_EQ(data[i].value, 0x5000);
    EXPECT_EQ(data[i].ptr, 77u);
  }
}

TEST_P(FrameEvents, UnknownEventTypesAreIgnored) {
  auto p = Make();
  p->run(16);
  p->checks()->clear_logs();
  // None of these types is handled by the frame. Each one carries a streaming status as its
  // payload, so a type that was wrongly routed would show up as a data report or a status change.
  for (int32_t type : {1, 3, 20, 22, 255, -1}) {
    TQEvent e{};
    e.time_stamp = p->clock();
    e.event_type = type;
    e.ptr_parm = 0;
    e.int_parm1 = ST_STREAMING;
    p->post_event(e);
  }
  p->process_block(4);
  EXPECT_TRUE(Reports(*p, kOnEventData).empty());
  EXPECT_TRUE(Reports(*p, kOnPinStatusChange).empty());
}

TEST_P(FrameEvents, DelayedCallsRunAtTheirClockOnThisObject) {
  auto p = Make();
  // The module object's address comes from the record. Every delayed callback must report this
  // same address as its ptr.
  const auto* rec = static_cast<const TQModuleRecord*>(p->record());
  const uintptr_t self = reinterpret_cast<uintptr_t>(rec->object);
  p->set_clock(200);
  p->checks()->clear_logs();
  PostAction(*p, 200, kActRunDelayed, 0);          // at the current clock
  PostAction(*p, 201, kActRunDelayed, 10);         // ten samples later
  PostAction(*p, 202, kActRunDelayedVirtual, 3);   // a virtual member: the override runs
  PostAction(*p, 203, kActPostVirtualByOffset, 2); // posted with the virtual-table form
  p->process_block(32);
  const auto plain = Reports(*p, kDelayed);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].value, 200);
  // 211 is the posting clock 201 plus the delay of 10.
  EXPECT_EQ(plain[1].value, 211);
  for (const auto& d : plain) EXPECT_EQ(d.ptr, self);
  const auto virt = Reports(*p, kVirtualDelayed);
  ASSERT_EQ(virt.size(), 2u);
  for (const auto& v : virt) {
    EXPECT_EQ(v.value, 2);  // FrameProbe's override, not ProbeBase's
    EXPECT_EQ(v.ptr, self);
  }
  // Both virtual calls land at clock 205: 202 + 3 and 203 + 2.
  EXPECT_EQ(virt[0].clock, 205u);
  EXPECT_EQ(virt[1].clock, 205u);
  // Every delayed call went to the host as HC_ADD_EVENT with an EV_RUN_FUNCTION.
  EXPECT_EQ(CountHostCalls(*p, HC_ADD_EVENT), 4);
  EXPECT_TRUE(p->violations().empty());
}

TEST_P(FrameEvents, RunFunctionPostedByTheHost) {
  auto p = Make();
  p->checks()->clear_logs();
  // The probe reports the address of its delayed-call function, and that address is then posted as
  // the run-function pointer.
  RunAction(*p, kActReportAddress);
  const auto address = Reports(*p, kAddress);
  ASSERT_EQ(address.size(), 1u);
  TQEvent e{};
  e.time_stamp = p->clock() + 5;
  e.event_type = EV_RUN_FUNCTION;
  e.ptr_parm = static_cast<intptr_t>(address[0].ptr);
  p->post_event(e);
  p->process_block(16);
  const auto d = Reports(*p, kDelayed);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].value, 5);
  // A null address does nothing.
  e.ptr_parm = 0;
  p->post_event(e);
  p->process_block(16);
  // The count stays at the single call from the first post.
  EXPECT_EQ(Reports(*p, kDelayed).size(), 1u);
}

TEST_P(FrameEvents, SwitchingTheSameFunctionTwiceTellsTheHostOnce) {
  auto p = Make();
  EXPECT_EQ(p->checks()->process_function_changes(), 1);  // the probe selects process_scale at open
  p->checks()->clear_logs();
  // Clock 0 is a real switch, clock 8 selects the function that is already current, and clock 9
  // switches back. That gives two changes in total.
  PostAction(*p, 0, kActSelectTwice, kProcVirtual);
  PostAction(*p, 8, kActSelectTwice, kProcVirtual);
  PostAction(*p, 9, kActSelectTwice, kProcScale);
  p->process_block(16);
  // The counter was cleared with the logs, so the one change made at open is not counted again
  // here.
  EXPECT_EQ(p->checks()->process_function_changes(), 2);
  EXPECT_EQ(CountHostCalls(*p, HC_PROCESS_FUNCTION_CHANGED), 2);
  // The switch takes effect with the next stretch: 0-8 virtual (x3), 9-15 scale.
  for (int i = 0; i < 16; ++i) p->buffer(0)[i] = 1.0f;
  // From clock 16 the virtual function triples the input, so each 1.0 gives 3.0. From clock 20 the
  // scale function gives kGain + kOffset. Only buffer indexes 0 to 3 run virtual.
  PostAction(*p, 16, kActSelectProcess, kProcVirtual);
  PostAction(*p, 20, kActSelectProcess, kProcScale);
  p->process_block(16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(p->buffer(2)[i], i < 4 ? 3.0f : kGain + kOffset) << i;
  }
  EXPECT_TRUE(p->violations().empty());
}

// Each test runs once for 2230 and once for 2120, and VersionName names the runs.
INSTANTIATE_TEST_SUITE_P(Versions, FrameEvents, ::testing::Values(2230, 2120), VersionName);

}  // namespace
