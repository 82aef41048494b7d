// The allocator's state, for the library's own inline release path: releasing
// a handle record costs one flag test and a heap free.
#pragma once
#include "vessa/core/mem.h"

#include "platform/heap.h"

namespace vessa::mem {

// Hidden: read on every allocation and release, from this library only, so
// they are reached directly rather than through the global offset table.
#define VESSA_MEM_STATE [[gnu::visibility("hidden")]]
VESSA_MEM_STATE extern HANDLE g_heap;
VESSA_MEM_STATE extern uint32_t g_flags;
VESSA_MEM_STATE extern MemFreeProc g_freeHook;
// Offers the block to the free hook; nonzero when the hook took it. Out of
// line, so that a release the hook does not see needs no frame.
VESSA_MEM_STATE int32_t offerToFreeHook(void* block);
#undef VESSA_MEM_STATE

inline void release(void* block) {
  if ((g_flags & 1) && __builtin_expect(g_freeHook != nullptr, 0) && offerToFreeHook(block)) return;
  if (block) HeapFree(g_heap, 0, block);
}

}  // namespace vessa::mem
