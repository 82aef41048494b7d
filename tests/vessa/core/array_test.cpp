#include "vessa/core/array.h"
#include "vessa/core/vessa.h"

#include "platform/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Elements are heap ints numbered in creation order; the log records which
// element numbers the destroy callback saw, in the order it saw them.
int g_nextId;
std::vector<int> g_destroyed;

void* makeElem() { return new int(g_nextId++); }
void destroyElem(void* e) {
  g_destroyed.push_back(*static_cast<int*>(e));
  delete static_cast<int*>(e);
}
int32_t byValue(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y;
}
int& at(ARRAY_& a, int i) { return *static_cast<int*>(a.items[i]); }

class ArrayTest : public ::testing::Test {
 protected:
  ARRAY_ a;
  void SetUp() override {
    g_nextId = 0;
    g_destroyed.clear();
    Err_Set(0, nullptr, 0);
    Array_Init(&a, makeElem, destroyElem);
  }
  void TearDown() override {
    Platform_HeapFailNext(0);
    Array_Destroy(&a);
  }
  void fill(std::initializer_list<int> values) {
    for (int v : values) at(a, Array_Add(&a)) = v;
  }
  std::vector<int> values() {
    std::vector<int> v;
    for (int i = 0; i < a.count; ++i) v.push_back(at(a, i));
    return v;
  }
};

TEST_F(ArrayTest, InitMoveHandsOverEverythingAndKeepsTheSourceCallbacks) {
  fill({1, 2, 3});
  a.sorted = 1;
  ARRAY_ b;
  std::memset(&b, 0xCD, sizeof b);
  Array_InitMove(&b, &a);
  EXPECT_EQ(b.count, 3);
  EXPECT_EQ(b.capacity, 8);
  EXPECT_EQ(b.sorted, 1);
  EXPECT_EQ(b.create, &makeElem);
  EXPECT_EQ(a.items, nullptr);
  EXPECT_EQ(a.count + a.capacity + a.sorted, 0);
  EXPECT_EQ(a.destroy, &destroyElem);
  Array_InitMove(&b, &b);
  EXPECT_EQ(b.count, 3);
  Array_Destroy(&b);
  EXPECT_EQ(g_destroyed, (std::vector<int>{1, 2, 3}));
}

TEST_F(ArrayTest, GrowthRule) {
  struct Case {
    int32_t startCapacity, count, capacity;
  } cases[] = {{0, 1, 8}, {0, 8, 8}, {0, 9, 16}, {1024, 1025, 2048}, {512, 5000, 8192},
               {2048, 5000, 5120}, {1024, 3000, 3072}, {8, 1000, 1024}};
  for (const Case& c : cases) {
    ARRAY_ b;
    Array_Init(&b, nullptr, nullptr);
    Array_SetCapacity(&b, c.startCapacity);
    Array_SetCount(&b, c.count);
    EXPECT_EQ(b.capacity, c.capacity) << c.startCapacity << " -> " << c.count;
    EXPECT_EQ(b.count, c.count);
    Array_Destroy(&b);
  }
}

TEST_F(ArrayTest, SetCountMakesAndDestroysInIndexOrderAndTracksTheFlag) {
  Array_SetCount(&a, 3);
  EXPECT_EQ(values(), (std::vector<int>{0, 1, 2}));
  a.sorted = 1;
  Array_SetCount(&a, 3);  // same count: nothing, flag kept
  EXPECT_EQ(a.sorted, 1);
  EXPECT_EQ(g_nextId, 3);
  Array_SetCount(&a, -5);
  EXPECT_EQ(g_destroyed, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.capacity, 8);
  EXPECT_EQ(a.sorted, 0);
  Array_SetCount(&a, 5);
  Array_SetCount(&a, 2);
  EXPECT_EQ(g_destroyed, (std::vector<int>{0, 1, 2, 5, 6, 7}));
}

TEST_F(ArrayTest, SetCapacityNeverShrinksAndRecordsSuccessOnlyWhenItGrows) {
  Err_Set(7, u"x", -1);
  Array_SetCapacity(&a, 0);
  Array_SetCapacity(&a, -1);
  EXPECT_EQ(Err_GetCode(), 7);
  Array_SetCapacity(&a, 20);
  EXPECT_EQ(a.capacity, 20);
  EXPECT_EQ(Err_GetCode(), 0);
  Err_Set(7, u"x", -1);
  Array_SetCapacity(&a, 10);
  EXPECT_EQ(a.capacity, 20);
  EXPECT_EQ(Err_GetCode(), 7);
}

TEST_F(ArrayTest, AddInsertDeleteAndClear) {
  fill({10, 20, 30});
  EXPECT_EQ(Array_Insert(&a, -3), 0);
  at(a, 0) = 5;
  EXPECT_EQ(Array_Insert(&a, 99), 4);
  at(a, 4) = 40;
  EXPECT_EQ(Array_Insert(&a, 2), 2);
  at(a, 2) = 15;
  EXPECT_EQ(values(), (std::vector<int>{5, 10, 15, 20, 30, 40}));

  g_destroyed.clear();
  Array_Delete(&a, -1);
  Array_Delete(&a, a.count);
  EXPECT_TRUE(g_destroyed.empty());
  Array_Delete(&a, 1);
  EXPECT_EQ(g_destroyed, (std::vector<int>{10}));
  EXPECT_EQ(values(), (std::vector<int>{5, 15, 20, 30, 40}));

  g_destroyed.clear();
  int32_t capacity = a.capacity;
  Array_Clear(&a);
  EXPECT_EQ(g_destroyed, (std::vector<int>{5, 15, 20, 30, 40}));
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.capacity, capacity);
}

TEST_F(ArrayTest, DeleteRangeClipsBothEnds) {
  struct Case {
    int32_t start, number, removed;
    std::vector<int> left;
  } cases[] = {
      {-2, 5, 3, {3, 4, 5, 6, 7, 8, 9}},
      {8, 5, 2, {0, 1, 2, 3, 4, 5, 6, 7}},
      {10, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {3, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {-20, 5, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {4, INT32_MAX, 6, {0, 1, 2, 3}},
      {INT32_MIN, INT32_MAX, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {2, 3, 3, {0, 1, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    Array_Clear(&a);
    fill({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    a.sorted = 1;
    g_destroyed.clear();
    EXPECT_EQ(Array_DeleteRange(&a, c.start, c.number), c.removed) << c.start << "," << c.number;
    EXPECT_EQ(values(), c.left) << c.start << "," << c.number;
    EXPECT_EQ((int)g_destroyed.size(), c.removed);
    EXPECT_EQ(a.sorted, 1);
  }
}

TEST_F(ArrayTest, SortedFlagSkipsSortAndSwitchesSearch) {
  fill({3, 1, 2});
  Array_Sort(&a, byValue);
  EXPECT_EQ(values(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(a.sorted, 1);
  // A set flag skips any sort, whatever the comparison.
  Array_Sort(&a, [](const void* x, const void* y) { return -byValue(x, y); });
  EXPECT_EQ(values(), (std::vector<int>{1, 2, 3}));
  Array_Delete(&a, 0);
  EXPECT_EQ(a.sorted, 1);
  Array_Add(&a);
  EXPECT_EQ(a.sorted, 0);

  ARRAY_ b;
  Array_Init(&b, makeElem, destroyElem);
  static int calls;
  calls = 0;
  auto counting = [](const void*, const void*) -> int32_t { return ++calls, 0; };
  Array_Sort(&b, counting);
  EXPECT_EQ(b.sorted, 1);
  b.sorted = 0;
  Array_Add(&b);
  Array_Sort(&b, counting);
  EXPECT_EQ(b.sorted, 1);
  EXPECT_EQ(calls, 0);
  Array_Destroy(&b);
}

TEST_F(ArrayTest, FindAndInsertPosition) {
  fill({5, 3, 3, 1});
  int three = 3, nine = 9, zero = 0;
  EXPECT_EQ(Array_Find(&a, &three, byValue), 1);  // linear: the lower of two equal
  EXPECT_EQ(Array_Find(&a, &nine, byValue), -1);
  EXPECT_EQ(Array_FindInsertPos(&a, &three, byValue), 4);  // unsorted: the count
  Array_Sort(&a, byValue);
  EXPECT_EQ(values(), (std::vector<int>{1, 3, 3, 5}));
  EXPECT_EQ(Array_Find(&a, &three, byValue), 1);
  EXPECT_EQ(Array_Find(&a, &nine, byValue), -1);
  EXPECT_EQ(Array_FindInsertPos(&a, &three, byValue), 3);
  EXPECT_EQ(Array_FindInsertPos(&a, &zero, byValue), 0);
  EXPECT_EQ(Array_FindInsertPos(&a, &nine, byValue), 4);
  for (int key = 0; key <= 6; ++key) {
    int32_t pos = Array_FindInsertPos(&a, &key, byValue);
    for (int i = 0; i < pos; ++i) EXPECT_LE(at(a, i), key);
    for (int i = pos; i < a.count; ++i) EXPECT_GT(at(a, i), key);
  }
  Array_Clear(&a);
  a.sorted = 1;
  EXPECT_EQ(Array_Find(&a, &three, byValue), -1);
  EXPECT_EQ(Array_FindInsertPos(&a, &three, byValue), 0);
}

TEST_F(ArrayTest, SortedFindReturnsTheFirstProbedEqualElement) {
  fill({7, 7, 7, 7, 7});
  a.sorted = 1;
  int seven = 7;
  EXPECT_EQ(Array_Find(&a, &seven, byValue), 2);
}

// The order that equal elements end in is part of the sort's contract; this
// fixes it for one input whose outcome was worked out by hand.
TEST_F(ArrayTest, QuickSortPlacesEqualElementsByItsOwnScheme) {
  struct Item {
    int key, tag;
  };
  std::vector<Item> items = {{2, 0}, {1, 1}, {2, 2}, {1, 3}, {2, 4}};
  ARRAY_ b;
  Array_Init(&b, nullptr, nullptr);
  Array_SetCount(&b, 5);
  for (int i = 0; i < 5; ++i) b.items[i] = &items[i];
  Array_Sort(&b, [](const void* x, const void* y) -> int32_t {
    return static_cast<const Item*>(x)->key - static_cast<const Item*>(y)->key;
  });
  std::vector<int> tags;
  for (int i = 0; i < 5; ++i) tags.push_back(static_cast<Item*>(b.items[i])->tag);
  // pivot (2,2): swap slots 0/4, then 2/3 -> [(2,4),(1,1),(1,3),(2,2),(2,0)];
  // left (0,2) with pivot (1,1): swap 0/2 -> [(1,3),(1,1),(2,4)]; right (3,4)
  // with pivot (2,2): swap -> [(2,0),(2,2)].
  EXPECT_EQ(tags, (std::vector<int>{3, 1, 4, 0, 2}));
  Array_Destroy(&b);
}

// The scheme written out plainly (right part pushed first, unbounded scans):
// the library's sort must leave equal elements exactly where this leaves them.
void referenceSort(std::vector<int*>& v) {
  std::vector<std::pair<int, int>> stack{{0, (int)v.size() - 1}};
  while (!stack.empty()) {
    auto [low, high] = stack.back();
    stack.pop_back();
    int* pivot = v[(low + high) / 2];
    int i = low, j = high;
    while (i <= j) {
      while (*v[i] < *pivot) ++i;
      while (*v[j] > *pivot) --j;
      if (i < j) std::swap(v[i++], v[j--]);
      else if (i == j) ++i, --j;
    }
    if (i < high) stack.push_back({i, high});
    if (low < j) stack.push_back({low, j});
  }
}

TEST_F(ArrayTest, QuickSortMatchesTheSchemeOnRandomInputs) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    int n = 2 + (int)(rng() % 400);
    std::vector<int> keys(n);
    for (int& k : keys) k = (int)(rng() % (round % 3 == 0 ? 3 : round % 3 == 1 ? 50 : 100000));
    std::vector<int*> want;
    for (int& k : keys) want.push_back(&k);
    ARRAY_ b;
    Array_Init(&b, nullptr, nullptr);
    Array_SetCount(&b, n);
    for (int i = 0; i < n; ++i) b.items[i] = want[i];
    referenceSort(want);
    Array_Sort(&b, byValue);
    std::vector<int*> got(reinterpret_cast<int**>(b.items), reinterpret_cast<int**>(b.items) + n);
    ASSERT_EQ(got, want) << "round " << round;
    ASSERT_TRUE(std::is_sorted(got.begin(), got.end(), [](int* x, int* y) { return *x < *y; }));
    Array_Destroy(&b);
  }
}

// A comparison that is no order at all must still leave every pointer in the
// block exactly once and never read outside it (ASan watches the reads).
TEST_F(ArrayTest, QuickSortStaysInBoundsWithAnInconsistentComparison) {
  static std::mt19937 rng(7);
  auto chaotic = [](const void*, const void*) -> int32_t { return (int32_t)(rng() % 3) - 1; };
  auto alwaysLess = [](const void*, const void*) -> int32_t { return -1; };
  auto alwaysMore = [](const void*, const void*) -> int32_t { return 1; };
  auto overflowing = [](const void* x, const void* y) -> int32_t {
    return (int32_t)((uint32_t)*static_cast<const int*>(x) - (uint32_t)*static_cast<const int*>(y));
  };
  CompareProc procs[] = {chaotic, alwaysLess, alwaysMore, overflowing};
  for (CompareProc proc : procs) {
    for (int n : {2, 3, 17, 1000}) {
      std::vector<int> keys(n);
      for (int i = 0; i < n; ++i) keys[i] = (i % 2) ? INT32_MIN + i : INT32_MAX - i;
      ARRAY_ b;
      Array_Init(&b, nullptr, nullptr);
      Array_SetCount(&b, n);
      for (int i = 0; i < n; ++i) b.items[i] = &keys[i];
      Array_Sort(&b, proc);
      std::set<void*> seen(b.items, b.items + n);
      EXPECT_EQ((int)seen.size(), n);
      for (void* p : seen) EXPECT_TRUE(p >= (void*)keys.data() && p < (void*)(keys.data() + n));
      Array_Destroy(&b);
    }
  }
}

TEST_F(ArrayTest, SortOfAMillionPresortedAndReversedElementsNeedsNoStackGrowth) {
  const int n = 1 << 20;
  std::vector<int> keys(n);
  for (int order = 0; order < 3; ++order) {
    for (int i = 0; i < n; ++i) keys[i] = order == 0 ? i : order == 1 ? n - i : (int)((int64_t)i * 7919 % 13);
    ARRAY_ b;
    Array_Init(&b, nullptr, nullptr);
    Array_SetCount(&b, n);
    for (int i = 0; i < n; ++i) b.items[i] = &keys[i];
    Array_Sort(&b, byValue);
    for (int i = 1; i < n; ++i) ASSERT_LE(*static_cast<int*>(b.items[i - 1]), *static_cast<int*>(b.items[i]));
    Array_Destroy(&b);
  }
}

TEST_F(ArrayTest, FailedFirstGrowthLeavesAnEmptyArrayAndReportsIt) {
  Platform_HeapFailNext(200);  // a fresh block is retried many times before giving up
  EXPECT_EQ(Array_Add(&a), -1);
  Platform_HeapFailNext(0);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.capacity, 0);
  EXPECT_EQ(a.items, nullptr);
  EXPECT_EQ(g_nextId, 0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(std::u16string(Err_GetMessage()), u"Not enough memory.");
  EXPECT_EQ(Array_Add(&a), 0);
  EXPECT_EQ(Err_GetCode(), 0);
}

TEST_F(ArrayTest, FailedLaterGrowthDestroysTheHeldElementsAndFreesTheBlock) {
  fill({1, 2, 3, 4, 5, 6, 7, 8});
  a.sorted = 1;
  Platform_HeapFailNext(3);  // a reallocation is retried three times
  EXPECT_EQ(Array_Insert(&a, 0), -1);
  Platform_HeapFailNext(0);
  EXPECT_EQ(g_destroyed, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(a.items, nullptr);
  EXPECT_EQ(a.count + a.capacity + a.sorted, 0);
  EXPECT_EQ(Err_GetCode(), 1);
}

TEST_F(ArrayTest, CapacitiesBeyondTheAllocatorsReachFailAsOutOfMemory) {
  fill({1, 2});
  Array_SetCapacity(&a, INT32_MAX);
  EXPECT_EQ(a.capacity, 0);
  EXPECT_EQ(g_destroyed.size(), 2u);
  EXPECT_EQ(Err_GetCode(), 1);

  ARRAY_ b;
  Array_Init(&b, nullptr, nullptr);
  Array_SetCount(&b, INT32_MAX);
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(b.capacity, 0);
  EXPECT_EQ(Err_GetCode(), 1);
  Array_Destroy(&b);
}

TEST_F(ArrayTest, SortWithoutAWorkingStackKeepsTheOrderAndTheFlagClear) {
  fill({3, 1, 2});
  Platform_HeapFailNext(200);
  Array_Sort(&a, byValue);
  Platform_HeapFailNext(0);
  EXPECT_EQ(values(), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(a.sorted, 0);
  Array_Sort(&a, byValue);
  EXPECT_EQ(values(), (std::vector<int>{1, 2, 3}));
}

TEST_F(ArrayTest, ZeroFilledRecordWithCallbacksBehavesAsInitialised) {
  ARRAY_ b{};
  b.create = makeElem;
  b.destroy = destroyElem;
  EXPECT_EQ(Array_Add(&b), 0);
  Array_Destroy(&b);
  EXPECT_EQ(g_destroyed.size(), 1u);
}

}  // namespace
