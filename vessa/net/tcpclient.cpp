// The TCP client: a blocking IPv4 connection. The name lookup and the connect
// step's poll share the connect time-out; a read that waits for its whole
// length and every write keep a pace (pace_internal.h), so that a peer that
// moves a byte now and then, each inside the socket's own time-out, cannot
// hold the caller for one time-out per byte.
#include "vessa/net/tcpclient.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/pace_internal.h"
#include "vessa/net/protocol_internal.h"
#include "vessa/net/socket_internal.h"
#include "vessa/net/tcpserver_internal.h"

#include "platform/errors.h"
#include "platform/heap.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <climits>
#include <cstring>

namespace {

using vessa::net::Pace;

SOCKET sockOf(const TCPCLIENT_* c) { return (SOCKET)(intptr_t)c->socket; }

// The pace of the writes on one connection, carried from one write to the
// next on the thread that makes them: a caller that writes a few bytes at a
// time must not buy a fresh period with each. Its clock runs only while a
// write waits for room, so the caller's own time between writes is never the
// peer's. It follows one record and descriptor; a connect or a disconnect on
// this thread forgets it. A few words only, as thread-local storage must be.
struct WritePace {
  const TCPCLIENT_* client = nullptr;
  int32_t socket = -1;
  // A write fell behind the pace, and the socket is marked to reset.
  bool behind = false;
  // It fell behind after sending part of its bytes, and returned their
  // count: the next write fails at once.
  bool spent = false;
  Pace pace;
};
thread_local WritePace t_writePace;

// A peer that fell behind a write is reset whenever the connection is let go
// of, rather than closed in order, so that the system does not go on feeding
// it what is queued. The mark is the socket's own zero linger, so that it
// holds whichever thread closes the connection (the HTTP server serves one
// connection's requests on any of its threads).
void markForReset(TCPCLIENT_* c, bool on) {
  LINGER l{(USHORT)(on ? 1 : 0), 0};
  setsockopt(sockOf(c), SOL_SOCKET, SO_LINGER, (const char*)&l, (int)sizeof(l));
}

bool markedForReset(const TCPCLIENT_* c) {
  LINGER l{};
  int len = (int)sizeof(l);
  return getsockopt(sockOf(c), SOL_SOCKET, SO_LINGER, (char*)&l, &len) == 0 && l.l_onoff && !l.l_linger;
}

bool isWritePaceOf(const TCPCLIENT_* c) { return t_writePace.client == c && t_writePace.socket == c->socket; }

Pace& writePaceOf(const TCPCLIENT_* c) {
  WritePace& w = t_writePace;
  if (!isWritePaceOf(c) || w.pace.period() != c->sendTimeout) {
    w.client = c;
    w.socket = c->socket;
    // A mark left by a write on another thread is not looked for: asking the
    // socket would cost a system call whenever a thread turns from one
    // connection to another (a server's thread does so between most
    // requests). Such a mark stays until the connection is let go of, which
    // then resets a peer that once fell behind.
    w.behind = false;
    w.spent = false;
    w.pace.startPaused(c->sendTimeout, vessa::net::kPaceBytes);
  }
  return w.pace;
}

void forgetWritePace(const TCPCLIENT_* c) {
  if (t_writePace.client == c) t_writePace.client = nullptr;
}

// Bytes out under the pace, which may be running or stopped: a send takes
// only what fits, and a wait for room runs the clock and lasts at most what
// is left of the deadline. The count sent: all of `length`, or fewer with
// `*behind` set when the deadline passed first; -1 on a failure, recorded.
int32_t sendSome(TCPCLIENT_* c, Pace& pace, const char* p, int32_t length, bool* behind) {
  SOCKET s = sockOf(c);
  int32_t sent = 0;
  while (sent < length) {
    // No time-out is the caller's choice: the send then waits as long as it
    // takes.
    int r = send(s, p + sent, length - sent, pace.timed() ? MSG_DONTWAIT : 0);
    if (r > 0) {
      pace.moved(r);
      sent += r;
      // A short send that did not wait has filled the buffer: the next one
      // would only find no room.
      if (sent == length || !pace.timed()) continue;
    } else if (r < 0 && !(pace.timed() && vessa::net::noRoom())) {
      return vessa::net::transferFailed(vessa::kMsgWriteTimedOut);
    }
    if (!vessa::net::awaitRoom(c, pace)) {
      *behind = true;
      break;
    }
  }
  return sent;
}

// All of `length` bytes, each wait for them under the pace: the length; fewer
// when the peer closed first (the record is then disconnected); 0 when the
// pace was not kept (recorded as a read time-out, what came uncounted); -1 on
// a failure, recorded.
int32_t readAtPace(TCPCLIENT_* c, Pace& pace, char* buffer, int32_t length) {
  int32_t count = 0;
  while (count < length) {
    if (!pace.await(c->socket, POLLRDNORM)) {
      Err_Set(WSAETIMEDOUT, vessa::kMsgReadTimedOut, -1);
      return 0;
    }
    int r = recv(sockOf(c), buffer + count, length - count, 0);
    if (r < 0) return vessa::net::transferFailed(vessa::kMsgReadTimedOut);
    if (r == 0) {  // the peer closed
      TcpClient_Disconnect(c, 0);
      return count;
    }
    count += r;
    pace.moved(r);
  }
  return count;
}

void setBoolOption(TCPCLIENT_* c, int level, int name, bool on) {
  char v = on ? 1 : 0;
  if (setsockopt(sockOf(c), level, name, &v, 1) != 0) Socket_SetLastError();
}

void setIntOption(TCPCLIENT_* c, int name, uint32_t value) {
  if (setsockopt(sockOf(c), SOL_SOCKET, name, (const char*)&value, 4) != 0) Socket_SetLastError();
}

// A failed connect step leaves the record without a socket and its settings intact.
// A name lookup that outlasted the connect time-out records the time-out's
// own code (10060), so that a caller can tell it from a name that does not
// exist; every other failure the library's.
int32_t connectFailed(TCPCLIENT_* c, const char16_t* message, int32_t code = vessa::err::kLibrary) {
  TcpClient_Disconnect(c, 0);
  Err_Set(code, message, -1);
  return 0;
}

constexpr const char16_t* kMsgConnectFailed = u"Failed to connect.";

int32_t notConnected() {
  vessa::err::lib(vessa::kMsgConnectionClosed);
  return -1;
}

// Waits until a byte is there, the peer closes (0) or the time-out passes (< 0).
int waitForData(TCPCLIENT_* c) {
  char peek;
  return recv(sockOf(c), &peek, 1, MSG_PEEK);
}

// Whole seconds, as the connect wait has always counted them, less what the
// name lookup already took of them.
int connectWaitMs(uint32_t timeout, uint64_t spentMs) {
  uint64_t ms = (uint64_t)(timeout / 1000) * 1000;
  ms = ms > spentMs ? ms - spentMs : 0;
  return ms > (uint64_t)INT_MAX ? INT_MAX : (int)ms;
}

bool awaitConnected(SOCKET s, int waitMs) {
  WSAPOLLFD p{s, POLLWRNORM, 0};
  if (WSAPoll(&p, 1, waitMs) != 1) return false;
  if (!(p.revents & POLLWRNORM) || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
  // Linux reports a refused attempt writable as well; its outcome is in SO_ERROR.
  int error = 0;
  int len = sizeof(error);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, (char*)&error, &len) != 0) return false;
  return error == 0;
}

int32_t addressOf(TCPCLIENT_* c, char* address, bool peer) {
  if (!c->connected) return notConnected();
  SOCKADDR_IN in{};
  int len = sizeof(in);
  int r = peer ? getpeername(sockOf(c), (SOCKADDR*)&in, &len) : getsockname(sockOf(c), (SOCKADDR*)&in, &len);
  if (r != 0) {
    Socket_SetLastError();
    return -1;
  }
  if (address) vessa::net::dottedAddress(in, address);
  return ntohs(in.sin_port);
}

}  // namespace

extern "C" {

void Socket_Cleanup(void) { WSACleanup(); }

void Socket_SetLastError(void) {
  int code = WSAGetLastError();
  char16_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, (DWORD)code,
                           0x0400, (LPWSTR)&text, 0, nullptr);
  if (n > 0 && text) {
    Err_Set(code, text, (int32_t)n);
  } else {
    Err_Set(code, u"Unknown WinSock Error.", -1);
  }
  if (text) LocalFree(text);
}

int32_t Socket_ParseAddress(const char* text, uint32_t* address) {
  char copy[66];
  size_t n = 0;
  if (text)
    while (n < 65 && text[n]) ++n;
  if (n) std::memcpy(copy, text, n);
  copy[n] = 0;
  SOCKADDR_IN in{};
  int len = sizeof(in);
  if (WSAStringToAddressA(copy, AF_INET, nullptr, (SOCKADDR*)&in, &len) != 0) return 0;
  *address = in.sin_addr.s_addr;
  return 1;
}

void TcpClient_Init(TCPCLIENT_* c) {
  c->socket = -1;
  c->connected = 0;
  c->host = nullptr;
  c->port = 0;
  c->connectTimeout = TCPCLIENT_DEFAULT_TIMEOUT;
  c->receiveTimeout = TCPCLIENT_DEFAULT_TIMEOUT;
  c->sendTimeout = TCPCLIENT_DEFAULT_TIMEOUT;
}

void TcpClient_InitMove(TCPCLIENT_* target, TCPCLIENT_* source) {
  if (target == source) return;
  *target = *source;
  TcpClient_Init(source);
}

void TcpClient_Destroy(TCPCLIENT_* c) {
  // An adopted socket not yet marked connected is closed too, so it cannot leak.
  if (c->socket != -1) TcpClient_Disconnect(c, 0);
  Utf8Str_Release(&c->host);
  c->host = nullptr;
}

void TcpClient_SetHost(TCPCLIENT_* c, const char* host) { Utf8Str_AssignUtf8(&c->host, host, -1); }

void TcpClient_SetPort(TCPCLIENT_* c, uint32_t port) { c->port = port; }

int32_t TcpClient_Connect(TCPCLIENT_* c, int32_t timeout) {
  vessa::err::clear();
  forgetWritePace(c);
  if (Utf8Str_Length(&c->host) > 0) {
    // Any socket held is closed first, an adopted one that was never marked too.
    if (c->socket != -1) TcpClient_Disconnect(c, 0);
    if (timeout > 0) c->connectTimeout = (uint32_t)timeout;

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return connectFailed(c, u"Failed to create Socket.");
    c->socket = (int32_t)s;

    // The lookup and the connect share one deadline, so a slow name server
    // cannot hold the caller past the time-out it asked for.
    ULONGLONG started = GetTickCount64();
    ADDRINFOA* found = nullptr;
    // A time-out of 0 set in the record puts no bound on the lookup.
    const DWORD lookupMs = c->connectTimeout ? c->connectTimeout : INFINITE;
    int looked = GetAddrInfoWithin(Utf8Str_CStr(&c->host), nullptr, nullptr, lookupMs, &found);
    if (looked == WSAETIMEDOUT) return connectFailed(c, kMsgConnectFailed, WSAETIMEDOUT);
    if (looked != 0 || !found) return connectFailed(c, u"Host not found.");
    // The first IPv4 address: a name may list its IPv6 ones first.
    const ADDRINFOA* v4 = found;
    while (v4 && (v4->ai_family != AF_INET || !v4->ai_addr)) v4 = v4->ai_next;
    if (!v4) {
      freeaddrinfo(found);
      return connectFailed(c, u"Invalid host.");
    }
    SOCKADDR_IN to;
    std::memcpy(&to, v4->ai_addr, sizeof(to));
    freeaddrinfo(found);
    to.sin_port = htons((USHORT)(c->port & 0xFFFF));

    ULONG nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return connectFailed(c, vessa::kMsgIoctlSocket);
    connect(s, (const SOCKADDR*)&to, sizeof(to));
    if (!awaitConnected(s, connectWaitMs(c->connectTimeout, GetTickCount64() - started)))
      return connectFailed(c, kMsgConnectFailed);
    nonBlocking = 0;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return connectFailed(c, vessa::kMsgIoctlSocket);
  }

  SOCKET s = sockOf(c);
  char on = 1;
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, 1);
  if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, 1) != 0) {
    Socket_SetLastError();
    // Adopting without a socket would otherwise report a connection that
    // cannot carry a byte; the socket error just recorded tells why.
    if (c->socket == -1) return 0;
  }
  if (c->receiveTimeout) setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&c->receiveTimeout, 4);
  if (c->sendTimeout) setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, (const char*)&c->sendTimeout, 4);
  c->connected = 1;
  return 1;
}

void TcpClient_Disconnect(TCPCLIENT_* c, int32_t graceful) {
  forgetWritePace(c);
  if (c->socket == -1) {
    c->connected = 0;
    return;
  }
  SOCKET s = sockOf(c);
  if (c->connected && markedForReset(c)) {
    vessa::net::resetConnection(c);
    return;
  }
  if (graceful && c->connected) {
    shutdown(s, SD_BOTH);
    // Only what is already queued is taken: once both directions are shut,
    // the system answers any further data with a reset, so a peer that
    // keeps sending cannot hold this loop.
    char scratch[256];
    while (recv(s, scratch, sizeof(scratch), 0) > 0) {
    }
  } else {
    char on = 1;
    setsockopt(s, SOL_SOCKET, SO_DONTLINGER, &on, 1);
  }
  closesocket(s);
  c->socket = -1;
  c->connected = 0;
}

void TcpClient_SetReceiveTimeout(TCPCLIENT_* c, uint32_t ms) {
  if (ms == c->receiveTimeout) return;
  if (c->connected) setIntOption(c, SO_RCVTIMEO, ms);
  c->receiveTimeout = ms;
}

void TcpClient_SetSendTimeout(TCPCLIENT_* c, uint32_t ms) {
  if (ms == c->sendTimeout) return;
  if (c->connected) setIntOption(c, SO_SNDTIMEO, ms);
  c->sendTimeout = ms;
}

void TcpClient_SetNagle(TCPCLIENT_* c, int32_t on) { setBoolOption(c, IPPROTO_TCP, TCP_NODELAY, !on); }
void TcpClient_SetReuseAddress(TCPCLIENT_* c, int32_t on) { setBoolOption(c, SOL_SOCKET, SO_REUSEADDR, on); }
void TcpClient_SetReceiveBuffer(TCPCLIENT_* c, uint32_t bytes) { setIntOption(c, SO_RCVBUF, bytes); }
void TcpClient_SetSendBuffer(TCPCLIENT_* c, uint32_t bytes) { setIntOption(c, SO_SNDBUF, bytes); }

int32_t TcpClient_Available(TCPCLIENT_* c) {
  if (!c->connected) return notConnected();
  ULONG n = 0;
  if (ioctlsocket(sockOf(c), FIONREAD, &n) != 0) {
    Socket_SetLastError();
    return -1;
  }
  return (int32_t)n;
}

void TcpClient_DiscardInput(TCPCLIENT_* c) {
  char scratch[1024];
  for (int round = 0; round < 65536; ++round) {
    int32_t n = TcpClient_Available(c);
    if (n < 1) return;
    if (recv(sockOf(c), scratch, n < 1024 ? n : 1024, 0) <= 0) return;
  }
}

int32_t TcpClient_Read(TCPCLIENT_* c, void* buffer, int32_t length, int32_t waitAll) {
  if (!c->connected) return notConnected();
  SOCKET s = sockOf(c);
  if (length <= 0) {
    // Nothing to take, but the read still waits for a byte (or the end).
    int r = waitForData(c);
    if (r < 0) return vessa::net::transferFailed(vessa::kMsgReadTimedOut);
    if (r == 0) TcpClient_Disconnect(c, 0);
    return 0;
  }
  if (waitAll) {
    Pace pace(c->receiveTimeout, vessa::net::kPaceBytes);
    return readAtPace(c, pace, (char*)buffer, length);
  }
  // A blocking receive returns as soon as bytes are there, with all that is
  // waiting up to the length: the wait and the first take in one call. Only
  // that first receive waits.
  int32_t count = 0;
  for (;;) {
    int r = recv(s, (char*)buffer + count, length - count, 0);
    if (r < 0) return vessa::net::transferFailed(vessa::kMsgReadTimedOut);
    if (r == 0) {  // the peer closed
      TcpClient_Disconnect(c, 0);
      return count;
    }
    count += r;
    if (count >= length) return count;
    // Bytes that came in meanwhile are taken too; none waiting ends the read.
    ULONG waiting = 0;
    if (ioctlsocket(s, FIONREAD, &waiting) != 0) return vessa::net::transferFailed(vessa::kMsgReadTimedOut);
    if (waiting == 0) return count;
  }
}

int32_t TcpClient_Write(TCPCLIENT_* c, const void* bytes, int32_t length) {
  if (!c->connected) return notConnected();
  if (length <= 0) {
    int r = send(sockOf(c), (const char*)bytes, length, 0);
    return r < 0 ? vessa::net::transferFailed(vessa::kMsgWriteTimedOut) : r;
  }
  Pace& pace = writePaceOf(c);
  WritePace& w = t_writePace;
  bool behind = w.spent;
  int32_t sent = behind ? 0 : sendSome(c, pace, (const char*)bytes, length, &behind);
  if (sent < 0 || !behind) {
    if (sent > 0 && w.behind) {
      // The peer caught up: the connection may close in order again.
      markForReset(c, false);
      w.behind = false;
    }
    pace.pause();
    return sent;
  }
  if (!w.behind) markForReset(c, true);
  w.behind = true;
  if (sent > 0) {
    // What went is counted, as the caller must not send it again; the
    // time-out is the next write's answer, at once.
    w.spent = true;
    pace.pause();
    return sent;
  }
  // The connection stays the caller's after a time-out, as after a read's: a
  // caller with a pace of its own (the FTP data channel) judges the transfer
  // by that. A write it makes anyway waits a whole period again rather than
  // failing at once, which would leave such a caller spinning.
  w.spent = false;
  pace.startPaused(c->sendTimeout, vessa::net::kPaceBytes);
  Err_Set(WSAETIMEDOUT, vessa::kMsgWriteTimedOut, -1);
  return 0;
}

int64_t TcpClient_ReadToStream(TCPCLIENT_* c, STREAM_* stream, int64_t count, int32_t waitAll) {
  if (!c->connected) return notConnected();
  if (count <= 0) return 0;
  auto* buffer = (char*)Mem_Alloc(TCPCLIENT_STREAM_CHUNK);
  if (!buffer) {
    vessa::err::lib(vessa::kMsgNoMemory);
    return -1;
  }
  // Waiting for the whole count, one pace runs across every piece; the
  // stream's time is the caller's.
  Pace pace(waitAll ? c->receiveTimeout : 0, vessa::net::kPaceBytes);
  int64_t total = 0;
  int64_t result = 0;
  for (;;) {
    int64_t left = count - total;
    int32_t chunk = left < TCPCLIENT_STREAM_CHUNK ? (int32_t)left : TCPCLIENT_STREAM_CHUNK;
    if (!c->connected) {  // the peer closed within the last piece
      result = notConnected();
      break;
    }
    int32_t n = waitAll ? readAtPace(c, pace, buffer, chunk) : TcpClient_Read(c, buffer, chunk, 0);
    if (n <= 0) {
      result = n;
      break;
    }
    if (pace.callerTime([&] { return stream->procs.write(stream, buffer, n); }) < n) {
      vessa::err::lib(vessa::kMsgStreamWrite);
      result = -1;
      break;
    }
    total += n;
    result = total;
    if (!waitAll || total >= count) break;
  }
  Mem_Free(buffer);
  return result;
}

int64_t TcpClient_WriteFromStream(TCPCLIENT_* c, STREAM_* stream, int64_t count) {
  if (!c->connected) return notConnected();
  if (count <= 0) return 0;
  auto* buffer = (char*)Mem_Alloc(TCPCLIENT_STREAM_CHUNK);
  if (!buffer) {
    vessa::err::lib(vessa::kMsgNoMemory);
    return -1;
  }
  int64_t sent = 0;
  int64_t result = 0;
  while (sent < count) {
    int64_t left = count - sent;
    int32_t chunk = left < TCPCLIENT_STREAM_CHUNK ? (int32_t)left : TCPCLIENT_STREAM_CHUNK;
    if (stream->procs.read(stream, buffer, chunk) != chunk) {
      vessa::err::lib(vessa::kMsgStreamRead);
      result = -1;
      goto done;
    }
    int32_t w = vessa::net::writeAll(c, buffer, chunk);
    if (w < chunk) {
      result = w;
      goto done;
    }
    sent += chunk;
  }
  result = sent;
done:
  Mem_Free(buffer);
  return result;
}

int32_t TcpClient_GetLocalAddress(TCPCLIENT_* c, char* address) { return addressOf(c, address, false); }
int32_t TcpClient_GetPeerAddress(TCPCLIENT_* c, char* address) { return addressOf(c, address, true); }

}  // extern "C"

namespace vessa::net {

bool noRoom() {
  int e = WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAETIMEDOUT;
}

bool awaitRoom(TCPCLIENT_* c, Pace& pace) {
  constexpr uint32_t kPromptMs = 20;
  pace.resume();
  uint32_t left = pace.left();
  WSAPOLLFD p{sockOf(c), POLLWRNORM, 0};
  if (WSAPoll(&p, 1, (int)(left < kPromptMs ? left : kPromptMs)) != 0) return true;
  TcpServer_WillBlock();
  return pace.await(c->socket, POLLWRNORM);
}

int32_t sendAtPace(TCPCLIENT_* c, Pace& pace, const void* bytes, int32_t length) {
  bool behind = false;
  int32_t sent = sendSome(c, pace, (const char*)bytes, length, &behind);
  if (sent < 0) return sent;
  if (!behind) return 1;
  Err_Set(WSAETIMEDOUT, kMsgWriteTimedOut, -1);
  return 0;
}

void resetConnection(TCPCLIENT_* c) {
  forgetWritePace(c);
  if (c->socket != -1) {
    markForReset(c, true);
    closesocket(sockOf(c));
  }
  c->socket = -1;
  c->connected = 0;
}

bool receiveWithinPace(TCPCLIENT_* c, Pace& pace) {
  pace.resume();
  const uint32_t left = pace.left();
  if (left == 0) {
    Err_Set(WSAETIMEDOUT, vessa::kMsgReadTimedOut, -1);
    return false;
  }
  if (pace.timed()) TcpClient_SetReceiveTimeout(c, left);
  return true;
}

}  // namespace vessa::net
