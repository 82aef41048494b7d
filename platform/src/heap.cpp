// Heaps over malloc. Every block has a 32-byte header: its list links, its
// shard and its requested size. A heap keeps its live blocks in lists so that
// HeapDestroy can free them all; the lists are sharded by thread so that
// allocation from many threads does not queue on one lock.
//
// Small blocks (header and payload up to 512 bytes) are made in 16-byte size
// classes, and a freed one goes to a cache of the freeing thread for its
// heap instead of back to malloc: it stays in its heap's lists, so the next
// allocation of its class on that thread takes it without a lock, and
// HeapDestroy still frees it with the rest. Who may touch a cache besides its
// thread, and when, is settled under one lock (g_cacheLock):
// - HeapDestroy marks the caches of its heap orphaned (their blocks are freed
//   with the heap's lists); a thread drops an orphaned cache when it next
//   looks, never touching its blocks;
// - a thread that ends returns its cached blocks to heaps still alive;
// - a thread knows a heap by its address and an id never reused, so a new
//   heap at a destroyed one's address is never taken for it.
#include "platform/heap.h"
#include "platform/errors.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A cached block's payload is freed memory to the program: touching it is
// reported. Its header stays open to the list and cache bookkeeping.
#define HEAP_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define HEAP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define HEAP_POISON(p, n) ((void)(p), (void)(n))
#define HEAP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr DWORD kHeapMagic = 0x48656170;  // "Heap"
constexpr unsigned kShards = 64;

struct Block;
struct ThreadCache;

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

std::atomic<uint64_t> g_nextHeapId{1};

struct Heap {
  DWORD magic = kHeapMagic;
  DWORD compatibility = 0;  // 2 once switched to the low-fragmentation kind
  uint64_t id = g_nextHeapId.fetch_add(1, std::memory_order_relaxed);
  ThreadCache* caches = nullptr;  // the threads' caches of this heap, under g_cacheLock
  Shard shards[kShards];
};

struct Block {
  Block* prev;
  Block* next;
  Heap* heap;
  uint32_t shard;
  uint32_t sizeClass;  // 1..kClasses: made at sizeClass * 16 bytes and cacheable; 0: neither
  uint64_t size;
  Block* cacheNext;  // the next block of a thread cache's bin while cached
};
static_assert(sizeof(Block) % 16 == 0, "block header keeps 16-byte alignment");

constexpr unsigned kClassBytes = 16;
constexpr unsigned kClasses = 32;
constexpr SIZE_T kMaxCachedPayload = kClasses * kClassBytes - sizeof(Block);
constexpr uint32_t kBinBlocks = 32;  // cached blocks per class, beyond which half go back
constexpr unsigned kSlots = 4;       // heaps a thread keeps caches for at once

inline uint32_t classOf(SIZE_T bytes) { return uint32_t((sizeof(Block) + bytes + kClassBytes - 1) / kClassBytes); }

struct ThreadCache {
  Heap* heap;
  uint64_t heapId;
  bool orphaned = false;            // under g_cacheLock
  ThreadCache* nextOfHeap = nullptr;  // under g_cacheLock
  Block* bins[kClasses] = {};
  uint32_t counts[kClasses] = {};
};

struct ThreadCaches {
  ThreadCache* slots[kSlots] = {};
};

SpinLock g_cacheLock;

// The thread's caches; `t_cacheState` 0 before the first, 1 while they serve,
// 2 once the thread has ended them (its last frees go straight back). Read on
// every allocation, yet left in the default model: a library that a plug-in
// host loads with dlopen cannot count on room in the static TLS block. The
// build's TLS descriptors keep each read to a short call without the general
// lookup.
thread_local ThreadCaches* t_caches = nullptr;
thread_local uint8_t t_cacheState = 0;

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

// Takes a block out of its heap's lists and gives it back to malloc.
void release(Block* b) {
  Shard& s = b->heap->shards[b->shard];
  {
    std::lock_guard<SpinLock> g(s.lock);
    unlink(s, b);
  }
  std::free(b);
}

// Gives the cached blocks of one bin back, all or down to `keep`.
void drainBin(ThreadCache& c, unsigned bin, uint32_t keep) {
  while (c.counts[bin] > keep) {
    Block* b = c.bins[bin];
    c.bins[bin] = b->cacheNext;
    --c.counts[bin];
    release(b);
  }
}

// Under g_cacheLock: the cache leaves its thread. A live heap gets its blocks
// back; an orphaned cache's blocks went with its heap.
void retire(ThreadCache* c) {
  if (!c->orphaned) {
    for (unsigned bin = 0; bin < kClasses; ++bin) drainBin(*c, bin, 0);
    ThreadCache** at = &c->heap->caches;
    while (*at != c) at = &(*at)->nextOfHeap;
    *at = c->nextOfHeap;
  }
  delete c;
}

void endThreadCaches(void* p) {
  auto* caches = static_cast<ThreadCaches*>(p);
  {
    std::lock_guard<SpinLock> g(g_cacheLock);
    for (ThreadCache*& c : caches->slots)
      if (c) retire(c), c = nullptr;
  }
  delete caches;
  t_caches = nullptr;
  t_cacheState = 2;
}

pthread_key_t cacheKey() {
  static pthread_key_t key = [] {
    pthread_key_t k{};
    pthread_key_create(&k, endThreadCaches);
    return k;
  }();
  return key;
}

// The thread's cache for `heap`, made when missing; null when the thread has
// ended its caches or memory is short (the caller then goes without).
[[gnu::noinline]] ThreadCache* makeCache(Heap* heap) {
  if (t_cacheState == 2) return nullptr;
  if (!t_caches) {
    t_caches = new (std::nothrow) ThreadCaches();
    if (!t_caches) return nullptr;
    pthread_setspecific(cacheKey(), t_caches);
    t_cacheState = 1;
  }
  auto* made = new (std::nothrow) ThreadCache();
  if (!made) return nullptr;
  made->heap = heap;
  made->heapId = heap->id;
  std::lock_guard<SpinLock> g(g_cacheLock);
  ThreadCache** free = nullptr;
  for (ThreadCache*& c : t_caches->slots) {
    if (c && c->orphaned) retire(c), c = nullptr;
    if (!c && !free) free = &c;
  }
  if (!free) {
    // Every slot serves a live heap: the last one makes room.
    free = &t_caches->slots[kSlots - 1];
    retire(*free);
  }
  made->nextOfHeap = heap->caches;
  heap->caches = made;
  *free = made;
  return made;
}

inline ThreadCache* cacheOf(Heap* heap) {
  if (ThreadCaches* t = t_caches)
    for (ThreadCache* c : t->slots)
      if (c && c->heap == heap && c->heapId == heap->id) return c;
  return makeCache(heap);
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
  {
    std::lock_guard<SpinLock> g(g_cacheLock);
    for (ThreadCache* c = heap->caches; c; c = c->nextOfHeap) c->orphaned = true;
    heap->caches = nullptr;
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
  const uint32_t sizeClass = bytes <= kMaxCachedPayload ? classOf(bytes) : 0;
  if (sizeClass) {
    if (ThreadCache* c = cacheOf(heap)) {
      if (Block* b = c->bins[sizeClass - 1]) {
        HEAP_UNPOISON(payloadOf(b), sizeClass * kClassBytes - sizeof(Block));
        c->bins[sizeClass - 1] = b->cacheNext;
        --c->counts[sizeClass - 1];
        b->size = bytes;
        if (flags & HEAP_ZERO_MEMORY) std::memset(payloadOf(b), 0, bytes);
        return payloadOf(b);
      }
    }
  }
  const SIZE_T total = sizeClass ? sizeClass * kClassBytes : sizeof(Block) + bytes;
  Block* b = (Block*)((flags & HEAP_ZERO_MEMORY) ? std::calloc(1, total) : std::malloc(total));
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->heap = heap;
  b->size = bytes;
  b->sizeClass = sizeClass;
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
    const uint32_t sizeClass = bytes <= kMaxCachedPayload ? classOf(bytes) : 0;
    nb = (Block*)std::realloc(b, sizeClass ? sizeClass * kClassBytes : sizeof(Block) + bytes);
    if (!nb) {
      link(s, b);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    nb->size = bytes;
    nb->sizeClass = sizeClass;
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
  if (const uint32_t sizeClass = b->sizeClass) {
    if (ThreadCache* c = cacheOf(b->heap)) {
      const unsigned bin = sizeClass - 1;
      if (c->counts[bin] >= kBinBlocks) drainBin(*c, bin, kBinBlocks / 2);
      b->cacheNext = c->bins[bin];
      c->bins[bin] = b;
      ++c->counts[bin];
      HEAP_POISON(payloadOf(b), sizeClass * kClassBytes - sizeof(Block));
      return TRUE;
    }
  }
  release(b);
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
