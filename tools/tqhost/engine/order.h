// The order instances run in, and how status passes from outputs to the inputs they feed.
#pragma once

#include <stdint.h>

#include <vector>

#include "engine/patch_plan.h"

namespace tqhostcli {

// The instances so that each comes after every instance that feeds it;
// throws Error naming a connection of a cycle.
std::vector<int> WiringOrder(const PatchPlan& plan, const PatchSpec& spec);

// The status an endpoint now carries: ST_STREAMING or ST_STATIC.
int32_t EndpointStatus(const PatchPlan& plan, const Endpoint& e);

// The status an input starts with: the strongest of what feeds it, or
// streaming for a constant that ramps from clock 0.
int32_t InitialStatus(const PatchPlan& plan, const Feed& feed);

// The endpoint `from` reports `status` at `clock`: records it and posts the
// combined status of every input it feeds to the open instances downstream,
// never before their next block. A one-off report passes on as one-off.
void PassStatus(PatchPlan& plan, const Endpoint& from, uint32_t clock, int32_t status);

}  // namespace tqhostcli
