/* Reader/writer spin lock for short sections shared between threads: one
 * aligned 32-bit word (0 free, -1 one writer, n > 0 readers) changed by
 * compare-exchange, with 1 ms sleeps between tries. */
#ifndef VESSA_CORE_SYNCLOCK_H
#define VESSA_CORE_SYNCLOCK_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

typedef struct SYNC_LOCK_ {
  int32_t* word;     /* its own 8-aligned block; null when the lock could not be set up */
  uint32_t tryCount; /* failed tries after which the untimed forms force the word free */
} SYNC_LOCK_;

#ifdef __cplusplus
static_assert(offsetof(SYNC_LOCK_, tryCount) == 8 && sizeof(SYNC_LOCK_) == 16, "SYNC_LOCK_ layout");
#endif

VESSA_API void SyncLock_Init(SYNC_LOCK_* lock);
VESSA_API void SyncLock_Destroy(SYNC_LOCK_* lock);
VESSA_API void SyncLock_SetTryCount(SYNC_LOCK_* lock, uint32_t count);
VESSA_API uint8_t SyncLock_LockExclusiveTimeout(SYNC_LOCK_* lock, uint32_t timeoutMs);
VESSA_API void SyncLock_LockExclusive(SYNC_LOCK_* lock);
VESSA_API void SyncLock_UnlockExclusive(SYNC_LOCK_* lock);
VESSA_API uint8_t SyncLock_LockSharedTimeout(SYNC_LOCK_* lock, uint32_t timeoutMs);
VESSA_API void SyncLock_LockShared(SYNC_LOCK_* lock);
VESSA_API void SyncLock_UnlockShared(SYNC_LOCK_* lock);

VESSA_END_C

#endif
