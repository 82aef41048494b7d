/* The reference-counted byte buffer. A handle is one pointer-sized variable:
 * null (the empty buffer) or the address of a MEMBUF_ record, shared by count
 * and copied only when a shared record is about to change. Operations take the
 * address of the handle variable. */
#ifndef VESSA_CORE_MEMBUF_H
#define VESSA_CORE_MEMBUF_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

/* The record head; `capacity` bytes of data follow it directly at offset 12,
 * with nothing after them (no terminator). */
typedef struct MEMBUF_ {
  uint32_t refCount;
  int32_t capacity;
  int32_t length;
} MEMBUF_;

#ifdef __cplusplus
static_assert(offsetof(MEMBUF_, refCount) == 0, "MEMBUF_ layout");
static_assert(offsetof(MEMBUF_, capacity) == 4, "MEMBUF_ layout");
static_assert(offsetof(MEMBUF_, length) == 8, "MEMBUF_ layout");
static_assert(sizeof(MEMBUF_) == 12, "MEMBUF_ data follows at 12");
#endif

/* Served by the handle operations that the text kinds share. */
VESSA_API MEMBUF_** MemBuf_Init(MEMBUF_** handle);
VESSA_API void MemBuf_InitCopy(MEMBUF_** target, MEMBUF_* const* source);
VESSA_API void MemBuf_InitMove(MEMBUF_** target, MEMBUF_** source);
VESSA_API void MemBuf_Release(MEMBUF_** handle);
VESSA_API void MemBuf_Assign(MEMBUF_** target, MEMBUF_* const* source);
VESSA_API int32_t MemBuf_Length(MEMBUF_* const* handle);
VESSA_API int32_t MemBuf_IsEmpty(MEMBUF_* const* handle);
VESSA_API void MemBuf_Clear(MEMBUF_** handle);

VESSA_API void MemBuf_InitBytes(MEMBUF_** handle, const void* bytes, int32_t size);
VESSA_API void MemBuf_AssignBytes(MEMBUF_** handle, const void* bytes, int32_t size);
VESSA_API void MemBuf_AssignCopy(MEMBUF_** handle, MEMBUF_* const* source);
VESSA_API int32_t MemBuf_Capacity(MEMBUF_* const* handle);
VESSA_API void MemBuf_SetLength(MEMBUF_** handle, int32_t length);
VESSA_API void MemBuf_SetCapacity(MEMBUF_** handle, int32_t capacity);
VESSA_API int32_t MemBuf_IsNull(MEMBUF_* const* handle);
VESSA_API uint8_t* MemBuf_GetBuffer(MEMBUF_** handle);
VESSA_API const uint8_t* MemBuf_Data(MEMBUF_* const* handle);
VESSA_API void MemBuf_AppendByte(MEMBUF_** handle, uint8_t value);
VESSA_API void MemBuf_AppendUInt16(MEMBUF_** handle, uint16_t value);
VESSA_API void MemBuf_AppendBytes(MEMBUF_** handle, const void* bytes, int32_t count);
VESSA_API void MemBuf_AppendMemBuf(MEMBUF_** handle, MEMBUF_* const* source);
VESSA_API void MemBuf_InsertBytes(MEMBUF_** handle, int32_t offset, const void* bytes, int32_t count);
VESSA_API void MemBuf_InsertMemBuf(MEMBUF_** handle, int32_t offset, MEMBUF_* const* source);
VESSA_API void MemBuf_Delete(MEMBUF_** handle, int32_t offset, int32_t count);
VESSA_API int32_t MemBuf_Compare(MEMBUF_* const* a, MEMBUF_* const* b);
VESSA_API int32_t MemBuf_CompareBytes(MEMBUF_* const* handle, const void* bytes, int32_t count);
VESSA_API void MemBuf_LoadFile(MEMBUF_** handle, const char16_t* path);
VESSA_API void MemBuf_SaveFile(MEMBUF_* const* handle, const char16_t* path);

VESSA_END_C

#endif
