// Value maps and lists, and caller-held map entries. A map is an ARRAY_ of
// ValueMapEntry pointers kept in key order; equal keys stand together, the
// later-inserted after the earlier. Searches are lower and upper bounds, so
// long runs of equal keys cost no more than distinct ones.
#include <utility>

#include "vessa/core/array_internal.h"
#include "vessa/core/mem_internal.h"
#include "vessa/core/str_ops_internal.h"
#include "vessa/core/value.h"
#include "vessa/core/value_internal.h"

namespace vessa::value {

namespace {

// The block size is a 32-bit byte count.
constexpr int64_t kMaxSlots = UINT32_MAX / sizeof(void*);

inline const StrHeader* keyRec(UTF8STR_* const* key) {
  return key ? reinterpret_cast<const StrHeader*>(*key) : nullptr;
}

inline ValueMapEntry* entryAt(const ARRAY_* map, int32_t i) { return static_cast<ValueMapEntry*>(map->items[i]); }

// Builds a fresh container beside the target, then destroys the target's old
// elements and moves the new ones in: the source may be an element of the
// target without being read after it is freed.
template <typename Fill> void rebuild(ARRAY_* target, const ARRAY_* source, bool map, Fill fill) {
  if (target == source) return;
  ARRAY_ fresh;
  if (map) Value_MapInit(&fresh);
  else Value_ListInit(&fresh);
  fill(&fresh, source);
  Array_Destroy(target);
  fresh.create = target->create;
  fresh.destroy = target->destroy;
  *target = fresh;
}

void copyElements(ARRAY_* dst, const ARRAY_* src, bool map, bool deep) {
  int32_t n = src->count;
  if (n > 0 && !reserve(dst, n)) return;
  for (int32_t i = 0; i < n; ++i) {
    if (map) {
      const ValueMapEntry* s = entryAt(src, i);
      ValueMapEntry* e = newEntry();
      if (!e) break;
      if (deep) Value_MapEntryClone(e, s);
      else Value_MapEntryAssign(e, s);
      dst->items[dst->count++] = e;
    } else {
      VALUE_* v = newItem();
      if (!v) break;
      if (deep) Value_Clone(v, static_cast<const VALUE_*>(src->items[i]));
      else Value_Assign(v, static_cast<const VALUE_*>(src->items[i]));
      dst->items[dst->count++] = v;
    }
  }
  dst->sorted = src->sorted;
}

}  // namespace

bool reserve(ARRAY_* a, int64_t needed) {
  if (needed <= a->capacity) return true;
  if (needed > kMaxSlots) return false;
  int64_t capacity = a->capacity < 8 ? 8 : a->capacity;
  while (capacity < needed) capacity *= 2;
  return reserveExactly(a, capacity);
}

bool reserveExactly(ARRAY_* a, int64_t capacity, vessa::mem::BlockRun* run) {
  if (capacity <= a->capacity) return true;
  if (capacity > kMaxSlots) capacity = kMaxSlots;
  const uint32_t bytes = (uint32_t)(capacity * (int64_t)sizeof(void*));
  void* block = run && !a->items ? run->tryTake(bytes) : nullptr;
  if (!block) block = vessa::mem::reallocate(a->items, bytes);
  if (!block) return false;
  a->items = static_cast<void**>(block);
  a->capacity = (int32_t)capacity;
  return true;
}

bool ensureSorted(ARRAY_* map) {
  if (map->sorted) return true;
  if (map->count < 2) return true;
  if (!Array_QuickSort(map, Value_MapCompareKeys, map->count - 1)) return false;
  map->sorted = 1;
  return true;
}

int32_t lowerBound(const ARRAY_* map, const StrHeader* key) {
  int32_t low = 0, high = map->count;
  while (low < high) {
    int32_t mid = low + (high - low) / 2;
    if (compareKeys(keyOf(map->items[mid]), key) < 0) low = mid + 1;
    else high = mid;
  }
  return low;
}

int32_t upperBound(const ARRAY_* map, const StrHeader* key) {
  int32_t low = 0, high = map->count;
  while (low < high) {
    int32_t mid = low + (high - low) / 2;
    if (compareKeys(key, keyOf(map->items[mid])) < 0) high = mid;
    else low = mid + 1;
  }
  return low;
}

}  // namespace vessa::value

using namespace vessa::value;

extern "C" {

int32_t Value_MapCompareKeys(const void* a, const void* b) { return compareKeys(keyOf(a), keyOf(b)); }

ValueMapEntry* Value_MapEntryInit(ValueMapEntry* entry) {
  Value_Init(&entry->value);
  entry->key = nullptr;
  return entry;
}

void Value_MapEntryInitCopy(ValueMapEntry* target, const ValueMapEntry* source) {
  if (target == source) return;
  Value_InitCopy(&target->value, &source->value);
  StrHeader* key = reinterpret_cast<StrHeader*>(source->key);
  if (key) ++key->refCount;
  target->key = source->key;
}

void Value_MapEntryInitMove(ValueMapEntry* target, ValueMapEntry* source) {
  if (target == source) return;
  Value_InitMove(&target->value, &source->value);
  target->key = source->key;
  source->key = nullptr;
}

void Value_MapEntryRelease(ValueMapEntry* entry) {
  Value_Clear(&entry->value);
  UTF8STR_* key = entry->key;
  entry->key = nullptr;
  vessa::str::release(reinterpret_cast<StrHeader*>(key));
}

void Value_MapEntryAssign(ValueMapEntry* target, const ValueMapEntry* source) {
  if (target == source) return;
  // The key is taken before the value changes: the source entry may live
  // inside the target's value.
  UTF8STR_* key = source->key;
  if (key != target->key && key) ++reinterpret_cast<StrHeader*>(key)->refCount;
  Value_Assign(&target->value, &source->value);
  if (key != target->key) {
    UTF8STR_* old = target->key;
    target->key = key;
    vessa::str::release(reinterpret_cast<StrHeader*>(old));
  }
}

void Value_MapEntryClone(ValueMapEntry* target, const ValueMapEntry* source) {
  if (target == source) return;
  UTF8STR_* key = nullptr;
  Utf8Str_AssignCopy(&key, &source->key);
  Value_Clone(&target->value, &source->value);
  UTF8STR_* old = target->key;
  target->key = key;
  vessa::str::release(reinterpret_cast<StrHeader*>(old));
}

void Value_MapInit(ARRAY_* map) {
  Array_Init(map, Value_MapEntryNew, Value_MapEntryFree);
  map->sorted = 1;
}

void Value_MapInitCopy(ARRAY_* target, const ARRAY_* source) {
  if (target == source) return;
  Value_MapInit(target);
  Value_MapAssign(target, source);
}

void Value_MapAssign(ARRAY_* target, const ARRAY_* source) {
  rebuild(target, source, true, [](ARRAY_* d, const ARRAY_* s) { copyElements(d, s, true, false); });
}

void Value_MapClone(ARRAY_* target, const ARRAY_* source) {
  rebuild(target, source, true, [](ARRAY_* d, const ARRAY_* s) { copyElements(d, s, true, true); });
}

ValueMapEntry* Value_MapInsert(ARRAY_* map, UTF8STR_* const* key) {
  if (!ensureSorted(map)) return nullptr;
  const StrHeader* k = keyRec(key);
  // Keys often come in order (a map being rebuilt, a sorted source): one
  // comparison with the last key then places the entry at the end.
  int32_t pos = map->count;
  if (pos && compareKeys(keyOf(map->items[pos - 1]), k) > 0) pos = upperBound(map, k);
  if (map->count == INT32_MAX || !reserve(map, (int64_t)map->count + 1)) return nullptr;
  ValueMapEntry* e = newEntry();
  if (!e) return nullptr;
  if (pos < map->count)
    std::memmove(map->items + pos + 1, map->items + pos, (size_t)(map->count - pos) * sizeof(void*));
  map->items[pos] = e;
  ++map->count;
  map->sorted = 1;
  if (k) ++const_cast<StrHeader*>(k)->refCount;
  e->key = key ? *key : nullptr;
  return e;
}

int32_t Value_MapIndexOf(ARRAY_* map, UTF8STR_* const* key) {
  const StrHeader* k = keyRec(key);
  if (!ensureSorted(map)) {
    // The map could not be sorted (no memory): look at every entry instead.
    for (int32_t i = 0; i < map->count; ++i)
      if (compareKeys(keyOf(map->items[i]), k) == 0) return i;
    return -1;
  }
  int32_t i = lowerBound(map, k);
  return i < map->count && compareKeys(keyOf(map->items[i]), k) == 0 ? i : -1;
}

ValueMapEntry* Value_MapFind(ARRAY_* map, UTF8STR_* const* key) {
  int32_t i = Value_MapIndexOf(map, key);
  return i < 0 ? nullptr : entryAt(map, i);
}

int32_t Value_MapRemove(ARRAY_* map, UTF8STR_* const* key) {
  if (!ensureSorted(map)) return 0;
  const StrHeader* k = keyRec(key);
  int32_t first = lowerBound(map, k);
  if (first == map->count || compareKeys(keyOf(map->items[first]), k) != 0) return 0;
  int32_t last = upperBound(map, k);
  int32_t run = last - first;
  for (int32_t i = first; i < last; ++i) Value_MapEntryFree(map->items[i]);
  std::memmove(map->items + first, map->items + last, (size_t)(map->count - last) * sizeof(void*));
  map->count -= run;
  return run;
}

ValueMapEntry* Value_MapEntryAt(const ARRAY_* map, int32_t index) {
  if (index < 0 || index >= map->count) return nullptr;
  return entryAt(map, index);
}

void Value_MapSort(ARRAY_* map) {
  if (map->count >= 2 && !Array_QuickSort(map, Value_MapCompareKeys, map->count - 1)) return;
  map->sorted = 1;
}

void Value_ListInit(ARRAY_* list) { Array_Init(list, Value_ListItemNew, Value_ListItemFree); }

void Value_ListInitCopy(ARRAY_* target, const ARRAY_* source) {
  if (target == source) return;
  Value_ListInit(target);
  Value_ListAssign(target, source);
}

void Value_ListAssign(ARRAY_* target, const ARRAY_* source) {
  rebuild(target, source, false, [](ARRAY_* d, const ARRAY_* s) { copyElements(d, s, false, false); });
}

void Value_ListClone(ARRAY_* target, const ARRAY_* source) {
  rebuild(target, source, false, [](ARRAY_* d, const ARRAY_* s) { copyElements(d, s, false, true); });
}

}  // extern "C"

namespace vessa::value {

bool sortEntries(void** fresh, int32_t n, bool rising, bool falling) {
  if (rising || n < 2) return true;
  // Strictly falling keys (a writer that orders the other way) are put in
  // order by turning the list round; no two are equal, so no reading order
  // among equal keys is lost.
  if (falling) {
    for (int32_t i = 0, j = n - 1; i < j; ++i, --j) std::swap(fresh[i], fresh[j]);
    return true;
  }
  // Otherwise a bottom-up merge sort, which keeps the reading order among
  // equal keys.
  int64_t bytes = (int64_t)n * (int64_t)sizeof(void*);
  void** scratch = bytes <= UINT32_MAX ? static_cast<void**>(Mem_Alloc((uint32_t)bytes)) : nullptr;
  if (!scratch) return false;
  void** from = fresh;
  void** to = scratch;
  for (int32_t width = 1; width < n; width *= 2) {
    for (int32_t lo = 0; lo < n; lo += 2 * width) {
      int32_t mid = lo + width < n ? lo + width : n;
      int32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      int32_t a = lo, b = mid, o = lo;
      while (a < mid && b < hi) to[o++] = compareKeys(keyOf(from[b]), keyOf(from[a])) < 0 ? from[b++] : from[a++];
      while (a < mid) to[o++] = from[a++];
      while (b < hi) to[o++] = from[b++];
    }
    void** t = from;
    from = to;
    to = t;
  }
  if (from != fresh) std::memcpy(fresh, from, (size_t)n * sizeof(void*));
  Mem_Free(scratch);
  return true;
}

bool mergeEntries(ARRAY_* map, void** fresh, int32_t n) {
  if (n <= 0) return true;
  bool rising = true, falling = true;
  for (int32_t i = 1; i < n && (rising || falling); ++i) {
    if (compareKeys(keyOf(fresh[i - 1]), keyOf(fresh[i])) > 0) rising = false;
    else falling = false;
  }
  if (!sortEntries(fresh, n, rising, falling)) {
    for (int32_t i = 0; i < n; ++i) Value_MapEntryFree(fresh[i]);
    return false;
  }
  int32_t old = map->count;
  // A map read afresh gets exactly its entries' room.
  if (!(old == 0 ? reserveExactly(map, n) : reserve(map, (int64_t)old + n))) {
    for (int32_t i = 0; i < n; ++i) Value_MapEntryFree(fresh[i]);
    return false;
  }
  if (old == 0) {
    std::memcpy(map->items, fresh, (size_t)n * sizeof(void*));
  } else {
    // Merge from the back into the grown block: an old entry goes after a new
    // one only when its key is greater, so equal keys keep old before new.
    void** items = map->items;
    int32_t a = old - 1, b = n - 1, o = old + n - 1;
    while (b >= 0) {
      if (a >= 0 && compareKeys(keyOf(items[a]), keyOf(fresh[b])) > 0) items[o--] = items[a--];
      else items[o--] = fresh[b--];
    }
  }
  map->count = old + n;
  map->sorted = 1;
  return true;
}

}  // namespace vessa::value
