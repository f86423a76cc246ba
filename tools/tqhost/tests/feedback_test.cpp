// Loops and threads in a patch: a loop's one-block delay against its closed form, the connections
// chosen for the delay, a settled loop asleep, and the same bits whatever the thread count.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "engine/patch_engine.h"
#include "engine/patch_plan.h"
#include "modules.h"
#include "patch.h"
#include "tqtest/bits.h"
#include "wavio.h"

namespace tqhostcli {
namespace {

RunResult RunPatch(const std::string& text, const std::string& capture, int threads) {
  EngineOptions e;
  e.threads = threads;
  PatchEngine g(ParsePatchText(text, "loop.json"), ModulesDir(""), e);
  RunOptions o;
  o.write_files = false;
  o.captures.push_back(capture);
  return g.Run(o);
}

// Quicksum gives (Input + Input#1) / 2. Fed a constant c and its own output
// one delay D late, starting from silence, it gives y = c (1 - 2^-(k+1)) in
// the k-th stretch of D samples, whatever sizes the blocks are cut in.
TEST(TqhostFeedback, SelfFedMixerFollowsItsClosedForm) {
  struct Case { const char* block; int delay; };
  const Case cases[] = {{"64", 64}, {"100", 100}, {"random:1-64", 64}, {"1", 1}};
  const double c = 0.5;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.block);
    const std::string text = std::string(R"({"duration": "2000smp", "block": ")") + k.block + R"(",
        "instances": {"q": {"module": "quicksum", "set": {"Input": "0.5"}}},
        "connections": [["q.Output", "q.Input#1"]]})";
    const RunResult r = RunPatch(text, "q.Output", 1);
    ASSERT_EQ(r.captured.at(0).size(), 2000u);
    for (size_t i = 0; i < 2000; ++i) {
      const double stretch = std::floor(static_cast<double>(i) / k.delay);
      const double expected = c * (1.0 - std::pow(2.0, -(stretch + 1.0)));
      ASSERT_NEAR(r.captured[0][i], expected, 1e-6) << "sample " << i;
    }
    ASSERT_EQ(r.delayed.size(), 1u);
    EXPECT_EQ(r.delayed[0], "q.Output -> q.Input#1");
    EXPECT_EQ(r.delay_samples, k.delay);
  }
}

// A loop of modules that all settle: silent, or streaming for a while (a
// ramp on the drive's Shape) and then settled. Status goes round the loop,
// stops going round once nothing changes, and both modules sleep.
TEST(TqhostFeedback, SettledLoopSleeps) {
  struct Case { const char* drive; int64_t most_awake; };
  const Case cases[] = {
      {R"({"module": "velvetdrive"})", 6},
      {R"({"module": "velvetdrive", "ramp": {"Shape": "0.2..0.8@0-6400smp"}})", 100 + 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.drive);
    const std::string text = std::string(R"({"duration": "44100smp",
        "instances": {"clip": {"module": "mirrorclip", "set": {"Mode": "0dB"}}, "drive": )") + k.drive + R"(},
        "connections": [["clip.Output", "drive.Signal In"], ["drive.Signal Out", "clip.Input"]]})";
    const RunResult r = RunPatch(text, "clip.Output", 1);
    ASSERT_EQ(r.instances.size(), 2u);
    for (const InstanceResult& i : r.instances) {
      EXPECT_EQ(i.blocks, 44100 / 64 + 1) << i.name;
      EXPECT_GE(i.asleep_blocks, i.blocks - k.most_awake) << i.name;
    }
    for (float x : r.captured[0]) ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(r.delayed, std::vector<std::string>{"drive.Signal Out -> clip.Input"});
  }
}

// A patch of parallel voices with status changes in them, a loop among
// them, and inputs summed from several branches: the same bits on 1, 2 and 4
// threads.
TEST(TqhostFeedback, ThreadCountDoesNotChangeTheBits) {
#ifndef TQ_HAVE_TBB
  GTEST_SKIP() << "built without threads";
#endif
  const std::string voices = R"({"duration": "20000smp", "block": "random:1-96",
      "sources": {"a": "noise:0.5", "b": "saw:110:0.4", "c": "sine:330:0.3", "d": "impulse"},
      "instances": {
        "fa": {"module": "tonebiquad", "ramp": {"Pitch": "3V..7V@0-10000smp"}},
        "fb": {"module": "tonebiquad", "set": {"Type": "FormPass"}},
        "fc": {"module": "tonebiquad", "at": [{"time": "5000smp", "pin": "Type", "value": "PhatPass"}]},
        "fd": "tonebiquad",
        "da": {"module": "velvetdrive", "set": {"Shape": "7V"}},
        "db": "velvetdrive", "dc": "velvetdrive",
        "dd": {"module": "mirrorclip", "set": {"Mode": "0dB"}},
        "ea": {"module": "stillecho", "set": {"Delay_Time": "0.01V", "Fbk +/-10": "5V"}},
        "eb": {"module": "stillecho", "set": {"Delay_Time": "0.02V"}},
        "m1": "quicksum", "m2": "quicksum", "m3": "quicksum"},
      "connections": [["a", "fa.Signal"], ["b", "fb.Signal"], ["c", "fc.Signal"], ["d", "fd.Signal"],
        ["fa.Output", "da.Signal In"], ["fb.Output", "db.Signal In"], ["fc.Output", "dc.Signal In"],
        ["fd.Output", "dd.Input"], ["da.Signal Out", "ea.Audio_In"], ["db.Signal Out", "eb.Audio_In"],
        ["ea.Dly_Out", "m1.Input"], ["eb.Dly_Out", "m1.Input#1"], ["dc.Signal Out", "m2.Input"],
        ["dd.Output", "m2.Input#1"], ["dd.Output", "m1.Input#1"],
        ["m1.Output", "m3.Input"], ["m2.Output", "m3.Input#1"], ["m3.Output", "fd.Signal"]]})";
  const std::string loop = R"({"duration": "20000smp",
      "sources": {"hit": "impulse:0.8", "n": "noise:0.2"},
      "instances": {"mix": "quicksum", "echo": {"module": "stillecho", "set": {"Delay_Time": "0.02V"}},
        "tone": "tonebiquad", "side": "velvetdrive", "out": "quicksum"},
      "connections": [["hit", "mix.Input"], ["mix.Output", "echo.Audio_In"], ["echo.Dly_Out", "tone.Signal"],
        ["tone.Output", "mix.Input#1"], ["n", "side.Signal In"], ["side.Signal Out", "out.Input"],
        ["tone.Output", "out.Input#1"]]})";
  for (const std::string* text : {&voices, &loop}) {
    const std::string capture = text == &voices ? "m3.Output" : "out.Output";
    const RunResult one = RunPatch(*text, capture, 1);
    EXPECT_EQ(one.threads, 1);
    EXPECT_FALSE(one.delayed.empty());
    for (int threads : {2, 4}) {
      SCOPED_TRACE(threads);
      const RunResult many = RunPatch(*text, capture, threads);
      EXPECT_EQ(many.threads, threads);
      tqtest::ExpectSameSamples(many.captured.at(0), one.captured.at(0));
      for (size_t i = 0; i < one.instances.size(); ++i) {
        EXPECT_EQ(many.instances[i].asleep_blocks, one.instances[i].asleep_blocks) << one.instances[i].name;
      }
    }
  }
}

// Quicksum's mix of one sample: the sum in double, halved, rounded once.
float Mix(float a, float b) { return static_cast<float>((static_cast<double>(a) + static_cast<double>(b)) / 2.0); }

// Sources are rendered before anything reads them, whichever thread renders
// them: a source read by one branch alone (n) is made by that branch, those
// read by several (s, k) before the block. An unconnected input stepping away
// from a value and back to it (q3's Input#1) is refilled each time. Blocks of
// random sizes, on 1 and 2 threads.
TEST(TqhostFeedback, SourcesAndConstantsReachTheirReaders) {
  const std::string text = R"({"duration": "6000smp", "block": "random:1-96",
      "sources": {"s": "saw:110:0.4", "n": "noise:0.5", "k": "0.25"},
      "instances": {"q1": "quicksum", "q2": "quicksum",
        "q3": {"module": "quicksum", "set": {"Input#1": "0.5"},
               "at": [{"time": "1000smp", "pin": "Input#1", "value": "0.125"},
                      {"time": "3000smp", "pin": "Input#1", "value": "0.5"}]},
        "q4": "quicksum"},
      "connections": [["s", "q1.Input"], ["k", "q1.Input#1"], ["s", "q2.Input"], ["s", "q2.Input#1"],
        ["n", "q3.Input"], ["s", "q4.Input"], ["k", "q4.Input#1"]]})";
  // n, the second source, is rendered by q3's unit alone; s and k before the block.
  const Schedule schedule = PlanPatch(ParsePatchText(text, "sources.json"), ModulesDir(""), false)->schedule;
  EXPECT_EQ(schedule.block_sources, (std::vector<int>{0, 2}));
  size_t rendered_by_units = 0;
  for (const std::vector<int>& own : schedule.unit_sources) {
    rendered_by_units += own.size();
    if (!own.empty()) {
      EXPECT_EQ(own, std::vector<int>{1});
    }
  }
  EXPECT_EQ(rendered_by_units, 1u);
  std::vector<std::vector<float>> one_thread;  // block by block on the calling thread
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    EngineOptions e;
    e.threads = threads;
    PatchEngine g(ParsePatchText(text, "sources.json"), ModulesDir(""), e);
    RunOptions o;
    o.write_files = false;
    o.captures = {"s", "n", "k", "q1.Output", "q2.Output", "q3.Output", "q4.Output"};
    const RunResult r = g.Run(o);
#ifdef TQ_HAVE_TBB
    EXPECT_EQ(r.threads, threads);
#endif
    const auto& c = r.captured;
    ASSERT_EQ(c.size(), 7u);
    // The sources themselves, as the serial run renders them.
    if (threads == 1) {
      one_thread = c;
    } else {
      tqtest::ExpectSameSamples(c[0], one_thread[0]);
      tqtest::ExpectSameSamples(c[1], one_thread[1]);
    }
    for (size_t i = 0; i < 6000; ++i) {
      const float held = i < 1000 || i >= 3000 ? 0.5f : 0.125f;
      ASSERT_EQ(c[2][i], 0.25f) << "k, sample " << i;
      ASSERT_EQ(c[3][i], Mix(c[0][i], 0.25f)) << "q1, sample " << i;
      ASSERT_EQ(c[4][i], Mix(c[0][i], c[0][i])) << "q2, sample " << i;
      ASSERT_EQ(c[5][i], Mix(c[1][i], held)) << "q3, sample " << i;
      ASSERT_EQ(c[6][i], Mix(c[0][i], 0.25f)) << "q4, sample " << i;
    }
  }
}

// The time each instance spent in its module, measured by the processor's
// counter, against the time the whole run took by a clock read here: on one
// thread the modules take most of a run of busy modules, never more than
// all of it, and each takes some. Ticks become seconds at the run's own
// rate, so the upper bound catches ticks counted twice or outside the
// module calls, and the lower one ticks lost or a rate far off.
TEST(TqhostFeedback, ModuleTimesFitInTheRunsTime) {
  const std::string text = R"({"duration": "441000smp", "sources": {"n": "noise:0.5"},
      "instances": {"f": "tonebiquad", "d": "velvetdrive", "e": "stillecho"},
      "connections": [["n", "f.Signal"], ["f.Output", "d.Signal In"], ["d.Signal Out", "e.Audio_In"]]})";
  PatchEngine g(ParsePatchText(text, "times.json"), ModulesDir(""), EngineOptions{});
  RunOptions o;
  o.write_files = false;
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = g.Run(o);
  const double run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double modules = 0.0;
  for (const InstanceResult& i : r.instances) {
    EXPECT_GT(i.seconds, 0.0) << i.name;
    modules += i.seconds;
  }
  EXPECT_LE(modules, run);
  EXPECT_GE(modules, 0.2 * run);
}

// Threads only where a level holds two units: a chain, even one with a
// loop in it, runs on the calling thread whatever the count asked for.
TEST(TqhostFeedback, OnlyBranchesTakeThreads) {
  struct Case { const char* connections; int threads; };
  const Case cases[] = {
      {R"([["s", "a.Input"], ["a.Output", "b.Input"], ["b.Output", "c.Input"]])", 1},
      {R"([["s", "a.Input"], ["a.Output", "b.Input"], ["b.Output", "c.Input"], ["c.Output", "a.Input#1"]])", 1},
      {R"([["s", "a.Input"], ["s", "b.Input"], ["a.Output", "c.Input"], ["b.Output", "c.Input#1"]])", 4},
      {R"([["s", "a.Input"], ["a.Output", "b.Input"], ["a.Output", "c.Input"]])", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connections);
    const std::string text = std::string(R"({"duration": "256smp", "sources": {"s": "noise"},
        "instances": {"a": "quicksum", "b": "quicksum", "c": "quicksum"}, "connections": )") +
                             c.connections + "}";
    const RunResult r = RunPatch(text, "c.Output", 4);
#ifdef TQ_HAVE_TBB
    EXPECT_EQ(r.threads, c.threads);
#else
    EXPECT_EQ(r.threads, 1);
#endif
  }
}

// The program: which connections carry the delay follows the patch's order
// of instances and connections, and both reports name them.
TEST_F(TqhostCli, ReportNamesTheDelayedConnections) {
  struct Case { const char* instances; const char* connections; std::vector<std::string> delayed; };
  const Case cases[] = {
      {R"({"a": "quicksum", "b": "quicksum"})", R"([["a.Output", "b.Input"], ["b.Output", "a.Input"]])",
       {"b.Output -> a.Input"}},
      {R"({"b": "quicksum", "a": "quicksum"})", R"([["a.Output", "b.Input"], ["b.Output", "a.Input"]])",
       {"a.Output -> b.Input"}},
      {R"({"a": "quicksum", "b": "quicksum"})",
       R"([["a.Output", "a.Input#1"], ["a.Output", "b.Input"], ["b.Output", "b.Input#1"], ["b.Output", "a.Input"]])",
       {"a.Output -> a.Input#1", "b.Output -> b.Input#1", "b.Output -> a.Input"}},
      {R"({"a": "quicksum", "b": "quicksum"})", R"([["a.Output", "b.Input"]])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connections);
    Write("p.json", std::string(R"({"duration": "1000smp", "instances": )") + c.instances +
                        R"(, "connections": )" + c.connections + R"(, "outputs": {"x.wav": "a.Output"}})");
    const Outcome json = Run("run p.json --report json --block 32");
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["delayed_connections"].get<std::vector<std::string>>(), c.delayed);
    EXPECT_EQ(j["delay_samples"], 32);
    const Outcome text = Run("run p.json");
    ASSERT_EQ(text.status, 0) << text.err;
    for (const std::string& d : c.delayed) {
      EXPECT_NE(text.out.find("delayed by one block (64 samples): " + d + "\n"), std::string::npos) << text.out;
    }
    EXPECT_EQ(text.out.find("delayed by") == std::string::npos, c.delayed.empty()) << text.out;
  }
}

// The example echo loop: the hit comes out at once at half level (the
// mixer's average), and goes round the echo and filter, fading.
TEST_F(TqhostCli, EchoLoopExampleRuns) {
  ASSERT_EQ(Shell("mkdir -p patches out && cp '" TQ_SOURCE_DIR "/patches/echo-loop.json' patches/").status, 0);
  const Outcome o = Run("run patches/echo-loop.json --report json");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(nlohmann::json::parse(o.out)["delayed_connections"], nlohmann::json::array({"tone.Output -> mix.Input#1"}));
  const AudioData a = Audio("out/echo-loop.wav");
  ASSERT_EQ(a.frames, 3 * 44100);
  EXPECT_EQ(a.samples[0], 0.4f);
  auto rms = [&a](int64_t from, int64_t to) {
    double sum = 0.0;
    for (int64_t i = from; i < to; ++i) {
      const double x = a.samples[static_cast<size_t>(i)];
      sum += x * x;
    }
    return std::sqrt(sum / static_cast<double>(to - from));
  };
  const double second = rms(44100, 2 * 44100), third = rms(2 * 44100, 3 * 44100);
  EXPECT_GT(second, 1e-5);  // echoes still come round after a second
  EXPECT_GT(third, 1e-7);
  EXPECT_LT(third, second);  // and fade
}


// The instances and connections of two patches that may run spans: chains
// that share nothing (a file read by two of them and ending mid-run, a loop
// inside one, steps and ramps, a file ending while the instance summed with
// it ramps), and branches that are mixed, split and mixed again at
// different depths, with a loop after the mix and statuses that change
// while they run (c6 hears one input settle after the other started to
// stream, inside one span).
const char* const kSpanPatches[] = {
    R"("instances": {"t1": {"module": "tonebiquad", "ramp": {"Pitch": "3V..7V@0-8000smp"}}, "d1": "velvetdrive",
        "m2": {"module": "mirrorclip", "at": [{"time": "3000smp", "pin": "Mode", "value": "-6dB"}]}, "q2": "quicksum",
        "e3": {"module": "stillecho", "set": {"Delay_Time": "0.01V", "Fbk +/-10": "4V"}}, "q3": "quicksum",
        "m4": {"module": "mirrorclip", "ramp": {"Input": "0.1..0.5@4200smp-5000smp"}},
        "c4": {"module": "mirrorclip", "set": {"Mode": "0dB"}}},
      "connections": [["f", "t1.Signal"], ["t1.Output", "d1.Signal In"], ["f", "m2.Input"], ["m2.Output", "q2.Input"],
        ["q2.Output", "q2.Input#1"], ["n", "e3.Audio_In"], ["e3.Dly_Out", "q3.Input"],
        ["m4.Output", "c4.Input"], ["g", "c4.Input"]],
      "outputs": [{"file": "out.wav", "format": "float", "channels": ["d1.Signal Out", "q2.Output", "e3.Dly_Out", "f"]}],
      "captures": ["t1.Output", "q3.Output", "c4.Output", "f", "n"]})",
    R"("instances": {"t1": {"module": "tonebiquad", "ramp": {"Pitch": "3V..7V@0-8000smp"}}, "d1": "velvetdrive",
        "e2": {"module": "stillecho", "set": {"Delay_Time": "0.01V", "Fbk +/-10": "4V"}},
        "m3": {"module": "mirrorclip", "at": [{"time": "3000smp", "pin": "Mode", "value": "-6dB"}]},
        "mix": "quicksum", "c": {"module": "mirrorclip", "set": {"Mode": "0dB"}}, "r": "quicksum",
        "w": "mirrorclip", "late": "quicksum",
        "m4": {"module": "mirrorclip", "ramp": {"Input": "0.1..0.5@4200smp-5000smp"}},
        "c5": {"module": "mirrorclip", "set": {"Mode": "0dB"}},
        "a6": {"module": "mirrorclip", "ramp": {"Input": "0.1..0.5@0-6500smp"}},
        "b6": {"module": "mirrorclip", "ramp": {"Input": "0.1..0.3@6400smp-7500smp"}},
        "c6": {"module": "mirrorclip", "set": {"Mode": "0dB"}}},
      "connections": [["f", "t1.Signal"], ["t1.Output", "d1.Signal In"], ["n", "e2.Audio_In"], ["f", "m3.Input"],
        ["d1.Signal Out", "mix.Input"], ["e2.Dly_Out", "mix.Input"], ["m3.Output", "mix.Input#1"],
        ["mix.Output", "c.Input"], ["c.Output", "r.Input"], ["r.Output", "r.Input#1"],
        ["d1.Signal Out", "w.Input"], ["w.Output", "late.Input"], ["c.Output", "late.Input#1"],
        ["m4.Output", "c5.Input"], ["g", "c5.Input"], ["a6.Output", "c6.Input"], ["b6.Output", "c6.Input"]],
      "outputs": [{"file": "out.wav", "format": "float", "channels": ["r.Output", "late.Output", "t1.Output"]}],
      "captures": ["mix.Output", "c5.Output", "w.Output", "c6.Output"]})",
};

// Patches that may run spans, on threads that run a span of blocks per
// hand-out: the same bits written and captured as block by block on one
// thread, with blocks of one size and of random sizes.
TEST_F(TqhostCli, SpansGiveTheSameBitsAsBlockByBlock) {
#ifndef TQ_HAVE_TBB
  GTEST_SKIP() << "built without threads";
#endif
  std::vector<float> in(5000);
  for (size_t k = 0; k < in.size(); ++k) in[k] = 0.5f * static_cast<float>(std::sin(0.013 * static_cast<double>(k)));
  WriteAudio("in.wav", 44100, 1, in);
  WriteAudio("short.wav", 44100, 1, std::vector<float>(in.begin(), in.begin() + 4500));
  for (const char* patch : kSpanPatches) {
    for (const char* block : {"random:1-96", "64"}) {
      SCOPED_TRACE(block);
      SCOPED_TRACE(patch);
      nlohmann::json body = nlohmann::json::parse(std::string("{") + patch);
      const std::vector<std::string> captures = body.at("captures");
      body.erase("captures");
      body["outputs"][0]["file"] = dir_ + "/out.wav";
      body["duration"] = "12000smp";
      body["block"] = block;
      body["sources"] = {{"f", dir_ + "/in.wav"}, {"g", dir_ + "/short.wav"}, {"n", "noise:0.4"}};
      const PatchSpec spec = ParsePatchText(body.dump(), "spans.json");
      ASSERT_TRUE(PlanPatch(spec, ModulesDir(""), false)->schedule.spans);
      std::string first_file;
      RunResult first;
      for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        EngineOptions e;
        e.threads = threads;
        PatchEngine g(spec, ModulesDir(""), e);
        RunOptions o;
        o.captures = captures;
        const RunResult r = g.Run(o);
        EXPECT_EQ(r.threads, threads);
        const std::string file = Read("out.wav");
        ASSERT_EQ(Audio("out.wav").frames, 12000);
        if (threads == 1) {
          first = r;
          first_file = file;
          continue;
        }
        EXPECT_TRUE(file == first_file) << "out.wav differs";
        for (size_t c = 0; c < r.captured.size(); ++c) tqtest::ExpectSameSamples(r.captured[c], first.captured[c]);
        for (size_t i = 0; i < r.instances.size(); ++i) {
          EXPECT_EQ(r.instances[i].asleep_blocks, first.instances[i].asleep_blocks) << r.instances[i].name;
          EXPECT_EQ(r.instances[i].outputs.at(0).stats.peak, first.instances[i].outputs.at(0).stats.peak);
        }
      }
    }
  }
}

// Which patches may run spans of blocks: branches that never meet, branches
// mixed or split, mixed at different depths into different inputs, loops
// inside a branch (two chains that loop into each other are one branch);
// not a loop from one branch into another, an input that sums branches of
// different depths or reads a loop and another branch, or a branch heard by
// others that loops into itself.
TEST(TqhostSchedule, SpansWhereStatusesKeepTheirOrder) {
  struct Case { const char* connections; bool spans; };
  const Case cases[] = {
      {R"([["s", "a.Input"], ["a.Output", "b.Input"], ["t", "c.Input"]])", true},
      {R"([["s", "a.Input"], ["a.Output", "b.Input"], ["b.Output", "a.Input#1"], ["t", "c.Input"]])", true},
      {R"([["s", "a.Input"], ["t", "b.Input"], ["a.Output", "c.Input"], ["b.Output", "c.Input#1"]])", true},
      {R"([["s", "a.Input"], ["t", "b.Input"], ["b.Output", "a.Input#1"], ["a.Output", "b.Input#1"]])", true},
      {R"([["s", "a.Input"], ["a.Output", "b.Input"], ["a.Output", "c.Input"]])", true},
      {R"([["s", "a.Input"], ["a.Output", "b.Input"], ["a.Output", "c.Input"], ["c.Output", "a.Input#1"]])", false},
      {R"([["s", "a.Input"], ["a.Output", "b.Input"], ["b.Output", "c.Input"], ["a.Output", "c.Input#1"]])", true},
      {R"([["s", "a.Input"], ["a.Output", "b.Input"], ["b.Output", "c.Input"], ["a.Output", "c.Input"]])", false},
      {R"([["s", "a.Input"], ["t", "b.Input"], ["a.Output", "c.Input"], ["b.Output", "c.Input"],
          ["c.Output", "c.Input#1"]])", true},
      {R"([["s", "a.Input"], ["t", "b.Input"], ["a.Output", "c.Input"], ["c.Output", "c.Input#1"],
          ["b.Output", "c.Input#1"]])", false},
      {R"([["s", "a.Input"], ["a.Output", "b.Input"], ["a.Output", "c.Input"], ["a.Output", "a.Input#1"]])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connections);
    const std::string text = std::string(R"({"duration": "256smp", "sources": {"s": "noise", "t": "saw:100"},
        "instances": {"a": "quicksum", "b": "quicksum", "c": "quicksum"}, "connections": )") +
                             c.connections + "}";
    EXPECT_EQ(PlanPatch(ParsePatchText(text, "s.json"), ModulesDir(""), false)->schedule.spans, c.spans);
  }
}

}  // namespace
}  // namespace tqhostcli
