// The single-entry frame in-process: record, dispatcher, pins, value storage and the event queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TQSingleModule_base.h"

namespace {

using tqse::TQModule_base;
using tqse::TQPin;

// What a probe saw, kept outside the probe so that it survives MOD_CLOSE.
struct ProbeLog {
  std::vector<std::string> entries;
  void add(const std::string& s) { entries.push_back(s); }
};

// The host side: answers the clock and records every callback.
struct FakeHost {
  uint32_t clock = 0;
  // Each entry holds opcode, index, value and ptr in that order, as compared in
  // PinStatusStoresTheValueByDataType.
  std::vector<std::vector<intptr_t>> calls;  // opcode, index, value, ptr
  // Any callback carrying a record other than this one sets foreign_record, which TearDown checks
  // after every test.
  TQMainRecord* expected_record = nullptr;
  bool foreign_record = false;
};
// The callback is a plain function with no context argument, so it reaches the fake host through
// this pointer. SetUp sets it before the probe is built, and TearDown clears it.
FakeHost* g_host = nullptr;

int32_t FakeHostCallback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float) {
  if (record != g_host->expected_record) g_host->foreign_record = true;
  g_host->calls.push_back({opcode, index, value, reinterpret_cast<intptr_t>(ptr)});
  // Only HC_GET_SAMPLE_CLOCK gets an answer (the fake clock); every other opcode gets 0.
  return opcode == HC_GET_SAMPLE_CLOCK ? static_cast<int32_t>(g_host->clock) : 0;
}

// A module on the single-entry frame with one pin of each stored type. Its
// process function logs "p<clock>:<start>+<count>", events log what they saw.
class Probe : public TQModule_base {
 public:
  Probe(TQMainHostCallback cb, ProbeLog* log) : TQModule_base(cb), log_(log) {}
  // The log lives in the fixture, so this entry is still readable after MOD_CLOSE destroys the
  // probe; tests see it right after "close".
  ~Probe() override { log_->add("destroyed"); }

  // Only variable and datatype are filled in. Index 4 is text without a variable, and index 5 is a
  // float without a variable, whose posted values are dropped. A null props is answered with 0 by
  // the dispatcher, as DispatcherAnswersAndSettings shows.
  bool GetPinProperties(int32_t index, TQPinProperties* props) override {
    struct Row { void* variable; int32_t datatype; };
    const Row rows[] = {
        // variable   datatype
        {&audio,      DT_FSAMPLE},
        {&choice,     DT_ENUM},
        {&flag,       DT_BOOL},
        {&amount,     DT_FLOAT},
        {nullptr,     DT_TEXT},
        {nullptr,     DT_FLOAT},
    };
    if (index < 0 || index >= 6) return false;
    props->variable_ptr = rows[index].variable;
    props->datatype = rows[index].datatype;
    return true;
  }
  void Open() override {
    SetProcessFunction(&Probe::process_log);
    TQModule_base::Open();
  }
  void Close() override { log_->add("close"); }
  // Logs "pin<index> s<status> @<clock>". When asked, it schedules delayed three samples later; an
  // event at 2 gives a call at 5, which cuts the block there.
  void OnPinChange(TQPin* pin) override {
    log_->add("pin" + std::to_string(pin->getIndex()) + " s" + std::to_string(pin->getStatus()) + " @" +
              std::to_string(SampleClock()));
    if (schedule_on_pin_change) RunDelayed(SampleClock() + 3, &Probe::delayed);
  }
  void OnEventData(uint32_t time_stamp, int32_t data) override {
    log_->add("data" + std::to_string(data) + " t" + std::to_string(time_stamp));
  }
  virtual void process_log(int32_t start, int32_t count) {
    log_->add("p" + std::to_string(SampleClock()) + ":" + std::to_string(start) + "+" + std::to_string(count));
  }
  void delayed() { log_->add("delayed @" + std::to_string(SampleClock())); }

  float* audio = nullptr;
  int16_t choice = 0;
  uint8_t flag = 0;
  float amount = 0.0f;
  bool schedule_on_pin_change = false;

 private:
  ProbeLog* log_;
};

class SingleEntryFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    g_host = &host;
    probe = new Probe(&FakeHostCallback, &log);
    // The record is taken once here. Every test reaches the probe through it, as a host would.
    rec = probe->record();
    host.expected_record = rec;
  }
  void TearDown() override {
    // Tests that already closed have set rec to null, so the probe is never closed twice.
    if (rec != nullptr) Close();
    EXPECT_FALSE(host.foreign_record);
    g_host = nullptr;
  }
  int32_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0) {
    return rec->dispatcher(rec, opcode, index, value, ptr, opt);
  }
  // The clock is set first because MOD_OPEN takes the host clock. The log is cleared, so tests see
  // only what follows the open.
  void Open(uint32_t clock = 0) {
    host.clock = clock;
    Dispatch(MOD_OPEN);
    log.entries.clear();
  }
  // MOD_CLOSE destroys the probe (the log shows "destroyed"), so both pointers are cleared to keep
  // them from being used after it.
  int32_t Close() {
    const int32_t answer = Dispatch(MOD_CLOSE);
    rec = nullptr;
    probe = nullptr;
    return answer;
  }
  void Post(uint32_t time, int32_t type, int32_t p1 = 0, int32_t p2 = 0, intptr_t ptr = 0) {
    // Fields in order: time_stamp, event_type, int_parm1, int_parm2, ptr_parm. The event lives on
    // the stack, so the frame must keep its own copy of the queued event.
    TQEvent e{time, type, p1, p2, ptr, nullptr};
    Dispatch(MOD_ADD_EVENT, 0, 0, &e);
  }
  // start is the offset into the buffers; count is the number of samples handled from there.
  void Block(int32_t count, int32_t start = 0) { rec->process_block(rec, start, count); }
  // Swapping hands back everything logged so far and leaves the log empty for the next check.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log.entries);
    return out;
  }

  FakeHost host;
  ProbeLog log;
  Probe* probe = nullptr;
  TQMainRecord* rec = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(SingleEntryFrame, RecordIsZeroedAndFilled) {
  EXPECT_EQ(rec->magic, 0x54515345);
  EXPECT_NE(rec->dispatcher, nullptr);
  EXPECT_EQ(rec->object, static_cast<void*>(probe));
  EXPECT_EQ(rec->one, 1);
  EXPECT_NE(rec->process_block, nullptr);
  for (int32_t w : rec->reserved1) EXPECT_EQ(w, 0);
  EXPECT_EQ(rec->reserved2, 0);
  for (int32_t w : rec->reserved3) EXPECT_EQ(w, 0);
  // Construction alone must make no host call, so the probe can be built before the host answers
  // anything.
  EXPECT_TRUE(host.calls.empty());  // the constructor asks the host nothing
}

TEST_F(SingleEntryFrame, DispatcherAnswersAndSettings) {
  // Defaults before any setting arrives.
  EXPECT_EQ(probe->SampleRate(), 44100.0f);
  EXPECT_EQ(probe->BlockSize(), 1024);
  // The rate comes from opt and the block size from value; the other arguments are ignored, as the
  // 7, 9 and 12.0f show.
  EXPECT_EQ(Dispatch(MOD_SET_SAMPLE_RATE, 7, 9, nullptr, 48000.0f), 0);
  EXPECT_EQ(Dispatch(MOD_SET_BLOCK_SIZE, 0, 256, nullptr, 12.0f), 0);
  EXPECT_EQ(probe->SampleRate(), 48000.0f);
  EXPECT_EQ(probe->BlockSize(), 256);
  char text[TQ_MAIN_TEXT_ROOM] = {0};
  TQPinProperties props;
  std::memset(&props, 0, sizeof props);
  EXPECT_EQ(Dispatch(MOD_GET_UNIQUE_ID, 0, 0, text), 0);  // the base knows no texts
  EXPECT_EQ(Dispatch(MOD_GET_NAME, 0, 0, text), 0);
  EXPECT_EQ(Dispatch(MOD_GET_PIN_PROPERTIES, 3, 0, &props), 1);
  EXPECT_EQ(props.datatype, DT_FLOAT);
  EXPECT_EQ(Dispatch(MOD_GET_PIN_PROPERTIES, 6, 0, &props), 0);
  EXPECT_EQ(Dispatch(MOD_GET_PIN_PROPERTIES, 0, 0, nullptr), 0);
  // Unknown or unhandled opcodes, including negative ones, answer 0 without touching the text
  // buffer.
  for (int32_t opcode : {9, 10, 11, 12, 13, 22, 99, -1}) {
    EXPECT_EQ(Dispatch(opcode, 1, 1, text, 1.0f), 0) << opcode;
  }
  // Close answers 1, and the probe's Close runs before its destructor.
  EXPECT_EQ(Close(), 1);
  EXPECT_EQ(Take(), (Log{"close", "destroyed"}));
}

TEST_F(SingleEntryFrame, OpenTakesTheHostClockAndBuildsOnePinPerDescription) {
  Open(5000);
  EXPECT_EQ(probe->SampleClock(), 5000u);
  ASSERT_EQ(probe->PinCount(), 6);
  EXPECT_EQ(probe->getPin(6), nullptr);
  EXPECT_EQ(probe->getPin(-1), nullptr);
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(probe->getPin(i)->getIndex(), i);
    EXPECT_EQ(probe->getPin(i)->getStatus(), ST_STATIC);
  }
  EXPECT_EQ(probe->getPin(1)->getVariable(), static_cast<void*>(&probe->choice));
  EXPECT_EQ(probe->getPin(4)->getDatatype(), DT_TEXT);
  host.clock = 9000;
  // MOD_RESUME reads the host clock again; 9000 replaces the 5000 taken at open.
  EXPECT_EQ(Dispatch(MOD_RESUME), 0);
  EXPECT_EQ(probe->SampleClock(), 9000u);
}

TEST_F(SingleEntryFrame, EventsAtEqualTimeKeepPostingOrder) {
  Open(100);
  Post(110, EV_DATA, 1);
  Post(105, EV_DATA, 2);
  Post(110, EV_DATA, 3);
  Post(105, EV_DATA, 4);
  Block(16);
  // Trace: the block starts at clock 100. The 105 events cut at sample 5 and the 110 events at
  // sample 10, each pair in posting order; stretches of 5, 5 and 6 leave the clock at 116.
  EXPECT_EQ(Take(), (Log{"p100:0+5", "data2 t105", "data4 t105", "p105:5+5", "data1 t110", "data3 t110",
                         "p110:10+6"}));
  EXPECT_EQ(probe->SampleClock(), 116u);
}

TEST_F(SingleEntryFrame, EventAtTheBlockEndWaitsForTheNextCall) {
  Open(0);
  Post(8, EV_DATA, 1);
  // Start 4, 8 samples, clock 0 to 8. The event at 8 lies on the block's end, so it is handled at
  // the start of the next block.
  Block(8, 4);
  EXPECT_EQ(Take(), (Log{"p0:4+8"}));
  Block(8);
  EXPECT_EQ(Take(), (Log{"data1 t8", "p8:0+8"}));
}

TEST_F(SingleEntryFrame, EventAtTheCurrentClockComesBeforeAnySample) {
  Open(40);
  Post(40, EV_DATA, 7);
  Block(4);
  EXPECT_EQ(Take(), (Log{"data7 t40", "p40:0+4"}));
}

TEST_F(SingleEntryFrame, ZeroSampleCallHandlesEveryEventThenProcessesNothing) {
  Open(10);
  Post(1000, EV_DATA, 1);
  Post(20, EV_DATA, 2);
  Post(10, EV_DATA, 3);
  Block(0);
  // With zero samples every queued event is handled at once, whatever its stamp, before one empty
  // call; the clock stays at 10.
  EXPECT_EQ(Take(), (Log{"data3 t10", "data2 t20", "data1 t1000", "p10:0+0"}));
  EXPECT_EQ(probe->SampleClock(), 10u);
  Block(-5);  // a negative count is taken as 0
  EXPECT_EQ(Take(), (Log{"p10:0+0"}));
}

// A stamp before the clock would make time_stamp - clock wrap to a huge stretch.
TEST_F(SingleEntryFrame, EventInThePastIsDueNow) {
  Open(1000);
  Post(990, EV_DATA, 1);
  Post(1002, EV_DATA, 2);
  Post(0, EV_DATA, 3);
  Block(4);
  // Stamps 0 and 990 both lie behind clock 1000 and run before any sample, t0 first. The 1002
  // event then cuts at sample 2, leaving the clock at 1004.
  EXPECT_EQ(Take(), (Log{"data3 t0", "data1 t990", "p1000:0+2", "data2 t1002", "p1002:2+2"}));
  EXPECT_EQ(probe->SampleClock(), 1004u);
}

TEST_F(SingleEntryFrame, ClockWrapsAroundWithoutLosingEvents) {
  Open(0xFFFFFFFCu);
  Post(2, EV_DATA, 1);
  Post(0xFFFFFFFEu, EV_DATA, 2);
  Block(8);
  // Trace from 0xFFFFFFFC: the event at 0xFFFFFFFE is 2 samples ahead and the one at 2 is 6 ahead.
  // Stretches of 2, 4 and 2 leave the clock wrapped to 4.
  EXPECT_EQ(Take(), (Log{"p4294967292:0+2", "data2 t4294967294", "p4294967294:2+4", "data1 t2", "p2:6+2"}));
  EXPECT_EQ(probe->SampleClock(), 4u);
}

TEST_F(SingleEntryFrame, PinStatusStoresTheValueByDataType) {
  Open(0);
  float half = 0.5f;
  int32_t half_bits;
  std::memcpy(&half_bits, &half, sizeof half_bits);
  float* audio_before = probe->audio;
  Post(0, EV_PIN_STATUS, ST_ONE_OFF, 0x12345, 1);  // enum: 16 bits
  Post(0, EV_PIN_STATUS, ST_STATIC, 7, 2);         // bool: 1
  Post(0, EV_PIN_STATUS, ST_STREAMING, half_bits, 3);
  Post(0, EV_PIN_STATUS, ST_STATIC, 77, 4);        // text: to the host
  Post(0, EV_PIN_STATUS, ST_STATIC, 99, 0);        // audio: not stored
  Post(0, EV_PIN_STATUS, ST_STATIC, 5, 5);         // float without variable: dropped
  // Cleared so only callbacks made during the block count. The single call seen shows that
  // SampleClock in OnPinChange asks the host nothing.
  host.calls.clear();
  Block(1);
  EXPECT_EQ(Take(), (Log{"pin1 s1 @0", "pin2 s0 @0", "pin3 s2 @0", "pin4 s0 @0", "pin0 s0 @0", "pin5 s0 @0",
                         "p0:0+1"}));
  // 0x12345 keeps its low 16 bits, 0x2345. Bool 7 is stored as 1, and the float arrives as its bit
  // pattern.
  EXPECT_EQ(probe->choice, 0x2345);
  EXPECT_EQ(probe->flag, 1);
  EXPECT_EQ(probe->amount, 0.5f);
  EXPECT_EQ(probe->audio, audio_before);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0], (std::vector<intptr_t>{HC_OP_2, 4, 77, 0}));
  EXPECT_EQ(probe->getPin(1)->getStatus(), ST_STATIC);  // one-off seen only in the notification
  EXPECT_EQ(probe->getPin(3)->getStatus(), ST_STREAMING);
  // A later false value clears the bool again, so the 1 stored before is not sticky.
  Post(1, EV_PIN_STATUS, ST_STATIC, 0, 2);
  Block(1);
  EXPECT_EQ(probe->flag, 0);
}

TEST_F(SingleEntryFrame, BadEventsAreIgnored) {
  Post(0, EV_PIN_STATUS, ST_STREAMING, 1, 1);  // before open: no pins yet at handling time? queued
  // The event posted before open stays queued and is handled in the first block, giving "pin1 s2
  // @0". The bad events below add nothing to the log.
  Open(0);
  Post(0, EV_PIN_STATUS, ST_STREAMING, 1, 6);   // no such pin
  Post(0, EV_PIN_STATUS, ST_STREAMING, 1, -1);  // nor this
  Post(0, TQ_EV_DELAYED_CALL, 0, 0, 0x1234);    // only the module may queue delayed calls
  Post(0, 21, 0, 0, 0x1234);                    // unknown in this form
  Post(0, 1, 0, 0, 0);
  // A null event pointer is answered with 0.
  EXPECT_EQ(Dispatch(MOD_ADD_EVENT, 0, 0, nullptr), 0);
  Block(2);
  EXPECT_EQ(Take(), (Log{"pin1 s2 @0", "p0:0+2"}));
}

TEST_F(SingleEntryFrame, EventsBeforeOpenWithoutPinsAreIgnored) {
  Post(0, EV_PIN_STATUS, ST_STREAMING, 1, 1);
  // Nothing is logged, not even a process call, because the probe was never opened.
  Block(2);  // the host broke the order: nothing to store into, nothing crashes
  EXPECT_EQ(Take(), (Log{}));
}

TEST_F(SingleEntryFrame, DelayedCallRunsAtItsClock) {
  Open(0);
  probe->schedule_on_pin_change = true;
  Post(2, EV_PIN_STATUS, ST_STATIC, 0, 1);  // schedules a call at 5
  Block(8);
  // The pin event at 2 schedules a call for 5, which splits the rest of the block into stretches
  // of 3 and 3.
  EXPECT_EQ(Take(), (Log{"p0:0+2", "pin1 s0 @2", "p2:2+3", "delayed @5", "p5:5+3"}));
}

// Run under valgrind (single_frame_memcheck) this shows the queued copies
// and delayed-call records freed on close.
TEST_F(SingleEntryFrame, CloseFreesQueuedEvents) {
  Open(0);
  probe->schedule_on_pin_change = true;
  Post(1, EV_PIN_STATUS, ST_STATIC, 0, 1);
  // The block ends at clock 2, so the delayed call for 4 is still queued. The events posted next,
  // at 10 to 19, are never handled before the close.
  Block(2);  // leaves a delayed call queued for 4
  for (uint32_t t = 10; t < 20; ++t) Post(t, EV_DATA, static_cast<int32_t>(t));
  EXPECT_EQ(Close(), 1);
  EXPECT_EQ(Take(), (Log{"p0:0+1", "pin1 s0 @1", "p1:1+1", "close", "destroyed"}));
}

}  // namespace
