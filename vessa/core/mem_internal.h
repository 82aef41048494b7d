// The allocator's state, for the library's own inline paths: releasing a
// handle record costs one flag test and a heap free, and making one (a
// decoder's element, say) one flag test and a heap allocation.
#pragma once
#include "vessa/core/mem.h"

#include "platform/heap.h"
#include "platform/heap_run.h"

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

// The blocks of one decoding or of one release walk: up to millions of small
// ones, each taken from (or given back to) the thread's cache of the library
// heap, looked up once for all of them. Without a run (an allocation or free
// hook installed, the heap's failure hook armed, no cache to be had) and
// whenever a bin is empty or full, a block goes the allocator's ordinary way;
// a hook therefore sees every block it would see without the run.
class BlockRun {
 public:
  BlockRun() {
    if (HANDLE heap = directHeap()) HeapRunBegin(heap, &run_);
  }
  ~BlockRun() { HeapRunEnd(&run_); }
  BlockRun(const BlockRun&) = delete;
  BlockRun& operator=(const BlockRun&) = delete;

  void* take(uint32_t size) {
    if (void* p = tryTake(size)) return p;
    return allocate(size);
  }
  // A block only when the run serves it; null sends the caller its own way
  // (a first slot array made as a reallocation, say, as a hook would see it).
  void* tryTake(uint32_t size) { return HeapRunTake(&run_, size); }
  void give(void* block) {
    if (!HeapRunGive(&run_, block)) release(block);
  }

 private:
  HEAP_RUN run_{nullptr, nullptr, nullptr};
};

// A block from the run when there is one, else the allocator's ordinary way.
inline void* take(BlockRun* run, uint32_t size) { return run ? run->take(size) : allocate(size); }
inline void give(BlockRun* run, void* block) {
  if (run) run->give(block);
  else release(block);
}

}  // namespace vessa::mem
