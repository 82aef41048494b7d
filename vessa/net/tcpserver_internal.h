// What the TCP server offers a handler that serves one request at a time: such
// a connection waits for its next request in the server's readiness set, not
// in a thread of its own, and a few threads take whichever connection is ready
// (one at a time each, serving its request inline, then parking it again).
#pragma once
#include "vessa/net/tcpserver.h"

extern "C" {

struct TcpServerRequests {
  // A new connection: the handler's state for it, or null to close it at once.
  void* (*open)(TCPSERVER_* server, TCPCLIENT_* connection);
  // Serves what has arrived: 1 when the connection stays open with nothing
  // received left over (or nothing had arrived), to wait idle for its next
  // request; 0 when it ends.
  int32_t (*serve)(TCPSERVER_* server, void* state);
  // The connection ends: the handler frees its state (the server closes the
  // socket after). idle: it was waiting between requests (past its idle time,
  // or the server stopped), so no failure of the calling thread is its.
  void (*close)(TCPSERVER_* server, void* state, int32_t idle);
  uint32_t firstWait;  // ms a new connection may stay idle before its first request
  uint32_t nextWait;   // ms a kept connection may stay idle between requests
};

// The request procedures belonging to a handler, null for a handler served a
// thread per connection. Defined by the HTTP server, the one handler that has
// them.
const TcpServerRequests* TcpServer_RequestsOf(TcpServerHandlerProc handler);

// Called by a handler before each receive of a request: 1 when this receive
// must not wait (the connection was handed over on a report, which may be for
// bytes already read): the handler then receives with MSG_DONTWAIT, and
// finding nothing, returns to wait idle. 0: the receive may wait, and if it
// may wait long the server first puts another thread in this one's place
// (see below). Always 0 on a thread the server's pool does not run.
int32_t TcpServer_BeforeReceive(void);
// After a receive of `got` bytes into `room`: fewer means nothing was left
// behind, so the connection may wait for its next report.
void TcpServer_Received(int32_t got, int32_t room);
// Called by a handler before a wait that may be long (a body still on its
// way): the server then puts another thread in this one's place, so that one
// slow peer holds no ready connection up. Nothing on a thread the server's
// pool does not run.
void TcpServer_WillBlock(void);

// What the connection served on this thread is doing, for the server to
// choose which connection gives its place up when every place is taken and
// another waits: a kept-alive connection idle between requests first (the
// server knows those itself), else the body arriving slowest. A connection
// is reading its head from the start of each service; the handler reports
// the rest. Nothing on a thread the server's pool does not run.
//
// The head is read and a body follows: its time runs from here.
void TcpServer_BodyBegins(void);
// `bytes` more of that body have been received.
void TcpServer_BodyMoved(int64_t bytes);
// The request is read and is being answered; once answered and kept, the
// connection counts as kept-alive while it waits idle.
void TcpServer_Answering(void);

}  // extern "C"
