// The host calls process and event functions as plain C functions; on i686 Windows (under wine) this proves TQ_CDECL.
#include <gtest/gtest.h>

#include "probe/probe_host.h"

namespace {

using namespace probe;
using FrameCalling = ProbeTest;

// The record's process_function called directly as void(void*, int32_t, int32_t),
// as every host does: start, count and `this` arrive, and the process function
// reads members at several offsets of a class derived twice from the frame.
TEST_P(FrameCalling, PlainCallReachesTheProcessFunction) {
  auto p = Make();
  auto* rec = static_cast<TQModuleRecord*>(p->record());
  for (int i = 0; i < 64; ++i) p->buffer(0)[i] = static_cast<float>(i);
  p->fill(2, -1.0f);
  p->checks()->clear_logs();
  TQProcessFunction f = rec->process_function;
  f(rec->object, 5, 7);
  f(rec->object, 40, 3);
  const auto calls = Reports(*p, kProcess);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].index, 5);
  EXPECT_EQ(calls[0].value, 7);
  EXPECT_EQ(calls[1].index, 40);
  EXPECT_EQ(calls[1].value, 3);
  for (const auto& t : Reports(*p, kThis)) EXPECT_EQ(t.ptr, reinterpret_cast<uintptr_t>(rec->object));
  for (int i = 0; i < 64; ++i) {
    const bool written = (i >= 5 && i < 12) || (i >= 40 && i < 43);
    // 2 * i + 0.25 computed in double: exact for these values.
    EXPECT_EQ(p->buffer(2)[i], written ? static_cast<float>(2.0 * i + 0.25) : -1.0f) << i;
  }
}

TEST_P(FrameCalling, VirtualProcessFunctionAndEventFunction) {
  auto p = Make();
  auto* rec = static_cast<TQModuleRecord*>(p->record());
  p->fill(0, 0.5f);
  // Switch through the event function, called directly at the host's clock.
  TQEvent e{};
  e.time_stamp = p->clock();
  e.event_type = EV_DATA;
  e.int_parm1 = kActSelectProcess;
  e.int_parm2 = kProcVirtual;
  rec->event_function(rec->object, &e);
  ASSERT_NE(rec->process_function, nullptr);
  rec->process_function(rec->object, 2, 4);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(p->buffer(2)[i], 1.5f) << i;
  EXPECT_EQ(p->buffer(2)[1], 0.0f);
  EXPECT_EQ(p->buffer(2)[6], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Versions, FrameCalling, ::testing::Values(2230, 2120), VersionName);

}  // namespace
