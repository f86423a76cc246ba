// Pin set-up from the descriptions and the host's pin count, the frame's value slots, and pin operations.
#include <gtest/gtest.h>

#include "probe/probe_host.h"

namespace {

using namespace probe;
using FramePins = ProbeTest;

// One kActProbePin answer: the report's value becomes datatype, its ptr becomes kind and its opt
// becomes value.
struct PinView {
  int32_t datatype;  // -100: no such pin
  int32_t kind;      // VariableKind
  float value;
};

// Asks the probe about every pin index in [0, n) and collects the answers.
std::vector<PinView> Probe(tqhostlib::Instance& p, int32_t n) {
  // The logs are cleared first so that only this walk's reports are collected. Each index gives
  // one report, including indexes with no pin, so the result has n entries.
  p.checks()->clear_logs();
  for (int32_t i = 0; i < n; ++i) RunAction(p, kActProbePin, i);
  std::vector<PinView> out;
  for (const auto& r : Reports(p, kProbePin)) {
    out.push_back({r.value, static_cast<int32_t>(r.ptr), r.opt});
  }
  return out;
}

// Description numbers the frame fetched during MOD_OPEN.
std::vector<int32_t> FetchedAtOpen(tqhostlib::Instance& p) {
  std::vector<int32_t> out;
  bool in_open = false;
  for (const auto& c : p.checks()->calls()) {
    // The window opens at the pin-count query and closes at the probe's logged open. If the pin
    // count is asked again, the window reopens.
    if (c.opcode == HC_GET_PIN_COUNT) in_open = true;
    if (c.opcode == kLogOpcode + kOpen) in_open = false;
    // The logged call's index is the description number that was fetched.
    if (in_open && c.opcode == kLogOpcode + kGetPinProperties) out.push_back(c.index);
  }
  return out;
}

// Short alias used to build the expected kind values below.
constexpr int32_t kMember = kModuleMember;

TEST_P(FramePins, FourDescriptionsFourPins) {
  auto p = Make(kTableFour);
  // Description 4 is asked for (and refused) before the walk stops.
  EXPECT_EQ(FetchedAtOpen(*p), (std::vector<int32_t>{0, 1, 2, 3, 4, 3}));
  const auto pins = Probe(*p, 5);
  ASSERT_EQ(pins.size(), 5u);
  const PinView expected[] = {
      {DT_FSAMPLE, kMember + kMemberInA, 0},
      {DT_ENUM, kMember + kMemberMode, 0},
      {DT_FLOAT, kMember + kMemberLevel, 0},
      {DT_BOOL, kMember + kMemberFlag, 0},
      {-100, 0, 0},  // beyond the array: null
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(pins[i].datatype, expected[i].datatype) << i;
    EXPECT_EQ(pins[i].kind, expected[i].kind) << i;
  }
}

TEST_P(FramePins, HostCountBelowDescriptionsStopsTheWalk) {
  tqhostlib::InstanceConfig config;
  // The host offers fewer pins than the table's four descriptions.
  config.pin_count = 2;
  auto p = Make(kTableFour, config);
  // Descriptions 0 and 1 make the pins; description 2 is fetched, finds the
  // pins all taken and ends the walk; then description 1 again for the
  // duplication rule. Description 3 is never asked for.
  EXPECT_EQ(FetchedAtOpen(*p), (std::vector<int32_t>{0, 1, 2, 1}));
  const auto pins = Probe(*p, 3);
  EXPECT_EQ(pins[0].datatype, DT_FSAMPLE);
  EXPECT_EQ(pins[1].datatype, DT_ENUM);
  EXPECT_EQ(pins[2].datatype, -100);
}

TEST_P(FramePins, DuplicateLastFillsTheHostsCount) {
  tqhostlib::InstanceConfig config;
  // The table has fewer descriptions than the five pins the host asks for. Pins 2 to 4 are filled
  // with copies of the last description.
  config.pin_count = 5;
  auto p = Make(kTableDuplicate, config);
  const auto pins = Probe(*p, 6);
  EXPECT_EQ(pins[0].kind, kMember + kMemberInA);
  EXPECT_EQ(pins[1].kind, kMember + kMemberLevel);
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(pins[i].datatype, DT_FLOAT) << i;
    EXPECT_EQ(pins[i].kind, kOwnStorage) << i;  // copies without module variable
    EXPECT_EQ(pins[i].value, 0.0f) << i;
  }
  // Index 5 lies beyond the host's count of 5, so there is no pin there.
  EXPECT_EQ(pins[5].datatype, -100);
  // Status changes reach the copies.
  p->checks()->clear_logs();
  // Pin 4 is the last copy. A notification reaching it shows that copies are wired to the status
  // path.
  p->post_status(p->clock(), 4, ST_STREAMING);
  p->process_block(1);
  const auto changes = Reports(*p, kOnPinStatusChange);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().index, 4);
  EXPECT_EQ(changes.back().value, ST_STREAMING);
  EXPECT_TRUE(p->violations().empty());
}

TEST_P(FramePins, UiCommunicationPinShiftsLaterPinsIn2230Only) {
  struct Case {
    int32_t table;
    bool skipped_in_2230;
  };
  for (const Case c : {Case{kTableUiMiddle, true}, Case{kTableUiDual, false}}) {
    auto p = Make(c.table);
    // Only the kTableUiMiddle table under version 2230 drops its UI pin. kTableUiDual keeps all
    // four pins in both versions.
    const bool skipped = c.skipped_in_2230 && version() == 2230;
    ASSERT_EQ(p->pin_count(), skipped ? 3 : 4);
    const auto pins = Probe(*p, 4);
    std::vector<int32_t> kinds;
    // A missing pin is stored as -100 in place of its kind, so the whole vector compares against
    // expected in one check.
    for (const auto& v : pins) kinds.push_back(v.datatype == -100 ? -100 : v.kind);
    const std::vector<int32_t> expected =
        skipped ? std::vector<int32_t>{kMember + kMemberInA, kMember + kMemberMode, kMember + kMemberOut, -100}
                : std::vector<int32_t>{kMember + kMemberInA, kMember + kMemberLevel, kMember + kMemberMode,
                                       kMember + kMemberOut};
    EXPECT_EQ(kinds, expected) << c.table;
  }
}

TEST_P(FramePins, SkippedLastDescriptionIsNotDuplicated) {
  tqhostlib::InstanceConfig config;
  config.pin_count = 4;
  // The host asks for four pins, more than the table's descriptions. The last description is the
  // UI pin.
  auto p = Make(kTableUiLastDuplicate, config);
  const auto pins = Probe(*p, 4);
  EXPECT_EQ(pins[0].kind, kMember + kMemberInA);
  if (version() == 2230) {
    // The UI pin is skipped and with it the duplication: pins 1 to 3 stay unset.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(pins[i].kind, kNoVariable) << i;
    // ... and a status change on them is ignored, not a crash.
    p->process_block(1);  // the initial reports
    p->checks()->clear_logs();
    for (int i = 1; i < 4; ++i) p->post_status(p->clock(), i, ST_STREAMING);
    // This also checks that a module call on unset pin 2 sends no status report to the host.
    RunAction(*p, kActTransmitStatus, 2);
    p->process_block(1);
    EXPECT_TRUE(Reports(*p, kOnPinStatusChange).empty());
    EXPECT_TRUE(p->checks()->reports().empty());
  } else {
    EXPECT_EQ(pins[1].kind, kMember + kMemberMode);
    for (int i = 2; i < 4; ++i) {
      EXPECT_EQ(pins[i].datatype, DT_ENUM) << i;
      EXPECT_EQ(pins[i].kind, kOwnStorage) << i;
    }
  }
  EXPECT_TRUE(p->violations().empty());
}

TEST_P(FramePins, FrameStorageByDataType) {
  auto p = Make(kTableTypes);
  const auto pins = Probe(*p, 11);
  // DT_INT pins get frame storage only under 2230. Under 2120 they have no variable.
  const int32_t int_kind = version() == 2230 ? kOwnStorage : kNoVariable;
  const PinView expected[] = {
      {DT_FSAMPLE, kMember + kMemberInA, 0}, {DT_FSAMPLE, kOwnStorage, 0},
      {DT_FSAMPLE, kMember + kMemberOut, 0}, {DT_ENUM, kOwnStorage, 0},
      {DT_BOOL, kOwnStorage, 0},             {DT_FLOAT, kOwnStorage, 0},
      {DT_INT, int_kind, 0},                 {DT_TEXT, kNoVariable, 0},
      {3, kNoVariable, 0},                   {DT_ENUM, kMember + kMemberMode, 0},
      {DT_FLOAT, kMember + kMemberLevel, 0},
  };
  ASSERT_EQ(pins.size(), 11u);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(pins[i].datatype, expected[i].datatype) << i;
    EXPECT_EQ(pins[i].kind, expected[i].kind) << i;
    EXPECT_EQ(pins[i].value, 0.0f) << i;
  }
}

TEST_P(FramePins, AudioPinWithoutVariableAsksForItsBufferOnce) {
  auto p = Make(kTableTypes);
  int asked = 0;
  // These are the calls logged while Make opened the module, so this counts the buffer requests
  // made during set-up.
  for (const auto& c : p->checks()->calls()) {
    if (c.opcode == HC_GET_PIN_BUFFER) {
      ++asked;
      EXPECT_EQ(c.index, 1);
    }
  }
  EXPECT_EQ(asked, 1);
  p->checks()->clear_logs();
  RunAction(*p, kActProbePin, 1);
  const auto held = Reports(*p, kPinBuffer);
  ASSERT_EQ(held.size(), 1u);
  // The pointer the frame keeps is the host's own buffer for pin 1.
  EXPECT_EQ(held[0].ptr, reinterpret_cast<uintptr_t>(p->buffer(1)));
  // And it reads the sample through that buffer.
  p->buffer(1)[5] = 0.75f;
  PostAction(*p, 5, kActReadSample, 1);
  p->process_block(8);
  const auto s = Reports(*p, kSample);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].opt, 0.75f);
  // The read during the block uses the buffer fetched at set-up. It asks the host for no new
  // buffer.
  EXPECT_EQ(CountHostCalls(*p, HC_GET_PIN_BUFFER), 0);
}

TEST_P(FramePins, OneOffSeenOnlyInsideTheNotificationStreamingStays) {
  auto p = Make(kTableTypes);
  p->run(64);  // the initial reports
  p->checks()->clear_logs();
  // Pin 0 gets a one-off status at +3 and is probed at +4. Pin 1 gets streaming at +5 and is
  // probed at +6 and again at +30.
  p->post_status(p->clock() + 3, 0, ST_ONE_OFF);
  PostAction(*p, p->clock() + 4, kActProbePin, 0);
  p->post_status(p->clock() + 5, 1, ST_STREAMING);
  PostAction(*p, p->clock() + 6, kActProbePin, 1);
  PostAction(*p, p->clock() + 30, kActProbePin, 1);
  p->process_block(64);
  const auto changes = Reports(*p, kOnPinStatusChange);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].index, 0);
  EXPECT_EQ(changes[0].value, ST_ONE_OFF);
  EXPECT_EQ(changes[1].value, ST_STREAMING);
  const auto statuses = Reports(*p, kPinStatus);
  ASSERT_EQ(statuses.size(), 3u);
  // Probed after its notification, pin 0 reads ST_STATIC: the one-off status was only visible
  // inside the notification. Pin 1 still reads streaming 24 samples later.
  EXPECT_EQ(statuses[0].value, ST_STATIC);
  EXPECT_EQ(statuses[1].value, ST_STREAMING);
  EXPECT_EQ(statuses[2].value, ST_STREAMING);
  EXPECT_TRUE(p->violations().empty());
}

TEST_P(FramePins, TransmittingLeavesTheOwnStatus) {
  auto p = Make(kTableTypes);
  p->checks()->clear_logs();
  p->set_clock(500);
  // At 507 the module transmits a streaming status on pin 2. At 509 it sets a one-off status
  // stamped with the clock. Both reach the host with their own clocks.
  PostAction(*p, 507, kActTransmitStatus, 2);
  PostAction(*p, 509, kActSetClockStatus, 2);
  p->process_block(16);
  ASSERT_EQ(p->checks()->reports().size(), 2u);
  EXPECT_EQ(p->checks()->reports()[0].pin, 2);
  EXPECT_EQ(p->checks()->reports()[0].status, ST_STREAMING);
  EXPECT_EQ(p->checks()->reports()[0].clock, 507u);
  EXPECT_EQ(p->checks()->reports()[1].status, ST_ONE_OFF);
  EXPECT_EQ(p->checks()->reports()[1].clock, 509u);
  // Transmitting changes only what the host sees. The pin's own status still reads ST_STATIC.
  for (const auto& s : Reports(*p, kPinStatus)) EXPECT_EQ(s.value, ST_STATIC);
}

TEST_P(FramePins, EventsForMissingPinsOrWithoutPinsAreIgnored) {
  // Pin indexes the module does not have, and host pins beyond the descriptions.
  tqhostlib::InstanceConfig config;
  config.pin_count = 14;  // 11 descriptions
  auto p = Make(kTableTypes, config);
  p->process_block(1);  // the initial reports
  p->checks()->clear_logs();
  // 11 and 13 are host pins with no description behind them. 14, 99 and -1 are outside the host's
  // range of 0 to 13.
  for (intptr_t pin : {intptr_t{11}, intptr_t{13}, intptr_t{14}, intptr_t{99}, intptr_t{-1}}) {
    TQEvent e{};
    e.time_stamp = p->clock();
    e.event_type = EV_PIN_STATUS;
    e.int_parm1 = ST_STREAMING;
    e.ptr_parm = pin;
    p->post_event(e);
  }
  RunAction(*p, kActTransmitStatus, 12);  // a module call on an unset pin does nothing
  p->process_block(4);
  EXPECT_TRUE(Reports(*p, kOnPinStatusChange).empty());
  EXPECT_TRUE(p->checks()->reports().empty());

  // No pins at all (host pin count 0), and before open: every event is ignored.
  config.pin_count = 0;
  auto none = Make(kTableTypes, config);
  // The last argument false leaves this instance unopened.
  auto closed = Make(kTableTypes, {}, false);
  for (tqhostlib::Instance* q : {none.get(), closed.get()}) {
    q->checks()->clear_logs();
    auto* rec = static_cast<TQModuleRecord*>(q->record());
    // The event function is called directly, with no host queue in between. EV_DATA carries
    // kActProbePin, so a handled event would produce a report.
    for (int32_t type : {int32_t{EV_PIN_STATUS}, int32_t{EV_DATA}, int32_t{EV_RUN_FUNCTION}, int32_t{7}}) {
      TQEvent e{};
      e.event_type = type;
      e.int_parm1 = kActProbePin;
      rec->event_function(rec->object, &e);
    }
    EXPECT_TRUE(Reports(*q, kOnPinStatusChange).empty());
    EXPECT_TRUE(Reports(*q, kOnEventData).empty());
  }
}

TEST_P(FramePins, GetValueFloatReadsTheElementOfTheClock) {
  auto p = Make(kTableTypes);
  // Stamps 1003 and 1063 sit 3 and 63 samples into the block that starts at 1000. They read 3.5
  // and 63.5.
  p->set_clock(1000);
  for (int i = 0; i < 64; ++i) p->buffer(0)[i] = static_cast<float>(i) + 0.5f;
  PostAction(*p, 1003, kActReadSample, 0);
  PostAction(*p, 1063, kActReadSample, 0);
  p->checks()->clear_logs();
  p->process_block(64);
  const auto s = Reports(*p, kSample);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].opt, 3.5f);
  EXPECT_EQ(s[1].opt, 63.5f);
  // Start clock first, then the sample clock.
  std::vector<int32_t> order;
  // This looks for a start-clock query made outside processing that is later followed by a
  // sample-clock query, and stops at the first such pair.
  for (const auto& c : p->checks()->calls()) {
    if (c.opcode == HC_GET_BUFFER_START_CLOCK && !c.in_process) order.push_back(c.opcode);
    if (c.opcode == HC_GET_SAMPLE_CLOCK && !order.empty() && order.back() == HC_GET_BUFFER_START_CLOCK) {
      order.push_back(c.opcode);
      break;
    }
  }
  EXPECT_EQ(order, (std::vector<int32_t>{HC_GET_BUFFER_START_CLOCK, HC_GET_SAMPLE_CLOCK}));
}

INSTANTIATE_TEST_SUITE_P(Versions, FramePins, ::testing::Values(2230, 2120), VersionName);

}  // namespace

namespace {

// A bare host whose two clocks can disagree, which the host library never lets happen.
struct ClockHost {
  // Returned for HC_GET_SAMPLE_CLOCK. It is set apart from start so the two can be made to
  // disagree.
  uint32_t now = 0;
  uint32_t start = 0;
  // Handed out for every pin-buffer request. Element k holds k.
  float buffer[16] = {};
  // The values the probe logs through kSample, in order.
  std::vector<float> samples;
};
// A global, because the callback ignores its context argument and reads its state from here.
ClockHost g_clock_host;

intptr_t ClockHostCallback(void*, int32_t opcode, int32_t, int32_t, void*, float opt) {
  switch (opcode) {
    // The host offers three pins.
    case HC_GET_PIN_COUNT: return 3;
    case HC_GET_SAMPLE_CLOCK: return static_cast<intptr_t>(g_clock_host.now);
    case HC_GET_BUFFER_START_CLOCK: return static_cast<intptr_t>(g_clock_host.start);
    case HC_GET_PIN_BUFFER: return reinterpret_cast<intptr_t>(g_clock_host.buffer);
    case kLogOpcode + kSample: g_clock_host.samples.push_back(opt); return 0;
    default: return 0;
  }
}

// The read index is now - start, clamped to [0, 15] for a 16-sample block. In the wrap case, 2 -
// 0xFFFFFFF8 in 32-bit unsigned arithmetic is 10, so element 10 is read.
TEST_P(FramePins, GetValueFloatStaysInsideTheBlockWhenTheClocksDisagree) {
  struct Case {
    uint32_t start, now;
    float expected;  // buffer[k] holds k
  };
  const Case cases[] = {
      {1000, 1003, 3.0f},         // the normal case: element now - start
      {1000, 1015, 15.0f},        // the block's last element
      {1000, 1016, 15.0f},        // one past the block: clamped
      {1000, 900, 0.0f},          // before the block: clamped
      {1000, 5000000, 15.0f},
      {0xFFFFFFF8u, 2, 10.0f},    // across the 32-bit wrap
  };
  g_clock_host = ClockHost();
  for (int k = 0; k < 16; ++k) g_clock_host.buffer[k] = static_cast<float>(k);
  // The module is built straight from the library, with index 0, type 1 and ClockHostCallback,
  // without the host library.
  auto* rec = static_cast<TQModuleRecord*>(library->make_module()(0, 1, &ClockHostCallback, 0));
  ASSERT_NE(rec, nullptr);
  // A block size of 16 sets the upper clamp at element 15.
  rec->dispatcher(rec, MOD_SET_BLOCK_SIZE, 0, 16, nullptr, 0.0f);
  TQPinProperties props{};
  // Description 0's variable_ptr points at the module's buffer pointer. Storing the host buffer
  // there before MOD_OPEN gives pin 0 its samples.
  ASSERT_EQ(rec->dispatcher(rec, MOD_GET_PIN_PROPERTIES, 0, 0, &props, 0.0f), 1);
  float* address = g_clock_host.buffer;
  *static_cast<float**>(props.variable_ptr) = address;
  rec->dispatcher(rec, MOD_OPEN, 0, 0, nullptr, 0.0f);
  for (const Case& c : cases) {
    g_clock_host.start = c.start;
    g_clock_host.now = c.now;
    TQEvent e{};
    // Each read is stamped at the case's now and asks for pin 0 through int_parm2.
    e.time_stamp = c.now;
    e.event_type = EV_DATA;
    e.int_parm1 = kActReadSample;
    e.int_parm2 = 0;
    rec->event_function(rec->object, &e);
  }
  ASSERT_EQ(g_clock_host.samples.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < g_clock_host.samples.size(); ++i) {
    EXPECT_EQ(g_clock_host.samples[i], cases[i].expected) << i;
  }
  // Close answers 1 after reads that were clamped.
  EXPECT_EQ(rec->dispatcher(rec, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

}  // namespace
