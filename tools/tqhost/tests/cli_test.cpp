// The program as users meet it: bad input of each kind gets one clear line, a non-zero exit and no file.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "cli_fixture.h"
#include "tqtest/paths.h"
#include "wavio.h"

namespace tqhostcli {
namespace {

TEST_F(TqhostCli, BadInputGetsOneLineAndLeavesNoFile) {
  Write("inin.json", R"({"instances": {"a": "quicksum", "b": "quicksum"},
      "connections": [["a.Input", "b.Input"]], "outputs": {"x.wav": "b.Output"}})");
  struct Case { const char* args; const char* message_part; };
  const Case cases[] = {
      {"render mirrorclip --set Mode=-7dB",           "its entries: 0dB=0, -6dB=1"},
      {"render mirrorclip --set Mdoe=0dB",            "did you mean Mode?"},
      {"render bendshaper --set 'Pre_Gain (U=1)=20V'", "did you mean \"Pre_Gain (U=10)\"?"},
      {"render bendshaper --set 'Warp Mod=B'",        "did you mean \"Warp Mode\"?"},
      {"plot bendshaper --transfer --each 'Warp Mod=A,B' -o x.png", "did you mean \"Warp Mode\"?"},
      {"render mirrorclip --in Input=voice.wav",      "no file voice.wav"},
      {"render mirrorclip --block 0",                 "allowed: a size from 1 to 8192"},
      {"render mirrorclip --rate 999",                "not a sample rate from 1000 to 768000 Hz"},
      {"render mirrorclip --rate nan",                "not a sample rate from 1000 to 768000 Hz"},
      {"render mirrorclip --format 12",               "allowed: float"},
      {"render mirrorclip --at soon Mode=0dB",        "is not a time"},
      {"render mirrorclip --ramp Gain=1..2",          "write FROM..TO@T0-T1"},
      {"render mirrorclip --out Input=x.wav",         "not an audio output"},
      {"render mirrorclip --out Output=nodir/x.wav",  "cannot write nodir/x.wav"},
      {"render nosuch",                               "no module \"nosuch\""},
      {"render ./nosuch.so",                          "does not exist"},
      {"run inin.json",                               "inin.json: connections[0] (a.Input -> b.Input): a.Input is an input"},
      {"run none.json",                               "cannot read patch none.json"},
      {"plot mirrorclip -o x.png",                    "needs one of --transfer"},
      {"plot mirrorclip --transfer -o x.jpg",         "png or .svg"},
      {"frobnicate",                                  "unknown command"},
      {"frobnicate",                                  "diff, plot, validate"},
      {"render mirrorclip --bogus",                   "--bogus"},
      {"render mirrorclip --at 1 Mode=0dB --at 2",    "--at"},
      {"validate quicksun",                           "did you mean quicksum?"},
      {"validate --quick quicksum nosuch",            "no module \"nosuch\""},
      {"validate --group nosuch quicksum",            "nosuch"},
      {"validate --quick",                            "MODULE"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args);
    EXPECT_NE(o.status, 0) << c.args;
    EXPECT_NE(o.err.find(c.message_part), std::string::npos) << c.args << "\n" << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.args << "\n" << o.err;
    EXPECT_EQ(o.err.rfind("tqhost: error: ", 0), 0u) << o.err;
    EXPECT_EQ(Files().size(), 1u) << c.args << ": left a file behind";
  }
}

// A pin whose name holds '=' is set by its name as by its index.
TEST_F(TqhostCli, PinNamesHoldingEqualsSignsAreAssigned) {
  const std::string common = "render bendshaper --in Signal_In=sine:100 --duration 0.05 ";
  ASSERT_EQ(Run(common + "--set 1=20V --set 3=B --out Out=by_index.wav").status, 0);
  struct Case { const char* args; };
  const Case cases[] = {
      {"--set 'Pre_Gain (U=10)=20V' --set 'Warp Mode=B' --out Out=named.wav"},
      {"--in 'Pre_Gain (U=10)=20V' --set 'Warp Mode=B' --out Out=named.wav"},
      {"--at 0 'Pre_Gain (U=10)=20V' --set 'warp mode=B' --out Out=named.wav"},
      {"--ramp 'Pre_Gain (U=10)=20V..20V@0-0.01' --set 'Warp Mode=B' --out Out=named.wav"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(common + c.args);
    ASSERT_EQ(o.status, 0) << c.args << "\n" << o.err;
    const Outcome d = Run("diff by_index.wav named.wav");
    EXPECT_EQ(d.status, 0) << c.args << "\n" << d.out;
  }
  const Outcome plot = Run("plot bendshaper --transfer --each 'Pre_Gain (U=10)=5V,20V' -o x.svg");
  EXPECT_EQ(plot.status, 0) << plot.err;
}

// --quiet: a run with a warning (16-bit clipping) writes its file and prints
// nothing but a report asked for; with --strict it still fails, in one error line.
TEST_F(TqhostCli, QuietLeavesOnlyErrors) {
  const std::string clipping = "render quicksum --in Input=sine:100:4 --duration 0.1 --format 16 --out Output=q.wav ";
  const Outcome loud = Run(clipping);
  ASSERT_EQ(loud.status, 0) << loud.err;
  ASSERT_NE(loud.err.find("clipped"), std::string::npos) << loud.err;
  Write("p.json", R"({"sources": {"s": "sine:100:4"}, "duration": 0.1, "instances": {"m": "quicksum"},
      "connections": [["s", "m.Input"]], "outputs": [{"file": "r.wav", "channels": ["m.Output"], "format": "16"}]})");
  struct Case { std::string args; int status; const char* err; bool report = false; };
  const Case cases[] = {
      {clipping + "--quiet", 0, ""},
      {clipping + "-q --report json", 0, "", true},
      {"run p.json --quiet", 0, ""},
      {"run p.json --quiet --report json", 0, "", true},
      {clipping + "--quiet --strict", 1, "tqhost: error: the run gave warnings, and --strict was given\n"},
      {"run p.json -q --strict", 1, "tqhost: error: the run gave warnings, and --strict was given\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status) << c.args;
    if (c.report) {  // a report asked for is the command's output: 0.1 s at 44100 Hz
      const nlohmann::json doc = nlohmann::json::parse(o.out, nullptr, false);
      EXPECT_EQ(doc.is_object() ? doc.value("samples", 0) : -1, 4410) << c.args << "\n" << o.out;
    } else {
      EXPECT_EQ(o.out, "") << c.args;
    }
    EXPECT_EQ(o.err, c.err) << c.args;
  }
  EXPECT_GT(Read("q.wav").size(), 4410u * 2) << "the quiet render wrote its file";
  EXPECT_GT(Read("r.wav").size(), 4410u * 2) << "the quiet run wrote its file";
}

// A render of a few seconds shows its progress line only on a terminal
// (script gives the program a pseudo-terminal) and never with --quiet. The
// render must outlast the line's delay: ten minutes of sound one sample per
// block take several seconds even on the host's lean path.
TEST_F(TqhostCli, ProgressLineOnlyOnATerminal) {
  const std::string slow = std::string(TQHOST_BINARY) +
                           " render mirrorclip --in Input=noise --duration 600 --block 1 --out Output=/dev/null";
  const Outcome terminal = Shell("script -qec '" + slow + "' /dev/null");
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  const std::regex line(R"(\r\x1b\[Ktqhost: rendering +\d+% \(\d+\.\d s elapsed, \d+\.\dx real time\))");
  EXPECT_TRUE(std::regex_search(terminal.out, line)) << terminal.out;
  const Outcome piped = Shell(slow);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err.find("rendering"), std::string::npos) << piped.err;
  const Outcome quiet = Shell("script -qec '" + slow + " --quiet' /dev/null");
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
}

// An interrupt while the progress line shows: the progress line is cleared,
// so that the message stands on a line of its own, and the exit status is 130.
TEST_F(TqhostCli, InterruptClearsTheProgressLine) {
  const std::string slow = std::string(TQHOST_BINARY) +
                           " render mirrorclip --in Input=noise --duration 600 --block 1 --out Output=/dev/null";
  const Outcome terminal =
      Shell("script -qec '" + slow + " & pid=$!; sleep 4; kill -INT $pid; wait $pid; echo status $?' /dev/null");
  const std::regex cleared(R"(real time\)\r\x1b\[Ktqhost: interrupted; partial outputs removed\r?\n)");
  const size_t tail = terminal.out.size() > 300 ? terminal.out.size() - 300 : 0;
  EXPECT_TRUE(std::regex_search(terminal.out, cleared)) << terminal.out.substr(tail);
  EXPECT_NE(terminal.out.find("status 130"), std::string::npos) << terminal.out;
}

// diff --json, read back by Python's own parser; the files are written by
// Python too, with differences placed by hand: 16-bit stereo at 8000 Hz, 1000
// frames, B differs from A by 64 steps at frame 100 channel 2 and by 8 steps
// at frame 900 channel 1.
TEST_F(TqhostCli, DiffJsonCarriesTheMeasures) {
  Write("make.py", R"(import struct, wave
def write(name, changes):
    frames = [[(k * 37) % 2000 - 1000, (k * 11) % 500] for k in range(1000)]
    for frame, channel, delta in changes:
        frames[frame][channel] += delta
    w = wave.open(name, 'wb')
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(b''.join(struct.pack('<hh', *f) for f in frames))
    w.close()
write('a.wav', [])
write('b.wav', [(100, 1, 64), (900, 0, -8)])
)");
  ASSERT_EQ(Shell("/usr/bin/python3 make.py").status, 0);
  const std::string check = R"(/usr/bin/python3 -c 'import json,sys; j=json.load(sys.stdin); print(repr(j))')";
  const double peak_db = 20.0 * std::log10(64.0 / 32768.0);
  const double rms_db = 20.0 * std::log10(std::sqrt((64.0 * 64.0 + 8.0 * 8.0) / 2000.0) / 32768.0);
  const Outcome differs = Shell(std::string(TQHOST_BINARY) + " diff a.wav b.wav --json");
  EXPECT_EQ(differs.status, 1);
  const nlohmann::json j = nlohmann::json::parse(differs.out);
  EXPECT_EQ(j["identical"], false);
  EXPECT_EQ(j["frames"], 1000);
  EXPECT_EQ(j["channels"], 2);
  EXPECT_NEAR(j["peak_db"].get<double>(), peak_db, 1e-9);
  EXPECT_NEAR(j["rms_db"].get<double>(), rms_db, 1e-9);
  EXPECT_EQ(j["first_difference"]["sample"], 100);
  EXPECT_NEAR(j["first_difference"]["seconds"].get<double>(), 100.0 / 8000.0, 1e-12);
  EXPECT_EQ(j["first_difference"]["channel"], 2);
  EXPECT_EQ(j["within_tolerance"], false);
  EXPECT_EQ(Shell(std::string(TQHOST_BINARY) + " diff a.wav b.wav --json | " + check).status, 0)
      << "Python reads it as JSON";
  const Outcome within = Run("diff a.wav b.wav --json --tolerance -50dB");
  EXPECT_EQ(within.status, 0);
  EXPECT_EQ(nlohmann::json::parse(within.out)["within_tolerance"], true);
  const nlohmann::json same = nlohmann::json::parse(Run("diff a.wav a.wav --json").out);
  EXPECT_EQ(same["identical"], true);
  EXPECT_TRUE(same["peak_db"].is_null());
  EXPECT_TRUE(same["first_difference"].is_null());
  EXPECT_EQ(same["within_tolerance"], true);
}

// list --json names every module file of the folder, as the folder itself shows them.
TEST_F(TqhostCli, ListJsonNamesEveryModuleFile) {
  const std::string folder = tqtest::ModulesDir();
  ASSERT_FALSE(folder.empty());
  const Outcome files = Shell("ls '" + folder + "' | grep -c '\\.so$'");
  const Outcome o = Run("list --json");
  ASSERT_EQ(o.status, 0) << o.err;
  const nlohmann::json j = nlohmann::json::parse(o.out);
  ASSERT_TRUE(j.is_array());
  std::set<std::string> names;
  for (const auto& m : j) {
    names.insert(m["file"].get<std::string>());
    EXPECT_FALSE(m["name"].get<std::string>().empty()) << m.dump();
    EXPECT_FALSE(m["id"].get<std::string>().empty()) << m.dump();
  }
  EXPECT_EQ(std::to_string(names.size()) + "\n", files.out) << "one entry per library in the folder";
  for (const char* module : {"quicksum.so", "tonebiquad.so", "bendshaper.so"}) {
    EXPECT_EQ(names.count(module), 1u) << o.out;
  }
}

TEST_F(TqhostCli, UnloadableModuleGetsTheLoadersMessage) {
  Write("broken.so", "not a library");
  const Outcome o = Run("info ./broken.so");
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find("cannot load ./broken.so: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("broken.so"), o.err.rfind("broken.so")) << "the loader's own text names the file: " << o.err;
}

// A real shared library that loads but holds no module: the commands that
// load it say which entry points it lacks, in one line. The validator loads
// modules only in its child processes, so it reports the same as a failure.
TEST_F(TqhostCli, LibraryWithoutEntryPointsGetsTheLookupMessage) {
  const std::string library = TQHOST_NO_ENTRY_LIBRARY;
  const std::string lookup = library + ": exports neither getModuleProperties and makeModule nor main";
  for (const std::string command : {"info ", "render ", "plot --transfer -o x.png "}) {
    const Outcome o = Run(command + library);
    EXPECT_EQ(o.status, 2) << command;
    EXPECT_EQ(o.err.rfind("tqhost: error: ", 0), 0u) << command << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << command << o.err;
    EXPECT_NE(o.err.find(lookup), std::string::npos) << command << o.err;
  }
  const Outcome o = Run("validate --quick --group identity " + library);
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.out.find("cannot load: " + lookup), std::string::npos) << o.out;
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

// A render that fails, early or late, leaves a good file of the same name as it was.
TEST_F(TqhostCli, FailedRenderKeepsAGoodFile) {
  ASSERT_EQ(Run("render quicksum --in Input=sine:441 --duration 100ms --out Output=x.wav").status, 0);
  const std::string good = Read("x.wav");
  ASSERT_GT(good.size(), 4410u * 4u);
  ASSERT_EQ(Shell("mkdir sub").status, 0);
  const char* const failing[] = {
      "render quicksum --in Input=noise --set Input#1=loud --out Output=x.wav",      // a bad value
      "render quicksum --in Input=nosuch.wav --out Output=x.wav",                   // a missing input file
      "render quicksum --in Input=noise --out Output=x.wav --out Output=nodir/y.wav",  // opened after x.wav
      "render quicksum --in Input=noise --out Output=x.wav --out Output=sub",       // renamed after x.wav
  };
  for (const char* args : failing) {
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 2) << args;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << args << "\n" << o.err;
    EXPECT_TRUE(Read("x.wav") == good) << args << ": x.wav changed";
    EXPECT_EQ(Files(), (std::vector<std::string>{"sub", "x.wav"})) << args << ": left a file behind";
  }
}

// --at, --ramp, --in and --set given several times all take effect. Quicksum
// outputs the mean of its inputs, so each output sample shows both inputs.
TEST_F(TqhostCli, RepeatedOptionsAllTakeEffect) {
  struct Case {
    const char* options;
    double expected[4];  // output at sample clocks 50, 150, 250 and 350
  };
  const Case cases[] = {
      {"--set Input=0.5 --set Input#1=0.25", {0.375, 0.375, 0.375, 0.375}},
      {"--at 100smp Input=0.5 --at 200smp Input#1=0.25 --at 300smp Input=0", {0.0, 0.25, 0.375, 0.125}},
      {"--at 100smp Input=0.5 --at 200smp Input#1=2.5V --at 300smp Input=0V", {0.0, 0.25, 0.375, 0.125}},
      // Input 0 -> 0.5 over 0-100, Input#1 0.5 -> 0 over 200-300.
      {"--set Input#1=0.5 --ramp Input=0..0.5@0-100smp --ramp Input#1=0.5..0@200smp-300smp", {0.375, 0.5, 0.375, 0.25}},
      // Two streaming inputs that always add up to 0.5.
      {"--in Input=ramp:0:0.5 --in Input#1=ramp:0.5:0", {0.25, 0.25, 0.25, 0.25}},
  };
  for (const Case& c : cases) {
    const std::string args = std::string("render quicksum --duration 400smp --out Output=x.wav ") + c.options;
    const Outcome o = Run(args);
    ASSERT_EQ(o.status, 0) << args << "\n" << o.err;
    const AudioData d = Audio("x.wav");
    ASSERT_EQ(d.frames, 400) << args;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(d.samples[50 + 100 * k], c.expected[k], 1e-6) << args << ", sample " << 50 + 100 * k;
    }
  }
}

// The text report gives peak, RMS and DC in dBFS. (sine + 0.25) / 2 over whole
// periods: peak 0.625, RMS sqrt(0.125^2 + 0.5^2 / 2) = 0.375, DC 0.125.
TEST_F(TqhostCli, TextReportGivesLevelsInDecibels) {
  const Outcome o = Run("render quicksum --in Input=sine:441:1 --set Input#1=0.25 --duration 4400smp");
  ASSERT_EQ(o.status, 0) << o.err;
  std::istringstream lines(o.out);
  std::string header, row;
  std::getline(lines, header);
  std::getline(lines, row);
  EXPECT_NE(header.find("DC dB"), std::string::npos) << header;
  std::istringstream fields(row);
  std::string label;
  double peak = 0.0, rms = 0.0, dc = 0.0;
  fields >> label >> peak >> rms >> dc;
  EXPECT_EQ(label, "Output");
  EXPECT_NEAR(peak, 20.0 * std::log10(0.625), 0.006) << row;
  EXPECT_NEAR(rms, 20.0 * std::log10(0.375), 0.006) << row;
  EXPECT_NEAR(dc, 20.0 * std::log10(0.125), 0.006) << row;
}

// Default output names follow the format: .flac for FLAC, .wav otherwise.
TEST_F(TqhostCli, DefaultOutputNamesFollowTheFormat) {
  struct Case { const char* format; const char* file; const char* magic; };
  const Case cases[] = {
      {"flac", "quicksum-output.flac", "fLaC"},
      {"24", "quicksum-output.wav", "RIFF"},
      {"float", "quicksum-output.wav", "RIFF"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(std::string("render quicksum --in Input=sine:441 --duration 10ms --format ") + c.format);
    ASSERT_EQ(o.status, 0) << c.format << "\n" << o.err;
    EXPECT_EQ(Files(), std::vector<std::string>{c.file}) << c.format;
    EXPECT_EQ(Read(c.file).substr(0, 4), c.magic) << c.format;
    EXPECT_NE(o.out.find(std::string("wrote ") + c.file), std::string::npos) << o.out;
    std::remove((dir_ + "/" + c.file).c_str());
  }
}

TEST_F(TqhostCli, RenderWritesFilesAndReportsWithoutProgressOffATerminal) {
  Outcome o = Run("render quicksum --in Input=sine:441 --set Input#1=0.25 --duration 100ms --report json");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");  // no progress line: stderr is a file here
  EXPECT_NE(o.out.find("\"samples\": 4410"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"dc\": 0.125"), std::string::npos) << o.out;  // (sine + 0.25) / 2 over whole periods
  const std::vector<std::string> files = Files();
  EXPECT_NE(std::find(files.begin(), files.end(), "quicksum-output.wav"), files.end());
  // The same command twice gives the same bits.
  ASSERT_EQ(Run("render quicksum --in Input=sine:441 --set Input#1=0.25 --duration 100ms --out Output=again.wav").status, 0);
  EXPECT_EQ(Run("diff quicksum-output.wav again.wav").status, 0);
  ASSERT_EQ(Run("render quicksum --in Input=sine:441 --set Input#1=0.3 --duration 100ms --out Output=other.wav").status, 0);
  o = Run("diff quicksum-output.wav other.wav --tolerance -40dB");
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_NE(o.out.find("first difference at sample 0"), std::string::npos) << o.out;
  // (0.3 - 0.25) / 2 is -32 dBFS.
  EXPECT_EQ(Run("diff quicksum-output.wav other.wav --tolerance -30dB").status, 0);
}

TEST_F(TqhostCli, HelpListsExamples) {
  for (const char* cmd : {"--help", "list --help", "info --help", "render --help", "run --help", "plot --help",
                          "diff --help", "validate --help"}) {
    const Outcome o = Run(cmd);
    EXPECT_EQ(o.status, 0) << cmd;
    EXPECT_NE(o.out.find("Examples:"), std::string::npos) << cmd;
  }
  EXPECT_NE(Run("--help").out.find("validate"), std::string::npos);
  const Outcome validate = Run("validate --help");
  for (const char* option : {"--quick", "--json", "--seed", "--group", "--time-limit", "--no-fork"}) {
    EXPECT_NE(validate.out.find(option), std::string::npos) << option;
  }
}

const char* const kGroups[] = {"identity", "lifecycle", "rates", "inputs", "outputs", "host", "threads"};

TEST_F(TqhostCli, ValidatePassesAGoodModule) {
  Outcome o = Run("validate --quick quicksum");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  std::istringstream table(o.out);
  std::string header, row, word;
  std::getline(table, header);
  std::getline(table, row);
  std::istringstream heads(header);
  heads >> word;
  EXPECT_EQ(word, "module");
  for (const char* g : kGroups) {
    heads >> word;
    EXPECT_EQ(word, g);
  }
  std::istringstream cells(row);
  cells >> word;
  EXPECT_EQ(word, "quicksum");
  for (const char* g : kGroups) {
    cells >> word;
    EXPECT_EQ(word.rfind("pass", 0), 0u) << g << ": " << word;  // "pass", or "pass+skip" for checks that do not apply
  }
  EXPECT_NE(o.out.find("validation passed (seed 1)"), std::string::npos) << o.out;

  // The module by path, in JSON.
  o = Run("validate --quick --json --seed 7 " + tqtest::ModulePath("quicksum"));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const nlohmann::json j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["passed"], true);
  EXPECT_EQ(j["seed"], 7);
  EXPECT_EQ(j["quick"], true);
  ASSERT_EQ(j["modules"].size(), 1u);
  EXPECT_EQ(j["modules"][0]["module"], tqtest::ModulePath("quicksum"));
  ASSERT_EQ(j["modules"][0]["groups"].size(), std::size(kGroups));
  for (const char* g : kGroups) EXPECT_EQ(j["modules"][0]["groups"][g]["result"], "pass") << g;
}

// A module that outputs NaN fails, found by name with --modules; the command
// the failure names reproduces it.
TEST_F(TqhostCli, ValidateFailsAFaultyModuleAndNamesTheReproduction) {
  const std::string path = tqtest::TestModulePath("faulty_nan");
  const std::string folder = path.substr(0, path.rfind('/'));
  const Outcome o = Run("--modules " + folder + " validate --quick --group outputs --seed 3 faulty_nan");
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.out.find("validation FAILED"), std::string::npos) << o.out;
  const std::string expected_hint =
      "reproduce: tqhost --modules " + folder + " validate --no-fork --seed 3 --quick --group outputs faulty_nan";
  const size_t hint = o.out.find(expected_hint);
  ASSERT_NE(hint, std::string::npos) << o.out;
  const Outcome again = Run(expected_hint.substr(std::string("reproduce: tqhost ").size()));
  EXPECT_EQ(again.status, 1) << again.out << again.err;
  EXPECT_NE(again.out.find("faulty_nan outputs: "), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("nan"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace tqhostcli
