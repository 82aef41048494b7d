// The TCP server, in two shapes. A handler that serves a connection for its
// whole life (FTP, plain TCP procedures) gets a pool of workers that each accept
// and serve, and extra workers started when the pool is nearly used up. A
// handler that serves a request at a time (HTTP) gets a few pool threads over
// readiness sets, so a connection waiting between requests holds no thread (see
// "Connections served a request at a time" below). Stop wakes every thread,
// waits for every one to end, and only then closes sockets and frees the slots:
// nothing a thread may still touch goes away under it.
#include "vessa/net/tcpserver.h"
#include "vessa/net/tcpserver_internal.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/socket_internal.h"

#include "platform/errors.h"
#include "platform/poll.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <cstring>
#include <new>
#include <thread>

namespace {

constexpr int kBatch = 8;  // reports a pool thread takes at a time

struct LoopThread;

// A readiness set and the one thread kept waiting on it. A connection stays in
// one set for its life, so it wakes the same thread each time, and threads do
// not queue on one set's lock; the first set also holds the listening socket.
struct Ring {
  PLATFORM_POLLSET* set;
  int32_t active;  // threads on it not held in a long wait (under the pool's lock)
  void* pending[2 * kBatch];  // reports its thread left while serving one connection
  int32_t pendingCount;
  // Under the lock: the thread serving one of its connections, and since
  // when; null between connections. The watchdog reads the thread through
  // it, so it is cleared before that thread (on its own stack) can go.
  LoopThread* serving;
  ULONGLONG since;
};

// One connection of a handler served a request at a time: its socket, the
// duplicate stop shuts down (and its ring watches: the handler may close its
// own descriptor at any time), the handler's state, its ring, its place in the
// list of open connections, and since when and for how long it may idle.
struct Conn {
  TCPCLIENT_ connection;
  SOCKET wake;
  void* state;
  int32_t ring;
  uint32_t wait;
  ULONGLONG idleSince;
  Conn* prev;
  Conn* next;
  bool busy;   // being served: not idle, whatever idleSince says
  bool swept;  // shut down for idling or for room: closed when its thread reads the end
  bool evicted;  // shut down to make room for a waiting connection (under the lock)
  // What the handler reported of its current request (written by the thread
  // serving it, read by the watchdog): one answered already (so, when idle,
  // it is a kept-alive connection), the phase it is in, and for a body the
  // bytes received and since when it is awaited.
  bool answered;
  int32_t phase;
  int64_t bodyBytes;
  ULONGLONG bodySince;
};

// A connection's phase as its handler reports it.
enum : int32_t { kPhaseHead = 0, kPhaseBody = 1, kPhaseAnswer = 2 };

// What the server keeps beside its slot array, in the same block just before it:
// the lock that orders stop's wake-up against workers taking and dropping
// connections, and the extra workers still to be waited for. A handler
// with request procedures adds the readiness sets its threads wait on, the
// open connections, and the counts that keep threads and connections within
// bounds (all under the lock).
struct Pool {
  CRITICAL_SECTION lock;
  TcpServerWorker* extras;
  int32_t count;
  const TcpServerRequests* requests;  // null: a thread per connection
  struct Ring* rings;    // one readiness set per pool thread
  int32_t ringCount;
  uint32_t nextRing;     // where the next new connection goes
  Conn* open;            // every open connection, newest first
  int32_t connections;   // open: being served or parked
  int32_t evicting;      // connections shut down for room that have not ended yet
  ULONGLONG roomWanted;  // since when a connection waits for a place (0: none)
  int32_t loops;         // pool threads alive, the ones started for long waits included
  int32_t maxLoops;      // bound on them
  bool listenArmed;      // the listening socket reports, or its taker will arm it again
  HANDLE watcher;        // the thread that sweeps while every pool thread may be busy
  HANDLE watcherWake;    // set by stop
  char listenToken;      // its address marks the listening socket's reports
};

constexpr size_t kPoolHead = (sizeof(Pool) + 15) & ~(size_t)15;

Pool* poolOf(TCPSERVER_* s) { return (Pool*)((char*)s->slots - kPoolHead); }

uint32_t stateOf(const TCPSERVER_* s) { return __atomic_load_n(&s->state, __ATOMIC_SEQ_CST); }
void setState(TCPSERVER_* s, uint32_t state) { __atomic_store_n(&s->state, state, __ATOMIC_SEQ_CST); }

SOCKET listenOf(const TCPSERVER_* s) { return (SOCKET)(intptr_t)s->listenSocket; }

// An accept that keeps failing while running (descriptors used up) waits a
// little longer each time instead of spinning; short enough for stop to go on.
constexpr DWORD kMaxBackoffMs = 100;

// A worker's accept comes back empty this often (the listening socket's
// receive time-out), so that an extra worker no longer needed leaves and
// ended ones are waited for while no connection comes.
constexpr DWORD kAcceptLookMs = 1000;

void setUpSlot(TcpServerWorker* w, TCPSERVER_* s, uint32_t extra) {
  std::memset(w, 0, sizeof(*w));
  w->server = s;
  TcpClient_Init(&w->connection);
  w->extra = extra;
  w->wakeSocket = -1;
}

DWORD workerMain(void* arg);

// Waits for finished extra workers and frees their slots.
void reap(TcpServerWorker* list) {
  while (list) {
    TcpServerWorker* next = list->next;
    WaitForSingleObject(list->thread, INFINITE);
    CloseHandle(list->thread);
    TcpClient_Destroy(&list->connection);
    Mem_Free(list);
    list = next;
  }
}

// Takes the finished workers out of the pool's list; called under the lock.
TcpServerWorker* takeFinished(Pool* pool) {
  TcpServerWorker* done = nullptr;
  TcpServerWorker** link = &pool->extras;
  while (*link) {
    TcpServerWorker* w = *link;
    if (w->done) {
      *link = w->next;
      w->next = done;
      done = w;
    } else {
      link = &w->next;
    }
  }
  return done;
}

// Under the lock: starts an extra worker's thread and lists it with the
// others, for whoever waits for them.
bool launchExtra(Pool* pool, TcpServerWorker* w, LPTHREAD_START_ROUTINE main) {
  w->thread = CreateThread(nullptr, 0, main, w, 0, nullptr);
  if (!w->thread) return false;
  w->next = pool->extras;
  pool->extras = w;
  return true;
}

void startExtra(TCPSERVER_* s) {
  Pool* pool = poolOf(s);
  auto* w = (TcpServerWorker*)Mem_Alloc(sizeof(TcpServerWorker));
  if (!w) return;
  setUpSlot(w, s, 1);
  EnterCriticalSection(&pool->lock);
  TcpServerWorker* finished = takeFinished(pool);
  // A stopping server starts no more threads: stop has already taken its list.
  bool started = false;
  // A worker waiting in accept takes the next connection as surely as a busy
  // one holds its own: both count against the maximum. Once it is reached no
  // thread waits in accept, and further connections wait in the listen queue,
  // not in a worker, until one is free.
  if (stateOf(s) == TCPSERVER_RUNNING && s->busy + s->waiting < s->maxConnections) {
    // The new worker counts as waiting from now on, not only once its thread
    // reaches accept: a connection taken meanwhile must not start another.
    InterlockedIncrement((volatile LONG*)&s->waiting);
    started = launchExtra(pool, w, workerMain);
    if (!started) InterlockedDecrement((volatile LONG*)&s->waiting);
  }
  LeaveCriticalSection(&pool->lock);
  if (!started) Mem_Free(w);
  reap(finished);
}

// Serves one accepted socket. The duplicate descriptor, registered under the
// lock, is what stop shuts down: the handler may close the connection's own
// descriptor at any moment, and its number could then belong to another socket.
void serve(TCPSERVER_* s, TcpServerWorker* w, SOCKET accepted) {
  Pool* pool = poolOf(s);
  SOCKET wake = DuplicateSocket(accepted);
  EnterCriticalSection(&pool->lock);
  w->connection.socket = (int32_t)accepted;
  w->wakeSocket = wake == INVALID_SOCKET ? -1 : (int32_t)wake;
  bool running = stateOf(s) == TCPSERVER_RUNNING;
  LeaveCriticalSection(&pool->lock);

  // Without a way to wake it, a connection could hold stop up: refuse it.
  if (running && wake != INVALID_SOCKET) {
    TcpClient_Connect(&w->connection, 0);
    TcpClient_SetReceiveTimeout(&w->connection, s->receiveTimeout);
    TcpClient_SetSendTimeout(&w->connection, s->sendTimeout);
    // The accepted socket comes with the listening socket's receive time-out,
    // which adoption only replaces with one that is set.
    if (!w->connection.receiveTimeout) {
      DWORD none = 0;
      setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, (const char*)&none, sizeof(none));
    }
    TcpServerHandlerProc handler = s->handler;
    if (handler) handler(s, &w->connection, w->userData);
  }
  TcpClient_Disconnect(&w->connection, 0);

  EnterCriticalSection(&pool->lock);
  if (w->wakeSocket != -1) CloseDuplicateSocket((SOCKET)(intptr_t)w->wakeSocket);
  w->wakeSocket = -1;
  LeaveCriticalSection(&pool->lock);
}

// Under the lock: this extra worker's thread has left the server; whoever
// next waits for finished workers frees its slot (never the thread itself).
void finish(TcpServerWorker* w) { w->done = 1; }

// A worker's connection has ended. It goes back to accept unless it is an
// extra worker and another worker is waiting there already. Once the maximum
// is reached the last accept starts nobody; were every extra worker to end
// with its connection then, the server would have room and nobody in accept,
// and connections would wait in the listen queue until one of the pool's own
// workers was free (however long its session lasts). Decided under the lock
// against extra starts and idle workers leaving, so that two of them never
// both count on the same waiting worker. False: the worker ends.
bool backToAccept(TCPSERVER_* s, TcpServerWorker* w, TcpServerWorker** finished) {
  Pool* pool = poolOf(s);
  EnterCriticalSection(&pool->lock);
  bool again = stateOf(s) == TCPSERVER_RUNNING && (!w->extra || s->waiting <= 0);
  if (again) InterlockedIncrement((volatile LONG*)&s->waiting);
  InterlockedDecrement((volatile LONG*)&s->busy);
  // Taken before this one is marked: a thread never waits for itself.
  *finished = takeFinished(pool);
  if (!again && w->extra) finish(w);
  LeaveCriticalSection(&pool->lock);
  return again;
}

// A worker's accept has come back without a connection. An extra worker
// leaves when the server has more workers than its own and another
// is waiting besides it: the pool comes back to its own size once a burst is
// over, and somebody is still in accept. False: it stays.
bool leaveIdle(TCPSERVER_* s, TcpServerWorker* w, TcpServerWorker** finished) {
  Pool* pool = poolOf(s);
  EnterCriticalSection(&pool->lock);
  *finished = takeFinished(pool);
  bool leave = w->extra && s->waiting >= 2 && s->busy + s->waiting > s->initialWorkers;
  if (leave) {
    InterlockedDecrement((volatile LONG*)&s->waiting);
    finish(w);
  }
  LeaveCriticalSection(&pool->lock);
  return leave;
}

DWORD workerMain(void* arg) {
  auto* w = (TcpServerWorker*)arg;
  TCPSERVER_* s = w->server;
  DWORD backoff = 0;
  // A worker is counted as waiting from its start (whoever started it counted
  // it) and as busy from its accept: each change raises the new count before
  // lowering the old one, so busy + waiting never misses a worker and no
  // extra is started past the maximum.
  for (;;) {
    SOCKET accepted = accept(listenOf(s), nullptr, nullptr);
    if (accepted == INVALID_SOCKET) {
      bool idle = WSAGetLastError() == WSAETIMEDOUT;
      if (stateOf(s) != TCPSERVER_RUNNING) {
        Pool* pool = poolOf(s);
        EnterCriticalSection(&pool->lock);
        InterlockedDecrement((volatile LONG*)&s->waiting);
        if (w->extra) finish(w);
        LeaveCriticalSection(&pool->lock);
        break;
      }
      // Any worker whose accept comes back empty also waits for the
      // extra workers that have ended, so that none is kept unjoined
      // for long.
      TcpServerWorker* finished = nullptr;
      bool leave = leaveIdle(s, w, &finished);
      reap(finished);
      if (leave) break;
      if (!idle) {
        backoff = backoff ? (backoff * 2 > kMaxBackoffMs ? kMaxBackoffMs : backoff * 2) : 1;
        Sleep(backoff);
      }
      continue;
    }
    backoff = 0;
    InterlockedIncrement((volatile LONG*)&s->busy);
    LONG waiting = InterlockedDecrement((volatile LONG*)&s->waiting);
    if (waiting <= 1) startExtra(s);
    // An extra worker may serve several connections in turn; each of them
    // finds the user words as a new worker would.
    if (w->extra) w->userData[0] = w->userData[1] = 0;
    serve(s, w, accepted);
    TcpServerWorker* finished = nullptr;
    bool again = backToAccept(s, w, &finished);
    reap(finished);
    if (!again) break;
  }
  TcpClient_Destroy(&w->connection);
  return 0;
}

// ---- Connections served a request at a time -------------------------------
//
// Each pool thread waits on a readiness set of its own (a ring), which holds
// its share of the open connections, edge-reporting; the first ring also holds
// the listening socket, armed once per report. A thread takes a few reports at
// a time: a new connection is accepted, opened and given to a ring, a readable
// one is served inline, its first receive not waiting (a report may be for
// bytes already read), and served again while its last receive filled the
// room it had. Under load a thread finds reports waiting and goes from one
// connection to the next without sleeping or arming anything. A peer that
// makes a thread wait (a head or body still arriving) gets that thread to
// itself: its connection leaves the ring, the thread's remaining reports and
// its place go to a new thread, and once done the held thread gives the
// connection back to the ring and leaves unless the ring lost its thread. A
// service that keeps the thread long without a receive (a slow procedure, or
// sends to a peer that reads slowly or not at all) is handed over the same
// way by a watchdog: while a thread serves a connection its unhandled
// reports wait in the ring and the ring notes since when, so the watchdog
// only marks the thread held and starts the next one.
// Open connections count against the maximum. At it, a connection that
// arrives is not left waiting in the kernel's queue behind connections that
// merely hold their places: the oldest kept-alive one idle between requests
// gives its place up, or, after a while, the body arriving slowest (makeRoom);
// while no place can be had, the listening socket is not armed. Open
// connections are the record's busy count too, as each would hold a worker
// of its own in the other shape; no thread waits inside accept here, so its
// waiting count stays 0. Threads added for long answers are bounded (see
// handOver); a thread that leaves is joined by the watchdog.

constexpr int kPollWaitMs = 500;  // an idle thread looks for idle connections this often
constexpr ULONGLONG kSweepEveryMs = 250;
// How long one connection's service may keep its ring's other connections
// waiting before the ring gets another thread.
constexpr ULONGLONG kStallMs = 250;
constexpr int32_t kMaxRings = 32;
// Threads that may be added for long answers, per readiness thread, when the
// server's initial workers are fewer.
constexpr int32_t kAnswerThreadsPerRing = 4;
// Connections taken from the kernel's queue per report of the listening socket.
constexpr int32_t kAcceptBurst = 64;
// With every place taken and none idle, a body is closed for a waiting
// connection once that one has waited this long, and only a body awaited
// this long is compared: a rate over a shorter time says little.
constexpr ULONGLONG kBodyRoomMs = 1000;

// The pool thread running on this thread, for the handler's calls.
struct LoopThread {
  TCPSERVER_* server;
  int32_t ring;
  Conn* serving;      // the connection being served, once it is in its ring
  Conn* current;      // the connection being served, new ones included
  int32_t freeWaits;  // receives left that must not wait
  bool drained;       // the last receive left nothing behind
  // Another thread has taken this one's place: set under the pool's lock by
  // this thread or the watchdog, cleared by this thread alone.
  bool held;
  void* batch[kBatch];
  int32_t next, count;  // reports taken, not yet handled
};
thread_local LoopThread* t_loop = nullptr;

bool isHeld(const LoopThread* me) { return __atomic_load_n(&me->held, __ATOMIC_ACQUIRE); }

DWORD loopMain(void* arg);

// Starts one more pool thread on the ring, already counted active by the
// caller; false when none was started (the caller takes the count back).
bool startLoopThread(TCPSERVER_* s, int32_t ring) {
  Pool* pool = poolOf(s);
  auto* w = (TcpServerWorker*)Mem_Alloc(sizeof(TcpServerWorker));
  if (!w) return false;
  setUpSlot(w, s, 1);
  w->userData[0] = (uint32_t)ring;
  EnterCriticalSection(&pool->lock);
  TcpServerWorker* finished = takeFinished(pool);
  bool started = stateOf(s) == TCPSERVER_RUNNING && launchExtra(pool, w, loopMain);
  LeaveCriticalSection(&pool->lock);
  if (!started) Mem_Free(w);
  reap(finished);
  return started;
}

void armListen(TCPSERVER_* s) {
  Pool* pool = poolOf(s);
  Platform_PollRearm(pool->rings[0].set, listenOf(s), &pool->listenToken);
}

// A connection has ended: its place is free, and the listening socket reports
// again if the maximum had stopped it.
void releasePlace(TCPSERVER_* s) {
  Pool* pool = poolOf(s);
  EnterCriticalSection(&pool->lock);
  --pool->connections;
  InterlockedDecrement((volatile LONG*)&s->busy);
  bool arm = !pool->listenArmed && stateOf(s) == TCPSERVER_RUNNING && pool->connections < s->maxConnections;
  if (arm) pool->listenArmed = true;
  LeaveCriticalSection(&pool->lock);
  if (arm) armListen(s);
}

// Under the lock.
void link(Pool* pool, Conn* c) {
  c->prev = nullptr;
  c->next = pool->open;
  if (pool->open) pool->open->prev = c;
  pool->open = c;
}

void unlink(Pool* pool, Conn* c) {
  if (c->prev)
    c->prev->next = c->next;
  else
    pool->open = c->next;
  if (c->next) c->next->prev = c->prev;
  c->prev = c->next = nullptr;
}

// Under the lock: every place is taken and a connection waits for one. The
// oldest kept-alive connection waiting idle for its next request is shut down
// (as if its idle time were up); with none, once the waiting connection has
// waited kBodyRoomMs, the request body arriving slowest on average (bytes
// over the time it has been awaited) is. Its thread reads the end, the
// connection ends, and its place goes to the waiting one. One at a time: a
// place being freed already is left to come. True when a place is on its way.
bool makeRoom(TCPSERVER_* s, ULONGLONG now) {
  Pool* pool = poolOf(s);
  if (pool->evicting > 0) return true;
  Conn* idle = nullptr;
  Conn* slowest = nullptr;
  double slowestRate = 0;
  bool bodies = pool->roomWanted && now >= pool->roomWanted + kBodyRoomMs;
  for (Conn* c = pool->open; c; c = c->next) {
    if (c->swept) continue;
    if (!__atomic_load_n(&c->busy, __ATOMIC_ACQUIRE)) {
      if (__atomic_load_n(&c->answered, __ATOMIC_RELAXED) && (!idle || c->idleSince < idle->idleSince)) idle = c;
      continue;
    }
    if (!bodies || __atomic_load_n(&c->phase, __ATOMIC_ACQUIRE) != kPhaseBody) continue;
    ULONGLONG since = __atomic_load_n(&c->bodySince, __ATOMIC_RELAXED);
    if (now < since + kBodyRoomMs) continue;
    double rate = (double)__atomic_load_n(&c->bodyBytes, __ATOMIC_RELAXED) / (double)(now - since);
    if (!slowest || rate < slowestRate) {
      slowest = c;
      slowestRate = rate;
    }
  }
  Conn* victim = idle ? idle : slowest;
  if (!victim) return false;
  victim->swept = true;
  victim->evicted = true;
  ++pool->evicting;
  shutdown(victim->wake, SD_BOTH);
  return true;
}

// Closes a connection this thread holds (or every thread has ended) and frees
// it. It leaves its ring first: closing the descriptors would not do it while
// a process being started still holds copies of them, and a report could then
// name a freed connection.
void endConn(TCPSERVER_* s, Conn* c, int32_t idle) {
  Pool* pool = poolOf(s);
  if (c->wake != INVALID_SOCKET) Platform_PollRemove(pool->rings[c->ring].set, c->wake);
  if (c->state) pool->requests->close(s, c->state, idle);
  EnterCriticalSection(&pool->lock);
  unlink(pool, c);
  if (c->evicted) --pool->evicting;
  LeaveCriticalSection(&pool->lock);
  TcpClient_Disconnect(&c->connection, 0);
  TcpClient_Destroy(&c->connection);
  if (c->wake != INVALID_SOCKET) CloseDuplicateSocket(c->wake);
  Mem_Free(c);
  releasePlace(s);
}

// Under the lock: the reports this thread has taken and not handled go to
// its ring's pending list, so that no other thread ever reads its batch.
void giveBack(Ring* ring, LoopThread* me) {
  for (; me->next < me->count && ring->pendingCount < 2 * kBatch; ++me->next)
    ring->pending[ring->pendingCount++] = me->batch[me->next];
  me->next = me->count = 0;
}

// Under the lock: the ring's pending reports, as many as a batch holds, for
// this thread (with an empty batch) to handle next.
void takeBack(Ring* ring, LoopThread* me) {
  int32_t n = ring->pendingCount < kBatch ? ring->pendingCount : kBatch;
  for (int32_t i = 0; i < n; ++i) me->batch[i] = ring->pending[i];
  for (int32_t i = n; i < ring->pendingCount; ++i) ring->pending[i - n] = ring->pending[i];
  ring->pendingCount -= n;
  me->next = 0;
  me->count = n;
}

// Serves a connection this thread holds (a new one: opens it and puts it in
// its ring), then leaves it waiting idle or ends it. The duplicate is
// registered for stop while it is served, as a thread-per-connection worker
// does.
void serveConn(TCPSERVER_* s, TcpServerWorker* w, LoopThread* me, Conn* c, bool fresh) {
  Pool* pool = poolOf(s);
  Ring* ring = &pool->rings[me->ring];
  ULONGLONG now = GetTickCount64();
  EnterCriticalSection(&pool->lock);
  w->wakeSocket = (int32_t)c->wake;
  bool running = stateOf(s) == TCPSERVER_RUNNING;
  // The reports not yet handled wait in the ring, where the thread that may
  // take this one's place finds them; the watchdog sees since when this
  // connection is served. A new one is not in its ring yet.
  giveBack(ring, me);
  me->serving = fresh ? nullptr : c;
  me->current = c;
  ring->serving = me;
  ring->since = now;
  LeaveCriticalSection(&pool->lock);
  __atomic_store_n(&c->busy, true, __ATOMIC_RELAXED);
  __atomic_store_n(&c->phase, kPhaseHead, __ATOMIC_RELEASE);
  int32_t keep = 0;
  if (running && fresh) {
    c->state = pool->requests->open(s, &c->connection);
    keep = c->state != nullptr;
  } else if (running) {
    // Served again while the last receive filled its room: more may wait
    // that no report will announce.
    do {
      // Each request served in turn starts with its head: the last one's
      // answer said nothing of how long the next will keep the thread.
      __atomic_store_n(&c->phase, kPhaseHead, __ATOMIC_RELEASE);
      me->freeWaits = 1;
      me->drained = true;
      keep = pool->requests->serve(s, c->state);
    } while (keep && !me->drained && !isHeld(me) && c->connection.connected);
    me->freeWaits = 0;
  }
  EnterCriticalSection(&pool->lock);
  w->wakeSocket = -1;
  me->serving = nullptr;
  me->current = nullptr;
  if (ring->serving == me) ring->serving = nullptr;
  // Still the ring's thread: the reports given back are this one's again.
  if (!me->held) takeBack(ring, me);
  bool idle = keep && c->connection.connected && stateOf(s) == TCPSERVER_RUNNING;
  LeaveCriticalSection(&pool->lock);
  if (!idle) {
    // A connection kept after a good request ends as an idle one would.
    endConn(s, c, keep);
    return;
  }
  c->idleSince = GetTickCount64();
  c->wait = fresh ? pool->requests->firstWait : pool->requests->nextWait;
  __atomic_store_n(&c->busy, false, __ATOMIC_RELEASE);
  // A new connection enters its ring here, a held one again (it left when its
  // thread was held); from then on its ring's thread may serve it.
  if ((fresh || isHeld(me)) && Platform_PollAddEdge(pool->rings[c->ring].set, c->wake, c) != 0)
    endConn(s, c, 1);
}

// A connection accepted: its record is made, linked and opened. Its place is
// counted already.
void openAccepted(TCPSERVER_* s, TcpServerWorker* w, LoopThread* me, SOCKET accepted) {
  Pool* pool = poolOf(s);
  auto* c = (Conn*)Mem_Alloc(sizeof(Conn));
  SOCKET wake = DuplicateSocket(accepted);
  if (!c || wake == INVALID_SOCKET) {
    // Without a way to wake it, a connection could hold stop up: refuse it.
    if (wake != INVALID_SOCKET) CloseDuplicateSocket(wake);
    closesocket(accepted);
    Mem_Free(c);
    releasePlace(s);
    return;
  }
  std::memset(c, 0, sizeof(*c));
  TcpClient_Init(&c->connection);
  c->wake = wake;
  c->ring = (int32_t)(__atomic_fetch_add(&pool->nextRing, 1, __ATOMIC_RELAXED) % (uint32_t)pool->ringCount);
  c->connection.socket = (int32_t)accepted;
  TcpClient_Connect(&c->connection, 0);
  TcpClient_SetReceiveTimeout(&c->connection, s->receiveTimeout);
  TcpClient_SetSendTimeout(&c->connection, s->sendTimeout);
  c->busy = true;
  EnterCriticalSection(&pool->lock);
  link(pool, c);
  LeaveCriticalSection(&pool->lock);
  serveConn(s, w, me, c, true);
}

// The listening socket reported: the connections waiting in the kernel's
// queue are taken, as many as there are places for and at most a burst, so
// that a crowd arriving at once is not let in one per round of the ring
// (the last of thousands would wait seconds, its request already sent).
// Every place taken: room is made instead (see makeRoom), and the socket is
// armed again once a place is free.
void acceptSome(TCPSERVER_* s, TcpServerWorker* w, LoopThread* me, DWORD* backoff) {
  Pool* pool = poolOf(s);
  // Only this thread accepts (the socket reports to one thread until it is
  // armed again), so the places can only grow from here on.
  EnterCriticalSection(&pool->lock);
  int32_t room = s->maxConnections - pool->connections;
  if (room <= 0) {
    pool->listenArmed = false;
    if (!pool->roomWanted) pool->roomWanted = GetTickCount64();
    makeRoom(s, GetTickCount64());
  }
  LeaveCriticalSection(&pool->lock);
  if (room <= 0) return;
  SOCKET accepted[kAcceptBurst];
  int32_t count = 0;
  int error = 0;
  while (count < room && count < kAcceptBurst) {
    SOCKET a = accept(listenOf(s), nullptr, nullptr);
    if (a == INVALID_SOCKET) {
      error = WSAGetLastError();
      break;
    }
    accepted[count++] = a;
  }
  if (count == 0) {
    // Descriptors used up and the like: wait a little longer each time
    // instead of spinning on a socket that keeps reporting.
    if (error != WSAEWOULDBLOCK) {
      *backoff = *backoff ? (*backoff * 2 > kMaxBackoffMs ? kMaxBackoffMs : *backoff * 2) : 1;
      Sleep(*backoff);
    }
    armListen(s);
    return;
  }
  *backoff = 0;
  EnterCriticalSection(&pool->lock);
  pool->connections += count;
  InterlockedExchangeAdd((volatile LONG*)&s->busy, count);
  pool->roomWanted = 0;
  // Armed at the maximum too: a connection that then arrives is what makes
  // room for itself.
  bool arm = stateOf(s) == TCPSERVER_RUNNING;
  pool->listenArmed = arm;
  LeaveCriticalSection(&pool->lock);
  if (arm) armListen(s);
  for (int32_t i = 0; i < count; ++i) openAccepted(s, w, me, accepted[i]);
}

bool handOver(TCPSERVER_* s, int32_t index, LoopThread* me);
void replaceThread(TCPSERVER_* s, int32_t index);

// Idle connections past their time are shut down, not closed: the report that
// follows hands each to its ring's thread, which reads its end and closes it.
// So a connection is only ever freed by the thread that holds it. A ring
// whose thread has been inside one connection's service too long (a slow
// procedure, or sends to a peer that reads slowly or not at all) gets a new
// thread, as if the old one had said it would wait: the old one goes on
// serving that connection alone, and the ring's other connections are not
// kept waiting behind it.
void sweep(TCPSERVER_* s, ULONGLONG now) {
  Pool* pool = poolOf(s);
  int32_t stalled[kMaxRings];
  int32_t count = 0;
  EnterCriticalSection(&pool->lock);
  TcpServerWorker* finished = takeFinished(pool);
  // Every place taken, and a connection waiting in the kernel's queue for
  // one (asked only then, without waiting): room is made for it, with a
  // body's place too once it has waited long enough.
  if (!pool->listenArmed && pool->connections >= s->maxConnections) {
    WSAPOLLFD waiting{listenOf(s), POLLRDNORM, 0};
    if (WSAPoll(&waiting, 1, 0) > 0) {
      if (!pool->roomWanted) pool->roomWanted = now;
      makeRoom(s, now);
    }
  }
  for (Conn* c = pool->open; c; c = c->next) {
    if (c->swept || __atomic_load_n(&c->busy, __ATOMIC_ACQUIRE) || now < c->idleSince + c->wait) continue;
    c->swept = true;
    shutdown(c->wake, SD_BOTH);
  }
  for (int32_t i = 0; i < pool->ringCount; ++i) {
    Ring* ring = &pool->rings[i];
    if (ring->serving && ring->since + kStallMs < now && handOver(s, i, ring->serving)) stalled[count++] = i;
  }
  LeaveCriticalSection(&pool->lock);
  // Threads that have left are joined here too, not only when the next
  // one starts: after a burst of long waits nothing may start for a while.
  reap(finished);
  for (int32_t i = 0; i < count; ++i) replaceThread(s, stalled[i]);
}

// Sweeps while the server runs, on a thread of its own: every pool thread
// may be inside a long service, and then none would.
DWORD watchMain(void* arg) {
  auto* s = (TCPSERVER_*)arg;
  Pool* pool = poolOf(s);
  while (WaitForSingleObject(pool->watcherWake, (DWORD)kSweepEveryMs) == WAIT_TIMEOUT &&
         stateOf(s) == TCPSERVER_RUNNING)
    sweep(s, GetTickCount64());
  return 0;
}

// Reports a held thread handed over, taken by the ring's new thread.
void takePending(Pool* pool, Ring* ring, LoopThread* me) {
  if (__atomic_load_n(&ring->pendingCount, __ATOMIC_RELAXED) == 0) return;
  EnterCriticalSection(&pool->lock);
  takeBack(ring, me);
  LeaveCriticalSection(&pool->lock);
}

DWORD loopMain(void* arg) {
  auto* w = (TcpServerWorker*)arg;
  TCPSERVER_* s = w->server;
  Pool* pool = poolOf(s);
  int32_t ring = (int32_t)w->userData[0];
  Ring* mine = &pool->rings[ring];
  LoopThread me{};
  me.server = s;
  me.ring = ring;
  t_loop = &me;
  DWORD backoff = 0;
  while (stateOf(s) == TCPSERVER_RUNNING) {
    me.next = me.count = 0;
    takePending(pool, mine, &me);
    if (me.count == 0) {
      int n = Platform_PollWait(mine->set, me.batch, kBatch, kPollWaitMs);
      if (n < 0) {
        Sleep(10);
        continue;
      }
      me.count = n;
    }
    if (stateOf(s) != TCPSERVER_RUNNING) break;
    while (me.next < me.count && !isHeld(&me)) {
      void* token = me.batch[me.next++];
      if (token == &pool->listenToken)
        acceptSome(s, w, &me, &backoff);
      else
        serveConn(s, w, &me, (Conn*)token, false);
    }
    if (isHeld(&me)) {
      // Back from a long wait: rejoin the ring only if it has no thread.
      EnterCriticalSection(&pool->lock);
      bool leave = mine->active >= 1;
      if (!leave) {
        ++mine->active;
        __atomic_store_n(&me.held, false, __ATOMIC_RELEASE);
      }
      LeaveCriticalSection(&pool->lock);
      if (leave) break;
    }
  }
  EnterCriticalSection(&pool->lock);
  if (!me.held) --mine->active;
  --pool->loops;
  if (w->extra) w->done = 1;
  LeaveCriticalSection(&pool->lock);
  t_loop = nullptr;
  TcpClient_Destroy(&w->connection);
  return 0;
}

// Ends every open connection; after every pool thread has ended, when all of
// them wait idle.
void endOpen(TCPSERVER_* s) {
  Pool* pool = poolOf(s);
  for (;;) {
    EnterCriticalSection(&pool->lock);
    Conn* c = pool->open;
    LeaveCriticalSection(&pool->lock);
    if (!c) break;
    endConn(s, c, 1);
  }
}

// Under the lock: the thread serving one of the ring's connections gives its
// place up (about to wait long, or found by the watchdog inside one service
// too long). Its connection leaves the ring, so that no report of it reaches
// the next thread; its reports not yet handled are in the ring already. True
// when the caller must start a thread for the ring (counted active already).
bool handOver(TCPSERVER_* s, int32_t index, LoopThread* me) {
  Pool* pool = poolOf(s);
  Ring* ring = &pool->rings[index];
  if (me->held) return false;
  // The threads added for long answers (a slow procedure, sends to a peer
  // that reads slowly or not at all) are bounded: beyond the bound this one
  // keeps its ring through the wait, and the ring's other connections wait
  // for it (each send keeps a pace). A wait for a request's own bytes is
  // not bounded so: each connection has at most one, the places bound them,
  // and a place held by a slow body can be taken back (makeRoom).
  bool answering = me->current && __atomic_load_n(&me->current->phase, __ATOMIC_ACQUIRE) == kPhaseAnswer;
  if (answering && ring->active <= 1 && pool->loops >= pool->maxLoops) return false;
  if (me->serving) Platform_PollRemove(ring->set, me->serving->wake);
  __atomic_store_n(&me->held, true, __ATOMIC_RELEASE);
  if (ring->serving == me) ring->serving = nullptr;
  --ring->active;
  bool more = ring->active < 1 && stateOf(s) == TCPSERVER_RUNNING;
  if (more) {
    ++ring->active;
    ++pool->loops;
  }
  return more;
}

// After handOver said so, outside the lock.
void replaceThread(TCPSERVER_* s, int32_t index) {
  Pool* pool = poolOf(s);
  if (startLoopThread(s, index)) return;
  EnterCriticalSection(&pool->lock);
  --pool->rings[index].active;
  --pool->loops;
  LeaveCriticalSection(&pool->lock);
}

// This thread is about to wait long: another takes its place in the ring.
void holdThread(LoopThread* me) {
  TCPSERVER_* s = me->server;
  Pool* pool = poolOf(s);
  EnterCriticalSection(&pool->lock);
  bool more = handOver(s, me->ring, me);
  LeaveCriticalSection(&pool->lock);
  if (more) replaceThread(s, me->ring);
}

// One readiness set per pool thread, each with its thread counted active;
// null when the system refuses one.
Ring* makeRings(int32_t count) {
  auto* rings = (Ring*)Mem_Alloc((uint32_t)(count * sizeof(Ring)));
  if (!rings) return nullptr;
  std::memset(rings, 0, (size_t)count * sizeof(Ring));
  for (int32_t i = 0; i < count; ++i) {
    rings[i].set = Platform_PollCreate();
    rings[i].active = 1;
    if (!rings[i].set) {
      while (i-- > 0) Platform_PollDestroy(rings[i].set);
      Mem_Free(rings);
      return nullptr;
    }
  }
  return rings;
}

void dropRings(Ring* rings, int32_t count) {
  if (!rings) return;
  for (int32_t i = 0; i < count; ++i) Platform_PollDestroy(rings[i].set);
  Mem_Free(rings);
}

// The threads (and rings) a server with request procedures keeps: half the
// processors, at least two, and no more than its initial workers. The
// kernel's network work and the peers need the other half; with fewer rings
// each thread finds more reports waiting per wake (measured on loopback: 8
// rings on 8 processors served fewer requests than 4).
int32_t loopThreads(const TCPSERVER_* s) {
  unsigned half = std::thread::hardware_concurrency() / 2;
  int32_t want = half < 2 ? 2 : half > (unsigned)kMaxRings ? kMaxRings : (int32_t)half;
  return s->initialWorkers < want ? (s->initialWorkers > 0 ? s->initialWorkers : 1) : want;
}

void closeListen(TCPSERVER_* s) {
  if (s->listenSocket != -1) closesocket(listenOf(s));
  s->listenSocket = -1;
}

int32_t startFailed(TCPSERVER_* s) {
  Socket_SetLastError();
  closeListen(s);
  return 0;
}

}  // namespace

extern "C" {

int32_t TcpServer_BeforeReceive(void) {
  LoopThread* me = t_loop;
  if (!me) return 0;
  if (me->freeWaits > 0) {
    --me->freeWaits;
    return 1;
  }
  if (!isHeld(me)) holdThread(me);
  return 0;
}

void TcpServer_Received(int32_t got, int32_t room) {
  if (LoopThread* me = t_loop) me->drained = got < room;
}

void TcpServer_BodyBegins(void) {
  LoopThread* me = t_loop;
  Conn* c = me ? me->current : nullptr;
  if (!c) return;
  __atomic_store_n(&c->bodyBytes, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&c->bodySince, GetTickCount64(), __ATOMIC_RELAXED);
  __atomic_store_n(&c->phase, kPhaseBody, __ATOMIC_RELEASE);
}

void TcpServer_BodyMoved(int64_t bytes) {
  LoopThread* me = t_loop;
  Conn* c = me ? me->current : nullptr;
  if (c && bytes > 0) __atomic_fetch_add(&c->bodyBytes, bytes, __ATOMIC_RELAXED);
}

void TcpServer_Answering(void) {
  LoopThread* me = t_loop;
  Conn* c = me ? me->current : nullptr;
  if (!c) return;
  __atomic_store_n(&c->answered, true, __ATOMIC_RELAXED);
  __atomic_store_n(&c->phase, kPhaseAnswer, __ATOMIC_RELEASE);
}

void TcpServer_WillBlock(void) {
  LoopThread* me = t_loop;
  if (!me) return;
  me->freeWaits = 0;
  if (!isHeld(me)) holdThread(me);
}

void TcpServer_Init(TCPSERVER_* s) {
  s->listenSocket = -1;
  s->state = TCPSERVER_STOPPED;
  s->bindAddress = nullptr;
  Utf8Str_InitUtf8(&s->bindAddress, "0.0.0.0", -1);
  s->port = 0;
  s->receiveTimeout = TCPCLIENT_DEFAULT_TIMEOUT;
  s->sendTimeout = TCPCLIENT_DEFAULT_TIMEOUT;
  s->initialWorkers = TCPSERVER_DEFAULT_WORKERS;
  s->maxConnections = TCPSERVER_DEFAULT_MAX_CONNECTIONS;
  s->slots = nullptr;
  s->handler = nullptr;
  s->waiting = 0;
  s->busy = 0;
}

void TcpServer_InitMove(TCPSERVER_* target, TCPSERVER_* source) {
  if (target == source) return;
  *target = *source;
  TcpServer_Init(source);
}

void TcpServer_Destroy(TCPSERVER_* s) {
  TcpServer_Stop(s);
  Utf8Str_Release(&s->bindAddress);
  s->bindAddress = nullptr;
}

void TcpServer_SetPort(TCPSERVER_* s, uint32_t port) {
  if (stateOf(s) == TCPSERVER_STOPPED) s->port = port;
}

void TcpServer_SetWorkers(TCPSERVER_* s, int32_t initial, int32_t maximum) {
  if (stateOf(s) != TCPSERVER_STOPPED) return;
  s->initialWorkers = initial == 0 ? 1 : initial;
  s->maxConnections = maximum > s->initialWorkers ? maximum : s->initialWorkers;
}

void TcpServer_SetHandler(TCPSERVER_* s, TcpServerHandlerProc handler) {
  if (stateOf(s) == TCPSERVER_STOPPED) s->handler = handler;
}

int32_t TcpServer_Start(TCPSERVER_* s) {
  uint32_t state = stateOf(s);
  if (state != TCPSERVER_STOPPED) {
    vessa::err::lib(state == TCPSERVER_RUNNING ? u"Server is already running." : u"Server is stopping.");
    return 0;
  }
  s->waiting = 0;
  s->busy = 0;

  SOCKET ls = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (ls == INVALID_SOCKET) {
    Socket_SetLastError();
    return 0;
  }
  s->listenSocket = (int32_t)ls;
  char on = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, 1);

  SOCKADDR_IN at{};
  at.sin_family = AF_INET;
  at.sin_port = htons((USHORT)(s->port & 0xFFFF));
  at.sin_addr.s_addr = INADDR_ANY;
  // A name or a mistyped address must not quietly open every interface.
  if (Utf8Str_Length(&s->bindAddress) > 0 && !Socket_ParseAddress(Utf8Str_CStr(&s->bindAddress), &at.sin_addr.s_addr)) {
    WSASetLastError(WSAEADDRNOTAVAIL);
    return startFailed(s);
  }
  if (bind(ls, (const SOCKADDR*)&at, sizeof(at)) != 0) return startFailed(s);
  if (listen(ls, SOMAXCONN) != 0) return startFailed(s);

  // A handler that serves a request at a time gets the readiness set; without
  // one it is served a thread per connection like any other.
  const TcpServerRequests* requests = TcpServer_RequestsOf(s->handler);
  int32_t rings = requests ? loopThreads(s) : 0;
  Ring* ring = rings ? makeRings(rings) : nullptr;
  ULONG nonBlocking = 1;
  if (ring && (ioctlsocket(ls, FIONBIO, &nonBlocking) != 0 || Platform_PollAdd(ring[0].set, ls, nullptr) != 0)) {
    dropRings(ring, rings);
    ring = nullptr;
  }
  if (!ring) requests = nullptr;
  if (!requests) {
    DWORD look = kAcceptLookMs;
    if (setsockopt(ls, SOL_SOCKET, SO_RCVTIMEO, (const char*)&look, sizeof(look)) != 0) return startFailed(s);
  }

  int32_t count = requests ? rings : s->initialWorkers > 0 ? s->initialWorkers : 0;
  uint64_t bytes = kPoolHead + (uint64_t)count * sizeof(TcpServerWorker);
  char* block = bytes <= UINT32_MAX ? (char*)Mem_Alloc((uint32_t)bytes) : nullptr;
  if (!block) {
    dropRings(ring, rings);
    closeListen(s);
    vessa::err::lib(vessa::kMsgNoMemory);
    return 0;
  }
  auto* pool = new (block) Pool{};
  InitializeCriticalSection(&pool->lock);
  pool->extras = nullptr;
  pool->count = count;
  pool->requests = requests;
  pool->rings = ring;
  pool->ringCount = ring ? rings : 0;
  pool->nextRing = 0;
  pool->open = nullptr;
  pool->connections = 0;
  pool->evicting = 0;
  pool->roomWanted = 0;
  pool->loops = ring ? rings : 0;
  // Threads for long answers: as many more as the server's initial workers,
  // and at least a few per readiness thread, which may hand several over
  // in a row before the first of them is done.
  int32_t answers = pool->loops * kAnswerThreadsPerRing;
  pool->maxLoops = pool->loops + (s->initialWorkers > answers ? s->initialWorkers : answers);
  pool->listenArmed = true;
  pool->watcher = nullptr;
  pool->watcherWake = requests ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
  s->slots = (TcpServerWorker*)(block + kPoolHead);
  for (int32_t i = 0; i < count; ++i) {
    setUpSlot(&s->slots[i], s, 0);
    s->slots[i].userData[0] = (uint32_t)i;
  }
  // The listening socket's reports carry the pool's token from here on.
  if (ring) armListen(s);

  // Every slot is complete and the state is running before the first worker
  // runs; each worker counts as waiting from the start.
  s->waiting = requests ? 0 : count;
  setState(s, TCPSERVER_RUNNING);
  for (int32_t i = 0; i < count; ++i) {
    s->slots[i].thread = CreateThread(nullptr, 0, requests ? loopMain : workerMain, &s->slots[i], 0, nullptr);
    if (!s->slots[i].thread) {
      Err_SetFromLastError();
      TcpServer_Stop(s);
      return 0;
    }
  }
  if (requests) {
    pool->watcher = pool->watcherWake ? CreateThread(nullptr, 0, watchMain, s, 0, nullptr) : nullptr;
    if (!pool->watcher) {
      Err_SetFromLastError();
      TcpServer_Stop(s);
      return 0;
    }
  }
  return 1;
}

void TcpServer_Stop(TCPSERVER_* s) {
  if (stateOf(s) != TCPSERVER_RUNNING) return;
  Pool* pool = poolOf(s);

  // Wake everyone: workers in accept through the listening socket, handlers in a
  // read or write through their connection. Nothing is closed yet.
  EnterCriticalSection(&pool->lock);
  setState(s, TCPSERVER_STOPPING);
  shutdown(listenOf(s), SD_BOTH);
  for (int32_t i = 0; i < pool->count; ++i)
    if (s->slots[i].wakeSocket != -1) shutdown((SOCKET)(intptr_t)s->slots[i].wakeSocket, SD_BOTH);
  for (TcpServerWorker* w = pool->extras; w; w = w->next)
    if (w->wakeSocket != -1) shutdown((SOCKET)(intptr_t)w->wakeSocket, SD_BOTH);
  for (int32_t i = 0; i < pool->ringCount; ++i) Platform_PollWake(pool->rings[i].set);
  if (pool->watcherWake) SetEvent(pool->watcherWake);
  LeaveCriticalSection(&pool->lock);

  for (int32_t i = 0; i < pool->count; ++i) {
    if (!s->slots[i].thread) continue;
    WaitForSingleObject(s->slots[i].thread, INFINITE);
    CloseHandle(s->slots[i].thread);
    s->slots[i].thread = nullptr;
  }
  // The watchdog may start pool threads until it ends.
  if (pool->watcher) {
    WaitForSingleObject(pool->watcher, INFINITE);
    CloseHandle(pool->watcher);
  }
  if (pool->watcherWake) CloseHandle(pool->watcherWake);
  // No worker is left to start another, so the list is complete.
  EnterCriticalSection(&pool->lock);
  TcpServerWorker* extras = pool->extras;
  pool->extras = nullptr;
  LeaveCriticalSection(&pool->lock);
  reap(extras);
  // No thread is left to take a parked connection: they end here.
  if (pool->requests) endOpen(s);
  dropRings(pool->rings, pool->ringCount);

  closeListen(s);
  for (int32_t i = 0; i < pool->count; ++i) TcpClient_Destroy(&s->slots[i].connection);
  DeleteCriticalSection(&pool->lock);
  pool->~Pool();
  Mem_Free(pool);
  s->slots = nullptr;
  setState(s, TCPSERVER_STOPPED);
}

}  // extern "C"
