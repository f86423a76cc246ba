// Counting the heap allocations a module makes while the host calls it.
#pragma once

#include <stdint.h>

#include <string>

namespace tqhostlib {

// The host library cannot see a module's allocations by itself: a program
// that replaces the allocation functions (the test support does, on Linux)
// calls NoteAllocation() from each of them. Instance then counts what happens
// on the calling thread inside a process or event call, leaving out what the
// host callback itself allocates.
void NoteAllocation();

// True when allocations reach NoteAllocation, found by allocating once.
bool AllocationsCounted();

// Declares how many allocations one pin change of module `name` may make (a
// delay line resized for a new setting). Instances whose configuration leaves
// the number open take it from here; undeclared modules may make none.
void DeclarePinChangeAllocations(const std::string& name, int32_t count);
int32_t DeclaredPinChangeAllocations(const std::string& name);

// Counts the allocations made on this thread from construction on.
class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  int64_t made() const;

 private:
  bool was_counting_;
  int64_t start_;
};

// The allocations `call` makes on this thread.
template <class F>
int64_t AllocationsOf(F&& call) {
  const AllocationCount count;
  call();
  return count.made();
}

// Stops counting on this thread for its lifetime (the host's own work).
class AllocationPause {
 public:
  AllocationPause();
  ~AllocationPause();
  AllocationPause(const AllocationPause&) = delete;
  AllocationPause& operator=(const AllocationPause&) = delete;

 private:
  bool was_counting_;
};

}  // namespace tqhostlib
