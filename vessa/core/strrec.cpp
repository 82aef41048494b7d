// The handle operations that every text kind (and the byte buffer) shares: one
// body each, exported under several names through the export table.
#include "vessa/core/strrec.h"
#include "vessa/core/strrec_internal.h"

#include "vessa/core/str_ops_internal.h"

namespace vessa::str {
// Text getters must never return null; these words stand in for the text of a
// handle that has none. Threads race on them, but only ever to store 0.
uint32_t g_empty8 = 0;
uint32_t g_empty16 = 0;
}  // namespace vessa::str

using vessa::str::Rec;

namespace {
// Records and byte buffers alike keep their count in the first word.
struct Counted {
  uint32_t refCount;
  int32_t word4;
  int32_t word8;
  int32_t word12;
};
static_assert(offsetof(Counted, word8) == offsetof(StrHeader, capacity));
static_assert(offsetof(Counted, word12) == offsetof(StrHeader, length));

inline Counted* asCounted(void* p) { return static_cast<Counted*>(p); }
inline void releaseBlock(void* p) {
  if (p && --asCounted(p)->refCount == 0) vessa::mem::release(p);
}
}  // namespace

extern "C" {

void** Handle_SetEmpty(void** handle) {
  *handle = nullptr;
  return handle;
}

void Handle_Share(void** target, void* const* source) {
  if (target == source) return;
  void* p = *source;
  if (p) ++asCounted(p)->refCount;
  *target = p;
}

void Handle_Move(void** target, void** source) {
  if (target == source) return;
  *target = *source;
  *source = nullptr;
}

void Handle_Assign(void** target, void* const* source) {
  void* p = *source;
  if (*target == p) return;
  if (p) ++asCounted(p)->refCount;
  releaseBlock(*target);
  *target = p;
}

void Handle_Release(void** handle) { releaseBlock(*handle); }

void Handle_Clear(void** handle) {
  releaseBlock(*handle);
  *handle = nullptr;
}

void Handle_Swap(void** a, void** b) {
  void* t = *a;
  *a = *b;
  *b = t;
}

int32_t Handle_Length(void* const* handle) {
  void* p = *handle;
  return p ? asCounted(p)->word12 : 0;
}

int32_t Handle_Capacity(void* const* handle) {
  void* p = *handle;
  return p ? asCounted(p)->word8 : 0;
}

int32_t Handle_IsEmpty(void* const* handle) {
  void* p = *handle;
  return !p || asCounted(p)->word12 == 0;
}

int32_t Handle_IsZeroSized(void* const* handle) {
  void* p = *handle;
  return !p || asCounted(p)->word8 == 0;
}

}  // extern "C"
