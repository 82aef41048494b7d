// Heaps over malloc. Every block's payload follows a 16-byte tail holding its
// exact requested size (HeapSize) and its size class; HeapDestroy frees every
// block of its heap at once.
//
// Blocks of up to 4 KiB, tail and payload, are made in size classes: 16-byte
// steps up to 512 bytes, then four steps per doubling (platform/heap_run.h);
// "small" below means any of them. They are carved one after another from
// slabs that the heap owns, so a tree built in one go lies in a few
// contiguous runs of memory rather than scattered over malloc's chunks, and a
// freed one is never given back to malloc on its own: it goes to a bin of the freeing thread's cache for its
// heap, where the next allocation of its class on that thread takes it without
// a lock. A bin keeps its blocks' addresses in a magazine (platform/heap_run.h):
// a bin whose magazine is full keeps it aside (a second full one goes to the
// heap's shared bin of that class) and takes an empty one, and a thread whose
// bin runs dry takes its full magazine back, or one from the shared bin,
// before it carves anything new, so memory freed by one thread serves the
// others. Magazines move whole: a block is touched only when it is handed out
// (or, when freed, read for its class). HeapDestroy frees the slabs and with
// them every small block, live, cached or shared.
//
// Blocks above 4 KiB come from malloc one by one, each behind a header that links
// it into its heap's lists (sharded by thread so that threads do not queue on
// one lock) so that HeapDestroy can free them all. From 4 MiB on a block is
// mapped by the heap itself, in whole huge pages where the system offers them:
// a fresh block of that size is otherwise a page fault per 4 KiB the first
// time it is written (a 50 MB document written out took 14,000), and it grows
// by moving its pages rather than copying its bytes.
//
// Who may touch a cache besides its thread, and when, is settled under one
// lock (g_cacheLock):
// - HeapDestroy marks the caches of its heap orphaned (their blocks go with
//   the heap's slabs); a thread drops an orphaned cache when it next looks,
//   never touching its blocks;
// - a thread that ends gives its cached blocks and the unused end of its slab
//   back to heaps still alive;
// - a thread knows a heap by its address and an id never reused, so a new
//   heap at a destroyed one's address is never taken for it;
// - a thread finds its cache of a heap in that heap's table, by the thread
//   pointer rather than a thread-local variable (the library may be loaded
//   with dlopen, where every thread-local read is a call). Entries are put
//   and cleared under the lock, read without it; a cache names its owning
//   thread and is never freed, only kept for the next thread, so a reader
//   that meets another thread's cache reads a live owner that is not its own.
//
// A run (heap_run.h) holds its thread's cache of a heap from its beginning to
// its end, and reaches the bins through it without looking it up again: a
// thread that uses more heaps than it keeps caches for drops one not held by
// a run, and goes without a cache for the new heap when every one is held.
#include "platform/heap.h"
#include "platform/errors.h"
#include "platform/heap_run.h"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
// A cached block's payload is freed memory to the program: touching it is
// reported. Its tail stays open to the cache bookkeeping.
#define HEAP_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define HEAP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
// Mapped slabs are not malloc's: the leak checker is told to look inside them
// for pointers to what the live blocks hold.
#define HEAP_ROOT(p, n) __lsan_register_root_region(p, n)
#define HEAP_UNROOT(p, n) __lsan_unregister_root_region(p, n)
#else
#define HEAP_POISON(p, n) ((void)(p), (void)(n))
#define HEAP_UNPOISON(p, n) ((void)(p), (void)(n))
#define HEAP_ROOT(p, n) ((void)(p), (void)(n))
#define HEAP_UNROOT(p, n) ((void)(p), (void)(n))
#endif

namespace {

using platform_heap::Bin;
using platform_heap::anyBinOf;
using platform_heap::binOf;
using platform_heap::kClassBytes;
using platform_heap::kClasses;
using platform_heap::kMaxClassPayload;
using platform_heap::kMaxSmallPayload;
using platform_heap::kSmallClasses;
using platform_heap::slotBytes;
using platform_heap::pop;
using platform_heap::push;
using platform_heap::Tail;

constexpr DWORD kHeapMagic = 0x48656170;  // "Heap"
constexpr unsigned kShards = 64;

struct Large;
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
  Large* head = nullptr;
};

// Before the tail of a large block.
struct Large {
  Large* prev;
  Large* next;
  uint64_t size;
  uint32_t shard;
  uint32_t hugePages;  // the mapping's length in kHugePage units; 0 for malloc's blocks
};
static_assert(sizeof(Large) % 16 == 0, "large header keeps 16-byte alignment");

// A run of mapped memory that small blocks are carved from.
struct Slab {
  Slab* next;
  uint64_t bytes;
};
static_assert(sizeof(Slab) % 16 == 0, "slab header keeps 16-byte alignment");

// The unused end of a slab, given back by a cache that ended; kept in itself.
struct Spare {
  Spare* next;
  char* end;
};

#if defined(__SANITIZE_ADDRESS__)
// Under the address checker every block is malloc's own, with its red zones:
// in a slab an overrun would land in the next block unseen.
constexpr bool kSlabs = false;
#else
constexpr bool kSlabs = true;
#endif
constexpr uint32_t kFirstSlab = 16 << 10;    // a thread's first slab of a heap
constexpr uint32_t kLargestSlab = 4 << 20;   // each later one twice the last, up to this
constexpr uint32_t kHugeSlab = 2 << 20;      // from this size on a slab asks for huge pages
constexpr uint64_t kHugePage = 2 << 20;      // the unit of a mapped large block, aligned to it
constexpr uint64_t kMapLarge = 4 << 20;      // large blocks from this size on are mapped
constexpr uint64_t kKeepRun = 64 << 20;      // a freed mapped block up to this size is kept
constexpr uint32_t kSpareMin = 1024;         // a shorter slab end is not worth keeping
constexpr uint32_t kBinBytes = 64 << 10;     // a bin's bound, in bytes of blocks
constexpr uint32_t kBinMinBlocks = 64;       // and never below this many small blocks
constexpr uint32_t kBinMinMedium = 16;       // or this many medium ones
constexpr uint32_t kMagazineMost = 1024;     // and never above this many
constexpr uint32_t kEmptiesKept = 64;        // empty magazines a shared bin keeps for reuse
constexpr unsigned kSlots = 4;               // heaps a thread keeps caches for at once
constexpr unsigned kHotSize = 256;           // a heap's table of its threads' caches
constexpr unsigned kHotProbes = 4;           // places a thread's cache may take in it


std::atomic<uint64_t> g_nextHeapId{1};

// A magazine of free blocks of one class and how many it holds.
struct Batch {
  Tail** slots;
  uint32_t count;
};

// The blocks of one class that no thread holds: whole magazines, and loose
// blocks freed by threads without a cache (a list through their tails), and
// the empty magazines the threads have given back. Each class has its own
// lock and line, so threads passing magazines of different classes do not
// queue on one another; `any` is also read without the lock, as a hint that
// the bin is worth it.
struct alignas(64) SharedBin {
  SpinLock lock;
  std::atomic<bool> any{false};
  Batch* batches = nullptr;  // from malloc, freed with the heap
  uint32_t used = 0;
  uint32_t room = 0;
  Tail* loose = nullptr;
  uint32_t looseCount = 0;
  Tail** empties = nullptr;  // empty magazines, each holding the next in its first slot
  uint32_t emptyCount = 0;
};

struct Heap {
  DWORD magic = kHeapMagic;
  DWORD compatibility = 0;  // 2 once switched to the low-fragmentation kind
  uint64_t id = g_nextHeapId.fetch_add(1, std::memory_order_relaxed);
  ThreadCache* caches = nullptr;  // the threads' caches of this heap, under g_cacheLock
  // The threads' caches again, placed by their thread's identity (hotIndex;
  // the places past the last are the last ones' further places):
  // what the fast paths read instead of a thread-local variable. Written
  // under g_cacheLock, read without it.
  alignas(64) std::atomic<ThreadCache*> hot[kHotSize + kHotProbes - 1] = {};
  Shard shards[kShards];          // large blocks
  // Slabs and their spare ends, under `lock`.
  alignas(64) SpinLock lock;
  Slab* slabs = nullptr;
  Spare* spares = nullptr;
  // The last mapped large block freed, kept for the next one (also under `lock`).
  char* keptRun = nullptr;
  uint64_t keptRunBytes = 0;
  SharedBin shared[kClasses];
  Heap* nextLive = nullptr;  // the live heaps, under g_liveLock
};

// Aligned to a cache line: the bins are written on every allocation and free,
// and a neighbouring thread's cache on the same line would be written as well.
//
// A cache's memory is never given back while the process runs (a retired one
// waits in g_idleCaches for the next thread): a fast path may read `owner`
// of a cache that another thread is retiring at that moment, and must read a
// cache's `owner`, never freed memory.
struct alignas(64) ThreadCache {
  std::atomic<uintptr_t> owner{0};  // threadIdentity() of its thread; 0 while idle
  Heap* heap = nullptr;
  uint64_t heapId = 0;
  bool orphaned = false;              // under g_cacheLock
  ThreadCache* nextOfHeap = nullptr;  // under g_cacheLock
  char* carve = nullptr;              // the free part of this thread's current slab
  char* carveEnd = nullptr;
  uint32_t nextSlab = kFirstSlab;
  uint32_t runs = 0;  // the thread's runs holding it (HeapRunBegin): not to be dropped for another heap
  Bin bins[kClasses];
};

struct ThreadCaches {
  ThreadCache* slots[kSlots] = {};
};

// Its own line: it is written (rarely) beside data every allocation reads.
alignas(64) SpinLock g_cacheLock;
ThreadCache* g_idleCaches = nullptr;  // retired caches, linked by nextOfHeap; under g_cacheLock

// Every live heap, so that a fork can take all their locks (below).
SpinLock g_liveLock;
Heap* g_liveHeaps = nullptr;

// A number no other running thread has: the thread pointer, which every
// thread's TLS block starts from. Reading it is one instruction in any
// module, where even the shortest thread-local variable read of a library
// that may be loaded with dlopen is a call.
inline uintptr_t threadIdentity() { return (uintptr_t)__builtin_thread_pointer(); }

// The first of the places a thread's cache may take in a heap's table. Thread
// pointers lie a stack apart (8 MiB and a guard page by default): their page
// number sets threads made one after another at places one after another,
// and the MiB number added keeps stacks of a power-of-two size apart too.
inline unsigned hotIndex(uintptr_t me) { return unsigned(((me >> 12) + (me >> 20)) % kHotSize); }

// The thread's caches; `t_cacheState` 0 before the first, 1 while they serve,
// 2 once the thread has ended them (its last frees go straight back). Left in
// the default model: a library that a plug-in host loads with dlopen cannot
// count on room in the static TLS block. Read only when a heap's table does
// not lead the thread to its cache (see Heap::hot).
thread_local ThreadCaches* t_caches = nullptr;
thread_local uint8_t t_cacheState = 0;

alignas(64) std::atomic<int> g_failNext{0};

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

inline Tail* tailOf(LPCVOID p) { return (Tail*)((char*)p - sizeof(Tail)); }
inline void* payloadOf(Tail* t) { return (char*)t + sizeof(Tail); }
inline Large* largeOf(Tail* t) { return (Large*)((char*)t - sizeof(Large)); }
inline Tail* tailOfLarge(Large* l) { return (Tail*)(l + 1); }
inline uint64_t sizeOf(Tail* t) { return t->sizeClass ? t->size : largeOf(t)->size; }

// The blocks a magazine of each class holds. A magazine costs a pointer a
// block: the bound is kept to a few KiB of them.
struct BinBounds {
  uint32_t n[kClasses];
  constexpr BinBounds() : n() {
    for (unsigned bin = 0; bin < kClasses; ++bin) {
      uint32_t k = kBinBytes / slotBytes(bin);
      const uint32_t least = bin < kSmallClasses ? kBinMinBlocks : kBinMinMedium;
      k = k < least ? least : k;
      n[bin] = k < kMagazineMost ? k : kMagazineMost;
    }
  }
};
constexpr BinBounds kBinBound;

// ---- large blocks ----------------------------------------------------------

void link(Shard& s, Large* b) {
  b->prev = nullptr;
  b->next = s.head;
  if (s.head) s.head->prev = b;
  s.head = b;
}

void unlink(Shard& s, Large* b) {
  if (b->prev) b->prev->next = b->next; else s.head = b->next;
  if (b->next) b->next->prev = b->prev;
}

inline uint64_t largeTotal(uint64_t bytes) { return sizeof(Large) + sizeof(Tail) + bytes; }
inline uint64_t hugeRound(uint64_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
// Under the address checker large blocks stay malloc's too, with its red zones.
inline bool mapped(uint64_t bytes) { return kSlabs && bytes >= kMapLarge; }

// `length` bytes (whole huge pages) of fresh zeroed memory starting on a huge
// page, advised to be backed by huge pages; null when memory is short.
char* mapHuge(uint64_t length) {
  const uint64_t span = length + kHugePage;
  char* p = (char*)mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  char* start = (char*)(((uintptr_t)p + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1));
  if (start > p) munmap(p, (size_t)(start - p));
  char* end = start + length;
  if (p + span > end) munmap(end, (size_t)(p + span - end));
  madvise(start, length, MADV_HUGEPAGE);
  return start;
}

// A run of at least `length` bytes for a mapped block, its length in
// `*got`: the heap's kept run when it is long enough (its bytes are not
// zeroed: `*fresh` says which), else a new one.
char* takeRun(Heap* heap, uint64_t length, uint64_t* got, bool* fresh) {
  {
    std::lock_guard<SpinLock> g(heap->lock);
    if (heap->keptRun && heap->keptRunBytes >= length) {
      char* run = heap->keptRun;
      *got = heap->keptRunBytes;
      heap->keptRun = nullptr;
      heap->keptRunBytes = 0;
      *fresh = false;
      return run;
    }
  }
  *got = length;
  *fresh = true;
  return mapHuge(length);
}

// Gives a large block back. A program that writes out one big text after
// another (a document, an encoding) would otherwise meet a page fault per
// page of every new one: the last mapped block freed is kept for the next,
// its pages left for the system to take back under memory pressure and
// found in place when it has not.
void freeLarge(Heap* heap, Large* b) {
  if (!b->hugePages) {
    std::free(b);
    return;
  }
  const uint64_t length = b->hugePages * kHugePage;
  if (length > kKeepRun) {
    munmap(b, length);
    return;
  }
  madvise(b, length, MADV_FREE);
  char* old;
  uint64_t oldBytes;
  {
    std::lock_guard<SpinLock> g(heap->lock);
    old = heap->keptRun;
    oldBytes = heap->keptRunBytes;
    heap->keptRun = (char*)b;
    heap->keptRunBytes = length;
  }
  if (old) munmap(old, oldBytes);
}

// The block made to hold `bytes` (its header, tail and the payload up to the
// smaller size kept), or null with the block as it was. The caller links the
// result in. A mapped block keeps its run when it shrinks a little, and
// grows within it first.
Large* resizeLarge(Heap* heap, Large* b, uint64_t bytes) {
  const uint64_t total = largeTotal(bytes);
  if (!b->hugePages && !mapped(bytes)) return (Large*)std::realloc(b, total);
  const uint64_t length = hugeRound(total);
  if (!b->hugePages) {
    uint64_t got;
    bool fresh;
    auto* nb = (Large*)takeRun(heap, length, &got, &fresh);
    if (!nb) return nullptr;
    std::memcpy(nb, b, largeTotal(b->size < bytes ? b->size : bytes));
    std::free(b);
    nb->hugePages = (uint32_t)(got / kHugePage);
    return nb;
  }
  const uint64_t old = b->hugePages * kHugePage;
  if (length <= old) {
    if (length > old / 4) return b;
    munmap((char*)b + length, old - length);
  } else if (mremap(b, old, length, 0) == MAP_FAILED) {
    // No room after it: its pages move to a new run, on a huge page again,
    // page tables and all; nothing is copied.
    char* fresh = mapHuge(length);
    if (!fresh) return nullptr;
    void* moved = mremap(b, old, old, MREMAP_MAYMOVE | MREMAP_FIXED, fresh);
    if (moved == MAP_FAILED) {
      munmap(fresh, length);
      return nullptr;
    }
    b = (Large*)moved;
  }
  b->hugePages = (uint32_t)(length / kHugePage);
  return b;
}

void* allocLarge(Heap* heap, DWORD flags, SIZE_T bytes) {
  Large* b;
  if (mapped(bytes)) {
    uint64_t got;
    bool fresh;
    b = (Large*)takeRun(heap, hugeRound(largeTotal(bytes)), &got, &fresh);
    if (!b) return nullptr;
    if ((flags & HEAP_ZERO_MEMORY) && !fresh) std::memset(tailOfLarge(b), 0, sizeof(Tail) + bytes);
    b->hugePages = (uint32_t)(got / kHugePage);
  } else {
    const SIZE_T total = largeTotal(bytes);
    b = (Large*)((flags & HEAP_ZERO_MEMORY) ? std::calloc(1, total) : std::malloc(total));
    if (!b) return nullptr;
    b->hugePages = 0;
  }
  b->size = bytes;
  b->shard = myShard();
  Tail* t = tailOfLarge(b);
  t->word = heap;
  t->size = 0;
  t->sizeClass = 0;
  Shard& s = heap->shards[b->shard];
  {
    std::lock_guard<SpinLock> g(s.lock);
    link(s, b);
  }
  return payloadOf(t);
}

// Takes a large block out of its heap's lists and gives it back.
void releaseLarge(Heap* heap, Tail* t) {
  Large* b = largeOf(t);
  Shard& s = heap->shards[b->shard];
  {
    std::lock_guard<SpinLock> g(s.lock);
    unlink(s, b);
  }
  freeLarge(heap, b);
}

// ---- small blocks: the heap's shared bins and slabs ---------------------------

// An empty magazine for the class: one given back to the heap, else a new
// one. Null when memory is short.
Tail** takeEmpty(Heap* heap, unsigned bin) {
  SharedBin& sb = heap->shared[bin];
  {
    std::lock_guard<SpinLock> g(sb.lock);
    if (Tail** m = sb.empties) {
      sb.empties = (Tail**)m[0];
      --sb.emptyCount;
      return m;
    }
  }
  return static_cast<Tail**>(std::malloc(kBinBound.n[bin] * sizeof(Tail*)));
}

// An empty magazine back to the heap, or to malloc once the heap keeps enough:
// a large tree dropped and built again would otherwise leave a magazine's
// worth of addresses for every 1,024 of its blocks.
void giveEmpty(Heap* heap, unsigned bin, Tail** m) {
  SharedBin& sb = heap->shared[bin];
  {
    std::lock_guard<SpinLock> g(sb.lock);
    if (sb.emptyCount < kEmptiesKept) {
      m[0] = (Tail*)sb.empties;
      sb.empties = m;
      ++sb.emptyCount;
      return;
    }
  }
  std::free(m);
}

// Under the shared bin's lock: one block into its loose blocks.
inline void addLoose(SharedBin& sb, Tail* t) {
  t->word = sb.loose;
  sb.loose = t;
  ++sb.looseCount;
}

// Puts a magazine in the heap's shared bin. When its list cannot grow, the
// blocks join the loose ones instead and the magazine is freed.
void share(Heap* heap, unsigned bin, Tail** slots, uint32_t count) {
  SharedBin& sb = heap->shared[bin];
  std::lock_guard<SpinLock> g(sb.lock);
  if (sb.used == sb.room) {
    uint32_t room = sb.room ? sb.room * 2 : 16;
    if (auto* grown = static_cast<Batch*>(std::realloc(sb.batches, room * sizeof(Batch)))) {
      sb.batches = grown;
      sb.room = room;
    }
  }
  if (sb.used < sb.room) {
    sb.batches[sb.used++] = {slots, count};
  } else {
    for (uint32_t i = 0; i < count; ++i) addLoose(sb, slots[i]);
    std::free(slots);
  }
  sb.any.store(true, std::memory_order_relaxed);
}

// One block into the loose blocks of the heap's shared bin.
void shareOne(Heap* heap, unsigned bin, Tail* t) {
  SharedBin& sb = heap->shared[bin];
  std::lock_guard<SpinLock> g(sb.lock);
  addLoose(sb, t);
  sb.any.store(true, std::memory_order_relaxed);
}

// A magazine from the heap's shared bin; when it has none, as many loose
// blocks as fit are put in `empty` (which the caller has, or null). False
// when there is nothing to take (or no magazine to take loose blocks into).
bool takeShared(Heap* heap, unsigned bin, Tail** empty, Batch* out) {
  SharedBin& sb = heap->shared[bin];
  if (!sb.any.load(std::memory_order_relaxed)) return false;
  std::lock_guard<SpinLock> g(sb.lock);
  if (sb.used) {
    *out = sb.batches[--sb.used];
  } else if (sb.loose && empty) {
    uint32_t n = 0;
    const uint32_t room = kBinBound.n[bin];
    while (sb.loose && n < room) {
      Tail* t = sb.loose;
      sb.loose = (Tail*)t->word;
      --sb.looseCount;
      empty[n++] = t;
    }
    *out = {empty, n};
  } else {
    return false;
  }
  sb.any.store(sb.used || sb.loose, std::memory_order_relaxed);
  return true;
}

// The bin has no room: its full magazine is kept aside (the one kept before
// goes to the heap) and an empty one takes its place; a bin without a
// magazine gets its first. False when no magazine could be had.
[[gnu::noinline]] bool makeRoom(ThreadCache& c, unsigned bin) {
  Bin& b = c.bins[bin];
  Tail** empty = takeEmpty(c.heap, bin);
  if (!empty) return false;
  if (b.slots) {
    if (b.full) share(c.heap, bin, b.full, b.bound);
    b.full = b.slots;
  }
  b.slots = empty;
  b.count = 0;
  b.limit = b.bound;
  return true;
}

// Slabs are mapped, not taken from malloc: they live as long as their heap,
// and kept inside malloc's arena they would pin its top and change how it
// serves everyone else. A thread that has come to large slabs gets them
// filled in one call and on huge pages where the system offers them, rather
// than one fault per page.
Slab* mapSlab(uint32_t bytes) {
  const bool big = bytes >= kHugeSlab;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  HEAP_ROOT(p, bytes);
  if (big) {
    madvise(p, bytes, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    madvise(p, bytes, MADV_POPULATE_WRITE);  // an older kernel refuses it: pages then come by fault
#endif
  }
  return static_cast<Slab*>(p);
}

// A new stretch to carve a slot of `slot` bytes from: the heap's latest
// spare slab end when it holds one, else a new slab (each twice the thread's
// last, up to a bound). What is left of the current stretch is shorter than
// the slot that did not fit: a medium slot leaves enough for small ones, and
// such a rest becomes a spare; a shorter one is dropped.
bool newStretch(ThreadCache& c, uint32_t slot) {
  Heap* heap = c.heap;
  char* rest = c.carve;
  const ptrdiff_t restBytes = c.carveEnd - c.carve;
  c.carve = c.carveEnd = nullptr;
  {
    std::lock_guard<SpinLock> g(heap->lock);
    // A spare long enough for the slot is taken before the rest joins the
    // spares: the rest is shorter than the slot by definition, and at the
    // head of the list it would hide every spare that fits.
    Spare* found = nullptr;
    for (Spare** at = &heap->spares; *at; at = &(*at)->next) {
      if ((*at)->end - (char*)*at >= (ptrdiff_t)slot) {
        found = *at;
        *at = found->next;
        break;
      }
    }
    if (rest && restBytes >= (ptrdiff_t)kSpareMin) {
      Spare* r = (Spare*)rest;
      r->end = rest + restBytes;
      r->next = heap->spares;
      heap->spares = r;
    }
    if (found) {
      c.carve = (char*)found;
      c.carveEnd = found->end;
      return true;
    }
  }
  uint32_t bytes = c.nextSlab;
  Slab* slab = mapSlab(bytes);
  if (!slab) return false;
  if (c.nextSlab < kLargestSlab) c.nextSlab *= 2;
  slab->bytes = bytes;
  {
    std::lock_guard<SpinLock> g(heap->lock);
    slab->next = heap->slabs;
    heap->slabs = slab;
  }
  c.carve = (char*)(slab + 1);
  c.carveEnd = (char*)slab + bytes;
  return true;
}

// A block for an empty bin: from the magazine kept aside or one of the
// heap's shared bin (whose other blocks fill the bin), else a new one carved
// from the thread's slab. Null when memory is short.
[[gnu::noinline]] Tail* refill(ThreadCache& c, unsigned bin) {
  Bin& b = c.bins[bin];
  // Loose blocks of the heap's are taken into a magazine of the bin's own.
  if (!b.slots && c.heap->shared[bin].any.load(std::memory_order_relaxed)) {
    if ((b.slots = takeEmpty(c.heap, bin))) b.limit = b.bound;
    b.count = 0;
  }
  Batch batch{nullptr, 0};
  if (b.full) {
    batch = {b.full, b.bound};
    b.full = nullptr;
  } else if (!takeShared(c.heap, bin, b.slots, &batch)) {
    batch = {nullptr, 0};
  }
  if (batch.slots && batch.count) {
    if (b.slots && b.slots != batch.slots) giveEmpty(c.heap, bin, b.slots);
    b.slots = batch.slots;
    b.count = batch.count;
    b.limit = b.bound;
    Tail* t = pop(b);
    HEAP_UNPOISON(payloadOf(t), slotBytes(bin) - sizeof(Tail));
    return t;
  }
  const uint32_t slot = slotBytes(bin);
  if ((SIZE_T)(c.carveEnd - c.carve) < slot && !newStretch(c, slot)) return nullptr;
  Tail* t = (Tail*)c.carve;
  c.carve += slot;
  t->sizeClass = bin + 1;
  return t;
}

// ---- thread caches ------------------------------------------------------------

// Under g_cacheLock: the cache leaves its thread. A live heap gets its blocks
// and the unused end of its slab back; an orphaned cache's blocks went with
// its heap.
void retire(ThreadCache* c) {
  if (!c->orphaned) {
    Heap* heap = c->heap;
    for (unsigned bin = 0; bin < kClasses; ++bin) {
      Bin& b = c->bins[bin];
      if (b.slots && b.count) share(heap, bin, b.slots, b.count);
      else if (b.slots) giveEmpty(heap, bin, b.slots);
      if (b.full) share(heap, bin, b.full, b.bound);
      b = Bin();
    }
    if (c->carveEnd - c->carve >= (ptrdiff_t)kSpareMin) {
      Spare* s = (Spare*)c->carve;
      s->end = c->carveEnd;
      std::lock_guard<SpinLock> g(heap->lock);
      s->next = heap->spares;
      heap->spares = s;
    }
    ThreadCache** at = &heap->caches;
    while (*at != c) at = &(*at)->nextOfHeap;
    *at = c->nextOfHeap;
    auto* place = &heap->hot[hotIndex(c->owner.load(std::memory_order_relaxed))];
    for (unsigned k = 0; k < kHotProbes; ++k)
      if (place[k].load(std::memory_order_relaxed) == c) place[k].store(nullptr, std::memory_order_relaxed);
  }
  // An orphaned cache's blocks went with its heap; its magazines are its own.
  for (Bin& b : c->bins) {
    std::free(b.slots);
    std::free(b.full);
    b = Bin();
  }
  c->owner.store(0, std::memory_order_relaxed);
  c->nextOfHeap = g_idleCaches;
  g_idleCaches = c;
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
  std::lock_guard<SpinLock> g(g_cacheLock);
  ThreadCache* made = g_idleCaches;
  if (made) {
    g_idleCaches = made->nextOfHeap;
  } else {
    made = new (std::nothrow) ThreadCache();
    if (!made) return nullptr;
  }
  made->heap = heap;
  made->heapId = heap->id;
  made->orphaned = false;
  made->nextOfHeap = nullptr;
  made->carve = made->carveEnd = nullptr;
  made->nextSlab = kFirstSlab;
  made->runs = 0;
  for (unsigned bin = 0; bin < kClasses; ++bin) {
    made->bins[bin] = Bin();
    made->bins[bin].bound = kBinBound.n[bin];
  }
  const uintptr_t me = threadIdentity();
  made->owner.store(me, std::memory_order_relaxed);
  ThreadCache** free = nullptr;
  for (ThreadCache*& c : t_caches->slots) {
    if (c && c->orphaned) retire(c), c = nullptr;
    if (!c && !free) free = &c;
  }
  if (!free) {
    // Every slot serves a live heap: the last one not held by a run makes room.
    for (unsigned k = kSlots; k-- > 0 && !free;)
      if (!t_caches->slots[k]->runs) free = &t_caches->slots[k];
    if (!free) {
      made->owner.store(0, std::memory_order_relaxed);
      made->nextOfHeap = g_idleCaches;
      g_idleCaches = made;
      return nullptr;
    }
    retire(*free);
  }
  made->nextOfHeap = heap->caches;
  heap->caches = made;
  *free = made;
  // Its place in the heap's table: the first free one of a few; when all are
  // taken by other threads, this one finds its cache through its slots.
  auto* place = &heap->hot[hotIndex(me)];
  for (unsigned k = 0; k < kHotProbes; ++k) {
    if (!place[k].load(std::memory_order_relaxed)) {
      place[k].store(made, std::memory_order_release);
      break;
    }
  }
  return made;
}

// The calling thread's cache of `heap` when the heap's table holds it; else
// null. A cache's owner is read before anything else of it: a cache that is
// not this thread's may change under the read.
[[gnu::always_inline]] inline ThreadCache* hotCache(Heap* heap, uintptr_t me) {
  auto* place = &heap->hot[hotIndex(me)];
  for (unsigned k = 0; k < kHotProbes; ++k) {
    ThreadCache* c = place[k].load(std::memory_order_acquire);
    if (__builtin_expect(c && c->owner.load(std::memory_order_relaxed) == me && c->heap == heap, 1)) return c;
  }
  return nullptr;
}

// The thread's cache for `heap`: from the heap's table, else among its
// slots, made when missing.
[[gnu::noinline]] ThreadCache* findCache(Heap* heap) {
  if (ThreadCache* c = hotCache(heap, threadIdentity())) return c;
  if (ThreadCaches* t = t_caches)
    for (ThreadCache* c : t->slots)
      if (c && c->heap == heap && c->heapId == heap->id) return c;
  return makeCache(heap);
}

inline ThreadCache* cacheOf(Heap* heap) {
  if (ThreadCache* c = hotCache(heap, threadIdentity())) return c;
  return findCache(heap);
}

// ---- one block, whatever its kind -----------------------------------------------

// A small block made its caller's.
[[gnu::always_inline]] inline void* handOut(Tail* t, Heap* heap, DWORD flags, SIZE_T bytes) {
  t->word = heap;
  t->size = (uint32_t)bytes;
  void* p = payloadOf(t);
  if (flags & HEAP_ZERO_MEMORY) std::memset(p, 0, bytes);
  return p;
}

[[gnu::always_inline]] inline void* allocate(Heap* heap, DWORD flags, SIZE_T bytes) {
  if (kSlabs && bytes <= kMaxClassPayload) {
    // Without a cache (the thread has ended its caches, or memory is short)
    // a small request is served as a large block.
    if (ThreadCache* c = cacheOf(heap)) {
      const unsigned bin = anyBinOf(bytes);
      Bin& b = c->bins[bin];
      Tail* t;
      if (b.count) {
        t = pop(b);
        HEAP_UNPOISON(payloadOf(t), slotBytes(bin) - sizeof(Tail));
      } else if (!(t = refill(*c, bin))) {
        return nullptr;
      }
      return handOut(t, heap, flags, bytes);
    }
  }
  return allocLarge(heap, flags, bytes);
}

[[gnu::always_inline]] inline void release(Tail* t) {
  Heap* heap = static_cast<Heap*>(t->word);
  if (const uint32_t sizeClass = t->sizeClass) {
    const unsigned bin = sizeClass - 1;
    HEAP_POISON(payloadOf(t), slotBytes(bin) - sizeof(Tail));
    if (ThreadCache* c = cacheOf(heap)) {
      Bin& b = c->bins[bin];
      if (b.count == b.limit && !makeRoom(*c, bin)) {
        shareOne(heap, bin, t);
        return;
      }
      push(b, t);
    } else {
      shareOne(heap, bin, t);
    }
    return;
  }
  releaseLarge(heap, t);
}

void addLive(Heap* heap) {
  std::lock_guard<SpinLock> g(g_liveLock);
  heap->nextLive = g_liveHeaps;
  g_liveHeaps = heap;
}

void removeLive(Heap* heap) {
  std::lock_guard<SpinLock> g(g_liveLock);
  Heap** at = &g_liveHeaps;
  while (*at && *at != heap) at = &(*at)->nextLive;
  if (*at) *at = heap->nextLive;
}

// A child made by fork() has only the forking thread: a lock another thread
// held at that moment would stay held in the child for ever, and the child's
// first allocation of that class would spin on it. So a fork waits until it
// can hold every lock of every heap, and both sides let go of them after.
// The leaf locks (a heap's own, its shards', its shared bins') are never
// held while waiting for another leaf lock; g_cacheLock is taken before them
// wherever both are held, and so it is here.
void eachHeapLock(void (*act)(SpinLock&)) {
  for (Heap* h = g_liveHeaps; h; h = h->nextLive) {
    act(h->lock);
    for (Shard& s : h->shards) act(s.lock);
    for (SharedBin& sb : h->shared) act(sb.lock);
  }
}

void beforeFork() {
  g_liveLock.lock();
  g_cacheLock.lock();
  eachHeapLock([](SpinLock& l) { l.lock(); });
}

void afterFork() {
  eachHeapLock([](SpinLock& l) { l.unlock(); });
  g_cacheLock.unlock();
  g_liveLock.unlock();
}

Heap* makeProcessHeap() {
  Heap* heap = new Heap();
  addLive(heap);
  pthread_atfork(beforeFork, afterFork, afterFork);
  return heap;
}

Heap* processHeap() {
  static Heap* heap = makeProcessHeap();  // never destroyed: blocks may outlive static destructors
  return heap;
}

// Made while the library loads, when no other thread can be inside it: a
// fork while a first caller was still making it would leave the child
// waiting on the making for ever. The thread-end key likewise.
[[maybe_unused]] const bool g_madeAtLoad = (processHeap(), cacheKey(), true);

}  // namespace

extern "C" {

HANDLE GetProcessHeap(void) { return processHeap(); }

HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T) {
  Heap* heap = new (std::nothrow) Heap();
  if (!heap) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  else addLive(heap);
  return heap;
}

BOOL HeapDestroy(HANDLE h) {
  Heap* heap = asHeap(h);
  if (!heap || heap == processHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  removeLive(heap);
  {
    std::lock_guard<SpinLock> g(g_cacheLock);
    for (ThreadCache* c = heap->caches; c; c = c->nextOfHeap) c->orphaned = true;
    heap->caches = nullptr;
  }
  for (auto& s : heap->shards) {
    std::lock_guard<SpinLock> g(s.lock);
    for (Large* b = s.head; b;) {
      Large* next = b->next;
      if (b->hugePages) munmap(b, b->hugePages * kHugePage);
      else std::free(b);
      b = next;
    }
    s.head = nullptr;
  }
  {
    std::lock_guard<SpinLock> g(heap->lock);
    for (Slab* s = heap->slabs; s;) {
      Slab* next = s->next;
      // The shadow of cached blocks would outlive the mapping and be met by
      // whatever is mapped here next.
      HEAP_UNPOISON(s, s->bytes);
      HEAP_UNROOT(s, s->bytes);
      munmap(s, s->bytes);
      s = next;
    }
    heap->slabs = nullptr;
    if (heap->keptRun) munmap(heap->keptRun, heap->keptRunBytes);
    heap->keptRun = nullptr;
    for (SharedBin& sb : heap->shared) {
      for (uint32_t i = 0; i < sb.used; ++i) std::free(sb.batches[i].slots);
      std::free(sb.batches);
      while (Tail** m = sb.empties) {
        sb.empties = (Tail**)m[0];
        std::free(m);
      }
    }
  }
  heap->magic = 0;
  delete heap;
  return TRUE;
}

// Everything but the commonest case: a small block from the bin of the
// thread's hot cache.
[[gnu::noinline]] static LPVOID allocSlow(HANDLE h, DWORD flags, SIZE_T bytes) {
  Heap* heap = asHeap(h);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (bytes > (SIZE_T)1 << 47 || injectedFailure()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* p = allocate(heap, flags, bytes);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

LPVOID HeapReAlloc(HANDLE h, DWORD flags, LPVOID block, SIZE_T bytes) {
  Heap* heap = asHeap(h);
  if (!heap || !block) {
    SetLastError(heap ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Tail* t = tailOf(block);
  const uint64_t old = sizeOf(t);
  if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
    // In place we can only give back: growth would need the neighbouring memory.
    if (bytes > old) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (t->sizeClass) t->size = (uint32_t)bytes;
    else largeOf(t)->size = bytes;
    return block;
  }
  if (bytes > (SIZE_T)1 << 47 || injectedFailure()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Heap* owner = static_cast<Heap*>(t->word);
  void* moved;
  if (t->sizeClass) {
    if (bytes <= kMaxClassPayload && anyBinOf(bytes) + 1 == t->sizeClass) {
      // The slot holds the new size already.
      t->size = (uint32_t)bytes;
      moved = block;
    } else {
      moved = allocate(owner, 0, bytes);
      if (!moved) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      std::memcpy(moved, block, (size_t)(old < bytes ? old : bytes));
      release(t);
    }
  } else {
    Large* b = largeOf(t);
    Shard& s = owner->shards[b->shard];
    std::lock_guard<SpinLock> g(s.lock);
    unlink(s, b);
    Large* nb = resizeLarge(owner, b, bytes);
    if (!nb) {
      link(s, b);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    nb->size = bytes;
    link(s, nb);
    moved = payloadOf(tailOfLarge(nb));
  }
  if ((flags & HEAP_ZERO_MEMORY) && bytes > old) std::memset((char*)moved + old, 0, bytes - old);
  return moved;
}

[[gnu::noinline]] static BOOL freeSlow(HANDLE h, LPVOID block) {
  if (!block) return TRUE;
  if (!asHeap(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  release(tailOf(block));
  return TRUE;
}

// The two calls every container makes for each of its nodes: the common case
// (a small block, the thread's cache found at its first place in the heap's
// table, its bin neither empty nor full) is a handful of loads and stores with no call; all
// else, and every check the common case leaves out, is in the slow paths.
LPVOID HeapAlloc(HANDLE h, DWORD flags, SIZE_T bytes) {
  Heap* heap = static_cast<Heap*>(h);
  if (kSlabs && __builtin_expect(bytes <= kMaxClassPayload && heap && heap->magic == kHeapMagic &&
                                     g_failNext.load(std::memory_order_relaxed) <= 0, 1)) {
    if (ThreadCache* c = hotCache(heap, threadIdentity())) {
      Bin& b = c->bins[anyBinOf(bytes)];
      if (b.count) return handOut(pop(b), heap, flags, bytes);
    }
  }
  return allocSlow(h, flags, bytes);
}

BOOL HeapFree(HANDLE h, DWORD, LPVOID block) {
  if (kSlabs && __builtin_expect(block != nullptr, 1)) {
    // A block in use names its heap: when that is the handle, the handle is
    // a live heap as surely as the block is a live block.
    Heap* heap = static_cast<Heap*>(h);
    Tail* t = tailOf(block);
    const uint32_t sizeClass = t->sizeClass;
    ThreadCache* c;
    if (__builtin_expect(sizeClass && t->word == heap && (c = hotCache(heap, threadIdentity())), 1)) {
      Bin& b = c->bins[sizeClass - 1];
      if (__builtin_expect(b.count != b.limit, 1)) {
        push(b, t);
        return TRUE;
      }
    }
  }
  return freeSlow(h, block);
}

SIZE_T HeapSize(HANDLE, DWORD, LPCVOID block) {
  if (!block) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return (SIZE_T)-1;
  }
  return (SIZE_T)sizeOf(tailOf(block));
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

void HeapRunBegin(HANDLE h, HEAP_RUN* run) {
  run->heap = h;
  run->bins = nullptr;
  run->cache = nullptr;
  Heap* heap = asHeap(h);
  if (!kSlabs || !heap || g_failNext.load(std::memory_order_relaxed) > 0) return;
  if (ThreadCache* c = cacheOf(heap)) {
    ++c->runs;
    run->bins = c->bins;
    run->cache = c;
  }
}

void HeapRunEnd(HEAP_RUN* run) {
  if (!run->bins) return;
  --static_cast<ThreadCache*>(run->cache)->runs;
  run->bins = nullptr;
  run->cache = nullptr;
}

void Platform_HeapFailNext(int count) { g_failNext.store(count > 0 ? count : 0); }

}  // extern "C"
