// The frame's UI side through the host library: record, dispatcher slots, close, pins, values and texts.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "gui_probe.h"
#include "tqhost/gui_instance.h"
#include "tqtest/paths.h"

namespace {

// Each test loads the UI probe library, resolves its four exported probe functions, resets the
// probe's log, and creates one UI instance with host context 0x4321.
class GuiFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library = tqhostlib::Library::Load(tqtest::TestModulePath("tq_gui_probe"), &error);
    ASSERT_NE(library, nullptr) << error;
    log = reinterpret_cast<GuiProbeLogFunction>(library->symbol("gui_probe_log"));
    reset = reinterpret_cast<GuiProbeResetFunction>(library->symbol("gui_probe_reset"));
    live = reinterpret_cast<GuiProbeLiveFunction>(library->symbol("gui_probe_live"));
    command = reinterpret_cast<GuiProbeCommandFunction>(library->symbol("gui_probe_command"));
    ASSERT_TRUE(log && reset && live && command);
    reset();
    gui = tqhostlib::GuiInstance::Create(*library, 0x4321);
    ASSERT_NE(gui, nullptr);
  }
  void TearDown() override {
    if (gui) {
      // Any protocol violation the host library recorded fails the test, and the first one is
      // printed.
      EXPECT_TRUE(gui->violations().empty()) << gui->violations().front();
    }
  }

  // The entries logged since the last reset.
  std::vector<GuiProbeEntry> Entries() {
    // log fills n and returns the entries. They are copied out, n of them.
    int32_t n = 0;
    const GuiProbeEntry* e = log(&n);
    return std::vector<GuiProbeEntry>(e, e + n);
  }
  GuiProbeResult Run(int32_t cmd, int32_t index = 0, int32_t value = 0, float f = 0.0f,
                     const char* text = "") {
    GuiProbeResult io;
    // The record is zeroed and at most size - 1 characters are copied, so io.text always ends in a
    // terminator.
    std::memset(&io, 0, sizeof io);
    std::strncpy(io.text, text, sizeof io.text - 1);
    // Every probe command must answer 1.
    EXPECT_EQ(command(gui->record(), cmd, index, value, f, &io), 1);
    return io;
  }

  std::unique_ptr<tqhostlib::Library> library;
  std::unique_ptr<tqhostlib::GuiInstance> gui;
  GuiProbeLogFunction log = nullptr;
  GuiProbeResetFunction reset = nullptr;
  GuiProbeLiveFunction live = nullptr;
  GuiProbeCommandFunction command = nullptr;
};

TEST_F(GuiFrameTest, RecordFields) {
  const TQGuiRecord* r = gui->gui_record();
  EXPECT_EQ(r->magic, 0x5451504D);
  uint8_t bytes[4];
  std::memcpy(bytes, &r->magic, 4);
  // The byte view equals "MPQT" only where the lowest byte of the word is stored first.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "MPQT");
  EXPECT_EQ(r->version, 1);
  EXPECT_EQ(r->host_context, 0x4321);
  EXPECT_NE(r->dispatcher, nullptr);
  // Every reserved word stays zero.
  for (int32_t w : r->reserved) EXPECT_EQ(w, 0);
  // The record is the object's, not the object itself; `object` leads back.
  gui->dispatch(GUI_OP_11, 1);
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  // The probe logs the object it ran on as self. Here that is the record's object pointer, and the
  // record itself is a separate address.
  EXPECT_EQ(entries[0].self, r->object);
  EXPECT_NE(static_cast<const void*>(r), r->object);
}

TEST_F(GuiFrameTest, MakeModuleServesTypeTwoOnlyForIndexZero) {
  auto make = library->make_module();
  // Index 1 with type 2, and index 0 with type 3, both give null. Neither adds a live object, so
  // live stays at the fixture's one.
  EXPECT_EQ(make(1, 2, &tqhostlib::GuiInstance::HostCallback, 0), nullptr);
  EXPECT_EQ(make(0, 3, &tqhostlib::GuiInstance::HostCallback, 0), nullptr);
  EXPECT_EQ(live(), 1);
  auto second = tqhostlib::GuiInstance::Create(*library);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->gui_record()->object, gui->gui_record()->object);
  EXPECT_EQ(live(), 2);
}

// One dispatch: the arguments sent, and the slot, a, b and opt the probe logs for it.
struct SlotCase {
  const char* what;
  int32_t opcode, index, value;
  bool with_ptr;
  float opt;
  int32_t slot, a, b;
  float expected_opt;
};

TEST_F(GuiFrameTest, EveryOpcodeReachesItsSlotWithItsArguments) {
  const SlotCase cases[] = {
      // what                 opcode        index value ptr    opt    slot  a   b   opt seen
      {"open, index 1",       GUI_OPEN,       1,   0,   false, 0.0f,   2,   1,  0,  0.0f},
      {"open, index 0",       GUI_OPEN,       0,   1,   false, 0.0f,   2,   0,  0,  0.0f},
      {"open, index 2",       GUI_OPEN,       2,   1,   false, 0.0f,   2,   0,  0,  0.0f},
      {"open, index -1",      GUI_OPEN,      -1,   1,   false, 0.0f,   2,   0,  0,  0.0f},
      {"op 2",                GUI_OP_2,       7,  99,   true,  0.0f,   4,   7,  0,  0.0f},
      {"point 3",             GUI_POINT_3,   11,  22,   true,  1.5f,   5,  11, 22,  1.5f},
      {"point 4",             GUI_POINT_4,  -30,  40,   true, -2.25f,  6, -30, 40, -2.25f},
      {"point 5",             GUI_POINT_5,    5,  -6,   true,  8.0f,   7,   5, -6,  8.0f},
      {"notify: value first", GUI_NOTIFY,     3,   9,   true,  0.0f,  13,   9,  3,  0.0f},
      {"pin change",          GUI_PIN_CHANGE, 6,   0,   false, 0.0f,  14,   6,  0,  0.0f},
      {"op 8",                GUI_OP_8,       0,   0,   true,  0.0f,   8,   0,  0,  0.0f},
      {"op 9",                GUI_OP_9,       0,   0,   true,  0.0f,   9,   0,  0,  0.0f},
      {"query 10",            GUI_QUERY_10,   0,   0,   false, 0.0f,  10,   0,  0,  0.0f},
      {"op 11",               GUI_OP_11,      4,   0,   false, 0.0f,  11,   4,  0,  0.0f},
      {"op 12",               GUI_OP_12,     12,   0,   false, 0.0f,  12,  12,  0,  0.0f},
  };
  int marker = 0;
  const void* self = gui->gui_record()->object;
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    void* ptr = c.with_ptr ? &marker : nullptr;
    // Every listed opcode makes dispatch answer 0.
    EXPECT_EQ(gui->dispatch(c.opcode, c.index, c.value, ptr, c.opt), 0);
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    const GuiProbeEntry& e = entries[0];
    EXPECT_EQ(e.slot, c.slot);
    EXPECT_EQ(e.a, c.a);
    EXPECT_EQ(e.b, c.b);
    EXPECT_EQ(e.opt, c.expected_opt);
    EXPECT_EQ(e.self, self);
    if (c.opcode == GUI_PIN_CHANGE) {
      // A temporary pin for that index, on this object.
      EXPECT_NE(e.ptr, nullptr);
      EXPECT_EQ(e.object, self);
    } else {
      EXPECT_EQ(e.ptr, ptr);
    }
  }
  EXPECT_TRUE(gui->calls.empty());  // the slots' defaults ask the host nothing
}

// The host calls the UI object through its virtual table, so every operation
// must sit in its slot. This compiler gives the destructor the first two
// entries, so slot s (from 1) is entry s + 1.
TEST_F(GuiFrameTest, VirtualSlotsInTheHostsOrder) {
  const GuiProbeResult got = Run(kProbeReportSlots);
  // got.slots[s] is the table entry the probe found for slot s.
  for (int32_t slot = 1; slot <= 14; ++slot) EXPECT_EQ(got.slots[slot], slot + 1) << "slot " << slot;
}

TEST_F(GuiFrameTest, UnknownOpcodesAnswerZeroAndCallNothing) {
  // 13 and 14 are the first opcodes past the table. All of these answer 0, log nothing and leave
  // the live count at one.
  for (int32_t opcode : {13, 14, 99, -1, 0x7FFFFFFF}) {
    EXPECT_EQ(gui->dispatch(opcode, 1, 2, nullptr, 3.0f), 0) << opcode;
  }
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(live(), 1);
}

TEST_F(GuiFrameTest, CloseAnswersOneAndDestroysTheObjectAfterGuiClose) {
  const void* self = gui->gui_record()->object;
  EXPECT_EQ(gui->close(), 1);
  EXPECT_TRUE(gui->is_closed());
  EXPECT_EQ(live(), 0);
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  // The close first runs the GuiClose slot, then the destructor on the same object, and the live
  // count drops to 0.
  EXPECT_EQ(entries[0].slot, 3);  // GuiClose
  EXPECT_EQ(entries[1].slot, 0);  // then the destructor
  EXPECT_EQ(entries[1].self, self);
}

TEST_F(GuiFrameTest, GetPinSharesOneStaticPinAcrossObjects) {
  const GuiProbeResult first = Run(kProbeSharedPin, 3, 5);
  EXPECT_EQ(first.pin_a, first.pin_b);
  // The pin's index is taken from the value argument, 5, not from index 3.
  EXPECT_EQ(first.pin_a_index, 5);
  EXPECT_EQ(first.pin_a_gui, gui->gui_record()->object);

  auto other = tqhostlib::GuiInstance::Create(*library);
  ASSERT_NE(other, nullptr);
  GuiProbeResult io;
  std::memset(&io, 0, sizeof io);
  ASSERT_EQ(command(other->record(), kProbeSharedPin, 1, 2, 0.0f, &io), 1);
  EXPECT_EQ(io.pin_a, first.pin_a);  // one per thread, not per object
  // The shared pin's owner now points at the second object, while its address stays the same.
  EXPECT_EQ(io.pin_a_gui, other->gui_record()->object);
  // No host calls are made for the pin.
  EXPECT_TRUE(gui->calls.empty());
}

// Two UI objects asking for pins on two threads at once: the first thread's
// answer keeps its own object and index after the second thread has asked.
TEST_F(GuiFrameTest, PinAnswerStaysWithItsThread) {
  auto other = tqhostlib::GuiInstance::Create(*library);
  ASSERT_NE(other, nullptr);
  std::promise<void> first_asked;
  std::promise<void> second_asked;
  GuiProbeResult first{};
  // The worker asks for pin 3 on the fixture's object and waits. Main then asks for pin 5 on the
  // other object. Only after that does the worker read its pin back.
  std::thread asker([&] {
    command(gui->record(), kProbeGetPin, 3, 0, 0.0f, &first);
    first_asked.set_value();
    second_asked.get_future().wait();
    command(gui->record(), kProbeReadPin, 0, 0, 0.0f, &first);
  });
  first_asked.get_future().wait();
  GuiProbeResult second{};
  ASSERT_EQ(command(other->record(), kProbeGetPin, 5, 0, 0.0f, &second), 1);
  second_asked.set_value();
  asker.join();
  EXPECT_EQ(first.pin_a_index, 3);
  EXPECT_EQ(first.pin_a_gui, gui->gui_record()->object);
  ASSERT_EQ(command(other->record(), kProbeReadPin, 0, 0, 0.0f, &second), 1);
  EXPECT_EQ(second.pin_a_index, 5);
  EXPECT_EQ(second.pin_a_gui, other->gui_record()->object);
}

TEST_F(GuiFrameTest, ValuesTravelAsIntOrFloatWords) {
  gui->set_value_int(2, -77);
  EXPECT_EQ(Run(kProbeGetValueInt, 2).i, -77);
  // One GHC_GET_VALUE per read, with a non-null ptr for the host to write the word into.
  ASSERT_EQ(gui->calls.size(), 1u);
  EXPECT_EQ(gui->calls[0].opcode, GHC_GET_VALUE);
  EXPECT_EQ(gui->calls[0].index, 2);
  EXPECT_NE(gui->calls[0].ptr, 0u);

  gui->set_value_float(4, 0.25f);
  EXPECT_EQ(Run(kProbeGetValueFloat, 4).f, 0.25f);

  gui->calls.clear();
  Run(kProbeSetValueInt, 2, 123);
  Run(kProbeSetValueFloat, 4, 0, -3.5f);
  ASSERT_EQ(gui->calls.size(), 2u);
  EXPECT_EQ(gui->calls[0].opcode, GHC_SET_VALUE);
  EXPECT_EQ(gui->calls[0].index, 2);
  EXPECT_EQ(gui->calls[0].value, 123);
  // An int setter sends its number in value with opt 0.0. A float setter sends value 0 and its
  // number in opt.
  EXPECT_EQ(gui->calls[0].opt, 0.0f);
  EXPECT_EQ(gui->calls[1].opcode, GHC_SET_VALUE);
  EXPECT_EQ(gui->calls[1].index, 4);
  EXPECT_EQ(gui->calls[1].value, 0);
  EXPECT_EQ(gui->calls[1].opt, -3.5f);
  EXPECT_EQ(gui->value_int(2), 123);
  EXPECT_EQ(gui->value_float(4), -3.5f);
}

TEST_F(GuiFrameTest, GetValueIsZeroWhenTheHostWritesNothing) {
  // The host answers 0 and writes nothing, so the probe's zero word is what comes back.
  gui->intercept = [](const tqhostlib::GuiHostCall&, void*, intptr_t* answer) {
    *answer = 0;
    return true;
  };
  EXPECT_EQ(Run(kProbeGetValueInt, 1).i, 0);
  EXPECT_EQ(Run(kProbeGetValueFloat, 1).f, 0.0f);
}

TEST_F(GuiFrameTest, TextsAreSentAndCopied) {
  Run(kProbeSetText, 1, 0, 0.0f, "Delay 250 ms");
  ASSERT_EQ(gui->calls.size(), 1u);
  EXPECT_EQ(gui->calls[0].opcode, GHC_SET_TEXT);
  EXPECT_EQ(gui->calls[0].index, 1);
  EXPECT_EQ(gui->calls[0].text, "Delay 250 ms");

  const GuiProbeResult got = Run(kProbeGetText, 1);
  EXPECT_STREQ(got.text, "Delay 250 ms");
  EXPECT_EQ(gui->calls.back().opcode, GHC_GET_TEXT);
  EXPECT_EQ(gui->calls.back().index, 1);
  // Pin 7 has no text on the host side, so the text comes back empty.
  EXPECT_STREQ(Run(kProbeGetText, 7).text, "");  // a pin the host has no text for
}

TEST_F(GuiFrameTest, NullTextAnswerGivesAnEmptyText) {
  // Only GHC_GET_TEXT is intercepted, with a null answer. Every other call goes through to the
  // host.
  gui->intercept = [](const tqhostlib::GuiHostCall& call, void*, intptr_t* answer) {
    *answer = 0;
    return call.opcode == GHC_GET_TEXT;
  };
  const GuiProbeResult got = Run(kProbeGetText, 1);
  EXPECT_EQ(got.i, 0);
  EXPECT_STREQ(got.text, "");
}

TEST_F(GuiFrameTest, WideTextTakesTwoHostCalls) {
  const std::u16string cases[] = {u"Gr\u00FC\u00DFe \u03A9", u""};
  for (const std::u16string& text : cases) {
    gui->calls.clear();
    gui->pin(3).wide_text = text;
    const GuiProbeResult got = Run(kProbeGetWideText, 3);
    EXPECT_EQ(std::u16string(got.wide), text);
    EXPECT_EQ(got.i, static_cast<int32_t>(text.size()));
    ASSERT_EQ(gui->calls.size(), 2u);
    const int32_t length = static_cast<int32_t>(text.size()) + 1;
    EXPECT_EQ(gui->calls[0].opcode, GHC_GET_WIDE_TEXT);
    EXPECT_EQ(gui->calls[0].index, 3);
    EXPECT_EQ(gui->calls[0].value, 0);
    // The first call has no buffer and value 0, so it only asks for the length.
    EXPECT_EQ(gui->calls[0].ptr, 0u);
    EXPECT_EQ(gui->calls[1].opcode, GHC_GET_WIDE_TEXT);
    EXPECT_EQ(gui->calls[1].index, 3);
    EXPECT_EQ(gui->calls[1].value, length);
    EXPECT_NE(gui->calls[1].ptr, 0u);
  }
}

// A host that answers a length it cannot mean, or fills without a terminator.
struct BrokenWideCase {
  const char* what;
  intptr_t length;
  // Set to 1 when the probe makes no second call after the length answer.
  bool fills;  // the second call fills every character with 'x', no terminator
  int expected_calls;
  const char16_t* expected;
};

TEST_F(GuiFrameTest, WideTextSurvivesABrokenHost) {
  const BrokenWideCase cases[] = {
      {"length 0",                  0,          false, 1, u""},
      {"negative length",          -5,          false, 1, u""},
      {"absurd length",             0x40000000, false, 1, u""},
      {"no terminator",             4,          true,  2, u"xxxx"},
      {"length 1, buffer untouched", 1,         false, 2, u""},
  };
  for (const BrokenWideCase& c : cases) {
    SCOPED_TRACE(c.what);
    gui->calls.clear();
    // The null-ptr call receives the case's length. With fills, the buffered call gets call.value
    // 'x' characters and no terminator.
    gui->intercept = [&c](const tqhostlib::GuiHostCall& call, void* ptr, intptr_t* answer) {
      if (call.opcode != GHC_GET_WIDE_TEXT) return false;
      *answer = 0;
      if (call.ptr == 0) {
        *answer = c.length;
      } else if (c.fills) {
        for (int32_t k = 0; k < call.value; ++k) static_cast<char16_t*>(ptr)[k] = u'x';
      }
      return true;
    };
    const GuiProbeResult got = Run(kProbeGetWideText, 2);
    // Lengths of 0, below 0, or 0x40000000 end after one call with an empty text. With fills, the
    // text stops after four 'x's although the host wrote no terminator. Length 1 leaves the buffer
    // as it was, which gives an empty text.
    EXPECT_EQ(std::u16string(got.wide), std::u16string(c.expected));
    EXPECT_EQ(static_cast<int>(gui->calls.size()), c.expected_calls);
  }
}

TEST_F(GuiFrameTest, PassThroughHostCalls) {
  // answers gives the host's reply for each opcode. The QUERY_20 reply of 5 should come back as 1.
  gui->answers[GHC_OP_8] = 81;
  gui->answers[GHC_OP_18] = 18;
  gui->answers[GHC_OP_19] = -19;
  gui->answers[GHC_QUERY_20] = 5;
  GuiProbeResult r8 = Run(kProbeHostOp8, 6, 7);
  EXPECT_EQ(r8.answer, 81);
  EXPECT_EQ(Run(kProbeHostOp18).answer, 18);
  EXPECT_EQ(Run(kProbeHostOp19).answer, -19);
  EXPECT_EQ(Run(kProbeHostQuery20).answer, 1);  // a truth value
  gui->answers[GHC_QUERY_20] = 0;
  EXPECT_EQ(Run(kProbeHostQuery20).answer, 0);

  ASSERT_EQ(gui->calls.size(), 5u);
  const int32_t opcodes[] = {GHC_OP_8, GHC_OP_18, GHC_OP_19, GHC_QUERY_20, GHC_QUERY_20};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(gui->calls[k].opcode, opcodes[k]);
    EXPECT_NE(gui->calls[k].ptr, 0u);  // the probe passes its result record
    EXPECT_EQ(gui->calls[k].opt, 0.0f);
  }
  // Only op 8 forwards index 6 and value 7. The other pass-through calls send zeros.
  EXPECT_EQ(gui->calls[0].index, 6);
  EXPECT_EQ(gui->calls[0].value, 7);
  for (size_t k = 1; k < 5; ++k) {
    EXPECT_EQ(gui->calls[k].index, 0);
    EXPECT_EQ(gui->calls[k].value, 0);
  }
}

}  // namespace
