// The message queue: a ring of message pointers under a critical section, and
// one worker thread per queue that sleeps on a manual-reset event and hands
// the ring to the owner's procedure.
//
// The running flag and the capacity are read without the lock (by posts and
// by the worker's loop), so every access to them after the worker exists is
// atomic. Stop never frees what the worker may still touch: it waits for the
// worker to leave however long the procedure takes, and a stop issued by the
// procedure itself hands the freeing to the worker's own exit.
#include "vessa/core/msgqueue.h"

#include "vessa/core/mem.h"
#include "vessa/core/mem_internal.h"

#include "platform/thread.h"
#include "platform/thread_extra.h"
#include "platform/time.h"

#include <atomic>
#include <cstring>

static_assert(sizeof(CRITICAL_SECTION) == sizeof(MSGQUEUE_LOCK_), "the record holds the platform's section");

namespace {

constexpr DWORD kSpinCount = 4000;

inline CRITICAL_SECTION* lockOf(MSGQUEUE_* q) { return reinterpret_cast<CRITICAL_SECTION*>(&q->lock); }
inline std::atomic_ref<uint8_t> runningOf(MSGQUEUE_* q) { return std::atomic_ref<uint8_t>(q->running); }
inline std::atomic_ref<uint32_t> capacityOf(MSGQUEUE_* q) { return std::atomic_ref<uint32_t>(q->capacity); }

inline uint32_t nextIndex(uint32_t index, uint32_t capacity) { return index + 1 == capacity ? 0 : index + 1; }

// Frees every queued message; under the lock.
void freeQueued(MSGQUEUE_* q) {
  uint32_t capacity = capacityOf(q).load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < capacity; ++i) {
    if (q->slots[i]) {
      vessa::mem::release(q->slots[i]);
      q->slots[i] = nullptr;
    }
  }
  q->readIndex = 0;
  q->writeIndex = 0;
}

// What a stopped queue still holds until its worker has gone.
struct Leftovers {
  CRITICAL_SECTION lock{};
  HANDLE worker = nullptr;
  HANDLE wakeEvent = nullptr;
  void** slots = nullptr;

  void free() {
    if (wakeEvent) CloseHandle(wakeEvent);
    if (worker) CloseHandle(worker);
    if (lock.impl) DeleteCriticalSection(&lock);
    Mem_Free(slots);
  }
};

// Takes the resources out of the record and leaves it as a stopped queue:
// posts refused, takes empty, a second stop a no-op.
Leftovers detach(MSGQUEUE_* q) {
  Leftovers left;
  left.lock = *lockOf(q);
  left.worker = q->worker;
  left.wakeEvent = q->wakeEvent;
  left.slots = q->slots;
  q->lock.impl = nullptr;
  q->worker = nullptr;
  q->wakeEvent = nullptr;
  q->slots = nullptr;
  q->procedure = nullptr;
  q->readIndex = 0;
  q->writeIndex = 0;
  return left;
}

// The worker thread's view of the queue it serves, so that a stop from inside
// the procedure can be told apart from one on another thread.
struct Serving {
  MSGQUEUE_* queue = nullptr;
  bool stopped = false;
  Leftovers left;
};
thread_local Serving t_serving;

DWORD worker(LPVOID parameter) {
  auto* q = static_cast<MSGQUEUE_*>(parameter);
  // Neither changes while the worker lives.
  HANDLE wakeEvent = q->wakeEvent;
  MsgQueueProc procedure = q->procedure;
  t_serving.queue = q;
  for (;;) {
    WaitForSingleObject(wakeEvent, INFINITE);
    if (capacityOf(q).load(std::memory_order_acquire) == 0) break;
    ResetEvent(wakeEvent);
    // A stop whose signal fell just before the reset above would otherwise be
    // lost and leave the worker asleep for good.
    if (capacityOf(q).load(std::memory_order_acquire) == 0) break;
    if (procedure) procedure(q);
    if (t_serving.stopped) {
      // The procedure stopped its own queue: the record is no longer ours.
      t_serving.left.free();
      t_serving = Serving{};
      return 0;
    }
    SwitchToThread();
  }
  t_serving = Serving{};
  return 0;
}

}  // namespace

extern "C" {

void MsgQueue_Start(MSGQUEUE_* queue, MsgQueueProc procedure, uint32_t capacity) {
  if (capacity < 2) capacity = 2;
  std::memset(queue, 0, sizeof *queue);
  uint64_t bytes = (uint64_t)capacity * sizeof(void*);
  if (bytes > UINT32_MAX) return;
  queue->slots = static_cast<void**>(Mem_AllocZero((uint32_t)bytes));
  if (!queue->slots) return;
  queue->capacity = capacity;
  queue->procedure = procedure;
  if (InitializeCriticalSectionAndSpinCount(lockOf(queue), kSpinCount)) {
    queue->wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (queue->wakeEvent) {
      queue->running = 1;
      queue->worker = CreateThread(nullptr, 0, worker, queue, 0, nullptr);
      if (queue->worker) return;
    }
  }
  // Something could not be had: give back what was, and stay not started.
  detach(queue).free();
  std::memset(queue, 0, sizeof *queue);
}

void MsgQueue_Stop(MSGQUEUE_* queue) {
  if (!queue->slots) return;  // never started, a failed start, or stopped already
  runningOf(queue).store(0, std::memory_order_release);
  EnterCriticalSection(lockOf(queue));
  freeQueued(queue);
  LeaveCriticalSection(lockOf(queue));
  capacityOf(queue).store(0, std::memory_order_release);
  SetEvent(queue->wakeEvent);
  if (t_serving.queue == queue) {
    // Called by the procedure: waiting here would wait for ourselves. The
    // worker frees the rest once the procedure returns.
    t_serving.left = detach(queue);
    t_serving.stopped = true;
    return;
  }
  // The procedure may take any time to return; the lock, event and slots must
  // outlive it, so there is no giving up on the wait.
  WaitForSingleObject(queue->worker, INFINITE);
  detach(queue).free();
}

void* MsgQueue_NewRawMessage(MSGQUEUE_*, const void* bytes, uint32_t size) {
  void* message = Mem_Alloc(size);
  if (message && bytes && size) std::memcpy(message, bytes, size);
  return message;
}

MSGQUEUE_MSG_* MsgQueue_NewMessage(MSGQUEUE_*, uint32_t value, const char* text, int32_t length) {
  if (!text) length = 0;
  else if (length < 0) length = (int32_t)std::strlen(text);
  // In 64 bits: a length near the top of the range must not wrap to a small block.
  uint64_t size = (uint64_t)length + 16;
  if (size > UINT32_MAX) return nullptr;
  auto* message = static_cast<MSGQUEUE_MSG_*>(Mem_Alloc((uint32_t)size));
  if (!message) return nullptr;
  SYSTEMTIME now;
  GetLocalTime(&now);
  message->time = DateTime_FromSystemTime(&now);
  message->value = value;
  // The text runs on past the record's nominal four bytes, into the block.
  char* out = reinterpret_cast<char*>(message) + offsetof(MSGQUEUE_MSG_, text);
  if (length) std::memcpy(out, text, (size_t)length);
  out[length] = 0;
  return message;
}

void MsgQueue_FreeMessage(MSGQUEUE_*, void* message) {
  if (message) vessa::mem::release(message);
}

void MsgQueue_Clear(MSGQUEUE_* queue) {
  if (!queue->slots) return;
  EnterCriticalSection(lockOf(queue));
  freeQueued(queue);
  LeaveCriticalSection(lockOf(queue));
}

void MsgQueue_Post(MSGQUEUE_* queue, void* message) {
  if (!message || !runningOf(queue).load(std::memory_order_acquire) || !queue->procedure) return;
  EnterCriticalSection(lockOf(queue));
  // Asked again under the lock: a stop that emptied the ring meanwhile must not
  // find a message in it afterwards.
  if (!runningOf(queue).load(std::memory_order_relaxed)) {
    LeaveCriticalSection(lockOf(queue));
    return;
  }
  uint32_t capacity = capacityOf(queue).load(std::memory_order_relaxed);
  void** slots = queue->slots;
  bool wasEmpty = queue->readIndex == queue->writeIndex;
  if (slots[queue->writeIndex]) vessa::mem::release(slots[queue->writeIndex]);
  slots[queue->writeIndex] = message;
  queue->writeIndex = nextIndex(queue->writeIndex, capacity);
  if (queue->writeIndex == queue->readIndex) {
    // Full: the oldest message makes room.
    vessa::mem::release(slots[queue->readIndex]);
    slots[queue->readIndex] = nullptr;
    queue->readIndex = nextIndex(queue->readIndex, capacity);
  }
  LeaveCriticalSection(lockOf(queue));
  // Only a post into an empty ring needs to wake the worker: while messages
  // wait, the post that made the ring non-empty has set the event (or is about
  // to), or the procedure is draining and will reach this message behind them.
  // Sparing the other posts the event keeps many posting threads from queueing
  // up on it.
  if (wasEmpty) SetEvent(queue->wakeEvent);
}

void* MsgQueue_Take(MSGQUEUE_* queue) {
  if (!queue->slots) return nullptr;
  void* message = nullptr;
  EnterCriticalSection(lockOf(queue));
  if (queue->readIndex != queue->writeIndex) {
    message = queue->slots[queue->readIndex];
    queue->slots[queue->readIndex] = nullptr;
    queue->readIndex = nextIndex(queue->readIndex, capacityOf(queue).load(std::memory_order_relaxed));
  }
  LeaveCriticalSection(lockOf(queue));
  return message;
}

}  // extern "C"
