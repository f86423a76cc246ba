// Feedback: the connections that close a loop, and the one-block delay that lets them run.
#pragma once

#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/patch_plan.h"

namespace tqhostcli {

// Chooses the connections that carry one block of delay: the back edges of a
// depth-first search that starts from the instances in the patch's order and
// follows each instance's connections in the order they are written. Each
// one becomes a DelayLine (PatchPlan::delays); its up in the reader's feed
// names the line, and the writer's output lists it instead of a subscriber.
// What is left flows one way. The choice depends only on the patch text.
void CloseLoops(PatchPlan& plan, const PatchSpec& spec);

// Called in the reader's block, before its inputs are summed: fills the
// lines that feed `feed` for the block at `clock` of `n` samples, and posts
// to the reader the status changes they carry into this block.
void ReadDelayed(PatchPlan& plan, InstanceNode& reader, Feed& feed, int64_t clock, int32_t n);

// Called in the writer's block, after it ran: keeps its outputs' samples for
// the lines they feed.
void WriteDelayed(PatchPlan& plan, const InstanceNode& writer, int64_t clock, int32_t n);

// The writer's output reported `status` at `clock`: the line's reader hears
// of it one delay later (see DelayLine).
void NoteDelayed(DelayLine& line, int64_t clock, int32_t status);
// Two samples alike bit for bit: a value held or settled is the same value,
// not merely an equal one (-0 and +0 differ, a NaN is like itself).
inline bool SameBits(float a, float b) {
  uint32_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

}  // namespace tqhostcli
