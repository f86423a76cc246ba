// The one set of replaced allocation functions: each reports to the host library's counters (tqhost/allocations.h).
//
// Linked into test programs, the validator, tqhost and the benchmarks (the
// library's link option keeps this file in every program that links it).
// Module libraries are loaded into such a program and resolve malloc and
// operator new to these definitions, so the counters see the modules'
// allocations with their callers.
// - Linux: every C allocation function and every operator new and delete.
//   Blocks come from the C library's own allocator (__libc_malloc and its
//   kin), so any of them may be freed by any release function.
// - AddressSanitizer and ThreadSanitizer builds: the sanitizer replaces malloc
//   and checks the pairs of new and delete itself; only nothrow operator new
//   is replaced, to refuse on request, and it forwards to the sanitizer's
//   throwing form, so the pairs it checks stay its own.
// - Windows: nothing is replaced (a module DLL allocates from its own runtime).
#include <errno.h>
#include <stddef.h>

#include <new>

#include "tqhost/allocations.h"

// Named by the library's link option, so that the linker always takes this file.
extern "C" {
extern const int tq_allocation_interposer;
const int tq_allocation_interposer = 1;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TQ_SANITIZER_OWNS_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TQ_SANITIZER_OWNS_MALLOC 1
#endif

namespace hooks = tqhostlib::interposer;

#define TQ_CALLER __builtin_return_address(0)

#if defined(__linux__) && !defined(TQ_SANITIZER_OWNS_MALLOC)

extern "C" {
void* __libc_malloc(size_t) noexcept;
void* __libc_calloc(size_t, size_t) noexcept;
void* __libc_realloc(void*, size_t) noexcept;
void* __libc_memalign(size_t, size_t) noexcept;
void __libc_free(void*) noexcept;
}

namespace {

// A refused allocation fails as one the allocator could not serve; it is not
// counted, as nothing was asked of the allocator.
void* Refused() {
  errno = ENOMEM;
  return nullptr;
}

// malloc's path for every form: refused, or taken from the C library's allocator.
void* Allocate(size_t size, size_t align, const void* caller) {
  if (hooks::Refuses(size)) return Refused();
  void* block = align > alignof(max_align_t) ? __libc_memalign(align, size) : __libc_malloc(size);
  hooks::Allocated(block, size, caller);
  return block;
}

// operator new's path: never refused, throws when the allocator has nothing.
void* NewOrThrow(size_t size, size_t align, const void* caller) {
  if (size == 0) size = 1;
  void* block = align > alignof(max_align_t) ? __libc_memalign(align, size) : __libc_malloc(size);
  hooks::Allocated(block, size, caller);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void Release(void* block) {
  if (block == nullptr) return;
  hooks::Released(block);
  __libc_free(block);
}

}  // namespace

extern "C" {
void* malloc(size_t size) noexcept { return Allocate(size, 0, TQ_CALLER); }
void* calloc(size_t count, size_t size) noexcept {
  const size_t total = count * size;
  if (hooks::Refuses(total)) return Refused();
  void* block = __libc_calloc(count, size);
  hooks::Allocated(block, total, TQ_CALLER);
  return block;
}
void* realloc(void* old_block, size_t size) noexcept {
  if (size != 0 && hooks::Refuses(size)) return Refused();
  void* block = __libc_realloc(old_block, size);
  hooks::Reallocated(old_block, block, size, TQ_CALLER);
  return block;
}
void free(void* block) noexcept { Release(block); }
void* aligned_alloc(size_t align, size_t size) noexcept { return Allocate(size, align, TQ_CALLER); }
void* memalign(size_t align, size_t size) noexcept { return Allocate(size, align, TQ_CALLER); }
int posix_memalign(void** out, size_t align, size_t size) noexcept {
  void* block = Allocate(size, align, TQ_CALLER);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}
}

void* operator new(size_t n) { return NewOrThrow(n, 0, TQ_CALLER); }
void* operator new[](size_t n) { return NewOrThrow(n, 0, TQ_CALLER); }
void* operator new(size_t n, std::align_val_t a) { return NewOrThrow(n, static_cast<size_t>(a), TQ_CALLER); }
void* operator new[](size_t n, std::align_val_t a) { return NewOrThrow(n, static_cast<size_t>(a), TQ_CALLER); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n == 0 ? 1 : n, 0, TQ_CALLER); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n == 0 ? 1 : n, 0, TQ_CALLER); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n == 0 ? 1 : n, static_cast<size_t>(a), TQ_CALLER);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n == 0 ? 1 : n, static_cast<size_t>(a), TQ_CALLER);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }

#elif defined(__linux__)

namespace {
// The sanitizer's throwing form, its failure turned into a null result.
template <class New>
void* OrNull(New&& allocate) noexcept {
  try {
    return allocate();
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (hooks::Refuses(n)) return nullptr;
  return OrNull([n] { return ::operator new(n); });
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  if (hooks::Refuses(n)) return nullptr;
  return OrNull([n] { return ::operator new[](n); });
}

#endif
