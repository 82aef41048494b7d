// A run of small allocations and frees on one heap by one thread (a parse
// that makes tens of thousands of nodes, the walk that frees them): the
// thread's cache of the heap is looked up once, when the run begins, and each
// block is then taken from or given to its bin inline, with no call, no table
// lookup and no check that the run settled already. The blocks are the very
// ones HeapAlloc and HeapFree would hand out and take back, in the same order.
//
// HeapRunTake and HeapRunGive serve only the common case (a small block, its
// bin neither empty nor full) and say when they did not: the caller then
// goes the ordinary way, which serves everything else as it always does.
// A run begun while the failure hook is armed serves nothing, so that the
// hook sees every allocation; the hook is read when the run begins, not on
// each block.
#pragma once
#include "platform/heap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HEAP_RUN_ {
  HANDLE heap;
  void* bins;   // the thread's bins of the heap; null when the run serves nothing
  void* cache;  // the cache that holds them
} HEAP_RUN;

// Begins a run: holds the calling thread's cache of the heap for it, so that
// the cache is neither dropped nor given to another thread until the run
// ends. Every run begun is ended, on the thread that began it.
PLATFORM_API void HeapRunBegin(HANDLE heap, HEAP_RUN* run);
PLATFORM_API void HeapRunEnd(HEAP_RUN* run);

#ifdef __cplusplus
}

namespace platform_heap {

// Small classes: 16-byte steps up to 512 bytes, tail included. Medium
// classes above them: four steps per doubling up to 4 KiB (640, 768, 896,
// 1024, 1280, ...), so that a block wastes at most a fifth of its slot.
constexpr unsigned kClassBytes = 16;
constexpr unsigned kSmallClasses = 32;
constexpr unsigned kMediumClasses = 12;
constexpr unsigned kClasses = kSmallClasses + kMediumClasses;

// The 16 bytes just before every payload.
struct Tail {
  void* word;          // the block's heap while in use; the next block of a bin while cached
  uint32_t size;       // requested size of a small block
  uint32_t sizeClass;  // 1..kClasses: a slab block of bin sizeClass - 1, tail included; 0: large
};
static_assert(sizeof(Tail) == 16, "the tail keeps payloads 16-byte aligned");

constexpr SIZE_T kMaxSmallPayload = kSmallClasses * kClassBytes - sizeof(Tail);
constexpr SIZE_T kMaxClassPayload = 4096 - sizeof(Tail);

// The index of the bin of a small request.
inline unsigned binOf(SIZE_T bytes) { return unsigned((bytes + kClassBytes - 1) / kClassBytes); }

// The index of the bin of any request up to kMaxClassPayload.
inline unsigned anyBinOf(SIZE_T bytes) {
  if (bytes <= kMaxSmallPayload) return binOf(bytes);
  const SIZE_T last = bytes + sizeof(Tail) - 1;  // the slot's last byte, counted from 0
  const unsigned octave = unsigned(63 - __builtin_clzll((unsigned long long)last));  // 9, 10 or 11
  return kSmallClasses + (octave - 9) * 4 + unsigned((last >> (octave - 2)) & 3);
}

// The bytes of a slot of the bin, tail included.
constexpr uint32_t slotBytes(unsigned bin) {
  if (bin < kSmallClasses) return (bin + 1) * kClassBytes;
  const unsigned m = bin - kSmallClasses;
  return (5 + m % 4) << (7 + m / 4);
}
static_assert(slotBytes(kSmallClasses - 1) == 512 && slotBytes(kSmallClasses) == 640 &&
                  slotBytes(kClasses - 1) == kMaxClassPayload + sizeof(Tail),
              "the medium classes continue the small ones up to 4 KiB");

// A thread's free blocks of one class are kept in a magazine: an array of
// their addresses, served from and freed to at its end. A list through the
// blocks themselves would make each free write its block and each
// allocation read the block it hands out before it could find the next, and
// in a large heap (a tree of millions of entries dropped, then the next one
// built) every such read is a miss the next one waits for. From a magazine
// the next blocks are known without touching them: handing one out fetches
// the one kAhead further on, and a free leaves its block as it was.
// A full magazine is kept aside so that a thread freeing and allocating
// about the bound does not pass magazines to and fro.
constexpr unsigned kAhead = 8;

struct Bin {
  Tail** slots = nullptr;  // the magazine; null before the bin's first free
  uint32_t count = 0;      // blocks in it
  uint32_t limit = 0;      // its room: the class's bound, 0 while there is no magazine
  Tail** full = nullptr;   // a full magazine (the class's bound of blocks) kept aside
  uint32_t bound = 0;      // the class's bound: the blocks a magazine holds
  uint32_t unused = 0;
};
static_assert(sizeof(Bin) == 32, "a bin index is a shift");

// The last block of a bin that holds one.
[[gnu::always_inline]] inline Tail* pop(Bin& b) {
  Tail* t = b.slots[--b.count];
  if (b.count >= kAhead) __builtin_prefetch(b.slots[b.count - kAhead], 1);
  // The magazine itself, a line of addresses at a time, some lines ahead: a
  // magazine filled by a large release has long left the caches.
  if (b.count >= 64) __builtin_prefetch(&b.slots[b.count - 64]);
  return t;
}

// A freed block into a bin with room.
[[gnu::always_inline]] inline void push(Bin& b, Tail* t) { b.slots[b.count++] = t; }

}  // namespace platform_heap

// A small block from its bin, or null when the run cannot serve it without
// the heap's own paths.
[[gnu::always_inline]] inline void* HeapRunTake(HEAP_RUN* run, SIZE_T bytes) {
  using namespace platform_heap;
  if (!run->bins || bytes > kMaxSmallPayload) return nullptr;
  Bin& b = static_cast<Bin*>(run->bins)[binOf(bytes)];
  if (!b.count) return nullptr;
  Tail* t = pop(b);
  t->word = run->heap;
  t->size = (uint32_t)bytes;
  return t + 1;
}

// Gives a small block of the run's heap back to its bin; false when the run
// cannot take it without the heap's own paths.
[[gnu::always_inline]] inline bool HeapRunGive(HEAP_RUN* run, void* block) {
  using namespace platform_heap;
  if (!run->bins || !block) return false;
  Tail* t = static_cast<Tail*>(block) - 1;
  const uint32_t sizeClass = t->sizeClass;
  if (!sizeClass || t->word != run->heap) return false;
  Bin& b = static_cast<Bin*>(run->bins)[sizeClass - 1];
  if (b.count == b.limit) return false;
  push(b, t);
  return true;
}
#endif
