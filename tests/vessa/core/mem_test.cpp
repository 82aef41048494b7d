#include "vessa/core/vessa.h"

#include "platform/heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The heap and the hook table are process-wide and fixed by the first
// allocation, so each hook scenario runs in a fresh process of its own.
class MemFresh : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

int g_allocCalls, g_freeCalls, g_reallocCalls;
int32_t countingAlloc(uint32_t, int32_t, void**) { ++g_allocCalls; return 0; }
int32_t countingFree(void*) { ++g_freeCalls; return 0; }
int32_t countingRealloc(void*, uint32_t, int32_t, void**) { ++g_reallocCalls; return 0; }
int32_t failingAlloc(uint32_t, int32_t, void** out) { *out = nullptr; return 1; }

#define IN_FRESH_PROCESS(body) EXPECT_EXIT({ body; std::exit(::testing::Test::HasFailure() ? 1 : 0); }, ::testing::ExitedWithCode(0), "")

TEST_F(MemFresh, FirstAllocTurnsHooksOnButFirstAllocZeroLeavesThemOff) {
  IN_FRESH_PROCESS({
    Mem_SetHooks(countingAlloc, countingFree, countingRealloc, nullptr, nullptr);
    void* a = Mem_Alloc(8);  // creates the heap with flags 1; itself not hooked
    EXPECT_EQ(g_allocCalls, 0);
    void* b = Mem_Alloc(8);
    EXPECT_EQ(g_allocCalls, 1);
    Mem_Free(a);
    Mem_Free(nullptr);  // a null block is offered too
    EXPECT_EQ(g_freeCalls, 2);
    Mem_Free(b);
  });
  IN_FRESH_PROCESS({
    Mem_SetHooks(countingAlloc, countingFree, countingRealloc, nullptr, nullptr);
    void* a = Mem_AllocZero(8);
    void* b = Mem_Alloc(8);
    Mem_Free(a);
    Mem_Free(b);
    EXPECT_EQ(g_allocCalls + g_freeCalls, 0);
  });
}

TEST_F(MemFresh, HooksAfterHeapExistsAreIgnoredAndInitFlagsDecide) {
  IN_FRESH_PROCESS({
    Mem_Init(0);
    Mem_SetHooks(countingAlloc, countingFree, nullptr, nullptr, nullptr);
    Mem_Free(Mem_Alloc(4));
    EXPECT_EQ(g_allocCalls + g_freeCalls, 0);
  });
  IN_FRESH_PROCESS({
    Mem_SetHooks(countingAlloc, countingFree, nullptr, nullptr, nullptr);
    Mem_Init(1);
    Mem_Init(0);  // ignored once the heap exists
    Mem_Free(Mem_Alloc(4));
    EXPECT_EQ(g_allocCalls, 1);
    EXPECT_EQ(g_freeCalls, 1);
  });
}

TEST_F(MemFresh, OutOfMemoryThroughHooksReturnsNull) {
  IN_FRESH_PROCESS({
    Mem_SetHooks(failingAlloc, nullptr, nullptr, nullptr, nullptr);
    Mem_Init(1);
    EXPECT_EQ(Mem_Alloc(16), nullptr);
    EXPECT_EQ(Mem_AllocZero(16), nullptr);
    EXPECT_EQ(Mem_Realloc(nullptr, 16), nullptr);
    EXPECT_EQ(Mem_AllocAligned(16, 16), nullptr);
    EXPECT_EQ(Err_GetCode(), 0);  // the allocator never records
  });
}

TEST_F(MemFresh, ReallocToZeroBypassesFreeHook) {
  IN_FRESH_PROCESS({
    Mem_SetHooks(nullptr, countingFree, countingRealloc, nullptr, nullptr);
    Mem_Init(1);
    void* p = Mem_Alloc(10);
    EXPECT_EQ(Mem_Realloc(p, 0), nullptr);
    EXPECT_EQ(g_reallocCalls, 1);
    EXPECT_EQ(g_freeCalls, 0);
  });
}

// Which first request creates the heap decides whether the hooks are on; the
// creating request itself is served by the heap.
TEST_F(MemFresh, EachLazyCreatorSetsTheFlagsItsAllocationPathSets) {
  IN_FRESH_PROCESS({
    Mem_SetHooks(countingAlloc, countingFree, countingRealloc, nullptr, nullptr);
    void* a = Mem_Realloc(nullptr, 8);
    EXPECT_EQ(g_reallocCalls + g_allocCalls, 0);
    Mem_Free(Mem_Alloc(8));
    EXPECT_EQ(g_allocCalls, 1);
    Mem_Free(a);
  });
  IN_FRESH_PROCESS({
    Mem_SetHooks(countingAlloc, countingFree, nullptr, nullptr, nullptr);
    void* a = Mem_AllocAligned(8, 16);
    EXPECT_EQ(g_allocCalls, 0);
    Mem_Free(Mem_Alloc(8));
    EXPECT_EQ(g_allocCalls, 1);
    Mem_FreeAligned(a);
  });
  IN_FRESH_PROCESS({
    Mem_SetHooks(countingAlloc, countingFree, countingRealloc, nullptr, nullptr);
    void* a = Mem_ReallocZero(nullptr, 8);
    Mem_Free(Mem_Alloc(8));
    Mem_Free(a);
    EXPECT_EQ(g_allocCalls + g_freeCalls + g_reallocCalls, 0);
  });
}

// The error record and its messages never come from the allocator's hooks.
TEST_F(MemFresh, ErrorRecordStaysOffTheHooks) {
  IN_FRESH_PROCESS({
    Mem_SetHooks(countingAlloc, countingFree, countingRealloc, nullptr, nullptr);
    Mem_Init(1);
    std::thread([] {
      Err_Set(1, u"Not enough memory.", -1);
      Err_SetApp(7, u"app", -1);
      Err_Set(0, nullptr, 0);
    }).join();
    Err_Set(1, u"String index out of range.", -1);
    EXPECT_EQ(g_allocCalls + g_freeCalls + g_reallocCalls, 0);
  });
}

// Hooks that serve every third request themselves (blocks they mark) and hand
// the rest to the heap, whose freed small blocks wait in the threads' caches:
// each free reaches the side that made the block, from any thread, also after
// the threads that made them have ended, and Mem_Shutdown frees the rest.
constexpr uint32_t kHookMark = 0x484F4F4B;  // "HOOK"
std::atomic<int> g_hookTurn{0}, g_hookLive{0};
int32_t markingAlloc(uint32_t size, int32_t zero, void** out) {
  if (g_hookTurn++ % 3) return 0;
  auto* raw = static_cast<uint32_t*>(zero ? std::calloc(1, size + 16) : std::malloc(size + 16));
  raw[0] = kHookMark;
  ++g_hookLive;
  *out = raw + 4;
  return 1;
}
int32_t markingFree(void* block) {
  if (!block || static_cast<uint32_t*>(block)[-4] != kHookMark) return 0;
  static_cast<uint32_t*>(block)[-4] = 0;
  --g_hookLive;
  std::free(static_cast<uint32_t*>(block) - 4);
  return 1;
}

TEST_F(MemFresh, HooksAndTheThreadCachesShareTheWork) {
  IN_FRESH_PROCESS({
    Mem_SetHooks(markingAlloc, markingFree, nullptr, nullptr, nullptr);
    Mem_Init(1);
    std::vector<void*> handedOn[4];
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([t, &handedOn] {
        for (int i = 0; i < 2000; ++i) {
          uint32_t n = 8 + (uint32_t)(i * 13 + t) % 500;
          auto* p = static_cast<unsigned char*>(Mem_Alloc(n));
          ASSERT_NE(p, nullptr);
          std::memset(p, t + 1, n);
          if (i % 5 == 0) handedOn[t].push_back(p);
          else Mem_Free(p);
        }
      });
    for (auto& t : ts) t.join();
    // The blocks the ended threads kept are freed here, in another thread.
    for (auto& list : handedOn)
      for (void* p : list) Mem_Free(p);
    EXPECT_EQ(g_hookLive, 0);
    for (int i = 0; i < 300; ++i) Mem_Free(Mem_Alloc(64));
    Mem_Shutdown();
  });
}

// Threads racing to make the first allocation create one heap between them:
// a second heap would be left behind, which LeakSanitizer reports at exit.
TEST_F(MemFresh, RacingFirstAllocationsCreateOneHeap) {
  IN_FRESH_PROCESS({
    std::atomic<bool> go{false};
    void* blocks[8] = {};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        blocks[i] = Mem_Alloc(32);
      });
    go = true;
    for (auto& t : ts) t.join();
    for (void* b : blocks) EXPECT_NE(b, nullptr);
    Mem_Shutdown();
  });
}

TEST(Mem, AllocReallocAndInfo) {
  void* p = Mem_Alloc(0);
  ASSERT_NE(p, nullptr);
  static_cast<char*>(p)[0] = 'x';
  MEM_INFO_ info{};
  EXPECT_EQ(Mem_GetInfo(p, &info), 1);
  EXPECT_NE(info.heap, nullptr);
  EXPECT_EQ(info.size, 1u);
  EXPECT_EQ(Mem_GetInfo(nullptr, &info), 1);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(Mem_GetInfo(p, nullptr), 0);

  p = Mem_Realloc(p, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<char*>(p)[0], 'x');
  EXPECT_EQ(Mem_Realloc(p, 0), nullptr);

  unsigned char* z = static_cast<unsigned char*>(Mem_ReallocZero(nullptr, 4));
  ASSERT_NE(z, nullptr);
  std::memset(z, 0xAA, 4);
  z = static_cast<unsigned char*>(Mem_ReallocZero(z, 64));
  for (int i = 4; i < 64; ++i) ASSERT_EQ(z[i], 0) << i;
  EXPECT_EQ(z[3], 0xAA);
  Mem_Free(z);
}

TEST(Mem, ShrinkInPlaceOrKeepsSmallBlocksOnLowFragmentationHeap) {
  void* p = Mem_Alloc(1000);
  EXPECT_EQ(Mem_Shrink(p, 10), p);
  EXPECT_EQ(Mem_Shrink(p, 5000), nullptr);  // growth is never in place
  void* big = Mem_Alloc(20000);
  EXPECT_EQ(Mem_Shrink(big, 30000), nullptr);
  EXPECT_EQ(Mem_Shrink(big, 100), big);
  EXPECT_EQ(Mem_Shrink(nullptr, 10), nullptr);
  Mem_Free(p);
  Mem_Free(big);
}

TEST(Mem, AlignedBlocks) {
  for (uint32_t a : {1u, 2u, 4u, 8u, 16u, 64u, 4096u}) {
    void* p = Mem_AllocAligned(100, a);
    ASSERT_NE(p, nullptr) << a;
    uint32_t expect = a < 8 ? 8 : a;  // the raw address needs a pointer-sized word
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % expect, 0u) << a;
    std::memset(p, 0x5A, 100);
    Mem_FreeAligned(p);
  }
  EXPECT_EQ(Mem_AllocAligned(100, 3), nullptr);
  EXPECT_EQ(Mem_AllocAligned(100, 0), nullptr);
  // A size near the 32-bit limit must not wrap into a tiny block.
  EXPECT_EQ(Mem_AllocAligned(0xFFFFFFF0u, 64), nullptr);
  Mem_FreeAligned(nullptr);
}

TEST(Mem, CopyMoveCompareEqualFill) {
  char dst[8] = {};
  EXPECT_EQ(Mem_Copy(dst, 4, "abcdefgh", 8), 4u);
  EXPECT_EQ(std::string(dst, 5), std::string("abcd\0", 5));
  EXPECT_EQ(Mem_Copy(nullptr, 4, "a", 1), 0u);
  EXPECT_EQ(Mem_Copy(dst, 4, nullptr, 1), 0u);

  for (int shift : {-7, -1, 1, 5, 33, 70}) {
    for (uint32_t n : {0u, 1u, 15u, 16u, 31u, 32u, 33u, 100u}) {
      std::vector<unsigned char> buf(300), ref;
      for (size_t i = 0; i < buf.size(); ++i) buf[i] = (unsigned char)(i * 7);
      ref = buf;
      size_t src = 100, dstOff = 100 + shift;
      std::vector<unsigned char> tmp(ref.begin() + src, ref.begin() + src + n);
      std::copy(tmp.begin(), tmp.end(), ref.begin() + dstOff);
      EXPECT_EQ(Mem_Move(buf.data() + dstOff, n, buf.data() + src, n), n);
      EXPECT_EQ(buf, ref) << "shift " << shift << " n " << n;
    }
  }

  unsigned char a[] = {1}, b[] = {0xFF};
  EXPECT_EQ(Mem_Compare(a, b, 1), -254);
  EXPECT_EQ(Mem_Compare(nullptr, nullptr, 5), 0);
  EXPECT_EQ(Mem_Compare(nullptr, b, 5), -1);
  EXPECT_EQ(Mem_Compare(a, nullptr, 5), 1);
  EXPECT_EQ(Mem_Compare(a, b, 0), 0);
  EXPECT_EQ(Mem_Equal(nullptr, nullptr, 3), 1);
  EXPECT_EQ(Mem_Equal(a, nullptr, 3), 0);
  EXPECT_EQ(Mem_Equal(a, b, 1), 0);
  EXPECT_EQ(Mem_Equal("abc", "abd", 2), 1);

  unsigned char f[40];
  Mem_Fill(f, 0x1A7, 40);
  for (unsigned char c : f) EXPECT_EQ(c, 0xA7);
  Mem_Fill(nullptr, 1, 10);
}

TEST(Mem, ShutdownFreesEveryBlockOfThePrivateHeap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IN_FRESH_PROCESS({
    for (int i = 0; i < 100; ++i) Mem_Alloc(64);  // never freed one by one
    Mem_Shutdown();
  });
}

}  // namespace
