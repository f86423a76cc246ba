// Replaces the C library's allocation functions in test programs so that the host library counts module allocations.
#include "tqtest/allocation_watch.h"

#include <stddef.h>

#include "tqhost/allocations.h"
#include "tqhost/module_contract.h"

// Address- and thread-checked builds keep the checker's own replacements.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TQTEST_KEEP_ALLOCATORS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TQTEST_KEEP_ALLOCATORS 1
#endif

#if defined(__linux__) && !defined(TQTEST_KEEP_ALLOCATORS)
#include <errno.h>

// Every allocation a module makes ends in one of these (operator new calls
// malloc). They are weak, so that a program that brings replacements of its
// own (the validator's tests do) keeps them; AllocationsCounted() then finds
// that nothing is counted and the checks stay off.
extern "C" {
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* block, size_t size) noexcept;
void* __libc_memalign(size_t alignment, size_t size) noexcept;

__attribute__((weak)) void* malloc(size_t size) noexcept {
  tqhostlib::NoteAllocation();
  return __libc_malloc(size);
}
__attribute__((weak)) void* calloc(size_t count, size_t size) noexcept {
  tqhostlib::NoteAllocation();
  return __libc_calloc(count, size);
}
__attribute__((weak)) void* realloc(void* block, size_t size) noexcept {
  tqhostlib::NoteAllocation();
  return __libc_realloc(block, size);
}
__attribute__((weak)) void* aligned_alloc(size_t alignment, size_t size) noexcept {
  tqhostlib::NoteAllocation();
  return __libc_memalign(alignment, size);
}
__attribute__((weak)) void* memalign(size_t alignment, size_t size) noexcept {
  tqhostlib::NoteAllocation();
  return __libc_memalign(alignment, size);
}
__attribute__((weak)) int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  tqhostlib::NoteAllocation();
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}
}
#endif

namespace tqtest {

void WatchAllocations() {
  for (const tqhostlib::ModuleContract& c : tqhostlib::ModuleContracts()) {
    if (c.pin_change_allocations > 0) tqhostlib::DeclarePinChangeAllocations(c.name, c.pin_change_allocations);
  }
}

}  // namespace tqtest
