// The allocator's state, for the library's own inline release path: releasing
// a handle record costs one flag test and a heap free.
#pragma once
#include "vessa/core/mem.h"

#include "platform/heap.h"

namespace vessa::mem {

extern HANDLE g_heap;
extern uint32_t g_flags;
extern MemFreeProc g_freeHook;

inline void release(void* block) {
  if ((g_flags & 1) && g_freeHook && g_freeHook(block)) return;
  if (block) HeapFree(g_heap, 0, block);
}

}  // namespace vessa::mem
