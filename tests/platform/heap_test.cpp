#include "platform/heap.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cstring>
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
