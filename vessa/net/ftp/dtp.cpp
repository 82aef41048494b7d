// The FTP data channel. Everything that can go wrong on the transfer thread is
// first recorded in that thread's own error record and copied into the object
// when the thread ends, so the owner reads one outcome after waiting.
//
// Aborting never closes a descriptor that the transfer thread may still be
// using: it shuts the sockets down (which wakes a blocked poll, accept, read or
// write) and the descriptors are closed by whoever is last to use them.
#include "vessa/net/ftp/dtp_internal.h"

#include "vessa/core/error.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/util.h"
#include "vessa/net/crypto/scramble.h"
#include "vessa/net/pace_internal.h"
#include "vessa/net/protocol_internal.h"
#include "vessa/net/crypto/scramble_internal.h"
#include "vessa/net/socket_internal.h"

#include "platform/errors.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <atomic>
#include <cstring>

namespace {

// The next listening port, shared by every listener of the process.
std::atomic<int32_t> g_nextPort{0};

// Takes a port of [lo, hi] and advances the counter in one step; a counter
// outside the range (a fresh process, or a neighbour with another range) starts
// again at the minimum.
int32_t takePort(int32_t lo, int32_t hi) {
  int32_t v = g_nextPort.load();
  for (;;) {
    int32_t take = (v < lo || v > hi) ? lo : v;
    int32_t next = take >= hi ? lo : take + 1;
    if (g_nextPort.compare_exchange_weak(v, next)) return take;
  }
}

SOCKET sockOf(int32_t s) { return (SOCKET)(intptr_t)s; }

// The connection record is the TCP client's plain C record; its descriptor is
// read atomically where an abort races the transfer thread closing it.
int32_t loadSocket(const int32_t* s) { return __atomic_load_n(s, __ATOMIC_SEQ_CST); }

// Copies the calling thread's error (if any) into the object.
void keepThreadError(FtpDtp* o) {
  int32_t code = Err_GetCode();
  if (code == 0) return;
  o->errorCode = code;
  UniStr_AssignWide(&o->errorMessage, Err_GetMessage(), -1);
}

// The pace a transfer must keep: at least FTPDTP_MIN_PROGRESS bytes in every
// period of its time-out. The socket's own time-outs are the period, so no
// single read or write waits longer; the pace is checked before each, and a
// period that ended inside a read or write still counts what it moved. A peer
// that trickles a byte now and then (each read or write within its own
// time-out) would otherwise hold the transfer, its thread and the session
// behind it for as long as it likes.
using vessa::net::Pace;

Pace paceOf(uint32_t ms) {
  return Pace(ms ? ms : FTPDTP_DEFAULT_PERIOD, FTPDTP_MIN_PROGRESS, vessa::net::Periods::successive);
}

// False with 10060 "Read timed out." once a period has ended with too little
// moved.
bool kept(Pace& pace) {
  if (pace.kept()) return true;
  Err_Set(WSAETIMEDOUT, vessa::kMsgReadTimedOut, -1);
  return false;
}

// Sends all of `n` bytes at the pace; false with the write's error recorded.
bool sendAll(TCPCLIENT_* c, Pace& pace, const uint8_t* p, int32_t n) {
  int32_t sent = 0;
  while (sent < n) {
    if (!kept(pace)) return false;
    int32_t w = TcpClient_Write(c, p + sent, n - sent);
    if (w < 0) return false;
    if (w == 0) vessa::err::clear();  // the socket's time-out: the pace decides
    sent += w;
    pace.moved(w);
  }
  return true;
}

// One socket read of what has arrived, up to `size`, at the pace: the count,
// 0 when the sender has closed, -1 on a failure, with a time-out recorded as
// 10060 "Read timed out." as the TCP client records it.
int32_t readBlock(TCPCLIENT_* c, Pace& pace, uint8_t* block, int32_t size) {
  for (;;) {
    if (!kept(pace)) return -1;
    int r = recv(sockOf(c->socket), (char*)block, size, 0);
    if (r >= 0) {
      pace.moved(r);
      return r;
    }
    // The socket's own time-out: the pace decides.
    if (WSAGetLastError() == WSAETIMEDOUT) continue;
    Socket_SetLastError();
    return -1;
  }
}

void receive(FtpDtp* o, TCPCLIENT_* c, uint8_t* block) {
  Pace pace = paceOf(o->receiveTimeout);
  uint32_t seed = 0;
  bool scrambled = o->scramble == 1;
  if (scrambled) {
    uint8_t s[4];
    // The seed is read whole: a first segment may bring fewer than 4 bytes.
    int32_t got = 0;
    while (got < 4) {
      int32_t n = readBlock(c, pace, s + got, 4 - got);
      if (n <= 0) break;
      got += n;
    }
    if (got != 4) {
      vessa::err::lib(vessa::kMsgCryptError);
      return;
    }
    seed = (uint32_t)s[0] | (uint32_t)s[1] << 8 | (uint32_t)s[2] << 16 | (uint32_t)s[3] << 24;
  }
  uint64_t total = 0;
  while (o->state.load() == FtpDtpState::copying) {
    int32_t n = readBlock(c, pace, block, FTPDTP_RECEIVE_BLOCK);
    if (n <= 0) break;
    if (scrambled) Scramble_TableXor(block, (uint32_t)n, ((uint32_t)total + seed) & 0x3FFFFFFF);
    total += (uint64_t)n;
    if (o->stream->procs.write(o->stream, block, n) < n) {
      vessa::err::lib(vessa::kMsgStreamWrite);
      break;
    }
  }
}

void send(FtpDtp* o, TCPCLIENT_* c, uint8_t* block) {
  Pace pace = paceOf(o->sendTimeout);
  STREAM_* s = o->stream;
  int64_t size = s->procs.getSize(s);
  uint32_t seed = 0;
  bool scrambled = o->scramble == 1;
  if (scrambled) {
    seed = Util_Random(nullptr);
    uint8_t b[4] = {(uint8_t)seed, (uint8_t)(seed >> 8), (uint8_t)(seed >> 16), (uint8_t)(seed >> 24)};
    if (!sendAll(c, pace, b, 4)) {
      vessa::err::lib(vessa::kMsgCryptError);
      return;
    }
  }
  s->procs.seek(s, 0);
  int64_t remaining = size;
  uint64_t total = 0;
  while (remaining > 0 && o->state.load() == FtpDtpState::copying) {
    int32_t chunk = remaining < FTPDTP_BLOCK ? (int32_t)remaining : FTPDTP_BLOCK;
    if (s->procs.read(s, block, chunk) != chunk) {
      vessa::err::lib(vessa::kMsgStreamRead);
      return;
    }
    if (scrambled) Scramble_TableXor(block, (uint32_t)chunk, ((uint32_t)total + seed) & 0x3FFFFFFF);
    total += (uint64_t)chunk;
    if (!sendAll(c, pace, block, chunk)) return;
    remaining -= chunk;
  }
}

// Waits for the expected peer's connection until the deadline and adopts it
// into the object's record. A connection from anywhere else is closed and the
// wait goes on: anybody who can reach the port would otherwise end the
// transfer by connecting first. The listener is closed as soon as the peer's
// connection is taken, so that a second one is refused, never queued.
enum class Accepted { peer, none, foreign };

Accepted acceptPeer(FtpDtpServer* o) {
  int32_t ls = o->listenSocket.load();
  if (ls == -1 || o->state.load() == FtpDtpState::stopped) return Accepted::none;
  // Whole seconds, and never a wait without end: a time-out past the
  // poll's range is capped, since 0xFFFFFFFF turned negative would wait
  // forever.
  uint32_t seconds = o->connectTimeout / 1000;
  uint64_t waitMs = seconds > 0x7FFFFFFF / 1000 ? 0x7FFFFFFF / 1000 * 1000 : (uint64_t)seconds * 1000;
  uint64_t deadline = GetTickCount64() + waitMs;
  const char* expected = Utf8Str_Length(&o->expectedPeer) > 0 ? Utf8Str_CStr(&o->expectedPeer) : "";
  bool foreign = false;
  for (;;) {
    uint64_t now = GetTickCount64();
    int left = now < deadline ? (int)(deadline - now) : 0;
    WSAPOLLFD p{sockOf(ls), POLLRDNORM, 0};
    if (WSAPoll(&p, 1, left) != 1 || !(p.revents & POLLRDNORM) || o->state.load() == FtpDtpState::stopped) break;
    SOCKADDR_IN from{};
    int length = sizeof from;
    SOCKET a = accept(sockOf(ls), (SOCKADDR*)&from, &length);
    if (a == INVALID_SOCKET) break;
    char text[16];
    vessa::net::dottedAddress(from, text);
    if (std::strcmp(text, expected) != 0) {
      closesocket(a);
      foreign = true;
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(o->socketLock);
      int32_t listener = o->listenSocket.exchange(-1);
      if (listener != -1) closesocket(sockOf(listener));
    }
    o->connection.socket = (int32_t)a;
    o->connection.receiveTimeout = o->receiveTimeout;
    o->connection.sendTimeout = o->sendTimeout;
    return TcpClient_Connect(&o->connection, 0) ? Accepted::peer : Accepted::none;
  }
  return foreign ? Accepted::foreign : Accepted::none;
}

uint32_t serverThread(void* arg) {
  auto* o = (FtpDtpServer*)arg;
  vessa::err::clear();
  Accepted got = acceptPeer(o);
  vessa::err::clear();
  if (got == Accepted::peer)
    FtpDtp_Copy(o, &o->connection);
  else if (got == Accepted::foreign)
    vessa::err::lib(u"Invalid connection.");
  else
    vessa::err::lib(vessa::kMsgConnectionTimeout);
  keepThreadError(o);
  o->state.store(FtpDtpState::stopped);
  return 0;
}

uint32_t clientThread(void* arg) {
  auto* o = (FtpDtpClient*)arg;
  TcpClient_SetPort(&o->connection, o->port);
  Utf8Str_AssignUtf8(&o->connection.host, Utf8Str_CStr(&o->host), Utf8Str_Length(&o->host));
  o->connection.receiveTimeout = o->receiveTimeout;
  o->connection.sendTimeout = o->sendTimeout;
  if (o->state.load() == FtpDtpState::stopped) {
    vessa::err::clear();
  } else if (Utf8Str_Length(&o->host) == 0 || !TcpClient_Connect(&o->connection, (int32_t)o->connectTimeout)) {
    vessa::err::clear();
    vessa::err::lib(vessa::kMsgConnectionTimeout);
  } else {
    FtpDtp_Copy(o, &o->connection);
  }
  keepThreadError(o);
  o->state.store(FtpDtpState::stopped);
  return 0;
}

}  // namespace

void* FtpDtp::operator new(size_t size) noexcept { return Mem_Alloc((uint32_t)size); }
void FtpDtp::operator delete(void* block) noexcept { Mem_Free(block); }

FtpDtp::~FtpDtp() {
  if (thread) CloseHandle(thread);
  thread = nullptr;
  UniStr_Release(&errorMessage);
}

FtpDtpServer::FtpDtpServer() {
  TcpClient_Init(&connection);
  threadRoutine = serverThread;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    Socket_SetLastError();
    return;
  }
  listenSocket.store((int32_t)s);
  int32_t on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, (const char*)&on, 4);
}

FtpDtpServer::~FtpDtpServer() {
  Utf8Str_Release(&expectedPeer);
  Utf8Str_Release(&bindAddress);
  TcpClient_Disconnect(&connection, 0);
  int32_t listener = listenSocket.exchange(-1);
  if (listener != -1) closesocket(sockOf(listener));
  TcpClient_Destroy(&connection);
}

void FtpDtpServer::Open() {
  const char* text = Utf8Str_Length(&bindAddress) > 0 ? Utf8Str_CStr(&bindAddress) : "";
  const int32_t listener = listenSocket.load();
  if (listener == -1) {
    // The constructor's socket call failed; its error is what open reports.
    if (Err_GetCode() == 0) {
      WSASetLastError(WSAENOTSOCK);
      Socket_SetLastError();
    }
    keepThreadError(this);
    return;
  }
  SOCKADDR_IN at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = INADDR_ANY;
  Socket_ParseAddress(text, &at.sin_addr.s_addr);
  // A port drawn at random from the range for every try. Were each search to
  // go on from its start to the ports after it, ports in use would gather in
  // runs (a search that starts inside a run ends just past it and lengthens
  // it), and with two thirds of a range taken a hundred neighbours could all
  // be in use while a third of the range was free. A range of at most a
  // hundred ports is searched whole, from a random start.
  int64_t span = (int64_t)portMax - portMin + 1;
  auto randomDraw = [] {
    uint32_t d = 0;
    if (!Platform_Random(&d, sizeof d)) d = Util_Random(nullptr);
    return d;
  };
  constexpr int kTries = 100;
  uint32_t draw = randomPort && span > 1 ? randomDraw() : 0;
  for (int tries = 0; tries < kTries; ++tries) {
    vessa::err::clear();
    if (randomPort && span > kTries && tries > 0) draw = randomDraw();
    int64_t step = span > kTries ? 0 : tries;
    int32_t p = randomPort && span > 0 ? (int32_t)(portMin + ((int64_t)draw + step) % span) : takePort(portMin, portMax);
    port = (uint32_t)p;
    at.sin_port = htons((USHORT)(p & 0xFFFF));
    if (bind(sockOf(listener), (const SOCKADDR*)&at, sizeof(at)) == 0 && listen(sockOf(listener), 5) == 0)
      break;
    Socket_SetLastError();
  }
  keepThreadError(this);
}

void FtpDtpServer::Abort() {
  state.store(FtpDtpState::stopped);
  {
    std::lock_guard<std::mutex> hold(socketLock);
    int32_t c = loadSocket(&connection.socket);
    if (c != -1) shutdown(sockOf(c), SD_BOTH);
  }
  {
    std::lock_guard<std::mutex> hold(socketLock);
    int32_t listener = listenSocket.load();
    if (listener != -1) shutdown(sockOf(listener), SD_BOTH);
  }
  if (thread) WaitForSingleObject(thread, INFINITE);
  // The thread has ended: nothing uses the sockets any more.
  TcpClient_Disconnect(&connection, 0);
  int32_t listener = listenSocket.exchange(-1);
  if (listener != -1) closesocket(sockOf(listener));
}

FtpDtpClient::FtpDtpClient() {
  TcpClient_Init(&connection);
  threadRoutine = clientThread;
}

FtpDtpClient::~FtpDtpClient() {
  Utf8Str_Release(&host);
  TcpClient_Destroy(&connection);
}

void FtpDtpClient::Abort() {
  state.store(FtpDtpState::stopped);
  std::lock_guard<std::mutex> hold(socketLock);
  int32_t c = loadSocket(&connection.socket);
  if (c != -1) shutdown(sockOf(c), SD_BOTH);
}

void FtpDtp_Start(FtpDtp* o, int32_t direction, STREAM_* stream) {
  o->direction = direction;
  o->stream = stream;
  o->thread = CreateThread(nullptr, 0, (LPTHREAD_START_ROUTINE)o->threadRoutine, o, 0, nullptr);
  if (!o->thread) {
    int32_t code = 0;
    UNISTR_* message = nullptr;
    Err_Capture(&code, &message);
    Err_SetFromLastError();
    keepThreadError(o);
    Err_Set(code, UniStr_CStr(&message), UniStr_Length(&message));
    UniStr_Release(&message);
    o->state.store(FtpDtpState::stopped);
  }
}

int32_t FtpDtp_Wait(FtpDtp* o, uint32_t milliseconds) {
  if (!o->thread) return 1;
  return WaitForSingleObject(o->thread, milliseconds) == WAIT_OBJECT_0;
}

void FtpDtp_PeerAddress(TCPCLIENT_* connection, UTF8STR_** address) {
  char text[16];
  int32_t code = 0;
  UNISTR_* message = nullptr;
  Err_Capture(&code, &message);
  if (TcpClient_GetPeerAddress(connection, text) > 0) Utf8Str_AssignUtf8(address, text, -1);
  Err_Set(code, UniStr_CStr(&message), UniStr_Length(&message));
  UniStr_Release(&message);
}

void FtpDtp_Copy(FtpDtp* o, TCPCLIENT_* c) {
  auto* block = (uint8_t*)Mem_Alloc(o->direction == FTPDTP_RECEIVE ? FTPDTP_RECEIVE_BLOCK : FTPDTP_BLOCK);
  if (!block) {
    vessa::err::lib(vessa::kMsgNoMemory);
  } else {
    // An abort that came first keeps its stopped state.
    FtpDtpState idle = FtpDtpState::idle;
    o->state.compare_exchange_strong(idle, FtpDtpState::copying);
    // No wait of the socket's own is without end: 0 means the default period.
    TcpClient_SetReceiveTimeout(c, o->receiveTimeout ? o->receiveTimeout : FTPDTP_DEFAULT_PERIOD);
    TcpClient_SetSendTimeout(c, o->sendTimeout ? o->sendTimeout : FTPDTP_DEFAULT_PERIOD);
    char on = 1;
    if (setsockopt(sockOf(c->socket), IPPROTO_TCP, TCP_NODELAY, &on, 1) != 0) Socket_SetLastError();
    if (o->direction == FTPDTP_RECEIVE)
      receive(o, c, block);
    else if (o->direction == FTPDTP_SEND)
      send(o, c, block);
  }
  // A graceful end: both directions shut and what the peer still sends
  // drained; the descriptor itself is closed only under the lock that an
  // abort takes.
  if (Err_GetCode() == 0 && c->connected) {
    shutdown(sockOf(c->socket), SD_BOTH);
    char scratch[256];
    while (recv(sockOf(c->socket), scratch, sizeof scratch, 0) > 0) {
    }
  }
  {
    std::lock_guard<std::mutex> hold(o->socketLock);
    TcpClient_Disconnect(c, 0);
  }
  Mem_Free(block);
  o->state.store(FtpDtpState::stopped);
}

void FtpDtp_SetNextPort(int32_t port) { g_nextPort.store(port); }
int32_t FtpDtp_NextPort() { return g_nextPort.load(); }
