// Every example that the help texts and the README's guide give runs as written, on the built modules.
#include <gtest/gtest.h>

#include <cmath>

#include "cli_fixture.h"
#include "tqtest/paths.h"
#include "wavio.h"

namespace tqhostcli {
namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The command lines under "Examples:" in a help text.
std::vector<std::string> HelpExamples(const std::string& help) {
  std::vector<std::string> examples;
  std::istringstream lines(help);
  std::string line;
  bool in_examples = false;
  while (std::getline(lines, line)) {
    if (line == "Examples:") {
      in_examples = true;
    } else if (in_examples && line.rfind("  tqhost ", 0) == 0) {
      examples.push_back(Trimmed(line));
    } else if (in_examples && !line.empty()) {
      in_examples = false;
    }
  }
  return examples;
}

// The tqhost command lines of the README's shell blocks, without their comments.
std::vector<std::string> ReadmeExamples(const std::string& readme) {
  std::vector<std::string> examples;
  std::istringstream lines(readme);
  std::string line;
  bool in_shell = false;
  while (std::getline(lines, line)) {
    if (line.rfind("```", 0) == 0) {
      in_shell = line == "```sh";
    } else if (in_shell && line.rfind("tqhost ", 0) == 0) {
      const size_t comment = line.find("  #");
      examples.push_back(Trimmed(line.substr(0, comment)));
    }
  }
  return examples;
}

// The files the examples name, made up here: sound files (and a folder of them), the example patches, the
// patch that `run --help` shows, and the build tree's modules folder.
class Examples : public TqhostCli, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    TqhostCli::SetUp();
    const double two_pi = 6.283185307179586;
    std::vector<float> voice(3 * 44100);  // 3 s: longer than the examples' timed changes
    for (size_t i = 0; i < voice.size(); ++i) {
      voice[i] = static_cast<float>(0.5 * std::sin(two_pi * 220.0 * static_cast<double>(i) / 44100.0));
    }
    for (const char* name : {"voice.wav", "old.wav", "new.wav", "reference.wav", "a.wav", "b.wav"}) {
      WriteAudio(name, 44100.0, 1, voice);
    }
    std::vector<float> stereo(2 * voice.size());  // the voice on the left, half of it on the right
    for (size_t i = 0; i < voice.size(); ++i) {
      stereo[2 * i] = voice[i];
      stereo[2 * i + 1] = 0.5f * voice[i];
    }
    WriteAudio("stereo.wav", 44100.0, 2, stereo);
    const std::string modules = tqtest::ModulePath("quicksum").substr(0, tqtest::ModulePath("quicksum").rfind('/'));
    ASSERT_EQ(Shell("mkdir -p patches out takes build/linux-x64 && cp '" TQ_SOURCE_DIR "/patches/'*.json patches/ && "
                    "cp voice.wav takes/take1.wav && cp voice.wav takes/take2.wav && "
                    "ln -s '" + modules + "' build/linux-x64/modules").status, 0);
    const std::string run_help = Run("run --help").out;
    const size_t open = run_help.find("\n  {\n");
    const size_t close = run_help.find("\n  }\n");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << run_help;
    Write("my.json", run_help.substr(open, close + 4 - open));
  }

  std::vector<std::string> ExamplesOf(const std::string& source) {
    if (source == "README.md") {
      std::ifstream in(TQ_SOURCE_DIR "/README.md");
      std::stringstream text;
      text << in.rdbuf();
      return ReadmeExamples(text.str());
    }
    const Outcome help = Run(source);
    EXPECT_EQ(help.status, 0) << source;
    return HelpExamples(help.out);
  }
};

TEST_P(Examples, RunAsWritten) {
  const std::vector<std::string> examples = ExamplesOf(GetParam());
  ASSERT_FALSE(examples.empty()) << GetParam() << " gives no examples";
  for (const std::string& example : examples) {
    const Outcome o = Run(example.substr(std::string("tqhost ").size()));
    EXPECT_EQ(o.status, 0) << example << "\n" << o.err;
    EXPECT_EQ(o.err, "") << example;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, Examples,
                         ::testing::Values("--help", "list --help", "info --help", "render --help", "run --help",
                                           "diff --help", "plot --help", "validate --help", "README.md"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           if (name == "--help") return std::string("main");
                           name = name.substr(0, name.find_first_of(" ."));
                           return name;
                         });

}  // namespace
}  // namespace tqhostcli
