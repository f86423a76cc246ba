// Counting and refusing the heap allocations a module makes while a host or a test drives it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace tqhostlib {

// The host library cannot see allocations by itself. A program that links
// the allocation interposer (the tq_alloc_interposer library: the test kit,
// the validator, tqhost and the benchmarks do) has its allocation functions
// replaced, and they report here. Everything below answers zero or does
// nothing in a program without it, and where the interposer cannot reach the
// allocator:
// - Windows: a module DLL carries its own static runtime, whose allocations
//   no replacement in the host program can see;
// - AddressSanitizer and ThreadSanitizer builds: the sanitizer owns malloc,
//   so only the refusal of nothrow operator new (AllocationRefusal) remains.

// True when allocations reach the counters, found by allocating once.
bool AllocationsCounted();

// Blocks the whole process holds: successful allocations minus frees since
// the program started (0 without the interposer). Only differences between
// two readings mean anything. Any thread.
int64_t LiveAllocations();

// Declares how many allocations one pin change of module `name` may make (a
// delay line resized for a new setting). Instances whose configuration leaves
// the number open take it from here; undeclared modules may make none.
void DeclarePinChangeAllocations(const std::string& name, int32_t count);
int32_t DeclaredPinChangeAllocations(const std::string& name);

// Counts every allocation made on this thread from construction on
// (attempts, whether or not they succeed). Nests; scope-bound to one thread.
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

// Stops AllocationCount on this thread for its lifetime (the host's own work
// inside a module's call).
class AllocationPause {
 public:
  AllocationPause();
  ~AllocationPause();
  AllocationPause(const AllocationPause&) = delete;
  AllocationPause& operator=(const AllocationPause&) = delete;

 private:
  bool was_counting_;
};

// The executable code of chosen loaded libraries, read from the loader's
// list when made (a library loaded later is not in it). A fixed table, so
// that the replaced allocation functions can test an address without
// allocating. Empty on Windows.
class CodeRanges {
 public:
  // The library (or program) whose code holds `address`, such as a module's
  // entry point.
  static CodeRanges LibraryHolding(const void* address);
  // Every loaded library whose path contains `folder` (the modules' folder).
  static CodeRanges LibrariesUnder(const std::string& folder);

  bool contains(const void* address) const;
  bool empty() const { return count_ == 0; }

 private:
  friend struct CodeRangesReader;  // fills the table from the loader's list
  struct Range {
    uintptr_t begin;
    uintptr_t end;
  };
  static constexpr int kMaxRanges = 64;

  Range ranges_[kMaxRanges] = {};
  int count_ = 0;
};

// Counts the allocations made on this thread, from construction on, whose
// caller lies in `code`: how many (attempts), and the bytes they still hold
// (a release of such a block, on this thread and while any count of this kind
// is open, subtracts its size; up to 256 blocks are followed). `code` must
// outlive the count. Nests; scope-bound to one thread.
class ModuleAllocationCount {
 public:
  explicit ModuleAllocationCount(const CodeRanges& code);
  ~ModuleAllocationCount();
  ModuleAllocationCount(const ModuleAllocationCount&) = delete;
  ModuleAllocationCount& operator=(const ModuleAllocationCount&) = delete;
  int64_t blocks() const;
  int64_t bytes() const;

 private:
  const CodeRanges* was_code_;
  int64_t was_blocks_;
  int64_t was_bytes_;
};

// While it lives, allocations on this thread whose size lies in
// [smallest, largest] fail, in the forms that report a failure by their
// result (malloc, calloc, realloc, the aligned forms and nothrow operator
// new), so that a test can show a module's answer to a lack of memory. The
// throwing operator new is left alone: the host's containers keep working.
// Not nested; scope-bound to one thread.
class AllocationRefusal {
 public:
  AllocationRefusal(size_t smallest, size_t largest);
  ~AllocationRefusal();
  AllocationRefusal(const AllocationRefusal&) = delete;
  AllocationRefusal& operator=(const AllocationRefusal&) = delete;
  // How many allocations were refused so far.
  int refused() const;
};

// The interposer's side: called only by the replaced allocation functions,
// from any thread, before anything else of the program may have run. None of
// them allocates.
namespace interposer {
// True when an allocation of `size` on this thread is to fail.
bool Refuses(size_t size);
// A block handed out (`block` null when it could not be had), with the
// return address of the allocation function's caller.
void Allocated(const void* block, size_t size, const void* caller);
// realloc: `old_block` (may be null) became `block` (null when it failed or
// when a zero size freed it).
void Reallocated(const void* old_block, const void* block, size_t size, const void* caller);
// A block taken back (not null).
void Released(const void* block);
}  // namespace interposer

}  // namespace tqhostlib
