// Files with several channels: one instance per channel, each equal to rendering that channel alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "channels.h"
#include "cli_fixture.h"
#include "error.h"
#include "tqtest/bits.h"
#include "wavio.h"

namespace tqhostcli {
namespace {

// Seeded noise files of 1 to 3 channels, each channel different, written
// with the test's own generator.
class TqhostChannels : public TqhostCli {
 protected:
  void SetUp() override {
    TqhostCli::SetUp();
    WriteNoise("mono.wav", 1, 1);
    WriteNoise("stereo.wav", 2, 2);
    WriteNoise("three.wav", 3, 3);
  }
  void WriteNoise(const std::string& name, int channels, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-0.9f, 0.9f);
    std::vector<float> samples(static_cast<size_t>(kFrames * channels));
    for (float& x : samples) x = d(gen);
    WriteAudio(name, 44100.0, channels, samples);
  }
  static std::vector<float> Channel(const AudioData& a, int channel) {
    std::vector<float> out;
    for (int64_t i = 0; i < a.frames; ++i) out.push_back(a.samples[static_cast<size_t>(i * a.channels + channel - 1)]);
    return out;
  }

  static constexpr int64_t kFrames = 3000;
};

// Each case renders a whole file, then each of its channels alone; channel
// k of the first must hold the bits of the k-th. Modules with memory, a
// mono noise input shared by every channel, timed settings, random blocks
// and a rate conversion all have to come out the same.
TEST_F(TqhostChannels, EachChannelEqualsRenderingItAlone) {
  struct Case {
    const char* file;
    int channels;
    const char* rest;  // the render's arguments, {} for the source
    const char* out;   // the output pin written
  };
  const Case cases[] = {
      {"stereo.wav", 2, "mirrorclip --in Input={} --set Gain=20V --at 1000smp Mode=-6dB --block random:1-300", "Output"},
      {"stereo.wav", 2, "quicksum --in Input={} --in Input#1=noise", "Output"},
      {"three.wav", 3, "tonebiquad --in Signal={} --set Type=LowPass --block 17", "Output"},
      {"three.wav", 3, "stillecho --in Audio_In={} --set \"Time Mode=Time(ms)\" --set \"Fbk +/-10=5V\" --tail 0.05", "Dly_Out"},
      {"stereo.wav", 2, "mirrorclip --in Input={} --set Gain=20V --rate 48000 --block random:1-512", "Output"},
  };
  for (const Case& c : cases) {
    const auto args = [&](const std::string& source, const std::string& file) {
      std::string a = std::string("render ") + c.rest + " --out " + c.out + "=" + file + " --report json";
      return a.replace(a.find("{}"), 2, source);
    };
    SCOPED_TRACE(args(c.file, "all.wav"));
    const Outcome all = Run(args(c.file, "all.wav"));
    ASSERT_EQ(all.status, 0) << all.err;
    const nlohmann::json report = nlohmann::json::parse(all.out);
    EXPECT_EQ(report["channel_instances"], c.channels);
    EXPECT_EQ(report["instances"].size(), static_cast<size_t>(c.channels));
    const AudioData whole = Audio("all.wav");
    ASSERT_EQ(whole.channels, c.channels);
    for (int k = 1; k <= c.channels; ++k) {
      const std::string one = "one" + std::to_string(k) + ".wav";
      const Outcome single = Run(args(std::string(c.file) + ":" + std::to_string(k), one));
      ASSERT_EQ(single.status, 0) << single.err;
      EXPECT_EQ(nlohmann::json::parse(single.out)["channel_instances"], 0);
      const AudioData alone = Audio(one);
      ASSERT_EQ(alone.channels, 1);
      EXPECT_EQ(alone.rate, whole.rate);
      tqtest::ExpectSameSamples(Channel(whole, k), alone.samples);
    }
  }
}

// The text report says how many channel instances ran and gives a row per channel.
TEST_F(TqhostChannels, TextReportCountsChannelInstances) {
  const Outcome o = Run("render quicksum --in Input=three.wav --out Output=o.wav");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("3 channel instances ran"), std::string::npos) << o.out;
  for (const char* row : {"Output:1", "Output:2", "Output:3"}) EXPECT_NE(o.out.find(row), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "") << "a file used whole gives no warning";
  const Outcome one = Run("render quicksum --in Input=three.wav:2 --out Output=o.wav");
  EXPECT_EQ(one.out.find("channel instances"), std::string::npos) << one.out;
}

// A patch written by hand with one instance per channel gives the stereo render's file.
TEST_F(TqhostChannels, StereoRenderEqualsAPatchOfTwoInstances) {
  ASSERT_EQ(Run("render mirrorclip --in Input=stereo.wav --set Gain=30V --out Output=render.wav -q").status, 0);
  Write("two.json", R"({"sources": {"l": "stereo.wav:1", "r": "stereo.wav:2"},
      "instances": {"a": {"module": "mirrorclip", "set": {"Gain": "30V"}},
                    "b": {"module": "mirrorclip", "set": {"Gain": "30V"}}},
      "connections": [["l", "a.Input"], ["r", "b.Input"]],
      "outputs": [{"file": "patch.wav", "channels": ["a.Output", "b.Output"]}]})");
  ASSERT_EQ(Run("run two.json -q").status, 0);
  const AudioData render = Audio("render.wav");
  const AudioData patch = Audio("patch.wav");
  ASSERT_EQ(render.channels, 2);
  tqtest::ExpectSameSamples(render.samples, patch.samples);
}

// In a patch the channels travel down the connections: an instance fed by a
// stereo source runs twice, and so does every instance it feeds, while a
// mono source feeds both. Each channel equals the patch run on that channel.
TEST_F(TqhostChannels, StereoSourceInAPatch) {
  const auto patch = [](const std::string& source) {
    return R"({"sources": {"in": ")" + source + R"(", "osc": "sine:220:0.2"},
      "instances": {"fold": {"module": "mirrorclip", "set": {"Gain": "20V"}}, "mix": "quicksum"},
      "connections": [["in", "fold.Input"], ["fold.Output", "mix.Input"], ["osc", "mix.Input#1"]],
      "outputs": [{"file": "mix.wav", "channels": ["mix.Output"]},
                  {"file": "both.wav", "channels": ["osc", "fold.Output"]}]})";
  };
  Write("stereo.json", patch("stereo.wav"));
  const Outcome o = Run("run stereo.json --report json");
  ASSERT_EQ(o.status, 0) << o.err;
  const nlohmann::json j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["channel_instances"], 4);
  std::vector<std::string> names;
  for (const auto& i : j["instances"]) names.push_back(i["name"].get<std::string>() + "/" + std::to_string(i["channel"].get<int>()));
  EXPECT_EQ(names, (std::vector<std::string>{"fold:1/1", "fold:2/2", "mix:1/1", "mix:2/2"}));
  ASSERT_EQ(Shell("mv mix.wav stereo-mix.wav && mv both.wav stereo-both.wav").status, 0);
  const AudioData mix = Audio("stereo-mix.wav");
  const AudioData both = Audio("stereo-both.wav");
  ASSERT_EQ(mix.channels, 2);
  ASSERT_EQ(both.channels, 3);  // the mono oscillator, then fold's two channels
  for (int k = 1; k <= 2; ++k) {
    Write("one.json", patch("stereo.wav:" + std::to_string(k)));
    ASSERT_EQ(Run("run one.json -q").status, 0);
    tqtest::ExpectSameSamples(Channel(mix, k), Audio("mix.wav").samples);
    const AudioData one_both = Audio("both.wav");
    tqtest::ExpectSameSamples(Channel(both, 1), Channel(one_both, 1));
    tqtest::ExpectSameSamples(Channel(both, k + 1), Channel(one_both, 2));
  }
}

// Inputs with different channel counts cannot be paired: one line naming both counts, no file.
// Nor can a plot, which measures one signal, take a file of several channels.
TEST_F(TqhostChannels, MismatchedCountsAreRefused) {
  Write("mismatch.json", R"({"sources": {"a": "stereo.wav", "b": "three.wav"},
      "instances": {"x": "quicksum", "y": "quicksum", "mix": "quicksum"},
      "connections": [["a", "x.Input"], ["b", "y.Input"], ["x.Output", "mix.Input"], ["y.Output", "mix.Input#1"]],
      "outputs": [{"file": "o.wav", "channels": ["mix.Output"]}]})");
  struct Case { const char* args; const char* message; };
  const Case cases[] = {
      {"render quicksum --in Input=stereo.wav --in Input#1=three.wav --out Output=o.wav",
       "--in Input#1=three.wav: quicksum is fed 3 channels here but 2 by --in Input=stereo.wav"},
      {"run mismatch.json", "mix is fed 3 channels here but 2 by mismatch.json: connections[2]"},
      {"plot quicksum --transfer --in Input#1=stereo.wav -o x.png", "quicksum runs once per channel"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 2) << c.args;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(Files(), (std::vector<std::string>{"mismatch.json", "mono.wav", "stereo.wav", "three.wav"}));
  }
  // A mono input pairs with any count, and a chosen channel is mono.
  EXPECT_EQ(Run("render quicksum --in Input=three.wav --in Input#1=mono.wav --out Output=o.wav -q").status, 0);
  EXPECT_EQ(Audio("o.wav").channels, 3);
  EXPECT_EQ(Run("render quicksum --in Input=three.wav:1 --in Input#1=stereo.wav --out Output=o.wav -q").status, 0);
  EXPECT_EQ(Audio("o.wav").channels, 2);
}

// The rewriting itself: names, wiring and outputs of a patch with a stereo source.
TEST(TqhostChannelExpansion, RewritesThePatchPerChannel) {
  PatchSpec spec;
  spec.label = "p";
  spec.sources = {{"in", "stereo.wav", "s0"}, {"osc", "sine:110", "s1"}};
  InstanceSpec fold{"fold", "mirrorclip", "i0", {{"Gain", "20V", "set"}}, {}, {}};
  InstanceSpec lone{"lone", "quicksum", "i1", {}, {}, {}};
  spec.instances = {fold, lone};
  spec.connections = {{"in", "fold.Input", "c0"}, {"osc", "fold.Gain", "c1"}, {"osc", "lone.Input", "c2"}};
  spec.outputs = {{"o.wav", {"fold.Output", "lone.Output", "in"}, "", "o0"}};
  const ChannelExpansion e = ExpandChannels(spec, {2, 1});

  std::vector<std::string> sources, instances, connections;
  for (const SourceEntry& s : e.spec.sources) sources.push_back(s.name + "=" + s.text);
  for (const InstanceSpec& i : e.spec.instances) instances.push_back(i.name + "/" + std::to_string(i.settings.size()));
  for (const ConnectionSpec& c : e.spec.connections) connections.push_back(c.from + ">" + c.to);
  EXPECT_EQ(sources, (std::vector<std::string>{"in:1=stereo.wav", "in:2=stereo.wav", "osc=sine:110"}));
  EXPECT_EQ(e.source_origin, (std::vector<size_t>{0, 0, 1}));
  EXPECT_EQ(e.source_channel, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(instances, (std::vector<std::string>{"fold:1/1", "fold:2/1", "lone/0"}));
  EXPECT_EQ(e.instance_channel, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(connections, (std::vector<std::string>{"in:1>fold:1.Input", "in:2>fold:2.Input", "osc>fold:1.Gain",
                                                   "osc>fold:2.Gain", "osc>lone.Input"}));
  EXPECT_EQ(e.spec.outputs.at(0).channels,
            (std::vector<std::string>{"fold:1.Output", "fold:2.Output", "lone.Output", "in:1", "in:2"}));
}

// A name a channel would take that the patch already uses is refused rather than merged.
TEST(TqhostChannelExpansion, RefusesATakenChannelName) {
  PatchSpec spec;
  spec.sources = {{"in", "stereo.wav", "s0"}};
  spec.instances = {{"fold", "mirrorclip", "i0", {}, {}, {}}, {"fold:2", "quicksum", "i1", {}, {}, {}}};
  spec.connections = {{"in", "fold.Input", "c0"}};
  try {
    ExpandChannels(spec, {2});
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("fold:2 is taken"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tqhostcli
