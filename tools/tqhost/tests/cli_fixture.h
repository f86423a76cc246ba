// Runs the tqhost program in a fresh folder of its own and reads what it printed and wrote.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wavio.h"

namespace tqhostcli {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Each test gets its own folder, so that stray files show and tests run side by side.
class TqhostCli : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests are named "Case/3"
    // The process id keeps test runs of other build trees out of the folder.
    dir_ = ::testing::TempDir() + "tqhost_cli_" + name + "_" + std::to_string(::getpid());
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs `tqhost ARGS` (a shell command line) in the folder.
  Outcome Run(const std::string& args) { return Shell(TQHOST_BINARY " " + args); }

  // Runs a shell command line in the folder, with stdout and stderr captured.
  Outcome Shell(const std::string& command) {
    const std::string cmd = "cd '" + dir_ + "' && " + command + " >out.txt 2>err.txt";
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
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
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
    std::sort(names.begin(), names.end());
    return names;
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  // Interleaved samples written as a float WAV file in the test's folder.
  void WriteAudio(const std::string& name, double rate, int channels, const std::vector<float>& samples) {
    AudioWriter w(dir_ + "/" + name, rate, channels, SampleFormat::Float);
    w.Write(samples.data(), static_cast<int64_t>(samples.size()) / channels);
    w.Commit();
  }
  AudioData Audio(const std::string& name) { return ReadAudio(dir_ + "/" + name); }

  std::string dir_;
};

}  // namespace tqhostcli
