// The allocator's state, for the library's own inline paths: releasing a
// handle record costs one flag test and a heap free, and making one (a
// decoder's element, say) one flag test and a heap allocation.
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
VESSA_MEM_STATE extern MemAllocProc g_allocHook;
VESSA_MEM_STATE extern MemReallocProc g_reallocHook;
// Offers the block to the free hook; nonzero when the hook took it. Out of
// line, so that a release the hook does not see needs no frame.
VESSA_MEM_STATE int32_t offerToFreeHook(void* block);
// Mem_Alloc's rare part: the allocation hook, a heap still to be made, the
// retries after a failed first try.
VESSA_MEM_STATE void* allocSlow(uint32_t size);
#undef VESSA_MEM_STATE

// Mem_Alloc: the first try goes straight to the heap once it exists and no
// allocation hook is installed; everything else is the out-of-line part's.
inline void* allocate(uint32_t size) {
  HANDLE heap = __atomic_load_n(&g_heap, __ATOMIC_ACQUIRE);
  if (__builtin_expect(heap != nullptr && !((g_flags & 1) && g_allocHook != nullptr), 1)) {
    if (void* p = HeapAlloc(heap, 0, size ? size : 1)) return p;
  }
  return allocSlow(size);
}

// Mem_Realloc: a first block (none to grow yet) is an allocation, unless a
// reallocation hook is there to see it as Mem_Realloc would show it.
inline void* reallocate(void* block, uint32_t size) {
  if (!block && !((g_flags & 1) && g_reallocHook != nullptr)) return allocate(size);
  return Mem_Realloc(block, size);
}

// The heap a run of blocks may be served from directly, bypassing allocate
// and release: the library's heap once made, while no allocation or free
// hook is installed to see the blocks; null otherwise.
inline HANDLE directHeap() {
  HANDLE heap = __atomic_load_n(&g_heap, __ATOMIC_ACQUIRE);
  return heap && !((g_flags & 1) && (g_allocHook != nullptr || g_freeHook != nullptr)) ? heap : nullptr;
}

inline void release(void* block) {
  if ((g_flags & 1) && __builtin_expect(g_freeHook != nullptr, 0) && offerToFreeHook(block)) return;
  if (block) HeapFree(g_heap, 0, block);
}

}  // namespace vessa::mem
