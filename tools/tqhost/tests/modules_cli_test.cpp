// Every module of the modules folder through the program: list, info, info --json, render and plot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "tqtest/paths.h"

namespace tqhostcli {
namespace {

// What each module declares: its name, id, entry form and pins in order, and
// the files a render writes by default (one per audio output).
struct ModuleCase {
  // The module's file name without ".so"; it is also the argument to info and render, and it names
  // each instance of the parameterized tests.
  const char* module;
  const char* name;
  const char* id;
  // The form as list and info print it. In info --json, "single-entry" stays as it is and every
  // other form reads "two-entry".
  const char* form;
  // Pin names in index order. A name may repeat (quicksum has two "Input"), and a name may hold
  // single blanks.
  std::vector<std::string> pins;
  const char* default_file;
  const char* audio_input;  // fed by a sine in the render; empty: the module has none
};

// Built once, on the first call. The order must follow the file names as list sorts them, because
// ListNamesEveryModule compares rows by position.
const std::vector<ModuleCase>& Modules() {
  static const std::vector<ModuleCase> modules = {
      {"bendshaper", "Bendshaper", "Bendshaper_2003", "frame 2230",
       {"Signal_In", "Pre_Gain (U=10)", "Warp:+/-100", "Warp Mode", "Out"}, "bendshaper-out.wav", "Signal_In"},
      {"mirrorclip", "Mirrorclip", "Mirrorclip", "frame 2230", {"Mode", "Input", "Gain", "Output"},
       "mirrorclip-output.wav", "Input"},
      {"overtonestep", "Overtonestep", "Oskavel:Overtonestep", "frame 2230", {"harmonic", "pch_add"},
       "overtonestep-pch_add.wav", ""},
      {"quicksum", "Quicksum", "Quicksum", "frame 2230", {"Input", "Input", "Output"}, "quicksum-output.wav", "Input"},
      {"ringloop", "Ringloop", "Ringloop", "frame 2120", {"Input", "Pitch", "Resonance", "Output"},
       "ringloop-output.wav", "Input"},
      {"stillecho", "Stillecho", "Stillecho_2005", "frame 2230",
       {"Audio_In", "Delay_Time", "Fbk +/-10", "Damping 0-10", "Dly_Out", "Time Mode", "Active", "Max Delay(s)"},
       "stillecho-dly_out.wav", "Audio_In"},
      {"strikegain", "Strikegain", "Strikegain", "frame 2230", {"Audio In", "Velocity In", "Velocity Sens", "Audio Out"},
       "strikegain-audio_out.wav", "Audio In"},
      {"swaytap", "Swaytap", "Swaytap v0.6", "single-entry",
       {"Input", "Modulation", "Cut", "Feedback", "Output", "Max Delay (sec)"}, "swaytap-output.wav", "Input"},
      {"tonebiquad", "Tonebiquad", "Tonebiquad", "frame 2120", {"Signal", "Pitch", "Resonance", "Type", "Output"},
       "tonebiquad-output.wav", "Signal"},
      {"velvetdrive", "Velvetdrive", "quorvel Velvetdrive 1.2+", "frame 2230",
       {"Signal In", "Shape", "Limit", "Signal Out"}, "velvetdrive-signal_out.wav", "Signal In"},
  };
  return modules;
}

// The words of a line, split at runs of two or more blanks (names may hold one).
std::vector<std::string> Columns(const std::string& line) {
  // A column ends where two or more blanks begin. For example, "a b  c" gives "a b" (cut at 3),
  // then the blanks are skipped to 5 and the rest gives "c". A single trailing blank stays in the
  // last column.
  std::vector<std::string> columns;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    // A line that ends in blanks adds no empty column.
    if (at >= line.size()) break;
    size_t end = line.find("  ", at);
    if (end == std::string::npos) end = line.size();
    columns.push_back(line.substr(at, end - at));
    at = end;
  }
  return columns;
}

TEST_F(TqhostCli, ListNamesEveryModule) {
  const Outcome o = Run("list");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  std::istringstream lines(o.out);
  std::string line;
  std::getline(lines, line);
  // The first line is the header. Its five columns are checked before any module row.
  EXPECT_EQ(Columns(line), (std::vector<std::string>{"file", "name", "id", "form", "folder"}));
  std::vector<std::vector<std::string>> rows;
  while (std::getline(lines, line)) rows.push_back(Columns(line));
  // Every line after the header must be a module row, one per table entry, with none extra.
  ASSERT_EQ(rows.size(), Modules().size()) << o.out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const ModuleCase& m = Modules()[i];  // the list is sorted by file name, as is the table
    // Every module is expected to be found in the one modules folder that the test build points
    // to.
    EXPECT_EQ(rows[i], (std::vector<std::string>{std::string(m.module) + ".so", m.name, m.id, m.form,
                                                 tqtest::ModulesDir()}))
        << o.out;
  }
}

// One instance per entry of Modules(). TqhostCli supplies Run, Files and Read in the test's own
// folder.
class EveryModule : public TqhostCli, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(EveryModule, InfoDescribesItsPins) {
  const ModuleCase& m = GetParam();
  const Outcome text = Run(std::string("info ") + m.module);
  ASSERT_EQ(text.status, 0) << text.err;
  // rfind at position 0 returning 0 means the text output starts with the "Name  (id ..., form)"
  // line.
  EXPECT_EQ(text.out.rfind(std::string(m.name) + "  (id " + m.id + ", " + m.form + ")", 0), 0u) << text.out;
  // Each pin is searched with two leading blanks and a trailing blank, so that a pin name is not
  // matched inside a longer one. Repeated names are only checked once.
  for (const std::string& pin : m.pins) EXPECT_NE(text.out.find("  " + pin + " "), std::string::npos) << pin;

  const Outcome json = Run(std::string("info --json ") + m.module);
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["name"], m.name);
  EXPECT_EQ(j["id"], m.id);
  EXPECT_EQ(j["form"], std::string(m.form) == "single-entry" ? "single-entry" : "two-entry");
  ASSERT_EQ(j["pins"].size(), m.pins.size()) << json.out;
  for (size_t i = 0; i < m.pins.size(); ++i) {
    // JSON indices are 0-based and must match the position in the table.
    EXPECT_EQ(j["pins"][i]["index"], i);
    EXPECT_EQ(j["pins"][i]["name"], m.pins[i]);
  }
}

TEST_P(EveryModule, RendersToTheDefaultFiles) {
  const ModuleCase& m = GetParam();
  std::string args = std::string("render ") + m.module + " --duration 100ms";
  // Only modules with an audio input get --in. The argument is quoted because some pin names hold
  // a blank, such as "Audio In".
  if (*m.audio_input != '\0') args += std::string(" --in '") + m.audio_input + "=sine:220:0.5'";
  const Outcome o = Run(args);
  ASSERT_EQ(o.status, 0) << args << "\n" << o.err;
  EXPECT_EQ(o.err, "");
  // Exactly one file must be written, the default name derived from the module and its output pin.
  EXPECT_EQ(Files(), std::vector<std::string>{m.default_file});
  const std::string wav = Read(m.default_file);
  // 100 ms at 44100 Hz is 4410 samples, and 4 bytes each makes 17640 bytes. The file must be
  // larger than that, because of its header.
  ASSERT_GT(wav.size(), 4410u * 4u);  // 100 ms of 32-bit float samples and a header
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  EXPECT_NE(o.out.find("4410 samples"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(std::string("wrote ") + m.default_file), std::string::npos) << o.out;
}

// The test name suffix is the module field, so that field must be a valid test identifier.
INSTANTIATE_TEST_SUITE_P(Modules, EveryModule, ::testing::ValuesIn(Modules()),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) { return info.param.module; });

// A curve per entry of a list pin, drawn as PNG and as SVG.
TEST_F(TqhostCli, PlotsOneCurvePerListEntryAsPngAndSvg) {
  // "start" holds the bytes the picture must begin with, once any XML declaration and leading
  // blanks are removed.
  struct Case { const char* args; const char* file; const char* start; };
  const Case cases[] = {
      {"plot tonebiquad --response --each Type -o response.png", "response.png", "\x89PNG\r\n\x1a\n"},
      {"plot mirrorclip --transfer --each Mode --amplitude 10V -o fold.svg", "fold.svg", "<svg"},
      {"plot stillecho --impulse --each Active --set Delay_Time=0.05V --length 200ms -o echo.svg", "echo.svg", "<svg"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args);
    ASSERT_EQ(o.status, 0) << c.args << "\n" << o.err;
    EXPECT_EQ(o.out, std::string("wrote ") + c.file + "\n");
    std::string picture = Read(c.file);
    ASSERT_FALSE(picture.empty()) << c.file;
    // An SVG may open with an XML declaration before its <svg> element.
    if (picture.rfind("<?xml", 0) == 0) picture = picture.substr(picture.find("?>") + 2);
    // If the rest is all blanks, find_first_not_of gives npos and erase empties the string, so the
    // prefix check below fails.
    picture.erase(0, picture.find_first_not_of(" \r\n"));
    EXPECT_EQ(picture.rfind(c.start, 0), 0u) << c.file << ": " << picture.substr(0, 16);
  }
  // Files() is compared in sorted order. Each case must have added its one file and nothing else.
  EXPECT_EQ(Files(), (std::vector<std::string>{"echo.svg", "fold.svg", "response.png"}));
}

}  // namespace
}  // namespace tqhostcli
