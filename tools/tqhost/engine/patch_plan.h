// A patch resolved against its modules: sources, instances with their pins, feeds, settings, order and outputs.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "patch.h"
#include "engine/run_result.h"
#include "engine/schedule.h"
#include "sources.h"
#include "values.h"
#include "wavio.h"
#include "tqhost/instance.h"
#include "tqhost/library.h"

namespace tqhostcli {

// Where a signal comes from: a source, or an audio output of an instance.
struct Endpoint {
  int source = -1;    // index into PatchPlan::sources, or
  int instance = -1;  // index into PatchPlan::instances
  int pin = -1;       // output pin of that instance
  int delay = -1;     // in a feed: index into PatchPlan::delays when the connection closes a loop
};

// A connection that closes a loop. It carries the writer's output `length`
// samples (the patch's block size) late, so that the reader, which runs
// before the writer in a block, reads only what was written before. It
// starts silent (0) and static. A status the writer reports at clock c
// reaches the reader at c + length; a settled status is passed on only when
// it differs from the last one passed or the value it settles at changed.
// While the writer says it streams, the line watches the samples: `length`
// equal samples in a row settle it, and the next different one streams
// again, at its exact clock. So status going round a loop stops once
// nothing changes, even where the modules would keep each other streaming,
// and a settled loop sleeps.
struct DelayLine {
  struct Report {
    int64_t clock;   // when the reader hears of it
    int32_t status;  // as the writer reported it
  };
  Endpoint from;        // the writer's output
  std::string label;    // "from -> to", as the patch writes it
  int32_t length = 0;   // samples of delay
  std::vector<float> ring;   // the writer's last `length` samples, by clock modulo length
  std::vector<float> block;  // what the reader gets in the current block
  std::vector<Report> pending;  // by clock; those before `next` are passed on
  size_t next = 0;
  int32_t declared = ST_STATIC;  // what the writer last said, one delay later: ST_STATIC or ST_STREAMING
  int32_t status = ST_STATIC;    // what the line carries now: ST_STATIC or ST_STREAMING
  float settled = 0.0f;          // the value it last settled at
  float run_value = 0.0f;        // while declared streaming: the value of the last samples,
  int64_t run_length = 0;        // and how many in a row
};

// One timed change of a constant input: a step, or a ramp t0..t1 that streams.
struct Change {
  int64_t clock = 0;
  bool ramp = false;
  double value = 0.0;  // step value, or ramp start
  double to = 0.0;
  int64_t end = 0;
};

// An audio input as the host feeds it: the sum of its connections, or a
// constant with timed steps and ramps.
struct Feed {
  int32_t pin = -1;
  std::vector<Endpoint> ups;
  double base = 0.0;
  std::vector<Change> changes;  // sorted by clock
  size_t cursor = 0;            // first change not yet in effect
  int32_t posted = ST_STATIC;   // the status the module was last told
  bool delayed = false;         // an up is a DelayLine
  std::vector<const float*> up_samples;  // each up's samples in the current block; sized at open
  // Unconnected: the buffer's first `held_length` samples hold `held`, as
  // written for an earlier block, so a constant is written once rather than
  // every block. A module never writes its inputs: the host library's
  // checked path reports such a write as a broken calling rule.
  float held = 0.0f;
  int32_t held_length = 0;
  bool connected() const { return !ups.empty(); }
};

// A subscriber of an output: (instance, feed of that instance).
using Subscriber = std::pair<int, int>;

struct SourceNode {
  std::string name, place;
  SourceSpec spec;
  std::unique_ptr<Signal> signal;
  std::vector<float> block;
  int32_t status = ST_STREAMING;
  std::vector<Subscriber> subscribers;
  int channel = 0;  // k when this is channel k of a file split into one source per channel, else 0
};

struct TimedValue {
  int64_t clock;
  int32_t pin;
  double value;
};

struct InstanceNode {
  std::string name, module, place;
  tqhostlib::Library* library = nullptr;
  tqhostlib::InstanceConfig config;
  std::unique_ptr<tqhostlib::Instance> probe;  // pin table while the patch is checked
  std::unique_ptr<tqhostlib::Instance> instance;
  std::vector<Feed> feeds;
  std::vector<std::pair<int32_t, double>> values;  // non-audio settings at the start
  std::vector<TimedValue> timed_values;
  std::vector<int32_t> outputs;   // audio output pins
  std::vector<int> output_index;  // pin -> index into outputs, or -1
  std::vector<int32_t> output_status;
  std::vector<std::vector<Subscriber>> subscribers;  // per output
  std::vector<std::vector<int>> delays;              // per output: the lines it writes
  std::vector<tqhostlib::StatusReport> outbox;       // reports of the running block, passed on after it
  std::vector<Stats> stats;       // per output
  // Outputs copied after each block to where the writers read them while a
  // span of blocks runs: (pin, the span's first sample).
  std::vector<std::pair<int32_t, float*>> staged;
  uint64_t ticks = 0;  // time-stamp counter ticks spent in the module (see ModuleTicks)
  int64_t blocks = 0;
  int64_t asleep_blocks = 0;
  int channel = 0;  // k when this runs channel k of an instance run once per channel, else 0
  tqhostlib::Instance& pins() { return instance ? *instance : *probe; }
  const tqhostlib::Instance& pins() const { return instance ? *instance : *probe; }
};

struct OutputPlan {
  std::string file;
  OutputTarget target;
  FileFormat format;
  std::vector<Endpoint> channels;
};

// Everything that can be checked before a sample is rendered (modules, pins,
// values, times, wiring, loops, input files), resolved from a PatchSpec;
// PlanPatch throws Error naming the place of any fault. The instances are
// probes for their pin tables until the engine opens them.
struct PatchPlan {
  PatchPlan() = default;
  ~PatchPlan();
  PatchPlan(const PatchPlan&) = delete;
  PatchPlan& operator=(const PatchPlan&) = delete;

  int FindInstance(const std::string& name) const;
  // An endpoint as written ("in1", "fold.Output"); throws Error naming `place`.
  Endpoint ResolveEndpoint(const std::string& text, const std::string& place) const;

  double rate = 44100.0;
  BlockSpec block;
  int64_t duration = 0;
  int64_t total = 0;  // duration and tail
  std::vector<std::unique_ptr<tqhostlib::Library>> libraries;
  std::vector<std::unique_ptr<SourceNode>> sources;
  std::vector<std::unique_ptr<InstanceNode>> instances;
  std::vector<DelayLine> delays;  // connections that close a loop
  Schedule schedule;  // the order instances run in, and what may run side by side
  std::vector<OutputPlan> outputs;
  bool writes_stdout = false;  // an output goes to standard output
  std::vector<std::string> warnings;  // values outside their pin's range and the like
  std::vector<std::string> notes;     // what the host did that the user may want to know (rate conversion)
};

// Resolves `spec` with the modules of `modules_dir`; `checks` runs the
// instances under the host library's call checks.
std::unique_ptr<PatchPlan> PlanPatch(const PatchSpec& spec, const std::string& modules_dir, bool checks);

}  // namespace tqhostcli
