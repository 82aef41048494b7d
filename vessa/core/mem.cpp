// The library's allocator. Blocks come from one private heap switched to the
// low-fragmentation kind; a host may take over requests through five hooks,
// chosen before the heap exists. Nothing here touches the error record:
// callers decide what a null result means for them.
#include "vessa/core/mem.h"
#include "vessa/core/mem_internal.h"
#include "vessa/core/prim_internal.h"

#include "platform/heap.h"
#include "platform/thread.h"

#include <mutex>

namespace vessa::mem {
HANDLE g_heap = nullptr;
uint32_t g_flags = 0;
MemAllocProc g_allocHook = nullptr;
MemFreeProc g_freeHook = nullptr;
MemReallocProc g_reallocHook = nullptr;
MemAllocAlignedProc g_allocAlignedHook = nullptr;
MemFreeAlignedProc g_freeAlignedHook = nullptr;

[[gnu::noinline]] int32_t offerToFreeHook(void* block) { return g_freeHook(block); }
}  // namespace vessa::mem

using namespace vessa::mem;

namespace {

std::mutex g_createLock;

constexpr uint32_t kHookFlag = 1;

// Creates the private heap when it does not exist yet. `flags` is stored first,
// but only when this call is the one that creates the heap.
[[gnu::noinline]] bool createHeap(uint32_t flags) {
  std::lock_guard<std::mutex> g(g_createLock);
  if (g_heap) return true;
  HANDLE heap = HeapCreate(0, 0, 0);
  if (!heap) return false;
  g_flags = flags;
  ULONG lfh = 2;
  HeapSetInformation(heap, HeapCompatibilityInformation, &lfh, sizeof(lfh));  // failure is harmless
  __atomic_store_n(&g_heap, heap, __ATOMIC_RELEASE);
  return true;
}

inline bool ensureHeap(uint32_t flags) {
  return __builtin_expect(__atomic_load_n(&g_heap, __ATOMIC_ACQUIRE) != nullptr, 1) || createHeap(flags);
}

inline bool hooked() { return (g_flags & kHookFlag) != 0; }

// Sizes from the 32-bit interface can overflow once padding is added: work in
// 64 bits and refuse what the heap's size type cannot describe.
constexpr uint64_t kMaxBlock = UINT32_MAX;

// Mem_Alloc once its first try has failed or found no heap: the remaining
// tries, the first 100 without pause and the later ones a millisecond apart.
[[gnu::noinline]] void* allocRetry(uint32_t size, int tried) {
  if (!ensureHeap(kHookFlag)) return nullptr;
  SIZE_T n = size ? size : 1;
  for (int i = tried; i < 100; ++i) {
    if (void* p = HeapAlloc(g_heap, 0, n)) return p;
  }
  for (int i = 0; i < 100; ++i) {
    if (void* p = HeapAlloc(g_heap, 0, n)) return p;
    Sleep(1);
  }
  return nullptr;
}

}  // namespace

// The heap made by Mem_Alloc has the hooks on: the hook itself is the rare
// part. With a hook the hook goes first, then the heap; without one the first
// try has already failed when a heap exists.
[[gnu::noinline]] void* vessa::mem::allocSlow(uint32_t size) {
  if (hooked() && g_allocHook) {
    void* out = nullptr;
    if (g_allocHook(size, 0, &out)) return out;
    return allocRetry(size, 0);
  }
  return allocRetry(size, __atomic_load_n(&g_heap, __ATOMIC_ACQUIRE) ? 1 : 0);
}


extern "C" {

void Mem_Init(uint32_t flags) { ensureHeap(flags); }

void Mem_Shutdown(void) {
  std::lock_guard<std::mutex> g(g_createLock);
  if (!g_heap) return;
  HeapDestroy(g_heap);
  __atomic_store_n(&g_heap, nullptr, __ATOMIC_RELEASE);
}

void Mem_SetHooks(MemAllocProc alloc, MemFreeProc free_, MemReallocProc realloc_,
                  MemAllocAlignedProc allocAligned, MemFreeAlignedProc freeAligned) {
  if (g_heap) return;
  g_allocHook = alloc;
  g_freeHook = free_;
  g_reallocHook = realloc_;
  g_allocAlignedHook = allocAligned;
  g_freeAlignedHook = freeAligned;
}

void* Mem_Alloc(uint32_t size) { return allocate(size); }

void* Mem_AllocZero(uint32_t size) {
  if (hooked() && g_allocHook) {
    void* out = nullptr;
    if (g_allocHook(size, 1, &out)) return out;
  }
  if (!ensureHeap(0)) return nullptr;
  SIZE_T n = size ? size : 1;
  for (int i = 0; i < 3; ++i) {
    if (void* p = HeapAlloc(g_heap, HEAP_ZERO_MEMORY, n)) return p;
    Sleep(20);
  }
  return nullptr;
}

void Mem_Free(void* block) { release(block); }

static void* reallocImpl(void* block, uint32_t size, bool zero) {
  if (hooked() && g_reallocHook) {
    void* out = nullptr;
    if (g_reallocHook(block, size, zero ? 1 : 0, &out)) return out;
  }
  if (!block) return zero ? Mem_AllocZero(size) : Mem_Alloc(size);
  if (size == 0) {
    // A zero size frees, and deliberately bypasses the free hook.
    HeapFree(g_heap, 0, block);
    return nullptr;
  }
  for (int i = 0; i < 3; ++i) {
    if (void* p = HeapReAlloc(g_heap, zero ? HEAP_ZERO_MEMORY : 0, block, size)) return p;
    Sleep(20);
  }
  return nullptr;
}

void* Mem_Realloc(void* block, uint32_t size) { return reallocImpl(block, size, false); }
void* Mem_ReallocZero(void* block, uint32_t size) { return reallocImpl(block, size, true); }

int32_t Mem_GetInfo(const void* block, MEM_INFO_* info) {
  if (!info) return 0;
  info->heap = g_heap;
  info->size = block && g_heap ? (uint32_t)HeapSize(g_heap, 0, block) : 0;
  return 1;
}

void* Mem_Shrink(void* block, uint32_t size) {
  if (!block) return nullptr;
  SIZE_T newSize = size ? size : 1;
  SIZE_T oldSize = HeapSize(g_heap, 0, block);
  if (HeapReAlloc(g_heap, HEAP_REALLOC_IN_PLACE_ONLY, block, newSize)) return block;
  ULONG kind = 0;
  if (oldSize <= 16384 && newSize <= oldSize &&
      HeapQueryInformation(g_heap, HeapCompatibilityInformation, &kind, sizeof(kind), nullptr) && kind == 2)
    return block;
  return nullptr;
}

// The raw block's address is kept in the pointer-sized word just below the
// aligned address, so alignment is at least that word's size.
void* Mem_AllocAligned(uint32_t size, uint32_t alignment) {
  if (hooked() && g_allocAlignedHook) {
    void* out = nullptr;
    if (g_allocAlignedHook(size, alignment, &out)) return out;
  }
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  uint64_t a = alignment < sizeof(void*) ? sizeof(void*) : alignment;
  uint64_t total = (uint64_t)size + a + sizeof(void*) - 1;
  if (total > kMaxBlock) return nullptr;
  void* raw = Mem_Alloc((uint32_t)total);
  if (!raw) return nullptr;
  uintptr_t aligned = ((uintptr_t)raw + sizeof(void*) + a - 1) & ~(uintptr_t)(a - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void Mem_FreeAligned(void* block) {
  if (hooked() && g_freeAlignedHook && g_freeAlignedHook(block)) return;
  if (!block) return;
  void* raw = reinterpret_cast<void**>(block)[-1];
  Mem_Free(raw);
}

uint32_t Mem_Copy(void* dst, uint32_t dstSize, const void* src, uint32_t count) {
  if (!dst || !src) return 0;
  uint32_t n = count < dstSize ? count : dstSize;
  if (n && dst != src) Prim_MemCopy(dst, src, n);
  return n;
}

uint32_t Mem_Move(void* dst, uint32_t dstSize, const void* src, uint32_t count) {
  if (!dst || !src) return 0;
  uint32_t n = count < dstSize ? count : dstSize;
  if (n == 0 || dst == src) return n;
  // A forward copy when the destination lies below the source, else backward
  // from the end; the C library's move makes exactly that choice, fastest.
  __builtin_memmove(dst, src, n);
  return n;
}

int32_t Mem_Compare(const void* a, const void* b, uint32_t count) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  return count ? Prim_MemCompare(a, b, count) : 0;
}

int32_t Mem_Equal(const void* a, const void* b, uint32_t count) {
  if (!a || !b) return !a && !b;
  return count == 0 || Prim_MemCompare(a, b, count) == 0;
}

void Mem_Fill(void* dst, int32_t value, uint32_t count) {
  if (dst && count) Prim_MemSet(dst, (uint8_t)value, count);
}

}  // extern "C"
