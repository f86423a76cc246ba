// Counting the allocations a module library makes while the validator drives its process functions.
#pragma once

#include <stdint.h>

namespace tqvalidate {

// True when the running executable replaces malloc and operator new with the
// counting versions (not under AddressSanitizer, which replaces them itself).
bool AllocationCountingAvailable();
// Starts counting allocations made on the calling thread whose caller lies in
// the library that holds `address_in_library`; StopCounting, on the same
// thread, answers how many there were.
void StartCounting(const void* address_in_library);
int64_t StopCounting();
// Blocks the whole process holds: successful allocations minus frees since
// the replacements were installed (0 without them). Only differences between
// two readings mean anything.
int64_t LiveAllocations();

}  // namespace tqvalidate
