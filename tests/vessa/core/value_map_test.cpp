// Value maps, lists and caller-held map entries.
#include "vessa/core/value.h"
#include "vessa/core/value_internal.h"
#include "vessa/core/array_internal.h"

#include "platform/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::string str(UTF8STR_* const* h) {
  const char* s = Utf8Str_CStr(h);
  return s ? std::string(s, (size_t)Utf8Str_Length(h)) : std::string();
}

struct Key {
  UTF8STR_* h = nullptr;
  explicit Key(const std::string& s) { Utf8Str_InitUtf8(&h, s.data(), (int32_t)s.size()); }
  ~Key() { Utf8Str_Release(&h); }
  UTF8STR_* const* operator&() const { return &h; }
};

class MapTest : public ::testing::Test {
 protected:
  ARRAY_ map;
  void SetUp() override {
    Err_Set(0, nullptr, 0);
    Value_MapInit(&map);
  }
  void TearDown() override {
    Platform_HeapFailNext(0);
    Array_Destroy(&map);
  }
  // Inserts key with an Int32 value that tells entries of equal keys apart.
  ValueMapEntry* insert(ARRAY_* m, const std::string& key, int32_t tag) {
    Key k(key);
    ValueMapEntry* e = Value_MapInsert(m, &k);
    if (e) Value_SetInt32(&e->value, tag);
    return e;
  }
  static std::vector<std::string> keys(const ARRAY_* m) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < m->count; ++i) out.push_back(str(&Value_MapEntryAt(m, i)->key));
    return out;
  }
  static std::vector<int32_t> tags(const ARRAY_* m) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < m->count; ++i) out.push_back(Value_GetInt32(&Value_MapEntryAt(m, i)->value));
    return out;
  }
};

TEST_F(MapTest, InsertGoesAfterEqualKeysAndLookupFindsTheFirst) {
  insert(&map, "b", 1);
  insert(&map, "a", 2);
  insert(&map, "b", 3);
  EXPECT_EQ(keys(&map), (std::vector<std::string>{"a", "b", "b"}));
  EXPECT_EQ(tags(&map), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_TRUE(map.sorted);
  Key b("b"), c("c");
  EXPECT_EQ(Value_MapIndexOf(&map, &b), 1);
  EXPECT_EQ(Value_MapFind(&map, &b), Value_MapEntryAt(&map, 1));
  EXPECT_EQ(Value_MapIndexOf(&map, &c), -1);
  EXPECT_EQ(Value_MapFind(&map, &c), nullptr);
  EXPECT_EQ(Value_MapRemove(&map, &b), 2);
  EXPECT_EQ(Value_MapRemove(&map, &c), 0);
  EXPECT_EQ(keys(&map), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(map.sorted);
}

TEST_F(MapTest, KeysCompareBytewiseWithThePrefixFirst) {
  const std::vector<std::string> in = {"abc", "ab", "a", "B", "", std::string("a\0", 2), "\xC3\xA9", "~"};
  for (size_t i = 0; i < in.size(); ++i) insert(&map, in[i], (int32_t)i);
  UTF8STR_* none = nullptr;
  ValueMapEntry* e = Value_MapInsert(&map, &none);  // a null key is the empty key
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(keys(&map), (std::vector<std::string>{"", "", "B", "a", std::string("a\0", 2), "ab", "abc", "~",
                                                  "\xC3\xA9"}));
  Key empty("");
  EXPECT_EQ(Value_MapIndexOf(&map, &empty), 0);
  EXPECT_EQ(Value_MapIndexOf(&map, &none), 0);
  Key a("a");
  EXPECT_EQ(Value_MapIndexOf(&map, &a), 3);
  // The entry shares the key it was given.
  Key k("shared");
  ValueMapEntry* s = Value_MapInsert(&map, &k);
  EXPECT_EQ(s->key, k.h);
}

// Equal keys against a reference that keeps insertion order among them.
TEST_F(MapTest, RandomInsertsAndRemovalsMatchAStableReference) {
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, int32_t>> ref;
  for (int32_t i = 0; i < 3000; ++i) {
    std::string key = "k" + std::to_string(rng() % 200);
    insert(&map, key, i);
    auto at = std::upper_bound(ref.begin(), ref.end(), key,
                               [](const std::string& k, const auto& p) { return k < p.first; });
    ref.insert(at, {key, i});
    if (i % 97 == 0) {
      std::string gone = "k" + std::to_string(rng() % 200);
      Key g(gone);
      int32_t expect = (int32_t)std::count_if(ref.begin(), ref.end(), [&](const auto& p) { return p.first == gone; });
      EXPECT_EQ(Value_MapRemove(&map, &g), expect);
      ref.erase(std::remove_if(ref.begin(), ref.end(), [&](const auto& p) { return p.first == gone; }), ref.end());
    }
  }
  ASSERT_EQ((size_t)map.count, ref.size());
  for (int32_t i = 0; i < map.count; ++i) {
    EXPECT_EQ(str(&Value_MapEntryAt(&map, i)->key), ref[i].first);
    EXPECT_EQ(Value_GetInt32(&Value_MapEntryAt(&map, i)->value), ref[i].second);
  }
  for (int k = 0; k < 200; ++k) {
    std::string key = "k" + std::to_string(k);
    Key h(key);
    auto it = std::lower_bound(ref.begin(), ref.end(), key, [](const auto& p, const std::string& x) { return p.first < x; });
    int32_t expect = it != ref.end() && it->first == key ? (int32_t)(it - ref.begin()) : -1;
    EXPECT_EQ(Value_MapIndexOf(&map, &h), expect) << key;
  }
}

TEST_F(MapTest, AnUnsortedMapIsSortedBeforeInsertAndLookup) {
  // Entries appended through the array keep the order they came in.
  const char* raw[] = {"d", "b", "c", "a"};
  for (const char* k : raw) {
    int32_t i = Array_Add(&map);
    ValueMapEntry* e = Value_MapEntryAt(&map, i);
    Utf8Str_InitUtf8(&e->key, k, -1);
  }
  EXPECT_FALSE(map.sorted);
  Key c("c");
  EXPECT_EQ(Value_MapIndexOf(&map, &c), 2);
  EXPECT_TRUE(map.sorted);
  EXPECT_EQ(keys(&map), (std::vector<std::string>{"a", "b", "c", "d"}));

  // MapSort sorts even when the flag claims the order holds.
  std::swap(map.items[0], map.items[3]);
  Value_MapSort(&map);
  EXPECT_EQ(keys(&map), (std::vector<std::string>{"a", "b", "c", "d"}));
  map.sorted = 0;
  std::swap(map.items[0], map.items[3]);
  insert(&map, "bb", 0);
  EXPECT_EQ(keys(&map), (std::vector<std::string>{"a", "b", "bb", "c", "d"}));
}

// The order equal keys end in is the array quicksort's (callers see it), not
// a stable sort's: a map sorted by key matches that sort of the same slots.
TEST_F(MapTest, SortingLeavesEqualKeysInTheArrayQuicksortOrder) {
  std::mt19937 rng(3);
  for (int32_t i = 0; i < 500; ++i) {
    int32_t at = Array_Add(&map);
    std::string key = "k" + std::to_string(rng() % 9);
    Utf8Str_InitUtf8(&Value_MapEntryAt(&map, at)->key, key.data(), (int32_t)key.size());
    Value_SetInt32(&Value_MapEntryAt(&map, at)->value, i);
  }
  ARRAY_ slots;
  Array_Init(&slots, nullptr, nullptr);
  Array_SetCount(&slots, map.count);
  std::copy(map.items, map.items + map.count, slots.items);
  ASSERT_EQ(Array_QuickSort(&slots, Value_MapCompareKeys, slots.count - 1), 1);
  map.sorted = 1;  // sorted whatever the flag says
  Value_MapSort(&map);
  EXPECT_TRUE(std::equal(map.items, map.items + map.count, slots.items));
  Array_Destroy(&slots);
}

TEST_F(MapTest, LongRunsOfEqualKeysStayCheap) {
  // 20000 equal keys: every insert and lookup is a bound search, not a walk.
  for (int32_t i = 0; i < 20000; ++i) insert(&map, "same", i);
  insert(&map, "a", -1);
  insert(&map, "z", -2);
  Key same("same");
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(Value_MapIndexOf(&map, &same), 1);
  EXPECT_EQ(Value_GetInt32(&Value_MapEntryAt(&map, 1)->value), 0);
  EXPECT_EQ(Value_GetInt32(&Value_MapEntryAt(&map, 20000)->value), 19999);
  EXPECT_EQ(Value_MapRemove(&map, &same), 20000);
  EXPECT_EQ(keys(&map), (std::vector<std::string>{"a", "z"}));
}

TEST_F(MapTest, MapOperationsLeaveTheErrorRecordAlone) {
  Err_Set(5, u"kept", -1);
  for (int32_t i = 0; i < 300; ++i) insert(&map, "k" + std::to_string(i), i);
  Key k("k7");
  Value_MapIndexOf(&map, &k);
  Value_MapRemove(&map, &k);
  ARRAY_ copy;
  Value_MapInitCopy(&copy, &map);
  Value_MapClone(&copy, &map);
  Array_Destroy(&copy);
  VALUE_ v;
  Value_Init(&v);
  ARRAY_* list = Value_MakeList(&v);
  ARRAY_ other;
  Value_ListInit(&other);
  Array_SetCount(&other, 100);  // the array's own growth records, as it always does
  Err_Set(5, u"kept", -1);
  Value_ListAssign(list, &other);
  Value_ListClone(list, &other);
  Array_Destroy(&other);
  Value_Clear(&v);
  EXPECT_EQ(Err_GetCode(), 5);
}

TEST_F(MapTest, InsertWithoutMemoryGivesNull) {
  insert(&map, "a", 1);
  Key k("b");
  Platform_HeapFailNext(1 << 30);  // every retry of the allocator fails
  EXPECT_EQ(Value_MapInsert(&map, &k), nullptr);
  Platform_HeapFailNext(0);
  EXPECT_EQ(keys(&map), (std::vector<std::string>{"a"}));
  EXPECT_NE(Value_MapInsert(&map, &k), nullptr);
}

TEST_F(MapTest, EntryAtChecksItsIndex) {
  insert(&map, "a", 1);
  EXPECT_NE(Value_MapEntryAt(&map, 0), nullptr);
  EXPECT_EQ(Value_MapEntryAt(&map, -1), nullptr);
  EXPECT_EQ(Value_MapEntryAt(&map, 1), nullptr);
}

TEST_F(MapTest, AssignSharesKeysAndTextCloneCopiesThem) {
  ValueMapEntry* e = insert(&map, "k", 0);
  Value_SetText(&e->value, "text", -1);
  insert(&map, "n", 5);
  ARRAY_ copy;
  Value_MapInitCopy(&copy, &map);
  ASSERT_EQ(copy.count, 2);
  EXPECT_EQ(Value_MapEntryAt(&copy, 0)->key, e->key);
  EXPECT_EQ(Value_MapEntryAt(&copy, 0)->value.payload.ptr, e->value.payload.ptr);
  EXPECT_NE(Value_MapEntryAt(&copy, 0), e);
  EXPECT_TRUE(copy.sorted);
  insert(&copy, "x", 1);
  EXPECT_EQ(map.count, 2);
  Value_MapClone(&copy, &map);
  ASSERT_EQ(copy.count, 2);
  EXPECT_NE(Value_MapEntryAt(&copy, 0)->key, e->key);
  EXPECT_NE(Value_MapEntryAt(&copy, 0)->value.payload.ptr, e->value.payload.ptr);
  EXPECT_EQ(keys(&copy), keys(&map));
  EXPECT_EQ(Value_GetInt32(&Value_MapEntryAt(&copy, 1)->value), 5);
  Value_MapAssign(&copy, &copy);
  EXPECT_EQ(copy.count, 2);
  Array_Destroy(&copy);
}

TEST_F(MapTest, CallerHeldEntries) {
  ValueMapEntry a, b, c;
  Value_MapEntryInit(&a);
  EXPECT_EQ(a.key, nullptr);
  EXPECT_EQ(a.value.tag, 0u);
  Utf8Str_InitUtf8(&a.key, "key", -1);
  Value_SetText(&a.value, "val", -1);
  Value_MapEntryInitCopy(&b, &a);
  EXPECT_EQ(b.key, a.key);
  EXPECT_EQ(b.value.payload.ptr, a.value.payload.ptr);
  Value_MapEntryInitMove(&c, &b);
  EXPECT_EQ(b.key, nullptr);
  EXPECT_EQ(b.value.tag, 0u);
  EXPECT_EQ(c.key, a.key);
  Value_MapEntryClone(&b, &a);
  EXPECT_NE(b.key, a.key);
  EXPECT_EQ(str(&b.key), "key");
  EXPECT_NE(b.value.payload.ptr, a.value.payload.ptr);
  Value_MapEntryAssign(&b, &a);
  EXPECT_EQ(b.key, a.key);
  Value_MapEntryAssign(&b, &b);
  Value_MapEntryClone(&b, &b);
  EXPECT_EQ(b.key, a.key);
  Value_MapEntryRelease(&a);
  Value_MapEntryRelease(&b);
  Value_MapEntryRelease(&c);
}

TEST(ValueList, AssignAndCloneRebuildTheElements) {
  ARRAY_ a, b;
  Value_ListInit(&a);
  EXPECT_FALSE(a.sorted);
  Array_SetCount(&a, 3);
  Value_SetText(static_cast<VALUE_*>(a.items[0]), "zero", -1);
  Value_SetInt32(static_cast<VALUE_*>(a.items[1]), 1);
  Value_MakeMap(static_cast<VALUE_*>(a.items[2]));
  Value_ListInitCopy(&b, &a);
  ASSERT_EQ(b.count, 3);
  EXPECT_EQ(static_cast<VALUE_*>(b.items[0])->payload.ptr, static_cast<VALUE_*>(a.items[0])->payload.ptr);
  EXPECT_NE(Value_AsMap(static_cast<VALUE_*>(b.items[2])), Value_AsMap(static_cast<VALUE_*>(a.items[2])));
  Value_ListClone(&b, &a);
  ASSERT_EQ(b.count, 3);
  EXPECT_NE(static_cast<VALUE_*>(b.items[0])->payload.ptr, static_cast<VALUE_*>(a.items[0])->payload.ptr);
  EXPECT_EQ(Value_GetInt32(static_cast<VALUE_*>(b.items[1])), 1);
  // A list moves as an array does; the moved-from record is empty but usable.
  ARRAY_ c;
  Array_InitMove(&c, &b);
  EXPECT_EQ(c.count, 3);
  EXPECT_EQ(b.count, 0);
  Array_Destroy(&a);
  Array_Destroy(&b);
  Array_Destroy(&c);
}

}  // namespace

// Keys that arrive in order, with ties and with a late smaller key, land where
// a search would put them: after every equal key, before every greater one.
TEST_F(MapTest, InsertsInOrderAndOutOfOrderMatchAStableReference) {
  const std::vector<std::vector<std::string>> sequences = {
      {"a", "b", "c", "d"},
      {"a", "a", "b", "b", "b", "c"},
      {"a", "c", "b", "c", "a"},
      {"b", "b", "a", "b"},
      {"", "", "x", "", "xy", "x"},
      {"ab", "abc", "ab", "abd", "abc"},
  };
  for (const auto& seq : sequences) {
    ARRAY_ m;
    Value_MapInit(&m);
    std::vector<std::pair<std::string, int32_t>> ref;
    for (size_t i = 0; i < seq.size(); ++i) {
      ASSERT_NE(insert(&m, seq[i], (int32_t)i), nullptr);
      auto at = std::upper_bound(ref.begin(), ref.end(), seq[i],
                                 [](const std::string& k, const auto& p) { return k < p.first; });
      ref.insert(at, {seq[i], (int32_t)i});
    }
    std::vector<std::string> wantKeys;
    std::vector<int32_t> wantTags;
    for (const auto& [k, t] : ref) wantKeys.push_back(k), wantTags.push_back(t);
    EXPECT_EQ(keys(&m), wantKeys);
    EXPECT_EQ(tags(&m), wantTags);
    Array_Destroy(&m);
  }
}
