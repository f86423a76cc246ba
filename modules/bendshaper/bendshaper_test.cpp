// Bendshaper through the host: description, pins, the choice of process function, statuses, sleep and the mended faults.
#include <map>
#include <set>
#include <vector>

#include "bendshaper_fixture.h"
#include "tqhost/gui_instance.h"
#include "tqtest/pin_table.h"

namespace bendshaper_test {
namespace {

class Bendshaper : public BendshaperFixture {};

TEST_F(Bendshaper, DescribesItselfForIndexZeroOnly) {
  auto get = library->get_module_properties();
  TQModuleProperties props;
  std::memset(&props, 0, sizeof props);
  props.sdk_version = 777;
  EXPECT_EQ(get(1, &props), 0);
  EXPECT_EQ(props.sdk_version, 777);  // not written for another index
  EXPECT_EQ(props.name, nullptr);
  EXPECT_EQ(get(0, nullptr), 0);
  ASSERT_EQ(get(0, &props), 1);
  EXPECT_EQ(props.sdk_version, 2230);
  EXPECT_STREQ(props.name, "Bendshaper");
  EXPECT_STREQ(props.id, "Bendshaper_2003");
  ASSERT_NE(props.about, nullptr);
  const std::string about = props.about;
  for (const char* part : {"loud", "10 V", "-100", "+100", "0 leaves the signal", "saturation", "overdrive",
                           "Adaptive CPU processing"}) {
    EXPECT_NE(about.find(part), std::string::npos) << part;
  }
}

TEST_F(Bendshaper, MakesSignalAndInterfaceObjectsForIndexZero) {
  auto make = library->make_module();
  for (int type : {1, 2}) EXPECT_EQ(make(1, type, &tqhostlib::Instance::HostCallback, 0), nullptr) << type;
  EXPECT_EQ(make(0, 3, &tqhostlib::Instance::HostCallback, 0), nullptr);
  EXPECT_EQ(make(0, 0, &tqhostlib::Instance::HostCallback, 0), nullptr);
  auto instance = Create();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(static_cast<TQModuleRecord*>(instance->record())->magic, 0x5451504C);
}

TEST_F(Bendshaper, InterfaceObjectAnswersWithTheDefaults) {
  auto gui = tqhostlib::GuiInstance::Create(*library, 0x77);
  ASSERT_NE(gui, nullptr);
  const TQGuiRecord* record = gui->gui_record();
  EXPECT_EQ(record->magic, 0x5451504D);
  EXPECT_EQ(record->version, 1);
  EXPECT_EQ(record->host_context, 0x77);
  EXPECT_NE(record->object, nullptr);
  EXPECT_EQ(gui->dispatch(GUI_OPEN, 1), 0);
  EXPECT_EQ(gui->dispatch(GUI_QUERY_10), 0);
  EXPECT_EQ(gui->dispatch(GUI_PIN_CHANGE, 3), 0);
  EXPECT_TRUE(gui->calls.empty());  // asks the host for nothing
  EXPECT_EQ(gui->close(), 1);
  EXPECT_TRUE(gui->is_closed());
  EXPECT_TRUE(gui->violations().empty());
}

TEST_F(Bendshaper, PinTable) {
  const std::vector<tqtest::PinRow> rows = {
      // name, direction, datatype, default, extra; a null text is not written
      {"Signal_In", DR_IN, DT_FSAMPLE, nullptr, nullptr},
      {"Pre_Gain (U=10)", DR_IN, DT_FSAMPLE, "10.00", "20,0,20,0"},
      {"Warp:+/-100", DR_IN, DT_FSAMPLE, "0.00", "100,-100,100,-100"},
      {"Warp Mode", DR_IN, DT_ENUM, "0", "A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P1,P2,Q1,Q2,R,Bypass=-1,Off=-2"},
      {"Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
  };
  auto instance = Create();
  ASSERT_NE(instance, nullptr);
  // Asked into a record full of stale bytes: no flags and no unused text
  // written.
  tqtest::ExpectPinRecords(*instance, rows, 0x6B, tqtest::UnusedFields::kUntouched);
  tqtest::ExpectRefusedPinIndices(*instance, {5, -1});
}

// --- Choice of process function -------------------------------------------

enum Function { kProcessOff, kProcessCopy, kProcessGainOnly, kWarpStreaming, kWarpStatic, kWarpUnity };
const char* const kFunctionNames[] = {"process_off",    "process_copy",        "process_gain_only",
                                      "process_warp_streaming", "process_warp_static", "process_warp_unity"};

struct Input {
  bool streaming;
  float value;  // the value reported while static
};
constexpr Input Streams() { return {true, 0.0f}; }
constexpr Input Static(float v) { return {false, v}; }

// The inputs whose initial report is ST_STREAMING.
std::vector<int> StreamingPins(Input signal, Input gain, Input warp) {
  std::vector<int> pins;
  if (signal.streaming) pins.push_back(kSignal);
  if (gain.streaming) pins.push_back(kGain);
  if (warp.streaming) pins.push_back(kWarp);
  return pins;
}

struct SelectionCase {
  const char* what;
  int mode;
  Input signal, gain, warp;
  Function function;
  int status;
};

// After the reports at clock 0 the buffers change to probe values that the
// reported static values do not match, so each function shows in the output:
// the static functions use the remembered gain and warp, the others the buffers.
constexpr float kProbeGain = 0.75f;
constexpr float kProbeWarp = 3.0f;

float ProbeSignal(int i) { return (i % 2 ? -1.0f : 1.0f) * (0.05f + 0.03f * static_cast<float>(i)); }

// The output of `function` for one sample: x, gain and warp are the buffer
// elements, gain_value and warp_value the values the last static reports gave.
double ExpectedOutput(Function function, int mode, float gain_value, float warp_value, float x, float gain,
                      float warp) {
  switch (function) {
    case kProcessOff: return 0.0;
    case kProcessCopy: return x;
    case kProcessGainOnly: return static_cast<double>(gain) * x;
    case kWarpStreaming: return Reference(mode, static_cast<double>(x) * gain, warp);
    case kWarpStatic: return Reference(mode, static_cast<double>(x) * gain_value, warp_value);
    case kWarpUnity: return Reference(mode, x, warp_value);
  }
  return 0.0;
}

double Expected(const SelectionCase& c, float x) {
  return ExpectedOutput(c.function, c.mode, c.gain.value, c.warp.value, x, kProbeGain, kProbeWarp);
}

TEST_F(Bendshaper, ChoosesTheProcessFunctionByTheRules) {
  const float kNegativeZero = -0.0f;
  const SelectionCase cases[] = {
      {"Off, all streaming", kOff, Streams(), Streams(), Streams(), kProcessOff, ST_ONE_OFF},
      {"Off, all static", kOff, Static(0.4f), Static(1.0f), Static(1.0f), kProcessOff, ST_ONE_OFF},
      {"Bypass ignores the gain", kBypass, Streams(), Static(0.5f), Static(1.0f), kProcessCopy, ST_STREAMING},
      {"Bypass follows the signal", kBypass, Static(0.4f), Streams(), Streams(), kProcessCopy, ST_ONE_OFF},
      // "Bypass" comes before the silencing rule: a static zero gain or
      // signal still passes the input.
      {"Bypass, gain static 0", kBypass, Streams(), Static(0.0f), Static(1.0f), kProcessCopy, ST_STREAMING},
      {"Bypass, signal static 0", kBypass, Static(0.0f), Streams(), Streams(), kProcessCopy, ST_ONE_OFF},
      {"signal static 0", 0, Static(0.0f), Streams(), Streams(), kProcessOff, ST_ONE_OFF},
      {"gain static 0", 0, Streams(), Static(0.0f), Streams(), kProcessOff, ST_ONE_OFF},
      {"K, signal static 0", 10, Static(0.0f), Static(1.0f), Static(1.0f), kProcessOff, ST_ONE_OFF},
      {"L, gain static 0", 11, Streams(), Static(0.0f), Streams(), kProcessOff, ST_ONE_OFF},
      // The silencing rule comes before the zero-warp shortcut.
      {"signal static 0, unity gain, zero warp", 0, Static(0.0f), Static(1.0f), Static(0.0f), kProcessOff,
       ST_ONE_OFF},
      {"unity gain, zero warp", 0, Streams(), Static(1.0f), Static(0.0f), kProcessCopy, ST_STREAMING},
      {"all static, zero warp", 0, Static(0.4f), Static(1.0f), Static(0.0f), kProcessCopy, ST_ONE_OFF},
      {"negative zero warp", 2, Streams(), Static(1.0f), Static(kNegativeZero), kProcessCopy, ST_STREAMING},
      {"static gain, zero warp", 2, Streams(), Static(0.5f), Static(0.0f), kProcessGainOnly, ST_STREAMING},
      {"streaming gain, zero warp", 2, Static(0.4f), Streams(), Static(0.0f), kProcessGainOnly, ST_STREAMING},
      {"gain static 0.5, all static, zero warp", 5, Static(0.4f), Static(0.5f), Static(0.0f), kProcessGainOnly,
       ST_ONE_OFF},
      {"streaming warp, unity gain", 3, Streams(), Static(1.0f), Streams(), kWarpStreaming, ST_STREAMING},
      {"streaming gain, static warp", 3, Static(0.4f), Streams(), Static(1.0f), kWarpStreaming, ST_STREAMING},
      {"all streaming", 13, Streams(), Streams(), Streams(), kWarpStreaming, ST_STREAMING},
      {"unity gain, static warp", 19, Streams(), Static(1.0f), Static(1.0f), kWarpUnity, ST_STREAMING},
      {"all static, unity gain", 19, Static(0.4f), Static(1.0f), Static(1.0f), kWarpUnity, ST_ONE_OFF},
      {"static gain, static warp", 18, Streams(), Static(0.5f), Static(1.0f), kWarpStatic, ST_STREAMING},
      {"all static", 7, Static(0.4f), Static(0.5f), Static(-2.5f), kWarpStatic, ST_ONE_OFF},
      {"gain beyond its range", 1, Streams(), Static(1.75f), Static(2.0f), kWarpStatic, ST_STREAMING},
  };
  std::map<int, std::set<uintptr_t>> addresses;  // function -> code addresses seen
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto instance = Open(c.mode, StreamingPins(c.signal, c.gain, c.warp));
    ASSERT_NE(instance, nullptr);
    const int block = instance->config().block_size;
    for (int i = 0; i < block; ++i) {
      instance->buffer(kSignal)[i] = ProbeSignal(i);
      instance->buffer(kGain)[i] = kProbeGain;
      instance->buffer(kWarp)[i] = kProbeWarp;
    }
    // Element 0 belongs to clock 0, where the reports read the static values.
    if (!c.signal.streaming) instance->buffer(kSignal)[0] = c.signal.value;
    if (!c.gain.streaming) instance->buffer(kGain)[0] = c.gain.value;
    if (!c.warp.streaming) instance->buffer(kWarp)[0] = c.warp.value;
    instance->fill(kOut, 9.0f);
    instance->process_block(block);

    // One selection per report; the last one, after "Warp Mode", decides.
    ASSERT_FALSE(instance->checks()->reports().empty());
    const tqhostlib::StatusReport& last = instance->checks()->reports().back();
    EXPECT_EQ(last.pin, kOut);
    EXPECT_EQ(last.clock, 0u);
    EXPECT_EQ(last.status, c.status);
    for (int i = 1; i < block; ++i) {
      EXPECT_TRUE(WithinOneUlp(instance->buffer(kOut)[i], Expected(c, instance->buffer(kSignal)[i])))
          << kFunctionNames[c.function] << ", sample " << i;
    }
    addresses[c.function].insert(instance->process_function());
    EXPECT_TRUE(instance->violations().empty());
  }
  // Six functions, each with a code address of its own.
  std::set<uintptr_t> all;
  for (const auto& entry : addresses) {
    EXPECT_EQ(entry.second.size(), 1u) << kFunctionNames[entry.first];
    all.insert(entry.second.begin(), entry.second.end());
  }
  EXPECT_EQ(addresses.size(), 6u);
  EXPECT_EQ(all.size(), 6u);
}

TEST_F(Bendshaper, StaticZeroInputOrGainSilencesEveryMode) {
  for (int mode = 0; mode < kModeCount; ++mode) {
    for (int zero_pin : {kSignal, kGain}) {
      SCOPED_TRACE(std::string(ModeName(mode)) + (zero_pin == kSignal ? ", signal 0" : ", gain 0"));
      const int other = zero_pin == kSignal ? kGain : kSignal;
      auto instance = Open(mode, {other});
      instance->fill(zero_pin, 0.0f);
      instance->fill(other, 0.8f);
      instance->fill(kWarp, 4.0f);  // "K" and "L" would give 0.2 and more at P = 0
      instance->fill(kOut, 9.0f);
      const int block = instance->config().block_size;
      instance->process_block(block);
      for (int i = 0; i < block; ++i) ASSERT_EQ(instance->buffer(kOut)[i], 0.0f) << i;
      EXPECT_EQ(instance->checks()->reports().back().status, ST_ONE_OFF);
      EXPECT_EQ(instance->checks()->sleep_requests(), 1);
      EXPECT_TRUE(instance->sleeping());
      EXPECT_TRUE(instance->violations().empty());
    }
  }
}

// --- Re-selection on a later report -----------------------------------------

struct LaterReport {
  int pin;
  int status;   // for "Warp Mode": the status the value arrives with
  float value;  // the static input's sample at the report's clock, or the new mode
};

struct ReselectionCase {
  const char* what;
  int mode;
  Input signal, gain, warp;  // as reported at open
  Function before;
  LaterReport report;
  Function after;
  int status;  // transmitted at the report's clock
};

// The instance runs a short first block, then a second one with the report
// cut into it; every output sample of the second block must follow the
// formula in force at its clock. The buffers of the second block hold probe
// values that differ from the values reported at open, so that the output
// tells the formulas apart.
TEST_F(Bendshaper, LaterReportChangesTheFormulaAtItsClock) {
  const ReselectionCase cases[] = {
      {"warp starts streaming at unity gain", 3, Streams(), Static(1.0f), Static(1.0f), kWarpUnity,
       {kWarp, ST_STREAMING, 0.0f}, kWarpStreaming, ST_STREAMING},
      {"gain starts streaming at zero warp", 3, Streams(), Static(1.0f), Static(0.0f), kProcessCopy,
       {kGain, ST_STREAMING, 0.0f}, kProcessGainOnly, ST_STREAMING},
      {"gain settles at unity", 16, Streams(), Static(0.5f), Static(1.0f), kWarpStatic,
       {kGain, ST_STATIC, 1.0f}, kWarpUnity, ST_STREAMING},
      {"gain settles at 0", 16, Streams(), Streams(), Static(1.0f), kWarpStreaming,
       {kGain, ST_STATIC, 0.0f}, kProcessOff, ST_ONE_OFF},
      {"warp settles at 0", 8, Streams(), Static(1.0f), Streams(), kWarpStreaming,
       {kWarp, ST_STATIC, 0.0f}, kProcessCopy, ST_STREAMING},
      {"silent signal starts streaming", 12, Static(0.0f), Static(0.5f), Static(1.0f), kProcessOff,
       {kSignal, ST_STREAMING, 0.0f}, kWarpStatic, ST_STREAMING},
      {"signal settles while the warp streams", 12, Streams(), Static(1.0f), Streams(), kWarpStreaming,
       {kSignal, ST_STATIC, 0.25f}, kWarpStreaming, ST_STREAMING},
      {"Bypass to a warp mode", kBypass, Static(0.4f), Static(0.5f), Static(1.0f), kProcessCopy,
       {kMode, ST_ONE_OFF, 7.0f}, kWarpStatic, ST_ONE_OFF},
      {"a warp mode to Off", 7, Streams(), Static(0.5f), Static(1.0f), kWarpStatic,
       {kMode, ST_ONE_OFF, static_cast<float>(kOff)}, kProcessOff, ST_ONE_OFF},
  };
  constexpr int kFirstBlock = 32;  // short, so that no case sleeps before the report
  constexpr int kReportAt = 16;    // element of the second block
  for (const ReselectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto instance = Open(c.mode, StreamingPins(c.signal, c.gain, c.warp));
    ASSERT_NE(instance, nullptr);
    const int block = instance->config().block_size;
    instance->fill(kSignal, c.signal.streaming ? 0.3f : c.signal.value);
    instance->fill(kGain, c.gain.streaming ? 0.6f : c.gain.value);
    instance->fill(kWarp, c.warp.streaming ? 1.5f : c.warp.value);
    instance->process_block(kFirstBlock);
    ASSERT_EQ(instance->checks()->sleep_requests(), 0);

    instance->checks()->clear_logs();
    float* signal = instance->buffer(kSignal);
    float* gain = instance->buffer(kGain);
    float* warp = instance->buffer(kWarp);
    for (int i = 0; i < block; ++i) {
      signal[i] = ProbeSignal(i);
      gain[i] = kProbeGain;
      warp[i] = kProbeWarp + 0.125f * static_cast<float>(i % 3);
    }
    const uint32_t report_clock = kFirstBlock + kReportAt;
    if (c.report.pin == kMode) {
      instance->post_value(report_clock, kMode, c.report.value, c.report.status);
    } else {
      if (c.report.status != ST_STREAMING) instance->buffer(c.report.pin)[kReportAt] = c.report.value;
      instance->post_status(report_clock, c.report.pin, c.report.status);
    }
    instance->fill(kOut, 9.0f);
    instance->process_block(block);

    ASSERT_EQ(instance->checks()->reports().size(), 1u);
    EXPECT_EQ(instance->checks()->reports()[0].clock, report_clock);
    EXPECT_EQ(instance->checks()->reports()[0].status, c.status);
    const int mode_after = c.report.pin == kMode ? static_cast<int>(c.report.value) : c.mode;
    // The static values in force after the report.
    const float gain_after = c.report.pin == kGain ? c.report.value : c.gain.value;
    const float warp_after = c.report.pin == kWarp ? c.report.value : c.warp.value;
    for (int i = 0; i < block; ++i) {
      const bool after = i >= kReportAt;
      const double want = after ? ExpectedOutput(c.after, mode_after, gain_after, warp_after, signal[i],
                                                 gain[i], warp[i])
                                : ExpectedOutput(c.before, c.mode, c.gain.value, c.warp.value, signal[i],
                                                 gain[i], warp[i]);
      EXPECT_TRUE(WithinOneUlp(instance->buffer(kOut)[i], want))
          << kFunctionNames[after ? c.after : c.before] << ", sample " << i;
    }
    EXPECT_TRUE(instance->violations().empty());
  }
}

// --- Which reports re-select ----------------------------------------------

struct ReselectCase {
  const char* what;
  int mode;
  bool signal, gain, warp;  // whether a report of the pin re-selects
};

TEST_F(Bendshaper, ReportsReselectByMode) {
  const ReselectCase cases[] = {
      {"Off", kOff, false, false, false},
      {"Bypass", kBypass, true, false, false},
      {"A", 0, true, true, true},
      {"R", 19, true, true, true},
  };
  for (const ReselectCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto instance = Open(c.mode, {kSignal});
    instance->process_block(64);
    instance->checks()->clear_logs();
    const bool expected[3] = {c.signal, c.gain, c.warp};
    uint32_t clock = 100;
    for (int pin = 0; pin < 3; ++pin) {
      instance->post_status(clock, pin, pin == kSignal ? ST_STREAMING : ST_STATIC);
      instance->run(64);
      const size_t reports = instance->checks()->reports().size();
      EXPECT_EQ(reports, expected[pin] ? 1u : 0u) << "pin " << pin;
      if (reports == 1) {
        EXPECT_EQ(instance->checks()->reports()[0].clock, clock);
      }
      instance->checks()->clear_logs();
      clock += 64;
    }
    // A new "Warp Mode" value always re-selects.
    instance->post_value(clock, kMode, 5);
    instance->run(64);
    ASSERT_EQ(instance->checks()->reports().size(), 1u);
    EXPECT_EQ(instance->checks()->reports()[0].clock, clock);
    EXPECT_EQ(instance->checks()->reports()[0].status, ST_STREAMING);
    EXPECT_TRUE(instance->violations().empty());
  }
}

TEST_F(Bendshaper, LeavingOffRestoresTheSignal) {
  // Reports arriving while "Off" is chosen are still recorded for later.
  auto instance = Open(kOff);
  instance->process_block(64);
  instance->post_status(100, kGain, ST_STREAMING);
  instance->post_status(110, kSignal, ST_STREAMING);
  instance->post_value(120, kMode, kBypass);
  instance->run(120);
  instance->checks()->clear_logs();
  for (int i = 0; i < 64; ++i) instance->buffer(kSignal)[i] = ProbeSignal(i);
  instance->fill(kGain, 0.5f);
  instance->process_block(64);
  EXPECT_TRUE(instance->checks()->reports().empty());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(instance->buffer(kOut)[i], ProbeSignal(i)) << i;
  instance->post_value(instance->clock(), kMode, 0);
  instance->process_block(64);
  ASSERT_EQ(instance->checks()->reports().size(), 1u);
  EXPECT_EQ(instance->checks()->reports()[0].status, ST_STREAMING);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(instance->buffer(kOut)[i], static_cast<float>(0.5 * ProbeSignal(i)));
  EXPECT_TRUE(instance->violations().empty());
}

// --- Sleep -----------------------------------------------------------------

TEST_F(Bendshaper, AsksToSleepAfterOneBlockSizeWhenNothingStreams) {
  struct Case {
    const char* what;
    int mode;
    float signal, gain, warp;
  };
  const Case cases[] = {
      {"warp static", 4, 0.3f, 0.5f, 1.0f},
      {"warp unity", 4, 0.3f, 1.0f, 1.0f},
      {"copy", 4, 0.3f, 1.0f, 0.0f},
      {"gain only", 4, 0.3f, 0.5f, 0.0f},
      {"silent input", 4, 0.0f, 0.5f, 1.0f},
      {"Off", kOff, 0.3f, 0.5f, 1.0f},
      {"Bypass", kBypass, 0.3f, 0.5f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tqhostlib::InstanceConfig config;
    config.block_size = 100;
    auto instance = Open(c.mode, {}, config);
    instance->fill(kSignal, c.signal);
    instance->fill(kGain, c.gain);
    instance->fill(kWarp, c.warp);
    instance->call_process(0, 0);  // delivers nothing; the reports come with the first block
    instance->process_block(1);    // reports at clock 0, then 1 sample
    EXPECT_EQ(instance->checks()->reports().back().status, ST_ONE_OFF);
    EXPECT_EQ(instance->checks()->sleep_requests(), 0);
    instance->call_process(1, 60);
    EXPECT_EQ(instance->checks()->sleep_requests(), 0);  // 61 of 100
    instance->call_process(61, 38);
    EXPECT_EQ(instance->checks()->sleep_requests(), 0);  // 99
    instance->call_process(99, 1);
    EXPECT_EQ(instance->checks()->sleep_requests(), 1);  // 100: asks
    instance->call_process(0, 0);
    EXPECT_EQ(instance->checks()->sleep_requests(), 2);  // and asks again on every call
    EXPECT_TRUE(instance->violations().empty());
  }
}

TEST_F(Bendshaper, NewSelectionRestartsTheCount) {
  auto instance = Open(0);
  instance->fill(kSignal, 0.3f);
  instance->fill(kWarp, 1.0f);
  instance->process_block(40);  // reports at 0, then 40 of 64 samples
  EXPECT_EQ(instance->checks()->sleep_requests(), 0);
  instance->post_value(40, kMode, 1);
  instance->process_block(30);  // selection at 40 starts the count again: 30 of 64
  EXPECT_EQ(instance->checks()->sleep_requests(), 0);
  instance->process_block(33);  // 63
  EXPECT_EQ(instance->checks()->sleep_requests(), 0);
  instance->process_block(1);  // 64 samples since clock 40
  EXPECT_EQ(instance->checks()->sleep_requests(), 1);
  EXPECT_TRUE(instance->sleeping());
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(Bendshaper, NeverSleepsWhileTheOutputStreams) {
  for (int mode : {kBypass, 0, 10, 19}) {
    auto instance = Open(mode, {kSignal});
    instance->fill(kSignal, 0.3f);
    instance->fill(kWarp, 1.0f);
    instance->run(64 * 10);
    EXPECT_EQ(instance->checks()->sleep_requests(), 0) << mode;
    EXPECT_EQ(instance->checks()->reports().back().status, ST_STREAMING);
  }
}

TEST_F(Bendshaper, KeepsAskingToSleepAfterAReportThatDoesNotReselect) {
  auto instance = Open(kOff);
  instance->run(64);
  EXPECT_EQ(instance->checks()->sleep_requests(), 1);
  EXPECT_TRUE(instance->sleeping());
  instance->post_status(200, kSignal, ST_STREAMING);  // wakes the instance, no selection while "Off"
  instance->run(256);
  EXPECT_EQ(instance->checks()->sleep_requests(), 2);
  EXPECT_TRUE(instance->sleeping());
  EXPECT_TRUE(instance->violations().empty());
}

// --- Mended faults ---------------------------------------------------------

// A "Warp Mode" no list entry gives acts as "Off" on every path the inputs
// would otherwise select: silence, ST_ONE_OFF, and sleep after one block size.
TEST_F(Bendshaper, UnknownWarpModeActsAsOff) {
  struct Case {
    const char* what;
    std::initializer_list<int> streaming;
    float gain, warp;
  };
  const Case paths[] = {
      {"static zero warp, unity gain", {kSignal}, 1.0f, 0.0f},
      {"static zero warp, gain 0.5", {kSignal}, 0.5f, 0.0f},
      {"streaming warp", {kSignal, kWarp}, 1.0f, 2.0f},
      {"static warp, unity gain", {kSignal}, 1.0f, 2.0f},
      {"static warp and gain", {kSignal}, 0.5f, 2.0f},
  };
  auto off = Open(kOff, {kSignal});
  off->process_block(1);
  const uintptr_t process_off = off->process_function();
  for (int mode : {20, 25, 32767, -3, -32768}) {
    for (const Case& path : paths) {
      SCOPED_TRACE(std::to_string(mode) + ", " + path.what);
      auto instance = Open(mode, path.streaming);
      const int block = instance->config().block_size;
      instance->fill(kSignal, 0.4f);
      instance->fill(kGain, path.gain);
      instance->fill(kWarp, path.warp);
      instance->fill(kOut, 9.0f);
      instance->process_block(block - 1);
      for (int i = 0; i < block - 1; ++i) ASSERT_EQ(instance->buffer(kOut)[i], 0.0f) << i;
      EXPECT_EQ(instance->checks()->sleep_requests(), 0);
      ASSERT_FALSE(instance->checks()->reports().empty());
      EXPECT_EQ(instance->checks()->reports().back().clock, 0u);
      EXPECT_EQ(instance->checks()->reports().back().status, ST_ONE_OFF);  // though the signal streams
      EXPECT_EQ(instance->process_function(), process_off);
      instance->fill(kOut, 9.0f);
      instance->process_block(1);  // completes one block size
      EXPECT_EQ(instance->buffer(kOut)[0], 0.0f);
      EXPECT_EQ(instance->checks()->sleep_requests(), 1);
      EXPECT_TRUE(instance->violations().empty());
    }
  }
}

// The sleep requests go on for as long as the host calls, also past the
// range of a 32-bit sample count. A host that keeps four pins binds no
// output buffer, so a few calls can count 2^32 samples without writing any.
TEST_F(Bendshaper, KeepsAskingToSleepPastTheRangeOfTheCount) {
  struct Case {
    const char* what;
    int mode;
    float gain, warp;
  };
  const Case cases[] = {
      {"Off", kOff, 1.0f, 0.0f},
      {"Bypass", kBypass, 1.0f, 0.0f},
      {"all static", 5, 0.5f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tqhostlib::InstanceConfig config;
    config.pin_count = 4;
    auto instance = Open(c.mode, {}, config);
    instance->fill(kSignal, 0.4f);
    instance->fill(kGain, c.gain);
    instance->fill(kWarp, c.warp);
    instance->process_block(1);  // the reports select, then one counted sample
    EXPECT_EQ(instance->checks()->sleep_requests(), 0);
    int expected_requests = 0;
    for (int call = 0; call < 4; ++call) {
      instance->call_process(0, 1 << 30);
      EXPECT_EQ(instance->checks()->sleep_requests(), ++expected_requests) << "call " << call;
    }
    instance->call_process(0, 64);
    EXPECT_EQ(instance->checks()->sleep_requests(), ++expected_requests);
    EXPECT_TRUE(instance->violations().empty());
  }
}

TEST_F(Bendshaper, FewerPinsThanDescribedStaysSilent) {
  for (int pins : {4, 3, 1, 0}) {
    SCOPED_TRACE(pins);
    tqhostlib::InstanceConfig config;
    config.pin_count = pins;
    std::vector<int> streaming;
    for (int pin = 0; pin < pins && pin < 3; ++pin) streaming.push_back(pin);
    auto instance = Create(config);
    ASSERT_NE(instance, nullptr);
    for (int pin : streaming) instance->set_initial_status(pin, ST_STREAMING);
    instance->open();
    instance->write_value(kMode, 3);
    for (int pin = 0; pin < pins && pin < 3; ++pin) instance->fill(pin, 0.7f);
    instance->run(64 * 3);
    instance->post_value(instance->clock(), kMode, kBypass);
    instance->post_status(instance->clock() + 5, kSignal, ST_STATIC);
    instance->run(64 * 3);
    EXPECT_TRUE(instance->checks()->reports().empty());  // nothing transmitted on a missing output
    EXPECT_TRUE(instance->violations().empty());
  }
}

}  // namespace
}  // namespace bendshaper_test
