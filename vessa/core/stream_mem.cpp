// The growable memory stream and the read-only stream over a caller's bytes.
#include "vessa/core/error_internal.h"
#include "vessa/core/file.h"
#include "vessa/core/mem.h"
#include "vessa/core/prim_internal.h"
#include "vessa/core/stream.h"
#include "vessa/core/stream_internal.h"

#include "platform/file.h"

#include <cstring>

namespace {

// The allocator takes 32-bit sizes: a memory stream holds at most this much.
constexpr int64_t kMaxCapacity = UINT32_MAX;

inline MEM_STREAM_DATA_* ms(STREAM_* s) { return &reinterpret_cast<MEM_STREAM_*>(s)->data; }
inline BUF_STREAM_DATA_* bs(STREAM_* s) { return &reinterpret_cast<BUF_STREAM_*>(s)->data; }

// Grows by doubling from 256 until `need` is covered; the last step is held to
// what the allocator can give. On failure nothing changes.
bool grow(MEM_STREAM_DATA_* d, int64_t need) {
  if (need <= d->capacity && d->buffer) return true;
  if (need > kMaxCapacity) {
    vessa::err::lib(vessa::kMsgNoMemory);
    return false;
  }
  int64_t capacity = d->capacity > 0 ? d->capacity * 2 : 256;
  while (capacity < need) capacity *= 2;
  if (capacity > kMaxCapacity) capacity = kMaxCapacity;
  void* block = Mem_Realloc(d->buffer, (uint32_t)capacity);
  if (!block) {
    vessa::err::lib(vessa::kMsgNoMemory);
    return false;
  }
  d->buffer = static_cast<uint8_t*>(block);
  d->capacity = capacity;
  return true;
}

// Reading and seeking, shared by both kinds over (size, position, bytes).
inline int32_t readBytes(int64_t size, int64_t& position, const uint8_t* bytes, void* buffer, int32_t count) {
  if (count < 1) return 0;
  int64_t left = size - position;
  int32_t n = left < count ? (int32_t)(left > 0 ? left : 0) : count;
  if (buffer && n > 0) Prim_MemCopy(buffer, bytes + position, (uint32_t)n);
  position += n;
  return n;
}
inline int64_t clampSeek(int64_t size, int64_t position) {
  return position < 0 ? 0 : position > size ? size : position;
}

int64_t memSize(STREAM_* s) { return ms(s)->size; }
int64_t memPosition(STREAM_* s) { return ms(s)->position; }
int64_t memSeek(STREAM_* s, int64_t position) { return ms(s)->position = clampSeek(ms(s)->size, position); }
int32_t memRead(STREAM_* s, void* buffer, int32_t count) {
  MEM_STREAM_DATA_* d = ms(s);
  return readBytes(d->size, d->position, d->buffer, buffer, count);
}
int32_t memWrite(STREAM_* s, const void* buffer, int32_t count) {
  if (count < 1) return 0;
  MEM_STREAM_DATA_* d = ms(s);
  int64_t end = d->position + count;
  if (!grow(d, end)) return 0;
  if (buffer) {
    Prim_MemCopy(d->buffer + d->position, buffer, (uint32_t)count);
  } else if (end > d->size) {
    // Without a source the bytes beyond the old end are zeros, never whatever
    // the allocator left there.
    int64_t from = d->position > d->size ? d->position : d->size;
    std::memset(d->buffer + from, 0, (size_t)(end - from));
  }
  d->position = end;
  if (end > d->size) d->size = end;
  return count;
}
void memClose(STREAM_* s) {
  Mem_Free(ms(s)->buffer);
  ms(s)->buffer = nullptr;
  Mem_Free(s->scratch);
  s->scratch = nullptr;
}

int64_t bufSize(STREAM_* s) { return bs(s)->size; }
int64_t bufPosition(STREAM_* s) { return bs(s)->position; }
int64_t bufSeek(STREAM_* s, int64_t position) { return bs(s)->position = clampSeek(bs(s)->size, position); }
int32_t bufRead(STREAM_* s, void* buffer, int32_t count) {
  BUF_STREAM_DATA_* d = bs(s);
  return readBytes(d->size, d->position, d->buffer, buffer, count);
}
int32_t bufWrite(STREAM_*, const void*, int32_t count) {
  if (count < 1) return 0;
  vessa::err::lib(u"Invaid operation.");
  return 0;
}
void bufClose(STREAM_* s) {
  Mem_Free(s->scratch);
  s->scratch = nullptr;
}

}  // namespace

extern "C" {

STREAM_* MemStream_Init(STREAM_* s) {
  s->procs = {memSize, memPosition, memSeek, memRead, memWrite, memClose};
  s->scratch = nullptr;
  *ms(s) = {0, 0, 0, nullptr};
  return s;
}

void MemStream_InitMove(STREAM_* target, STREAM_* source) {
  if (target == source) return;
  target->procs = source->procs;
  target->scratch = source->scratch;
  *ms(target) = *ms(source);
  source->scratch = nullptr;
  *ms(source) = {0, 0, 0, nullptr};
}

void* MemStream_Data(STREAM_* s) { return ms(s)->buffer; }

void MemStream_Clear(STREAM_* s) {
  MEM_STREAM_DATA_* d = ms(s);
  Mem_Free(d->buffer);
  *d = {0, 0, 0, nullptr};
}

void MemStream_LoadFile(STREAM_* s, const char16_t* path) {
  MemStream_Clear(s);
  MEM_STREAM_DATA_* d = ms(s);
  void* file = VESSA_NO_FILE;
  File_OpenEx(&file, path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  if (Err_GetCode() != 0) {
    File_Close(&file);
    return;
  }
  int64_t size = File_GetSize(&file);
  if (size < 0) size = 0;
  if (size > INT32_MAX) size = INT32_MAX;
  if (!grow(d, size > 0 ? size : 1)) {
    File_Close(&file);
    return;
  }
  int32_t got = size > 0 ? File_Read(&file, d->buffer, (int32_t)size) : 0;
  d->size = d->position = got;
  File_Close(&file);
}

void MemStream_SaveFile(STREAM_* s, const char16_t* path) {
  MEM_STREAM_DATA_* d = ms(s);
  vessa::stream::saveBytes(d->buffer, d->size, path);
}

void BufStream_Init(STREAM_* s, const void* buffer, int64_t size) {
  s->procs = {bufSize, bufPosition, bufSeek, bufRead, bufWrite, bufClose};
  s->scratch = nullptr;
  // No bytes, no size: a read must never reach through a null pointer.
  if (!buffer || size < 0) size = 0;
  *bs(s) = {size, 0, static_cast<const uint8_t*>(buffer)};
}

void BufStream_InitMove(STREAM_* target, STREAM_* source) {
  // Onto itself the stream ends up empty; its scratch block is freed rather
  // than lost with the pointer.
  if (target == source) Mem_Free(source->scratch);
  target->procs = source->procs;
  target->scratch = source->scratch;
  *bs(target) = *bs(source);
  source->scratch = nullptr;
  *bs(source) = {0, 0, nullptr};
}

void BufStream_SaveFile(STREAM_* s, const char16_t* path) {
  BUF_STREAM_DATA_* d = bs(s);
  vessa::stream::saveBytes(d->buffer, d->size, path);
}

}  // extern "C"
