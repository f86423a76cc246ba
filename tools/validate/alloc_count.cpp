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
std::atomic<bool> g_active{false};
void* g_library_base = nullptr;
std::atomic<int64_t> g_count{0};
std::atomic<int64_t> g_live{0};
thread_local bool t_inside = false;
}  // namespace

bool AllocationCountingAvailable() { return g_alloc_hook_installed; }

void StartCounting(const void* address_in_library) {
  Dl_info info{};
  g_library_base = dladdr(address_in_library, &info) ? info.dli_fbase : nullptr;
  g_count = 0;
  g_active = g_library_base != nullptr;
}

int64_t StopCounting() {
  g_active = false;
  return g_count;
}

int64_t LiveAllocations() { return g_live.load(std::memory_order_relaxed); }

// Called by the replacements for every block they hand out or take back.
void NoteBlockAllocated() { g_live.fetch_add(1, std::memory_order_relaxed); }
void NoteBlockFreed() { g_live.fetch_sub(1, std::memory_order_relaxed); }

// Called by every replaced allocation function with its caller's address.
void NoteAllocation(const void* caller) {
  if (!g_active.load(std::memory_order_relaxed) || t_inside) return;
  t_inside = true;
  Dl_info info{};
  if (dladdr(caller, &info) && info.dli_fbase == g_library_base) {
    ++g_count;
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
