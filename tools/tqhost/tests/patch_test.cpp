// Patches: parsing, and malformed patches refused before anything runs with the place named.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "error.h"
#include "engine/patch_engine.h"
#include "modules.h"
#include "patch.h"

namespace tqhostcli {
namespace {

// One patch that uses every top-level key, checked against the parsed PatchSpec. Numbers are kept
// as text where the spec holds text: duration 1.5 becomes "1.5" and Gain 2 becomes "2". Both
// instance forms and both connection forms (a two-element array and a from/to object) are
// accepted.
TEST(TqhostPatch, ParsesEveryPart) {
  // The second argument is the file name that begins every place string, as at[0].place shows
  // below.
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
  // settings[1] is Gain, the second key written, not the first in alphabetical order, so settings
  // keep the order of the file.
  ASSERT_EQ(p.instances[0].settings.size(), 2u);
  EXPECT_EQ(p.instances[0].settings[1].value, "2");
  ASSERT_EQ(p.instances[0].at.size(), 1u);
  // Each timed event keeps its place, the file name plus JSON path, so that later errors and
  // warnings can name it.
  EXPECT_EQ(p.instances[0].at[0].place, "t.json: instances.fold.at[0]");
  EXPECT_EQ(p.instances[1].module, "quicksum");
  ASSERT_EQ(p.connections.size(), 2u);
  EXPECT_EQ(p.connections[1].to, "mix.Input#1");
  ASSERT_EQ(p.outputs.size(), 1u);
  // Two endpoints listed under one file give that output two channels.
  EXPECT_EQ(p.outputs[0].channels.size(), 2u);
}

// Parses `text` as t.json and expects an Error whose message holds `message_part`.
void ExpectRefused(const char* text, const char* message_part) {
  // Only an Error counts as a refusal; any other exception escapes this catch and gtest reports it
  // as a failure of the test.
  try {
    ParsePatchText(text, "t.json");
    ADD_FAILURE() << text << " was accepted";
  } catch (const Error& e) {
    // The match is on a substring, so a case may pin down only the fragment that matters; the full
    // message is printed on a mismatch.
    EXPECT_NE(std::string(e.what()).find(message_part), std::string::npos) << e.what();
  }
}

// Every case here is refused by ParsePatchText alone, with no modules loaded. Each message begins
// with the file name and the JSON path, e.g. "t.json: patch.colour" for an unknown top-level key.
TEST(TqhostPatch, SyntaxFaultsNameThePlace) {
  struct Case { const char* text; const char* message_part; };
  // Covered cases: truncated JSON, an unknown key, an instance object without "module", a
  // one-element connection, a name holding '.', a rate of 5, and an "at" entry without "pin".
  const Case cases[] = {
      {"{",                                                   "t.json: not valid JSON"},
      {R"({"instances": {}, "colour": 1})",                   "t.json: patch.colour: unknown key"},
      {R"({"instances": {"a": {"set": {}}}})",                "instances.a: missing \"module\""},
      {R"({"instances": {"a": "quicksum"}, "connections": [["x"]]})", "connections[0]: a connection is"},
      {R"({"instances": {"a.b": "quicksum"}})",               "instances.a.b: names must"},
      {R"({"rate": 5, "instances": {}})",                     "rate: expected a sample rate"},
      {R"({"instances": {"a": {"module": "q", "at": [{"time": 1}]}}})", "instances.a.at[0]: missing \"pin\""},
  };
  for (const Case& c : cases) ExpectRefused(c.text, c.message_part);
}

// Faults only the modules can show: refused while the graph is built, so
// that no output file is ever opened.
TEST(TqhostPatch, WiringFaultsNameThePlaceAndWriteNothing) {
  // Every case names this same path as its output, so the check after each case looks exactly
  // where a file would appear.
  const std::string out = ::testing::TempDir() + "tqhost_patch_never.wav";
  // head is left open, ending in a comma; each body supplies the remaining keys and the closing
  // brace. Because the output reads b.Output, every body declares an instance b.
  const std::string head = R"({"sources": {"osc": "sine:220"}, "outputs": {")" + out + R"(": "b.Output"},)";
  struct Case { std::string body; const char* message_part; };
  // Among the cases: a misspelt pin gets a suggestion, a bad list entry lists every entry with its
  // index, and an input is refused as a connection's source. A pin both set and fed by a
  // connection is refused, and so is a ramp on a list pin.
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
      // The checks run in the constructor; the engine is never run, so the throw must come before
      // any output is opened.
      PatchEngine g(ParsePatchText(head + c.body, "p.json"), ModulesDir(""));
      ADD_FAILURE() << c.body << " was accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    // This holds only if no file of that name was left in TempDir before the test.
    EXPECT_FALSE(std::ifstream(out).good()) << c.body;
  }
}

TEST(TqhostPatch, MissingSourceFileIsNamed) {
  try {
    // The source names a file rather than a generator such as "sine:220", and its absence is
    // reported while the engine is built. The message carries the patch's place and the path.
    PatchEngine g(ParsePatchText(R"({"sources": {"f": "gone.wav"}, "instances": {"b": "quicksum"}})", "p.json"),
            ModulesDir(""));
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("p.json: sources.f: source \"gone.wav\": no file gone.wav"),
              std::string::npos)
        << e.what();
  }
}

// A JSON reader keeps the last of two equal keys and drops the others; a
// patch refuses them, naming the key and the fix, wherever they stand.
TEST(TqhostPatch, KeysWrittenTwiceAreRefused) {
  struct Case { const char* text; const char* message_part; };
  // The cases cover every level where keys can repeat: top level, sources, instances, set, ramp,
  // an "at" entry, a connection object, the outputs map and an outputs list entry. Repeated names
  // in sources and instances get the "two entries are named" message. Any other repeated key gets
  // "written twice here". The sources case is refused even though its two values differ.
  const Case cases[] = {
      {R"({"duration": "1s", "duration": "2s", "instances": {"a": "quicksum"}})",
       "t.json: duration: \"duration\" is written twice here; keep one"},
      {R"({"sources": {"o": "sine:110", "o": "saw:55"}, "instances": {"a": "quicksum"}})",
       "t.json: sources.o: two entries are named \"o\"; give each its own name"},
      {R"({"instances": {"a": "quicksum", "b": "quicksum", "a": "mirrorclip"}})",
       "t.json: instances.a: two entries are named \"a\"; give each its own name"},
      {R"({"instances": {"a": {"module": "quicksum", "set": {"Input#1": "2V", "Input#1": "4V"}}}})",
       "t.json: instances.a.set.Input#1: \"Input#1\" is written twice here"},
      {R"({"instances": {"a": {"module": "quicksum", "ramp": {"Input": "0..1@0-1", "Input": "1..0@0-1"}}}})",
       "t.json: instances.a.ramp.Input: \"Input\" is written twice here"},
      {R"({"instances": {"a": {"module": "quicksum", "at": [{"time": 1, "pin": "Input", "value": 1},
                                                           {"time": 1, "pin": "Input", "value": 1, "pin": "0"}]}}})",
       "t.json: instances.a.at[1].pin: \"pin\" is written twice here"},
      {R"({"instances": {"a": "quicksum"}, "connections": [["a.Output", "a.Input"], {"from": "a.Output", "to": "a.Input",
                                                                                  "to": "a.Input#1"}]})",
       "t.json: connections[1].to: \"to\" is written twice here"},
      {R"({"instances": {"a": "quicksum"}, "outputs": {"x.wav": "a.Output", "x.wav": "a.Output"}})",
       "t.json: outputs.x.wav: \"x.wav\" is written twice here"},
      {R"({"instances": {"a": "quicksum"}, "outputs": [{"file": "x.wav", "channels": ["a.Output"]},
                                                    {"file": "y.wav", "file": "z.wav", "channels": ["a.Output"]}]})",
       "t.json: outputs[1].file: \"file\" is written twice here"},
  };
  // The patch below repeats "module", "set", "Input", "from" and "to", but each time in a
  // different object, so it must parse.
  for (const Case& c : cases) ExpectRefused(c.text, c.message_part);
  // One key in several objects is no repetition.
  const PatchSpec p = ParsePatchText(R"({"instances": {"a": {"module": "quicksum", "set": {"Input": "1"}},
                                                       "b": {"module": "quicksum", "set": {"Input": "1"}}},
                                        "connections": [{"from": "a.Output", "to": "b.Input#1"},
                                                        {"from": "b.Output", "to": "a.Input#1"}]})",
                                     "t.json");
  EXPECT_EQ(p.instances.size(), 2u);
  EXPECT_EQ(p.connections.size(), 2u);
}

// Faults found once the modules are open, for patch files only: a pin set
// twice (by name and by index too), and JSON booleans where no switch takes them.
TEST(TqhostPatch, ValuesAPinCannotTakeAreRefused) {
  struct Case { std::string body; const char* message_part; };
  // Pins may be named by index. In quicksum "1" is Input#1, and in mirrorclip "2" is Gain, so
  // setting both forms of a pin collides. The block cases: 0 is below the minimum of 1, 64.5 is
  // not whole, and random:9-4 has its low bound above its high bound.
  const Case cases[] = {
      {R"({"instances": {"a": {"module": "quicksum", "set": {"Input#1": "2V", "1": "4V"}}}})",
       "p.json: instances.a.set.1: a.Input#1 is already set by instances.a.set.Input#1; set each pin once"},
      {R"({"instances": {"a": {"module": "mirrorclip", "set": {"Gain": "20V", "2": "30V"}}}})",
       "p.json: instances.a.set.2: a.Gain is already set by instances.a.set.Gain"},
      {R"({"duration": true, "instances": {"a": "quicksum"}})", "p.json: duration: expected a text or a number, found boolean"},
      {R"({"block": false, "instances": {"a": "quicksum"}})", "p.json: block: expected a text or a number, found boolean"},
      {R"({"instances": {"a": {"module": "tonebiquad", "set": {"Pitch": true}}}})",
       "p.json: instances.a.set.Pitch: \"true\" is not a value for a.Pitch"},
      {R"({"instances": {"a": {"module": "mirrorclip", "set": {"Mode": true}}}})",
       "p.json: instances.a.set.Mode: \"true\" is not an entry of a.Mode"},
      {R"({"instances": {"a": {"module": "mirrorclip", "at": [{"time": 0, "pin": "Gain", "value": false}]}}})",
       "p.json: instances.a.at[0]: \"false\" is not a value for a.Gain"},
      {R"({"instances": {"a": {"module": "mirrorclip", "at": [{"time": true, "pin": "Gain", "value": 1}]}}})",
       "p.json: instances.a.at[0].time: expected a text or a number, found boolean"},
      {R"({"instances": {"a": {"module": "mirrorclip", "ramp": {"Gain": true}}}})",
       "p.json: instances.a.ramp.Gain: expected a text or a number, found boolean"},
      {R"({"block": 0, "instances": {"a": "quicksum"}})", "p.json: block: \"0\" is out of range; allowed: a size from 1"},
      {R"({"block": 64.5, "instances": {"a": "quicksum"}})", "p.json: block: \"64.5\" is not a whole number of samples"},
      {R"({"block": "random:9-4", "instances": {"a": "quicksum"}})", "p.json: block: \"random:9-4\" is out of range"},
  };
  for (const Case& c : cases) {
    try {
      // Unlike the wiring test, no output path is given, so there is no file to check after each
      // case.
      PatchEngine g(ParsePatchText(c.body, "p.json"), ModulesDir(""));
      ADD_FAILURE() << c.body << " was accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

// What a patch's captured output is, the patch run without files.
std::vector<float> Captured(const std::string& text, const std::string& endpoint) {
  // Builds the engine from a patch named p.json and runs it with file writing off, capturing the
  // one endpoint given.
  PatchEngine g(ParsePatchText(text, "p.json"), ModulesDir(""));
  RunOptions o;
  o.write_files = false;
  o.captures.push_back(endpoint);
  // at(0) throws std::out_of_range if the run returns no capture, so a missing capture fails
  // loudly.
  return g.Run(o).captured.at(0);
}

// A list of just OFF and ON is a switch, and takes true and false as its
// entries, as a patch's booleans always did there.
TEST(TqhostPatch, SwitchListsTakeBooleans) {
  const auto echo = [](const std::string& active) {
    // active is spliced in as raw JSON, so "\"ON\"" passes a string and "true" passes a JSON
    // boolean.
    return Captured(R"({"duration": "2000smp", "sources": {"osc": "sine:440"},
        "instances": {"e": {"module": "stillecho", "set": {"Delay_Time": "0.01V", "Active": )" + active + R"(}}},
        "connections": [["osc", "e.Audio_In"]]})",
                    "e.Dly_Out");
  };
  const std::vector<float> on = echo(R"("ON")");
  const std::vector<float> off = echo(R"("OFF")");
  // Without this difference the two checks below would pass trivially.
  ASSERT_NE(on, off) << "the switch changes the output";
  // Compared sample for sample: true must act exactly as ON, and false as OFF.
  EXPECT_EQ(echo("true"), on);
  EXPECT_EQ(echo("false"), off);
}

// Warnings for what a patch asks but the run cannot do as written; each names its place.
TEST(TqhostPatch, WarningsNameWhatHasNoEffectOrCountsTwice) {
  struct Case { std::string body; std::vector<std::string> warnings; };
  // The render lasts 1 s. The ramp times "0.5-3" end past it, "2-3" start past it, and "0.5-1s"
  // end exactly at it, which warns of nothing.
  const std::string head = R"({"duration": "1s", "sources": {"osc": "sine:110"}, )";
  // quicksum's pins by index are Input 0, Input#1 1 and Output 2. So q.0 repeats q.Input, and q.2
  // -> r.Input#1 repeats connections[2]. Connection [3] feeds Input#1, not Input, so it repeats
  // nothing. An empty outputs list or map warns, while no outputs key at all gives no warning.
  const Case cases[] = {
      {R"("instances": {"m": {"module": "mirrorclip", "ramp": {"Gain": "14V..38V@0.5-3"}}},
          "connections": [["osc", "m.Input"]]})",
       {"p.json: instances.m.ramp.Gain: the ramp ends at 3, after the end of the render; it stops short of 38V"}},
      {R"("instances": {"m": {"module": "mirrorclip", "ramp": {"Gain": "14V..38V@2-3"}}},
          "connections": [["osc", "m.Input"]]})",
       {"p.json: instances.m.ramp.Gain: the ramp starts at 2, after the end of the render"}},
      {R"("instances": {"m": {"module": "mirrorclip", "at": [{"time": "1.5s", "pin": "Gain", "value": "20V"}]}},
          "connections": [["osc", "m.Input"]]})",
       {"p.json: instances.m.at[0]: 1.5s is after the end of the render"}},
      {R"("instances": {"m": {"module": "mirrorclip", "ramp": {"Gain": "14V..38V@0.5-1s"}}},
          "connections": [["osc", "m.Input"]]})",
       {}},
      {R"("instances": {"q": "quicksum"}, "connections": [["osc", "q.Input"], ["osc", "q.0"]]})",
       {"p.json: connections[1] (osc -> q.0): the same connection as connections[0] (osc -> q.Input); the input sums "
        "its connections, so this signal counts twice"}},
      {R"("instances": {"q": "quicksum", "r": "quicksum"},
          "connections": [["osc", "q.Input"], ["q.Output", "r.Input"], ["q.Output", "r.Input#1"], ["osc", "q.Input#1"],
                          ["q.2", "r.Input#1"]]})",
       {"p.json: connections[4] (q.2 -> r.Input#1): the same connection as connections[2] (q.Output -> r.Input#1)"}},
      {R"("instances": {"q": "quicksum"}, "connections": [["osc", "q.Input"]], "outputs": []})",
       {"p.json: outputs: the list is empty, so the run writes no file"}},
      {R"("instances": {"q": "quicksum"}, "connections": [["osc", "q.Input"]], "outputs": {}})",
       {"p.json: outputs: the list is empty, so the run writes no file"}},
      {R"("instances": {"q": "quicksum"}, "connections": [["osc", "q.Input"]]})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    PatchEngine g(ParsePatchText(head + c.body, "p.json"), ModulesDir(""));
    // The count is checked first, printing the first warning on a mismatch, so the loop below
    // never indexes past the end.
    ASSERT_EQ(g.warnings().size(), c.warnings.size()) << (g.warnings().empty() ? "" : g.warnings()[0]);
    for (size_t i = 0; i < c.warnings.size(); ++i) {
      // rfind with position 0 tests whether the warning starts with the expected text, so an
      // expected string may be a prefix.
      EXPECT_EQ(g.warnings()[i].rfind(c.warnings[i], 0), 0u) << g.warnings()[i];
    }
  }
}

}  // namespace
}  // namespace tqhostcli
