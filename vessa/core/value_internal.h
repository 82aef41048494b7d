// What the value files share: payload ownership, quiet container growth and
// the key order of map entries.
#pragma once
#include <cstring>

#include "vessa/core/mem.h"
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

// Releases what a payload of this tag owns (a null container is tolerated).
void releasePayload(uint32_t tag, void* ptr);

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

// New empty containers on the library heap (null when there is no memory).
ARRAY_* newMap();
ARRAY_* newList();
ValueMapEntry* newEntry();
VALUE_* newItem();

// Makes room for `needed` element slots without touching the error record,
// growing by doubling; reserveExactly makes room for `capacity` slots and no more.
bool reserve(ARRAY_* a, int64_t needed);
bool reserveExactly(ARRAY_* a, int64_t capacity);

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
