#include "platform/heap_run.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Blocks of these sizes, each freed once so that its bin holds some.
constexpr SIZE_T kSizes[] = {1, 8, 16, 40, 100, 200, 496};
constexpr int kEach = 24;

void primeBins(HANDLE h) {
  std::vector<void*> made;
  for (SIZE_T n : kSizes)
    for (int i = 0; i < kEach; ++i) made.push_back(HeapAlloc(h, 0, n));
  for (void* p : made) ASSERT_TRUE(HeapFree(h, 0, p));
}

// Under the address checker every block is malloc's own: a run serves nothing.
bool runsServe(HANDLE h) {
  HEAP_RUN run;
  HeapRunBegin(h, &run);
  const bool serves = run.bins != nullptr;
  HeapRunEnd(&run);
  return serves;
}

}  // namespace

// A run hands out the blocks the heap's own calls would, in the same order,
// each a block the heap's calls size and free like any other; and what it
// gives back the heap's calls hand out again, last first.
TEST(HeapRun, TakesAndGivesTheBlocksTheHeapsOwnCallsWould) {
  HANDLE h = HeapCreate(0, 0, 0);
  ASSERT_NE(h, nullptr);
  if (!runsServe(h)) {
    HeapDestroy(h);
    GTEST_SKIP() << "under the address checker a run serves nothing";
  }
  primeBins(h);
  for (SIZE_T n : kSizes) {
    SCOPED_TRACE(n);
    std::vector<void*> byHeap;
    for (int i = 0; i < kEach; ++i) byHeap.push_back(HeapAlloc(h, 0, n));
    for (int i = kEach; i-- > 0;) ASSERT_TRUE(HeapFree(h, 0, byHeap[i]));

    HEAP_RUN run;
    HeapRunBegin(h, &run);
    std::vector<void*> byRun;
    for (int i = 0; i < kEach; ++i) {
      void* p = HeapRunTake(&run, n);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p, byHeap[i]);
      std::memset(p, 0x5a, n);
      byRun.push_back(p);
    }
    for (void* p : byRun) EXPECT_EQ(HeapSize(h, 0, p), n);
    // Half go back through the run, half through the heap's call.
    for (int i = kEach; i-- > 0;) {
      if (i % 2) EXPECT_TRUE(HeapRunGive(&run, byRun[i]));
      else EXPECT_TRUE(HeapFree(h, 0, byRun[i]));
    }
    HeapRunEnd(&run);
    std::vector<void*> again;
    for (int i = 0; i < kEach; ++i) again.push_back(HeapAlloc(h, 0, n));
    EXPECT_EQ(again, byRun);
    for (int i = kEach; i-- > 0;) HeapFree(h, 0, again[i]);
  }
  EXPECT_TRUE(HeapDestroy(h));
}

// What a run cannot serve inline it declines, for the caller's ordinary way:
// an empty bin, a large request, a block of another heap or a large one, a
// null block, and everything while the failure hook was armed when it began.
TEST(HeapRun, DeclinesWhatOnlyTheHeapsOwnPathsServe) {
  HANDLE h = HeapCreate(0, 0, 0);
  HANDLE other = HeapCreate(0, 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(other, nullptr);
  const bool serves = runsServe(h);
  primeBins(h);
  void* large = HeapAlloc(h, 0, 5000);
  void* foreign = HeapAlloc(other, 0, 40);
  ASSERT_NE(large, nullptr);
  ASSERT_NE(foreign, nullptr);
  {
    HEAP_RUN run;
    HeapRunBegin(h, &run);
    EXPECT_EQ(HeapRunTake(&run, 5000), nullptr);
    EXPECT_FALSE(HeapRunGive(&run, large));
    EXPECT_FALSE(HeapRunGive(&run, foreign));
    EXPECT_FALSE(HeapRunGive(&run, nullptr));
    // A bin emptied: the run declines, the heap's call carves a new block.
    std::vector<void*> taken;
    for (int i = 0; i < 4 * kEach; ++i) {
      void* p = HeapRunTake(&run, 40);
      if (!p) break;
      taken.push_back(p);
    }
    EXPECT_EQ(taken.size(), serves ? (size_t)kEach : 0u);
    for (void* p : taken) EXPECT_TRUE(HeapRunGive(&run, p));
    HeapRunEnd(&run);
  }
  {
    Platform_HeapFailNext(2);
    HEAP_RUN run;
    HeapRunBegin(h, &run);
    EXPECT_EQ(run.bins, nullptr);
    EXPECT_EQ(HeapRunTake(&run, 40), nullptr);
    // The hook sees both allocations the caller then makes its own way.
    EXPECT_EQ(HeapAlloc(h, 0, 40), nullptr);
    EXPECT_EQ(HeapAlloc(h, 0, 40), nullptr);
    void* p = HeapAlloc(h, 0, 40);
    EXPECT_NE(p, nullptr);
    EXPECT_FALSE(HeapRunGive(&run, p));
    HeapFree(h, 0, p);
    HeapRunEnd(&run);
    Platform_HeapFailNext(0);
  }
  HeapFree(h, 0, large);
  HeapFree(other, 0, foreign);
  EXPECT_TRUE(HeapDestroy(other));
  EXPECT_TRUE(HeapDestroy(h));
}

// A thread that uses more heaps than it keeps caches for drops one of them
// for each new heap, but never the one a run of its holds: the run's blocks
// stay its own while the thread churns through other heaps.
TEST(HeapRun, AThreadUsingManyHeapsKeepsTheCacheItsRunHolds) {
  // Heaps used before it, so that the run's heap's cache comes last of those
  // the thread keeps, the first to be dropped without the run.
  HANDLE earlier[3];
  for (HANDLE& e : earlier) {
    e = HeapCreate(0, 0, 0);
    ASSERT_NE(e, nullptr);
    HeapFree(e, 0, HeapAlloc(e, 0, 40));
  }
  HANDLE h = HeapCreate(0, 0, 0);
  ASSERT_NE(h, nullptr);
  const bool serves = runsServe(h);
  primeBins(h);
  HEAP_RUN run;
  HeapRunBegin(h, &run);
  std::vector<void*> mine;
  for (int round = 0; round < 3; ++round) {
    HANDLE others[6];
    for (HANDLE& o : others) {
      o = HeapCreate(0, 0, 0);
      ASSERT_NE(o, nullptr);
      void* p = HeapAlloc(o, 0, 40);
      ASSERT_NE(p, nullptr);
      HeapFree(o, 0, p);
    }
    for (int i = 0; i < 4; ++i) {
      // The bin primed before the run still serves it.
      void* p = HeapRunTake(&run, 40);
      ASSERT_EQ(p != nullptr, serves);
      if (!p) p = HeapAlloc(h, 0, 40);
      ASSERT_NE(p, nullptr);
      std::memset(p, round, 40);
      mine.push_back(p);
    }
    for (HANDLE o : others) EXPECT_TRUE(HeapDestroy(o));
  }
  for (void* p : mine) {
    EXPECT_EQ(HeapSize(h, 0, p), 40u);
    if (!HeapRunGive(&run, p)) {
      EXPECT_TRUE(HeapFree(h, 0, p));
    }
  }
  HeapRunEnd(&run);
  // The cache is still the thread's: the heap's own calls hand the blocks out again.
  void* again = HeapAlloc(h, 0, 40);
  EXPECT_NE(again, nullptr);
  HeapFree(h, 0, again);
  EXPECT_TRUE(HeapDestroy(h));
  for (HANDLE e : earlier) EXPECT_TRUE(HeapDestroy(e));
}
