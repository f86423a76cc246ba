// Planning a patch: from a PatchSpec to a resolved patch of loaded modules, pins, feeds, settings and outputs.
#include "engine/patch_plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "channels.h"
#include "engine/loops.h"
#include "error.h"
#include "modules.h"
#include "pins.h"
#include "text_format.h"
#include "tqhost/pin_text.h"

namespace tqhostcli {

namespace {

constexpr uint64_t kNoiseSeed = 0x6E6F697365000000ull;

// The extension of default output names: FLAC files are named .flac, the rest .wav.
// An unknown format name keeps .wav here and is reported where formats are read.
std::string DefaultExtensionFor(const std::string& format) {
  // ParseFormat throws Error on an unknown name; catching it here leaves that message to
  // BuildOutputs, which parses the same format again and adds the output's place.
  try {
    return DefaultExtension(ParseFormat(format));
  } catch (const Error&) {
    return ".wav";
  }
}


// Where a run-wide setting was given: the option that gave it, else the patch file's key.
std::string PlaceOf(const PatchSpec& spec, const std::string& given, const std::string& key) {
  // For example, given "--duration" stays "--duration", while an empty `given` with label
  // "demo.json" and key "block" gives "demo.json: block".
  return given.empty() ? spec.label + ": " + key : given;
}

// Feeds hold only the audio inputs (see BuildInstances), so an output or a non-audio pin finds no
// feed and reaches the throw.
Feed& FeedFor(InstanceNode& node, int32_t pin, const std::string& place) {
  for (Feed& f : node.feeds) {
    if (f.pin == pin) return f;
  }
  throw Error(place + ": " + node.name + "." + PinLabel(node.pins(), pin) + " is not an audio input");
}

// A path of "-" reads standard input, and messages name it in words.
std::string SourcePath(const SourceNode& s) { return s.spec.path == "-" ? std::string("standard input") : s.spec.path; }

// A file at another rate than the render's is converted as it streams.
void ConvertRates(PatchPlan& plan) {
  for (const auto& s : plan.sources) {
    // When BuildSources calls this, only file sources have a signal; generated ones are made
    // later, at the render rate. Files already at that rate are left alone.
    if (!s->signal || s->signal->file_rate() == plan.rate) continue;
    try {
      // A failed conversion is reported under the source's place.
      s->signal->SetRenderRate(plan.rate);
    } catch (const Error& err) {
      throw Error(s->place + ": " + err.what());
    }
    plan.notes.push_back(SourcePath(*s) + " is " + FormatNumber(s->signal->file_rate()) + " Hz; resampled to " +
                         FormatNumber(plan.rate) + " Hz (very high quality)");
  }
}

// Standard input is read once, front to back: it can feed one source only.
// Throws without the place, which the caller adds.
void RefuseSecondStandardInput(const SourceSpec& spec, const std::string& place, std::string& first) {
  // Only a file source that reads standard input counts. `first` stays empty until one does, then
  // holds that source's place for the second one's message.
  if (spec.kind != SourceKind::File || !ReadsStandardInput(spec.path)) return;
  if (!first.empty()) {
    throw Error("standard input can feed only one source, and " + first +
                " reads it already; save it to a file for the others");
  }
  first = place;
}

// An empty file ends the render before it starts unless --duration says otherwise.
void RefuseEmptyFiles(const PatchPlan& plan, const PatchSpec& spec) {
  for (const auto& s : plan.sources) {
    // With a tail but no duration, the duration is 0 and the total is the tail, so the render
    // still has samples and nothing is refused.
    if (s->signal && s->signal->length() == 0 && spec.duration.empty() && spec.tail.empty()) {
      throw Error(s->place + ": " + SourcePath(*s) +
                  " holds no samples, so there is nothing to render; give --duration to render its silence");
    }
  }
}

void BuildSources(PatchPlan& plan, const PatchSpec& spec) {
  // Refused before any input is opened: opening one may take standard input
  // or read a whole file.
  if (spec.rate != std::floor(spec.rate)) {
    // A file's header holds a whole number of Hz.
    const std::string where = spec.label == "render" ? "--rate" : spec.label + ": rate";
    // For example, 44100.5 is refused with the suggestion "44100 or 44101"; a whole rate passes
    // because floor leaves it unchanged.
    throw Error(where + " " + FormatNumber(spec.rate) + ": a sample rate is a whole number of Hz; give " +
                FormatNumber(std::floor(spec.rate)) + " or " + FormatNumber(std::ceil(spec.rate)));
  }
  // The rate of the first file source opened; it becomes the render rate when the patch gives
  // none.
  double file_rate = 0.0;
  std::string reads_stdin;
  for (const SourceEntry& e : spec.sources) {
    auto node = std::make_unique<SourceNode>();
    node->name = e.name;
    node->place = e.place;
    try {
      node->spec = ParseSource(e.text);
      RefuseSecondStandardInput(node->spec, e.place, reads_stdin);
      // Files open here with zero rate, length and seed. Generated signals wait until the rate and
      // duration are known, further down.
      if (node->spec.kind == SourceKind::File) node->signal = MakeSignal(node->spec, 0.0, 0, 0);
    } catch (const Error& err) {
      throw Error(e.place + ": " + err.what());
    }
    if (node->signal && file_rate == 0.0) file_rate = node->signal->file_rate();
    plan.sources.push_back(std::move(node));
  }
  // Precedence: the given rate, else the first file's, else 44100. Files at 48000 and 44100 with
  // no rate render at 48000, and the second is resampled.
  plan.rate = spec.rate > 0.0 ? spec.rate : file_rate > 0.0 ? file_rate : 44100.0;
  for (const auto& s : plan.sources) {
    // A negative length marks a file that does not say how long it is. Without --duration the
    // render would have no end.
    if (s->signal && s->signal->length() < 0 && spec.duration.empty()) {
      throw Error(s->place + ": " + SourcePath(*s) + " does not say how long it is; give the length with --duration");
    }
  }
  // Runs only after plan.rate is final and before the file lengths are read below.
  ConvertRates(plan);
  // Stays -1 when there is no file source, which selects the two-second default below.
  int64_t longest = -1;
  for (const auto& s : plan.sources) {
    if (s->signal) longest = std::max(longest, s->signal->length());
  }
  // Only when every file is empty: one non-empty file makes `longest` positive and spares the
  // empty ones.
  if (longest == 0) RefuseEmptyFiles(plan, spec);
  const std::string where = PlaceOf(spec, spec.duration_place, "duration");
  // Precedence: the given time, else the longest file, else two seconds (88200 samples at 44100
  // Hz).
  plan.duration = !spec.duration.empty() ? ParseTime(spec.duration, plan.rate, where)
              : longest >= 0        ? longest
                                    : static_cast<int64_t>(2.0 * plan.rate);
  const int64_t tail =
      spec.tail.empty() ? 0 : ParseTime(spec.tail, plan.rate, spec.label == "render" ? "--tail" : spec.label + ": tail");
  plan.total = plan.duration + tail;
  // For example, --duration 0 with no tail.
  if (plan.total <= 0) throw Error(where + ": nothing to render (a length of 0)");
  // The clock holds at most 2^31-1 samples, about 12.4 hours at 48000 Hz.
  if (plan.total > 0x7FFFFFFFll) throw Error(where + ": longer than the host's sample clock can count");
  uint64_t seed = kNoiseSeed;
  for (auto& s : plan.sources) {
    // Only sources still without a signal take a seed, in source order. Adding a file source
    // therefore does not shift the seeds of the generated ones.
    if (!s->signal) s->signal = MakeSignal(s->spec, plan.rate, plan.duration, seed++);
    // Every source buffer holds the largest block the plan allows.
    s->block.assign(static_cast<size_t>(plan.block.max), 0.0f);
    // A source streams only when its signal streams and has samples; an empty file starts static.
    s->status = s->signal->streams() && s->signal->length() != 0 ? ST_STREAMING : ST_STATIC;
  }
}

// Channels of each source: a file's, unless one channel was picked ("file.wav:2"); 1 for the others.
std::vector<int> SourceChannels(const PatchPlan& plan) {
  std::vector<int> channels;
  for (const auto& s : plan.sources) {
    const bool whole_file = s->spec.kind == SourceKind::File && !s->spec.channel_chosen;
    // max(1, ...) counts a file that reports no channels as one channel.
    channels.push_back(whole_file ? std::max(1, s->signal->file_channels()) : 1);
  }
  return channels;
}

// One source per channel of a file that feeds one instance per channel; the
// channels after the first share the first one's reading.
void SplitSourceChannels(PatchPlan& plan, const ChannelExpansion& wide) {
  // Rebuilt in the order of the expanded spec, so source indices match wide.spec from here on.
  std::vector<std::unique_ptr<SourceNode>> split;
  for (size_t i = 0; i < wide.spec.sources.size(); ++i) {
    const int channel = wide.source_channel[i];
    std::unique_ptr<SourceNode> node;
    if (channel <= 1) {
      // Channel 0 (not split) and channel 1 (the first of a split file) move the original node.
      // The emptied slot in plan.sources goes away when `split` replaces it.
      node = std::move(plan.sources[wide.source_origin[i]]);
    } else {
      // Assumes a file's channels are listed in a row from 1. For example, channel 3 at i = 4
      // reads split[2], its channel 1.
      const SourceNode& first = *split[i - static_cast<size_t>(channel - 1)];
      node = std::make_unique<SourceNode>();
      node->place = first.place;
      node->spec = first.spec;
      node->spec.channel = channel;
      node->signal = first.signal->OtherChannel(channel);
      node->block.assign(first.block.size(), 0.0f);
      // Copied, because BuildSources has already set the first channel's status.
      node->status = first.status;
    }
    node->name = wide.spec.sources[i].name;
    node->channel = channel;
    split.push_back(std::move(node));
  }
  plan.sources = std::move(split);
}

void BuildInstances(PatchPlan& plan, const PatchSpec& spec, const std::string& modules_dir, bool checks) {
  // Keyed by the module's resolved path, so instances of one module share a single loaded library.
  std::map<std::string, tqhostlib::Library*> loaded;
  if (spec.instances.empty()) throw Error(spec.label + ": the patch has no instances");
  for (const InstanceSpec& is : spec.instances) {
    auto node = std::make_unique<InstanceNode>();
    node->name = is.name;
    node->place = is.place;
    std::string path;
    try {
      path = FindModule(is.module, modules_dir);
      if (loaded.count(path) == 0) {
        plan.libraries.push_back(LoadModule(path));
        loaded[path] = plan.libraries.back().get();
      }
    } catch (const Error& err) {
      throw Error(is.place + ": " + err.what());
    }
    // `path` is always in `loaded` here: the try block either inserted it or threw.
    node->library = loaded[path];
    tqhostlib::InstanceConfig config;
    config.sample_rate = static_cast<float>(plan.rate);
    config.block_size = plan.block.max;
    config.checks = checks;
    // A sleeping module's outputs hold their last value for the modules and files they feed.
    config.hold_outputs = true;
    node->config = config;
    // The probe serves as the pin table for every check until the engine opens the real instances.
    node->probe = OpenInstance(*node->library, config);
    tqhostlib::Instance& p = *node->probe;
    // Read from the open instance: a single-entry library tells its name only
    // through one, so the library alone knows it only after the first opens.
    node->module = p.info().name.empty() ? is.module : p.info().name;
    // Sized to every pin and left at -1 for inputs and non-audio pins. For example, pins {in, out,
    // out} give outputs {1, 2} and output_index {-1, 0, 1}.
    node->output_index.assign(static_cast<size_t>(p.pin_count()), -1);
    for (int32_t i = 0; i < p.pin_count(); ++i) {
      if (!p.pin(i).is_audio()) continue;
      if (p.pin(i).is_output()) {
        node->output_index[static_cast<size_t>(i)] = static_cast<int>(node->outputs.size());
        node->outputs.push_back(i);
      } else {
        Feed f;
        f.pin = i;
        // An input that is never set or connected keeps its pin's default sample value.
        f.base = tqhostlib::DefaultSampleValue(p.pin(i));
        node->feeds.push_back(f);
      }
    }
    // Every output starts as streaming.
    node->output_status.assign(node->outputs.size(), ST_STREAMING);
    node->subscribers.resize(node->outputs.size());
    node->stats.resize(node->outputs.size());
    plan.instances.push_back(std::move(node));
  }
}

// A place as seen from within the file a message already names: "connections[0]"
// rather than "demo.json: connections[0]"; an option stays as it is.
std::string WithinFile(const std::string& label, const std::string& place) {
  const std::string file = label + ": ";
  // rfind(file, 0) == 0 tests for a prefix. An option such as "--out" has no file prefix and comes
  // back unchanged.
  return place.rfind(file, 0) == 0 ? place.substr(file.size()) : place;
}

// A connection already read, to tell one written twice.
struct ReadConnection {
  Endpoint from, to;
  std::string place;
};

bool SameEnd(const Endpoint& a, const Endpoint& b) {
  // The delay index is ignored, so only where the signal comes from and goes to is compared.
  return a.source == b.source && a.instance == b.instance && a.pin == b.pin;
}

// Adds a warning once: an instance run once per channel finds the same fault in each copy.
void WarnOnce(PatchPlan& plan, const std::string& warning) {
  if (std::find(plan.warnings.begin(), plan.warnings.end(), warning) == plan.warnings.end()) {
    plan.warnings.push_back(warning);
  }
}

// An input sums its connections, so one written twice carries its signal at double level.
void WarnRepeatedConnection(PatchPlan& plan, const std::string& label, const ReadConnection& c,
                            std::vector<ReadConnection>& seen) {
  for (const ReadConnection& earlier : seen) {
    // A repeat is not added to `seen`, so every later copy matches the first copy and names its
    // place.
    if (SameEnd(earlier.from, c.from) && SameEnd(earlier.to, c.to)) {
      WarnOnce(plan, c.place + ": the same connection as " + WithinFile(label, earlier.place) +
                         "; the input sums its connections, so this signal counts twice");
      return;
    }
  }
  seen.push_back(c);
}

void BuildConnections(PatchPlan& plan, const PatchSpec& spec) {
  std::vector<ReadConnection> seen;
  for (const ConnectionSpec& c : spec.connections) {
    const Endpoint from = plan.ResolveEndpoint(c.from, c.place);
    const Endpoint to = plan.ResolveEndpoint(c.to, c.place);
    // Warns before the checks below. A faulty first copy throws before any repeat of it is read.
    WarnRepeatedConnection(plan, spec.label, {from, to, c.place}, seen);
    // ResolveEndpoint returns a bare source name as a source endpoint, which cannot take a signal.
    if (to.source >= 0) throw Error(c.place + ": " + c.to + " is a source; a connection must end at an input");
    InstanceNode& dst = *plan.instances[static_cast<size_t>(to.instance)];
    const tqhostlib::PinInfo& dp = dst.pins().pin(to.pin);
    // A source needs no pin checks; only an instance's pin must be an audio output.
    if (from.instance >= 0) {
      InstanceNode& src = *plan.instances[static_cast<size_t>(from.instance)];
      const tqhostlib::PinInfo& sp = src.pins().pin(from.pin);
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
    // The feed's index within dst.feeds. It stays valid because feeds are not added after
    // BuildInstances.
    const int feed_index = static_cast<int>(&feed - dst.feeds.data());
    feed.ups.push_back(from);
    // Each upstream records (instance, feed) so that status and samples can reach the inputs it
    // feeds.
    if (from.source >= 0) {
      plan.sources[static_cast<size_t>(from.source)]->subscribers.push_back({to.instance, feed_index});
    } else {
      InstanceNode& src = *plan.instances[static_cast<size_t>(from.instance)];
      src.subscribers[static_cast<size_t>(src.output_index[static_cast<size_t>(from.pin)])].push_back(
          {to.instance, feed_index});
    }
  }
}

void BuildSettings(PatchPlan& plan, const PatchSpec& spec) {
  // spec.instances[n] matches plan.instances[n] because BuildInstances pushes in spec order.
  for (size_t n = 0; n < spec.instances.size(); ++n) {
    const InstanceSpec& is = spec.instances[n];
    InstanceNode& node = *plan.instances[n];
    tqhostlib::Instance& p = node.pins();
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
        if (!warning.empty()) plan.warnings.push_back(place + ": " + warning);
        return v;
      } catch (const Error& err) {
        throw Error(place + ": " + err.what());
      }
    };
    auto constant_feed = [&](int32_t pin, const std::string& place) -> Feed& {
      Feed& f = FeedFor(node, pin, place);
      if (f.connected()) {
        throw Error(place + ": " + node.name + "." + PinLabel(p, pin) +
                    " is fed by a connection; it cannot also be set");
      }
      return f;
    };
    // Keeps the first place that set each pin, for the message.
    std::map<int32_t, std::string> set_at;  // pin -> the place that set it
    for (const Setting& s : is.settings) {
      const int32_t pin = pin_of(s.pin, s.place);
      const auto earlier = set_at.emplace(pin, s.place);
      // With later_settings_win, a repeat is accepted. An audio pin's base is overwritten, and a
      // non-audio pin's values are kept in order in node.values.
      if (!earlier.second && !spec.later_settings_win) {
        throw Error(s.place + ": " + node.name + "." + PinLabel(p, pin) + " is already set by " +
                    WithinFile(spec.label, earlier.first->second) + "; set each pin once");
      }
      const double v = value_of(pin, s.value, s.place);
      // An audio input set to a value becomes a constant feed; any other pin becomes a setting
      // passed at the start.
      if (p.pin(pin).is_audio()) {
        Feed& f = constant_feed(pin, s.place);
        f.base = v;
      } else {
        node.values.push_back({pin, v});
      }
    }
    for (const TimedSetting& t : is.at) {
      const int32_t pin = pin_of(t.pin, t.place);
      const int64_t clock = ParseTime(t.time, plan.rate, t.place);
      const double v = value_of(pin, t.value, t.place);
      // Still stored after the warning; it simply never comes into effect.
      if (clock >= plan.total) WarnOnce(plan, t.place + ": " + t.time + " is after the end of the render");
      if (p.pin(pin).is_audio()) {
        Change c;
        c.clock = clock;
        c.value = v;
        // Appended in file order and sorted by clock after all settings are read.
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
      // Ramp ends are read as plain sample values or volts, not through the pin's parser, so they
      // get no range warning.
      if (!ParseSampleValue(rt.from, &c.value) || !ParseSampleValue(rt.to, &c.to)) {
        throw Error(r.place + ": ramp values are sample values (0.5) or volts (5V), not \"" + rt.from + "\" .. \"" +
                    rt.to + "\"");
      }
      c.clock = ParseTime(rt.t0, plan.rate, r.place);
      c.end = ParseTime(rt.t1, plan.rate, r.place);
      // A ramp of zero or negative length is refused.
      if (c.end <= c.clock) throw Error(r.place + ": the ramp must end after it starts");
      // A ramp that starts in the render but ends after it only warns, and stops wherever the
      // render ends.
      if (c.clock >= plan.total) {
        WarnOnce(plan, r.place + ": the ramp starts at " + rt.t0 + ", after the end of the render");
      } else if (c.end > plan.total) {
        WarnOnce(plan, r.place + ": the ramp ends at " + rt.t1 + ", after the end of the render; it stops short of " +
                           rt.to);
      }
      constant_feed(pin, r.place).changes.push_back(c);
    }
    for (Feed& f : node.feeds) {
      // A stable sort keeps file order among changes at the same clock, so steps and ramps stamped
      // together apply as written.
      std::stable_sort(f.changes.begin(), f.changes.end(),
                       [](const Change& a, const Change& b) { return a.clock < b.clock; });
    }
    std::stable_sort(node.timed_values.begin(), node.timed_values.end(),
                     [](const TimedValue& a, const TimedValue& b) {
                       return a.clock < b.clock;
                     });
  }
}

// `all_of` runs as one instance per channel, or as itself alone: each of its
// output pins goes to a file of its own, one channel per instance.
void AddAllOutputs(PatchPlan& plan, const PatchSpec& spec, const std::vector<std::string>& all_of,
                   std::vector<OutputSpec>& outs) {
  if (all_of.empty()) return;
  // The first instance's output pins stand for all copies. Each file takes one channel per named
  // instance, written as "name.<pin number>".
  InstanceNode& node = *plan.instances.at(static_cast<size_t>(plan.FindInstance(all_of[0])));
  for (int32_t pin : node.outputs) {
    OutputSpec o;
    o.file = spec.all_outputs_prefix + FileSafe(PinLabel(node.pins(), pin)) + DefaultExtensionFor(spec.format);
    for (const std::string& name : all_of) o.channels.push_back(name + "." + std::to_string(pin));
    o.place = "--out";
    outs.push_back(o);
  }
}

// The sample format of one output: its own, else the patch's default where
// the container takes a sample type (a compressed one takes none). `key`
// names where the user wrote it, for messages.
SampleFormat OutputSampleFormat(const PatchSpec& spec, const OutputSpec& o, bool stream, std::string& key) {
  const bool cli = spec.label == "render";
  key = cli ? "--format" : "\"format\"";
  if (!o.format.empty()) return ParseFormat(o.format);
  // Only a patch-file output can fall back to Default. Command-line outputs without their own
  // format always take the --format value.
  if (!cli && !TakesSampleFormat(o.file, stream)) return SampleFormat::Default;
  return ParseFormat(spec.format);
}

// Refuses an output that writes what an earlier one writes: the same file in
// another spelling ("o.wav", "./o.wav", a full path, a link to it), or
// standard output twice.
void CheckWrittenOnce(const std::vector<OutputPlan>& earlier, const OutputPlan& out, const std::string& place) {
  for (const OutputPlan& e : earlier) {
    // Only outputs planned earlier are compared, so the second of two writers of one destination
    // is the one refused.
    if (SameDestination(e.target, out.target)) {
      const std::string also = e.file == out.file ? "" : " (as " + e.file + ")";
      throw Error(place + ": " + out.file + " is written twice" + also);
    }
  }
}

void BuildOutputs(PatchPlan& plan, const PatchSpec& spec, const std::vector<std::string>& all_outputs_instances) {
  // A copy, so the outputs added by AddAllOutputs leave `spec` unchanged.
  std::vector<OutputSpec> outs = spec.outputs;
  AddAllOutputs(plan, spec, all_outputs_instances, outs);
  for (const OutputSpec& o : outs) {
    OutputPlan out;
    out.file = o.file;
    try {
      out.target = ResolveOutput(o.file);
      const bool stream = out.target.kind == OutputTarget::Kind::Stream;
      std::string key;
      const SampleFormat format = OutputSampleFormat(spec, o, stream, key);
      out.format = ChooseFileFormat(o.file, format, stream, key);
      CheckChannelCount(o.file, out.format, static_cast<int>(o.channels.size()));
      if (!stream) {
        // Only file targets are sized for the render's length; streams skip it.
        out.format = SizedForLength(o.file, out.format, plan.rate, static_cast<int>(o.channels.size()), plan.total);
      }
    } catch (const Error& err) {
      throw Error(o.place + ": " + err.what());
    }
    CheckWrittenOnce(plan.outputs, out, o.place);
    for (const auto& src : plan.sources) {
      // Writing over an input file while it is being read is refused.
      if (src->spec.kind == SourceKind::File && SameFile(out.target, src->spec.path)) {
        throw Error(o.place + ": " + o.file + " is also an input (" + src->spec.path +
                    "); write to another file and rename it afterwards");
      }
    }
    const bool to_stdout = out.target.path == "-";
    // A second output to standard output is refused here, after CheckWrittenOnce has compared
    // targets.
    if (to_stdout && plan.writes_stdout) throw Error(o.place + ": only one output can go to standard output");
    if (to_stdout) plan.writes_stdout = true;
    for (const std::string& ch : o.channels) {
      const Endpoint e = plan.ResolveEndpoint(ch, o.place);
      // A source endpoint goes straight into the file. An instance endpoint must be an audio
      // output.
      if (e.instance >= 0) {
        const tqhostlib::PinInfo& p = plan.instances[static_cast<size_t>(e.instance)]->pins().pin(e.pin);
        if (!p.is_output() || !p.is_audio()) {
          throw Error(o.place + ": " + ch + " is not an audio output; outputs here: " +
                      PinLabels(plan.instances[static_cast<size_t>(e.instance)]->pins(), PinRole::Output));
        }
      }
      out.channels.push_back(e);
    }
    plan.outputs.push_back(out);
  }
  // Warns only when the patch listed outputs and the list is empty, not when it named none.
  if (spec.outputs_listed && plan.outputs.empty()) {
    plan.warnings.push_back(spec.label + ": outputs: the list is empty, so the run writes no file; name one, e.g. "
                            "{\"file\": \"out.wav\", \"channels\": [\"mix.Output\"]}");
  }
}

}  // namespace

PatchPlan::~PatchPlan() {
  // Instances close before their libraries unload.
  instances.clear();
  libraries.clear();
}

int PatchPlan::FindInstance(const std::string& name) const {
  for (size_t i = 0; i < instances.size(); ++i) {
    if (instances[i]->name == name) return static_cast<int>(i);
  }
  return -1;
}

Endpoint PatchPlan::ResolveEndpoint(const std::string& text, const std::string& place) const {
  Endpoint e;
  const size_t dot = text.find('.');
  // The name runs up to the first dot, or is the whole text when there is none.
  const std::string name = text.substr(0, dot);
  // Sources are searched first, so a source hides an instance of the same name.
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i]->name != name) continue;
    if (dot != std::string::npos) throw Error(place + ": " + name + " is a source and has no pins");
    e.source = static_cast<int>(i);
    return e;
  }
  e.instance = FindInstance(name);
  // A name missing as written but present as channel 1 belongs to an instance run once per
  // channel.
  if (e.instance < 0 && FindInstance(ChannelName(name, 1)) >= 0) {
    throw Error(place + ": " + name + " runs once per channel of a file with several channels (" +
                ChannelName(name, 1) + ", " + ChannelName(name, 2) + "...); name one, or pick one channel as FILE:N");
  }
  if (e.instance < 0) {
    std::vector<std::string> names;
    for (const auto& s : sources) names.push_back(s->name);
    for (const auto& n : instances) names.push_back(n->name);
    std::string all;
    // Joins every source and instance name, comma-separated, for the message.
    for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
    const std::string nearest = NearestMatch(name, names);
    throw Error(place + ": no source or instance \"" + name + "\"; there are: " + all +
                (nearest.empty() ? "" : "; did you mean " + nearest + "?"));
  }
  // A bare instance name is refused: outputs and connections need a pin.
  if (dot == std::string::npos) throw Error(place + ": name a pin of " + name + ", e.g. " + name + ".Output");
  InstanceNode& node = *instances[static_cast<size_t>(e.instance)];
  try {
    e.pin = ResolvePin(node.pins(), node.name, text.substr(dot + 1), PinRole::Any);
  } catch (const Error& err) {
    throw Error(place + ": " + err.what());
  }
  return e;
}

std::unique_ptr<PatchPlan> PlanPatch(const PatchSpec& spec, const std::string& modules_dir, bool checks) {
  auto plan = std::make_unique<PatchPlan>();
  // Parsed first, because BuildSources sizes each source buffer with plan.block.max.
  plan->block = ParseBlock(spec.block, PlaceOf(spec, spec.block_place, "block"));
  BuildSources(*plan, spec);
  // Files are open now, so their channel counts are known.
  const ChannelExpansion wide = ExpandChannels(spec, SourceChannels(*plan));
  SplitSourceChannels(*plan, wide);
  BuildInstances(*plan, wide.spec, modules_dir, checks);
  // instance_channel is indexed like wide.spec.instances, which BuildInstances followed.
  for (size_t i = 0; i < plan->instances.size(); ++i) plan->instances[i]->channel = wide.instance_channel[i];
  BuildConnections(*plan, wide.spec);
  BuildSettings(*plan, wide.spec);
  // CloseLoops runs once connections and settings are in place.
  CloseLoops(*plan, wide.spec);
  // PlanSchedule runs after the loop lines exist.
  plan->schedule = PlanSchedule(*plan);
  // Outputs come last: they resolve endpoints against the final instances and may add files for
  // every output of an instance.
  BuildOutputs(*plan, wide.spec, wide.all_outputs_instances);
  return plan;
}

}  // namespace tqhostcli
