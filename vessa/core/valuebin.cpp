// The value's binary encoding: a type byte and a little-endian payload, maps
// and lists nested to any depth the writer meets. Sizes are summed in 64 bits
// (an encoding above INT32_MAX bytes is refused with -1 and nothing written).
// The readers never read past the length they are given, refuse counts that
// the remaining bytes cannot hold before anything is allocated for them, and
// stop at a fixed nesting depth so that hostile input cannot exhaust the
// stack of the thread that reads it.
#include "vessa/core/name_cache_internal.h"
#include "vessa/core/str_ops_internal.h"
#include "vessa/core/value.h"
#include "vessa/core/value_internal.h"

#include <algorithm>

using namespace vessa::value;

namespace {

constexpr int kMaxDepth = 1000;
constexpr uint8_t kShortText = 19;
constexpr uint8_t kMediumText = 20;

// Payload bytes of the fixed types 0 to 14.
constexpr uint8_t kFixedSize[15] = {0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 4, 4, 8};

inline uint32_t get32(const uint8_t* p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) x = __builtin_bswap32(x);
  return x;
}
inline uint16_t get16(const uint8_t* p) {
  uint16_t x;
  std::memcpy(&x, p, 2);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) x = __builtin_bswap16(x);
  return x;
}
inline uint8_t* put32(uint8_t* p, uint32_t x) {
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) x = __builtin_bswap32(x);
  std::memcpy(p, &x, 4);
  return p + 4;
}
inline uint8_t* put16(uint8_t* p, uint16_t x) {
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) x = __builtin_bswap16(x);
  std::memcpy(p, &x, 2);
  return p + 2;
}

// ---- sizes --------------------------------------------------------------

inline int64_t textSize(const StrHeader* r) {
  if (!r || r->capacity == 0) return 5;
  int64_t n = r->length;
  return n < 256 ? 2 + n : n < 65536 ? 3 + n : 5 + n;
}
inline int32_t keyLength(const ValueMapEntry* e) {
  const StrHeader* k = reinterpret_cast<const StrHeader*>(e->key);
  return k ? k->length : 0;
}

int64_t valueSize(const VALUE_* v);

// Hands each element of a map or list (none for a null one) to f in order,
// asking for what lies ahead first.
template <class Element, class F> inline void forEachAhead(const ARRAY_* a, F&& f) {
  int32_t n = a ? a->count : 0;
  if (n == 0) return;
  void* const* items = a->items;
  prefetchFirst(items, n);
  for (int32_t i = 0; i < n; ++i) {
    prefetchAhead<Element>(items, i, n);
    f(static_cast<const Element*>(items[i]));
  }
}

int64_t entrySize(const ValueMapEntry* e) { return 4 + (int64_t)keyLength(e) + valueSize(&e->value); }

int64_t mapBodySize(const ARRAY_* a) {
  int64_t n = 4;
  forEachAhead<ValueMapEntry>(a, [&](const ValueMapEntry* e) { n += entrySize(e); });
  return n;
}

int64_t listBodySize(const ARRAY_* a) {
  int64_t n = 4;
  forEachAhead<VALUE_>(a, [&](const VALUE_* v) { n += valueSize(v); });
  return n;
}

int64_t valueSize(const VALUE_* v) {
  uint32_t tag = v->tag;
  if (tag <= VALUE_DATETIME) return 1 + kFixedSize[tag];
  switch (tag) {
    case VALUE_TEXT: return textSize(textOf(v));
    case VALUE_BYTES: return 5 + (int64_t)(bytesOf(v) ? bytesOf(v)->length : 0);
    case VALUE_MAP: return 1 + mapBodySize(arrayOf(v));
    case VALUE_LIST: return 1 + listBodySize(arrayOf(v));
  }
  return 1;  // an unknown kind is written as the empty value
}

// ---- writing ------------------------------------------------------------

uint8_t* writeValue(uint8_t* p, const VALUE_* v);

uint8_t* writeEntry(uint8_t* p, const ValueMapEntry* e) {
  int32_t k = keyLength(e);
  p = put32(p, (uint32_t)k);
  if (k > 0) {
    std::memcpy(p, reinterpret_cast<const StrHeader*>(e->key) + 1, (size_t)k);
    p += k;
  }
  return writeValue(p, &e->value);
}

uint8_t* writeMapBody(uint8_t* p, const ARRAY_* a) {
  p = put32(p, (uint32_t)(a ? a->count : 0));
  forEachAhead<ValueMapEntry>(a, [&](const ValueMapEntry* e) { p = writeEntry(p, e); });
  return p;
}

uint8_t* writeListBody(uint8_t* p, const ARRAY_* a) {
  p = put32(p, (uint32_t)(a ? a->count : 0));
  forEachAhead<VALUE_>(a, [&](const VALUE_* v) { p = writeValue(p, v); });
  return p;
}

uint8_t* writeValue(uint8_t* p, const VALUE_* v) {
  uint32_t tag = v->tag;
  if (tag <= VALUE_DATETIME) {
    *p++ = (uint8_t)tag;
    const uint8_t* b = v->payload.bytes;
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
      uint8_t size = kFixedSize[tag];
      for (int i = 0; i < size; ++i) p[i] = b[size - 1 - i];
      return p + size;
    }
    // Constant-size copies, so that each is a single move.
    switch (kFixedSize[tag]) {
      case 1: *p = b[0]; return p + 1;
      case 2: std::memcpy(p, b, 2); return p + 2;
      case 4: std::memcpy(p, b, 4); return p + 4;
      case 8: std::memcpy(p, b, 8); return p + 8;
    }
    return p;
  }
  switch (tag) {
    case VALUE_TEXT: {
      const StrHeader* r = textOf(v);
      if (!r || r->capacity == 0) {
        *p++ = VALUE_TEXT;
        return put32(p, 0xFFFFFFFFu);
      }
      int32_t n = r->length;
      if (n < 256) {
        *p++ = kShortText;
        *p++ = (uint8_t)n;
      } else if (n < 65536) {
        *p++ = kMediumText;
        p = put16(p, (uint16_t)n);
      } else {
        *p++ = VALUE_TEXT;
        p = put32(p, (uint32_t)n);
      }
      std::memcpy(p, r + 1, (size_t)n);
      return p + n;
    }
    case VALUE_BYTES: {
      const MEMBUF_* b = bytesOf(v);
      int32_t n = b ? b->length : 0;
      *p++ = VALUE_BYTES;
      p = put32(p, (uint32_t)n);
      if (n > 0) std::memcpy(p, b + 1, (size_t)n);
      return p + n;
    }
    case VALUE_MAP: *p++ = VALUE_MAP; return writeMapBody(p, arrayOf(v));
    case VALUE_LIST: *p++ = VALUE_LIST; return writeListBody(p, arrayOf(v));
  }
  *p++ = VALUE_EMPTY;
  return p;
}

// The writers' common frame: measure, refuse what a 32-bit size cannot
// describe, write only into a buffer that holds it all.
template <typename Write> int32_t encode(int64_t size, void* buffer, int32_t capacity, Write write) {
  if (size > INT32_MAX) return -1;
  if (buffer && capacity >= size) write(static_cast<uint8_t*>(buffer));
  return (int32_t)size;
}

// ---- reading ------------------------------------------------------------

// Each reader returns the bytes it consumed, or -1 for short or malformed input.
class Texts;
int64_t readValue(Texts& texts, VALUE_* v, const uint8_t* p, int64_t n, int depth);

// Keys and short texts repeat across the records of one encoding ("id",
// "name" in every element of a list): one decoding shares a record among the
// keys and texts that are the same bytes, as assigned values share theirs,
// instead of making each. The records are copied before any change, so the
// sharing is not seen. Texts are made as Utf8Str_InitUtf8 makes them (a
// leading byte-order mark dropped).
struct AsUtf8Str {
  static vessa::str::Rec* make(const char* p, int32_t n) {
    using K = vessa::str::Utf8Kind;
    return vessa::str::makeText<K>(p, n, K::kCodePage);
  }
};
// One decoding's shared texts, and the run of heap blocks its elements and
// containers come from.
//
// The maps of a list of records repeat their keys in the same order: the key
// of entry i is first compared with the key of entry i of the map read last,
// which costs a comparison where a lookup costs a hash as well.
class Texts : public vessa::str::NameCache<64, 64, AsUtf8Str, 256> {
 public:
  Texts() = default;
  ~Texts() {
    for (vessa::str::Rec* r : lastKeys_) vessa::str::release(r);
  }
  UTF8STR_* make(const uint8_t* p, int32_t k) { return get(reinterpret_cast<const char*>(p), k); }

  // The key of entry `i` of a map, with a reference for the caller.
  UTF8STR_* key(uint32_t i, const uint8_t* p, int32_t k) {
    if (i >= kKeysKept) return make(p, k);
    vessa::str::Rec*& last = lastKeys_[i];
    if (last && last->length == k && vessa::str::sameBytes(vessa::str::text<char>(last), (const char*)p, k)) {
      ++last->refCount;
      return reinterpret_cast<UTF8STR_*>(last);
    }
    UTF8STR_* made = make(p, k);
    if (made) {
      auto* r = reinterpret_cast<vessa::str::Rec*>(made);
      ++r->refCount;
      vessa::str::replace(&last, r);
    }
    return made;
  }

  vessa::mem::BlockRun run;

 private:
  static constexpr uint32_t kKeysKept = 16;
  vessa::str::Rec* lastKeys_[kKeysKept] = {};
};

int64_t readText(Texts& texts, VALUE_* v, const uint8_t* p, int64_t n, int64_t head, int64_t length) {
  if (n < head + length) return -1;
  replacePayload(v, VALUE_TEXT, texts.make(p + head, (int32_t)length));
  return head + length;
}

// One entry's key and value into a new entry; the entry is handed out even
// when its value failed, so that the caller can release it.
int64_t readNewEntry(Texts& texts, ValueMapEntry** out, uint32_t index, const uint8_t* p, int64_t n, int depth) {
  *out = nullptr;
  if (n < 4) return -1;
  int64_t k = get32(p);
  if (n < 4 + k) return -1;
  ValueMapEntry* e = newEntry(&texts.run);
  if (!e) return -1;
  *out = e;
  if (k > 0) {
    e->key = texts.key(index, p + 4, (int32_t)k);
    if (!e->key) return -1;
  }
  int64_t used = readValue(texts, &e->value, p + 4 + k, n - 4 - k, depth);
  return used < 0 ? -1 : 4 + k + used;
}

// A map with no entries yet (what a decoding makes) takes its entries straight
// into its own slots, as many as the count says up front (a count far beyond
// what is held grows as it is read), and notes while each key is at hand
// whether the keys rise or fall: only keys in no order are sorted afterwards.
int64_t readFreshEntries(Texts& texts, ARRAY_* map, const uint8_t* p, int64_t n, uint32_t count, int depth) {
  // Every entry takes at least five bytes (its key length and a type byte):
  // room beyond what the bytes can hold is never made up front.
  constexpr int64_t kUpFront = 1 << 20;
  int64_t upFront = std::min<int64_t>({(int64_t)count, n / 5, kUpFront});
  if (upFront > 0 && !reserveExactly(map, upFront, &texts.run)) return -1;
  bool rising = true, falling = true, ok = true;
  // The last key read, held here rather than fetched again through the slots.
  const StrHeader* last = nullptr;
  int64_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (map->count == map->capacity && !reserve(map, (int64_t)map->count + 1)) {
      ok = false;
      break;
    }
    ValueMapEntry* e;
    int64_t used = readNewEntry(texts, &e, i, p + at, n - at, depth);
    if (e) {
      const StrHeader* key = keyOf(e);
      if (map->count > 0 && (rising || falling)) {
        if (compareKeys(last, key) > 0) rising = false;
        else falling = false;
      }
      last = key;
      map->items[map->count++] = e;
    }
    if (used < 0) {
      ok = false;
      break;
    }
    at += used;
  }
  // What was read stays in the map even after a failure, in the order
  // one-by-one insertion would have left it.
  if (!sortEntries(map->items, map->count, rising, falling)) {
    while (map->count > 0) Value_MapEntryFree(map->items[--map->count]);
    ok = false;
  }
  map->sorted = 1;
  return ok ? at : -1;
}

// Reads `count` entries and adds them to a map where inserting them one by one
// would put them, in O(N log N) whatever the order of their keys.
int64_t readEntries(Texts& texts, ARRAY_* map, const uint8_t* p, int64_t n, uint32_t count, int depth) {
  if (count == 0) return 0;
  if (!ensureSorted(map)) return -1;
  if (map->count == 0) return readFreshEntries(texts, map, p, n, count, depth);
  // Entries for a map that has some are collected first (on the stack when
  // few) and merged in.
  void* local[8];
  void** fresh = local;
  int64_t capacity = 8, got = 0, at = 0;
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (got == capacity) {
      int64_t grown = capacity * 2;
      if (grown > count) grown = count;
      int64_t bytes = grown * (int64_t)sizeof(void*);
      void* block = bytes <= UINT32_MAX ? Mem_Realloc(fresh == local ? nullptr : fresh, (uint32_t)bytes) : nullptr;
      if (!block) {
        ok = false;
        break;
      }
      if (fresh == local) std::memcpy(block, local, sizeof(local));
      fresh = static_cast<void**>(block);
      capacity = grown;
    }
    ValueMapEntry* e;
    int64_t used = readNewEntry(texts, &e, i, p + at, n - at, depth);
    if (e) fresh[got++] = e;
    if (used < 0) {
      ok = false;
      break;
    }
    at += used;
  }
  // What was read goes into the map even after a failure, as one-by-one
  // insertion would have left it.
  if (!mergeEntries(map, fresh, (int32_t)got)) ok = false;
  if (fresh != local) Mem_Free(fresh);
  return ok ? at : -1;
}

// Reads `count` elements into a list in place: existing elements are read
// over (so nested maps merge), new ones added as they are read, surplus ones
// destroyed at the end.
int64_t readItems(Texts& texts, ARRAY_* list, const uint8_t* p, int64_t n, uint32_t count, int depth) {
  int64_t at = 0;
  list->sorted = 0;
  // Room for every element at once (the count is known and bounded by the
  // bytes that follow); a count far beyond what is held grows as it is read.
  constexpr int64_t kUpFront = 1 << 20;
  if (count > (uint32_t)list->count) reserveExactly(list, count < kUpFront ? count : kUpFront, &texts.run);
  for (uint32_t i = 0; i < count; ++i) {
    VALUE_* item;
    if ((int64_t)i < list->count) {
      item = static_cast<VALUE_*>(list->items[i]);
    } else {
      if (list->count == list->capacity && !reserve(list, (int64_t)list->count + 1)) return -1;
      item = newItem(&texts.run);
      if (!item) return -1;
      list->items[list->count++] = item;
    }
    int64_t used = readValue(texts, item, p + at, n - at, depth);
    if (used < 0) return -1;
    at += used;
  }
  while ((int64_t)list->count > (int64_t)count) Value_ListItemFree(list->items[--list->count]);
  return at;
}

// Value_MakeMap or Value_MakeList, a new container taken from the decoding's run.
ARRAY_* makeContainer(Texts& texts, VALUE_* v, uint8_t type) {
  if (v->tag == type && arrayOf(v)) return arrayOf(v);
  ARRAY_* a = type == VALUE_MAP ? newMap(&texts.run) : newList(&texts.run);
  replacePayload(v, a ? (uint32_t)type : (uint32_t)VALUE_EMPTY, a);
  return a;
}

// A container's count cannot exceed the bytes that follow it (every element
// takes at least one byte): anything larger is refused before any allocation.
inline bool countFits(uint32_t count, int64_t remaining) { return (int64_t)count <= remaining; }

int64_t readValue(Texts& texts, VALUE_* v, const uint8_t* p, int64_t n, int depth) {
  if (n < 1) return -1;
  uint8_t type = p[0];
  if (type <= VALUE_DATETIME) {
    int64_t size = kFixedSize[type];
    if (n < 1 + size) return -1;
    if (type == VALUE_EMPTY) {
      Value_Reset(v);
      return 1;
    }
    dropOwned(v);
    if (type == VALUE_BOOL) {
      v->payload.bytes[0] = p[1] != 0;
    } else {
      // Constant-size copies, so that each is a single move (a copy of a
      // variable size became a string instruction that cost more than the rest).
      switch (size) {
        case 1: v->payload.bytes[0] = p[1]; break;
        case 2: std::memcpy(v->payload.bytes, p + 1, 2); break;
        case 4: std::memcpy(v->payload.bytes, p + 1, 4); break;
        case 8: std::memcpy(v->payload.bytes, p + 1, 8); break;
      }
      if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
        for (int i = 0; i < size / 2; ++i) {
          uint8_t t = v->payload.bytes[i];
          v->payload.bytes[i] = v->payload.bytes[size - 1 - i];
          v->payload.bytes[size - 1 - i] = t;
        }
      }
    }
    v->tag = type;
    return 1 + size;
  }
  switch (type) {
    case VALUE_TEXT: {
      if (n < 5) return -1;
      int32_t length = (int32_t)get32(p + 1);
      if (length < 0) {
        Value_Reset(v);
        return 5;
      }
      return readText(texts, v, p, n, 5, length);
    }
    case kShortText:
      if (n < 2) return -1;
      return readText(texts, v, p, n, 2, p[1]);
    case kMediumText:
      if (n < 3) return -1;
      return readText(texts, v, p, n, 3, get16(p + 1));
    case VALUE_BYTES: {
      if (n < 5) return -1;
      int32_t length = (int32_t)get32(p + 1);
      if (length >= 1 && n < 5 + (int64_t)length) return -1;
      MEMBUF_** h = Value_MakeBytes(v);
      if (length < 1) MemBuf_Clear(h);
      else MemBuf_AssignBytes(h, p + 5, length);
      return 5 + (length < 1 ? 0 : (int64_t)length);
    }
    case VALUE_MAP:
    case VALUE_LIST: {
      if (n < 5) return -1;
      uint32_t count = get32(p + 1);
      if (!countFits(count, n - 5) || depth >= kMaxDepth) return -1;
      ARRAY_* a = makeContainer(texts, v, type);
      if (!a) return -1;
      int64_t used = type == VALUE_MAP ? readEntries(texts, a, p + 5, n - 5, count, depth + 1)
                                       : readItems(texts, a, p + 5, n - 5, count, depth + 1);
      return used < 0 ? -1 : 5 + used;
    }
  }
  return -1;
}

inline int32_t result(int64_t used) { return used < 0 ? 0 : (int32_t)used; }

// A map or list body on its own: the count, then the elements by `read`
// (readEntries or readItems) at the top level.
int32_t decodeBody(ARRAY_* a, const void* data, int32_t length,
                   int64_t (*read)(Texts&, ARRAY_*, const uint8_t*, int64_t, uint32_t, int)) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p || length < 4) return 0;
  uint32_t count = get32(p);
  if (!countFits(count, (int64_t)length - 4)) return 0;
  Texts texts;
  int64_t used = read(texts, a, p + 4, length - 4, count, 1);
  return used < 0 ? 0 : result(4 + used);
}

// ---- in-place inspection (trusted encodings) ----------------------------

int64_t sizeAt(const uint8_t* p);

int64_t entrySizeAt(const uint8_t* p) {
  int64_t k = get32(p);
  return 4 + k + sizeAt(p + 4 + k);
}

int64_t bodySizeAt(const uint8_t* p, bool map) {
  uint32_t count = get32(p);
  int64_t at = 4;
  for (uint32_t i = 0; i < count; ++i) at += map ? entrySizeAt(p + at) : sizeAt(p + at);
  return at;
}

int64_t sizeAt(const uint8_t* p) {
  uint8_t type = p[0];
  if (type <= VALUE_DATETIME) return 1 + kFixedSize[type];
  switch (type) {
    case VALUE_TEXT: {
      int32_t length = (int32_t)get32(p + 1);
      return 5 + (length < 0 ? 0 : (int64_t)length);
    }
    case VALUE_BYTES: return 5 + (int64_t)(int32_t)get32(p + 1);
    case VALUE_MAP: return 1 + bodySizeAt(p + 1, true);
    case VALUE_LIST: return 1 + bodySizeAt(p + 1, false);
    case kShortText: return 2 + (int64_t)p[1];
    case kMediumText: return 3 + (int64_t)get16(p + 1);
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t ValueBin_Encode(const VALUE_* value, void* buffer, int32_t size) {
  return encode(valueSize(value), buffer, size, [&](uint8_t* p) { writeValue(p, value); });
}

int32_t ValueBin_EncodeEntry(const ValueMapEntry* entry, void* buffer, int32_t size) {
  return encode(entrySize(entry), buffer, size, [&](uint8_t* p) { writeEntry(p, entry); });
}

int32_t ValueBin_EncodeMapBody(const ARRAY_* map, void* buffer, int32_t size) {
  return encode(mapBodySize(map), buffer, size, [&](uint8_t* p) { writeMapBody(p, map); });
}

int32_t ValueBin_EncodeListBody(const ARRAY_* list, void* buffer, int32_t size) {
  return encode(listBodySize(list), buffer, size, [&](uint8_t* p) { writeListBody(p, list); });
}

int32_t ValueBin_Decode(VALUE_* value, const void* data, int32_t length) {
  if (!data) return 0;
  Texts texts;
  return result(readValue(texts, value, static_cast<const uint8_t*>(data), length, 0));
}

int32_t ValueBin_DecodeEntry(ValueMapEntry* entry, const void* data, int32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p || length < 4) return 0;
  int64_t k = get32(p);
  if (length < 4 + k) return 0;
  UTF8STR_* key = nullptr;
  if (k > 0) Utf8Str_InitUtf8(&key, reinterpret_cast<const char*>(p + 4), (int32_t)k);
  UTF8STR_* old = entry->key;
  entry->key = key;
  vessa::str::release(reinterpret_cast<StrHeader*>(old));
  Texts texts;
  int64_t used = readValue(texts, &entry->value, p + 4 + k, length - 4 - k, 1);
  return used < 0 ? 0 : result(4 + k + used);
}

int32_t ValueBin_DecodeMapBody(ARRAY_* map, const void* data, int32_t length) {
  return decodeBody(map, data, length, readEntries);
}

int32_t ValueBin_DecodeListBody(ARRAY_* list, const void* data, int32_t length) {
  return decodeBody(list, data, length, readItems);
}

int32_t ValueBin_EncodedSize(const void* encoded) { return (int32_t)sizeAt(static_cast<const uint8_t*>(encoded)); }

uint8_t ValueBin_TypeOf(const void* encoded, int32_t* size) {
  if (size) *size = ValueBin_EncodedSize(encoded);
  return static_cast<const uint8_t*>(encoded)[0];
}

uint8_t ValueBin_IsNull(const void* encoded) { return static_cast<const uint8_t*>(encoded)[0] == VALUE_EMPTY; }

uint8_t ValueBin_IsEmpty(const void* encoded) {
  const uint8_t* p = static_cast<const uint8_t*>(encoded);
  switch (p[0]) {
    case VALUE_EMPTY: return 1;
    case VALUE_TEXT:
    case VALUE_BYTES: return (int32_t)get32(p + 1) < 1;
    case kShortText: return p[1] < 1;
    case kMediumText: return get16(p + 1) < 1;
    case VALUE_MAP:
    case VALUE_LIST: return get32(p + 1) < 1;
  }
  return 0;
}

int32_t ValueBin_EntrySize(const void* entry) { return (int32_t)entrySizeAt(static_cast<const uint8_t*>(entry)); }

void ValueBin_EntryKey(const void* entry, UTF8STR_** key) {
  const uint8_t* p = static_cast<const uint8_t*>(entry);
  Utf8Str_AssignUtf8(key, reinterpret_cast<const char*>(p + 4), (int32_t)get32(p));
}

const void* ValueBin_EntryValue(const void* entry) {
  const uint8_t* p = static_cast<const uint8_t*>(entry);
  return p + 4 + get32(p);
}

void ValueBin_ReadEntry(const void* entry, UTF8STR_** key, const void** value, int32_t* size) {
  if (key) ValueBin_EntryKey(entry, key);
  if (value) *value = ValueBin_EntryValue(entry);
  if (size) *size = ValueBin_EntrySize(entry);
}

int32_t ValueBin_MapBodySize(const void* body) { return (int32_t)bodySizeAt(static_cast<const uint8_t*>(body), true); }

int32_t ValueBin_ListBodySize(const void* body) {
  return (int32_t)bodySizeAt(static_cast<const uint8_t*>(body), false);
}

}  // extern "C"
