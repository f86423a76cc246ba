// Channel expansion: a patch whose sources carry several channels, rewritten as one instance per channel.
#include "channels.h"

#include <map>

#include "error.h"

namespace tqhostcli {

namespace {

// How many channels a source or an instance carries, and the connection
// that made it so (for messages).
struct Width {
  // This is set from source_channels for a source, or grown by PropagateWidths for an instance.
  int channels = 1;
  std::string why;  // place of the connection that set `channels`
  // Only instances can be widened by propagation; a source's count is fixed.
  bool instance = false;
};

using Widths = std::map<std::string, Width>;

// This is the text before the first dot, or the whole endpoint when there is none ("in1" stays
// "in1").
std::string NodeOf(const std::string& endpoint) { return endpoint.substr(0, endpoint.find('.')); }

int ChannelsOf(const Widths& widths, const std::string& endpoint) {
  const auto it = widths.find(NodeOf(endpoint));
  // A name that is not known counts as one channel, leaving it for the planner to report.
  return it == widths.end() ? 1 : it->second.channels;
}

// "fold.Output" of channel 2 -> "fold:2.Output"; "in1" -> "in1:2".
std::string EndpointChannel(const std::string& endpoint, int channel) {
  const size_t dot = endpoint.find('.');
  if (dot == std::string::npos) return ChannelName(endpoint, channel);
  return ChannelName(endpoint.substr(0, dot), channel) + endpoint.substr(dot);
}

// The channel numbers a part of `channels` channels is rewritten as: {0}
// (left as it is) for one channel, else 1..channels.
std::vector<int> ChannelNumbers(int channels) {
  if (channels <= 1) return {0};
  std::vector<int> numbers;
  for (int k = 1; k <= channels; ++k) numbers.push_back(k);
  return numbers;
}

Widths SourceWidths(const PatchSpec& spec, const std::vector<int>& source_channels) {
  Widths widths;
  for (size_t i = 0; i < spec.sources.size(); ++i) {
    // source_channels may be shorter than spec.sources; an entry that is missing, or that is 1 or
    // less, means one channel.
    const int n = i < source_channels.size() ? source_channels[i] : 1;
    widths[spec.sources[i].name] = {n > 1 ? n : 1, spec.sources[i].place, false};
  }
  // emplace leaves an existing entry alone, so a source keeps its width when an instance has the
  // same name.
  for (const InstanceSpec& is : spec.instances) widths.emplace(is.name, Width{1, "", true});
  return widths;
}

// Carries channel counts down the connections until nothing changes. Counts
// only grow from 1, so this ends, even around a loop.
void PropagateWidths(const PatchSpec& spec, Widths& widths) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const ConnectionSpec& c : spec.connections) {
      const int from = ChannelsOf(widths, c.from);
      const auto to = widths.find(NodeOf(c.to));
      // A connection is skipped when its feeder has one channel, its target is unknown or is a
      // source, or the target already has that width.
      if (from <= 1 || to == widths.end() || !to->second.instance || to->second.channels == from) continue;
      // The target was already widened to a different count by another connection. For example,
      // fed 2 here and 4 earlier, it throws naming both places.
      if (to->second.channels > 1) {
        throw Error(c.place + ": " + to->first + " is fed " + std::to_string(from) + " channels here but " +
                    std::to_string(to->second.channels) + " by " + to->second.why +
                    "; inputs with several channels must have the same number (or pick one as FILE:N)");
      }
      // The connection's place is kept for later messages, and `changed` forces another pass so
      // the width reaches instances further downstream.
      to->second = {from, c.place, true};
      changed = true;
    }
  }
}

// A per-channel name must not clash with any source or instance as written. For example, a
// two-channel source "in1" clashes with an instance named "in1:2".
void CheckFreeName(const PatchSpec& spec, const std::string& name, const std::string& place) {
  for (const SourceEntry& s : spec.sources) {
    if (s.name == name) throw Error(place + ": " + name + " is taken; it names a channel of another source");
  }
  for (const InstanceSpec& i : spec.instances) {
    if (i.name == name) throw Error(place + ": " + name + " is taken; it names a channel of another instance");
  }
}

void ExpandSources(const PatchSpec& spec, const Widths& widths, ChannelExpansion& out) {
  for (size_t i = 0; i < spec.sources.size(); ++i) {
    const SourceEntry& s = spec.sources[i];
    for (const int k : ChannelNumbers(widths.at(s.name).channels)) {
      SourceEntry e = s;
      if (k > 0) {
        e.name = ChannelName(s.name, k);
        CheckFreeName(spec, e.name, s.place);
      }
      out.spec.sources.push_back(e);
      // These two entries map each new source back to its written index and channel.
      out.source_origin.push_back(i);
      out.source_channel.push_back(k);
    }
  }
}

void ExpandInstances(const PatchSpec& spec, const Widths& widths, ChannelExpansion& out) {
  for (const InstanceSpec& is : spec.instances) {
    for (const int k : ChannelNumbers(widths.at(is.name).channels)) {
      InstanceSpec copy = is;
      if (k > 0) {
        copy.name = ChannelName(is.name, k);
        CheckFreeName(spec, copy.name, is.place);
      }
      out.spec.instances.push_back(copy);
      out.instance_channel.push_back(k);
    }
  }
}

void ExpandConnections(const PatchSpec& spec, const Widths& widths, ChannelExpansion& out) {
  for (const ConnectionSpec& c : spec.connections) {
    const int n = ChannelsOf(widths, c.to);
    // A connection into a one-channel target is copied unchanged.
    if (n <= 1) {
      out.spec.connections.push_back(c);
      continue;
    }
    // A one-channel feeder fans out to every copy, while a wide feeder sends channel k to copy k.
    // For example, two-channel "in1" to "fold.Input" becomes "in1:1" to "fold:1.Input" and "in1:2"
    // to "fold:2.Input".
    const bool from_wide = ChannelsOf(widths, c.from) > 1;
    for (int k = 1; k <= n; ++k) {
      out.spec.connections.push_back({from_wide ? EndpointChannel(c.from, k) : c.from, EndpointChannel(c.to, k), c.place});
    }
  }
}

void ExpandOutputs(const PatchSpec& spec, const Widths& widths, ChannelExpansion& out) {
  for (const OutputSpec& o : spec.outputs) {
    OutputSpec wide = o;
    wide.channels.clear();
    for (const std::string& e : o.channels) {
      // Each endpoint is replaced by its channels in order, so a wide endpoint adds several
      // channels to the file.
      for (const int k : ChannelNumbers(ChannelsOf(widths, e))) wide.channels.push_back(k > 0 ? EndpointChannel(e, k) : e);
    }
    out.spec.outputs.push_back(wide);
  }
  if (spec.all_outputs_of.empty()) return;
  for (const int k : ChannelNumbers(ChannelsOf(widths, spec.all_outputs_of))) {
    out.all_outputs_instances.push_back(k > 0 ? ChannelName(spec.all_outputs_of, k) : spec.all_outputs_of);
  }
}

}  // namespace

std::string ChannelName(const std::string& name, int channel) { return name + ":" + std::to_string(channel); }

ChannelExpansion ExpandChannels(const PatchSpec& spec, const std::vector<int>& source_channels) {
  Widths widths = SourceWidths(spec, source_channels);
  PropagateWidths(spec, widths);
  ChannelExpansion out;
  // Copying first keeps every other field of the patch. The four lists are then cleared and
  // rebuilt.
  out.spec = spec;
  out.spec.sources.clear();
  out.spec.instances.clear();
  out.spec.connections.clear();
  out.spec.outputs.clear();
  ExpandSources(spec, widths, out);
  ExpandInstances(spec, widths, out);
  ExpandConnections(spec, widths, out);
  ExpandOutputs(spec, widths, out);
  return out;
}

}  // namespace tqhostcli
