// The allocation counters the interposer reports to: per thread, per library of code, live blocks, refusals.
#include "tqhost/allocations.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#if defined(__linux__)
#include <execinfo.h>
#endif

namespace tqhostlib {

namespace {

// Plain thread-locals without constructors: the replaced allocation
// functions reach them before anything else of the program has run.
thread_local bool t_counting = false;  // AllocationCount
thread_local int64_t t_count = 0;

// ModuleAllocationCount: the code whose allocations count, and their sums.
thread_local const CodeRanges* t_code = nullptr;
thread_local int64_t t_module_blocks = 0;
thread_local int64_t t_module_bytes = 0;
// The counted blocks still held, so that their release subtracts their size
// (a module may size a line twice while it opens).
struct Held {
  const void* block;
  size_t size;
};
constexpr int kMaxHeld = 256;
thread_local Held t_held[kMaxHeld];
thread_local int t_held_count = 0;
// Set while a counted allocation is traced: the tracer allocates too.
thread_local bool t_tracing = false;

// AllocationRefusal: sizes in [t_refuse_smallest, t_refuse_largest] fail.
thread_local bool t_refusing = false;
thread_local size_t t_refuse_smallest = 0;
thread_local size_t t_refuse_largest = 0;
thread_local int t_refused = 0;

std::atomic<int64_t> g_live{0};

std::mutex g_declared_mutex;
std::map<std::string, int32_t>& Declared() {
  static std::map<std::string, int32_t> declared;
  return declared;
}

bool AllocationReachesUs() {
#if defined(_WIN32)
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

// TQ_TRACE_ALLOC=1 prints where each allocation a ModuleAllocationCount
// counts came from (to find what a validator finding means).
void TraceIfAsked() {
#if defined(__linux__)
  static const bool trace = std::getenv("TQ_TRACE_ALLOC") != nullptr;
  if (!trace) return;
  t_tracing = true;
  void* frames[16];
  backtrace_symbols_fd(frames, backtrace(frames, 16), 2);
  t_tracing = false;
#endif
}

void Hold(const void* block, size_t size) {
  if (t_held_count < kMaxHeld) t_held[t_held_count++] = {block, size};
}

void Forget(const void* block) {
  for (int i = 0; i < t_held_count; ++i) {
    if (t_held[i].block == block) {
      if (t_code != nullptr) t_module_bytes -= static_cast<int64_t>(t_held[i].size);
      t_held[i] = t_held[--t_held_count];
      return;
    }
  }
}

// One allocation attempt: the per-thread count and the module count.
void Count(const void* block, size_t size, const void* caller) {
  if (t_counting) ++t_count;
  if (t_code == nullptr || t_tracing || !t_code->contains(caller)) return;
  ++t_module_blocks;
  if (block != nullptr) {
    t_module_bytes += static_cast<int64_t>(size);
    Hold(block, size);
  }
  TraceIfAsked();
}

}  // namespace

bool AllocationsCounted() {
  static const bool counted = AllocationReachesUs();
  return counted;
}

int64_t LiveAllocations() { return g_live.load(std::memory_order_relaxed); }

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

ModuleAllocationCount::ModuleAllocationCount(const CodeRanges& code)
    : was_code_(t_code), was_blocks_(t_module_blocks), was_bytes_(t_module_bytes) {
  t_code = &code;
  t_module_blocks = 0;
  t_module_bytes = 0;
}

ModuleAllocationCount::~ModuleAllocationCount() {
  t_code = was_code_;
  t_module_blocks = was_blocks_;
  t_module_bytes = was_bytes_;
}

int64_t ModuleAllocationCount::blocks() const { return t_module_blocks; }

int64_t ModuleAllocationCount::bytes() const { return t_module_bytes; }

AllocationRefusal::AllocationRefusal(size_t smallest, size_t largest) {
  t_refuse_smallest = smallest;
  t_refuse_largest = largest;
  t_refused = 0;
  t_refusing = true;
}

AllocationRefusal::~AllocationRefusal() { t_refusing = false; }

int AllocationRefusal::refused() const { return t_refused; }

namespace interposer {

bool Refuses(size_t size) {
  if (!t_refusing || size < t_refuse_smallest || size > t_refuse_largest) return false;
  ++t_refused;
  return true;
}

void Allocated(const void* block, size_t size, const void* caller) {
  if (block != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
  Count(block, size, caller);
}

void Reallocated(const void* old_block, const void* block, size_t size, const void* caller) {
  // A new block from nothing, or a block freed by a zero size; moving one
  // keeps the live count.
  if (old_block == nullptr && block != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
  if (old_block != nullptr && block == nullptr && size == 0) g_live.fetch_sub(1, std::memory_order_relaxed);
  if (old_block != nullptr && (block != nullptr || size == 0) && t_held_count > 0) Forget(old_block);
  Count(block, size, caller);
}

void Released(const void* block) {
  g_live.fetch_sub(1, std::memory_order_relaxed);
  if (t_held_count > 0) Forget(block);
}

}  // namespace interposer

}  // namespace tqhostlib
