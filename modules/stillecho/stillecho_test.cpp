// Stillecho through the host library: description, pins, delay timing, line lengths, Active, faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "stillecho_fixture.h"
#include "tqhost/allocations.h"
#include "tqhost/gui_instance.h"
#include "tqtest/pin_table.h"

namespace stillecho_test {
namespace {

using tqhostlib::InstanceConfig;

// Every test below runs on this empty subclass, so it gets the fixture's library, Open, Set and
// Process helpers under the shared suite name StillechoModule.
class StillechoModule : public StillechoFixture {};

TEST_F(StillechoModule, DescribesItself) {
  auto get = library->get_module_properties();
  TQModuleProperties props;
  // Zeroing props first lets the index-1 call prove that nothing is written for an index with no
  // module: sdk_version stays 0 and name stays null.
  std::memset(&props, 0, sizeof props);
  EXPECT_EQ(get(1, &props), 0);
  EXPECT_EQ(props.sdk_version, 0);  // written only for index 0
  EXPECT_EQ(props.name, nullptr);
  // ASSERT rather than EXPECT, because the string checks below read props.name, props.id and
  // props.about, which are only filled for index 0.
  ASSERT_EQ(get(0, &props), 1);
  EXPECT_STREQ(props.name, "Stillecho");
  EXPECT_STREQ(props.id, "Stillecho_2005");
  EXPECT_EQ(props.sdk_version, 2230);
  const std::string about = props.about;
  // Each word is searched for on its own, so a failure streams the exact missing word. The list
  // covers the three time units, the controls and the highest sample rate.
  for (const char* word : {"seconds", "milliseconds", "samples", "Fbk", "Damping", "Active", "384 kHz"}) {
    EXPECT_NE(about.find(word), std::string::npos) << word;
  }
  auto make = library->make_module();
  // Both calls must refuse and return nullptr: index 1 names no module, and with index 0 a second
  // argument of 3 is refused as well.
  EXPECT_EQ(make(1, 1, &tqhostlib::Instance::HostCallback, 0), nullptr);
  EXPECT_EQ(make(0, 3, &tqhostlib::Instance::HostCallback, 0), nullptr);
}

// GuiModule adds nothing to the frame's UI base: every opcode answers as the
// base's defaults do, and none of them asks the host anything.
TEST_F(StillechoModule, UserInterfaceObjectAnswersWithTheDefaults) {
  // The host context 77 passed at creation must come back unchanged in the record's host_context
  // field. Magic and version are compared as exact constants.
  auto gui = tqhostlib::GuiInstance::Create(*library, 77);
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(gui->gui_record()->magic, 0x5451504D);
  EXPECT_EQ(gui->gui_record()->version, 1);
  EXPECT_EQ(gui->gui_record()->host_context, 77);
  struct Row {
    int32_t opcode, index, value;
    float opt;
  };
  const Row rows[] = {
      // opcode         index value opt
      {GUI_OPEN,        1,    0,    0.0f},
      {GUI_OPEN,        0,    0,    0.0f},
      {GUI_OP_2,        3,    0,    0.0f},
      {GUI_POINT_3,     10,   20,   1.5f},
      {GUI_POINT_4,     -4,   8,    -2.0f},
      {GUI_POINT_5,     7,    -7,   0.25f},
      {GUI_NOTIFY,      2,    1,    0.0f},
      {GUI_PIN_CHANGE,  3,    0,    0.0f},
      {GUI_OP_8,        0,    0,    0.0f},
      {GUI_OP_9,        0,    0,    0.0f},
      {GUI_QUERY_10,    0,    0,    0.0f},  // the default answers false
      {GUI_OP_11,       5,    0,    0.0f},
      {GUI_OP_12,       6,    0,    0.0f},
      {13,              1,    2,    3.0f},  // unknown opcodes
      {14,              1,    2,    3.0f},
      {255,             1,    2,    3.0f},
      {-1,              1,    2,    3.0f},
      {0x7FFFFFFF,      1,    2,    3.0f},
  };
  // The address of marker is passed as the pointer argument for every row, so each opcode has a
  // valid place to write. The rows include unknown and extreme opcodes (13, 255, -1, 0x7FFFFFFF),
  // and all of them must also answer 0 and leave the object open.
  int marker = 0;
  for (const Row& r : rows) {
    EXPECT_EQ(gui->dispatch(r.opcode, r.index, r.value, &marker, r.opt), 0) << "opcode " << r.opcode;
    EXPECT_FALSE(gui->is_closed()) << "opcode " << r.opcode;
  }
  // Only GUI_CLOSE answers 1 and closes the object. An empty calls list shows that no opcode
  // called back into the host.
  EXPECT_EQ(gui->dispatch(GUI_CLOSE), 1);
  EXPECT_TRUE(gui->is_closed());
  EXPECT_TRUE(gui->calls.empty());
  EXPECT_TRUE(gui->violations().empty());
}

TEST_F(StillechoModule, PinTable) {
  auto instance = Create();
  ASSERT_NE(instance, nullptr);
  // The row position is the pin index, so this table's order must match the kAudio to kMaxDelay
  // constants in the fixture, which the other tests use to address pins.
  tqtest::ExpectDescriptions(
      *instance,
      {
          // name          direction     datatype    default  extra                        flags
          {"Audio_In",     DR_IN,        DT_FSAMPLE, "0",     nullptr,                     0x200},
          {"Delay_Time",   DR_IN,        DT_FSAMPLE, "1.000", "2.73,0,2.73,0",             0},
          {"Fbk +/-10",    DR_IN,        DT_FSAMPLE, "0.000", "10,-10,10,-10",             0},
          {"Damping 0-10", DR_IN,        DT_FSAMPLE, "0.0",   "10,0,10,0",                 0},
          {"Dly_Out",      DR_OUT,       DT_FSAMPLE, nullptr, nullptr,                     0},
          {"Time Mode",    DR_IN,        DT_ENUM,    "0",     "Time(s),Time(ms),Samples",  0},
          {"Active",       DR_IN,        DT_ENUM,    "1",     "OFF,ON",                    0},
          {"Max Delay(s)", DR_PARAMETER, DT_ENUM,    "2",
           "10.920=0,5.460,2.730,1.360,0.680,0.340,0.170,0.085,0.020", 0},
      });
  // Index 8, one past the last pin, and the negative index -1 must both be refused.
  tqtest::ExpectRefusedPinIndices(*instance, {8, -1});
}

// One timing row: value is the raw "Delay_Time" sample, and expected is the delay in samples,
// which is also the output index where the impulse must reappear.
struct TimingCase {
  const char* what;
  float rate;
  int mode;
  float value;  // "Delay_Time" sample
  int64_t expected;
};

TEST_F(StillechoModule, EchoTimingToTheSampleInEachUnit) {
  // A value of 0.1 counts as one unit, so the delay is value times 10 units. For example, 0.1 in
  // ms at 44100 gives 44.1 samples, cut to 44; 0.25 in ms gives 110.25, cut to 110; 15.0 in
  // Samples mode gives 150.
  const TimingCase cases[] = {
      // what                         rate      mode      value   delay
      {"1 V ms at 44100 truncates",   44100.0f, kMillis,  0.1f,   44},
      {"1 V s at 44100",              44100.0f, kSeconds, 0.1f,   44100},
      {"1 V samples",                 44100.0f, kSamples, 0.1f,   1},
      {"2.5 V ms at 44100",           44100.0f, kMillis,  0.25f,  110},
      {"1 V ms at 48000",             48000.0f, kMillis,  0.1f,   48},
      {"1 V s at 96000",              96000.0f, kSeconds, 0.1f,   96000},
      {"150 V samples",               44100.0f, kSamples, 15.0f,  150},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.what);
    InstanceConfig config;
    config.sample_rate = c.rate;
    config.block_size = 256;
    auto instance = OpenWithDelay(c.mode, c.value, config);
    ASSERT_NE(instance, nullptr);
    // The impulse runs 16 samples past the expected delay, so the output covers the echo. With
    // 256-sample blocks, the long delays of 44100 and 96000 samples cross many block borders.
    const auto out = Process(*instance, Impulse(static_cast<size_t>(c.expected) + 16));
    EXPECT_EQ(FirstNonZero(out), c.expected);
    // An output of exactly 1.0 at the delay, and nothing earlier, shows the dry input is not mixed
    // in and the default controls leave the echo unscaled.
    EXPECT_EQ(out[static_cast<size_t>(c.expected)], 1.0f);
    ExpectNoViolations(*instance);
  }
}

// "Time Mode" values outside the list leave the factor of the last valid one.
TEST_F(StillechoModule, TimeModeOutsideTheListKeepsTheFactor) {
  struct Row {
    int mode;      // the valid mode reported first
    int invalid;   // then this value
    float value;   // "Delay_Time"
    int64_t expected;
  };
  const Row rows[] = {
      // mode    invalid value  delay at 44100 Hz
      {kMillis,  3,      0.1f,  44},
      {kMillis,  -1,     0.1f,  44},
      {kSamples, 32767,  15.0f, 150},
      {kSamples, -32768, 15.0f, 150},
      {kSeconds, 100,    0.05f, 22050},
  };
  // Each row first reports a valid mode, then an out-of-list value. The delay must still follow
  // the valid mode: kSeconds with 0.05 is 0.5 s, or 22050 samples at 44100.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.mode) + " then " + std::to_string(r.invalid));
    InstanceConfig config;
    config.block_size = 256;
    auto instance = OpenWithDelay(r.mode, r.value, config);
    // One silent block delivers the valid mode report, so its factor is taken before the invalid
    // value arrives.
    Process(*instance, std::vector<float>(256, 0.0f));
    Set(*instance, kMode, r.invalid);
    const auto out = Process(*instance, Impulse(static_cast<size_t>(r.expected) + 16));
    EXPECT_EQ(FirstNonZero(out), r.expected);
    ExpectNoViolations(*instance);
  }
}

// The rate is read at open: a later MOD_SET_SAMPLE_RATE changes neither the
// time factors nor the line length until the next MOD_OPEN.
TEST_F(StillechoModule, SampleRateChangeWaitsForTheNextOpen) {
  struct Row {
    const char* what;
    bool reopen;
    int mode;
    float value;
    int max_delay;  // -1: leave the default
    int64_t expected;
  };
  // "Max Delay" choice 8 gives a 1024-sample line at 44100, so a delay of 1027 wraps to 3. After a
  // reopen at 96000 the same choice gives 2048 samples, so 1027 fits unwrapped.
  const Row rows[] = {
      // what                                reopen mode      value                 max  delay
      {"ms factor of 44100",                 false, kMillis,  0.1f,                 -1,  44},
      {"seconds factor of 44100",            false, kSeconds, 0.05f,                -1,  22050},
      {"line of 1024 at 44100: wraps",       false, kSamples, SamplesValue(1027),   8,   3},
      {"ms factor of 96000 after reopen",    true,  kMillis,  0.1f,                 -1,  96},
      {"seconds factor of 96000 after reopen", true, kSeconds, 0.05f,               -1,  48000},
      {"line of 2048 at 96000 after reopen", true,  kSamples, SamplesValue(1027),   8,   1027},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    InstanceConfig config;
    config.sample_rate = 44100.0f;
    config.block_size = 256;
    auto instance = Open(config);
    // This first block delivers the initial reports while the rate is still 44100, so the module
    // takes its factors and line length from that rate.
    Process(*instance, std::vector<float>(256, 0.0f));  // the initial reports at 44100
    // The rate change is dispatched alone. In the rows without a reopen, the delay must still come
    // out at its 44100 value.
    instance->dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
    if (r.reopen) {
      // MOD_OPEN rereads the rate. "Active" is then reported again, as a host would after
      // reopening.
      instance->dispatch(MOD_OPEN);
      // A host reports the pins of a reopened module again.
      Set(*instance, kActive, 1);
    }
    Set(*instance, kMode, r.mode);
    if (r.max_delay >= 0) Set(*instance, kMaxDelay, r.max_delay);
    instance->fill(kDelay, r.value);
    const auto out = Process(*instance, Impulse(static_cast<size_t>(r.expected) + 16));
    EXPECT_EQ(FirstNonZero(out), r.expected);
    ExpectNoViolations(*instance);
  }
}

TEST_F(StillechoModule, DelayIsZeroBeforeTheTimeModeIsReported) {
  InstanceConfig config;
  config.initial_reports = false;
  auto instance = Open(config);
  Set(*instance, kActive, 1);
  instance->fill(kDelay, 0.2f);
  std::vector<float> input = {0.5f, -0.25f, 0.125f, 1.0f, 0.0f, -1.0f};
  EXPECT_EQ(Process(*instance, input), input);
  ExpectNoViolations(*instance);
}

// One line-length row: choice is the "Max Delay(s)" index, and length is the line length in
// samples expected at rate.
struct LengthCase {
  int choice;
  float rate;
  int64_t length;
};

// A delay of L + 3 sounds 3 samples late only on lines of length L or
// shorter; L/2 + 3 stays silent for 16 samples only on lines longer than L/2.
TEST_F(StillechoModule, LineLengthsOfTheChoicesAndTheirDoubling) {
  // At 44100 and 48000, choice 2 gives 131072 samples. Rates strictly above 48000, 96000 and
  // 192000 each double it again. At 384000, choice 8 is 1024 × 8 = 8192 and choice 0 is 524288 ×
  // 8.
  const LengthCase cases[] = {
      // choice rate        length
      {0,      44100.0f,  524288},
      {1,      44100.0f,  262144},
      {2,      44100.0f,  131072},
      {3,      44100.0f,  65536},
      {4,      44100.0f,  32768},
      {5,      44100.0f,  16384},
      {6,      44100.0f,  8192},
      {7,      44100.0f,  4096},
      {8,      44100.0f,  1024},
      {2,      48000.0f,  131072},
      {2,      48000.5f,  262144},
      {2,      88200.0f,  262144},
      {2,      96000.0f,  262144},
      {2,      96000.5f,  524288},
      {2,      176400.0f, 524288},
      {2,      192000.0f, 524288},
      {2,      192000.5f, 1048576},
      {2,      352800.0f, 1048576},
      {8,      384000.0f, 8192},
      {0,      384000.0f, 4194304},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE("choice " + std::to_string(c.choice) + " at " + std::to_string(c.rate));
    // For a line of length L, a delay of L+3 wraps to 3, so the impulse returns at 3. A delay of
    // L/2+3 lies beyond the 16-sample window and stays silent. For L = 1024: 1027 sounds at 3 and
    // 515 is silent, which together pin L exactly.
    for (int64_t delay : {c.length + 3, c.length / 2 + 3}) {
      InstanceConfig config;
      config.sample_rate = c.rate;
      auto instance = OpenWithDelay(kSamples, SamplesValue(delay), config);
      // "Max Delay" is set after the open, so the line is sized by this choice when the first
      // block delivers the reports.
      Set(*instance, kMaxDelay, c.choice);
      const auto out = Process(*instance, Impulse(16));
      EXPECT_EQ(FirstNonZero(out), delay == c.length + 3 ? 3 : -1) << "delay " << delay;
      ExpectNoViolations(*instance);
    }
  }
}

struct WrapCase {
  const char* what;
  float value;  // "Delay_Time" in Samples mode
  int64_t late;
};

// Line of 1024 samples ("0.020" at 44100 Hz): delays wrap modulo 1024, and
// values that are not numbers or beyond the 32-bit range are made safe.
TEST_F(StillechoModule, DelaysWrapAroundTheLine) {
  const float inf = std::numeric_limits<float>::infinity();
  // Wrapped positions are the delay modulo 1024, taken upward for negatives: 1500 → 476, 2055 → 7,
  // -24 → 1000, -1500 → 548. The value 200000016.0 times 10 is 2000000160 samples, which is
  // 1953125 × 1024 + 160, giving 160; its negative gives 864. Infinity and very large values are
  // limited to 2^31-1, giving 1023, or to -2^31, giving 0; NaN counts as 0.
  const WrapCase cases[] = {
      // what                            value                 samples late
      {"1500 on 1024",                   SamplesValue(1500),   476},
      {"exactly the length",             SamplesValue(1024),   0},
      {"twice the length plus 7",        SamplesValue(2055),   7},
      {"-24",                            SamplesValue(-24),    1000},
      {"-1",                             SamplesValue(-1),     1023},
      {"minus the length",               SamplesValue(-1024),  0},
      {"-1500",                          SamplesValue(-1500),  548},
      {"2000000160 samples",             200000016.0f,         160},
      {"-2000000160 samples",            -200000016.0f,        864},
      {"NaN counts as 0",                std::nanf(""),        0},
      {"+inf limited to 2^31-1",         inf,                  1023},
      {"-inf limited to -2^31",          -inf,                 0},
      {"1e13 samples limited",           1.0e12f,              1023},
      {"-1e13 samples limited",          -1.0e12f,             0},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto instance = OpenWithDelay(kSamples, c.value);
    // Choice 8 gives the 1024-sample line at the default rate, and the 1100-sample impulse below
    // covers a whole line, so even a lag of 1023 is seen.
    Set(*instance, kMaxDelay, 8);
    const auto out = Process(*instance, Impulse(1100));
    EXPECT_EQ(FirstNonZero(out), c.late);
    ExpectNoViolations(*instance);
  }
}

TEST_F(StillechoModule, MaxDelayOutsideTheListIsClampedToIt) {
  // Choices above 8 behave like 8 (1024 samples), and negative choices behave like 0 (524288
  // samples). The L+3 and L/2+3 probe from the line-length test identifies the length.
  const LengthCase cases[] = {
      {9, 44100.0f, 1024}, {100, 44100.0f, 1024}, {-1, 44100.0f, 524288}, {-32768, 44100.0f, 524288},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.choice);
    for (int64_t delay : {c.length + 3, c.length / 2 + 3}) {
      auto instance = OpenWithDelay(kSamples, SamplesValue(delay));
      Set(*instance, kMaxDelay, c.choice);
      const auto out = Process(*instance, Impulse(16));
      EXPECT_EQ(FirstNonZero(out), delay == c.length + 3 ? 3 : -1) << "delay " << delay;
      ExpectNoViolations(*instance);
    }
  }
}

// An impulse, then something happens before its echo at 50 samples is due.
struct ClearCase {
  const char* what;
  std::function<void(tqhostlib::Instance&)> act;
  // The delay is 50 samples and the impulse falls in the first 20-sample block, so an echo that
  // survives lands 50 − 20 = 30 samples into the output after the action.
  int64_t echo_at;  // in the 64 samples after the action; -1: silent
};

TEST_F(StillechoModule, ResumeAndMaxDelayChangesClearTheEcho) {
  // Resume, with any index, clears the line, and so does reporting a different "Max Delay" choice.
  // Reporting 2, the pin's default choice, again keeps the pending echo.
  const ClearCase cases[] = {
      {"nothing", [](tqhostlib::Instance&) {}, 30},
      {"resume", [](tqhostlib::Instance& i) { i.dispatch(MOD_RESUME, 0); }, -1},
      {"resume with index", [](tqhostlib::Instance& i) { i.dispatch(MOD_RESUME, 3); }, -1},
      {"another max delay", [](tqhostlib::Instance& i) { Set(i, kMaxDelay, 3); }, -1},
      {"the same max delay", [](tqhostlib::Instance& i) { Set(i, kMaxDelay, 2); }, 30},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.what);
    InstanceConfig config;
    config.block_size = 20;
    // A block size of 20 makes the first Process call exactly one block holding the impulse, so
    // the action falls between that block and the echo.
    auto instance = OpenWithDelay(kSamples, SamplesValue(50), config);
    Process(*instance, Impulse(20));
    c.act(*instance);
    const auto out = Process(*instance, std::vector<float>(60, 0.0f));
    EXPECT_EQ(FirstNonZero(out), c.echo_at);
    ExpectNoViolations(*instance);
  }
}

TEST_F(StillechoModule, ActiveOffSilencesAndSleepsOnAgainStartsEmpty) {
  InstanceConfig config;
  config.block_size = 64;
  auto instance = OpenWithDelay(kSamples, SamplesValue(10), config);
  // 128 samples of ones with a 10-sample delay leave every line position the echo reads holding a
  // one.
  Process(*instance, std::vector<float>(128, 1.0f));  // the line is full of ones
  // The clock is at 128 here, so "Active" off at 148 lands 20 samples into the next block. Samples
  // 0–19 are still ones, and zeros follow.
  instance->post_value(148, kActive, 0);
  auto out = Process(*instance, std::vector<float>(64, 1.0f));
  for (size_t k = 0; k < 64; ++k) EXPECT_EQ(out[k], k < 20 ? 1.0f : 0.0f) << k;
  // The sleep countdown is one block (64 samples) long, and only 44 silent samples have passed, so
  // no request has been made yet.
  EXPECT_EQ(instance->checks()->sleep_requests(), 0);  // 44 of 64 samples of silence so far
  out = Process(*instance, std::vector<float>(64, 1.0f));
  EXPECT_EQ(FirstNonZero(out), -1);
  EXPECT_EQ(instance->checks()->sleep_requests(), 1);
  EXPECT_TRUE(instance->sleeping());
  Process(*instance, std::vector<float>(64, 1.0f));
  // While asleep the host skips the whole 64-sample block, which shows up as 64 slept samples.
  EXPECT_EQ(instance->slept_samples(), 64);

  const uint32_t on_clock = instance->clock();
  Set(*instance, kActive, 1);
  out = Process(*instance, std::vector<float>(64, 0.0f));
  // The ones written before switching off do not come back: the line starts empty when the module
  // becomes active again.
  EXPECT_EQ(FirstNonZero(out), -1);  // nothing of the ones before the switch
  EXPECT_FALSE(instance->sleeping());
  const auto reports = OutputReports(*instance);
  ASSERT_GE(reports.size(), 3u);
  // The last two output reports must be ONE_OFF at the switch-off clock 148, then STREAMING at the
  // clock where "Active" came back on.
  EXPECT_EQ(reports[reports.size() - 2].status, ST_ONE_OFF);
  EXPECT_EQ(reports[reports.size() - 2].clock, 148u);
  EXPECT_EQ(reports.back().status, ST_STREAMING);
  EXPECT_EQ(reports.back().clock, on_clock);
  // The echo works again.
  out = Process(*instance, Impulse(32));
  EXPECT_EQ(FirstNonZero(out), 10);
  ExpectNoViolations(*instance);
}

TEST_F(StillechoModule, InactiveRequestsSleepOnEveryCallOnceCountedDown) {
  InstanceConfig config;
  config.block_size = 16;
  config.initial_reports = false;
  auto instance = Open(config);
  // Only "Active" = 0 is reported. The 16-sample block uses up the one-block countdown and asks to
  // sleep once.
  Set(*instance, kActive, 0);
  // A host that keeps calling: the countdown is not reset.
  instance->process_block(16);
  EXPECT_EQ(instance->checks()->sleep_requests(), 1);
  // The countdown is not reset, so each further call of 5 samples asks to sleep again: 1 + 3 = 4
  // requests.
  for (int k = 0; k < 3; ++k) instance->call_process(0, 5);
  EXPECT_EQ(instance->checks()->sleep_requests(), 4);
  ExpectNoViolations(*instance);
}

// The process function is read after each control change, and the four must all differ: plain,
// feedback, damped and inactive.
TEST_F(StillechoModule, ChoosesTheProcessFunctionByTheControls) {
  auto instance = OpenWithDelay(kSamples, SamplesValue(4));
  instance->process_block(8);
  const uintptr_t plain = instance->process_function();
  Set(*instance, kFeedback, 0.5);
  instance->process_block(8);
  const uintptr_t feedback = instance->process_function();
  Set(*instance, kDamping, 0.3);
  instance->process_block(8);
  const uintptr_t damped = instance->process_function();
  Set(*instance, kActive, 0);
  instance->process_block(8);
  const uintptr_t inactive = instance->process_function();
  EXPECT_NE(plain, feedback);
  EXPECT_NE(plain, damped);
  EXPECT_NE(feedback, damped);
  EXPECT_NE(inactive, plain);
  EXPECT_NE(inactive, feedback);
  EXPECT_NE(inactive, damped);

  struct Row {
    const char* what;
    int32_t feedback_status; float feedback; int32_t damping_status; float damping;
    uintptr_t expected;
  };
  // Static feedback of 0 selects plain whatever the damping is. Streaming feedback selects at
  // least the feedback function even when its value is 0. Streaming damping with streaming
  // feedback selects damped even with both values at 0.
  const Row rows[] = {
      {"no feedback",                     ST_STATIC,    0.0f, ST_STATIC,    0.3f, plain},
      {"feedback",                        ST_STATIC,    0.5f, ST_STATIC,    0.0f, feedback},
      {"feedback and damping",            ST_STATIC,   -0.5f, ST_STATIC,    0.3f, damped},
      {"streaming feedback of 0",         ST_STREAMING, 0.0f, ST_STATIC,    0.0f, feedback},
      {"streaming damping, last 0",       ST_STREAMING, 0.0f, ST_STREAMING, 0.0f, damped},
      {"static 0 feedback, damping streams", ST_STATIC, 0.0f, ST_STREAMING, 0.0f, plain},
  };
  // "Active" goes back on before the rows, so the table is checked against the active functions.
  Set(*instance, kActive, 1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    instance->fill(kFeedback, r.feedback);
    instance->fill(kDamping, r.damping);
    // Both statuses are posted at the current clock, so the block below sees them before it
    // chooses its function.
    instance->post_status(instance->clock(), kDamping, r.damping_status);
    instance->post_status(instance->clock(), kFeedback, r.feedback_status);
    instance->process_block(8);
    EXPECT_EQ(instance->process_function(), r.expected);
  }
  ExpectNoViolations(*instance);
}

// The feedback report comes before the "Active" report: the line is sized on
// demand instead of being touched while missing.
TEST_F(StillechoModule, FeedbackReportBeforeActiveSizesTheLineOnDemand) {
  InstanceConfig config;
  config.initial_reports = false;
  auto instance = Open(config);
  Set(*instance, kMode, kSamples);
  instance->fill(kDelay, SamplesValue(5));
  Set(*instance, kFeedback, 0.5);
  // Feedback status reaches the module before "Active" (clock 200), so the line must be created
  // when feedback needs it.
  instance->post_value(200, kActive, 1);
  const auto out = Process(*instance, Impulse(256));
  // With feedback 0.5 and a 5-sample delay, each pass through the line halves the impulse: 1.0 at
  // 5, 0.5 at 10 and 0.25 at 15.
  EXPECT_EQ(out[5], 1.0f);
  EXPECT_EQ(out[10], 0.5f);
  EXPECT_EQ(out[15], 0.25f);
  const auto reports = OutputReports(*instance);
  // Only one output report is made: STREAMING at clock 200, when "Active" arrives.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, ST_STREAMING);
  EXPECT_EQ(reports[0].clock, 200u);
  ExpectNoViolations(*instance);
}

TEST_F(StillechoModule, TooFewHostPinsLeaveItSilentAndAsleep) {
  InstanceConfig config;
  // The host provides only 3 pins, so the output pin is missing. The module must produce nothing,
  // ask to sleep within the 96 samples run, and make no reports.
  config.pin_count = 3;
  config.block_size = 32;
  auto instance = Open(config);
  ASSERT_NE(instance, nullptr);
  instance->fill(kAudio, 1.0f);
  instance->run(96);
  EXPECT_TRUE(instance->sleeping());
  EXPECT_TRUE(instance->checks()->reports().empty());  // there is no output pin to report
  ExpectNoViolations(*instance);
}

TEST_F(StillechoModule, KeepsAskingToSleepPastTheRangeOfTheCount) {
  // Without an output pin nothing is written, so a host that ignores the
  // sleep requests can run the countdown over 2^31 samples.
  InstanceConfig config;
  config.pin_count = 3;
  config.block_size = 32;
  auto instance = Open(config);
  ASSERT_NE(instance, nullptr);
  instance->run(32);
  int expected_requests = instance->checks()->sleep_requests();
  ASSERT_GE(expected_requests, 1);
  for (int call = 0; call < 4; ++call) {
    // Four calls of 2^30 samples add up to 2^32, past the range of a 32-bit count. Every call must
    // still add exactly one sleep request.
    instance->call_process(0, 1 << 30);
    EXPECT_EQ(instance->checks()->sleep_requests(), ++expected_requests) << "call " << call;
  }
  ExpectNoViolations(*instance);
}

#if !defined(_WIN32)
TEST_F(StillechoModule, AllocationFailureLeavesItSilentAndAsleep) {
  InstanceConfig config;
  config.block_size = 64;
  // The module allocates its line with nothrow new[]; blocks from this size
  // on are refused: the default line (131072 floats) is.
  std::optional<tqhostlib::AllocationRefusal> refusal(std::in_place, 256 * 1024, SIZE_MAX);
  auto instance = OpenWithDelay(kSamples, SamplesValue(5), config);
  auto out = Process(*instance, std::vector<float>(128, 1.0f));
  EXPECT_GE(refusal->refused(), 1);
  EXPECT_EQ(FirstNonZero(out), -1);
  EXPECT_TRUE(instance->sleeping());
  EXPECT_EQ(instance->checks()->sleep_requests(), 1);
  auto reports = OutputReports(*instance);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, ST_ONE_OFF);
  // The single report is ONE_OFF at clock 0: the module announces silence as soon as the line
  // cannot be had.
  EXPECT_EQ(reports[0].clock, 0u);

  // A line small enough to be had brings the echo back.
  Set(*instance, kMaxDelay, 8);
  out = Process(*instance, Impulse(32));
  // The refusal ends only after the small line was allocated, which shows that 1024 floats pass
  // under the limit.
  refusal.reset();
  EXPECT_EQ(FirstNonZero(out), 5);
  reports = OutputReports(*instance);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].status, ST_STREAMING);
  ExpectNoViolations(*instance);
}

TEST_F(StillechoModule, AllocationFailureOnMaxDelayChangeWhileActive) {
  InstanceConfig config;
  config.block_size = 64;
  auto instance = OpenWithDelay(kSamples, SamplesValue(5), config);
  Process(*instance, Impulse(64));
  std::vector<float> out;
  {
    const tqhostlib::AllocationRefusal refusal(1024 * 1024, SIZE_MAX);
    // Choice 0 is 524288 floats, or 2 MiB, which is above the 1 MiB threshold and refused. The
    // module goes silent and asleep.
    Set(*instance, kMaxDelay, 0);  // 2 MiB: refused
    out = Process(*instance, std::vector<float>(128, 1.0f));
    EXPECT_GE(refusal.refused(), 1);
  }
  EXPECT_EQ(FirstNonZero(out), -1);
  EXPECT_TRUE(instance->sleeping());
  // Switching off and on again with memory to spare works.
  Set(*instance, kActive, 0);
  Process(*instance, std::vector<float>(64, 0.0f));
  Set(*instance, kActive, 1);
  EXPECT_EQ(FirstNonZero(Process(*instance, Impulse(64))), 5);
  ExpectNoViolations(*instance);
}
#endif

}  // namespace
}  // namespace stillecho_test
