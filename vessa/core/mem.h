/* The library's allocator: a private low-fragmentation heap with optional
 * hooks, and bounded memory copy, move, compare, equality and fill. */
#ifndef VESSA_CORE_MEM_H
#define VESSA_CORE_MEM_H

#include "vessa/core/api.h"

VESSA_BEGIN_C

/* Each hook returns nonzero when it handled the request. */
typedef int32_t (*MemAllocProc)(uint32_t size, int32_t zero, void** out);
typedef int32_t (*MemFreeProc)(void* block);
typedef int32_t (*MemReallocProc)(void* block, uint32_t size, int32_t zero, void** out);
typedef int32_t (*MemAllocAlignedProc)(uint32_t size, uint32_t alignment, void** out);
typedef int32_t (*MemFreeAlignedProc)(void* block);

typedef struct MEM_INFO_ {
  void* heap;
  uint32_t size;
} MEM_INFO_;

VESSA_API void Mem_Init(uint32_t flags);
VESSA_API void Mem_Shutdown(void);
VESSA_API void Mem_SetHooks(MemAllocProc alloc, MemFreeProc free_, MemReallocProc realloc_,
                            MemAllocAlignedProc allocAligned, MemFreeAlignedProc freeAligned);
VESSA_API void* Mem_Alloc(uint32_t size);
VESSA_API void* Mem_AllocZero(uint32_t size);
VESSA_API void Mem_Free(void* block);
VESSA_API void* Mem_Realloc(void* block, uint32_t size);
VESSA_API void* Mem_ReallocZero(void* block, uint32_t size);
VESSA_API int32_t Mem_GetInfo(const void* block, MEM_INFO_* info);
VESSA_API void* Mem_Shrink(void* block, uint32_t size);
VESSA_API void* Mem_AllocAligned(uint32_t size, uint32_t alignment);
VESSA_API void Mem_FreeAligned(void* block);
VESSA_API uint32_t Mem_Copy(void* dst, uint32_t dstSize, const void* src, uint32_t count);
VESSA_API uint32_t Mem_Move(void* dst, uint32_t dstSize, const void* src, uint32_t count);
VESSA_API int32_t Mem_Compare(const void* a, const void* b, uint32_t count);
VESSA_API int32_t Mem_Equal(const void* a, const void* b, uint32_t count);
VESSA_API void Mem_Fill(void* dst, int32_t value, uint32_t count);

VESSA_END_C

#endif
