// The TCP server: a pool of workers that each accept and serve, and single-use
// workers started when the pool is nearly used up. Stop wakes every worker with
// shutdown, waits for every thread to end, and only then closes sockets and frees
// the slots: nothing a worker may still touch goes away under it.
#include "vessa/net/tcpserver.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/socket_internal.h"

#include "platform/errors.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <cstring>
#include <new>

namespace {

// What the server keeps beside its slot array, in the same block just before it:
// the lock that orders stop's wake-up against workers taking and dropping
// connections, and the single-use workers still to be waited for.
struct Pool {
  CRITICAL_SECTION lock;
  TcpServerWorker* extras;
  int32_t count;
};

constexpr size_t kPoolHead = (sizeof(Pool) + 15) & ~(size_t)15;

Pool* poolOf(TCPSERVER_* s) { return (Pool*)((char*)s->slots - kPoolHead); }

uint32_t stateOf(const TCPSERVER_* s) { return __atomic_load_n(&s->state, __ATOMIC_SEQ_CST); }
void setState(TCPSERVER_* s, uint32_t state) { __atomic_store_n(&s->state, state, __ATOMIC_SEQ_CST); }

SOCKET listenOf(const TCPSERVER_* s) { return (SOCKET)(intptr_t)s->listenSocket; }

// An accept that keeps failing while running (descriptors used up) waits a
// little longer each time instead of spinning; short enough for stop to go on.
constexpr DWORD kMaxBackoffMs = 100;

void setUpSlot(TcpServerWorker* w, TCPSERVER_* s, uint32_t extra) {
  std::memset(w, 0, sizeof(*w));
  w->server = s;
  TcpClient_Init(&w->connection);
  w->extra = extra;
  w->wakeSocket = -1;
}

DWORD workerMain(void* arg);

// Waits for finished single-use workers and frees their slots.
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
    w->thread = CreateThread(nullptr, 0, workerMain, w, 0, nullptr);
    if (!w->thread) InterlockedDecrement((volatile LONG*)&s->waiting);
    if (w->thread) {
      w->next = pool->extras;
      pool->extras = w;
      started = true;
    }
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
    TcpServerHandlerProc handler = s->handler;
    if (handler) handler(s, &w->connection, w->userData);
  }
  TcpClient_Disconnect(&w->connection, 0);

  EnterCriticalSection(&pool->lock);
  if (w->wakeSocket != -1) CloseDuplicateSocket((SOCKET)(intptr_t)w->wakeSocket);
  w->wakeSocket = -1;
  LeaveCriticalSection(&pool->lock);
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
      if (w->extra || stateOf(s) != TCPSERVER_RUNNING) {
        InterlockedDecrement((volatile LONG*)&s->waiting);
        break;
      }
      backoff = backoff ? (backoff * 2 > kMaxBackoffMs ? kMaxBackoffMs : backoff * 2) : 1;
      Sleep(backoff);
      continue;
    }
    backoff = 0;
    InterlockedIncrement((volatile LONG*)&s->busy);
    LONG waiting = InterlockedDecrement((volatile LONG*)&s->waiting);
    if (waiting <= 1) startExtra(s);
    serve(s, w, accepted);
    bool again = !w->extra && stateOf(s) == TCPSERVER_RUNNING;
    if (again) InterlockedIncrement((volatile LONG*)&s->waiting);
    InterlockedDecrement((volatile LONG*)&s->busy);
    if (!again) break;
  }
  TcpClient_Destroy(&w->connection);
  if (w->extra) {
    // The slot is freed by whoever waits for this thread (the next extra start or
    // stop), never by the thread itself.
    Pool* pool = poolOf(s);
    EnterCriticalSection(&pool->lock);
    w->done = 1;
    LeaveCriticalSection(&pool->lock);
  }
  return 0;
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

  int32_t count = s->initialWorkers > 0 ? s->initialWorkers : 0;
  uint64_t bytes = kPoolHead + (uint64_t)count * sizeof(TcpServerWorker);
  char* block = bytes <= UINT32_MAX ? (char*)Mem_Alloc((uint32_t)bytes) : nullptr;
  if (!block) {
    closeListen(s);
    vessa::err::lib(vessa::kMsgNoMemory);
    return 0;
  }
  auto* pool = new (block) Pool{};
  InitializeCriticalSection(&pool->lock);
  pool->extras = nullptr;
  pool->count = count;
  s->slots = (TcpServerWorker*)(block + kPoolHead);
  for (int32_t i = 0; i < count; ++i) setUpSlot(&s->slots[i], s, 0);

  // Every slot is complete and the state is running before the first worker
  // runs; each worker counts as waiting from the start.
  s->waiting = count;
  setState(s, TCPSERVER_RUNNING);
  for (int32_t i = 0; i < count; ++i) {
    s->slots[i].thread = CreateThread(nullptr, 0, workerMain, &s->slots[i], 0, nullptr);
    if (!s->slots[i].thread) {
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
  LeaveCriticalSection(&pool->lock);

  for (int32_t i = 0; i < pool->count; ++i) {
    if (!s->slots[i].thread) continue;
    WaitForSingleObject(s->slots[i].thread, INFINITE);
    CloseHandle(s->slots[i].thread);
    s->slots[i].thread = nullptr;
  }
  // No worker is left to start another, so the list is complete.
  EnterCriticalSection(&pool->lock);
  TcpServerWorker* extras = pool->extras;
  pool->extras = nullptr;
  LeaveCriticalSection(&pool->lock);
  reap(extras);

  closeListen(s);
  for (int32_t i = 0; i < pool->count; ++i) TcpClient_Destroy(&s->slots[i].connection);
  DeleteCriticalSection(&pool->lock);
  pool->~Pool();
  Mem_Free(pool);
  s->slots = nullptr;
  setState(s, TCPSERVER_STOPPED);
}

}  // extern "C"
