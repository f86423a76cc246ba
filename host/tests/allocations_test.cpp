// The allocation interposer and its counters: counts by the caller's code, bytes held, live blocks, refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tqhost/allocations.h"

namespace {

// Through volatile pointers, so that the compiler cannot drop a pair.
void* (*volatile g_malloc)(size_t) = std::malloc;
void* (*volatile g_realloc)(void*, size_t) = std::realloc;
void (*volatile g_free)(void*) = std::free;

// Code of this program, whose calls to malloc below count.
void AnchorInThisProgram() {}

TEST(Allocations, CountsBlocksAndBytesOfTheChosenCodeOnly) {
  if (!tqhostlib::AllocationsCounted()) GTEST_SKIP() << "allocations are not counted in this program";
  const tqhostlib::CodeRanges here = tqhostlib::CodeRanges::LibraryHolding(reinterpret_cast<void*>(&AnchorInThisProgram));
  ASSERT_FALSE(here.empty());
  EXPECT_TRUE(here.contains(reinterpret_cast<void*>(&AnchorInThisProgram)));
  const tqhostlib::CodeRanges elsewhere = tqhostlib::CodeRanges::LibrariesUnder("/no/such/folder/");
  EXPECT_TRUE(elsewhere.empty());

  // Readings are kept and checked at the end: this program's test code
  // (the assertions too) counts while the count is open.
  int64_t blocks[4];
  int64_t bytes[5];
  int64_t inner_blocks = 0;
  {
    const tqhostlib::ModuleAllocationCount count(here);
    void* a = g_malloc(100);
    void* b = g_malloc(28);
    blocks[0] = count.blocks();
    bytes[0] = count.bytes();
    g_free(a);
    bytes[1] = count.bytes();
    b = g_realloc(b, 50);
    blocks[1] = count.blocks();
    bytes[2] = count.bytes();
    {
      const tqhostlib::ModuleAllocationCount none(elsewhere);
      void* c = g_malloc(10);
      inner_blocks = none.blocks();
      g_free(c);
    }
    blocks[2] = count.blocks();
    bytes[3] = count.bytes();
    g_free(b);
    blocks[3] = count.blocks();
    bytes[4] = count.bytes();
  }
  EXPECT_EQ(blocks[0], 2);
  EXPECT_EQ(bytes[0], 128);
  EXPECT_EQ(bytes[1], 28);  // a release of a counted block subtracts it
  EXPECT_EQ(blocks[1], 3);
  EXPECT_EQ(bytes[2], 50);  // the moved or grown block replaces the old one
  EXPECT_EQ(inner_blocks, 0);
  EXPECT_EQ(blocks[2], 3);  // the outer count resumes where it stood
  EXPECT_EQ(bytes[3], 50);
  EXPECT_EQ(blocks[3], 3);
  EXPECT_EQ(bytes[4], 0);
}

TEST(Allocations, LiveBlocksFollowAllocationAndRelease) {
  if (!tqhostlib::AllocationsCounted()) GTEST_SKIP() << "allocations are not counted in this program";
  const int64_t before = tqhostlib::LiveAllocations();
  void* a = g_malloc(16);
  EXPECT_EQ(tqhostlib::LiveAllocations() - before, 1);
  g_free(a);
  EXPECT_EQ(tqhostlib::LiveAllocations() - before, 0);
}

#if !defined(_WIN32)
// Refusals reach nothrow operator new in every Linux build (with the
// sanitizers too), and malloc where the interposer owns it.
TEST(Allocations, RefusesSizesInTheRangeOnly) {
  {
    const tqhostlib::AllocationRefusal refusal(1000, 2000);
    void* refused = ::operator new[](1500, std::nothrow);
    void* granted = ::operator new[](2001, std::nothrow);
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(granted, nullptr);
    EXPECT_EQ(refusal.refused(), 1);
    ::operator delete[](granted);
    if (tqhostlib::AllocationsCounted()) {
      EXPECT_EQ(g_malloc(1000), nullptr);
      EXPECT_EQ(refusal.refused(), 2);
    }
  }
  void* after = ::operator new[](1500, std::nothrow);  // the refusal has ended
  EXPECT_NE(after, nullptr);
  ::operator delete[](after);
}
#endif

}  // namespace
