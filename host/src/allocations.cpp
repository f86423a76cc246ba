// Allocation counting per thread, the self-test that finds whether it works, and the declared allowances.
#include "tqhost/allocations.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace tqhostlib {

namespace {

// Plain thread-locals without constructors: the replaced allocation
// functions reach them before anything else of the program has run.
thread_local bool t_counting = false;
thread_local int64_t t_count = 0;

std::mutex g_declared_mutex;
std::map<std::string, int32_t>& Declared() {
  static std::map<std::string, int32_t> declared;
  return declared;
}

bool AllocationReachesUs() {
#if defined(_WIN32)
  // A module DLL carries its own static runtime, whose allocations no
  // replacement in the host program can see.
  return false;
#else
  // Through a volatile pointer, so that the compiler cannot drop the pair.
  void* (*volatile allocate)(size_t) = std::malloc;
  AllocationCount count;
  void* block = allocate(16);
  std::free(block);
  return count.made() > 0;
#endif
}

}  // namespace

void NoteAllocation() {
  if (t_counting) ++t_count;
}

bool AllocationsCounted() {
  static const bool counted = AllocationReachesUs();
  return counted;
}

void DeclarePinChangeAllocations(const std::string& name, int32_t count) {
  std::lock_guard<std::mutex> lock(g_declared_mutex);
  Declared()[name] = count;
}

int32_t DeclaredPinChangeAllocations(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_declared_mutex);
  const auto it = Declared().find(name);
  return it == Declared().end() ? 0 : it->second;
}

AllocationCount::AllocationCount() : was_counting_(t_counting), start_(t_count) { t_counting = true; }

AllocationCount::~AllocationCount() { t_counting = was_counting_; }

int64_t AllocationCount::made() const { return t_count - start_; }

AllocationPause::AllocationPause() : was_counting_(t_counting) { t_counting = false; }

AllocationPause::~AllocationPause() { t_counting = was_counting_; }

}  // namespace tqhostlib
