// A patch made ready to run: loaded modules, opened instances, resolved wiring, and the block loop.
#include "graph.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "error.h"
#include "modules.h"
#include "pins.h"
#include "progress.h"
#include "random.h"
#include "text_format.h"
#include "tqhost/pin_text.h"

namespace tqtool {

namespace {

using Clock = std::chrono::steady_clock;

// Measures on the steady clock, so a change to the system time during a run cannot distort a
// module's time or the run's wall time.
double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Seeds the generator that picks random block sizes; Run makes a new generator from it each time,
// so every run of the same patch cuts its blocks the same way.
constexpr uint64_t kBlockSeed = 0x7471686F73742D62ull;  // fixed: random block sizes repeat exactly
// The first seed for generated sources: BuildSources gives each non-file source this value, then
// this value plus one, and so on in source order, so adding a source earlier in the patch changes
// the seeds of those after it.
constexpr uint64_t kNoiseSeed = 0x6E6F697365000000ull;

// The extension of default output names: FLAC files are named .flac, the rest .wav.
// An unknown format name keeps .wav here and is reported where formats are read.
std::string DefaultExtensionFor(const std::string& format) {
  // Swallows a bad format name so that naming files does not fail first; BuildOutputs parses the
  // same format text later and reports the error with its place.
  try {
    return DefaultExtension(ParseFormat(format));
  } catch (const Error&) {
    return ".wav";
  }
}

}  // namespace

// An audio input as the host feeds it: the sum of its connections, or a
// constant with timed steps and ramps.
struct Graph::Feed {
  // The pin stays -1 until BuildInstances sets it. `ups` are summed when there are several. `base`
  // starts at the pin's default sample value and is replaced by a "set" entry. `cursor` only moves
  // forward, because blocks arrive with rising clocks. `posted` lets Notify skip a status the
  // module already has.
  int32_t pin = -1;
  std::vector<Endpoint> ups;
  double base = 0.0;
  bool set = false;
  std::vector<Change> changes;  // sorted by clock
  size_t cursor = 0;            // first change not yet in effect
  int32_t posted = ST_STATIC;   // the status the module was last told
  bool connected() const { return !ups.empty(); }
};

// `block` is sized to the largest block and holds this block's samples. `subscribers` pairs each
// reading instance with the index of its feed, so Notify can reach the exact input.
struct Graph::SourceNode {
  std::string name, place;
  SourceSpec spec;
  std::unique_ptr<Signal> signal;
  std::vector<float> block;
  int32_t status = ST_STREAMING;
  std::vector<std::pair<int, int>> subscribers;  // (instance, feed)
};

// The probe is opened only to read the pin table while the patch is checked; OpenInstances
// replaces it with the real instance, and pins() serves whichever one exists. `output_index` maps
// a pin number to its slot in the per-output vectors (`output_status`, `held`, `subscribers`,
// `stats`).
struct Graph::InstanceNode {
  std::string name, module, place;
  tqhost::Library* library = nullptr;
  std::unique_ptr<tqhost::Instance> probe;  // pin table while the patch is checked
  std::unique_ptr<tqhost::Instance> instance;
  std::vector<Feed> feeds;
  std::vector<std::pair<int32_t, double>> values;  // non-audio settings at the start
  struct TimedValue {
    int64_t clock;
    int32_t pin;
    double value;
  };
  std::vector<TimedValue> timed_values;
  std::vector<int32_t> outputs;  // audio output pins
  std::vector<int> output_index; // pin -> index into outputs, or -1
  std::vector<int32_t> output_status;
  std::vector<float> held;
  std::vector<std::vector<std::pair<int, int>>> subscribers;
  std::vector<Stats> stats;
  double seconds = 0.0;
  int64_t blocks = 0;
  int64_t asleep_blocks = 0;
  tqhost::Instance& pins() { return instance ? *instance : *probe; }
};

// The order of these steps matters. Sources fix rate_ and total_, which instance configs and time
// parsing need. Connections must exist before settings, so that setting a connected input can be
// refused. The wiring order must exist before instances are opened in it.
Graph::Graph(const PatchSpec& spec, const std::string& modules_dir) : label_(spec.label) {
  block_ = ParseBlock(spec.block);
  BuildSources(spec);
  BuildInstances(spec, modules_dir);
  BuildConnections(spec);
  BuildSettings(spec);
  BuildOrder(spec);
  BuildOutputs(spec);
  OpenInstances();
}

Graph::~Graph() {
  // Instances close before their libraries unload.
  instances_.clear();
  libraries_.clear();
}

// Before OpenInstances this returns the probe. at() throws on an index past the end.
tqhost::Instance& Graph::instance(size_t i) { return instances_.at(i)->pins(); }

// File sources are opened first, with no rate, to learn their rate and length. Other sources are
// made only once the rate and duration are settled.
void Graph::BuildSources(const PatchSpec& spec) {
  double file_rate = 0.0;
  int64_t longest = -1;
  for (const SourceEntry& e : spec.sources) {
    auto node = std::make_unique<SourceNode>();
    node->name = e.name;
    node->place = e.place;
    try {
      node->spec = ParseSource(e.text);
      if (node->spec.kind == SourceKind::File) node->signal = MakeSignal(node->spec, 0.0, 0, 0);
    } catch (const Error& err) {
      throw Error(e.place + ": " + err.what());
    }
    if (node->signal) {
      // The first file that gives a rate sets the default; a later file at another rate is refused
      // below unless the patch's rate matches it.
      if (file_rate == 0.0) file_rate = node->signal->file_rate();
      // A file of unknown length reports -1 and so never raises `longest`.
      longest = std::max(longest, node->signal->length());
    }
    sources_.push_back(std::move(node));
  }
  // The patch's rate wins, then the first file's, then 44100 Hz.
  rate_ = spec.rate > 0.0 ? spec.rate : file_rate > 0.0 ? file_rate : 44100.0;
  for (const auto& s : sources_) {
    if (s->signal && s->signal->length() < 0 && spec.duration.empty()) {
      throw Error(s->place + ": " + (s->spec.path == "-" ? std::string("standard input") : s->spec.path) +
                  " does not say how long it is; give the length with --duration");
    }
  }
  for (const auto& s : sources_) {
    if (s->signal && s->signal->file_rate() != rate_) {
      throw Error(s->place + ": " + s->spec.path + " is at " + FormatNumber(s->signal->file_rate()) +
                  " Hz but the render runs at " + FormatNumber(rate_) + " Hz; choose the rate to match");
    }
  }
  const std::string where = spec.label == "render" ? "--duration" : spec.label + ": duration";
  // Without a duration, the longest file sets the length, else two seconds: at 48000 Hz with no
  // files that is 96000 samples.
  duration_ = !spec.duration.empty() ? ParseTime(spec.duration, rate_, where)
              : longest >= 0        ? longest
                                    : static_cast<int64_t>(2.0 * rate_);
  const int64_t tail =
      spec.tail.empty() ? 0 : ParseTime(spec.tail, rate_, spec.label == "render" ? "--tail" : spec.label + ": tail");
  total_ = duration_ + tail;
  // Example: a duration of 0 with no tail leaves nothing to render.
  if (total_ <= 0) throw Error(where + ": nothing to render (the duration is 0)");
  // Keeps every clock within the signed 32-bit range, since clocks reach modules as uint32_t and
  // Notify compares them through an int32_t difference.
  if (total_ > 0x7FFFFFFFll) throw Error(where + ": longer than the host's sample clock can count");
  uint64_t seed = kNoiseSeed;
  for (auto& s : sources_) {
    if (!s->signal) s->signal = MakeSignal(s->spec, rate_, duration_, seed++);
    s->block.assign(static_cast<size_t>(block_.max), 0.0f);
    // A source streams only if its signal streams and has a nonzero length; otherwise its inputs
    // start static.
    s->status = s->signal->streams() && s->signal->length() != 0 ? ST_STREAMING : ST_STATIC;
  }
}

// Each module file is loaded once and shared by every instance of it. A probe opened at the render
// rate and the largest block size yields the pins: its audio outputs become output slots, and its
// audio inputs become feeds. Non-audio pins get neither.
void Graph::BuildInstances(const PatchSpec& spec, const std::string& modules_dir) {
  std::map<std::string, tqhost::Library*> loaded;
  if (spec.instances.empty()) throw Error(spec.label + ": the patch has no instances");
  for (const InstanceSpec& is : spec.instances) {
    auto node = std::make_unique<InstanceNode>();
    node->name = is.name;
    node->place = is.place;
    std::string path;
    try {
      path = FindModule(is.module, modules_dir);
      if (loaded.count(path) == 0) {
        libraries_.push_back(LoadModule(path));
        loaded[path] = libraries_.back().get();
      }
    } catch (const Error& err) {
      throw Error(is.place + ": " + err.what());
    }
    node->library = loaded[path];
    // The library's own name is preferred; the name in the patch is used when the library gives
    // none.
    node->module = node->library->info().name.empty() ? is.module : node->library->info().name;
    tqhost::InstanceConfig config;
    config.sample_rate = static_cast<float>(rate_);
    config.block_size = block_.max;
    node->probe = OpenInstance(*node->library, config);
    tqhost::Instance& p = *node->probe;
    node->output_index.assign(static_cast<size_t>(p.pin_count()), -1);
    for (int32_t i = 0; i < p.pin_count(); ++i) {
      if (!p.pin(i).is_audio()) continue;
      if (p.pin(i).is_output()) {
        node->output_index[static_cast<size_t>(i)] = static_cast<int>(node->outputs.size());
        node->outputs.push_back(i);
      } else {
        Feed f;
        f.pin = i;
        f.base = tqhost::DefaultSampleValue(p.pin(i));
        node->feeds.push_back(f);
      }
    }
    node->output_status.assign(node->outputs.size(), ST_STREAMING);
    node->held.assign(node->outputs.size(), 0.0f);
    node->subscribers.resize(node->outputs.size());
    node->stats.resize(node->outputs.size());
    instances_.push_back(std::move(node));
  }
}

// Linear search that returns the first instance with the name, or -1.
int Graph::FindInstance(const std::string& name) const {
  for (size_t i = 0; i < instances_.size(); ++i) {
    if (instances_[i]->name == name) return static_cast<int>(i);
  }
  return -1;
}

// Accepts "name" for a source or "name.pin" for an instance. Sources are searched first, so a
// source shadows an instance of the same name. The pin is resolved with PinRole::Any, so callers
// must check its direction and type themselves.
Graph::Endpoint Graph::ResolveEndpoint(const std::string& text, const std::string& place) const {
  Endpoint e;
  const size_t dot = text.find('.');
  const std::string name = text.substr(0, dot);
  for (size_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i]->name != name) continue;
    if (dot != std::string::npos) throw Error(place + ": " + name + " is a source and has no pins");
    e.source = static_cast<int>(i);
    return e;
  }
  e.instance = FindInstance(name);
  if (e.instance < 0) {
    std::vector<std::string> names;
    for (const auto& s : sources_) names.push_back(s->name);
    for (const auto& n : instances_) names.push_back(n->name);
    std::string all;
    // Builds the comma-separated list of every name for the message.
    for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
    const std::string nearest = NearestMatch(name, names);
    throw Error(place + ": no source or instance \"" + name + "\"; there are: " + all +
                (nearest.empty() ? "" : "; did you mean " + nearest + "?"));
  }
  if (dot == std::string::npos) throw Error(place + ": name a pin of " + name + ", e.g. " + name + ".Output");
  InstanceNode& node = *instances_[static_cast<size_t>(e.instance)];
  try {
    e.pin = ResolvePin(node.pins(), node.name, text.substr(dot + 1), PinRole::Any);
  } catch (const Error& err) {
    throw Error(place + ": " + err.what());
  }
  return e;
}

// Only audio inputs have feeds, so an output or a non-audio pin ends up in the error.
Graph::Feed& Graph::FeedFor(InstanceNode& node, int32_t pin, const std::string& place) {
  for (Feed& f : node.feeds) {
    if (f.pin == pin) return f;
  }
  throw Error(place + ": " + node.name + "." + PinLabel(node.pins(), pin) + " is not an audio input");
}

// Each connection adds one up to the destination feed and one subscriber entry to the source or
// output it comes from. Several connections into one input are summed in FillInputs. Only an
// instance end needs its direction checked, because a source can only feed.
void Graph::BuildConnections(const PatchSpec& spec) {
  for (const ConnectionSpec& c : spec.connections) {
    const Endpoint from = ResolveEndpoint(c.from, c.place);
    const Endpoint to = ResolveEndpoint(c.to, c.place);
    if (to.source >= 0) throw Error(c.place + ": " + c.to + " is a source; a connection must end at an input");
    InstanceNode& dst = *instances_[static_cast<size_t>(to.instance)];
    const tqhost::PinInfo& dp = dst.pins().pin(to.pin);
    if (from.instance >= 0) {
      InstanceNode& src = *instances_[static_cast<size_t>(from.instance)];
      const tqhost::PinInfo& sp = src.pins().pin(from.pin);
      if (!sp.is_output()) {
        throw Error(c.place + ": " + c.from + " is an input; connections run from an output (" + src.name + ": " +
                    PinLabels(src.pins(), PinRole::Output) + ") or a source to an input");
      }
      if (!sp.is_audio()) throw Error(c.place + ": " + c.from + " is not an audio output");
    }
    if (dp.is_output()) {
      throw Error(c.place + ": " + c.to + " is an output; a connection must end at an input (" + dst.name + ": " +
                  PinLabels(dst.pins(), PinRole::Input) + ")");
    }
    if (!dp.is_audio()) {
      throw Error(c.place + ": " + c.to + " is a " + DataTypeName(dp.datatype) +
                  " pin; connections feed audio inputs, settings go under \"set\"");
    }
    Feed& feed = FeedFor(dst, to.pin, c.place);
    // The feed's index comes from its address; this holds because `feeds` is not resized after
    // BuildInstances.
    const int feed_index = static_cast<int>(&feed - dst.feeds.data());
    feed.ups.push_back(from);
    if (from.source >= 0) {
      sources_[static_cast<size_t>(from.source)]->subscribers.push_back({to.instance, feed_index});
    } else {
      InstanceNode& src = *instances_[static_cast<size_t>(from.instance)];
      src.subscribers[static_cast<size_t>(src.output_index[static_cast<size_t>(from.pin)])].push_back(
          {to.instance, feed_index});
    }
  }
}

// Sorts each instance's entries by kind. Audio inputs get a constant `base`, steps or ramps on
// their feed. Other pins get values written at open, or values posted at their clock. Stable
// sorting keeps entries with equal clocks in patch order, with timed steps before ramps.
void Graph::BuildSettings(const PatchSpec& spec) {
  for (size_t n = 0; n < spec.instances.size(); ++n) {
    const InstanceSpec& is = spec.instances[n];
    InstanceNode& node = *instances_[n];
    tqhost::Instance& p = node.pins();
    auto pin_of = [&](const std::string& ref, const std::string& place) {
      try {
        return ResolvePin(p, node.name, ref, PinRole::Input);
      } catch (const Error& err) {
        throw Error(place + ": " + err.what());
      }
    };
    auto value_of = [&](int32_t pin, const std::string& text, const std::string& place) {
      std::string warning;
      try {
        const double v = ParsePinValue(p.pin(pin), node.name + "." + PinLabel(p, pin), text, &warning);
        if (!warning.empty()) warnings_.push_back(place + ": " + warning);
        return v;
      } catch (const Error& err) {
        throw Error(place + ": " + err.what());
      }
    };
    auto constant_feed = [&](int32_t pin, const std::string& place) -> Feed& {
      Feed& f = FeedFor(node, pin, place);
      // Connections were built already, so a set, step or ramp on a connected input is refused
      // here.
      if (f.connected()) {
        throw Error(place + ": " + node.name + "." + PinLabel(p, pin) +
                    " is fed by a connection; it cannot also be set");
      }
      return f;
    };
    for (const Setting& s : is.settings) {
      const int32_t pin = pin_of(s.pin, s.place);
      const double v = value_of(pin, s.value, s.place);
      if (p.pin(pin).is_audio()) {
        Feed& f = constant_feed(pin, s.place);
        f.base = v;
        f.set = true;
      } else {
        node.values.push_back({pin, v});
      }
    }
    for (const TimedSetting& t : is.at) {
      const int32_t pin = pin_of(t.pin, t.place);
      const int64_t clock = ParseTime(t.time, rate_, t.place);
      const double v = value_of(pin, t.value, t.place);
      // A time past the end is only a warning; the change is kept but never takes effect.
      if (clock >= total_) warnings_.push_back(t.place + ": " + t.time + " is after the end of the render");
      if (p.pin(pin).is_audio()) {
        Change c;
        c.clock = clock;
        c.value = v;
        constant_feed(pin, t.place).changes.push_back(c);
      } else {
        node.timed_values.push_back({clock, pin, v});
      }
    }
    for (const RampSetting& r : is.ramps) {
      const int32_t pin = pin_of(r.pin, r.place);
      if (!p.pin(pin).is_audio()) {
        throw Error(r.place + ": " + node.name + "." + PinLabel(p, pin) + " is a " +
                    DataTypeName(p.pin(pin).datatype) + " pin; only audio inputs can ramp");
      }
      const RampText rt = SplitRamp(r.text, r.place);
      Change c;
      c.ramp = true;
      if (!ParseSampleValue(rt.from, &c.value) || !ParseSampleValue(rt.to, &c.to)) {
        throw Error(r.place + ": ramp values are sample values (0.5) or volts (5V), not \"" + rt.from + "\" .. \"" +
                    rt.to + "\"");
      }
      c.clock = ParseTime(rt.t0, rate_, r.place);
      c.end = ParseTime(rt.t1, rate_, r.place);
      // A ramp must be at least one sample long, which keeps the division in FillInputs off zero.
      if (c.end <= c.clock) throw Error(r.place + ": the ramp must end after it starts");
      constant_feed(pin, r.place).changes.push_back(c);
    }
    for (Feed& f : node.feeds) {
      std::stable_sort(f.changes.begin(), f.changes.end(),
                       [](const Change& a, const Change& b) { return a.clock < b.clock; });
    }
    std::stable_sort(node.timed_values.begin(), node.timed_values.end(),
                     [](const InstanceNode::TimedValue& a, const InstanceNode::TimedValue& b) {
                       return a.clock < b.clock;
                     });
  }
}

void Graph::BuildOrder(const PatchSpec& spec) {
  // Kahn's algorithm over instance-to-instance connections; what remains is a cycle.
  const size_t n = instances_.size();
  // `pending` counts each instance-to-instance connection into an instance. Every such connection
  // also left one subscriber entry upstream, so the decrements below bring a placed instance's
  // readers back down exactly. Sources are not counted.
  std::vector<int> pending(n, 0);
  for (const auto& node : instances_) {
    for (const Feed& f : node->feeds) {
      for (const Endpoint& e : f.ups) {
        // `node` refers to an element of instances_, so this address difference is its index.
        if (e.instance >= 0) ++pending[static_cast<size_t>(&node - &instances_[0])];
      }
    }
  }
  std::vector<bool> done(n, false);
  // Sweeps repeatedly in index order until a sweep places nothing. Instances still unplaced then
  // lie on, or downstream of, a cycle.
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < n; ++i) {
      if (done[i] || pending[i] != 0) continue;
      done[i] = true;
      order_.push_back(static_cast<int>(i));
      progress = true;
      for (const auto& subs : instances_[i]->subscribers) {
        for (const auto& s : subs) --pending[static_cast<size_t>(s.first)];
      }
    }
  }
  if (order_.size() == n) return;
  // The message names the first connection, in patch order, whose two ends were both left
  // unplaced.
  for (const ConnectionSpec& c : spec.connections) {
    const int a = FindInstance(c.from.substr(0, c.from.find('.')));
    const int b = FindInstance(c.to.substr(0, c.to.find('.')));
    if (a >= 0 && b >= 0 && !done[static_cast<size_t>(a)] && !done[static_cast<size_t>(b)]) {
      throw Error(c.place + ": the connections make a cycle; a patch must flow one way (no feedback loops)");
    }
  }
  throw Error(spec.label + ": the connections make a cycle");
}

// "All outputs of" expands to one mono file per audio output of that instance, named prefix +
// file-safe pin label + default extension. Every output must write a distinct file, must not
// overwrite an input file, and at most one may go to standard output.
void Graph::BuildOutputs(const PatchSpec& spec) {
  std::vector<OutputSpec> outs = spec.outputs;
  if (!spec.all_outputs_of.empty()) {
    const int i = FindInstance(spec.all_outputs_of);
    InstanceNode& node = *instances_.at(static_cast<size_t>(i));
    for (int32_t pin : node.outputs) {
      OutputSpec o;
      o.file = spec.all_outputs_prefix + FileSafe(PinLabel(node.pins(), pin)) + DefaultExtensionFor(spec.format);
      o.channels.push_back(node.name + "." + std::to_string(pin));
      o.place = "--out";
      outs.push_back(o);
    }
  }
  std::set<std::string> files;
  for (const OutputSpec& o : outs) {
    Output out;
    out.file = o.file;
    if (!files.insert(o.file).second) throw Error(o.place + ": " + o.file + " is written twice");
    try {
      out.target = ResolveOutput(o.file);
      const bool stream = out.target.kind == OutputTarget::Kind::Stream;
      // An output's own format overrides the patch's; a stream target is passed on, so the choice
      // can differ from a named file.
      out.format = ChooseFileFormat(o.file, ParseFormat(!o.format.empty() ? o.format : spec.format), stream);
    } catch (const Error& err) {
      throw Error(o.place + ": " + err.what());
    }
    for (const auto& src : sources_) {
      if (src->spec.kind == SourceKind::File && SameFile(out.target, src->spec.path)) {
        throw Error(o.place + ": " + o.file + " is also an input (" + src->spec.path +
                    "); write to another file and rename it afterwards");
      }
    }
    if (o.file == "-" && writes_stdout_) throw Error(o.place + ": only one output can go to standard output");
    if (o.file == "-") writes_stdout_ = true;
    for (const std::string& ch : o.channels) {
      const Endpoint e = ResolveEndpoint(ch, o.place);
      if (e.instance >= 0) {
        const tqhost::PinInfo& p = instances_[static_cast<size_t>(e.instance)]->pins().pin(e.pin);
        if (!p.is_output() || !p.is_audio()) {
          throw Error(o.place + ": " + ch + " is not an audio output; outputs here: " +
                      PinLabels(instances_[static_cast<size_t>(e.instance)]->pins(), PinRole::Output));
        }
      }
      out.channels.push_back(e);
    }
    outputs_.push_back(out);
  }
}

// One-off reports are never stored, so this is only streaming or static.
int Graph::EndpointStatus(const Endpoint& e) const {
  if (e.source >= 0) return sources_[static_cast<size_t>(e.source)]->status;
  const InstanceNode& n = *instances_[static_cast<size_t>(e.instance)];
  return n.output_status[static_cast<size_t>(n.output_index[static_cast<size_t>(e.pin)])];
}

// Each probe's config is reused for its real instance, and the probe is closed first.
void Graph::OpenInstances() {
  // In wiring order, so that every upstream status is known when an input's
  // first status is chosen.
  for (int idx : order_) {
    InstanceNode& node = *instances_[static_cast<size_t>(idx)];
    tqhost::InstanceConfig config = node.probe->config();
    node.probe.reset();
    node.instance = tqhost::Instance::Create(*node.library, config);
    if (!node.instance || !node.instance->valid()) throw Error(node.place + ": the module made no instance");
    tqhost::Instance& inst = *node.instance;
    for (Feed& f : node.feeds) {
      int32_t status = ST_STATIC;
      // An input starts at the largest status value among its ups. An unconnected input starts
      // static, unless a ramp begins at clock 0, in which case it is streaming from the first
      // sample.
      for (const Endpoint& e : f.ups) status = std::max(status, EndpointStatus(e));
      if (!f.connected() && !f.changes.empty() && f.changes.front().ramp && f.changes.front().clock == 0) {
        status = ST_STREAMING;
      }
      f.posted = status;
      inst.set_initial_status(f.pin, status);
    }
    // Reports on pins that are not audio outputs are dropped; the rest travel on to the readers
    // through Notify.
    inst.on_report = [this, idx](const tqhost::StatusReport& r) {
      InstanceNode& n = *instances_[static_cast<size_t>(idx)];
      if (r.pin < 0 || r.pin >= static_cast<int32_t>(n.output_index.size())) return;
      if (n.output_index[static_cast<size_t>(r.pin)] < 0) return;
      Endpoint e;
      e.instance = idx;
      e.pin = r.pin;
      Notify(e, r.clock, r.status);
    };
    inst.open();
    // Settings reach the module with its first status report at clock 0.
    for (const auto& v : node.values) inst.write_value(v.first, v.second);
    for (const auto& t : node.timed_values) {
      if (t.clock == 0) {
        inst.write_value(t.pin, t.value);
      } else {
        // A setting at clock 0 is written directly; a later one is posted as a one-off at its
        // clock.
        inst.post_value(static_cast<uint32_t>(t.clock), t.pin, t.value, ST_ONE_OFF);
      }
    }
    for (const Feed& f : node.feeds) {
      for (const Change& c : f.changes) {
        // A ramp is announced as streaming at its start and static at its end; a ramp starting at
        // 0 already began streaming as its initial status. A step posts a one-off at its clock.
        if (c.ramp) {
          if (c.clock > 0) inst.post_status(static_cast<uint32_t>(c.clock), f.pin, ST_STREAMING);
          inst.post_status(static_cast<uint32_t>(c.end), f.pin, ST_STATIC);
        } else if (c.clock > 0) {
          inst.post_status(static_cast<uint32_t>(c.clock), f.pin, ST_ONE_OFF);
        }
      }
    }
  }
}

// The new status is recorded first, with a one-off stored as static, so that the recount below
// sees it. Each reading feed is then recounted over all its ups: streaming if any up streams,
// otherwise one-off when this report is one, else static. An unchanged streaming or static result
// is not posted again.
void Graph::Notify(const Endpoint& e, uint32_t clock, int32_t status) {
  std::vector<std::pair<int, int>>* subs = nullptr;
  if (e.source >= 0) {
    SourceNode& s = *sources_[static_cast<size_t>(e.source)];
    s.status = status == ST_STREAMING ? ST_STREAMING : ST_STATIC;
    subs = &s.subscribers;
  } else {
    InstanceNode& n = *instances_[static_cast<size_t>(e.instance)];
    const size_t oi = static_cast<size_t>(n.output_index[static_cast<size_t>(e.pin)]);
    n.output_status[oi] = status == ST_STREAMING ? ST_STREAMING : ST_STATIC;
    subs = &n.subscribers[oi];
  }
  for (const auto& sub : *subs) {
    InstanceNode& dst = *instances_[static_cast<size_t>(sub.first)];
    // Skipped while opening. OpenInstances reads the recorded status when it opens this instance
    // later in wiring order.
    if (!dst.instance) continue;  // not open yet: it starts from the status recorded above
    Feed& f = dst.feeds[static_cast<size_t>(sub.second)];
    int32_t combined = status == ST_ONE_OFF ? ST_ONE_OFF : ST_STATIC;
    for (const Endpoint& up : f.ups) {
      if (EndpointStatus(up) == ST_STREAMING) combined = ST_STREAMING;
    }
    if (combined != ST_ONE_OFF && combined == f.posted) continue;
    // A report can never take effect before the downstream block that is next to run.
    uint32_t at = clock;
    // The wrapped 32-bit difference treats an earlier clock as past. Example: a report at 1000 for
    // an instance already at 1024 is posted at 1024.
    if (static_cast<int32_t>(at - dst.instance->clock()) < 0) at = dst.instance->clock();
    dst.instance->post_status(at, f.pin, combined);
    // After a one-off the input is back to static, so the next static report is skipped.
    f.posted = combined == ST_ONE_OFF ? ST_STATIC : combined;
  }
}

// An instance's output buffer belongs to the module; it holds this block only once that instance
// has run, which the wiring order ensures for readers.
const float* Graph::EndpointBuffer(const Endpoint& e) {
  if (e.source >= 0) return sources_[static_cast<size_t>(e.source)]->block.data();
  return instances_[static_cast<size_t>(e.instance)]->instance->buffer(e.pin);
}

void Graph::FillInputs(InstanceNode& node, int64_t clock, int32_t n) {
  for (Feed& f : node.feeds) {
    float* b = node.instance->buffer(f.pin);
    if (f.connected()) {
      if (f.ups.size() == 1) {
        // A single up is copied exactly, with no rounding.
        std::copy(EndpointBuffer(f.ups[0]), EndpointBuffer(f.ups[0]) + n, b);
        continue;
      }
      for (int32_t i = 0; i < n; ++i) {
        double sum = 0.0;  // summed in double and rounded once
        for (const Endpoint& e : f.ups) sum += EndpointBuffer(e)[i];
        b[i] = static_cast<float>(sum);
      }
      continue;
    }
    // Unconnected inputs are computed per sample from the changes sorted by clock. The last change
    // at or before sample k decides the value: a step holds its value, and a ramp interpolates
    // until its end, then holds its target. Example: a ramp from 0 to 1 over clocks 100..200 gives
    // 0.5 at k = 150 and 1 from k = 200 on.
    double value = f.base;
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

// Only process_block is timed, so filling inputs and the statistics are not charged to the module.
// A block counts as asleep only when the module slept for all n samples of it.
void Graph::Process(InstanceNode& node, int64_t clock, int32_t n) {
  tqhost::Instance& inst = *node.instance;
  FillInputs(node, clock, n);
  const int64_t slept_before = inst.slept_samples();
  const auto t0 = Clock::now();
  inst.process_block(n);
  node.seconds += SecondsSince(t0);
  const int64_t slept = inst.slept_samples() - slept_before;
  ++node.blocks;
  if (slept >= n) ++node.asleep_blocks;
  std::vector<char> covered;
  if (slept > 0) {
    // A sleeping module writes nothing: its outputs hold their last value.
    covered.assign(static_cast<size_t>(n), 0);
    // Marks the samples that process calls for this block wrote; calls whose clock lies before the
    // block's start belong to earlier blocks and are ignored.
    for (const tqhost::ProcessCall& c : inst.process_calls) {
      if (static_cast<int64_t>(c.clock) < clock) continue;
      for (int32_t k = c.start; k < c.start + c.count && k < n; ++k) covered[static_cast<size_t>(k)] = 1;
    }
  }
  for (size_t o = 0; o < node.outputs.size(); ++o) {
    float* b = inst.buffer(node.outputs[o]);
    if (slept > 0) {
      float held = node.held[o];
      // Example: with n = 64 and one call covering samples 0..31, samples 32..63 repeat sample 31.
      // An uncovered start repeats the last sample of the previous block.
      for (int32_t k = 0; k < n; ++k) {
        if (covered[static_cast<size_t>(k)]) {
          held = b[k];
        } else {
          b[k] = held;
        }
      }
    }
    node.held[o] = b[n - 1];
    node.stats[o].Add(b, n);
  }
  // Clears the call log so that the next block sees only its own calls.
  inst.clear_logs();
}

// Builds hazards from the finished run. It reads result.instances, so Run fills that in first.
void Graph::CollectHazards(const std::vector<std::unique_ptr<AudioWriter>>& writers, RunResult& result) const {
  auto seconds = [this](int64_t frames) { return static_cast<double>(frames) / rate_; };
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
    // The level in dBFS of the clip peak: a peak of 2.0 gives about +6.0 dBFS.
    h.peak_db = 20.0 * std::log10(w->clip_peak());
    char peak[32];
    std::snprintf(peak, sizeof peak, "%+.1f", h.peak_db);
    h.message = w->path() + ": " + std::to_string(h.count) + " samples clipped (peak " + peak +
                " dBFS); write --format float, or lower the level";
    result.hazards.push_back(h);
  }
  for (const auto& src : sources_) {
    if (src->spec.kind != SourceKind::File) continue;
    const Signal& sig = *src->signal;
    const std::string& path = src->spec.path;
    if (sig.file_channels() > 1 && !src->spec.channel_chosen) {
      Hazard h;
      h.kind = "channels";
      h.subject = path;
      h.message = path + " has " + std::to_string(sig.file_channels()) + " channels and only channel " +
                  std::to_string(src->spec.channel) + " was used; choose another as " + path + ":2";
      result.hazards.push_back(h);
    }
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
      h.message = path + " holds " + std::to_string(held) + " samples but its header promises " +
                  std::to_string(promised) + "; silence (0 V) was fed after its end";
      result.hazards.push_back(h);
    }
    const int64_t ends = read >= 0 ? read : sig.length();
    // Compared with the duration, not the total, so a file that ends within the tail is not
    // reported.
    if (ends >= 0 && ends < duration_) {
      Hazard h;
      h.kind = "input-ended";
      h.subject = path;
      h.seconds = seconds(ends);
      h.message = path + " ends at " + FormatNumber(h.seconds) + " s, before the render's " +
                  FormatNumber(seconds(duration_)) + " s; silence (0 V, static) was fed after its end";
      result.hazards.push_back(h);
    }
  }
}

RunResult Graph::Run(const RunOptions& options) {
  RunResult result;
  result.rate = rate_;
  std::vector<Endpoint> captures;
  // Captures are resolved per run and collect every sample of the endpoint in order.
  for (const std::string& c : options.captures) captures.push_back(ResolveEndpoint(c, "capture"));
  result.captured.resize(captures.size());
  std::vector<std::unique_ptr<AudioWriter>> writers;
  if (options.write_files) {
    for (const Output& o : outputs_) {
      writers.push_back(
          std::make_unique<AudioWriter>(o.target, rate_, static_cast<int>(o.channels.size()), o.format, total_));
    }
  }
  // Recreated from the fixed seed on every call, so repeated runs cut identical blocks.
  Random blocks(kBlockSeed);
  std::vector<float> interleaved;
  const auto start = Clock::now();
  ProgressLine progress(options.progress, rate_, total_);
  for (int64_t clock = 0; clock < total_;) {
    int32_t n = block_.random() ? blocks.between(block_.min, block_.max) : block_.max;
    // The last block is cut to what remains: 1000 samples in blocks of 256 run as 256, 256, 256
    // and 232.
    n = static_cast<int32_t>(std::min<int64_t>(n, total_ - clock));
    for (size_t s = 0; s < sources_.size(); ++s) {
      SourceNode& src = *sources_[s];
      src.signal->Render(clock, n, src.block.data());
      const int64_t end = src.signal->length();
      // A source with a known length that ends inside this block tells its readers it turns static
      // at that exact clock. Example: length 1000 in the block at 768 of 256 samples is posted at
      // 1000.
      if (end > 0 && end >= clock && end < clock + n) {
        Endpoint e;
        e.source = static_cast<int>(s);
        Notify(e, static_cast<uint32_t>(end), ST_STATIC);
      }
    }
    // Instances run in wiring order, so every input's ups already hold this block.
    for (int idx : order_) Process(*instances_[static_cast<size_t>(idx)], clock, n);
    for (size_t w = 0; w < writers.size(); ++w) {
      const Output& o = outputs_[w];
      const size_t channels = o.channels.size();
      interleaved.resize(static_cast<size_t>(n) * channels);
      for (size_t c = 0; c < channels; ++c) {
        const float* b = EndpointBuffer(o.channels[c]);
        for (int32_t k = 0; k < n; ++k) interleaved[static_cast<size_t>(k) * channels + c] = b[k];
      }
      writers[w]->Write(interleaved.data(), n);
    }
    for (size_t c = 0; c < captures.size(); ++c) {
      const float* b = EndpointBuffer(captures[c]);
      result.captured[c].insert(result.captured[c].end(), b, b + n);
    }
    clock += n;
    progress.Update(clock);
  }
  progress.Finish();
  result.samples = total_;
  result.wall_seconds = SecondsSince(start);
  // Every writer finishes before any is committed, and only committed files are listed.
  for (const auto& w : writers) w->Finish();
  for (size_t w = 0; w < writers.size(); ++w) {
    writers[w]->Commit();
    result.files.push_back(outputs_[w].file);
  }
  for (const auto& node : instances_) {
    InstanceResult ir;
    ir.name = node->name;
    ir.module = node->module;
    ir.seconds = node->seconds;
    ir.blocks = node->blocks;
    ir.asleep_blocks = node->asleep_blocks;
    for (size_t o = 0; o < node->outputs.size(); ++o) {
      ir.outputs.push_back({PinLabel(*node->instance, node->outputs[o]), node->stats[o]});
    }
    // Call-check findings are taken from the instance after the last block.
    ir.violations = node->instance->violations();
    result.instances.push_back(ir);
  }
  CollectHazards(writers, result);
  return result;
}

}  // namespace tqtool
