// Allocation counting in test programs: the replaced allocation functions and the modules' allowances.
#pragma once

namespace tqtest {

// Makes every hosted instance of this program check the allocations of its
// module (on Linux, where this program's allocation functions replace the C
// library's; a Windows module DLL has its own runtime, so not there) and
// declares the allocations each module's contract allows on a pin change.
void WatchAllocations();

}  // namespace tqtest
