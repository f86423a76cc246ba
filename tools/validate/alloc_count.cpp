// The allocation counter the validator's malloc and operator new replacements report to.
#include "alloc_count.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <stdlib.h>

#include <atomic>

namespace tqvalidate {

// Set by alloc_hook.cpp's static initialiser when the replacements are linked in.
bool g_alloc_hook_installed = false;

namespace {
// Counting is per thread: a validator that drives instances on several
// threads counts each process call's allocations on the thread that makes it.
// Plain thread-locals without constructors, as the replacements reach them
// before anything else of the program has run.
thread_local bool t_active = false;
thread_local void* t_library_base = nullptr;
thread_local int64_t t_count = 0;
std::atomic<int64_t> g_live{0};
thread_local bool t_inside = false;
}  // namespace

bool AllocationCountingAvailable() { return g_alloc_hook_installed; }

void StartCounting(const void* address_in_library) {
  Dl_info info{};
  t_library_base = dladdr(address_in_library, &info) ? info.dli_fbase : nullptr;
  t_count = 0;
  t_active = t_library_base != nullptr;
}

int64_t StopCounting() {
  t_active = false;
  return t_count;
}

int64_t LiveAllocations() { return g_live.load(std::memory_order_relaxed); }

// Called by the replacements for every block they hand out or take back.
void NoteBlockAllocated() { g_live.fetch_add(1, std::memory_order_relaxed); }
void NoteBlockFreed() { g_live.fetch_sub(1, std::memory_order_relaxed); }

// Called by every replaced allocation function with its caller's address.
void NoteAllocation(const void* caller) {
  if (!t_active || t_inside) return;
  t_inside = true;
  Dl_info info{};
  if (dladdr(caller, &info) && info.dli_fbase == t_library_base) {
    ++t_count;
    // TQVALIDATE_TRACE_ALLOC=1 prints where each counted allocation came from.
    static const bool trace = getenv("TQVALIDATE_TRACE_ALLOC") != nullptr;
    if (trace) {
      void* frames[16];
      backtrace_symbols_fd(frames, backtrace(frames, 16), 2);
    }
  }
  t_inside = false;
}

}  // namespace tqvalidate
