#include "vessa/core/ptrmap.h"
#include "vessa/core/vessa.h"

#include "platform/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Keys and values are heap ints. Values are numbered in creation order so a
// test can tell pairs with equal keys apart.
int g_nextValue;
int g_live;
void* makeKey() { return ++g_live, new int(0); }
void* makeValue() { return ++g_live, new int(g_nextValue++); }
void destroyInt(void* p) { --g_live, delete static_cast<int*>(p); }
int32_t byInt(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y;
}
int keyOf(const PTRMAP_ITER_& it) { return *static_cast<int*>(it.key); }
int valueOf(const PTRMAP_ITER_& it) { return *static_cast<int*>(it.value); }

class PtrMapTest : public ::testing::Test {
 protected:
  PTRMAP_ map;
  void SetUp() override {
    g_nextValue = 0;
    g_live = 0;
    Err_Set(0, nullptr, 0);
    PtrMap_Init(&map, makeKey, destroyInt, makeValue, destroyInt, byInt);
  }
  void TearDown() override {
    Platform_HeapFailNext(0);
    PtrMap_Destroy(&map);
    EXPECT_EQ(g_live, 0);
  }
  PTRMAP_ITER_ insert(int key, bool dup = false) {
    PTRMAP_ITER_ it;
    int before = map.total;
    PtrMap_Insert(&map, &key, dup, &it);
    if (map.total != before) *static_cast<int*>(it.key) = key;
    return it;
  }
  // Keys in page order, with the page structure checked on the way.
  std::vector<int> keys() {
    std::vector<int> out;
    int total = 0;
    for (int p = 0; p < map.pageCount; ++p) {
      EXPECT_GE(map.pages[p]->count, 1);
      EXPECT_LE(map.pages[p]->count, 32);
      total += map.pages[p]->count;
      for (int s = 0; s < map.pages[p]->count; ++s) out.push_back(*static_cast<int*>(map.pages[p]->pairs[s].key));
    }
    EXPECT_EQ(total, map.total);
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
    return out;
  }
  std::vector<int> pageCounts() {
    std::vector<int> c;
    for (int p = 0; p < map.pageCount; ++p) c.push_back(map.pages[p]->count);
    return c;
  }
};

TEST_F(PtrMapTest, AscendingInsertsFillPagesAndNextVisitsEveryPair) {
  for (int k = 1; k <= 33; ++k) insert(k);
  EXPECT_EQ(pageCounts(), (std::vector<int>{32, 1}));
  PTRMAP_ITER_ it;
  PtrMap_First(&map, &it);
  EXPECT_EQ(it.map, &map);
  for (int k = 1; k <= 33; ++k) {
    ASSERT_NE(it.key, nullptr);
    EXPECT_EQ(keyOf(it), k);
    EXPECT_EQ(valueOf(it), k - 1);
    PtrMap_Next(&it);
  }
  EXPECT_EQ(it.key, nullptr);
  EXPECT_EQ(it.page, 1);
  EXPECT_EQ(it.slot, -1);
  PtrMap_Next(&it);  // stays after the last
  EXPECT_EQ(it.slot, -1);
  PtrMap_Prev(&it);
  EXPECT_EQ(keyOf(it), 33);
}

TEST_F(PtrMapTest, InsertIntoAFullPageSpillsItsLastPairToTheNextPage) {
  for (int k = 2; k <= 64; k += 2) insert(k);
  insert(100);
  EXPECT_EQ(pageCounts(), (std::vector<int>{32, 1}));
  PTRMAP_ITER_ it = insert(5);
  EXPECT_EQ(pageCounts(), (std::vector<int>{32, 2}));
  EXPECT_EQ(*static_cast<int*>(map.pages[1]->pairs[0].key), 64);
  EXPECT_EQ(it.page, 0);
  EXPECT_EQ(it.slot, 2);
  // The next page full too: a new page takes the spilled pair.
  for (int k = 101; k <= 130; ++k) insert(k);
  EXPECT_EQ(pageCounts(), (std::vector<int>{32, 32}));
  insert(7);
  EXPECT_EQ(pageCounts(), (std::vector<int>{32, 1, 32}));
  EXPECT_EQ(*static_cast<int*>(map.pages[1]->pairs[0].key), 62);
  // Below every key with page 0 full: a new first page.
  insert(0);
  EXPECT_EQ(pageCounts(), (std::vector<int>{1, 32, 1, 32}));
  keys();
}

TEST_F(PtrMapTest, KeyBehindAFullPageGoesToTheFrontOfTheNextOrANewPage) {
  for (int k = 0; k < 32; ++k) insert(k * 10);
  insert(1000);
  insert(315);  // behind page 0's last key, page 1 has room
  EXPECT_EQ(pageCounts(), (std::vector<int>{32, 2}));
  EXPECT_EQ(*static_cast<int*>(map.pages[1]->pairs[0].key), 315);
  for (int k = 0; k < 30; ++k) insert(2000 + k);
  EXPECT_EQ(pageCounts(), (std::vector<int>{32, 32}));
  insert(316);
  EXPECT_EQ(pageCounts(), (std::vector<int>{32, 32, 1}));
  insert(312);  // below page 1's first key, page 0 full, page 1 full -> new page before it
  EXPECT_EQ(pageCounts(), (std::vector<int>{32, 1, 32, 1}));
  keys();
}

TEST_F(PtrMapTest, DuplicatesFlag) {
  insert(1);
  PTRMAP_ITER_ first = insert(5);
  insert(9);
  PTRMAP_ITER_ again = insert(5);
  EXPECT_EQ(map.total, 3);
  EXPECT_EQ(again.key, first.key);
  EXPECT_EQ(valueOf(again), 1);
  PTRMAP_ITER_ dup = insert(5, true);
  EXPECT_EQ(map.total, 4);
  EXPECT_EQ(dup.slot, 2);  // behind every equal key
  EXPECT_EQ(valueOf(dup), 3);
  int five = 5;
  EXPECT_EQ(PtrMap_Count(&map, &five), 2);
  PTRMAP_ITER_ it;
  ASSERT_EQ(PtrMap_Find(&map, &five, &it), 1);
  EXPECT_EQ(valueOf(it), 1);
  EXPECT_EQ(keys(), (std::vector<int>{1, 5, 5, 9}));
}

TEST_F(PtrMapTest, FindAndCountWalkBackToTheFirstEqualPair) {
  for (int i = 0; i < 10; ++i) insert(3, true);
  insert(1);
  insert(8);
  int three = 3, four = 4;
  PTRMAP_ITER_ it;
  ASSERT_TRUE(PtrMap_Find(&map, &three, &it));
  EXPECT_EQ(it.slot, 1);
  EXPECT_EQ(valueOf(it), 0);
  EXPECT_EQ(PtrMap_Count(&map, &three), 10);
  EXPECT_EQ(PtrMap_Count(&map, &four), 0);
  EXPECT_FALSE(PtrMap_Find(&map, &four, nullptr));
}

// In a run of equal keys that spans pages, the search for the first pair takes
// the slot its search lands on in the earlier page as it is.
TEST_F(PtrMapTest, RunSpanningPagesIsCountedFromWhereTheSearchLands) {
  insert(1);
  for (int i = 0; i < 40; ++i) insert(5, true);
  EXPECT_EQ(pageCounts(), (std::vector<int>{32, 9}));
  int five = 5;
  PTRMAP_ITER_ it;
  ASSERT_TRUE(PtrMap_Find(&map, &five, &it));
  EXPECT_EQ(it.page, 0);
  EXPECT_EQ(it.slot, 15);
  EXPECT_EQ(PtrMap_Count(&map, &five), 26);
}

TEST_F(PtrMapTest, EraseOneOrAllAndDropEmptyPages) {
  for (int k = 1; k <= 31; ++k) insert(k);
  for (int i = 0; i < 5; ++i) insert(40, true);
  insert(50);
  EXPECT_EQ(pageCounts(), (std::vector<int>{32, 5}));
  int forty = 40, absent = 45;
  PtrMap_Erase(&map, &absent, 1);
  EXPECT_EQ(map.total, 37);
  PtrMap_Erase(&map, &forty, 0);
  EXPECT_EQ(map.total, 36);
  EXPECT_EQ(PtrMap_Count(&map, &forty), 4);
  PtrMap_Erase(&map, &forty, 1);
  EXPECT_EQ(PtrMap_Count(&map, &forty), 0);
  EXPECT_EQ(map.total, 32);
  int fifty = 50;
  PtrMap_Erase(&map, &fifty, 1);
  EXPECT_EQ(pageCounts(), (std::vector<int>{31}));
  for (int k = 1; k <= 31; ++k) PtrMap_Erase(&map, &k, 0);
  EXPECT_EQ(map.pageCount, 0);
  EXPECT_EQ(map.total, 0);
  EXPECT_NE(map.pages, nullptr);  // the page array stays until destroy
}

TEST_F(PtrMapTest, EraseAtAndStaleIterators) {
  for (int k = 1; k <= 40; ++k) insert(k);
  PTRMAP_ITER_ it;
  PtrMap_Last(&map, &it);
  EXPECT_EQ(keyOf(it), 40);
  PtrMap_EraseAt(&map, &it);
  EXPECT_EQ(map.total, 39);
  PtrMap_EraseAt(&map, &it);  // slot now past the page's end: nothing
  EXPECT_EQ(map.total, 39);
  PTRMAP_ITER_ stale = it;
  stale.page = 7;
  stale.slot = 3;
  PtrMap_EraseAt(&map, &stale);
  PtrMap_Next(&stale);
  EXPECT_EQ(stale.key, nullptr);
  stale = it;
  stale.page = 7;
  PtrMap_Prev(&stale);
  EXPECT_EQ(keyOf(stale), 39);
  PTRMAP_ITER_ none{};
  none.page = none.slot = -1;
  PtrMap_EraseAt(&map, &none);
  EXPECT_EQ(map.total, 39);
}

TEST_F(PtrMapTest, StepsBetweenTheEndStates) {
  PTRMAP_ITER_ it;
  int one = 1;
  EXPECT_FALSE(PtrMap_Find(&map, &one, &it));
  EXPECT_EQ(it.page, -1);
  EXPECT_EQ(it.slot, -1);
  PtrMap_First(&map, &it);
  EXPECT_EQ(it.map, &map);
  EXPECT_EQ(it.key, nullptr);
  EXPECT_EQ(it.page, -1);
  PtrMap_Next(&it);
  PtrMap_Prev(&it);
  EXPECT_EQ(it.page, -1);
  EXPECT_EQ(it.slot, -1);

  insert(1);
  insert(2);
  PtrMap_First(&map, &it);
  PtrMap_Prev(&it);
  EXPECT_EQ(it.key, nullptr);
  EXPECT_EQ(it.page, -1);
  EXPECT_EQ(it.slot, 0);
  EXPECT_EQ(valueOf(it), 0);  // the value field is left as it was
  PtrMap_Prev(&it);
  EXPECT_EQ(it.slot, 0);
  PtrMap_Next(&it);
  EXPECT_EQ(keyOf(it), 1);
  PtrMap_Last(&map, &it);
  EXPECT_EQ(keyOf(it), 2);
  PtrMap_Prev(&it);
  EXPECT_EQ(keyOf(it), 1);
}

TEST_F(PtrMapTest, InitMoveHandsOverThePages) {
  insert(3);
  PTRMAP_ target;
  PtrMap_InitMove(&target, &map);
  EXPECT_EQ(map.pages, nullptr);
  EXPECT_EQ(map.total + map.pageCount + map.pageCapacity, 0);
  EXPECT_EQ(map.compare, &byInt);
  EXPECT_EQ(target.total, 1);
  PtrMap_InitMove(&target, &target);
  EXPECT_EQ(target.total, 1);
  PtrMap_Destroy(&target);
}

TEST_F(PtrMapTest, PageArrayGrowsByDoublingThenBy128) {
  std::vector<int> caps;
  for (int k = 0; k < 32 * 300; ++k) {
    insert(k);
    if (caps.empty() || caps.back() != map.pageCapacity) caps.push_back(map.pageCapacity);
  }
  EXPECT_EQ(caps, (std::vector<int>{8, 16, 32, 64, 128, 256, 384}));
}

TEST_F(PtrMapTest, FailedGrowthLeavesTheMapUnchanged) {
  for (int k = 0; k < 8 * 32; ++k) insert(k);  // eight full pages: the array is full
  ASSERT_EQ(map.pageCapacity, 8);
  std::vector<int> before = keys();
  PTRMAP_ITER_ it;
  int key = 1000;
  Platform_HeapFailNext(3);  // the reallocation's attempts
  PtrMap_Insert(&map, &key, 0, &it);
  Platform_HeapFailNext(0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(std::u16string(Err_GetMessage()), u"Not enough memory.");
  EXPECT_EQ(it.key, nullptr);
  EXPECT_EQ(it.page, -1);
  EXPECT_EQ(it.map, &map);
  EXPECT_EQ(keys(), before);
  EXPECT_EQ(map.pageCapacity, 8);

  key = 5;  // a spill that needs a new page
  Platform_HeapFailNext(3);
  PtrMap_Insert(&map, &key, 1, &it);
  Platform_HeapFailNext(0);
  EXPECT_EQ(keys(), before);

  Err_Set(0, nullptr, 0);
  key = 1000;
  insert(key);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(map.total, 8 * 32 + 1);
}

TEST_F(PtrMapTest, FailedPageAllocationLeavesTheMapUnchanged) {
  insert(1);
  int key = 2;
  PTRMAP_ITER_ it;
  for (int k = 10; k < 41; ++k) insert(k);
  std::vector<int> before = keys();
  Platform_HeapFailNext(200);  // a fresh block is retried many times
  PtrMap_Insert(&map, &key, 0, &it);
  Platform_HeapFailNext(0);
  EXPECT_EQ(keys(), before);
  EXPECT_EQ(it.key, nullptr);
  EXPECT_EQ(Err_GetCode(), 1);
}

// Random operations against std::multimap: content and order after every step.
TEST_F(PtrMapTest, RandomOperationsAgreeWithAMultimap) {
  std::mt19937 rng(2024);
  std::multimap<int, int> model;
  for (int step = 0; step < 6000; ++step) {
    int key = (int)(rng() % 400);
    switch (rng() % 6) {
      case 0:
      case 1:
      case 2: {
        bool dup = rng() % 4 == 0;
        bool present = model.count(key) > 0;
        PTRMAP_ITER_ it = insert(key, dup);
        ASSERT_EQ(keyOf(it), key);
        if (dup || !present) model.emplace(key, valueOf(it));
        break;
      }
      case 3: {
        size_t before = (size_t)map.total;
        bool all = rng() % 2;
        PtrMap_Erase(&map, &key, all);
        size_t removed = before - (size_t)map.total;
        size_t have = model.count(key);
        if (have == 0) ASSERT_EQ(removed, 0u);
        else if (!all) ASSERT_EQ(removed, 1u);
        else ASSERT_TRUE(removed >= 1 && removed <= have);
        for (size_t i = 0; i < removed; ++i) model.erase(model.find(key));
        break;
      }
      case 4: {
        PTRMAP_ITER_ it;
        bool found = PtrMap_Find(&map, &key, &it);
        ASSERT_EQ(found, model.count(key) > 0);
        if (found) {
          ASSERT_EQ(keyOf(it), key);
          int32_t n = PtrMap_Count(&map, &key);
          ASSERT_TRUE(n >= 1 && (size_t)n <= model.count(key));
          PtrMap_EraseAt(&map, &it);
          model.erase(model.find(key));
        }
        break;
      }
      case 5: {
        // A full walk backwards matches the model read backwards.
        PTRMAP_ITER_ it;
        PtrMap_Last(&map, &it);
        auto m = model.rbegin();
        while (it.key) {
          ASSERT_NE(m, model.rend());
          ASSERT_EQ(keyOf(it), m->first);
          ++m;
          PtrMap_Prev(&it);
        }
        ASSERT_EQ(m, model.rend());
        break;
      }
    }
    std::vector<int> want;
    for (auto& kv : model) want.push_back(kv.first);
    ASSERT_EQ(keys(), want) << "step " << step;
  }
  PtrMap_Clear(&map);
  EXPECT_EQ(g_live, 0);
  EXPECT_EQ(map.total, 0);
}

TEST(PtrSet, SharesTheMapsScheme) {
  g_live = 0;
  PTRSET_ set;
  PtrSet_Init(&set, makeKey, destroyInt, byInt);
  for (int k = 40; k > 0; --k) {
    PTRSET_ITER_ it;
    PtrSet_Insert(&set, &k, 0, &it);
    EXPECT_EQ(it.set, &set);
    *static_cast<int*>(it.value) = k;
  }
  int seven = 7;
  PTRSET_ITER_ it;
  PtrSet_Insert(&set, &seven, 0, &it);
  EXPECT_EQ(set.total, 40);
  PtrSet_Insert(&set, &seven, 1, &it);
  *static_cast<int*>(it.value) = 7;
  EXPECT_EQ(PtrSet_Count(&set, &seven), 2);
  PtrSet_Erase(&set, &seven, 1);
  EXPECT_EQ(PtrSet_Find(&set, &seven, &it), 0);
  EXPECT_EQ(it.value, nullptr);
  PtrSet_First(&set, &it);
  std::vector<int> seen;
  for (; it.value; PtrSet_Next(&it)) seen.push_back(*static_cast<int*>(it.value));
  std::vector<int> want;
  for (int k = 1; k <= 40; ++k)
    if (k != 7) want.push_back(k);
  EXPECT_EQ(seen, want);
  PtrSet_Last(&set, &it);
  PtrSet_EraseAt(&set, &it);
  EXPECT_EQ(set.total, 38);
  PTRSET_ moved;
  PtrSet_InitMove(&moved, &set);
  PtrSet_Clear(&moved);
  EXPECT_EQ(g_live, 0);
  PtrSet_Destroy(&moved);
  PtrSet_Destroy(&set);
}

}  // namespace
