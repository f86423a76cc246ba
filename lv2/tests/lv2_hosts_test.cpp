// The LV2 bundles in Debian's own LV2 tools: lv2_validate, lv2info, lv2apply against tqhost, and jalv on a JACK server.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lv2_names.h"
#include "lv2_test_support.h"
#include "tqhost/instance.h"
#include "tqhost/library.h"
#include "tqhost/module_contract.h"
#include "tqhost/pin_text.h"

namespace tqlv2 {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs a shell command line with LV2_PATH on the build tree's bundles only.
Outcome Shell(const std::string& command) {
  const std::string line = "export LV2_PATH='" TQ_LV2_DIR "'; " + command + " 2>&1";
  Outcome o;
  FILE* p = popen(line.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  const int raw = pclose(p);
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return o;
}

// The channels of a sound file, read with libsndfile.
std::vector<std::vector<float>> Channels(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (!f) return {};
  std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, all.data(), info.frames);
  sf_close(f);
  std::vector<std::vector<float>> channels(static_cast<size_t>(info.channels));
  for (sf_count_t i = 0; i < info.frames; ++i) {
    for (int c = 0; c < info.channels; ++c) channels[c].push_back(all[static_cast<size_t>(i * info.channels + c)]);
  }
  return channels;
}

// An audio input the module's folder marks as a knob, or any setting.
bool IsControl(const std::string& module, const tqhostlib::PinInfo& pin) {
  if (!pin.is_audio()) return true;
  if (pin.is_output()) return false;
  for (const std::string& n : HintsFor(module).controls) {
    if (n == pin.name) return true;
  }
  return false;
}

class Lv2Bundle : public ::testing::TestWithParam<std::string> {};

TEST_P(Lv2Bundle, PassesLv2Validate) {
  const Outcome o = Shell("lv2_validate '" + BundleFolder(GetParam()) + "'/*.ttl");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("Found 0 errors"), std::string::npos) << o.out;
}

// lv2info, reading the generated description, lists one port per pin (text
// pins aside) with the name, range, default and list entries of the pin table.
TEST_P(Lv2Bundle, Lv2infoShowsThePinTable) {
  const std::string& module = GetParam();
  const Outcome o = Shell("lv2info " + PluginUri(module));
  ASSERT_EQ(o.status, 0) << o.out;
  const std::vector<tqhostlib::PinInfo> pins = PinsOf(module);
  size_t port = 0;
  for (const tqhostlib::PinInfo& pin : pins) {
    if (pin.datatype == DT_TEXT) continue;
    SCOPED_TRACE(pin.name);
    const size_t at = o.out.find("\tPort " + std::to_string(port) + ":");
    ASSERT_NE(at, std::string::npos) << o.out;
    const size_t end = o.out.find("\tPort " + std::to_string(port + 1) + ":");
    const std::string block = o.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    EXPECT_NE(block.find("Name:        " + pin.name + "\n"), std::string::npos) << block;
    const bool control = IsControl(module, pin);
    EXPECT_EQ(block.find("#ControlPort") != std::string::npos, control) << block;
    EXPECT_EQ(block.find("#OutputPort") != std::string::npos, pin.is_output()) << block;
    const tqhostlib::PinTexts texts = tqhostlib::ReadPinTexts(pin);
    const double scale = pin.is_audio() ? tqhostlib::kVoltsPerSampleUnit : 1.0;
    if (control) {
      char want[64];
      std::snprintf(want, sizeof want, "Default:     %f", texts.default_value.sample * scale);
      EXPECT_NE(block.find(want), std::string::npos) << want << "\n" << block;
    }
    if (control && texts.range.present) {
      char lo[64], hi[64];
      std::snprintf(lo, sizeof lo, "Minimum:     %f", texts.range.min.sample * scale);
      std::snprintf(hi, sizeof hi, "Maximum:     %f", texts.range.max.sample * scale);
      EXPECT_NE(block.find(lo), std::string::npos) << lo << "\n" << block;
      EXPECT_NE(block.find(hi), std::string::npos) << hi << "\n" << block;
    }
    for (const tqhostlib::ListEntry& e : texts.entries) {
      const std::string point = std::to_string(e.value) + " = \"" + e.label + "\"";
      EXPECT_NE(block.find(point), std::string::npos) << point << "\n" << block;
    }
    ++port;
  }
}

// lv2apply calls run() one sample at a time and gives no maximum block
// length, so the bridge opens the module with a block of one sample: the
// same as `tqhost render --block 1`. Every control is set away from its
// default, to show that it reaches the module.
TEST_P(Lv2Bundle, Lv2applyGivesTqhostsBits) {
  const std::string& module = GetParam();
  const std::vector<tqhostlib::PinInfo> pins = PinsOf(module);
  std::vector<std::string> audio_in;
  std::vector<std::string> audio_out;
  std::string lv2_controls, tq_settings;
  for (size_t i = 0; i < pins.size(); ++i) {
    const tqhostlib::PinInfo& pin = pins[i];
    if (pin.datatype == DT_TEXT) continue;
    if (!IsControl(module, pin)) {
      (pin.is_output() ? audio_out : audio_in).push_back(std::to_string(i));
      continue;
    }
    const tqhostlib::PinTexts texts = tqhostlib::ReadPinTexts(pin);
    // Values a float holds exactly, so that the port's float and tqhost's
    // text give the module the same sample value.
    double value = 0.0;
    if (!texts.entries.empty()) {
      value = texts.entries.back().value;  // the last entry, rarely the default
    } else if (pin.is_audio()) {
      value = texts.range.present ? 0.25 * texts.range.min.volts + 0.75 * texts.range.max.volts : 3.0;
    } else {
      value = texts.default_value.sample * 0.5;
    }
    value = std::round(value * 4.0) / 4.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    lv2_controls += " -c " + std::to_string(i) + " " + text;  // replaced by the symbol below
    tq_settings += " --set '" + std::to_string(i) + "=" + text + (pin.is_audio() ? "V'" : "'");
  }
  if (audio_in.empty()) GTEST_SKIP() << module << " has no audio input for lv2apply";
  // Port symbols by pin index, from lv2info.
  const Outcome info = Shell("lv2info " + PluginUri(module));
  std::string controls;
  {
    std::istringstream words(lv2_controls);
    std::string flag, pin, value;
    while (words >> flag >> pin >> value) {
      const std::string name = pins[static_cast<size_t>(std::stoi(pin))].name;
      const size_t at = info.out.find("Name:        " + name + "\n");
      const size_t sym = info.out.rfind("Symbol:      ", at);
      ASSERT_NE(sym, std::string::npos);
      const std::string symbol = info.out.substr(sym + 13, info.out.find('\n', sym) - sym - 13);
      controls += " -c " + symbol + " " + value;
    }
  }
  const std::string dir = ::testing::TempDir() + "tq_lv2apply_" + module;
  ASSERT_EQ(Shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").status, 0);
  const std::string channels = std::to_string(audio_in.size());
  ASSERT_EQ(Shell("cd '" + dir + "' && sox -R -n -r 44100 -c " + channels +
                  " -e float -b 32 in.wav synth 0.25 noise vol 0.6").status, 0);
  const Outcome applied = Shell("cd '" + dir + "' && lv2apply -i in.wav -o lv2.wav" + controls + " " + PluginUri(module));
  ASSERT_EQ(applied.status, 0) << applied.out;
  std::string inputs, outputs;
  for (size_t k = 0; k < audio_in.size(); ++k) inputs += " --in " + audio_in[k] + "=in.wav:" + std::to_string(k + 1);
  for (size_t k = 0; k < audio_out.size(); ++k) outputs += " --out " + audio_out[k] + "=tq" + std::to_string(k) + ".wav";
  const Outcome rendered =
      Shell("cd '" + dir + "' && " TQHOST_BINARY " render " + module + " --block 1" + inputs + tq_settings + outputs);
  ASSERT_EQ(rendered.status, 0) << rendered.out;
  const std::vector<std::vector<float>> applied_channels = Channels(dir + "/lv2.wav");
  ASSERT_EQ(applied_channels.size(), audio_out.size());
  for (size_t k = 0; k < audio_out.size(); ++k) {
    const std::vector<std::vector<float>> rendered_channels = Channels(dir + "/tq" + std::to_string(k) + ".wav");
    ASSERT_EQ(rendered_channels.size(), 1u);
    EXPECT_TRUE(SameBits(applied_channels[k], rendered_channels[0])) << module << " output " << k;
  }
  Shell("rm -rf '" + dir + "'");
}

// A module run on the same noise by lv2apply with `controls` (port symbol,
// value as typed) and by `tqhost render --block 1` with `settings` (as
// --set takes them); the audio outputs of each, channel by channel.
struct BothRuns {
  std::vector<std::vector<float>> applied, rendered;
};
BothRuns ApplyAndRender(const std::string& module, const std::vector<std::pair<std::string, std::string>>& controls,
                        const std::vector<std::string>& settings) {
  BothRuns r;
  const std::vector<tqhostlib::PinInfo> pins = PinsOf(module);
  std::string inputs, outputs;
  int in_channels = 0, out_channels = 0;
  for (size_t i = 0; i < pins.size(); ++i) {
    if (pins[i].datatype == DT_TEXT || IsControl(module, pins[i])) continue;
    if (pins[i].is_output()) {
      outputs += " --out " + std::to_string(i) + "=tq" + std::to_string(out_channels++) + ".wav";
    } else {
      inputs += " --in " + std::to_string(i) + "=in.wav:" + std::to_string(++in_channels);
    }
  }
  std::string lv2_controls, tq_settings;
  for (const auto& [symbol, value] : controls) lv2_controls += " -c " + symbol + " " + value;
  for (const std::string& s : settings) tq_settings += " --set '" + s + "'";
  const std::string dir = ::testing::TempDir() + "tq_typed_" + module + "_" + std::to_string(::getpid());
  EXPECT_EQ(Shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").status, 0);
  EXPECT_EQ(Shell("cd '" + dir + "' && sox -R -n -r 44100 -c " + std::to_string(in_channels) +
                  " -e float -b 32 in.wav synth 0.1 noise vol 0.6").status, 0);
  const Outcome applied = Shell("cd '" + dir + "' && lv2apply -i in.wav -o lv2.wav" + lv2_controls + " " + PluginUri(module));
  EXPECT_EQ(applied.status, 0) << applied.out;
  const Outcome rendered =
      Shell("cd '" + dir + "' && " TQHOST_BINARY " render " + module + " --block 1" + inputs + tq_settings + outputs);
  EXPECT_EQ(rendered.status, 0) << rendered.out;
  if (applied.status == 0 && rendered.status == 0) {
    r.applied = Channels(dir + "/lv2.wav");
    for (int k = 0; k < out_channels; ++k) r.rendered.push_back(Channels(dir + "/tq" + std::to_string(k) + ".wav").at(0));
  }
  Shell("rm -rf '" + dir + "'");
  return r;
}

// Settings typed as decimals (whose floats are not the decimals) and a list
// number beyond the list give in lv2apply the bits tqhost renders for the
// same text: the first echo of a 0.02 V delay at the same sample, Type 99
// as FormPass, its nearest entry.
TEST(Lv2Typed, DecimalsAndListNumbersGiveTqhostsBits) {
  const struct {
    const char* module;
    std::vector<std::pair<std::string, std::string>> controls;
    std::vector<std::string> settings;
  } cases[] = {
      {"stillecho", {{"delay_time", "0.02"}}, {"Delay_Time=0.02V"}},
      {"tonebiquad", {{"pitch", "0.3"}, {"resonance", "0.13"}}, {"Pitch=0.3V", "Resonance=0.13V"}},
      {"tonebiquad", {{"type", "99"}, {"pitch", "3.3"}}, {"Type=FormPass", "Pitch=3.3V"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.settings.front());
    const BothRuns runs = ApplyAndRender(c.module, c.controls, c.settings);
    ASSERT_FALSE(runs.rendered.empty());
    ASSERT_EQ(runs.applied.size(), runs.rendered.size());
    for (size_t k = 0; k < runs.applied.size(); ++k) {
      EXPECT_TRUE(SameBits(runs.applied[k], runs.rendered[k])) << "output " << k;
    }
  }
}

// lv2info shows the range Swaytap's folder gives its maximum delay, whose
// pin table has none: 0 to the ten seconds its line holds.
TEST(Lv2Typed, Lv2infoShowsSwaytapsMaximumDelayRange) {
  const Outcome o = Shell("lv2info " + PluginUri("swaytap"));
  ASSERT_EQ(o.status, 0) << o.out;
  const size_t at = o.out.find("Name:        Max Delay (sec)\n");
  ASSERT_NE(at, std::string::npos) << o.out;
  const std::string block = o.out.substr(at, o.out.find("\tPort ", at) - at);
  EXPECT_NE(block.find("Minimum:     0.000000"), std::string::npos) << block;
  EXPECT_NE(block.find("Maximum:     10.000000"), std::string::npos) << block;
}

// A JACK server with the dummy driver, started for one test and stopped
// with it. A guard stops the server if the test process dies first (a
// timeout, a crash): a server left behind would hold one of the machine's
// few JACK slots. No client may start a server of its own (that would race
// this one), so every command runs with `env`.
class JackServer {
 public:
  explicit JackServer(const std::string& name)
      : env_("JACK_DEFAULT_SERVER=" + name + " JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1 "),
        log_(::testing::TempDir() + name + ".log"),
        pid_("$(cat '" + log_ + ".pid')") {
    const std::string guard = "(while kill -0 " + std::to_string(::getpid()) + " 2>/dev/null && kill -0 " + pid_ +
                              " 2>/dev/null; do sleep 1; done; kill " + pid_ + " 2>/dev/null) </dev/null >/dev/null 2>&1 &";
    // A client that connects while the server is still setting up can be
    // refused ("Cannot create new client") though the server then runs on:
    // the first contact is tried a few times, as long as the server lives.
    const std::string wait = "for try in 1 2 3 4 5; do kill -0 " + pid_ + " 2>/dev/null || exit 1; " + env_ +
                             "jack_wait -w -t 20 -s " + name + " >/dev/null && exit 0; sleep 0.5; done; exit 1";
    started_ = Shell(env_ + "jackd --no-realtime -n " + name + " -d dummy -r 48000 -p 256 >'" + log_ +
                     "' 2>&1 </dev/null & echo $! > '" + log_ + ".pid'; " + guard + " " + wait)
                   .status == 0;
  }
  // Stops the server and waits until it has left, killing it if it lingers.
  ~JackServer() {
    Shell("kill " + pid_ + "; for i in $(seq 50); do kill -0 " + pid_ + " 2>/dev/null || break; sleep 0.1; done; kill -0 " +
          pid_ + " 2>/dev/null && kill -9 " + pid_ + "; rm -f '" + log_ + "' '" + log_ + ".pid'");
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool started() const { return started_; }
  bool running() const { return Shell("kill -0 " + pid_).status == 0; }
  // What a command line needs to reach this server.
  const std::string& env() const { return env_; }
  std::string log() const { return Shell("cat '" + log_ + "'").out; }

 private:
  std::string env_;
  std::string log_;
  std::string pid_;  // the server's process id, as the shell reads it
  bool started_ = false;
};

// Each plug-in runs two seconds in jalv on a JACK server, until jalv's
// console reads the end of its input and jalv closes it.
TEST_P(Lv2Bundle, RunsInJalvOnJack) {
  const std::string& module = GetParam();
  const JackServer server("tq_lv2_" + module + "_" + std::to_string(::getpid()));
  ASSERT_TRUE(server.started()) << server.log();
  // The timeout only ends a jalv that hangs; a clean run ends by itself,
  // once its input ends: not before the two seconds it is held open. jalv
  // is timed on its own (the pipeline would wait for the sleep anyway).
  const Outcome o = Shell("sleep 2 | { start=$(date +%s%N); " + server.env() + "timeout -s INT -k 5 30 jalv -x -n tq_" +
                          module + " " + PluginUri(module) +
                          "; status=$?; echo \"jalv ran $((($(date +%s%N) - start) / 1000000)) ms\"; exit $status; }");
  const size_t ran = o.out.rfind("jalv ran ");
  ASSERT_NE(ran, std::string::npos) << o.out;
  EXPECT_GE(std::atol(o.out.c_str() + ran + 9), 2000) << o.out;
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_TRUE(server.running()) << server.log();
  for (const char* fault : {"error", "Error", "Cannot", "Failed", "failed"}) {
    EXPECT_EQ(o.out.find(fault), std::string::npos) << o.out;
  }
  EXPECT_NE(o.out.find("Block length:"), std::string::npos) << o.out;
}

INSTANTIATE_TEST_SUITE_P(Modules, Lv2Bundle, ::testing::ValuesIn(BundledModules()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tqlv2
