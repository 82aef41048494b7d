// The TCP client against a loopback peer run by each test; every wait is bounded.
#include "vessa/net/tcpclient.h"

#include "vessa/core/error.h"
#include "vessa/core/stream.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/socket_internal.h"
#include "vessa/net/tcpserver.h"

#include "platform/errors.h"
#include "platform/socket.h"

#include "support/clock.h"
#include "support/loopback_winsock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::Clock;
using support::msSince;
using support::sleepMs;

std::u16string message() { return Err_GetMessage(); }
// The message as bytes for a failure note (ASCII texts).
std::string messageText() {
  std::u16string m = message();
  return std::string(m.begin(), m.end());
}

using support::winsock::listenOnLoopback;
using support::winsock::loopbackAddress;
using support::winsock::portOf;

void sendAll(SOCKET s, const std::string& data) { ASSERT_TRUE(support::winsock::sendText(s, data)); }

// Reads until the peer closes or 5 s of silence.
std::string readToEnd(SOCKET s) {
  support::winsock::setReceiveTimeout(s, 5000);
  return support::winsock::readToEnd(s);
}

// A loopback peer: the test's script runs on its own thread with the accepted
// socket, which is closed when the script returns.
class Peer {
 public:
  explicit Peer(std::function<void(SOCKET)> script) : listener_(listenOnLoopback(5)) {
    thread_ = std::thread([this, script] {
      SOCKET s = support::winsock::acceptWithin(listener_, 5000);
      if (s == INVALID_SOCKET) return;
      script(s);
      closesocket(s);
    });
  }
  ~Peer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }
  USHORT port() const { return portOf(listener_); }

 private:
  SOCKET listener_;
  std::thread thread_;
};

struct Client {
  TCPCLIENT_ rec;
  Client() { TcpClient_Init(&rec); }
  ~Client() { TcpClient_Destroy(&rec); }
  bool connect(USHORT port, const char* host = "127.0.0.1", int32_t timeout = -1) {
    TcpClient_SetHost(&rec, host);
    TcpClient_SetPort(&rec, port);
    return TcpClient_Connect(&rec, timeout) != 0;
  }
  // Waits (bounded) until n bytes are there to read.
  bool waitAvailable(int32_t n) {
    auto t = Clock::now();
    while (msSince(t) < 5000) {
      if (TcpClient_Available(&rec) >= n) return true;
      sleepMs(5);
    }
    return false;
  }
  int option(int level, int name) {
    int v = -1, len = sizeof(v);
    getsockopt((SOCKET)(intptr_t)rec.socket, level, name, (char*)&v, &len);
    return v;
  }
};

TEST(TcpClient, InitAndMove) {
  TCPCLIENT_ a;
  std::memset(&a, 0x5A, sizeof(a));
  TcpClient_Init(&a);
  EXPECT_EQ(a.socket, -1);
  EXPECT_EQ(a.connected, 0);
  EXPECT_EQ(a.host, nullptr);
  EXPECT_EQ(a.port, 0u);
  EXPECT_EQ(a.connectTimeout, 10000u);
  EXPECT_EQ(a.receiveTimeout, 10000u);
  EXPECT_EQ(a.sendTimeout, 10000u);

  TcpClient_SetHost(&a, "\xEF\xBB\xBFhost.example");
  EXPECT_STREQ(Utf8Str_CStr(&a.host), "host.example");
  TcpClient_SetPort(&a, 0x12345);
  a.receiveTimeout = 77;
  TcpClient_InitMove(&a, &a);
  EXPECT_EQ(a.port, 0x12345u);

  TCPCLIENT_ b;
  TcpClient_InitMove(&b, &a);
  EXPECT_STREQ(Utf8Str_CStr(&b.host), "host.example");
  EXPECT_EQ(b.port, 0x12345u);
  EXPECT_EQ(b.receiveTimeout, 77u);
  EXPECT_EQ(a.host, nullptr);
  EXPECT_EQ(a.port, 0u);
  EXPECT_EQ(a.receiveTimeout, 10000u);
  TcpClient_Destroy(&a);
  TcpClient_Destroy(&b);
}

TEST(TcpClient, ConnectSetsOptionsAndClearsTheRecord) {
  Peer peer([](SOCKET s) { readToEnd(s); });
  Client c;
  TcpClient_SetNagle(&c.rec, 1);  // no socket yet: a socket error, no effect
  EXPECT_EQ(Err_GetCode(), WSAENOTSOCK);
  Err_Set(5, u"stale", -1);
  ASSERT_TRUE(c.connect(peer.port()));
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_TRUE(c.rec.connected);
  EXPECT_NE(c.rec.socket, -1);
  EXPECT_EQ(c.option(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(c.option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(c.option(SOL_SOCKET, SO_RCVTIMEO), 10000);
  EXPECT_EQ(c.option(SOL_SOCKET, SO_SNDTIMEO), 10000);

  TcpClient_SetNagle(&c.rec, 1);
  EXPECT_EQ(c.option(IPPROTO_TCP, TCP_NODELAY), 0);
  TcpClient_SetReuseAddress(&c.rec, 1);
  EXPECT_EQ(c.option(SOL_SOCKET, SO_REUSEADDR), 1);
  TcpClient_SetReceiveBuffer(&c.rec, 32768);
  EXPECT_EQ(c.option(SOL_SOCKET, SO_RCVBUF), 32768);

  char local[16], remote[16];
  int32_t localPort = TcpClient_GetLocalAddress(&c.rec, local);
  EXPECT_STREQ(local, "127.0.0.1");
  EXPECT_GT(localPort, 0);
  EXPECT_EQ(TcpClient_GetPeerAddress(&c.rec, remote), peer.port());
  EXPECT_STREQ(remote, "127.0.0.1");

  TcpClient_Disconnect(&c.rec, 1);
  EXPECT_FALSE(c.rec.connected);
  EXPECT_EQ(c.rec.socket, -1);
  EXPECT_EQ(TcpClient_GetPeerAddress(&c.rec, remote), -1);
  EXPECT_EQ(message(), u"Connection closed.");
}

TEST(TcpClient, TimeoutSetters) {
  Peer peer([](SOCKET s) { readToEnd(s); });
  Client c;
  TcpClient_SetReceiveTimeout(&c.rec, 0);  // before a connect: the socket keeps its default
  TcpClient_SetSendTimeout(&c.rec, 1500);
  ASSERT_TRUE(c.connect(peer.port()));
  EXPECT_EQ(c.option(SOL_SOCKET, SO_RCVTIMEO), 0);
  EXPECT_EQ(c.option(SOL_SOCKET, SO_SNDTIMEO), 1500);
  TcpClient_SetReceiveTimeout(&c.rec, 300);  // connected: at once
  EXPECT_EQ(c.option(SOL_SOCKET, SO_RCVTIMEO), 300);
  TcpClient_SetSendTimeout(&c.rec, 0);
  EXPECT_EQ(c.option(SOL_SOCKET, SO_SNDTIMEO), 0);
  EXPECT_EQ(c.rec.receiveTimeout, 300u);
  EXPECT_EQ(c.rec.sendTimeout, 0u);
}

TEST(TcpClient, ConnectTimeoutArgument) {
  SOCKET listener = listenOnLoopback(5);  // the system completes the handshakes without an accept
  Client c;
  for (int32_t t : {0, -1}) {
    ASSERT_TRUE(c.connect(portOf(listener), "127.0.0.1", t));
    EXPECT_EQ(c.rec.connectTimeout, 10000u);
  }
  ASSERT_TRUE(c.connect(portOf(listener), "127.0.0.1", 2500));
  EXPECT_EQ(c.rec.connectTimeout, 2500u);
  // Connecting again drops the earlier connection itself and keeps the stored time-out.
  int32_t before = c.rec.socket;
  ASSERT_TRUE(c.connect(portOf(listener), "127.0.0.1", -1));
  EXPECT_EQ(c.rec.connectTimeout, 2500u);
  EXPECT_EQ(c.rec.socket, before);  // the closed descriptor was free again
  TcpClient_Disconnect(&c.rec, 0);
  closesocket(listener);
}

TEST(TcpClient, RefusedConnectFailsAtOnceAndKeepsSettings) {
  SOCKET holder = listenOnLoopback(-1);  // bound, not listening: connections are refused
  Client c;
  auto t = Clock::now();
  EXPECT_FALSE(c.connect(portOf(holder), "127.0.0.1", 5000));
  EXPECT_LT(msSince(t), 2000);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), u"Failed to connect.");
  EXPECT_EQ(c.rec.socket, -1);
  EXPECT_FALSE(c.rec.connected);
  EXPECT_STREQ(Utf8Str_CStr(&c.rec.host), "127.0.0.1");
  EXPECT_EQ(c.rec.port, portOf(holder));
  EXPECT_EQ(c.rec.connectTimeout, 5000u);
  closesocket(holder);
}

// A listener whose queue is full drops new attempts, so a connect to it stays
// pending; closing it and the sockets that filled its queue ends that.
struct FullListener {
  SOCKET listener = listenOnLoopback(0);
  std::vector<SOCKET> fillers;
  FullListener() {
    SOCKADDR_IN a = loopbackAddress(portOf(listener));
    for (int i = 0; i < 8; ++i) {
      SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      ULONG on = 1;
      ioctlsocket(s, FIONBIO, &on);
      connect(s, (SOCKADDR*)&a, sizeof(a));
      fillers.push_back(s);
      WSAPOLLFD p{s, POLLWRNORM, 0};
      if (WSAPoll(&p, 1, 200) == 0) break;  // this one is left pending: the queue is full
    }
  }
  ~FullListener() {
    for (SOCKET s : fillers) closesocket(s);
    closesocket(listener);
  }
  USHORT port() const { return portOf(listener); }
};

// A connect to a full listener runs the wait its whole (rounded) length.
TEST(TcpClient, ConnectWaitCountsWholeSeconds) {
  FullListener full;
  struct Case {
    int32_t timeout;
    long minMs, maxMs;
  } cases[] = {{500, 0, 400}, {999, 0, 700}, {1999, 900, 1800}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.timeout);
    Client c;
    auto t = Clock::now();
    EXPECT_FALSE(c.connect(full.port(), "127.0.0.1", k.timeout));
    long took = msSince(t);
    EXPECT_GE(took, k.minMs);
    EXPECT_LE(took, k.maxMs);
    EXPECT_EQ(message(), u"Failed to connect.");
    EXPECT_EQ(c.rec.socket, -1);
  }
}

// Plays a slow name server for one test (the platform's lookup fault) and, on
// the way out, waits (bounded) until every lookup the client gave up on has
// finished and freed what it found.
struct SlowNames {
  explicit SlowNames(DWORD delayMs) { Platform_SocketLookupFault(delayMs); }
  ~SlowNames() {
    Platform_SocketLookupFault(0);
    auto t = Clock::now();
    while (Platform_SocketLookupsAbandoned() > 0 && msSince(t) < 10000) sleepMs(10);
    EXPECT_EQ(Platform_SocketLookupsAbandoned(), 0);
  }
};

TEST(TcpClient, HungNameLookupEndsAtTheConnectTimeout) {
  SOCKET listener = listenOnLoopback(5);
  {
    SlowNames slow(2000);
    Client c;
    auto t = Clock::now();
    EXPECT_FALSE(c.connect(portOf(listener), "localhost", 300));
    long took = msSince(t);
    EXPECT_GE(took, 280);
    EXPECT_LT(took, 1000);
    EXPECT_EQ(Err_GetCode(), WSAETIMEDOUT);
    EXPECT_EQ(message(), u"Failed to connect.");
    EXPECT_EQ(c.rec.socket, -1);
    EXPECT_FALSE(c.rec.connected);
    EXPECT_EQ(c.rec.connectTimeout, 300u);

    // Numeric addresses never wait for the name server.
    t = Clock::now();
    EXPECT_TRUE(c.connect(portOf(listener), "127.0.0.1", 300));
    EXPECT_LT(msSince(t), 250);
  }
  // With the name server answering again, names connect as before.
  Client named;
  EXPECT_TRUE(named.connect(portOf(listener), "localhost", 2000));
  char peer[16] = {};
  EXPECT_EQ(TcpClient_GetPeerAddress(&named.rec, peer), portOf(listener));
  EXPECT_STREQ(peer, "127.0.0.1");
  closesocket(listener);
}

// The lookup and the connect wait share one deadline: what the lookup took is
// not waited again.
TEST(TcpClient, SlowLookupShortensTheConnectWait) {
  FullListener full;
  SlowNames slow(600);
  Client c;
  auto t = Clock::now();
  EXPECT_FALSE(c.connect(full.port(), "localhost", 1999));
  long took = msSince(t);
  EXPECT_GE(took, 550);
  EXPECT_LT(took, 1400);  // a wait of its own would end near 1600 ms
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), u"Failed to connect.");
}

TEST(TcpClient, HostResolutionFailures) {
  struct Case {
    const char* host;
    const char16_t* text;
  } cases[] = {{"::1", u"Invalid host."}, {"host..invalid", u"Host not found."}};
  for (const auto& k : cases) {
    Client c;
    EXPECT_FALSE(c.connect(80, k.host));
    EXPECT_EQ(Err_GetCode(), 1);
    EXPECT_EQ(message(), k.text) << k.host;
    EXPECT_EQ(c.rec.socket, -1);
    EXPECT_FALSE(c.rec.connected);
  }
}

TEST(TcpClient, ReadTimeoutIsCode10060AndReadingGoesOn) {
  Peer peer([](SOCKET s) {
    char go;
    if (recv(s, &go, 1, 0) == 1) sendAll(s, "abc");  // only once the client has timed out
    readToEnd(s);
  });
  Client c;
  ASSERT_TRUE(c.connect(peer.port()));
  TcpClient_SetReceiveTimeout(&c.rec, 300);
  char buf[8] = {};
  auto t = Clock::now();
  EXPECT_EQ(TcpClient_Read(&c.rec, buf, 8, 0), 0);
  EXPECT_GE(msSince(t), 250);
  EXPECT_EQ(Err_GetCode(), WSAETIMEDOUT);
  EXPECT_EQ(message(), u"Read timed out.");
  EXPECT_TRUE(c.rec.connected);

  // A successful read leaves the record as it was.
  ASSERT_EQ(TcpClient_Write(&c.rec, "g", 1), 1);
  TcpClient_SetReceiveTimeout(&c.rec, 3000);
  EXPECT_EQ(TcpClient_Read(&c.rec, buf, 8, 0), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(Err_GetCode(), WSAETIMEDOUT);
}

TEST(TcpClient, WaitAllTimeoutKeepsTheBytesUncounted) {
  Peer peer([](SOCKET s) {
    sendAll(s, std::string(40, 'q'));
    readToEnd(s);
  });
  Client c;
  ASSERT_TRUE(c.connect(peer.port()));
  TcpClient_SetReceiveTimeout(&c.rec, 300);
  char buf[100] = {};
  EXPECT_EQ(TcpClient_Read(&c.rec, buf, 100, 1), 0);
  EXPECT_EQ(message(), u"Read timed out.");
  EXPECT_EQ(std::string(buf, 40), std::string(40, 'q'));
  EXPECT_EQ(buf[40], 0);
}

TEST(TcpClient, PartialAndWaitAllReads) {
  Peer peer([](SOCKET s) {
    sendAll(s, "hello");
    char go;
    if (recv(s, &go, 1, 0) != 1) return;
    for (const char* part : {"0123456789", "abcdefghij", "ABCDEFGHIJ"}) {
      sendAll(s, part);
      sleepMs(50);
    }
    readToEnd(s);
  });
  Client c;
  ASSERT_TRUE(c.connect(peer.port()));
  Err_Set(0, nullptr, 0);
  char buf[64] = {};
  EXPECT_EQ(TcpClient_Read(&c.rec, buf, 64, 0), 5);  // what was waiting, not the length
  EXPECT_STREQ(buf, "hello");
  ASSERT_EQ(TcpClient_Write(&c.rec, "g", 1), 1);
  std::memset(buf, 0, sizeof(buf));
  EXPECT_EQ(TcpClient_Read(&c.rec, buf, 30, 1), 30);
  EXPECT_STREQ(buf, "0123456789abcdefghijABCDEFGHIJ");
  EXPECT_EQ(Err_GetCode(), 0);
}

// The cutter exchange: single-byte reads with a short time-out over a reply that
// arrives in pieces with pauses longer than the time-out.
TEST(TcpClient, SingleByteReadsAcrossPauses) {
  Peer peer([](SOCKET s) {
    for (const char* part : {"Cou", "nt 1\r\n", "Job Com", "plete\n"}) {
      sendAll(s, part);
      sleepMs(350);
    }
  });
  Client c;
  ASSERT_TRUE(c.connect(peer.port()));
  TcpClient_SetReceiveTimeout(&c.rec, 300);
  std::string got;
  int timeouts = 0;
  auto t = Clock::now();
  while (msSince(t) < 5000) {
    Err_Set(0, nullptr, 0);
    char ch;
    int32_t n = TcpClient_Read(&c.rec, &ch, 1, 0);
    if (n == 1) {
      got += ch;
      continue;
    }
    if (n == 0 && Err_GetCode() == WSAETIMEDOUT) {
      ++timeouts;
      continue;
    }
    break;  // the peer closed (0 without an error) or a failure
  }
  EXPECT_EQ(got, "Count 1\r\nJob Complete\n");
  EXPECT_GE(timeouts, 1);
  EXPECT_FALSE(c.rec.connected);
}

TEST(TcpClient, PeerCloseThenConnectionClosed) {
  Peer peer([](SOCKET s) { sendAll(s, "xyz"); });
  Client c;
  ASSERT_TRUE(c.connect(peer.port()));
  peer.join();  // the peer has sent and closed
  char buf[16] = {};
  EXPECT_EQ(TcpClient_Read(&c.rec, buf, 0, 0), 0);  // waits for a byte, takes none
  EXPECT_TRUE(c.rec.connected);
  EXPECT_EQ(TcpClient_Read(&c.rec, buf, 16, 0), 3);
  EXPECT_STREQ(buf, "xyz");
  EXPECT_TRUE(c.rec.connected);
  EXPECT_EQ(TcpClient_Read(&c.rec, buf, 16, 0), 0);
  EXPECT_FALSE(c.rec.connected);
  EXPECT_EQ(c.rec.socket, -1);
  EXPECT_EQ(TcpClient_Read(&c.rec, buf, 16, 0), -1);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), u"Connection closed.");
  for (int32_t r : {TcpClient_Write(&c.rec, "a", 1), TcpClient_Available(&c.rec)}) EXPECT_EQ(r, -1);
}

TEST(TcpClient, WaitAllReadEndsAtPeerClose) {
  Peer peer([](SOCKET s) { sendAll(s, "12345"); });
  Client c;
  ASSERT_TRUE(c.connect(peer.port()));
  char buf[16] = {};
  EXPECT_EQ(TcpClient_Read(&c.rec, buf, 16, 1), 5);
  EXPECT_FALSE(c.rec.connected);
}

TEST(TcpClient, WriteIsOneSendAndTimesOut) {
  std::string received;
  Peer peer([&](SOCKET s) { received = readToEnd(s); });
  {
    Client c;
    ASSERT_TRUE(c.connect(peer.port()));
    Err_Set(9, u"kept", -1);
    EXPECT_EQ(TcpClient_Write(&c.rec, "ping\r\n", 6), 6);
    EXPECT_EQ(Err_GetCode(), 9);
  }  // destroyed: the peer sees the end
  peer.join();
  EXPECT_EQ(received, "ping\r\n");

  // A peer that never reads: the send time-out ends a write with 0 and 10060.
  SOCKET listener = listenOnLoopback(5);
  Client c;
  TcpClient_SetSendTimeout(&c.rec, 200);
  ASSERT_TRUE(c.connect(portOf(listener)));
  TcpClient_SetSendBuffer(&c.rec, 16384);
  std::vector<char> block(1 << 20, 'w');
  int32_t w = 1;
  for (int i = 0; i < 200 && w > 0; ++i) w = TcpClient_Write(&c.rec, block.data(), (int32_t)block.size());
  EXPECT_EQ(w, 0);
  EXPECT_EQ(Err_GetCode(), WSAETIMEDOUT);
  EXPECT_EQ(message(), u"Write timed out.");
  EXPECT_TRUE(c.rec.connected);
  TcpClient_Disconnect(&c.rec, 0);
  closesocket(listener);
}

// ---- the pace of writes and of reads that wait for their whole length -------

// A reader that takes up to `morsel` bytes, then pauses `pauseMs`, until the
// connection ends, it is told to stop, or 20 s have passed. A receive buffer
// above 0 is set on the listener, so that the connection it accepts has it.
class SlowReader {
 public:
  enum End { reading, closed, reset };

  SlowReader(int morsel, int pauseMs, int receiveBuffer) : listener_(listenOnLoopback(1)) {
    if (receiveBuffer > 0)
      setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, (const char*)&receiveBuffer, sizeof(receiveBuffer));
    thread_ = std::thread([this, morsel, pauseMs] {
      SOCKET s = support::winsock::acceptWithin(listener_, 5000);
      if (s == INVALID_SOCKET) return;
      support::winsock::setReceiveTimeout(s, 200);  // so that a stop is seen
      std::vector<char> buf((size_t)morsel);
      auto until = Clock::now() + std::chrono::seconds(20);
      while (!stop_ && Clock::now() < until) {
        int r = recv(s, buf.data(), morsel, 0);
        if (r == 0 || (r < 0 && WSAGetLastError() != WSAETIMEDOUT)) {
          end_ = r == 0 ? closed : reset;
          break;
        }
        if (r > 0) taken_ += r;
        sleepMs(pauseMs);
      }
      closesocket(s);
    });
  }
  // How the connection has ended, waiting for that up to `ms`.
  End endWithin(int ms) {
    auto t = Clock::now();
    while (end_ == reading && msSince(t) < ms) sleepMs(10);
    return end_;
  }
  ~SlowReader() {
    stop_ = true;
    thread_.join();
    closesocket(listener_);
  }
  USHORT port() const { return portOf(listener_); }
  int64_t taken() const { return taken_; }

 private:
  SOCKET listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> taken_{0};
  std::atomic<End> end_{reading};
  std::thread thread_;
};

// A reader that takes a morsel now and then, each within the send time-out,
// holds the writer about one time-out, not one per morsel: whether the caller
// hands over everything in one write or a little in each of many, the write
// fails as a write time-out. Letting go of the connection then resets it,
// gracefully asked or not, rather than leaving the system to feed the reader
// what is queued. (At the reader's rate the megabyte would take minutes.)
TEST(TcpClient, WritesToATricklingReaderFailAtThePace) {
  struct Case {
    const char* name;
    size_t piece;
    bool writtenOnAnotherThread;  // and let go of on this one
  } cases[] = {{"one large write", 1 << 20, false},
               {"many small writes", 100, false},
               {"let go of by another thread", 1 << 20, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SlowReader reader(256, 100, 1);
    Client c;
    TcpClient_SetSendTimeout(&c.rec, 1000);
    ASSERT_TRUE(c.connect(reader.port()));
    TcpClient_SetSendBuffer(&c.rec, 1);
    std::vector<char> piece(k.piece, 'w');
    int32_t w = 1;
    int32_t code = 0;
    std::u16string text;
    long took = 0;
    auto write = [&] {
      Err_Set(0, nullptr, 0);
      int64_t sent = 0;
      auto t = Clock::now();
      while (w > 0 && sent < (1 << 20) && msSince(t) < 10000) {
        w = TcpClient_Write(&c.rec, piece.data(), (int32_t)piece.size());
        if (w > 0) sent += w;
      }
      took = msSince(t);
      code = Err_GetCode();
      text = message();
    };
    if (k.writtenOnAnotherThread)
      std::thread(write).join();
    else
      write();
    EXPECT_EQ(w, 0);
    EXPECT_EQ(code, WSAETIMEDOUT);
    EXPECT_EQ(text, u"Write timed out.");
    EXPECT_LT(took, 4000);
    EXPECT_TRUE(c.rec.connected);
    TcpClient_Disconnect(&c.rec, 1);
    EXPECT_EQ(reader.endWithin(3000), SlowReader::reset);
  }
}

// How a server's procedure's write to its connection ended: the last
// write's result and how long the procedure wrote.
std::atomic<int32_t> g_procedureResult{1};
std::atomic<long> g_procedureMs{-1};

// Writes a megabyte the usual way, until it has gone or a write gives less
// than a byte (for 10 s at the most).
void writeAMegabyte(TCPSERVER_*, TCPCLIENT_* c, uint32_t*) {
  TcpClient_SetSendBuffer(c, 1);
  std::vector<char> data(1 << 20, 'm');
  auto t = Clock::now();
  int32_t w = 1;
  for (int64_t sent = 0; sent < (int64_t)data.size() && msSince(t) < 10000; sent += w) {
    w = TcpClient_Write(c, data.data() + sent, (int32_t)(data.size() - sent));
    if (w < 1) break;
  }
  g_procedureMs = msSince(t);
  g_procedureResult = w;
}

// A server's procedure writing to a client that takes a morsel now and then
// is let go after about one send time-out, and the server's closing of the
// connection then resets it, so that the client is not fed the rest.
TEST(TcpClient, AServersProcedureIsNotHeldByATricklingClient) {
  TCPSERVER_ srv;
  TcpServer_Init(&srv);
  TcpServer_SetBindAddress(&srv, "127.0.0.1");
  TcpServer_SetHandler(&srv, writeAMegabyte);
  TcpServer_SetWorkers(&srv, 1, 2);
  srv.sendTimeout = 1000;
  ASSERT_TRUE(TcpServer_Start(&srv));
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  int small = 1;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char*)&small, sizeof(small));
  SOCKADDR_IN to = loopbackAddress(portOf((SOCKET)(intptr_t)srv.listenSocket));
  ASSERT_EQ(connect(s, (SOCKADDR*)&to, sizeof(to)), 0);
  support::winsock::setReceiveTimeout(s, 200);
  bool reset = false;
  char morsel[256];
  auto t = Clock::now();
  while (msSince(t) < 15000) {
    int r = recv(s, morsel, sizeof(morsel), 0);
    if (r == 0 || (r < 0 && WSAGetLastError() != WSAETIMEDOUT)) {
      reset = r < 0;
      break;
    }
    if (r > 0) sleepMs(100);
  }
  long took = msSince(t);
  closesocket(s);
  TcpServer_Stop(&srv);
  TcpServer_Destroy(&srv);
  EXPECT_EQ(g_procedureResult.load(), 0);
  EXPECT_LT(g_procedureMs.load(), 4000);
  EXPECT_TRUE(reset);
  EXPECT_LT(took, 6000);
}

// A caller may go on writing after a time-out, as the FTP data channel does
// under a pace of its own: every count it was given is what went, so the
// peer gets each byte once and in order; a write after a time-out waits a
// whole period again instead of failing at once, so the caller does not spin.
TEST(TcpClient, WritingOnAfterTimeOutsLosesAndRepeatsNothing) {
  std::string data(1 << 20, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i % 251);
  SOCKET listener = listenOnLoopback(1);
  int buffer = 16384;  // taken by the connection it accepts
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, (const char*)&buffer, sizeof(buffer));
  std::string received;
  std::thread reader([&] {
    SOCKET s = support::winsock::acceptWithin(listener, 5000);
    if (s == INVALID_SOCKET) return;
    sleepMs(1500);  // three send time-outs without taking a byte
    received = readToEnd(s);
    closesocket(s);
  });
  Client c;
  TcpClient_SetSendTimeout(&c.rec, 500);
  ASSERT_TRUE(c.connect(portOf(listener)));
  TcpClient_SetSendBuffer(&c.rec, 16384);
  int64_t sent = 0;
  int calls = 0, timeouts = 0;
  auto t = Clock::now();
  while (sent < (int64_t)data.size() && msSince(t) < 10000) {
    ++calls;
    int32_t w = TcpClient_Write(&c.rec, data.data() + sent, (int32_t)(data.size() - sent));
    if (w < 0) break;
    if (w == 0) {
      ++timeouts;
      EXPECT_EQ(message(), u"Write timed out.");
    }
    sent += w;
  }
  EXPECT_EQ(sent, (int64_t)data.size());
  EXPECT_GE(timeouts, 1);
  EXPECT_LT(calls, 20);
  TcpClient_Disconnect(&c.rec, 1);  // the last write kept the pace: closed in order
  reader.join();
  closesocket(listener);
  EXPECT_TRUE(received == data) << received.size() << " bytes received";
}

// The pace asks for a few kilobytes per time-out, not for everything in one:
// a reader that keeps up is written to for as long as it takes, in large
// writes and in small ones, over many time-outs.
TEST(TcpClient, WritesToASteadyReaderGoOnPastTheTimeOut) {
  for (size_t piece : {size_t(64 << 10), size_t(1024)}) {
    SCOPED_TRACE(piece);
    SlowReader reader(8192, 50, 16384);
    Client c;
    TcpClient_SetSendTimeout(&c.rec, 1000);
    ASSERT_TRUE(c.connect(reader.port()));
    TcpClient_SetSendBuffer(&c.rec, 16384);
    std::vector<char> data(piece, 's');
    const int64_t total = 512 << 10;
    int64_t sent = 0;
    auto t = Clock::now();
    while (sent < total && msSince(t) < 15000) {
      int32_t w = TcpClient_Write(&c.rec, data.data(), (int32_t)data.size());
      ASSERT_EQ(w, (int32_t)data.size()) << "after " << sent << " bytes: " << messageText();
      sent += w;
    }
    EXPECT_EQ(sent, total);
    EXPECT_GT(msSince(t), 1500);  // past the time-out
    EXPECT_TRUE(c.rec.connected);
  }
}

// A read that waits for its whole length from a peer that sends a byte now
// and then, each within the receive time-out, ends about one time-out later
// as a read time-out (the connection stays, as after any read time-out):
// one read, and one read into a stream. (The trickle would last 20 s.)
TEST(TcpClient, WaitAllReadsOfATrickleFailAtThePace) {
  for (bool toStream : {false, true}) {
    SCOPED_TRACE(toStream ? "into a stream" : "one read");
    std::atomic<bool> done{false};
    Peer peer([&](SOCKET s) {
      for (int i = 0; i < 200 && !done; ++i) {
        if (send(s, "t", 1, 0) != 1) return;
        sleepMs(100);
      }
    });
    Client c;
    ASSERT_TRUE(c.connect(peer.port()));
    TcpClient_SetReceiveTimeout(&c.rec, 600);
    Err_Set(0, nullptr, 0);
    char buf[100];
    MEM_STREAM_ mem;
    MemStream_Init(&mem.stream);
    auto t = Clock::now();
    int64_t r = toStream ? TcpClient_ReadToStream(&c.rec, &mem.stream, 100, 1) : TcpClient_Read(&c.rec, buf, 100, 1);
    long took = msSince(t);
    done = true;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Err_GetCode(), WSAETIMEDOUT);
    EXPECT_EQ(message(), u"Read timed out.");
    EXPECT_LT(took, 2000);
    EXPECT_TRUE(c.rec.connected);
    mem.stream.procs.close(&mem.stream);
  }
}

// A memory stream's own write, after a pause longer than the receive
// time-out of the test that uses it.
int32_t (*g_memWrite)(STREAM_*, const void*, int32_t) = nullptr;
int32_t slowWrite(STREAM_* s, const void* bytes, int32_t count) {
  sleepMs(900);
  return g_memWrite(s, bytes, count);
}

// A sender that keeps up is read from over many time-outs, and a stream that
// takes its time with each piece costs the sender nothing.
TEST(TcpClient, WaitAllReadsOfASteadySenderGoOn) {
  const std::string piece(8192, 'r');
  Peer peer([&](SOCKET s) {
    for (int i = 0; i < 9; ++i) {
      sendAll(s, piece);
      sleepMs(300);
    }
    readToEnd(s);
  });
  Client c;
  ASSERT_TRUE(c.connect(peer.port()));
  TcpClient_SetReceiveTimeout(&c.rec, 800);
  char buf[4 * 8192];
  auto t = Clock::now();
  EXPECT_EQ(TcpClient_Read(&c.rec, buf, (int32_t)sizeof(buf), 1), (int32_t)sizeof(buf)) << messageText();
  MEM_STREAM_ mem;
  MemStream_Init(&mem.stream);
  StreamProcs procs = mem.stream.procs;
  g_memWrite = procs.write;
  mem.stream.procs.write = slowWrite;
  EXPECT_EQ(TcpClient_ReadToStream(&c.rec, &mem.stream, 5 * 8192, 1), 5 * 8192) << messageText();
  EXPECT_GT(msSince(t), 1700);
  EXPECT_EQ(mem.data.size, 5 * 8192);
  mem.stream.procs = procs;
  mem.stream.procs.close(&mem.stream);
}

TEST(TcpClient, StreamTransfers) {
  std::string payload(40000, 0);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = (char)(i * 7 + 3);
  std::string echoed;
  Peer peer([&](SOCKET s) {
    sendAll(s, payload);
    echoed = readToEnd(s);
  });
  Client c;
  ASSERT_TRUE(c.connect(peer.port()));
  ASSERT_TRUE(c.waitAvailable((int32_t)payload.size()));

  MEM_STREAM_ mem;
  MemStream_Init(&mem.stream);
  // Without wait-all one call moves at most one buffer.
  EXPECT_EQ(TcpClient_ReadToStream(&c.rec, &mem.stream, 40000, 0), TCPCLIENT_STREAM_CHUNK);
  EXPECT_EQ(TcpClient_ReadToStream(&c.rec, &mem.stream, 40000 - TCPCLIENT_STREAM_CHUNK, 1),
            40000 - TCPCLIENT_STREAM_CHUNK);
  ASSERT_EQ(mem.data.size, 40000);
  EXPECT_EQ(std::memcmp(mem.data.buffer, payload.data(), payload.size()), 0);
  EXPECT_EQ(TcpClient_ReadToStream(&c.rec, &mem.stream, 0, 1), 0);

  BUF_STREAM_ src;
  BufStream_Init(&src.stream, payload.data(), (int64_t)payload.size());
  EXPECT_EQ(TcpClient_WriteFromStream(&c.rec, &src.stream, 40000), 40000);
  // A stream shorter than the count asked for.
  EXPECT_EQ(TcpClient_WriteFromStream(&c.rec, &src.stream, 10), -1);
  EXPECT_EQ(message(), u"Failed to read data from stream.");
  TcpClient_Disconnect(&c.rec, 1);
  peer.join();
  EXPECT_EQ(echoed, payload);
  mem.stream.procs.close(&mem.stream);
  src.stream.procs.close(&src.stream);
}

int32_t refuseWrite(STREAM_*, const void*, int32_t count) { return count - 1; }

TEST(TcpClient, StreamThatRefusesBytes) {
  Peer peer([](SOCKET s) { sendAll(s, "data"); });
  Client c;
  ASSERT_TRUE(c.connect(peer.port()));
  MEM_STREAM_ mem;
  MemStream_Init(&mem.stream);
  StreamProcs procs = mem.stream.procs;
  mem.stream.procs.write = refuseWrite;
  EXPECT_EQ(TcpClient_ReadToStream(&c.rec, &mem.stream, 4, 1), -1);
  EXPECT_EQ(message(), u"Failed to write data into stream.");
  mem.stream.procs = procs;
  mem.stream.procs.close(&mem.stream);

  TCPCLIENT_ idle;
  TcpClient_Init(&idle);
  EXPECT_EQ(TcpClient_ReadToStream(&idle, &mem.stream, 4, 1), -1);
  EXPECT_EQ(TcpClient_WriteFromStream(&idle, &mem.stream, 4), -1);
  EXPECT_EQ(message(), u"Connection closed.");
  TcpClient_Destroy(&idle);
}

TEST(TcpClient, DiscardInputDropsWhatIsWaiting) {
  Peer peer([](SOCKET s) {
    sendAll(s, std::string(3000, 'd'));
    readToEnd(s);
  });
  Client c;
  ASSERT_TRUE(c.connect(peer.port()));
  ASSERT_TRUE(c.waitAvailable(3000));
  TcpClient_DiscardInput(&c.rec);
  EXPECT_EQ(TcpClient_Available(&c.rec), 0);
}

TEST(TcpClient, AdoptsAnAcceptedSocket) {
  SOCKET listener = listenOnLoopback(5);
  std::thread dialer([port = portOf(listener)] {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKADDR_IN a = loopbackAddress(port);
    if (connect(s, (SOCKADDR*)&a, sizeof(a)) == 0) {
      sendAll(s, "hi");
      readToEnd(s);
    }
    closesocket(s);
  });
  WSAPOLLFD p{listener, POLLRDNORM, 0};
  ASSERT_EQ(WSAPoll(&p, 1, 5000), 1);
  Client server;
  server.rec.socket = (int32_t)accept(listener, nullptr, nullptr);
  server.rec.receiveTimeout = 2000;
  EXPECT_TRUE(TcpClient_Connect(&server.rec, 0));
  EXPECT_TRUE(server.rec.connected);
  EXPECT_EQ(server.option(SOL_SOCKET, SO_RCVTIMEO), 2000);
  char buf[4] = {};
  EXPECT_EQ(TcpClient_Read(&server.rec, buf, 2, 1), 2);
  EXPECT_STREQ(buf, "hi");
  TcpClient_Disconnect(&server.rec, 0);
  dialer.join();
  closesocket(listener);

  // Nothing to adopt: the socket error is recorded and no connection claimed.
  Client none;
  EXPECT_FALSE(TcpClient_Connect(&none.rec, 0));
  EXPECT_EQ(Err_GetCode(), WSAENOTSOCK);
  EXPECT_FALSE(none.rec.connected);
}

TEST(SocketUtil, LastErrorTexts) {
  WSASetLastError(WSAECONNREFUSED);
  Socket_SetLastError();
  EXPECT_EQ(Err_GetCode(), WSAECONNREFUSED);
  EXPECT_EQ(message(), u"No connection could be made because the target machine actively refused it.\r\n");
  WSASetLastError(12345);
  Socket_SetLastError();
  EXPECT_EQ(Err_GetCode(), 12345);
  EXPECT_EQ(message(), u"Unknown WinSock Error.");
}

TEST(SocketUtil, ParseAddress) {
  uint32_t a = 0xDEADBEEF;
  EXPECT_TRUE(Socket_ParseAddress("192.168.1.20", &a));
  EXPECT_EQ(a, htonl(0xc0a80114));
  for (const char* bad : {"", "localhost", "1.2.3.999", (const char*)nullptr}) {
    uint32_t b = 0xDEADBEEF;
    EXPECT_FALSE(Socket_ParseAddress(bad, &b)) << (bad ? bad : "(null)");
    EXPECT_EQ(b, 0xDEADBEEFu);
  }
  // Only the first 65 bytes are looked at.
  std::string longText = "1.2.3.4" + std::string(70, ' ');
  EXPECT_FALSE(Socket_ParseAddress(longText.c_str(), &a));
}

}  // namespace
