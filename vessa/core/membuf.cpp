// The byte buffer's own operations. Initialise, share, move, assign, release,
// clear, length and emptiness are the text handles' shared bodies; file load and
// save live beside this file. Nothing here touches the error record: an
// allocation failure leaves the handle null, as for the text handles.
#include "vessa/core/membuf.h"
#include "vessa/core/mem.h"
#include "vessa/core/mem_internal.h"
#include "vessa/core/prim_internal.h"

#include <cstring>

namespace vessa::str {
extern uint32_t g_empty8;  // the 8-bit text handles' empty word, shared with them
}

namespace {

constexpr int64_t kMaxLength = INT32_MAX;

inline uint8_t* dataOf(MEMBUF_* rec) { return reinterpret_cast<uint8_t*>(rec + 1); }

inline uint8_t* emptyWord() {
  __atomic_store_n(&vessa::str::g_empty8, 0u, __ATOMIC_RELAXED);
  return reinterpret_cast<uint8_t*>(&vessa::str::g_empty8);
}

inline void releaseRec(MEMBUF_* rec) {
  if (rec && --rec->refCount == 0) vessa::mem::release(rec);
}

MEMBUF_* newRec(int32_t capacity) {
  auto* rec = static_cast<MEMBUF_*>(Mem_Alloc((uint32_t)(sizeof(MEMBUF_) + (uint32_t)capacity)));
  if (!rec) return nullptr;
  rec->refCount = 1;
  rec->capacity = capacity;
  rec->length = 0;
  return rec;
}

MEMBUF_* copyOf(const void* bytes, int32_t size) {
  MEMBUF_* rec = newRec(size);
  if (!rec) return nullptr;
  std::memcpy(dataOf(rec), bytes, (size_t)size);
  rec->length = size;
  return rec;
}

// Resizes an unshared record's block; a failed reallocation gives the block
// back rather than leaving the handle pointing at it or leaking it.
bool resizeUnshared(MEMBUF_** handle, int32_t capacity) {
  MEMBUF_* rec = *handle;
  void* block = Mem_Realloc(rec, (uint32_t)(sizeof(MEMBUF_) + (uint32_t)capacity));
  if (!block) {
    vessa::mem::release(rec);
    *handle = nullptr;
    return false;
  }
  rec = static_cast<MEMBUF_*>(block);
  rec->capacity = capacity;
  *handle = rec;
  return true;
}

// Replaces a null or shared record by a new one of the given capacity holding
// the first `keep` bytes of the old one.
bool replaceShared(MEMBUF_** handle, int32_t capacity, int32_t keep) {
  MEMBUF_* old = *handle;
  MEMBUF_* rec = newRec(capacity);
  if (rec && old && keep > 0) std::memcpy(dataOf(rec), dataOf(old), (size_t)keep);
  if (rec) rec->length = keep;
  releaseRec(old);
  *handle = rec;
  return rec != nullptr;
}

// Copy-on-write: a shared record becomes a private copy of exactly its length,
// or null when it holds nothing.
bool makeUnique(MEMBUF_** handle) {
  MEMBUF_* rec = *handle;
  if (!rec || rec->refCount == 1) return rec != nullptr;
  if (rec->length == 0) {
    releaseRec(rec);
    *handle = nullptr;
    return false;
  }
  return replaceShared(handle, rec->length, rec->length);
}

inline int32_t lengthOf(MEMBUF_* rec) { return rec ? rec->length : 0; }

void setLength(MEMBUF_** handle, int32_t length) {
  if (length < 0) length = 0;
  MEMBUF_* rec = *handle;
  if (rec && rec->refCount == 1) {
    if (length > rec->capacity && !resizeUnshared(handle, length)) return;
    (*handle)->length = length;
    return;
  }
  if (length == 0) {
    releaseRec(rec);
    *handle = nullptr;
    return;
  }
  int32_t keep = lengthOf(rec) < length ? lengthOf(rec) : length;
  if (replaceShared(handle, length, keep)) (*handle)->length = length;
}

// Makes room for `count` more bytes at the end of an append and returns where
// they go, or null when the buffer could not grow (too long, or no memory) and
// nothing may be stored.
__attribute__((noinline)) uint8_t* appendRoomSlow(MEMBUF_** handle, int64_t count) {
  int64_t old = lengthOf(*handle), length = old + count;
  if (length > kMaxLength) return nullptr;
  setLength(handle, (int32_t)length);
  return *handle && (*handle)->length == length ? dataOf(*handle) + old : nullptr;
}

// An unshared record with room is the common case and stays a leaf.
inline uint8_t* appendRoom(MEMBUF_** handle, int64_t count) {
  MEMBUF_* rec = *handle;
  if (rec && rec->refCount == 1 && rec->capacity - (int64_t)rec->length >= count) {
    uint8_t* at = dataOf(rec) + rec->length;
    rec->length += (int32_t)count;
    return at;
  }
  return appendRoomSlow(handle, count);
}

// Sets the length for an insert: false when the buffer could not grow and
// nothing may be stored.
bool growTo(MEMBUF_** handle, int64_t length) {
  if (length > kMaxLength) return false;
  setLength(handle, (int32_t)length);
  return *handle && (*handle)->length == length;
}

// True when `bytes` lies inside the block of a record that a growth may move or free.
inline bool insideOwnBlock(MEMBUF_* rec, const void* bytes) {
  if (!rec || rec->refCount != 1) return false;
  auto p = reinterpret_cast<uintptr_t>(bytes), d = reinterpret_cast<uintptr_t>(dataOf(rec));
  return p >= d && p < d + (uint32_t)rec->capacity;
}

int32_t compareSides(MEMBUF_* a, const uint8_t* bytesB, bool nullB, int32_t lengthB) {
  int32_t la = lengthOf(a);
  bool nullA = a == nullptr;
  if (la != lengthB) {
    if (!nullA && !nullB) {
      int32_t common = la < lengthB ? la : lengthB;
      if (common > 0) {
        int32_t r = Prim_MemCompare(dataOf(a), bytesB, (uint32_t)common);
        if (r != 0) return r;
      }
    }
    return la < lengthB ? -1 : 1;
  }
  if (nullA || nullB) return nullA == nullB ? 0 : nullA ? -1 : 1;
  return la > 0 ? Prim_MemCompare(dataOf(a), bytesB, (uint32_t)la) : 0;
}

}  // namespace

extern "C" {

void MemBuf_InitBytes(MEMBUF_** handle, const void* bytes, int32_t size) {
  *handle = bytes && size > 0 ? copyOf(bytes, size) : nullptr;
}

void MemBuf_AssignBytes(MEMBUF_** handle, const void* bytes, int32_t size) {
  MEMBUF_* rec = bytes && size > 0 ? copyOf(bytes, size) : nullptr;
  releaseRec(*handle);
  *handle = rec;
}

void MemBuf_AssignCopy(MEMBUF_** handle, MEMBUF_* const* source) {
  if (handle == source) return;
  MEMBUF_* src = *source;
  MEMBUF_* rec = src && src->length > 0 ? copyOf(dataOf(src), src->length) : nullptr;
  releaseRec(*handle);
  *handle = rec;
}

int32_t MemBuf_Capacity(MEMBUF_* const* handle) { return *handle ? (*handle)->capacity : 0; }

void MemBuf_SetLength(MEMBUF_** handle, int32_t length) { setLength(handle, length); }

void MemBuf_SetCapacity(MEMBUF_** handle, int32_t capacity) {
  MEMBUF_* rec = *handle;
  if (capacity < 0 || (capacity == 0 && (!rec || rec->refCount != 1))) {
    releaseRec(rec);
    *handle = nullptr;
    return;
  }
  if (rec && rec->refCount == 1) {
    if (capacity == rec->capacity || !resizeUnshared(handle, capacity)) return;
    if ((*handle)->length > capacity) (*handle)->length = capacity;
    return;
  }
  replaceShared(handle, capacity, lengthOf(rec) < capacity ? lengthOf(rec) : capacity);
}

int32_t MemBuf_IsNull(MEMBUF_* const* handle) { return *handle == nullptr; }

uint8_t* MemBuf_GetBuffer(MEMBUF_** handle) {
  makeUnique(handle);
  MEMBUF_* rec = *handle;
  return rec && rec->capacity > 0 ? dataOf(rec) : emptyWord();
}

const uint8_t* MemBuf_Data(MEMBUF_* const* handle) {
  MEMBUF_* rec = *handle;
  return rec && rec->capacity > 0 ? dataOf(rec) : emptyWord();
}

void MemBuf_AppendByte(MEMBUF_** handle, uint8_t value) {
  if (uint8_t* d = appendRoom(handle, 1)) *d = value;
}

void MemBuf_AppendUInt16(MEMBUF_** handle, uint16_t value) {
  if (uint8_t* d = appendRoom(handle, 2)) {
    d[0] = (uint8_t)value;
    d[1] = (uint8_t)(value >> 8);
  }
}

void MemBuf_AppendBytes(MEMBUF_** handle, const void* bytes, int32_t count) {
  if (!bytes || count < 1) return;
  MEMBUF_* rec = *handle;
  // Bytes from the buffer's own block are found again at the same offset after
  // a reallocation, which keeps the block's contents.
  ptrdiff_t own = insideOwnBlock(rec, bytes) ? static_cast<const uint8_t*>(bytes) - dataOf(rec) : -1;
  uint8_t* d = appendRoom(handle, count);
  if (!d) return;
  if (own >= 0) std::memmove(d, dataOf(*handle) + own, (size_t)count);
  else std::memcpy(d, bytes, (size_t)count);
}

void MemBuf_AppendMemBuf(MEMBUF_** handle, MEMBUF_* const* source) {
  MEMBUF_* src = *source;
  if (!src || src->length == 0) return;
  if (source != handle) {
    MemBuf_AppendBytes(handle, dataOf(src), src->length);
    return;
  }
  int32_t old = src->length;
  if (uint8_t* d = appendRoom(handle, old)) std::memcpy(d, dataOf(*handle), (size_t)old);
}

void MemBuf_InsertBytes(MEMBUF_** handle, int32_t offset, const void* bytes, int32_t count) {
  if (!bytes || count < 1) return;
  int64_t o = offset, n = count;
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  if (o < 0) {
    n += o;
    if (n < 1) return;
    src -= o;
    o = 0;
  }
  // Growth and the move below may shift or free the source when it lies in the
  // buffer itself: insert from a private copy then.
  uint8_t* copy = nullptr;
  if (insideOwnBlock(*handle, src)) {
    copy = static_cast<uint8_t*>(Mem_Alloc((uint32_t)n));
    if (!copy) return;
    std::memcpy(copy, src, (size_t)n);
    src = copy;
  }
  int64_t length = lengthOf(*handle);
  if (growTo(handle, (o > length ? o : length) + n)) {
    uint8_t* d = dataOf(*handle);
    if (o < length) std::memmove(d + o + n, d + o, (size_t)(length - o));
    else if (o > length) std::memset(d + length, 0, (size_t)(o - length));  // never expose stale bytes
    std::memcpy(d + o, src, (size_t)n);
  }
  Mem_Free(copy);
}

void MemBuf_InsertMemBuf(MEMBUF_** handle, int32_t offset, MEMBUF_* const* source) {
  MEMBUF_* src = *source;
  if (!src) return;
  MemBuf_InsertBytes(handle, offset, dataOf(src), src->length);
}

void MemBuf_Delete(MEMBUF_** handle, int32_t offset, int32_t count) {
  if (!*handle || !makeUnique(handle)) return;
  int64_t o = offset, n = count;
  if (o < 0) {
    n += o;
    o = 0;
  }
  MEMBUF_* rec = *handle;
  int64_t length = rec->length;
  if (n < 1 || o >= length) return;
  if (o + n <= length) {
    uint8_t* d = dataOf(rec);
    std::memmove(d + o, d + o + n, (size_t)(length - o - n));
    rec->length = (int32_t)(length - n);
  } else {
    rec->length = (int32_t)o;
  }
}

int32_t MemBuf_Compare(MEMBUF_* const* a, MEMBUF_* const* b) {
  if (a == b) return 0;
  MEMBUF_* rb = *b;
  return compareSides(*a, rb ? dataOf(rb) : nullptr, rb == nullptr, lengthOf(rb));
}

int32_t MemBuf_CompareBytes(MEMBUF_* const* handle, const void* bytes, int32_t count) {
  if (count < 0) return 1;
  return compareSides(*handle, static_cast<const uint8_t*>(bytes), bytes == nullptr, bytes ? count : 0);
}

}  // extern "C"
