// Channel expansion: a patch whose sources carry several channels, rewritten as one instance per channel.
#pragma once

#include <string>
#include <vector>

#include "patch.h"

namespace tqhostcli {

// The name of channel `channel` (from 1) of a source or an instance: "in1:2", "fold:2".
std::string ChannelName(const std::string& name, int channel);

// A patch with one instance per channel, and where each part came from.
struct ChannelExpansion {
  PatchSpec spec;
  // Parallel to spec.sources: the index of the source as written, and the
  // channel it carries (from 1), or 0 for a source left as it was.
  std::vector<size_t> source_origin;
  std::vector<int> source_channel;
  // Parallel to spec.instances: the channel the instance runs (from 1), or 0.
  std::vector<int> instance_channel;
  // The instances whose outputs spec.all_outputs_of writes, one per channel.
  std::vector<std::string> all_outputs_instances;
};

// Rewrites `spec` so that each source with several channels (source_channels[i]
// > 1, parallel to spec.sources) becomes one source per channel, named
// "<source>:k". An instance fed by such a source, directly or through other
// instances, runs as that many instances "<name>:1".."<name>:N", each set as
// the instance was written, instance k fed channel k; a one-channel source
// or instance feeds every one of them. An output endpoint of an expanded
// instance or source gives its file one channel per channel, in order.
// Throws Error, naming the place and the counts, when an instance would be
// fed two different channel counts. Names that match nothing are left for
// the planner to report.
ChannelExpansion ExpandChannels(const PatchSpec& spec, const std::vector<int>& source_channels);

}  // namespace tqhostcli
