// The program as users meet it: bad input of each kind gets one clear line, a non-zero exit and no file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs tqhost in a fresh folder of its own, so that stray files show.
class TqhostCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "tqhost_cli_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  Outcome Run(const std::string& args) {
    const std::string cmd = "cd '" + dir_ + "' && " TQHOST_BINARY " " + args + " >out.txt 2>err.txt";
    Outcome o;
    const int raw = std::system(cmd.c_str());
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = Read("out.txt");
    o.err = Read("err.txt");
    std::remove((dir_ + "/out.txt").c_str());
    std::remove((dir_ + "/err.txt").c_str());
    return o;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }

  std::string dir_;
};

TEST_F(TqhostCli, BadInputGetsOneLineAndLeavesNoFile) {
  Write("cycle.json", R"({"instances": {"a": "quicksum", "b": "quicksum"},
      "connections": [["a.Output", "b.Input"], ["b.Output", "a.Input"]], "outputs": {"x.wav": "a.Output"}})");
  Write("inin.json", R"({"instances": {"a": "quicksum", "b": "quicksum"},
      "connections": [["a.Input", "b.Input"]], "outputs": {"x.wav": "b.Output"}})");
  struct Case { const char* args; const char* message_part; };
  const Case cases[] = {
      {"render mirrorclip --set Mode=-7dB",           "its entries: 0dB=0, -6dB=1"},
      {"render mirrorclip --set Mdoe=0dB",            "did you mean Mode?"},
      {"render mirrorclip --in Input=voice.wav",      "no file voice.wav"},
      {"render mirrorclip --block 0",                 "allowed: a size from 1 to 8192"},
      {"render mirrorclip --format 12",               "allowed: float"},
      {"render mirrorclip --at soon Mode=0dB",        "is not a time"},
      {"render mirrorclip --ramp Gain=1..2",          "write FROM..TO@T0-T1"},
      {"render mirrorclip --out Input=x.wav",         "not an audio output"},
      {"render mirrorclip --out Output=nodir/x.wav",  "cannot write nodir/x.wav"},
      {"render nosuch",                               "no module \"nosuch\""},
      {"render ./nosuch.so",                          "does not exist"},
      {"run cycle.json",                              "cycle.json: connections[0] (a.Output -> b.Input): the connections make a cycle"},
      {"run inin.json",                               "inin.json: connections[0] (a.Input -> b.Input): a.Input is an input"},
      {"run none.json",                               "cannot read patch none.json"},
      {"plot mirrorclip -o x.png",                    "needs one of --transfer"},
      {"plot mirrorclip --transfer -o x.jpg",         "png or .svg"},
      {"frobnicate",                                  "unknown command"},
      {"render mirrorclip --bogus",                   "--bogus"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args);
    EXPECT_NE(o.status, 0) << c.args;
    EXPECT_NE(o.err.find(c.message_part), std::string::npos) << c.args << "\n" << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.args << "\n" << o.err;
    EXPECT_EQ(o.err.rfind("tqhost: error: ", 0), 0u) << o.err;
    EXPECT_EQ(Files().size(), 2u) << c.args << ": left a file behind";
  }
}

TEST_F(TqhostCli, UnloadableModuleGetsTheLoadersMessage) {
  Write("broken.so", "not a library");
  const Outcome o = Run("info ./broken.so");
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find("cannot load ./broken.so: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("broken.so"), o.err.rfind("broken.so")) << "the loader's own text names the file: " << o.err;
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
  for (const char* cmd : {"--help", "render --help", "run --help", "plot --help", "diff --help", "info --help"}) {
    const Outcome o = Run(cmd);
    EXPECT_EQ(o.status, 0) << cmd;
    EXPECT_NE(o.out.find("Examples:"), std::string::npos) << cmd;
  }
}

}  // namespace
