// Replaces malloc and operator new in the validating executable to count allocations from process functions and live blocks.
// Linked only into executables; AddressSanitizer and ThreadSanitizer builds keep their own replacements.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TQ_NO_ALLOC_HOOK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Defining the macro here drops everything below, so the sanitizer's own malloc and operator new
// stay in force and AllocationCountingAvailable answers false.
#define TQ_NO_ALLOC_HOOK 1
#endif

#if !defined(TQ_NO_ALLOC_HOOK) && defined(__linux__)
#include <errno.h>
#include <stddef.h>

#include <new>

extern "C" {
// glibc's internal allocator entry points; the replacements call these to reach the real allocator
// instead of calling themselves again.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace tqvalidate {
// Defined in alloc_count.cpp; the replacements only report to them.
extern bool g_alloc_hook_installed;
void NoteAllocation(const void* caller);
void NoteBlockAllocated();
void NoteBlockFreed();
}  // namespace tqvalidate

namespace {
// A static object whose constructor marks the hook as present; it exists only when this file
// compiles its replacements, so otherwise g_alloc_hook_installed stays false.
struct Installed {
  Installed() { tqvalidate::g_alloc_hook_installed = true; }
} g_installed;

// Keeps the count of live blocks for the leak check.
void* Allocated(void* p) {
  // A failed allocation (null) is not counted as live, so LiveAllocations tracks blocks actually
  // held.
  if (p != nullptr) tqvalidate::NoteBlockAllocated();
  return p;
}

void Free(void* p) {
  // free(nullptr) and delete of null leave the live count alone, since no block was counted for
  // them.
  if (p == nullptr) return;
  tqvalidate::NoteBlockFreed();
  __libc_free(p);
}

void* NewOrThrow(size_t n, size_t align, const void* caller) {
  // The attempt is counted before allocating, so a call that then fails and throws still counts
  // against the caller's library.
  tqvalidate::NoteAllocation(caller);
  // A zero-size new must still return a distinct non-null pointer; asking for one byte gives that.
  if (n == 0) n = 1;
  // Alignments above max_align_t, e.g. 64 from aligned new, go to memalign; plain new passes 0 and
  // takes malloc.
  void* p = Allocated(align > alignof(max_align_t) ? __libc_memalign(align, n) : __libc_malloc(n));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

// The return address lies in the code that called the replacement; NoteAllocation checks which
// library holds it. Operator new passes its own caller's address into NewOrThrow, so the helper's
// frame never counts.
#define TQ_CALLER __builtin_return_address(0)

extern "C" {
void* malloc(size_t n) {
  tqvalidate::NoteAllocation(TQ_CALLER);
  return Allocated(__libc_malloc(n));
}
void* calloc(size_t n, size_t size) {
  tqvalidate::NoteAllocation(TQ_CALLER);
  return Allocated(__libc_calloc(n, size));
}
void* realloc(void* p, size_t n) {
  tqvalidate::NoteAllocation(TQ_CALLER);
  // realloc counts as an allocation attempt even when it shrinks or frees.
  void* q = __libc_realloc(p, n);
  // A new block from nothing, or a block freed by a zero size; moving one keeps the count.
  if (p == nullptr && q != nullptr) tqvalidate::NoteBlockAllocated();
  if (p != nullptr && q == nullptr && n == 0) tqvalidate::NoteBlockFreed();
  return q;
}
void free(void* p) { Free(p); }
void* aligned_alloc(size_t align, size_t n) {
  tqvalidate::NoteAllocation(TQ_CALLER);
  return Allocated(__libc_memalign(align, n));
}
void* memalign(size_t align, size_t n) {
  tqvalidate::NoteAllocation(TQ_CALLER);
  return Allocated(__libc_memalign(align, n));
}
// Returns the error code instead of setting errno, and leaves *out untouched on failure.
int posix_memalign(void** out, size_t align, size_t n) {
  tqvalidate::NoteAllocation(TQ_CALLER);
  void* p = Allocated(__libc_memalign(align, n));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}

// Alignment 0 makes NewOrThrow take malloc.
void* operator new(size_t n) { return NewOrThrow(n, 0, TQ_CALLER); }
void* operator new[](size_t n) { return NewOrThrow(n, 0, TQ_CALLER); }
void* operator new(size_t n, std::align_val_t a) { return NewOrThrow(n, static_cast<size_t>(a), TQ_CALLER); }
void* operator new[](size_t n, std::align_val_t a) { return NewOrThrow(n, static_cast<size_t>(a), TQ_CALLER); }
// The nothrow forms return null on failure instead of throwing, with the same one-byte minimum.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  tqvalidate::NoteAllocation(TQ_CALLER);
  return Allocated(__libc_malloc(n == 0 ? 1 : n));
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  tqvalidate::NoteAllocation(TQ_CALLER);
  return Allocated(__libc_malloc(n == 0 ? 1 : n));
}
// Every delete form, sized or aligned, ends in Free; the size and alignment arguments are ignored,
// as __libc_free releases blocks from both malloc and memalign.
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
#endif
