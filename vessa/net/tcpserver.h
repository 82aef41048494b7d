/* The multi-threaded TCP listener: one listening IPv4 socket and a pool of
 * worker threads, each of which accepts a connection, hands it to the handler
 * procedure and closes it. When at most one worker is left waiting and the
 * busy and waiting workers together are fewer than the maximum, an accepting
 * worker starts one more worker: so no more than the maximum ever
 * serve at once (a waiting worker counts too: leaving it out would let one
 * connection past the maximum), and connections beyond it wait in the listen
 * queue. An extra worker whose connection ends goes back to accept when
 * nobody else waits there (however the connection ended), so the server never
 * has room without a worker to take the next connection; once a burst is over,
 * extra workers that wait without a connection for a second leave, and
 * the server is back to its initial workers. The HTTP and FTP servers embed
 * this record first in their own.
 *
 * The HTTP server's handler is served differently, behind the same record and
 * operations: a few threads (half the processors, at least two, at most the
 * initial workers) each wait on a readiness set of their own holding part of
 * the open connections and serve whichever is readable one request at a time,
 * so a kept-alive connection between requests holds no thread. A thread that
 * must wait for a slow peer is replaced by a new one for the time (for a slow
 * answer, no more such threads than the initial workers or four per readiness
 * thread, whichever is more); open connections, waiting or served, count
 * against the maximum. With every place taken, a new connection takes the
 * place of the oldest kept-alive connection idle between requests, or, after
 * a second, of the request body arriving slowest on average.
 *
 * Error record: none of these operations clears it; only TcpServer_Start
 * reports (a wrong state, or the socket error of a failed start). */
#ifndef VESSA_NET_TCPSERVER_H
#define VESSA_NET_TCPSERVER_H

#include "vessa/net/tcpclient.h"

VESSA_BEGIN_C

#define TCPSERVER_STOPPED 0
#define TCPSERVER_RUNNING 1
#define TCPSERVER_STOPPING 2

#define TCPSERVER_DEFAULT_WORKERS 10
#define TCPSERVER_DEFAULT_MAX_CONNECTIONS 100

typedef struct TCPSERVER_ TCPSERVER_;

/* Runs on the worker's thread for each accepted connection; the worker closes
 * the connection when it returns. userData points at the slot's two words, kept
 * by an initial worker from one connection to the next. */
typedef void (*TcpServerHandlerProc)(TCPSERVER_* server, TCPCLIENT_* connection, uint32_t* userData);

/* One worker's slot. The fields after userData are the server's own
 * bookkeeping. */
typedef struct TcpServerWorker {
  TCPSERVER_* server;
  void* thread;          /* the worker's thread handle */
  TCPCLIENT_ connection; /* the connection being served */
  uint32_t extra;        /* 1 for a worker started beyond the initial ones */
  uint32_t userData[2];
  int32_t wakeSocket;    /* a second descriptor of the connection's socket, for stop */
  struct TcpServerWorker* next; /* extra workers: the server's list */
  uint32_t done;         /* extra workers: the thread has left the server */
} TcpServerWorker;

struct TCPSERVER_ {
  int32_t listenSocket;   /* -1 when there is none */
  uint32_t state;         /* TCPSERVER_STOPPED, _RUNNING, _STOPPING */
  UTF8STR_* bindAddress;  /* dotted IPv4 address; "0.0.0.0" after init */
  uint32_t port;          /* low 16 bits used */
  uint32_t receiveTimeout; /* milliseconds, applied to every accepted connection */
  uint32_t sendTimeout;
  int32_t initialWorkers;
  int32_t maxConnections;
  TcpServerWorker* slots; /* one per initial worker while running; null when stopped */
  TcpServerHandlerProc handler; /* null: connections are accepted and closed */
  volatile int32_t waiting; /* workers inside accept (none for the HTTP server's shape) */
  volatile int32_t busy;    /* workers serving a connection; the HTTP server's open connections */
};

#ifdef __cplusplus
/* The bind address sits where the client record keeps its host, so that one
 * body sets both. */
static_assert(offsetof(TCPSERVER_, bindAddress) == offsetof(TCPCLIENT_, host), "TCPSERVER_ layout");
static_assert(offsetof(TCPSERVER_, listenSocket) == 0, "TCPSERVER_ layout");
static_assert(offsetof(TCPSERVER_, state) == 4, "TCPSERVER_ layout");
static_assert(offsetof(TCPSERVER_, bindAddress) == 8, "TCPSERVER_ layout");
static_assert(offsetof(TCPSERVER_, port) == 16, "TCPSERVER_ layout");
static_assert(offsetof(TCPSERVER_, receiveTimeout) == 20, "TCPSERVER_ layout");
static_assert(offsetof(TCPSERVER_, sendTimeout) == 24, "TCPSERVER_ layout");
static_assert(offsetof(TCPSERVER_, initialWorkers) == 28, "TCPSERVER_ layout");
static_assert(offsetof(TCPSERVER_, maxConnections) == 32, "TCPSERVER_ layout");
static_assert(offsetof(TCPSERVER_, slots) == 40, "TCPSERVER_ layout");
static_assert(offsetof(TCPSERVER_, handler) == 48, "TCPSERVER_ layout");
static_assert(offsetof(TCPSERVER_, waiting) == 56, "TCPSERVER_ layout");
static_assert(offsetof(TCPSERVER_, busy) == 60, "TCPSERVER_ layout");
static_assert(sizeof(TCPSERVER_) == 64, "TCPSERVER_ layout");
static_assert(offsetof(TcpServerWorker, connection) == 16, "TcpServerWorker layout");
static_assert(offsetof(TcpServerWorker, extra) == 48, "TcpServerWorker layout");
static_assert(offsetof(TcpServerWorker, userData) == 52, "TcpServerWorker layout");
#endif

VESSA_API void TcpServer_Init(TCPSERVER_* server);
/* Meant for stopped servers: the destination takes every field, the source is
 * initialised again. */
VESSA_API void TcpServer_InitMove(TCPSERVER_* target, TCPSERVER_* source);
/* Stops a running server, then releases the bind address. */
VESSA_API void TcpServer_Destroy(TCPSERVER_* server);
/* The same body as TcpClient_SetHost; accepted in any state, used at the next
 * start. A text that is not a dotted IPv4 address makes that start fail. */
VESSA_API void TcpServer_SetBindAddress(TCPSERVER_* server, const char* address);
/* The three setters below change nothing unless the server is stopped. */
VESSA_API void TcpServer_SetPort(TCPSERVER_* server, uint32_t port);
/* initial 0 counts as 1; the maximum is raised to the initial count. */
VESSA_API void TcpServer_SetWorkers(TCPSERVER_* server, int32_t initial, int32_t maximum);
VESSA_API void TcpServer_SetHandler(TCPSERVER_* server, TcpServerHandlerProc handler);
VESSA_API int32_t TcpServer_Start(TCPSERVER_* server);
/* Wakes every worker, waits for all of them to end, then frees the slots and
 * closes the sockets. Nothing when the server is not running. */
VESSA_API void TcpServer_Stop(TCPSERVER_* server);

VESSA_END_C

#endif
