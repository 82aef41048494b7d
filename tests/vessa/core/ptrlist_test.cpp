#include "vessa/core/ptrlist.h"
#include "vessa/core/vessa.h"

#include "platform/heap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Item {
  int key, tag;
};
int g_made;
std::vector<int> g_destroyed;  // tags, in destruction order

void* makeItem() { return new Item{0, g_made++}; }
void destroyItem(void* e) {
  g_destroyed.push_back(static_cast<Item*>(e)->tag);
  delete static_cast<Item*>(e);
}
int32_t byKey(const void* a, const void* b) {
  int x = static_cast<const Item*>(a)->key, y = static_cast<const Item*>(b)->key;
  return x < y ? -1 : x > y;
}
Item* item(const PTRLIST_ITER_& it) { return static_cast<Item*>(it.element); }

class PtrListTest : public ::testing::Test {
 protected:
  PTRLIST_ list{};
  void SetUp() override {
    g_made = 0;
    g_destroyed.clear();
    list.create = makeItem;
    list.destroy = destroyItem;
  }
  void TearDown() override { PtrList_Destroy(&list); }

  void pushKeys(std::initializer_list<int> keys) {
    for (int k : keys) {
      PTRLIST_ITER_ it;
      PtrList_PushBack(&list, &it);
      item(it)->key = k;
    }
  }
  // Keys read forwards and, to check the back links, backwards.
  std::vector<int> keys() {
    std::vector<int> fwd, back;
    for (PTRLIST_NODE_* n = list.head; n; n = n->next) fwd.push_back(static_cast<Item*>(n->element)->key);
    for (PTRLIST_NODE_* n = list.tail; n; n = n->prev) back.insert(back.begin(), static_cast<Item*>(n->element)->key);
    EXPECT_EQ(fwd, back);
    EXPECT_EQ((int)fwd.size(), list.count);
    return fwd;
  }
  std::vector<int> tags() {
    std::vector<int> t;
    for (PTRLIST_NODE_* n = list.head; n; n = n->next) t.push_back(static_cast<Item*>(n->element)->tag);
    return t;
  }
};

TEST_F(PtrListTest, PushesAndInsertsLinkAtTheRightPlaces) {
  PTRLIST_ITER_ it, out;
  PtrList_PushBack(&list, &it);
  item(it)->key = 2;
  PtrList_PushFront(&list, &out);
  item(out)->key = 1;
  EXPECT_EQ(out.list, &list);
  EXPECT_EQ(out.prev, nullptr);
  // Iterators are copies: the one taken before the push no longer knows its
  // predecessor, so take it afresh.
  PtrList_Last(&list, &it);
  PtrList_InsertAfter(&list, &it, &out);  // after the node holding 2: the new tail
  item(out)->key = 4;
  PtrList_InsertBefore(&list, &out, &out);
  item(out)->key = 3;
  PtrList_InsertBefore(&list, &it, nullptr);
  EXPECT_EQ(keys(), (std::vector<int>{1, 0, 2, 3, 4}));
  EXPECT_EQ(list.count, 5);
}

TEST_F(PtrListTest, IteratorsWalkBothWaysAndStepOffTheEnds) {
  pushKeys({1, 2, 3});
  PTRLIST_ITER_ it;
  PtrList_Last(&list, &it);
  EXPECT_EQ(item(it)->key, 3);
  PtrList_Next(&it);
  EXPECT_EQ(it.element, nullptr);
  EXPECT_EQ(it.prev, list.tail);
  EXPECT_EQ(it.next, nullptr);
  PtrList_Prev(&it);
  EXPECT_EQ(item(it)->key, 3);
  PtrList_First(&list, &it);
  PtrList_Prev(&it);
  EXPECT_EQ(it.element, nullptr);
  EXPECT_EQ(it.prev, nullptr);
  EXPECT_EQ(it.next, list.head);
  PtrList_Next(&it);
  EXPECT_EQ(item(it)->key, 1);
  PtrList_Next(&it);
  EXPECT_EQ(item(it)->key, 2);

  PTRLIST_ list2{};
  PtrList_First(&list2, &it);
  EXPECT_EQ(it.list, &list2);
  EXPECT_EQ(it.element, nullptr);
  EXPECT_EQ(it.next, nullptr);
}

TEST_F(PtrListTest, EraseKeepsTheIteratorOnTheFollowingNode) {
  pushKeys({1, 2, 3, 4});
  PTRLIST_ITER_ it;
  PtrList_First(&list, &it);
  PtrList_Next(&it);  // on 2
  list.sorted = 1;
  PtrList_Erase(&list, &it);
  EXPECT_EQ(keys(), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(list.sorted, 1);
  EXPECT_EQ(g_destroyed, (std::vector<int>{1}));
  PtrList_Erase(&list, &it);  // now denotes 3
  EXPECT_EQ(keys(), (std::vector<int>{1, 4}));

  PtrList_Last(&list, &it);
  PtrList_Erase(&list, &it);  // the tail: nothing follows, the iterator denotes nothing now
  PtrList_Erase(&list, &it);
  EXPECT_EQ(keys(), (std::vector<int>{1}));

  PtrList_First(&list, &it);
  PtrList_Erase(&list, &it);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.count, 0);
}

TEST_F(PtrListTest, IteratorsThatDenoteNoNodeChangeNothing) {
  pushKeys({1, 2});
  PTRLIST_ITER_ empty{}, before, after, out;
  empty.list = &list;
  PtrList_First(&list, &before);
  PtrList_Prev(&before);
  PtrList_Last(&list, &after);
  PtrList_Next(&after);
  for (PTRLIST_ITER_* it : {&empty, &before, &after}) {
    PtrList_Erase(&list, it);
    out.element = &out;
    PtrList_InsertBefore(&list, it, &out);
    EXPECT_EQ(out.element, nullptr);
    EXPECT_EQ(out.list, &list);
    PtrList_InsertAfter(&list, it, nullptr);
  }
  EXPECT_EQ(keys(), (std::vector<int>{1, 2}));
  EXPECT_EQ(g_made, 2);
}

TEST_F(PtrListTest, SortIsStableAndSkippedOnceSorted) {
  pushKeys({3, 1, 2, 1, 3, 0});
  PtrList_Sort(&list, byKey);
  EXPECT_EQ(keys(), (std::vector<int>{0, 1, 1, 2, 3, 3}));
  EXPECT_EQ(tags(), (std::vector<int>{5, 1, 3, 2, 0, 4}));
  EXPECT_EQ(list.sorted, 1);
  PtrList_Sort(&list, [](const void* a, const void* b) { return -byKey(a, b); });
  EXPECT_EQ(keys(), (std::vector<int>{0, 1, 1, 2, 3, 3}));
  pushKeys({-1});
  EXPECT_EQ(list.sorted, 0);
  PtrList_Sort(&list, byKey);
  EXPECT_EQ(keys(), (std::vector<int>{-1, 0, 1, 1, 2, 3, 3}));
}

TEST_F(PtrListTest, FindIsLinearFromTheHead) {
  PTRLIST_ITER_ it;
  Item key{2, 0};
  EXPECT_EQ(PtrList_Find(&list, &key, byKey, &it), 0);
  EXPECT_EQ(it.element, nullptr);
  EXPECT_EQ(it.list, &list);
  pushKeys({5, 2, 2});
  EXPECT_EQ(PtrList_Find(&list, &key, byKey, &it), 1);
  EXPECT_EQ(item(it)->tag, 1);
  key.key = 7;
  EXPECT_EQ(PtrList_Find(&list, &key, byKey, nullptr), 0);
}

TEST_F(PtrListTest, ClearDestroysFromTheHeadAndKeepsTheCallbacks) {
  pushKeys({1, 2, 3});
  list.sorted = 1;
  PtrList_Clear(&list);
  EXPECT_EQ(g_destroyed, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(list.count + list.sorted, 0);
  EXPECT_EQ(list.create, &makeItem);
  pushKeys({4});
  EXPECT_EQ(keys(), (std::vector<int>{4}));
}

TEST_F(PtrListTest, NoMemoryForANodeChangesNothing) {
  pushKeys({1});
  PTRLIST_ITER_ out;
  out.element = &out;
  Platform_HeapFailNext(200);
  PtrList_PushBack(&list, &out);
  Platform_HeapFailNext(0);
  EXPECT_EQ(out.element, nullptr);
  EXPECT_EQ(out.prev, nullptr);
  EXPECT_EQ(out.list, &list);
  EXPECT_EQ(g_made, 1);
  EXPECT_EQ(keys(), (std::vector<int>{1}));
}

}  // namespace
