// What the value files share: payload ownership, quiet container growth and
// the key order of map entries.
#pragma once
#include <cstring>

#include "vessa/core/mem.h"
#include "vessa/core/mem_internal.h"
#include "vessa/core/value.h"

extern "C" {
// Value_Clone, doing nothing when both are the same value.
void Value_CloneAssign(VALUE_* target, const VALUE_* source);
// The element callbacks of maps and lists, and the key order of map entries.
void* Value_MapEntryNew(void);
void Value_MapEntryFree(void* entry);
void* Value_ListItemNew(void);
void Value_ListItemFree(void* item);
int32_t Value_MapCompareKeys(const void* a, const void* b);
}

namespace vessa::value {

inline bool owns(uint32_t tag) { return tag >= VALUE_TEXT && tag <= VALUE_LIST; }
inline ARRAY_* arrayOf(const VALUE_* v) { return static_cast<ARRAY_*>(v->payload.ptr); }
inline StrHeader* textOf(const VALUE_* v) { return static_cast<StrHeader*>(v->payload.ptr); }
inline MEMBUF_* bytesOf(const VALUE_* v) { return static_cast<MEMBUF_*>(v->payload.ptr); }

// Releases what a payload of this tag owns (a null container is tolerated);
// a container's blocks go back through one run of the heap, `run` when given.
void releasePayload(uint32_t tag, void* ptr, vessa::mem::BlockRun* run = nullptr);

// Stores a new payload pointer and tag after releasing the old payload; the
// new payload is always built first, so it may come from inside the old one.
inline void replacePayload(VALUE_* v, uint32_t tag, void* ptr) {
  uint32_t oldTag = v->tag;
  void* old = v->payload.ptr;
  v->payload.u64 = 0;
  v->payload.ptr = ptr;
  v->tag = tag;
  if (owns(oldTag)) releasePayload(oldTag, old);
}

// Releases what the value owns before a scalar is stored; the other payload
// bytes keep what they held unless they were a pointer.
inline void dropOwned(VALUE_* v) {
  if (owns(v->tag)) {
    void* old = v->payload.ptr;
    v->payload.ptr = nullptr;
    releasePayload(v->tag, old);
  }
}

// What an element points to (its key, its text or container), asked for ahead
// of a walk through a large tree.
inline void prefetchInner(const VALUE_* v) {
  if (owns(v->tag)) __builtin_prefetch(v->payload.ptr);
}
inline void prefetchInner(const ValueMapEntry* e) {
  __builtin_prefetch(e->key);
  prefetchInner(&e->value);
}

inline const VALUE_* valueOf(const VALUE_* v) { return v; }
inline const VALUE_* valueOf(const ValueMapEntry* e) { return &e->value; }

// A container within an element, or null.
template <class Element> inline const ARRAY_* innerOf(const void* element) {
  const VALUE_* v = valueOf(static_cast<const Element*>(element));
  return v->tag == VALUE_MAP || v->tag == VALUE_LIST ? static_cast<const ARRAY_*>(v->payload.ptr) : nullptr;
}

// A walk over the elements of a container and down into each (a release, an
// encoding) chases a chain of pointers per element: the element, its
// container record, that container's slot block and its elements. In a tree
// larger than the caches each link is a miss that the next one waits for.
// Walking element i, the walk asks for the links of the elements ahead of it,
// one link further down the nearer it looks, so that each link it reads to go
// on was asked for a few elements before. The elements of a small container
// (a record's few entries) are all asked for when its walk begins: none of
// them is ever some steps ahead of another.
constexpr int32_t kAheadElement = 8, kAheadInner = 6, kAheadSlots = 4, kAheadInnerElements = 2;
constexpr int32_t kAskedAtOnce = 8;

inline void prefetchFirst(void* const* items, int32_t n) {
  for (int32_t i = 0; i < n && i < kAskedAtOnce; ++i) __builtin_prefetch(items[i]);
}

template <class Element> inline void prefetchAhead(void* const* items, int32_t i, int32_t n) {
  if (i + kAheadElement < n) __builtin_prefetch(items[i + kAheadElement]);
  if (i + kAheadInner < n) prefetchInner(static_cast<const Element*>(items[i + kAheadInner]));
  if (i + kAheadSlots < n)
    if (const ARRAY_* a = innerOf<Element>(items[i + kAheadSlots])) __builtin_prefetch(a->items);
  if (i + kAheadInnerElements < n)
    if (const ARRAY_* a = innerOf<Element>(items[i + kAheadInnerElements]); a && a->items)
      prefetchFirst(a->items, a->count);
}

// New empty containers on the library heap (null when there is no memory),
// from `run` when given.
ARRAY_* newMap(vessa::mem::BlockRun* run = nullptr);
ARRAY_* newList(vessa::mem::BlockRun* run = nullptr);
ValueMapEntry* newEntry(vessa::mem::BlockRun* run = nullptr);
VALUE_* newItem(vessa::mem::BlockRun* run = nullptr);

// Makes room for `needed` element slots without touching the error record,
// growing by doubling; reserveExactly makes room for `capacity` slots and no
// more (a container's first slot block from `run` when given).
bool reserve(ARRAY_* a, int64_t needed);
bool reserveExactly(ARRAY_* a, int64_t capacity, vessa::mem::BlockRun* run = nullptr);

// Entry keys: bytewise, a prefix before the longer key, null as empty. Keys
// are short and compared often: eight bytes at a time, inline.
inline int32_t compareKeys(const StrHeader* a, const StrHeader* b) {
  int32_t la = a ? a->length : 0, lb = b ? b->length : 0;
  int32_t n = la < lb ? la : lb;
  const uint8_t* x = a ? reinterpret_cast<const uint8_t*>(a + 1) : nullptr;
  const uint8_t* y = b ? reinterpret_cast<const uint8_t*>(b + 1) : nullptr;
  for (; n >= 8; n -= 8, x += 8, y += 8) {
    uint64_t u, v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    if (u != v) {
      if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        u = __builtin_bswap64(u);
        v = __builtin_bswap64(v);
      }
      return u < v ? -1 : 1;
    }
  }
  for (; n > 0; --n, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return la < lb ? -1 : la > lb ? 1 : 0;
}
inline const StrHeader* keyOf(const void* entry) {
  return reinterpret_cast<const StrHeader*>(static_cast<const ValueMapEntry*>(entry)->key);
}

// Sorts an unsorted map of two or more entries; false when it stays unsorted.
bool ensureSorted(ARRAY_* map);
// First entry not before / first entry after the key, in a sorted map.
int32_t lowerBound(const ARRAY_* map, const StrHeader* key);
int32_t upperBound(const ARRAY_* map, const StrHeader* key);

// Puts `n` entries in key order, keeping their reading order among equal
// keys; `rising` (no key after a greater one) and `falling` (each key before a
// smaller one) say what the caller saw while reading them. False when no
// scratch room could be had: the entries then stay as they were.
bool sortEntries(void** fresh, int32_t n, bool rising, bool falling);

// Adds `n` new entries, in the order they were read, to a sorted map exactly
// where inserting them one by one would put them (after equal keys already
// there, in their own order among themselves). Takes the entries in any case.
bool mergeEntries(ARRAY_* map, void** fresh, int32_t n);

}  // namespace vessa::value
