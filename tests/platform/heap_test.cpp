#include "platform/heap.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

TEST(Heap, SizesAreExactAndInPlaceReallocOnlyShrinks) {
  HANDLE h = HeapCreate(0, 0, 0);
  ASSERT_NE(h, nullptr);
  void* p = HeapAlloc(h, HEAP_ZERO_MEMORY, 37);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(HeapSize(h, 0, p), 37u);
  for (int i = 0; i < 37; ++i) EXPECT_EQ(static_cast<char*>(p)[i], 0);
  EXPECT_EQ(HeapReAlloc(h, HEAP_REALLOC_IN_PLACE_ONLY, p, 40), nullptr);
  EXPECT_EQ(HeapReAlloc(h, HEAP_REALLOC_IN_PLACE_ONLY, p, 20), p);
  EXPECT_EQ(HeapSize(h, 0, p), 20u);
  std::memset(p, 0x33, 20);
  p = HeapReAlloc(h, HEAP_ZERO_MEMORY, p, 64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[19], 0x33);
  EXPECT_EQ(static_cast<unsigned char*>(p)[20], 0);
  EXPECT_TRUE(HeapFree(h, 0, p));
  EXPECT_TRUE(HeapDestroy(h));
}

TEST(Heap, DestroyFreesBlocksFromEveryThread) {
  HANDLE h = HeapCreate(0, 0, 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([h] {
      for (int i = 0; i < 1000; ++i) {
        void* p = HeapAlloc(h, 0, 16 + i);
        if (i % 2) HeapFree(h, 0, p);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_TRUE(HeapDestroy(h));  // LeakSanitizer checks that nothing stays behind
}

TEST(Heap, InjectedFailureAndLowFragmentationFlag) {
  HANDLE h = HeapCreate(0, 0, 0);
  ULONG kind = 7;
  EXPECT_TRUE(HeapQueryInformation(h, HeapCompatibilityInformation, &kind, sizeof kind, nullptr));
  EXPECT_EQ(kind, 0u);
  kind = 2;
  EXPECT_TRUE(HeapSetInformation(h, HeapCompatibilityInformation, &kind, sizeof kind));
  kind = 0;
  HeapQueryInformation(h, HeapCompatibilityInformation, &kind, sizeof kind, nullptr);
  EXPECT_EQ(kind, 2u);
  Platform_HeapFailNext(1);
  EXPECT_EQ(HeapAlloc(h, 0, 8), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
  void* p = HeapAlloc(h, 0, 8);
  EXPECT_NE(p, nullptr);
  HeapDestroy(h);
}

// ---- the per-thread cache of freed small blocks --------------------------------------

namespace {

// Every block filled with its own pattern and checked before it goes: a block
// handed out twice, or one of a destroyed heap, shows as a broken pattern (and
// to AddressSanitizer as a use after free).
struct Filled {
  unsigned char* p;
  size_t n;
  unsigned char mark;
};

Filled Take(HANDLE h, size_t n, unsigned char mark) {
  auto* p = static_cast<unsigned char*>(HeapAlloc(h, 0, n));
  EXPECT_NE(p, nullptr);
  if (p) std::memset(p, mark, n);
  return {p, p ? n : 0, mark};
}

void Give(HANDLE h, const Filled& f) {
  for (size_t i = 0; i < f.n; ++i)
    if (f.p[i] != f.mark) {
      ADD_FAILURE() << "block " << (void*)f.p << " changed at " << i;
      break;
    }
  EXPECT_TRUE(HeapFree(h, 0, f.p));
}

// Small blocks of every size class and a few large ones, freed in another order.
void Churn(HANDLE h, int rounds, unsigned char seed) {
  std::vector<Filled> live;
  for (int r = 0; r < rounds; ++r) {
    for (size_t n : {1, 16, 17, 100, 200, 480, 481, 700, 1500, 4000, 4100}) live.push_back(Take(h, n + r % 3, (unsigned char)(seed + r)));
    if (live.size() > 40) {
      for (size_t i = 0; i < live.size(); i += 2) Give(h, live[i]);
      std::vector<Filled> kept;
      for (size_t i = 1; i < live.size(); i += 2) kept.push_back(live[i]);
      live.swap(kept);
    }
  }
  for (const Filled& f : live) Give(h, f);
}

}  // namespace

TEST(HeapCache, ReusedBlocksHaveTheirNewSizeAndZeroingAndReallocKeepsTheContent) {
  HANDLE h = HeapCreate(0, 0, 0);
  for (size_t n : {1u, 24u, 100u, 480u, 497u, 624u, 1000u, 2047u, 4080u}) {
    SCOPED_TRACE(n);
    void* p = HeapAlloc(h, 0, n);
    std::memset(p, 0x5A, n);
    HeapFree(h, 0, p);
    auto* q = static_cast<unsigned char*>(HeapAlloc(h, HEAP_ZERO_MEMORY, n));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(HeapSize(h, 0, q), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(q[i], 0) << i;
    std::memset(q, 0x11, n);
    q = static_cast<unsigned char*>(HeapReAlloc(h, 0, q, n + 300));
    ASSERT_NE(q, nullptr);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(q[i], 0x11) << i;
    EXPECT_EQ(HeapSize(h, 0, q), n + 300);
    HeapFree(h, 0, q);
  }
  EXPECT_TRUE(HeapDestroy(h));
}

// A thread keeps blocks of a heap in its cache while another thread destroys
// the heap and makes new ones (often at the same address): the thread must
// never hand out the old blocks, and the new heaps free all of theirs.
TEST(HeapCache, AHeapDestroyedFromAnotherThreadLeavesNoStaleBlocks) {
  std::mutex m;
  std::condition_variable cv;
  HANDLE current = nullptr;
  int step = -1, done = -1;  // no round handed over yet
  std::thread worker([&] {
    for (int round = 0; round < 20; ++round) {
      HANDLE h;
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return step == round; });
        h = current;
      }
      Churn(h, 30, (unsigned char)round);  // leaves freed blocks in this thread's cache
      std::lock_guard<std::mutex> lock(m);
      done = round;
      cv.notify_all();
    }
  });
  for (int round = 0; round < 20; ++round) {
    HANDLE h = HeapCreate(0, 0, 0);
    ASSERT_NE(h, nullptr);
    {
      std::lock_guard<std::mutex> lock(m);
      current = h;
      step = round;
      cv.notify_all();
    }
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done == round; });
    lock.unlock();
    Churn(h, 5, 0xC0);  // this thread's cache of the same heap too
    EXPECT_TRUE(HeapDestroy(h));
  }
  worker.join();
}

// Threads that end with blocks in their caches give them back: many short
// threads do not make the heap grow, and a heap destroyed while they end
// frees every block once.
TEST(HeapCache, ThreadsThatEndGiveTheirCachedBlocksBack) {
  HANDLE h = HeapCreate(0, 0, 0);
  auto live = [] {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    return (long long)mallinfo2().uordblks;
#else
    return 0LL;
#endif
  };
  long long before = live();
  for (int round = 0; round < 30; ++round) {
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([h] {
        std::vector<void*> blocks;
        for (int i = 0; i < 300; ++i) blocks.push_back(HeapAlloc(h, 0, 16 + (i * 7) % 400));
        for (void* p : blocks) HeapFree(h, 0, p);
      });
    for (auto& t : ts) t.join();
  }
  // 30 x 4 threads x 300 blocks of ~220 bytes, were they kept.
  EXPECT_LT(live() - before, 2 << 20);
  EXPECT_TRUE(HeapDestroy(h));

  for (int round = 0; round < 20; ++round) {
    HANDLE g = HeapCreate(0, 0, 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([g, &ready] {
        Churn(g, 10, 0x33);
        ++ready;  // from here the thread only ends, racing the destroy below
      });
    while (ready < 4) std::this_thread::yield();
    EXPECT_TRUE(HeapDestroy(g));
    for (auto& t : ts) t.join();
  }
}

// Blocks allocated on one thread and freed on another come back to the first
// through the heap's shared bins: a steady hand-over reuses a bounded set of
// addresses instead of carving new memory for ever.
TEST(HeapCache, BlocksFreedOnAnotherThreadAreReused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under the address checker every block is malloc's own, never a slab's";
#endif
  HANDLE h = HeapCreate(0, 0, 0);
  std::mutex m;
  std::condition_variable cv;
  std::vector<void*> handed;
  bool finished = false;
  std::thread consumer([&] {
    for (;;) {
      std::vector<void*> mine;
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return !handed.empty() || finished; });
        if (handed.empty() && finished) return;
        mine.swap(handed);
      }
      for (void* p : mine) {
        EXPECT_EQ(*static_cast<uint32_t*>(p), 0xA5A5A5A5u);
        HeapFree(h, 0, p);
      }
      cv.notify_all();
    }
  });
  std::set<void*> seen;
  const int kRounds = 300, kBlocks = 2000;
  for (int r = 0; r < kRounds; ++r) {
    std::vector<void*> made;
    for (int i = 0; i < kBlocks; ++i) {
      void* p = HeapAlloc(h, 0, 40);
      ASSERT_NE(p, nullptr);
      *static_cast<uint32_t*>(p) = 0xA5A5A5A5u;
      seen.insert(p);
      made.push_back(p);
    }
    std::unique_lock<std::mutex> lock(m);
    handed.insert(handed.end(), made.begin(), made.end());
    cv.notify_all();
    cv.wait(lock, [&] { return handed.empty(); });
  }
  {
    std::lock_guard<std::mutex> lock(m);
    finished = true;
    cv.notify_all();
  }
  consumer.join();
  // Without reuse every round would need fresh blocks: 600,000 addresses.
  EXPECT_LT(seen.size(), (size_t)(kRounds * kBlocks / 10));
  EXPECT_TRUE(HeapDestroy(h));
}

// Reallocation between every pair of kinds (a block served from a size class,
// a larger one, and within one class) keeps the content and the exact size,
// and zero-fills only what grew.
TEST(Heap, ReallocAcrossSizesKeepsContentAndZeroesGrowth) {
  struct Case {
    size_t from, to;
  } cases[] = {{0, 10}, {20, 24}, {24, 20}, {40, 200}, {200, 40}, {100, 5000}, {5000, 100}, {5000, 9000}, {490, 600},
               {600, 620}, {600, 1200}, {1200, 700}, {700, 4080}, {4080, 4081}, {4081, 600}, {3000, 10}};
  HANDLE h = HeapCreate(0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    auto* p = static_cast<unsigned char*>(HeapAlloc(h, 0, c.from));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HeapSize(h, 0, p), c.from);
    for (size_t i = 0; i < c.from; ++i) p[i] = (unsigned char)(i * 7 + 1);
    auto* q = static_cast<unsigned char*>(HeapReAlloc(h, HEAP_ZERO_MEMORY, p, c.to));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(HeapSize(h, 0, q), c.to);
    for (size_t i = 0; i < std::min(c.from, c.to); ++i) ASSERT_EQ(q[i], (unsigned char)(i * 7 + 1)) << i;
    for (size_t i = c.from; i < c.to; ++i) ASSERT_EQ(q[i], 0) << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
    EXPECT_TRUE(HeapFree(h, 0, q));
  }
  EXPECT_TRUE(HeapDestroy(h));
}

// Blocks of several MiB are mapped by the heap and the last one freed is kept
// for the next: every change of size keeps the content, growth asked zeroed
// is zero, and a block made zeroed from a kept run (which still holds its
// last user's bytes) is zero too.
TEST(Heap, LargeBlocksKeepTheirContentAcrossEveryChangeOfSize) {
  constexpr size_t M = 1 << 20;
  struct Case {
    size_t from, to;
  } cases[] = {{1 * M, 6 * M},  {6 * M, 6 * M + 1}, {6 * M, 20 * M}, {20 * M, 18 * M}, {20 * M, 1 * M},
               {5 * M, 3 * M},  {6 * M, 100 * M},   {100 * M, 7 * M}, {3 * M, 5 * M}};
  HANDLE h = HeapCreate(0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    auto* p = static_cast<unsigned char*>(HeapAlloc(h, 0, c.from));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < c.from; i += 997) p[i] = (unsigned char)(i / 997 + 1);
    p[c.from - 1] = 0x5A;
    // Something after it, so that growth cannot always stay where it is.
    void* neighbour = HeapAlloc(h, 0, 5 * M);
    auto* q = static_cast<unsigned char*>(HeapReAlloc(h, HEAP_ZERO_MEMORY, p, c.to));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(HeapSize(h, 0, q), c.to);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
    const size_t kept = std::min(c.from, c.to);
    for (size_t i = 0; i < kept - 1; i += 997) ASSERT_EQ(q[i], (unsigned char)(i / 997 + 1)) << i;
    if (c.to >= c.from) {
      EXPECT_EQ(q[c.from - 1], 0x5A);
    }
    for (size_t i = c.from; i < c.to; i += 4093) ASSERT_EQ(q[i], 0) << i;
    if (c.to > c.from) {
      EXPECT_EQ(q[c.to - 1], 0);
    }
    std::memset(q, 0xEE, c.to);  // the next block may be made from this one
    EXPECT_TRUE(HeapFree(h, 0, q));
    auto* z = static_cast<unsigned char*>(HeapAlloc(h, HEAP_ZERO_MEMORY, c.to));
    ASSERT_NE(z, nullptr);
    for (size_t i = 0; i < c.to; i += 4093) ASSERT_EQ(z[i], 0) << i;
    EXPECT_EQ(z[c.to - 1], 0);
    EXPECT_TRUE(HeapFree(h, 0, z));
    EXPECT_TRUE(HeapFree(h, 0, neighbour));
  }
  // A heap destroyed with mapped blocks live and one kept gives them all back.
  for (size_t n : {5 * M, 9 * M, 70 * M}) ASSERT_NE(HeapAlloc(h, 0, n), nullptr);
  HeapFree(h, 0, HeapAlloc(h, 0, 8 * M));
  EXPECT_TRUE(HeapDestroy(h));
}

// A thread's cache is found by the thread's identity, and a thread that ends
// hands its identity on to the next thread (the same stack and TLS block are
// reused): the new thread must not take the ended one's cache, and blocks that
// pass between threads which follow one another stay whole.
TEST(HeapCache, ThreadsThatFollowOneAnotherEachGetTheirOwnCache) {
  HANDLE h = HeapCreate(0, 0, 0);
  ASSERT_NE(h, nullptr);
  std::vector<Filled> handed;  // made by one thread, freed by the next
  for (int round = 0; round < 40; ++round) {
    std::thread([&, round] {
      for (const Filled& f : handed) Give(h, f);
      handed.clear();
      Churn(h, 12, (unsigned char)round);
      for (size_t n : {8u, 40u, 300u, 2000u}) handed.push_back(Take(h, n, (unsigned char)(0x80 + round)));
    }).join();
  }
  for (const Filled& f : handed) Give(h, f);
  EXPECT_TRUE(HeapDestroy(h));
}

// One thread using more heaps than it keeps caches for: every switch drops a
// cache, and the next one made may reuse the dropped one's memory. Blocks of
// each heap keep their pattern and size however often their heap's cache
// went and came back, and every heap frees all of its blocks.
TEST(HeapCache, AThreadUsingManyHeapsKeepsEachHeapsBlocksApart) {
  constexpr int kHeaps = 7;
  HANDLE heaps[kHeaps];
  for (HANDLE& h : heaps) {
    h = HeapCreate(0, 0, 0);
    ASSERT_NE(h, nullptr);
  }
  std::vector<Filled> live[kHeaps];
  for (int r = 0; r < 60; ++r) {
    for (int k = 0; k < kHeaps; ++k) {
      HANDLE h = heaps[(k * 3 + r) % kHeaps];
      auto& mine = live[(k * 3 + r) % kHeaps];
      size_t n = 1 + (size_t)(r * 37 + k * 11) % 470;
      mine.push_back(Take(h, n, (unsigned char)(r * kHeaps + k)));
      ASSERT_EQ(HeapSize(h, 0, mine.back().p), n);
      if (mine.size() > 6) {
        Give(h, mine.front());
        mine.erase(mine.begin());
      }
    }
  }
  for (int k = 0; k < kHeaps; ++k) {
    for (const Filled& f : live[k]) Give(heaps[k], f);
    EXPECT_TRUE(HeapDestroy(heaps[k]));
  }
}

// Many threads at once, more than the places a heap keeps for their caches
// near one another: each keeps its own blocks whole while all churn together.
TEST(HeapCache, ManyThreadsAtOnceKeepTheirBlocksApart) {
  HANDLE h = HeapCreate(0, 0, 0);
  ASSERT_NE(h, nullptr);
  std::vector<std::thread> ts;
  for (int t = 0; t < 24; ++t) ts.emplace_back([h, t] { Churn(h, 40, (unsigned char)(t * 9)); });
  for (auto& t : ts) t.join();
  EXPECT_TRUE(HeapDestroy(h));
}

// Something that is not a heap, given where a heap belongs, is refused with
// the invalid-handle error whatever the size asked for (small sizes take the
// shortest path), and a block offered to it stays its own heap's.
TEST(Heap, WhatIsNoHeapIsRefusedAndLeavesTheBlockAlone) {
  HANDLE h = HeapCreate(0, 0, 0);
  ASSERT_NE(h, nullptr);
  alignas(64) unsigned char notAHeap[256] = {};
  for (HANDLE bad : {(HANDLE) nullptr, (HANDLE)notAHeap}) {
    for (SIZE_T n : {(SIZE_T)1, (SIZE_T)100, (SIZE_T)5000}) {
      SCOPED_TRACE(testing::Message() << bad << " " << n);
      SetLastError(0);
      EXPECT_EQ(HeapAlloc(bad, 0, n), nullptr);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
      Filled f = Take(h, n, 0x6B);
      SetLastError(0);
      EXPECT_FALSE(HeapFree(bad, 0, f.p));
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
      EXPECT_EQ(HeapSize(h, 0, f.p), n);
      Give(h, f);
    }
  }
  EXPECT_TRUE(HeapDestroy(h));
}

// A thread that ends leaves the unused end of its slab to the heap; a later
// thread carving blocks larger than that end must not carve them from it.
// The first thread fills its first slab but for about 1.5 KiB, and its blocks
// stay live: a block carved past the end of that rest would overlap them or
// the memory beyond.
TEST(HeapCache, ASlabEndTooShortForABlockIsNotCarvedFrom) {
  HANDLE h = HeapCreate(0, 0, 0);
  std::vector<Filled> kept;
  std::thread([&] {
    for (int i = 0; i < 29; ++i) kept.push_back(Take(h, 496, (unsigned char)(0x40 + i)));
  }).join();
  std::vector<Filled> medium;
  std::thread([&] {
    for (int i = 0; i < 8; ++i) medium.push_back(Take(h, 4080, (unsigned char)(0x80 + i)));
  }).join();
  for (const Filled& m : medium)
    for (const Filled& k : kept) ASSERT_TRUE(m.p + m.n <= k.p || k.p + k.n <= m.p) << "blocks overlap";
  for (const Filled& f : kept) Give(h, f);
  for (const Filled& f : medium) Give(h, f);
  EXPECT_TRUE(HeapDestroy(h));
}
