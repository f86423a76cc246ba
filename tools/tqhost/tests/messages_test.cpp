// What the program says back: report fields, JSON for scripts, and messages that name what the user wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "tqtest/paths.h"

namespace tqhostcli {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Swaytap is a single-entry library: it tells its name only through an open
// instance. Given once by path and once by name, in either order, every
// instance reports the module's own name.
TEST_F(TqhostCli, ReportNamesTheModuleHoweverItWasGiven) {
  const std::string path = tqtest::ModulesDir() + "/swaytap.so";
  const std::string orders[] = {R"({"a": ")" + path + R"(", "b": "swaytap"})",
                                R"({"a": "swaytap", "b": ")" + path + R"("})"};
  for (const std::string& instances : orders) {
    SCOPED_TRACE(instances);
    Write("sw.json", R"({"duration": "100ms", "sources": {"osc": "sine:440"}, "instances": )" + instances +
                         R"(, "connections": [["osc", "a.Input"], ["a.Output", "b.Input"]],
                         "outputs": {"sw.wav": "b.Output"}})");
    const Outcome o = Run("run sw.json --report json");
    ASSERT_EQ(o.status, 0) << o.err;
    const nlohmann::json j = nlohmann::json::parse(o.out);
    ASSERT_EQ(j["instances"].size(), 2u);
    for (const nlohmann::json& i : j["instances"]) EXPECT_EQ(i["module"], "Swaytap") << i["name"];
  }
}

// plot builds a render of its own; its messages still name the options as typed, and it writes nothing.
TEST_F(TqhostCli, PlotMessagesNameTheOptionsTyped) {
  struct Case { const char* args; const char* message; };
  const Case cases[] = {
      {"--each Gain=14V,,20V", "error: --each Gain=14V,,20V: an empty value in the list"},
      {"--each Gain=,14V", "error: --each Gain=,14V: an empty value in the list"},
      {"--each Gain=14V,", "error: --each Gain=14V,: an empty value in the list"},
      {"--each Input=1V,2V", "error: --each Input=1V,2V: the plot drives Input itself"},
      {"--each 1=1V,2V", "error: --each 1=1V,2V: the plot drives Input itself"},
      {"--each Gain=14V,loud", "error: --each Gain=14V,loud: \"loud\" is not a value for mirrorclip.Gain"},
      {"--length 0", "error: --length: nothing to render"},
      {"--length 5x", "error: --length: \"5x\" is not a time"},
      {"--block 0", "error: --block: \"0\" is out of range"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(std::string("plot mirrorclip --transfer -o e.png ") + c.args);
    EXPECT_EQ(o.status, 2) << c.args;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.args << ": " << o.err;
    EXPECT_EQ(o.err.find("--set"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("--duration"), std::string::npos) << o.err;
    EXPECT_TRUE(Files().empty()) << c.args;
  }
  // A --set of the pin --each steps is overridden by each curve, as before:
  // the curves' data is that of the same plot without the --set.
  const std::string plot = "plot mirrorclip --transfer -o e.png --each Gain=14V,30V --length 100smp --data - ";
  const Outcome both = Run(plot + "--set Gain=20V");
  const Outcome each = Run(plot);
  ASSERT_EQ(both.status, 0) << both.err;
  ASSERT_EQ(each.status, 0) << each.err;
  EXPECT_FALSE(each.out.empty());
  EXPECT_EQ(both.out, each.out);
}

// A reader that takes the head of the table and leaves is no error.
TEST_F(TqhostCli, PlotTableToAReaderThatLeavesEarly) {
  // 20000 rows are far more than a pipe holds, so the writer meets the closed pipe.
  const Outcome o = Shell("(" TQHOST_BINARY " plot mirrorclip --transfer --length 20000smp -o e.png --data - "
                          "2>plot-err.txt; echo $? >plot-status.txt) | head -n 2");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.rfind("Input (V),Output (V)\n", 0), 0u) << o.out;
  EXPECT_EQ(Read("plot-err.txt"), "");
  EXPECT_EQ(Read("plot-status.txt"), "0\n");
}

// info --json keeps "default" as the module gives it (volts for audio pins,
// which Python's describe() and scripts read) and adds "default_setting",
// which --set reads back to the same value: rendering with every input set
// to it gives the bits of rendering with none set.
TEST_F(TqhostCli, InfoDefaultSettingIsWhatSetReadsBack) {
  const nlohmann::json mirror = nlohmann::json::parse(Run("info --json mirrorclip").out);
  EXPECT_EQ(mirror["pins"][2]["name"], "Gain");
  EXPECT_EQ(mirror["pins"][2]["default"], "14");
  EXPECT_EQ(mirror["pins"][2]["default_setting"], "14V");
  EXPECT_EQ(mirror["pins"][0]["default_setting"], "-6dB");
  EXPECT_TRUE(mirror["pins"][3]["default_setting"].is_null()) << "an output has none";

  const nlohmann::json modules = nlohmann::json::parse(Run("list --json").out);
  ASSERT_FALSE(modules.empty());
  for (const nlohmann::json& m : modules) {
    const std::string module = m["file"].get<std::string>().substr(0, m["file"].get<std::string>().find('.'));
    SCOPED_TRACE(module);
    const nlohmann::json info = nlohmann::json::parse(Run("info --json " + module).out);
    std::string drive, settings, out;
    for (const nlohmann::json& p : info["pins"]) {
      const std::string index = std::to_string(p["index"].get<int>());
      if (p["direction"] == "out") {
        if (out.empty() && p["type"] == "audio") out = index;
        continue;
      }
      if (p["type"] == "audio" && drive.empty()) {
        drive = " --in " + index + "=saw:110:0.7";
        continue;
      }
      ASSERT_TRUE(p["default_setting"].is_string()) << p.dump();
      settings += " --set '" + index + "=" + p["default_setting"].get<std::string>() + "'";
    }
    ASSERT_FALSE(settings.empty());
    const std::string render = "render " + module + drive + " --duration 3000smp -q";
    ASSERT_EQ(Run(render + " --out " + out + "=plain.wav").status, 0);
    const Outcome set = Run(render + settings + " --out " + out + "=set.wav");
    ASSERT_EQ(set.status, 0) << settings << ": " << set.err;
    const Outcome same = Run("diff plain.wav set.wav");
    EXPECT_EQ(same.status, 0) << settings << ": " << same.out;
  }
}

// diff: a NaN or an infinity that differs is counted apart, the levels are of
// the finite differences, and JSON gives each level as a number or null.
// Float files; A is 0.25 throughout, B differs by 0.125 at frame 10 (-18.06 dBFS),
// by NaN at frame 20 and by infinity at frame 30, as each case picks.
TEST_F(TqhostCli, DiffCountsNonFiniteDifferencesApart) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case { std::vector<std::pair<int, float>> changes; int non_finite; bool finite; const char* line; };
  const Case cases[] = {
      {{{10, 0.375f}, {20, nan}}, 1, true,
       "difference: 1 sample(s) differ by NaN or infinity; the finite differences: peak -18.06 dBFS"},
      {{{20, nan}, {30, inf}}, 2, false, "difference: 2 sample(s) differ by NaN or infinity\n"},
      {{{10, 0.375f}}, 0, true, "difference: peak -18.06 dBFS"},
  };
  const int frames = 100;
  WriteAudio("a.wav", 8000, 1, std::vector<float>(frames, 0.25f));
  for (const Case& c : cases) {
    std::vector<float> b(frames, 0.25f);
    for (const auto& change : c.changes) b[static_cast<size_t>(change.first)] = change.second;
    WriteAudio("b.wav", 8000, 1, b);
    const Outcome text = Run("diff a.wav b.wav");
    SCOPED_TRACE(c.line);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find(c.line), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("inf dBFS"), std::string::npos) << text.out;
    const Outcome json = Run("diff a.wav b.wav --json");
    EXPECT_EQ(json.status, 1);
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["non_finite_differences"], c.non_finite);
    EXPECT_EQ(j["within_tolerance"], false);
    EXPECT_EQ(j["first_difference"]["sample"], c.changes[0].first);
    if (c.finite) {
      ASSERT_TRUE(j["peak_db"].is_number()) << json.out;
      EXPECT_NEAR(j["peak_db"].get<double>(), 20.0 * std::log10(0.125), 1e-9);
      EXPECT_NEAR(j["rms_db"].get<double>(), 20.0 * std::log10(std::sqrt(0.125 * 0.125 / frames)), 1e-9);
    } else {
      EXPECT_TRUE(j["peak_db"].is_null()) << json.out;
      EXPECT_TRUE(j["rms_db"].is_null()) << json.out;
    }
  }
}

// A group named twice runs once: one column, one JSON key.
TEST_F(TqhostCli, ValidateRunsARepeatedGroupOnce) {
  const Outcome json = Run("validate --group identity --group identity --json quicksum");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(Count(json.out, "\"identity\""), 1u) << json.out;
  const Outcome text = Run("validate --group identity --group lifecycle --group identity quicksum");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(Count(text.out, "identity"), 1u) << text.out;
  EXPECT_EQ(Count(text.out, "lifecycle"), 1u) << text.out;
  EXPECT_LT(text.out.find("identity"), text.out.find("lifecycle")) << "in the order first given";
}

// run's own --block is named as the option, the patch's as its key.
TEST_F(TqhostCli, BlockFaultsNameWhereTheBlockWasGiven) {
  Write("p.json", R"({"block": 64.5, "duration": "10ms", "instances": {"q": "quicksum"}})");
  const Outcome key = Run("run p.json");
  EXPECT_EQ(key.status, 2);
  EXPECT_NE(key.err.find("p.json: block: \"64.5\" is not a whole number of samples"), std::string::npos) << key.err;
  const Outcome option = Run("run p.json --block 0");
  EXPECT_EQ(option.status, 2);
  EXPECT_NE(option.err.find("error: --block: \"0\" is out of range"), std::string::npos) << option.err;
  const Outcome render = Run("render quicksum --block 9000");
  EXPECT_NE(render.err.find("error: --block: \"9000\" is out of range"), std::string::npos) << render.err;
}

// The command line keeps letting a later --set override an earlier one.
// Quicksum gives (Input + Input#1) / 2: 0.25 and 0 give 0.125.
TEST_F(TqhostCli, LaterSetWinsOnTheCommandLine) {
  const Outcome o = Run("render quicksum --set Input=0.5 --set 0=0.25 --duration 10smp --out Output=o.wav -q");
  ASSERT_EQ(o.status, 0) << o.err;
  const AudioData d = Audio("o.wav");
  ASSERT_EQ(d.frames, 10);
  for (float v : d.samples) EXPECT_EQ(v, 0.125f);
}

}  // namespace
}  // namespace tqhostcli
