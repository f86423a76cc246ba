// Allocation checks in test programs: the modules' allowances (the counting itself is the interposer's).
#pragma once

namespace tqtest {

// Declares the allocations each module's contract allows on a pin change, so
// that every hosted instance of this program checks its module against them.
// The counts come from the allocation interposer, which tq_testing links
// (tqhost/allocations.h says where it counts).
void WatchAllocations();

}  // namespace tqtest
