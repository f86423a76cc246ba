// Patches: parsing, and malformed patches refused before anything runs with the place named.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "error.h"
#include "engine/patch_engine.h"
#include "modules.h"
#include "patch.h"

namespace tqhostcli {
namespace {

TEST(TqhostPatch, ParsesEveryPart) {
  const PatchSpec p = ParsePatchText(R"({
    "rate": 48000, "block": "random:8-64", "duration": 1.5, "tail": "200ms",
    "sources": {"osc": "saw:110"},
    "instances": {
      "fold": {"module": "mirrorclip", "set": {"Mode": "0dB", "Gain": 2},
               "at": [{"time": "1s", "pin": "Mode", "value": "-6dB"}],
               "ramp": {"Gain": "1.4..3@0-1"}},
      "mix": "quicksum"
    },
    "connections": [["osc", "fold.Input"], {"from": "fold.Output", "to": "mix.Input#1"}],
    "outputs": {"o.wav": ["mix.Output", "fold.Output"]}
  })", "t.json");
  EXPECT_EQ(p.rate, 48000.0);
  EXPECT_EQ(p.block, "random:8-64");
  EXPECT_EQ(p.duration, "1.5");
  EXPECT_EQ(p.tail, "200ms");
  ASSERT_EQ(p.sources.size(), 1u);
  EXPECT_EQ(p.sources[0].text, "saw:110");
  ASSERT_EQ(p.instances.size(), 2u);
  EXPECT_EQ(p.instances[0].module, "mirrorclip");
  ASSERT_EQ(p.instances[0].settings.size(), 2u);
  EXPECT_EQ(p.instances[0].settings[1].value, "2");
  ASSERT_EQ(p.instances[0].at.size(), 1u);
  EXPECT_EQ(p.instances[0].at[0].place, "t.json: instances.fold.at[0]");
  EXPECT_EQ(p.instances[1].module, "quicksum");
  ASSERT_EQ(p.connections.size(), 2u);
  EXPECT_EQ(p.connections[1].to, "mix.Input#1");
  ASSERT_EQ(p.outputs.size(), 1u);
  EXPECT_EQ(p.outputs[0].channels.size(), 2u);
}

TEST(TqhostPatch, SyntaxFaultsNameThePlace) {
  struct Case { const char* text; const char* message_part; };
  const Case cases[] = {
      {"{",                                                   "t.json: not valid JSON"},
      {R"({"instances": {}, "colour": 1})",                   "t.json: patch.colour: unknown key"},
      {R"({"instances": {"a": {"set": {}}}})",                "instances.a: missing \"module\""},
      {R"({"instances": {"a": "quicksum"}, "connections": [["x"]]})", "connections[0]: a connection is"},
      {R"({"instances": {"a.b": "quicksum"}})",               "instances.a.b: names must"},
      {R"({"rate": 5, "instances": {}})",                     "rate: expected a sample rate"},
      {R"({"instances": {"a": {"module": "q", "at": [{"time": 1}]}}})", "instances.a.at[0]: missing \"pin\""},
  };
  for (const Case& c : cases) {
    try {
      ParsePatchText(c.text, "t.json");
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

// Faults only the modules can show: refused while the graph is built, so
// that no output file is ever opened.
TEST(TqhostPatch, WiringFaultsNameThePlaceAndWriteNothing) {
  const std::string out = ::testing::TempDir() + "tqhost_patch_never.wav";
  const std::string head = R"({"sources": {"osc": "sine:220"}, "outputs": {")" + out + R"(": "b.Output"},)";
  struct Case { std::string body; const char* message_part; };
  const Case cases[] = {
      {R"("instances": {"a": "nosuch", "b": "quicksum"}})", "instances.a: no module \"nosuch\""},
      {R"("instances": {"a": "quicksum", "b": "quicksum"}, "connections": [["osc", "a.Inptu"]]})",
       "did you mean Input?"},
      {R"("instances": {"a": {"module": "mirrorclip", "set": {"Mode": "-7dB"}}, "b": "quicksum"}})",
       "instances.a.set.Mode: \"-7dB\" is not an entry of a.Mode; its entries: 0dB=0, -6dB=1"},
      {R"("instances": {"a": "quicksum", "b": "quicksum"}, "connections": [["a.Input", "b.Input"]]})",
       "connections[0] (a.Input -> b.Input): a.Input is an input"},
      {R"("instances": {"a": "quicksum", "b": "quicksum"}, "connections": [["osc", "a.Output"]]})",
       "a.Output is an output"},
      {R"("instances": {"b": "quicksum"}, "connections": [["osc", "b.Input"]],
          "duration": "1s", "tail": "soon"})", "tail: \"soon\" is not a time"},
      {R"("instances": {"b": {"module": "quicksum", "set": {"Input": "1"}}}, "connections": [["osc", "b.Input"]]})",
       "instances.b.set.Input: b.Input is fed by a connection"},
      {R"("instances": {"b": {"module": "mirrorclip", "ramp": {"Mode": "0..1@0-1"}}}})", "only audio inputs can ramp"},
      {R"("instances": {"b": "quicksum"}, "connections": [["oscc", "b.Input"]]})", "did you mean osc?"},
  };
  for (const Case& c : cases) {
    try {
      PatchEngine g(ParsePatchText(head + c.body, "p.json"), ModulesDir(""));
      ADD_FAILURE() << c.body << " was accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::ifstream(out).good()) << c.body;
  }
}

TEST(TqhostPatch, MissingSourceFileIsNamed) {
  try {
    PatchEngine g(ParsePatchText(R"({"sources": {"f": "gone.wav"}, "instances": {"b": "quicksum"}})", "p.json"),
            ModulesDir(""));
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("p.json: sources.f: source \"gone.wav\": no file gone.wav"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace tqhostcli
