// Running a planned patch: opening its instances, feeding their inputs, the block loop, writing files.
#include "engine/patch_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <x86intrin.h>

#include "engine/loops.h"
#include "engine/order.h"
#include "engine/patch_plan.h"
#include "error.h"
#include "pins.h"
#include "random.h"
#include "text_format.h"

namespace tqhostcli {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The processor's time-stamp counter, read around every module call: a
// third of the cost of the system clock, which at two reads per instance
// and block took a tenth of a run of small blocks. Ticks become seconds at
// the rate the run measured against the system clock.
inline uint64_t ModuleTicks() { return __rdtsc(); }

constexpr uint64_t kBlockSeed = 0x7471686F73742D62ull;  // fixed: random block sizes repeat exactly
constexpr size_t kOutboxRoom = 16;  // reports an instance holds without allocating
// Samples a span of blocks covers where units run several blocks per
// hand-out: enough that the hand-out, and a worker's wake from sleep
// between spans, cost little beside the work (4096 left a tenth of the
// gain on a 2-core machine at block 64), few enough that a span's slices
// stay in the cores' caches (65536 was slower than either).
constexpr size_t kSpanSamples = 16384;

// Samples of at most the longest block a span of blocks holds, one after another.
size_t SpanSlice(const PatchPlan& plan, size_t block) { return block * static_cast<size_t>(plan.block.max); }

// The samples an endpoint gives in block `block` of the span: a source's
// slice, an instance output's stage (see Stage), or the live buffer of a
// delay line or an instance's output.
const float* EndpointBuffer(PatchPlan& plan, const Endpoint& e, size_t block) {
  if (e.delay >= 0) return plan.delays[static_cast<size_t>(e.delay)].block.data();
  if (e.source >= 0) return plan.sources[static_cast<size_t>(e.source)]->block.data() + SpanSlice(plan, block);
  const InstanceNode& node = *plan.instances[static_cast<size_t>(e.instance)];
  for (const auto& st : node.staged) {
    if (st.first == e.pin) return st.second + SpanSlice(plan, block);
  }
  return node.instance->buffer(e.pin);
}

// The value of an unconnected input over the block at `clock`, when it holds
// one value all through: no change falls inside the block and no ramp runs.
// Most inputs are such constants; they are filled without a look per sample.
bool SteadyValue(const Feed& f, int64_t clock, int32_t n, double* value) {
  if (f.cursor < f.changes.size() && f.changes[f.cursor].clock < clock + n) return false;
  if (f.cursor == 0) {
    *value = f.base;
    return true;
  }
  const Change& c = f.changes[f.cursor - 1];
  if (c.ramp && clock < c.end) return false;
  *value = c.ramp ? c.to : c.value;
  return true;
}

// An unconnected input's buffer holding one value for the block: written
// only where it does not hold it already (compared bit for bit).
void FillSteady(Feed& f, float* b, float value, int32_t n) {
  if (!SameBits(f.held, value)) f.held_length = 0;
  if (f.held_length >= n) return;
  std::fill(b + f.held_length, b + n, value);
  f.held = value;
  f.held_length = n;
}

void FillInputs(PatchPlan& plan, InstanceNode& node, int64_t clock, int32_t n, size_t block) {
  for (Feed& f : node.feeds) {
    float* b = node.instance->buffer(f.pin);
    if (f.delayed) ReadDelayed(plan, node, f, clock, n);
    if (f.connected()) {
      if (f.ups.size() == 1) {
        const float* up = EndpointBuffer(plan, f.ups[0], block);
        std::copy(up, up + n, b);
        continue;
      }
      for (size_t u = 0; u < f.ups.size(); ++u) f.up_samples[u] = EndpointBuffer(plan, f.ups[u], block);
      for (int32_t i = 0; i < n; ++i) {
        double sum = 0.0;  // summed in double and rounded once
        for (const float* up : f.up_samples) sum += up[i];
        b[i] = static_cast<float>(sum);
      }
      continue;
    }
    double value = f.base;
    if (SteadyValue(f, clock, n, &value)) {
      FillSteady(f, b, static_cast<float>(value), n);
      continue;
    }
    f.held_length = 0;
    for (int32_t i = 0; i < n; ++i) {
      const int64_t k = clock + i;
      while (f.cursor < f.changes.size() && f.changes[f.cursor].clock <= k) ++f.cursor;
      if (f.cursor == 0) {
        value = f.base;
      } else {
        const Change& c = f.changes[f.cursor - 1];
        if (!c.ramp) {
          value = c.value;
        } else if (k >= c.end) {
          value = c.to;
        } else {
          value = c.value + (c.to - c.value) * static_cast<double>(k - c.clock) / static_cast<double>(c.end - c.clock);
        }
      }
      b[i] = static_cast<float>(value);
    }
  }
}

// A file that ends inside the block at `clock`.
bool EndsIn(const Signal& signal, int64_t clock, int32_t n) {
  const int64_t end = signal.length();
  return end > 0 && end >= clock && end < clock + n;
}

// Source `s`'s samples of the block at `clock`; a file that ends in it turns static.
void RenderSource(PatchPlan& plan, size_t s, int64_t clock, int32_t n, size_t block) {
  SourceNode& src = *plan.sources[s];
  src.signal->Render(clock, n, src.block.data() + SpanSlice(plan, block));
  if (EndsIn(*src.signal, clock, n)) {
    const int64_t end = src.signal->length();
    Endpoint e;
    e.source = static_cast<int>(s);
    PassStatus(plan, e, static_cast<uint32_t>(end), ST_STATIC);
  }
}

// An instance output read outside its unit (by another unit, a writer or a
// capture), copied block by block while a span runs: its buffer holds only
// the block last run.
struct Stage {
  Endpoint from;
  std::vector<float> samples;  // a slice per block of the span
};

// The stages of one run, each copied to by its instance; the instances
// forget them with the run, however it ends.
class Stages {
 public:
  explicit Stages(PatchPlan& plan) : plan_(plan) {}
  ~Stages() {
    for (auto& node : plan_.instances) node->staged.clear();
  }
  Stages(const Stages&) = delete;
  Stages& operator=(const Stages&) = delete;

  // Stages for the instance outputs among `watched`, once each.
  void Add(const std::vector<Endpoint>& watched, size_t span_blocks) {
    for (const Endpoint& e : watched) {
      if (e.instance < 0) continue;
      const bool known = std::any_of(stages_.begin(), stages_.end(), [&e](const Stage& st) {
        return st.from.instance == e.instance && st.from.pin == e.pin;
      });
      if (!known) stages_.push_back({e, std::vector<float>(SpanSlice(plan_, span_blocks))});
    }
    for (Stage& st : stages_) {
      plan_.instances[static_cast<size_t>(st.from.instance)]->staged.push_back({st.from.pin, st.samples.data()});
    }
  }

 private:
  PatchPlan& plan_;
  std::vector<Stage> stages_;
};

// Room for spans of `span_blocks` blocks: a slice per block for every
// source, and stages for the outputs read outside their unit: those a
// capture or a written file reads, and those another unit reads (only the
// last member of a unit feeds another; the chain's other members feed the
// next one alone). None for a span of one block: everything is read where
// it was made.
void PrepareSpans(PatchPlan& plan, const std::vector<Endpoint>& captures, size_t span_blocks, Stages& stages) {
  if (span_blocks < 2) return;
  for (auto& src : plan.sources) src->block.assign(SpanSlice(plan, span_blocks), 0.0f);
  std::vector<Endpoint> watched = captures;
  for (const OutputPlan& o : plan.outputs) watched.insert(watched.end(), o.channels.begin(), o.channels.end());
  const Schedule& s = plan.schedule;
  std::vector<char> heard_tail(plan.instances.size(), 0);
  for (size_t u = 0; u < s.tail_heard.size(); ++u) {
    if (s.tail_heard[u]) heard_tail[static_cast<size_t>(s.order[s.unit_starts[u + 1] - 1])] = 1;
  }
  for (const auto& node : plan.instances) {
    for (const Feed& f : node->feeds) {
      for (const Endpoint& e : f.ups) {
        if (e.delay < 0 && e.instance >= 0 && heard_tail[static_cast<size_t>(e.instance)]) watched.push_back(e);
      }
    }
  }
  stages.Add(watched, span_blocks);
}

void WriteOutput(PatchPlan& plan, const OutputPlan& o, size_t block, int32_t n, std::vector<float>& interleaved,
                 AudioWriter& w) {
  const size_t channels = o.channels.size();
  interleaved.resize(static_cast<size_t>(n) * channels);
  for (size_t c = 0; c < channels; ++c) {
    const float* b = EndpointBuffer(plan, o.channels[c], block);
    for (int32_t k = 0; k < n; ++k) interleaved[static_cast<size_t>(k) * channels + c] = b[k];
  }
  w.Write(interleaved.data(), n);
}

// A source ends inside the block at `clock`.
bool SourceEndsIn(const PatchPlan& plan, int64_t clock, int32_t n) {
  return std::any_of(plan.sources.begin(), plan.sources.end(),
                     [&](const std::unique_ptr<SourceNode>& src) { return EndsIn(*src->signal, clock, n); });
}

// The blocks of the next span: sizes drawn in the order a block-by-block run
// draws them, up to `most` blocks, ended before a block in which a source
// rendered ahead of the span ends (its report must reach its readers just
// before that block, as without spans). `held` carries a size drawn but
// not used into the next span.
void NextSpan(const PatchPlan& plan, Random& sizes, int64_t clock, size_t most, int32_t& held,
              std::vector<BlockAt>& span) {
  span.clear();
  while (span.size() < most && clock < plan.total) {
    int32_t n = held;
    held = 0;
    if (n == 0) n = plan.block.random() ? sizes.between(plan.block.min, plan.block.max) : plan.block.max;
    n = static_cast<int32_t>(std::min<int64_t>(n, plan.total - clock));
    if (!span.empty() && SourceEndsIn(plan, clock, n)) {
      held = n;
      return;
    }
    span.push_back({clock, n});
    clock += n;
  }
}

// What each instance did, and which connections carried a loop's delay;
// `seconds_per_tick` turns module ticks into seconds.
void CollectInstances(const PatchPlan& plan, double seconds_per_tick, RunResult& result) {
  for (const auto& node : plan.instances) {
    InstanceResult ir;
    ir.name = node->name;
    ir.module = node->module;
    ir.seconds = static_cast<double>(node->ticks) * seconds_per_tick;
    ir.blocks = node->blocks;
    ir.asleep_blocks = node->asleep_blocks;
    ir.channel = node->channel;
    for (size_t o = 0; o < node->outputs.size(); ++o) {
      ir.outputs.push_back({PinLabel(*node->instance, node->outputs[o]), node->stats[o]});
    }
    ir.violations = node->instance->violations();
    result.instances.push_back(ir);
  }
  for (const DelayLine& line : plan.delays) result.delayed.push_back(line.label);
  result.delay_samples = plan.block.max;
}

// Warnings about what the run produced and read (see Hazard).
void CollectHazards(const PatchPlan& plan, const std::vector<std::unique_ptr<AudioWriter>>& writers,
                    RunResult& result) {
  auto seconds = [&plan](int64_t frames) { return static_cast<double>(frames) / plan.rate; };
  for (const InstanceResult& inst : result.instances) {
    for (const OutputResult& o : inst.outputs) {
      const int64_t bad = o.stats.nan + o.stats.inf;
      if (bad == 0) continue;
      Hazard h;
      h.kind = "nonfinite";
      h.subject = inst.name + "." + o.label;
      h.count = bad;
      h.seconds = seconds(o.stats.first_nonfinite);
      h.message = h.subject + ": " + std::to_string(o.stats.nan) + " NaN and " + std::to_string(o.stats.inf) +
                  " infinite samples, the first at " + FormatNumber(h.seconds) +
                  " s; the module's settings drive it beyond its stable range";
      result.hazards.push_back(h);
    }
  }
  for (const auto& w : writers) {
    if (w->clipped() == 0) continue;
    Hazard h;
    h.kind = "clipped";
    h.subject = w->path();
    h.count = w->clipped();
    h.peak_db = 20.0 * std::log10(w->clip_peak());
    char peak[32];
    std::snprintf(peak, sizeof peak, "%+.1f", h.peak_db);
    h.message = w->path() + ": " + std::to_string(h.count) + " samples clipped (peak " + peak +
                " dBFS); " + ClippingRemedy(w->format());
    result.hazards.push_back(h);
  }
  for (const auto& src : plan.sources) {
    // The channels of one file tell the same story: the first speaks for them.
    if (src->spec.kind != SourceKind::File || src->channel > 1) continue;
    const Signal& sig = *src->signal;
    const std::string& path = src->spec.path;
    // A header may claim more than the file holds: libsndfile notes it at
    // open, and a stream shows it when its data runs out early.
    const int64_t read = sig.frames_read_at_end();
    const int64_t held = read >= 0 && read < sig.length() ? read : sig.length();
    const int64_t promised = std::max(sig.promised_frames(), sig.length());
    if (promised > held) {
      Hazard h;
      h.kind = "short-file";
      h.subject = path;
      h.count = promised - held;
      h.seconds = seconds(held);
      // Silence was fed only when the render went on past the data.
      h.message = path + " holds " + std::to_string(held) + " samples but its header promises " +
                  std::to_string(promised) + (plan.total > held ? "; silence (0 V) was fed after its end" : "");
      result.hazards.push_back(h);
    }
    const int64_t ends = read >= 0 ? read : sig.length();
    if (ends >= 0 && ends < plan.duration) {
      Hazard h;
      h.kind = "input-ended";
      h.subject = path;
      h.seconds = seconds(ends);
      h.message = path + " ends at " + FormatNumber(h.seconds) + " s, before the render's " +
                  FormatNumber(seconds(plan.duration)) + " s; silence (0 V, static) was fed after its end";
      result.hazards.push_back(h);
    }
  }
}

}  // namespace

PatchEngine::PatchEngine(const PatchSpec& spec, const std::string& modules_dir, const EngineOptions& options)
    : plan_(PlanPatch(spec, modules_dir, options.checks)),
      // A patch with nothing to run side by side, or checks that watch one
      // thread, runs on the calling thread. The threads are made with the
      // instances, so that a run does not wait for them to start.
      runner_(std::make_unique<BlockRunner>(plan_->schedule.parallel() && !options.checks ? options.threads : 1)) {
  OpenInstances();
}

PatchEngine::~PatchEngine() = default;

double PatchEngine::rate() const { return plan_->rate; }
int64_t PatchEngine::total_samples() const { return plan_->total; }
tqhostlib::Instance& PatchEngine::instance(size_t i) { return plan_->instances.at(i)->pins(); }
bool PatchEngine::writes_stdout() const { return plan_->writes_stdout; }
const std::vector<std::string>& PatchEngine::warnings() const { return plan_->warnings; }
const std::vector<std::string>& PatchEngine::notes() const { return plan_->notes; }

void PatchEngine::OpenInstances() {
  PatchPlan& plan = *plan_;
  // In wiring order, so that every upstream status is known when an input's
  // first status is chosen.
  for (int idx : plan.schedule.order) {
    InstanceNode& node = *plan.instances[static_cast<size_t>(idx)];
    node.probe.reset();
    node.instance = tqhostlib::Instance::Create(*node.library, node.config);
    if (!node.instance || !node.instance->valid()) throw Error(node.place + ": the module made no instance");
    tqhostlib::Instance& inst = *node.instance;
    for (Feed& f : node.feeds) {
      f.up_samples.resize(f.ups.size());
      const int32_t status = InitialStatus(plan, f);
      f.posted = status;
      inst.set_initial_status(f.pin, status);
    }
    // Reports wait in the instance's outbox until the thread that may touch
    // what they change passes them on (see BlockRunner).
    InstanceNode* reporter = &node;
    reporter->outbox.reserve(kOutboxRoom);
    inst.on_report = [reporter](const tqhostlib::StatusReport& r) { reporter->outbox.push_back(r); };
    inst.open();
    PassReports(plan, idx);
    // Settings reach the module with its first status report at clock 0.
    for (const auto& v : node.values) inst.write_value(v.first, v.second);
    for (const auto& t : node.timed_values) {
      if (t.clock == 0) {
        inst.write_value(t.pin, t.value);
      } else {
        inst.post_value(static_cast<uint32_t>(t.clock), t.pin, t.value, ST_ONE_OFF);
      }
    }
    for (const Feed& f : node.feeds) {
      for (const Change& c : f.changes) {
        if (c.ramp) {
          if (c.clock > 0) inst.post_status(static_cast<uint32_t>(c.clock), f.pin, ST_STREAMING);
          inst.post_status(static_cast<uint32_t>(c.end), f.pin, ST_STATIC);
        } else if (c.clock > 0) {
          inst.post_status(static_cast<uint32_t>(c.clock), f.pin, ST_ONE_OFF);
        }
      }
    }
  }
  // A loop's line is silent and static for its first delay; then it carries
  // what the writer's output was last known to do.
  for (DelayLine& line : plan.delays) NoteDelayed(line, 0, EndpointStatus(plan, line.from));
}

void PatchEngine::Process(size_t index, int64_t clock, int32_t n, size_t block) {
  InstanceNode& node = *plan_->instances[index];
  tqhostlib::Instance& inst = *node.instance;
  FillInputs(*plan_, node, clock, n, block);
  const int64_t slept_before = inst.slept_samples();
  const uint64_t t0 = ModuleTicks();
  inst.process_block(n);
  node.ticks += ModuleTicks() - t0;
  const int64_t slept = inst.slept_samples() - slept_before;
  ++node.blocks;
  if (slept >= n) ++node.asleep_blocks;
  // The host held the outputs of a module that slept (see InstanceConfig::hold_outputs).
  for (size_t o = 0; o < node.outputs.size(); ++o) node.stats[o].Add(inst.buffer(node.outputs[o]), n);
  for (const auto& st : node.staged) {
    const float* out = inst.buffer(st.first);
    std::copy(out, out + n, st.second + SpanSlice(*plan_, block));
  }
  WriteDelayed(*plan_, node, clock, n);
}

RunResult PatchEngine::Run(const RunOptions& options) {
  PatchPlan& plan = *plan_;
  RunResult result;
  result.rate = plan.rate;
  std::vector<Endpoint> captures;
  for (const std::string& c : options.captures) captures.push_back(plan.ResolveEndpoint(c, "capture " + c));
  result.captured.resize(captures.size());
  std::vector<std::unique_ptr<AudioWriter>> writers;
  if (options.write_files) {
    for (const OutputPlan& o : plan.outputs) {
      writers.push_back(
          std::make_unique<AudioWriter>(o.target, plan.rate, static_cast<int>(o.channels.size()), o.format, plan.total));
    }
  }
  BlockRunner& runner = *runner_;
  const Schedule& schedule = plan.schedule;
  const size_t span_blocks = runner.threads() > 1 && schedule.spans
                                 ? std::max<size_t>(1, kSpanSamples / static_cast<size_t>(plan.block.max))
                                 : 1;
  Stages stages(plan);  // the samples instances copy to
  PrepareSpans(plan, captures, span_blocks, stages);
  std::vector<BlockAt> span;
  BlockWork work;
  work.render = [&plan, &span](int s, size_t b) {
    RenderSource(plan, static_cast<size_t>(s), span[b].clock, span[b].n, b);
  };
  work.process = [this, &span](int i, size_t b) { Process(static_cast<size_t>(i), span[b].clock, span[b].n, b); };
  work.pass_on = [&plan](int i) { PassReports(plan, i); };
  work.pass_block = [&plan, &span](int i, size_t b) {
    PassReportsOfBlock(plan, i, span[b].clock, span[b].clock + span[b].n);
  };
  Random sizes(kBlockSeed);
  int32_t held = 0;
  std::vector<float> interleaved;
  const auto start = Clock::now();
  const uint64_t start_ticks = ModuleTicks();
  {
    const HeldThreads threads_held(runner, schedule);
    for (int64_t clock = 0; clock < plan.total;) {
      NextSpan(plan, sizes, clock, span_blocks, held, span);
      runner.Run(schedule, work, span.size());
      for (size_t b = 0; b < span.size(); ++b) {
        const int32_t n = span[b].n;
        for (size_t w = 0; w < writers.size(); ++w) {
          WriteOutput(plan, plan.outputs[w], b, n, interleaved, *writers[w]);
        }
        for (size_t c = 0; c < captures.size(); ++c) {
          const float* samples = EndpointBuffer(plan, captures[c], b);
          result.captured[c].insert(result.captured[c].end(), samples, samples + n);
        }
        clock += n;
        if (options.progress) options.progress(clock, plan.total);
      }
    }
  }
  result.samples = plan.total;
  result.wall_seconds = SecondsSince(start);
  const uint64_t run_ticks = ModuleTicks() - start_ticks;
  result.threads = runner.threads();
  for (const auto& w : writers) w->Finish();
  for (size_t w = 0; w < writers.size(); ++w) {
    writers[w]->Commit();
    result.files.push_back(plan.outputs[w].file);
  }
  CollectInstances(plan, run_ticks > 0 ? result.wall_seconds / static_cast<double>(run_ticks) : 0.0, result);
  CollectHazards(plan, writers, result);
  return result;
}

}  // namespace tqhostcli
