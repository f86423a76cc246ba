// The host library's single-entry support, seen from a probe module: values of each type, event order, block limits.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "single_entry_probe.h"
#include "tqhost/instance.h"
#include "tqhost/single_entry_instance.h"
#include "tqtest/paths.h"

namespace {

using namespace seprobe;

// One thing the probe reported, or a text value it passed on (code kText).
struct Seen {
  int32_t code;
  int32_t index;
  int32_t value;
  uint32_t word;
};
constexpr int32_t kText = 100;  // HC_OP_2: index: pin; value: the event's int_parm2

bool operator==(const Seen& a, const Seen& b) {
  return a.code == b.code && a.index == b.index && a.value == b.value && a.word == b.word;
}
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{code " << s.code << ", index " << s.index << ", value " << s.value << ", word " << s.word << "}";
}

uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}
int32_t FloatWord(float f) { return static_cast<int32_t>(FloatBits(f)); }

// What the probe reports for one EV_PIN_STATUS event handled at `clock`.
std::vector<Seen> PinEvent(uint32_t stamp, uint32_t clock, int32_t pin, int32_t status, int32_t value,
                           uint32_t stored) {
  std::vector<Seen> out = {{kEvent, EV_PIN_STATUS, status, stamp}, {kEventValue, pin, value, clock}};
  if (pin == kLabel) out.push_back({kText, pin, value, 0});
  out.push_back({kPinChange, pin, status, stored});
  return out;
}

Seen Process(int32_t start, int32_t count, uint32_t clock) { return {kProcess, start, count, clock}; }

void Append(std::vector<Seen>& to, const std::vector<Seen>& more) { to.insert(to.end(), more.begin(), more.end()); }

class SingleEntryHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library = tqhostlib::Library::Load(tqtest::TestModulePath("single_entry_probe"), &error);
    ASSERT_NE(library, nullptr) << error;
    ASSERT_EQ(library->kind(), tqhostlib::EntryKind::SingleEntry);
  }
  std::unique_ptr<tqhostlib::Instance> Open(int32_t block, uint32_t clock = 0, bool initial_reports = false,
                                         bool reverse = false) {
    tqhostlib::InstanceConfig config;
    config.block_size = block;
    config.initial_reports = initial_reports;
    config.reverse_initial_reports = reverse;
    auto x = tqhostlib::Instance::Create(*library, config);
    EXPECT_NE(x, nullptr);
    if (!x) return x;
    x->set_clock(clock);
    x->open();
    return x;
  }
  // Everything the probe reported since the last clear, in order.
  static std::vector<Seen> Reported(const tqhostlib::Instance& x) {
    std::vector<Seen> out;
    for (const tqhostlib::HostCall& c : x.checks()->calls()) {
      const uint32_t word = static_cast<uint32_t>(c.ptr);
      if (c.opcode > kLogOpcode && c.opcode <= kLogOpcode + kProcess) {
        out.push_back({c.opcode - kLogOpcode, c.index, c.value, word});
      } else if (c.opcode == HC_OP_2) {
        out.push_back({kText, c.index, c.value, 0});
      }
    }
    return out;
  }
  std::unique_ptr<tqhostlib::Library> library;
};

// The host's first reports send every input's default, read from the
// variable it wrote at open, in index order (or reversed) at the open clock.
TEST_F(SingleEntryHost, InitialReportsCarryTheDefaults) {
  struct Expected { int32_t pin; int32_t value; uint32_t stored; };
  const Expected defaults[] = {
      {kIn, 0, 0},
      {kChoice, 1, 1},
      {kSwitch, 0, 0},
      {kLevel, FloatWord(0.5f), FloatBits(0.5f)},
      {kCount, 3, 3},  // written by the host at open, never by the frame
      {kLabel, 0, 0},
  };
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reversed" : "in index order");
    auto x = Open(16, 100, true, reverse);
    x->process_block(16);
    std::vector<Seen> expected;
    for (size_t k = 0; k < std::size(defaults); ++k) {
      const Expected& d = defaults[reverse ? std::size(defaults) - 1 - k : k];
      Append(expected, PinEvent(100, 100, d.pin, ST_STATIC, d.value, d.stored));
    }
    expected.push_back(Process(0, 16, 100));
    EXPECT_EQ(Reported(*x), expected);
    EXPECT_TRUE(x->violations().empty());
  }
}

// A posted value reaches the probe in int_parm2 as its pin's type reads it,
// and the frame stores it by type (an int pin's variable keeps its default:
// the frame stores no ints).
TEST_F(SingleEntryHost, DeliversValuesOfEachType) {
  struct Case { int32_t pin; double value; int32_t parm; uint32_t stored; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {kChoice, 2.0, 2, 2},
      {kChoice, -2.0, -2, 0xFFFFFFFEu},
      {kChoice, 2.5, 3, 3},                        // rounded half away from zero
      {kChoice, -0.4, 0, 0},
      {kChoice, 40000.0, 40000 - 65536, static_cast<uint32_t>(40000 - 65536)},  // 16 bits kept
      {kSwitch, 1.0, 1, 1},
      {kSwitch, 0.0, 0, 0},
      {kSwitch, 0.25, 1, 1},
      {kSwitch, -7.0, 1, 1},
      {kLevel, 0.25, FloatWord(0.25f), FloatBits(0.25f)},
      {kLevel, -1e30, FloatWord(-1e30f), FloatBits(-1e30f)},
      {kLevel, 0.1, FloatWord(0.1f), FloatBits(0.1f)},  // rounded to float
      {kLevel, 1e300, 0x7F800000, 0x7F800000u},          // beyond float: infinity
      {kLevel, nan, 0x7FC00000, 0x7FC00000u},
      {kCount, 7.0, 7, 3},
      {kCount, -123456.0, -123456, 3},
      {kCount, 2.5, 3, 3},
      {kCount, -2.5, -3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pin " << c.pin << " value " << c.value);
    auto x = Open(16);
    x->post_value(5, c.pin, c.value, ST_ONE_OFF);
    x->process_block(16);
    std::vector<Seen> expected = {Process(0, 5, 0)};
    Append(expected, PinEvent(5, 5, c.pin, ST_ONE_OFF, c.parm, c.stored));
    expected.push_back(Process(5, 11, 5));
    EXPECT_EQ(Reported(*x), expected);
    EXPECT_TRUE(x->violations().empty());
  }
}

// A status without a value sends what the pin's variable holds; an audio
// pin's event carries 0; a text pin's value goes back to the host.
TEST_F(SingleEntryHost, StatusWithoutValueSendsTheVariable) {
  struct Case { int32_t pin; double written; int32_t parm; uint32_t stored; };
  const Case cases[] = {
      {kIn, 0.0, 0, 0},
      {kChoice, 2.0, 2, 2},
      {kSwitch, 1.0, 1, 1},
      {kLevel, 0.75, FloatWord(0.75f), FloatBits(0.75f)},
      {kCount, 42.0, 42, 42},  // the host wrote the variable itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pin " << c.pin);
    auto x = Open(16);
    x->write_value(c.pin, c.written);
    x->post_status(0, c.pin, ST_STREAMING);
    x->process_block(16);
    std::vector<Seen> expected = PinEvent(0, 0, c.pin, ST_STREAMING, c.parm, c.stored);
    expected.push_back(Process(0, 16, 0));
    EXPECT_EQ(Reported(*x), expected);
    EXPECT_TRUE(x->violations().empty());
  }
  auto x = Open(16);
  TQEvent text{};
  text.time_stamp = 3;
  text.event_type = EV_PIN_STATUS;
  text.int_parm1 = ST_ONE_OFF;
  text.int_parm2 = 0x4242;
  text.ptr_parm = kLabel;
  x->post_event(text);
  x->process_block(16);
  std::vector<Seen> expected = {Process(0, 3, 0)};
  Append(expected, PinEvent(3, 3, kLabel, ST_ONE_OFF, 0x4242, 0));
  expected.push_back(Process(3, 13, 3));
  EXPECT_EQ(Reported(*x), expected);
  EXPECT_TRUE(x->violations().empty());
}

// Events posted out of order arrive in time order, equal stamps in posting
// order; each cuts the block at its sample, and one stamped at the block's
// end waits for the next block. The output shows "Level" changing at its
// sample.
TEST_F(SingleEntryHost, EventsArriveInTimeOrderAndCutTheBlock) {
  auto x = Open(16);
  x->post_value(10, kChoice, 2.0, ST_STATIC);
  x->post_value(5, kSwitch, 1.0, ST_STATIC);
  x->post_value(10, kLevel, 0.25, ST_STATIC);
  x->post_value(5, kCount, 9.0, ST_STATIC);
  x->post_value(16, kLevel, 0.125, ST_STATIC);
  x->fill(kIn, 1.0f);
  x->process_block(16);
  std::vector<Seen> expected = {Process(0, 5, 0)};
  Append(expected, PinEvent(5, 5, kSwitch, ST_STATIC, 1, 1));
  Append(expected, PinEvent(5, 5, kCount, ST_STATIC, 9, 3));
  expected.push_back(Process(5, 5, 5));
  Append(expected, PinEvent(10, 10, kChoice, ST_STATIC, 2, 2));
  Append(expected, PinEvent(10, 10, kLevel, ST_STATIC, FloatWord(0.25f), FloatBits(0.25f)));
  expected.push_back(Process(10, 6, 10));
  EXPECT_EQ(Reported(*x), expected);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(x->buffer(kOut)[i], i < 10 ? 1.5f : 1.25f) << i;

  x->checks()->clear_logs();
  x->process_block(16);
  expected = PinEvent(16, 16, kLevel, ST_STATIC, FloatWord(0.125f), FloatBits(0.125f));
  expected.push_back(Process(0, 16, 16));
  EXPECT_EQ(Reported(*x), expected);
  EXPECT_EQ(x->buffer(kOut)[0], 1.125f);
  EXPECT_TRUE(x->violations().empty());
}

// Across the wrap of the 32-bit clock the order is still by time.
TEST_F(SingleEntryHost, ClockWrapKeepsTimeOrder) {
  auto x = Open(16, 0xFFFFFFF8u);
  x->post_value(2, kSwitch, 1.0, ST_STATIC);  // 10 samples ahead, past the wrap
  x->post_value(0xFFFFFFFCu, kChoice, 2.0, ST_STATIC);
  x->process_block(16);
  std::vector<Seen> expected = {Process(0, 4, 0xFFFFFFF8u)};
  Append(expected, PinEvent(0xFFFFFFFCu, 0xFFFFFFFCu, kChoice, ST_STATIC, 2, 2));
  expected.push_back(Process(4, 6, 0xFFFFFFFCu));
  Append(expected, PinEvent(2, 2, kSwitch, ST_STATIC, 1, 1));
  expected.push_back(Process(10, 6, 2));
  EXPECT_EQ(Reported(*x), expected);
  EXPECT_EQ(x->clock(), 8u);
  EXPECT_TRUE(x->violations().empty());
}

// The host sends 0 to block size samples per block: more are cut to the
// block size, a negative count sends nothing, and 0 lets the module handle
// every queued event before one empty call.
TEST_F(SingleEntryHost, SampleCountLimits) {
  struct Case { int32_t samples; int32_t processed; bool called; };
  const Case cases[] = {
      {16, 16, true}, {1, 1, true}, {17, 16, true}, {1000, 16, true}, {-1, 0, false}, {0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    auto x = Open(16, 50);
    x->process_block(c.samples);
    std::vector<Seen> expected;
    if (c.called) expected.push_back(Process(0, c.processed, 50));
    EXPECT_EQ(Reported(*x), expected);
    EXPECT_EQ(x->clock(), 50u + static_cast<uint32_t>(c.processed));
    EXPECT_TRUE(x->violations().empty());
  }
  // A zero-sample block with events ahead: all handled now, at the clock.
  auto x = Open(16, 50);
  x->post_value(53, kChoice, 2.0, ST_STATIC);
  x->post_value(150, kSwitch, 1.0, ST_STATIC);
  x->process_block(0);
  std::vector<Seen> expected = PinEvent(53, 50, kChoice, ST_STATIC, 2, 2);
  Append(expected, PinEvent(150, 50, kSwitch, ST_STATIC, 1, 1));
  expected.push_back(Process(0, 0, 50));
  EXPECT_EQ(Reported(*x), expected);
  EXPECT_EQ(x->clock(), 50u);
  EXPECT_TRUE(x->violations().empty());
}

}  // namespace
