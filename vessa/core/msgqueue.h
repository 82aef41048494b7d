/* A bounded asynchronous message queue with its own worker thread. Producers
 * on any thread post heap blocks from the library allocator into a ring; the
 * worker wakes on an event and calls the owner's procedure, which takes the
 * messages out one by one and frees them. A full ring drops its oldest
 * message, so posting never blocks. The queue owns what sits in the ring; a
 * message taken out belongs to the taker. Nothing here touches the error
 * record.
 *
 * The record is the caller's and is valid from MsgQueue_Start to
 * MsgQueue_Stop. Stop returns only once the worker has left, so the record and
 * everything it points to stay usable for as long as the procedure runs; it
 * must not race with posts, takes or clears from threads other than the
 * worker. */
#ifndef VESSA_CORE_MSGQUEUE_H
#define VESSA_CORE_MSGQUEUE_H

#include "vessa/core/datetime.h"
#include "vessa/core/vessa.h"

VESSA_BEGIN_C

struct MSGQUEUE_;

/* Runs on the worker thread; expected to call MsgQueue_Take until it returns
 * null and to free each message it takes. */
typedef void (*MsgQueueProc)(struct MSGQUEUE_* queue);

/* The system's critical section, as the platform layer lays it out. */
typedef struct MSGQUEUE_LOCK_ {
  void* impl;
} MSGQUEUE_LOCK_;

typedef struct MSGQUEUE_ {
  MSGQUEUE_LOCK_ lock;   /* guards the ring, its indices and the slots */
  void* worker;          /* the worker thread's handle */
  void* wakeEvent;       /* manual-reset event that wakes the worker */
  uint32_t readIndex;    /* slot of the oldest message */
  uint32_t writeIndex;   /* slot that the next post fills */
  uint32_t capacity;     /* slots (at least 2); 0 tells the worker to end */
  void** slots;          /* the ring; it holds at most capacity - 1 messages */
  MsgQueueProc procedure;
  uint8_t running;       /* 1 from a successful start until stop */
} MSGQUEUE_;

/* What MsgQueue_NewMessage makes: one block, the text NUL-terminated. */
typedef struct MSGQUEUE_MSG_ {
  DATETIME_ time;        /* local time at creation */
  uint32_t value;
  char text[4];          /* as long as the text and its NUL */
} MSGQUEUE_MSG_;

#ifdef __cplusplus
static_assert(offsetof(MSGQUEUE_, worker) == 8 && offsetof(MSGQUEUE_, wakeEvent) == 16, "MSGQUEUE_ layout");
static_assert(offsetof(MSGQUEUE_, readIndex) == 24 && offsetof(MSGQUEUE_, writeIndex) == 28, "MSGQUEUE_ layout");
static_assert(offsetof(MSGQUEUE_, capacity) == 32 && offsetof(MSGQUEUE_, slots) == 40, "MSGQUEUE_ layout");
static_assert(offsetof(MSGQUEUE_, procedure) == 48 && offsetof(MSGQUEUE_, running) == 56, "MSGQUEUE_ layout");
static_assert(sizeof(MSGQUEUE_) == 64, "MSGQUEUE_ layout");
static_assert(offsetof(MSGQUEUE_MSG_, value) == 8 && offsetof(MSGQUEUE_MSG_, text) == 12, "MSGQUEUE_MSG_ layout");
#endif

/* A start that cannot get its slots, lock, event or thread undoes what it did
 * and leaves `running` 0 (the record then stops as a no-op). */
VESSA_API void MsgQueue_Start(MSGQUEUE_* queue, MsgQueueProc procedure, uint32_t capacity);
VESSA_API void MsgQueue_Stop(MSGQUEUE_* queue);
VESSA_API void* MsgQueue_NewRawMessage(MSGQUEUE_* queue, const void* bytes, uint32_t size);
VESSA_API MSGQUEUE_MSG_* MsgQueue_NewMessage(MSGQUEUE_* queue, uint32_t value, const char* text, int32_t length);
VESSA_API void MsgQueue_FreeMessage(MSGQUEUE_* queue, void* message);
VESSA_API void MsgQueue_Clear(MSGQUEUE_* queue);
VESSA_API void MsgQueue_Post(MSGQUEUE_* queue, void* message);
VESSA_API void* MsgQueue_Take(MSGQUEUE_* queue);

VESSA_END_C

#endif
