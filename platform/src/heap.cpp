// Heaps over malloc. Every block has a 32-byte header: its list links, its
// shard and its requested size. A heap keeps its live blocks in lists so that
// HeapDestroy can free them all; the lists are sharded by thread so that
// allocation from many threads does not queue on one lock.
#include "platform/heap.h"
#include "platform/errors.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr DWORD kHeapMagic = 0x48656170;  // "Heap"
constexpr unsigned kShards = 64;

struct Block;

// A short test-and-set lock: shards are per thread in practice, so the lock is
// nearly always free and a mutex's bookkeeping would cost more than the list.
class SpinLock {
 public:
  void lock() {
    while (flag_.exchange(true, std::memory_order_acquire)) {
      while (flag_.load(std::memory_order_relaxed)) __builtin_ia32_pause();
    }
  }
  void unlock() { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> flag_{false};
};

struct alignas(64) Shard {
  SpinLock lock;
  Block* head = nullptr;
};

struct Heap {
  DWORD magic = kHeapMagic;
  DWORD compatibility = 0;  // 2 once switched to the low-fragmentation kind
  Shard shards[kShards];
};

struct Block {
  Block* prev;
  Block* next;
  Heap* heap;
  uint32_t shard;
  uint32_t reserved;
  uint64_t size;
  uint64_t pad;
};
static_assert(sizeof(Block) % 16 == 0, "block header keeps 16-byte alignment");

std::atomic<int> g_failNext{0};

bool injectedFailure() {
  int n = g_failNext.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_failNext.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

unsigned myShard() {
  static std::atomic<unsigned> next{0};
  thread_local unsigned shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

Heap* asHeap(HANDLE h) {
  Heap* heap = static_cast<Heap*>(h);
  return heap && heap->magic == kHeapMagic ? heap : nullptr;
}

Block* headerOf(LPCVOID p) { return (Block*)((char*)p - sizeof(Block)); }
void* payloadOf(Block* b) { return (char*)b + sizeof(Block); }

void link(Shard& s, Block* b) {
  b->prev = nullptr;
  b->next = s.head;
  if (s.head) s.head->prev = b;
  s.head = b;
}

void unlink(Shard& s, Block* b) {
  if (b->prev) b->prev->next = b->next; else s.head = b->next;
  if (b->next) b->next->prev = b->prev;
}

Heap* processHeap() {
  static Heap* heap = new Heap();  // never destroyed: blocks may outlive static destructors
  return heap;
}

}  // namespace

extern "C" {

HANDLE GetProcessHeap(void) { return processHeap(); }

HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T) {
  Heap* heap = new (std::nothrow) Heap();
  if (!heap) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return heap;
}

BOOL HeapDestroy(HANDLE h) {
  Heap* heap = asHeap(h);
  if (!heap || heap == processHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  for (auto& s : heap->shards) {
    std::lock_guard<SpinLock> g(s.lock);
    for (Block* b = s.head; b;) {
      Block* next = b->next;
      std::free(b);
      b = next;
    }
    s.head = nullptr;
  }
  heap->magic = 0;
  delete heap;
  return TRUE;
}

LPVOID HeapAlloc(HANDLE h, DWORD flags, SIZE_T bytes) {
  Heap* heap = asHeap(h);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (bytes > (SIZE_T)1 << 47 || injectedFailure()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Block* b = (Block*)((flags & HEAP_ZERO_MEMORY) ? std::calloc(1, sizeof(Block) + bytes)
                                                 : std::malloc(sizeof(Block) + bytes));
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->heap = heap;
  b->size = bytes;
  b->shard = myShard();
  Shard& s = heap->shards[b->shard];
  {
    std::lock_guard<SpinLock> g(s.lock);
    link(s, b);
  }
  return payloadOf(b);
}

LPVOID HeapReAlloc(HANDLE h, DWORD flags, LPVOID block, SIZE_T bytes) {
  Heap* heap = asHeap(h);
  if (!heap || !block) {
    SetLastError(heap ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Block* b = headerOf(block);
  uint64_t old = b->size;
  if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
    // In place we can only give back: growth would need the neighbouring memory.
    if (bytes > old) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    b->size = bytes;
    return block;
  }
  if (bytes > (SIZE_T)1 << 47 || injectedFailure()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Shard& s = heap->shards[b->shard];
  Block* nb;
  {
    std::lock_guard<SpinLock> g(s.lock);
    unlink(s, b);
    nb = (Block*)std::realloc(b, sizeof(Block) + bytes);
    if (!nb) {
      link(s, b);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    nb->size = bytes;
    link(s, nb);
  }
  if ((flags & HEAP_ZERO_MEMORY) && bytes > old)
    std::memset((char*)payloadOf(nb) + old, 0, bytes - old);
  return payloadOf(nb);
}

BOOL HeapFree(HANDLE h, DWORD, LPVOID block) {
  if (!block) return TRUE;
  Heap* heap = asHeap(h);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Block* b = headerOf(block);
  Shard& s = b->heap->shards[b->shard];
  {
    std::lock_guard<SpinLock> g(s.lock);
    unlink(s, b);
  }
  std::free(b);
  return TRUE;
}

SIZE_T HeapSize(HANDLE, DWORD, LPCVOID block) {
  if (!block) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return (SIZE_T)-1;
  }
  return (SIZE_T)headerOf(block)->size;
}

BOOL HeapSetInformation(HANDLE h, HEAP_INFORMATION_CLASS cls, LPVOID info, SIZE_T length) {
  Heap* heap = asHeap(h);
  if (!heap) return cls == HeapEnableTerminationOnCorruption;
  if (cls == HeapCompatibilityInformation) {
    if (!info || length < sizeof(ULONG)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    heap->compatibility = *(ULONG*)info;
    return TRUE;
  }
  return TRUE;
}

BOOL HeapQueryInformation(HANDLE h, HEAP_INFORMATION_CLASS cls, LPVOID info, SIZE_T length,
                          SIZE_T* returned) {
  Heap* heap = asHeap(h);
  if (!heap || cls != HeapCompatibilityInformation || !info || length < sizeof(ULONG)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *(ULONG*)info = heap->compatibility;
  if (returned) *returned = sizeof(ULONG);
  return TRUE;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  return HeapAlloc(GetProcessHeap(), (flags & LMEM_ZEROINIT) ? HEAP_ZERO_MEMORY : 0, bytes);
}

HLOCAL LocalFree(HLOCAL block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
  return nullptr;
}

void Platform_HeapFailNext(int count) { g_failNext.store(count > 0 ? count : 0); }

}  // extern "C"
