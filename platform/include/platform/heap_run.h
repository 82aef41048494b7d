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

// A thread's free blocks of one class: the chain it serves from and frees to,
// and one full batch kept aside so that a thread freeing and allocating about
// the bound does not pass batches to and fro.
struct Bin {
  Tail* head = nullptr;
  uint32_t count = 0;
  uint32_t bound = 0;  // the bin's bound for its class, kept beside the count that meets it
  Tail* full = nullptr;
  uint64_t unused = 0;
};
static_assert(sizeof(Bin) == 32, "a bin index is a shift");

// The first block of a bin that holds one.
[[gnu::always_inline]] inline Tail* pop(Bin& b) {
  Tail* t = b.head;
  Tail* next = (Tail*)t->word;
  b.head = next;
  --b.count;
  // The next block of the bin is the next one handed out: fetching it now
  // hides the miss of following the chain through a large heap. (Never the
  // null that ends the chain: a prefetch of it walks the page tables for
  // nothing.)
  if (next) __builtin_prefetch(next, 1);
  return t;
}

// A freed block into a bin with room.
[[gnu::always_inline]] inline void push(Bin& b, Tail* t) {
  t->word = b.head;
  b.head = t;
  ++b.count;
}

}  // namespace platform_heap

// A small block from its bin, or null when the run cannot serve it without
// the heap's own paths.
[[gnu::always_inline]] inline void* HeapRunTake(HEAP_RUN* run, SIZE_T bytes) {
  using namespace platform_heap;
  if (!run->bins || bytes > kMaxSmallPayload) return nullptr;
  Bin& b = static_cast<Bin*>(run->bins)[binOf(bytes)];
  if (!b.head) return nullptr;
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
  if (b.count == b.bound) return false;
  push(b, t);
  return true;
}
#endif
