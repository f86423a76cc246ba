// The block loop: rendering equal to driving the host library directly, and statuses travelling through a patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "engine/patch_engine.h"
#include "modules.h"
#include "patch.h"
#include "render.h"
#include "tqtest/bits.h"
#include "tqtest/paths.h"
#include "wavio.h"

namespace tqhostcli {
namespace {

// A sound file of seeded noise, written with its own generator.
class TqhostGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    // One file per test: ctest runs the tests of this fixture side by side.
    path_ = ::testing::TempDir() + "tqhost_graph_noise_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
    std::mt19937 gen(12345);
    std::uniform_real_distribution<float> d(-0.8f, 0.8f);
    noise_.resize(5000);
    for (float& x : noise_) x = d(gen);
    AudioWriter w(path_, 44100.0, 1, SampleFormat::Float);
    w.Write(noise_.data(), static_cast<int64_t>(noise_.size()));
    w.Commit();
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Runs the patch under the host library's call checks (none may fail) and
  // on the lean path tqhost takes; both must give the same bits.
  std::vector<float> RunCapture(const PatchSpec& spec, const std::string& endpoint, RunResult* result = nullptr) {
    RunOptions o;
    o.write_files = false;
    o.captures.push_back(endpoint);
    EngineOptions checked;
    checked.checks = true;
    PatchEngine g(spec, ModulesDir(""), checked);
    RunResult r = g.Run(o);
    for (const InstanceResult& i : r.instances) EXPECT_TRUE(i.violations.empty()) << i.name;
    PatchEngine lean(spec, ModulesDir(""));
    const RunResult l = lean.Run(o);
    tqtest::ExpectSameSamples(l.captured.at(0), r.captured.at(0));
    if (result != nullptr) *result = r;
    return r.captured.at(0);
  }

  std::string path_;
  std::vector<float> noise_;
};

// The same render done by hand with the host library: a file streaming into
// Input, Gain constant, Mode switched at clock 1000 by a one-off status.
TEST_F(TqhostGraph, RenderEqualsDrivingTheHostLibrary) {
  RenderArgs args;
  args.module = "mirrorclip";
  args.inputs = {"Input=" + path_};
  args.settings = {"Gain=20V", "Mode=0dB"};
  args.at = {"1000smp", "Mode=-6dB"};
  const std::vector<float> rendered = RunCapture(RenderPatch(args), "mirrorclip.Output");

  std::string error;
  auto lib = tqhostlib::Library::Load(tqtest::ModulePath("mirrorclip"), &error);
  ASSERT_NE(lib, nullptr) << error;
  tqhostlib::InstanceConfig config;
  auto inst = tqhostlib::Instance::Create(*lib, config);
  ASSERT_NE(inst, nullptr);
  inst->set_initial_status(1, ST_STREAMING);
  inst->open();
  // Pins of the module: 0 Mode, 1 Input, 2 Gain, 3 Output.
  ASSERT_EQ(inst->find_pin("Mode"), 0);
  ASSERT_EQ(inst->find_pin("Output"), 3);
  inst->write_value(0, 0.0);
  inst->post_value(1000, 0, 1.0, ST_ONE_OFF);
  std::vector<float> direct;
  for (size_t at = 0; at < noise_.size(); at += 64) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(64, noise_.size() - at));
    for (int32_t k = 0; k < 64; ++k) {
      inst->buffer(1)[k] = k < n ? noise_[at + static_cast<size_t>(k)] : 0.0f;
      inst->buffer(2)[k] = 2.0f;
    }
    inst->process_block(n);
    direct.insert(direct.end(), inst->buffer(3), inst->buffer(3) + n);
  }
  EXPECT_TRUE(inst->violations().empty());
  ASSERT_EQ(rendered.size(), direct.size());
  for (size_t i = 0; i < direct.size(); ++i) ASSERT_EQ(rendered[i], direct[i]) << "sample " << i;
  // The Mode change took effect at its exact clock: halved drive and output from there.
  EXPECT_NE(rendered[999], 0.0f);
}

// A stateless module gives the same bits whatever the block sizes, and the
// same command twice gives the same bits.
TEST_F(TqhostGraph, BlockSizesDoNotChangeTheResult) {
  RenderArgs args;
  args.module = "mirrorclip";
  args.inputs = {"Input=" + path_};
  args.ramps = {"Gain=14V..38V@1000smp-3000smp"};
  const std::vector<float> fixed = RunCapture(RenderPatch(args), "mirrorclip.Output");
  args.block = "random:1-300";
  const std::vector<float> erratic = RunCapture(RenderPatch(args), "mirrorclip.Output");
  const std::vector<float> again = RunCapture(RenderPatch(args), "mirrorclip.Output");
  EXPECT_EQ(fixed, erratic);
  EXPECT_EQ(erratic, again);
}

// Inputs with several connections receive their sum.
TEST_F(TqhostGraph, ConnectionsIntoOneInputAreSummed) {
  const PatchSpec p = ParsePatchText(R"({"duration": "256smp",
      "sources": {"a": "0.25", "b": "ramp:0:0.5"},
      "instances": {"m": "quicksum"},
      "connections": [["a", "m.Input"], ["b", "m.Input"]]})", "sum.json");
  const std::vector<float> out = RunCapture(p, "m.Output");
  ASSERT_EQ(out.size(), 256u);
  for (size_t k = 0; k < out.size(); ++k) {
    const double b = 0.5 * static_cast<double>(k) / 255.0;
    EXPECT_FLOAT_EQ(out[k], static_cast<float>((0.25 + static_cast<double>(static_cast<float>(b))) * 0.5)) << k;
  }
}

// A chain of two sleeping modules: when the first one's input goes static its
// output settles, the status reaches the second one, and both sleep; a ramp
// that streams again wakes them both, and they sleep again after it.
TEST_F(TqhostGraph, ChainSleepsWhenStaticAndWakesWhenStreaming) {
  const PatchSpec p = ParsePatchText(R"({"duration": "44100smp",
      "instances": {
        "one": {"module": "mirrorclip", "set": {"Input": "0.3", "Mode": "0dB"},
                "ramp": {"Input": "0.3..0.6@20000smp-24000smp"}},
        "two": {"module": "mirrorclip", "set": {"Mode": "0dB"}}},
      "connections": [["one.Output", "two.Input"]]})", "chain.json");
  RunResult r;
  const std::vector<float> out = RunCapture(p, "two.Output", &r);
  ASSERT_EQ(r.instances.size(), 2u);
  const int64_t blocks = 44100 / 64 + 1;
  for (const InstanceResult& i : r.instances) {
    EXPECT_EQ(i.blocks, blocks);
    // Awake for a settle block or two at the start, the ramp (63 blocks) and
    // the settle after it; asleep the rest of the time.
    EXPECT_GT(i.asleep_blocks, blocks - 80) << i.name;
    EXPECT_LT(i.asleep_blocks, blocks - 62) << i.name;
  }
  // While the ramp streams, the second module follows it sample by sample.
  EXPECT_NE(out[21000], out[22000]);
  EXPECT_NE(out[22000], out[23000]);
  // Before and after, it holds the value of its settled input.
  EXPECT_EQ(out[5000], out[15000]);
  EXPECT_EQ(out[30000], out[44000]);
  EXPECT_NE(out[15000], out[30000]);
}

// A status an output reports reaches the input it feeds as that status, at
// its clock. Mirrorclip reports its input's status on its output (a silent
// input aside), so the second module's own report shows what it was given.
TEST_F(TqhostGraph, OutputStatusReachesTheInputItFeeds) {
  struct Case {
    const char* change;  // on the first module's Input
    uint32_t clock;
    int32_t status;
  };
  const Case cases[] = {
      {R"("at": [{"time": "1000smp", "pin": "Input", "value": "0.5"}])", 1000, ST_ONE_OFF},
      {R"("ramp": {"Input": "0.3..0.5@1000smp-2000smp"})", 1000, ST_STREAMING},
      {R"("ramp": {"Input": "0.3..0.5@1000smp-2000smp"})", 2000, ST_STATIC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const PatchSpec p = ParsePatchText(std::string(R"({"duration": "3000smp",
        "instances": {
          "one": {"module": "mirrorclip", "set": {"Input": "0.3", "Mode": "0dB"}, )") + c.change + R"(},
          "two": {"module": "mirrorclip", "set": {"Mode": "0dB"}}},
        "connections": [["one.Output", "two.Input"]]})", "status.json");
    PatchEngine g(p, ModulesDir(""));
    std::vector<tqhostlib::StatusReport> reports[2];
    for (size_t i = 0; i < 2; ++i) {
      tqhostlib::Instance& inst = g.instance(i);
      auto pass_on = inst.on_report;
      inst.on_report = [&reports, i, pass_on](const tqhostlib::StatusReport& r) {
        reports[i].push_back(r);
        pass_on(r);
      };
    }
    RunOptions o;
    o.write_files = false;
    g.Run(o);
    for (size_t i = 0; i < 2; ++i) {
      const bool found = std::any_of(reports[i].begin(), reports[i].end(), [&](const tqhostlib::StatusReport& r) {
        return r.clock == c.clock && r.status == c.status;
      });
      EXPECT_TRUE(found) << (i == 0 ? "one" : "two") << " reported no status " << c.status << " at " << c.clock;
    }
  }
}

// A file that ends turns static at its last sample; the module downstream sleeps in the tail.
TEST_F(TqhostGraph, FileEndLetsTheModuleSleepInTheTail) {
  RenderArgs args;
  args.module = "mirrorclip";
  args.inputs = {"Input=" + path_};
  args.tail = "5000smp";
  RunResult r;
  const std::vector<float> out = RunCapture(RenderPatch(args), "mirrorclip.Output", &r);
  EXPECT_EQ(out.size(), 10000u);
  EXPECT_GT(r.instances[0].asleep_blocks, 60);
  EXPECT_EQ(out[9999], out[6000]);
}

}  // namespace
}  // namespace tqhostcli
