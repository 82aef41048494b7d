// The reader/writer spin lock. Waiting gives up the processor for 1 ms per
// failed try rather than blocking on a kernel object; the untimed forms never
// fail: after the try count they take the holder for gone and force the word
// free. Nothing here touches the error record.
#include "vessa/core/synclock.h"
#include "vessa/core/mem.h"

#include "platform/thread.h"

#include <atomic>

namespace {

constexpr uint32_t kDefaultTries = 100000;
constexpr uint32_t kMinTries = 100;

inline std::atomic_ref<int32_t> wordOf(const SYNC_LOCK_* lock) { return std::atomic_ref<int32_t>(*lock->word); }

bool tryExclusive(const SYNC_LOCK_* lock) {
  auto word = wordOf(lock);
  int32_t seen = word.load(std::memory_order_relaxed);
  return seen == 0 && word.compare_exchange_strong(seen, -1, std::memory_order_acquire, std::memory_order_relaxed);
}

bool tryShared(const SYNC_LOCK_* lock) {
  auto word = wordOf(lock);
  int32_t seen = word.load(std::memory_order_relaxed);
  return seen >= 0 && seen < INT32_MAX &&
         word.compare_exchange_strong(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed);
}

bool lockTimed(const SYNC_LOCK_* lock, uint32_t timeoutMs, bool (*attempt)(const SYNC_LOCK_*)) {
  if (!lock->word) return false;
  uint32_t start = GetTickCount();
  for (;;) {
    if (attempt(lock)) return true;
    Sleep(1);
    if (GetTickCount() - start >= timeoutMs) return false;  // unsigned: the tick wrap is harmless
  }
}

void lockForced(const SYNC_LOCK_* lock, bool (*attempt)(const SYNC_LOCK_*)) {
  if (!lock->word) return;
  // A record set up by hand may carry a count of 0; it still gets its tries.
  uint32_t tries = lock->tryCount < kMinTries ? kMinTries : lock->tryCount;
  for (;;) {
    for (uint32_t i = 0; i < tries; ++i) {
      if (attempt(lock)) return;
      Sleep(1);
    }
    wordOf(lock).store(0, std::memory_order_release);
  }
}

}  // namespace

extern "C" {

// A lock whose word could not be had keeps a null word: the timed forms then
// fail and the others do nothing, rather than writing through it.
void SyncLock_Init(SYNC_LOCK_* lock) {
  lock->word = static_cast<int32_t*>(Mem_AllocAligned(sizeof(int32_t), 8));
  if (lock->word) wordOf(lock).store(0, std::memory_order_release);
  lock->tryCount = kDefaultTries;
}

void SyncLock_Destroy(SYNC_LOCK_* lock) {
  if (lock->word) Mem_FreeAligned(lock->word);
  lock->word = nullptr;
}

void SyncLock_SetTryCount(SYNC_LOCK_* lock, uint32_t count) { lock->tryCount = count < kMinTries ? kMinTries : count; }

uint8_t SyncLock_LockExclusiveTimeout(SYNC_LOCK_* lock, uint32_t timeoutMs) {
  return lockTimed(lock, timeoutMs, tryExclusive);
}

void SyncLock_LockExclusive(SYNC_LOCK_* lock) { lockForced(lock, tryExclusive); }

void SyncLock_UnlockExclusive(SYNC_LOCK_* lock) {
  if (lock->word) wordOf(lock).store(0, std::memory_order_release);
}

uint8_t SyncLock_LockSharedTimeout(SYNC_LOCK_* lock, uint32_t timeoutMs) {
  return lockTimed(lock, timeoutMs, tryShared);
}

void SyncLock_LockShared(SYNC_LOCK_* lock) { lockForced(lock, tryShared); }

void SyncLock_UnlockShared(SYNC_LOCK_* lock) {
  if (!lock->word) return;
  auto word = wordOf(lock);
  int32_t seen = word.load(std::memory_order_relaxed);
  while (seen > 0) {
    if (word.compare_exchange_strong(seen, seen - 1, std::memory_order_release, std::memory_order_relaxed)) return;
    Sleep(1);
    seen = word.load(std::memory_order_relaxed);
  }
}

}  // extern "C"
