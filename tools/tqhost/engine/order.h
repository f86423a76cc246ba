// How status passes from outputs to the inputs they feed.
#pragma once

#include <stdint.h>

#include "engine/patch_plan.h"

namespace tqhostcli {

// The status an endpoint now carries: ST_STREAMING or ST_STATIC (for a
// loop's delayed connection, what its line carries).
int32_t EndpointStatus(const PatchPlan& plan, const Endpoint& e);

// The strongest status of what feeds an input now: ST_STREAMING when any
// of its connections streams, else ST_STATIC.
int32_t UpsStatus(const PatchPlan& plan, const Feed& feed);

// The status an input starts with: the strongest of what feeds it, or
// streaming for a constant that ramps from clock 0.
int32_t InitialStatus(const PatchPlan& plan, const Feed& feed);

// The endpoint `from` reports `status` at `clock`: records it and posts the
// combined status of every input it feeds to the open instances downstream,
// never before their next block. A one-off report passes on as one-off.
// The lines of loops it writes hear of it one delay later (see DelayLine).
void PassStatus(PatchPlan& plan, const Endpoint& from, uint32_t clock, int32_t status);

// Passes on, in the order they came, the reports the instance made while it
// ran (InstanceNode::outbox), and empties it. Called by the thread that runs
// the block's serial part, or by the one that runs the instance's unit for
// reports that reach only that unit (see BlockRunner).
void PassReports(PatchPlan& plan, int instance);
// Passes on those that arrived in the block [start, end) of a span (see
// BlockRunner) and keeps the rest, in order. A report stamped before the
// block takes effect at its start, as it would have had it been passed on
// right after the block.
void PassReportsOfBlock(PatchPlan& plan, int instance, int64_t start, int64_t end);

}  // namespace tqhostcli
