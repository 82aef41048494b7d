// The TCP server on loopback: its settings, serving many short and abruptly ended
// connections, single-use workers, and a stop that leaves no thread or socket
// behind. Every wait is bounded.
#include "vessa/net/tcpserver.h"

#include "vessa/core/error.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/http/message.h"
#include "vessa/net/http/server.h"

#include "platform/errors.h"
#include "platform/socket.h"

#include "support/clock.h"
#include "support/loopback_winsock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::Clock;
using support::msSince;
using support::sleepMs;

size_t countEntries(const char* dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}
size_t threadCount() { return countEntries("/proc/self/task"); }
size_t fdCount() { return countEntries("/proc/self/fd"); }

// Waits (bounded) until the process is back to `n` threads: a joined thread may
// take a moment to vanish from /proc.
bool threadsBackTo(size_t n, long ms = 3000) {
  auto t = Clock::now();
  while (msSince(t) < ms) {
    if (threadCount() <= n) return true;
    sleepMs(5);
  }
  return false;
}

bool waitFor(const std::atomic<int>& v, int want) {
  auto t = Clock::now();
  while (msSince(t) < 5000) {
    if (v.load() >= want) return true;
    sleepMs(2);
  }
  return false;
}

struct Server {
  TCPSERVER_ rec;
  explicit Server(TcpServerHandlerProc handler, int32_t initial = 10, int32_t maximum = 100) {
    TcpServer_Init(&rec);
    TcpServer_SetBindAddress(&rec, "127.0.0.1");
    TcpServer_SetHandler(&rec, handler);
    TcpServer_SetWorkers(&rec, initial, maximum);
  }
  ~Server() { TcpServer_Destroy(&rec); }
  bool start() { return TcpServer_Start(&rec) != 0; }
  USHORT port() const { return support::winsock::portOf((SOCKET)(intptr_t)rec.listenSocket); }
};

struct Client {
  TCPCLIENT_ rec;
  Client() { TcpClient_Init(&rec); }
  ~Client() { TcpClient_Destroy(&rec); }
  bool connect(USHORT port) {
    TcpClient_SetHost(&rec, "127.0.0.1");
    TcpClient_SetPort(&rec, port);
    TcpClient_SetReceiveTimeout(&rec, 5000);
    return TcpClient_Connect(&rec, 3000) != 0;
  }
  bool send(const std::string& s) { return TcpClient_Write(&rec, s.data(), (int32_t)s.size()) == (int32_t)s.size(); }
  std::string readAll() {
    std::string out;
    char buf[512];
    int32_t n;
    while ((n = TcpClient_Read(&rec, buf, sizeof(buf), 0)) > 0) out.append(buf, (size_t)n);
    return out;
  }
};

// Echoes one line back, then ends the connection.
void echoLine(TCPSERVER_*, TCPCLIENT_* c, uint32_t*) {
  std::string line;
  char ch;
  while (TcpClient_Read(c, &ch, 1, 1) == 1) {
    line += ch;
    if (ch == '\n') break;
  }
  TcpClient_Write(c, line.data(), (int32_t)line.size());
}

TEST(TcpServer, InitAndSettings) {
  TCPSERVER_ s;
  std::memset(&s, 0x5A, sizeof(s));
  TcpServer_Init(&s);
  EXPECT_EQ(s.listenSocket, -1);
  EXPECT_EQ(s.state, (uint32_t)TCPSERVER_STOPPED);
  EXPECT_STREQ(Utf8Str_CStr(&s.bindAddress), "0.0.0.0");
  EXPECT_EQ(s.port, 0u);
  EXPECT_EQ(s.receiveTimeout, 10000u);
  EXPECT_EQ(s.sendTimeout, 10000u);
  EXPECT_EQ(s.initialWorkers, 10);
  EXPECT_EQ(s.maxConnections, 100);
  EXPECT_EQ(s.slots, nullptr);
  EXPECT_EQ(s.handler, nullptr);

  struct Case {
    int32_t initial, maximum, wantInitial, wantMaximum;
  } cases[] = {{0, 5, 1, 5}, {20, 5, 20, 20}, {3, 50, 3, 50}, {-2, -5, -2, -2}};
  for (const Case& c : cases) {
    TcpServer_SetWorkers(&s, c.initial, c.maximum);
    EXPECT_EQ(s.initialWorkers, c.wantInitial) << c.initial << "," << c.maximum;
    EXPECT_EQ(s.maxConnections, c.wantMaximum) << c.initial << "," << c.maximum;
  }

  TcpServer_SetPort(&s, 0x12345);
  TCPSERVER_ t;
  TcpServer_InitMove(&t, &s);
  EXPECT_EQ(t.port, 0x12345u);
  EXPECT_STREQ(Utf8Str_CStr(&t.bindAddress), "0.0.0.0");
  EXPECT_EQ(s.port, 0u);
  EXPECT_EQ(s.initialWorkers, 10);
  TcpServer_Stop(&s);  // stopped: nothing happens
  EXPECT_EQ(s.state, (uint32_t)TCPSERVER_STOPPED);
  TcpServer_Destroy(&s);
  TcpServer_Destroy(&t);
  EXPECT_EQ(t.bindAddress, nullptr);
}

TEST(TcpServer, RunningServerKeepsItsSettingsAndRefusesASecondStart) {
  Server srv(echoLine, 2, 4);
  ASSERT_TRUE(srv.start());
  USHORT port = srv.port();
  EXPECT_EQ(srv.rec.state, (uint32_t)TCPSERVER_RUNNING);

  Err_Set(0, nullptr, 0);
  TcpServer_SetPort(&srv.rec, 1234);
  TcpServer_SetWorkers(&srv.rec, 7, 9);
  TcpServer_SetHandler(&srv.rec, nullptr);
  TcpServer_SetBindAddress(&srv.rec, "127.0.0.2");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(srv.rec.port, 0u);
  EXPECT_EQ(srv.rec.initialWorkers, 2);
  EXPECT_EQ(srv.rec.maxConnections, 4);
  EXPECT_EQ(srv.rec.handler, &echoLine);
  EXPECT_STREQ(Utf8Str_CStr(&srv.rec.bindAddress), "127.0.0.2");

  EXPECT_FALSE(srv.start());
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(std::u16string(Err_GetMessage()), u"Server is already running.");

  // Still serving where it was bound.
  Client c;
  ASSERT_TRUE(c.connect(port));
  ASSERT_TRUE(c.send("hello\n"));
  EXPECT_EQ(c.readAll(), "hello\n");

  // Stopped, it starts again with the new address.
  TcpServer_Stop(&srv.rec);
  EXPECT_EQ(srv.rec.slots, nullptr);
  EXPECT_EQ(srv.rec.listenSocket, -1);
  TcpServer_SetBindAddress(&srv.rec, "127.0.0.1");
  ASSERT_TRUE(srv.start());
  Client d;
  ASSERT_TRUE(d.connect(srv.port()));
  ASSERT_TRUE(d.send("again\n"));
  EXPECT_EQ(d.readAll(), "again\n");
}

TEST(TcpServer, FailedStartsReportAndCloseTheirSocket) {
  size_t fds = fdCount();
  // A host name is not a bind address: the start fails instead of opening every
  // interface.
  {
    Server srv(echoLine);
    TcpServer_SetBindAddress(&srv.rec, "localhost");
    Err_Set(0, nullptr, 0);
    EXPECT_FALSE(srv.start());
    EXPECT_EQ(Err_GetCode(), WSAEADDRNOTAVAIL);
    EXPECT_EQ(srv.rec.state, (uint32_t)TCPSERVER_STOPPED);
    EXPECT_EQ(srv.rec.listenSocket, -1);
    EXPECT_EQ(srv.rec.slots, nullptr);
  }
  // A port already taken: the bind's error.
  {
    Server first(echoLine, 1, 1);
    ASSERT_TRUE(first.start());
    Server second(echoLine, 1, 1);
    TcpServer_SetPort(&second.rec, first.port());
    Err_Set(0, nullptr, 0);
    EXPECT_FALSE(second.start());
    EXPECT_EQ(Err_GetCode(), WSAEADDRINUSE);
    EXPECT_EQ(second.rec.listenSocket, -1);
    EXPECT_EQ(second.rec.state, (uint32_t)TCPSERVER_STOPPED);
  }
  EXPECT_EQ(fdCount(), fds);
}

// Many short connections from several threads at once, among them clients that
// vanish before sending or reset mid-line; the server serves every complete one
// and stops with no thread and no descriptor left.
TEST(TcpServer, ManyShortAndAbruptConnections) {
  size_t threads = threadCount();
  size_t fds = fdCount();
  {
    Server srv(echoLine, 4, 40);
    ASSERT_TRUE(srv.start());
    USHORT port = srv.port();
    std::atomic<int> ok{0}, bad{0};
    std::vector<std::thread> clients;
    auto start = Clock::now();
    for (int t = 0; t < 8; ++t) {
      clients.emplace_back([&, t] {
        for (int i = 0; i < 40 && msSince(start) < 20000; ++i) {
          Client c;
          if (!c.connect(port)) {
            ++bad;
            continue;
          }
          switch ((t + i) % 4) {
            case 0:  // gone at once
              TcpClient_Disconnect(&c.rec, 0);
              break;
            case 1: {  // half a line, then a reset
              c.send("partial");
              LINGER l{1, 0};
              setsockopt((SOCKET)(intptr_t)c.rec.socket, SOL_SOCKET, SO_LINGER, (const char*)&l, sizeof(l));
              TcpClient_Disconnect(&c.rec, 0);
              break;
            }
            default: {
              std::string line = "line " + std::to_string(t) + "/" + std::to_string(i) + "\n";
              if (c.send(line) && c.readAll() == line) ++ok;
              else ++bad;
            }
          }
        }
      });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(ok.load(), 8 * 40 / 2);
    // A worker leaves the busy count just after its client saw the close.
    auto t = Clock::now();
    while (srv.rec.busy != 0 && msSince(t) < 3000) sleepMs(2);
    EXPECT_EQ(srv.rec.busy, 0);
    TcpServer_Stop(&srv.rec);
    EXPECT_EQ(srv.rec.state, (uint32_t)TCPSERVER_STOPPED);
  }
  EXPECT_TRUE(threadsBackTo(threads));
  EXPECT_EQ(fdCount(), fds);
}

// The accepted connection is adopted with the server's time-outs, whatever the
// handler did to them on an earlier connection; the user words stay with an
// initial worker.
std::atomic<int> g_served{0};
std::atomic<uint32_t> g_seenTimeout{0};
std::atomic<uint32_t> g_seenUser{0};
void userDataHandler(TCPSERVER_*, TCPCLIENT_* c, uint32_t* user) {
  g_seenTimeout = c->receiveTimeout;
  g_seenUser = user[0];
  int v = -1, len = sizeof(v);
  getsockopt((SOCKET)(intptr_t)c->socket, SOL_SOCKET, SO_RCVTIMEO, (char*)&v, &len);
  if (v != 10000 || !c->connected) g_seenTimeout = 0;
  TcpClient_SetReceiveTimeout(c, 1234);
  user[0] += 1;
  user[1] = 0xABCD;
  ++g_served;
}

TEST(TcpServer, UserDataStaysAndTimeoutsAreRestored) {
  g_served = 0;
  Server srv(userDataHandler, 1, 1);
  ASSERT_TRUE(srv.start());
  for (uint32_t i = 0; i < 3; ++i) {
    Client c;
    ASSERT_TRUE(c.connect(srv.port()));
    EXPECT_EQ(c.readAll(), "");  // the worker closes after the handler
    ASSERT_TRUE(waitFor(g_served, (int)i + 1));
    EXPECT_EQ(g_seenUser.load(), i);
    EXPECT_EQ(g_seenTimeout.load(), 10000u);
  }
  EXPECT_EQ(srv.rec.slots[0].userData[1], 0xABCDu);
}

// Handlers that block until released, counting how many run at once.
std::atomic<int> g_inside{0};
std::atomic<bool> g_release{false};
void blockingHandler(TCPSERVER_*, TCPCLIENT_* c, uint32_t*) {
  ++g_inside;
  auto t = Clock::now();
  while (!g_release && msSince(t) < 8000) sleepMs(2);
  TcpClient_Write(c, "x", 1);
  --g_inside;
}

TEST(TcpServer, WorkerLimits) {
  // One worker, maximum 1: no single-use worker, so a second client waits.
  {
    g_inside = 0;
    g_release = false;
    Server srv(blockingHandler, 1, 1);
    ASSERT_TRUE(srv.start());
    Client a, b;
    ASSERT_TRUE(a.connect(srv.port()));
    ASSERT_TRUE(waitFor(g_inside, 1));
    ASSERT_TRUE(b.connect(srv.port()));  // completes in the backlog
    sleepMs(200);
    EXPECT_EQ(g_inside.load(), 1);
    g_release = true;
    EXPECT_EQ(a.readAll(), "x");
    EXPECT_EQ(b.readAll(), "x");
  }
  // Two workers, maximum 6: accepts that leave at most one waiting start more,
  // so five clients are served at the same time.
  {
    g_inside = 0;
    g_release = false;
    size_t threads = threadCount();
    Server srv(blockingHandler, 2, 6);
    ASSERT_TRUE(srv.start());
    std::vector<Client> clients(5);
    for (auto& c : clients) ASSERT_TRUE(c.connect(srv.port()));
    EXPECT_TRUE(waitFor(g_inside, 5));
    g_release = true;
    for (auto& c : clients) EXPECT_EQ(c.readAll(), "x");
    TcpServer_Stop(&srv.rec);
    EXPECT_TRUE(threadsBackTo(threads));
  }
  // More clients than the maximum: never more than the maximum are served at
  // once (no worker is left waiting in accept to take one more); the others
  // wait in the listen queue and are served once workers are free.
  for (int maximum : {3, 4, 6}) {
    g_inside = 0;
    g_release = false;
    Server srv(blockingHandler, 2, maximum);
    ASSERT_TRUE(srv.start());
    std::vector<Client> clients(maximum + 2);
    for (auto& c : clients) ASSERT_TRUE(c.connect(srv.port()));
    EXPECT_TRUE(waitFor(g_inside, maximum)) << maximum;
    sleepMs(200);
    EXPECT_EQ(g_inside.load(), maximum) << maximum;
    EXPECT_LE(srv.rec.busy, maximum) << maximum;
    g_release = true;
    for (auto& c : clients) EXPECT_EQ(c.readAll(), "x") << maximum;
  }
}

// A handler blocked in a read, on an initial or a single-use worker, is woken
// by stop, which returns promptly and leaves nothing running.
std::atomic<int> g_reading{0};
std::atomic<int> g_readResults{0};
void readingHandler(TCPSERVER_*, TCPCLIENT_* c, uint32_t*) {
  TcpClient_SetReceiveTimeout(c, 30000);
  ++g_reading;
  char buf[16];
  if (TcpClient_Read(c, buf, sizeof(buf), 1) <= 0) ++g_readResults;
}

TEST(TcpServer, StopWakesBlockedHandlers) {
  g_reading = 0;
  g_readResults = 0;
  size_t threads = threadCount();
  size_t fds = fdCount();
  {
    Server srv(readingHandler, 1, 8);
    ASSERT_TRUE(srv.start());
    std::vector<Client> clients(4);
    for (auto& c : clients) ASSERT_TRUE(c.connect(srv.port()));
    ASSERT_TRUE(waitFor(g_reading, 4));
    auto t = Clock::now();
    TcpServer_Stop(&srv.rec);
    EXPECT_LT(msSince(t), 3000);
    EXPECT_EQ(g_readResults.load(), 4);
    for (auto& c : clients) EXPECT_EQ(c.readAll(), "");
  }
  EXPECT_TRUE(threadsBackTo(threads));
  EXPECT_EQ(fdCount(), fds);
}

// Sessions that end in every way a session can: the peer closes, the handler
// returns at once, the handler fails (a read times out and leaves an error in
// the thread's record), the handler closes the connection itself. The first
// byte a client sends says which; 'h' holds the worker until released.
std::atomic<int> g_ended{0};
std::atomic<int> g_dirtyRecord{0};
std::atomic<int> g_arrived{0};
std::atomic<int> g_together{1};
std::atomic<int> g_wordsLeftOver{0};
void endingHandler(TCPSERVER_*, TCPCLIENT_* c, uint32_t* user) {
  // Each connection starts with a clear error record, whatever the last one
  // on the same worker left in it.
  if (Err_GetCode() != 0) ++g_dirtyRecord;
  char how = 0;
  char b[16];
  if (TcpClient_Read(c, &how, 1, 1) == 1) {
    if (how != 'h') {
      // Sessions that are to overlap wait for each other before they end.
      ++g_arrived;
      auto t = Clock::now();
      while (g_arrived < g_together && msSince(t) < 5000) sleepMs(2);
      // Words an initial worker keeps; an extra one starts each connection
      // with them zeroed, as a new worker would.
      if (user[0] != 0) ++g_wordsLeftOver;
      user[0] = 1;
    }
    switch (how) {
      case 'h': {
        ++g_inside;
        auto t = Clock::now();
        while (!g_release && msSince(t) < 8000) sleepMs(2);
        TcpClient_Write(c, "x", 1);
        --g_inside;
        break;
      }
      case 'p':
        while (TcpClient_Read(c, b, sizeof(b), 0) > 0) {
        }
        break;
      case 'f':
        TcpClient_SetReceiveTimeout(c, 50);
        TcpClient_Read(c, b, 1, 1);
        break;
      case 's':
        TcpClient_Write(c, "bye", 3);
        TcpClient_Disconnect(c, 0);
        sleepMs(20);
        break;
      default:  // 'r': returns at once
        break;
    }
  }
  ++g_ended;
}

// Connects and sends the byte that says how the session ends; for a session
// the server ends, reads to its end.
bool runSession(USHORT port, char how) {
  Client c;
  if (!c.connect(port) || !c.send(std::string(1, how))) return false;
  if (how == 'p') return true;  // the client's close ends it
  c.readAll();
  return true;
}

// Opens `count` sessions that hold their workers (one more than there is
// room for), expects exactly `inside` sessions (these and any held already)
// to be served at once, then releases them all.
void holdAtOnce(USHORT port, size_t count, int inside) {
  std::vector<Client> clients(count);
  for (auto& c : clients) {
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.send("h"));
  }
  EXPECT_TRUE(waitFor(g_inside, inside)) << g_inside.load() << " served at once";
  sleepMs(200);
  EXPECT_EQ(g_inside.load(), inside) << "served past the maximum";
  g_release = true;
  for (auto& c : clients) EXPECT_EQ(c.readAll(), "x");
}

// The only worker of a pool of one holds a session while single-use workers
// serve sessions that end in one way each: once they have ended, the server
// still serves its maximum at once (nobody is left out of accept while there
// is room), and it comes back to its own worker alone, with no thread or
// descriptor left over.
TEST(TcpServer, SessionsEndingInEveryWayLeaveThePoolWhole) {
  size_t threads = threadCount();
  size_t fds = fdCount();
  for (char how : {'p', 'r', 'f', 's'}) {
    SCOPED_TRACE(std::string("sessions ending with '") + how + "'");
    g_inside = 0;
    g_ended = 0;
    g_dirtyRecord = 0;
    g_wordsLeftOver = 0;
    g_release = false;
    g_arrived = 0;
    g_together = 2;
    {
      Server srv(endingHandler, 1, 3);
      ASSERT_TRUE(srv.start());
      USHORT port = srv.port();
      size_t started = threadCount();
      // The first connection can only go to the pool's own worker.
      Client held;
      ASSERT_TRUE(held.connect(port));
      ASSERT_TRUE(held.send("h"));
      ASSERT_TRUE(waitFor(g_inside, 1));
      // Two at once, both inside before either ends: the maximum is reached.
      std::thread other([&] { EXPECT_TRUE(runSession(port, how)); });
      EXPECT_TRUE(runSession(port, how));
      other.join();
      ASSERT_TRUE(waitFor(g_ended, 2));
      // The extra worker that went back to accept takes the next session.
      EXPECT_TRUE(runSession(port, 'r'));
      ASSERT_TRUE(waitFor(g_ended, 3));
      EXPECT_EQ(g_wordsLeftOver.load(), 0);

      // The maximum at once again, beside the held one.
      holdAtOnce(port, 3, 3);
      EXPECT_EQ(held.readAll(), "x");
      EXPECT_TRUE(waitFor(g_ended, 7));

      // Back to the pool's own worker, which still serves.
      EXPECT_TRUE(threadsBackTo(started, 6000)) << threadCount() << " threads, " << started << " at the start";
      auto t = Clock::now();
      while ((srv.rec.busy != 0 || srv.rec.waiting != 1) && msSince(t) < 3000) sleepMs(2);
      EXPECT_EQ(srv.rec.busy, 0);
      EXPECT_EQ(srv.rec.waiting, 1);
      EXPECT_TRUE(runSession(port, 'r'));
      EXPECT_TRUE(waitFor(g_ended, 8));
      EXPECT_EQ(g_dirtyRecord.load(), 0);
    }
    EXPECT_TRUE(threadsBackTo(threads));
    EXPECT_EQ(fdCount(), fds);
  }
}

// Many clients at once whose sessions end in every way, resets among them,
// on a small pool: afterwards the pool serves its maximum at once and shrinks
// back to its own workers.
TEST(TcpServer, MixedEndingsUnderLoadLeaveThePoolWhole) {
  g_inside = 0;
  g_ended = 0;
  g_dirtyRecord = 0;
  g_release = false;
  g_together = 1;
  size_t threads = threadCount();
  size_t fds = fdCount();
  {
    Server srv(endingHandler, 2, 6);
    ASSERT_TRUE(srv.start());
    USHORT port = srv.port();
    size_t started = threadCount();
    std::atomic<int> sessions{0};
    std::vector<std::thread> clients;
    auto t0 = Clock::now();
    for (int k = 0; k < 6; ++k) {
      clients.emplace_back([&, k] {
        const char ways[] = {'p', 'r', 'f', 's', 'x'};
        for (int i = 0; i < 25 && msSince(t0) < 15000; ++i) {
          char how = ways[(k + i) % 5];
          if (how != 'x') {
            EXPECT_TRUE(runSession(port, how));
            ++sessions;
            continue;
          }
          Client c;  // a reset before the first byte
          if (!c.connect(port)) continue;
          LINGER l{1, 0};
          setsockopt((SOCKET)(intptr_t)c.rec.socket, SOL_SOCKET, SO_LINGER, (const char*)&l, sizeof(l));
          TcpClient_Disconnect(&c.rec, 0);
          ++sessions;
        }
      });
    }
    for (auto& c : clients) c.join();
    ASSERT_TRUE(waitFor(g_ended, sessions.load()));

    holdAtOnce(port, 7, 6);
    EXPECT_TRUE(threadsBackTo(started, 6000)) << threadCount() << " threads, " << started << " at the start";
    EXPECT_EQ(g_dirtyRecord.load(), 0);
  }
  EXPECT_TRUE(threadsBackTo(threads));
  EXPECT_EQ(fdCount(), fds);
}

void emptyAnswer(HTTPSERVER_*, HTTPREQUEST_* r) {
  HttpMsg_SetHeader(&r->message.responseHeaders, "Content-Length", 14, "0", -1);
  HttpServer_SendResponse(r, "200", "OK");
}

// The response head of one request on a kept-alive connection.
std::string askOnce(Client& c) {
  if (!c.send("GET / HTTP/1.1\r\nHost: a.b\r\n\r\n")) return "";
  std::string head;
  char ch;
  while (head.find("\r\n\r\n") == std::string::npos && TcpClient_Read(&c.rec, &ch, 1, 1) == 1) head += ch;
  return head;
}

bool busyBecomes(const TCPSERVER_& s, int32_t want) {
  auto t = Clock::now();
  while (msSince(t) < 3000) {
    if (s.busy == want) return true;
    sleepMs(2);
  }
  return false;
}

// The HTTP server keeps connections between requests without a thread each;
// the record still counts every open connection as busy, as it would if each
// held a worker, while no worker waits inside accept.
TEST(TcpServer, HttpConnectionsCountAsBusyWhileOpen) {
  HTTPSERVER_ http;
  HttpServer_Init(&http);
  TcpServer_SetBindAddress(&http.tcp, "127.0.0.1");
  TcpServer_SetWorkers(&http.tcp, 2, 8);
  HttpServer_SetRequestProc(&http, emptyAnswer);
  ASSERT_TRUE(TcpServer_Start(&http.tcp));
  USHORT port = support::winsock::portOf((SOCKET)(intptr_t)http.tcp.listenSocket);
  {
    std::vector<Client> clients(3);
    for (auto& c : clients) {
      ASSERT_TRUE(c.connect(port));
      EXPECT_EQ(askOnce(c).compare(0, 15, "HTTP/1.1 200 OK"), 0);
    }
    EXPECT_TRUE(busyBecomes(http.tcp, 3)) << http.tcp.busy;
    EXPECT_EQ(http.tcp.waiting, 0);
    TcpClient_Disconnect(&clients[0].rec, 0);
    EXPECT_TRUE(busyBecomes(http.tcp, 2)) << http.tcp.busy;
    EXPECT_EQ(askOnce(clients[1]).compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_EQ(http.tcp.busy, 2);
    TcpServer_Stop(&http.tcp);
    EXPECT_EQ(http.tcp.busy, 0);
  }
  HttpServer_Destroy(&http);
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

// With the descriptors used up an accept fails at once, again and again; the
// worker backs off instead of spinning, and serves once descriptors are free.
TEST(TcpServer, AcceptThatKeepsFailingBacksOff) {
  Server srv(echoLine, 1, 1);
  ASSERT_TRUE(srv.start());
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Fill every free descriptor below a lowered limit.
  int top = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) != -1) top = fd;
  low.rlim_cur = (rlim_t)top + 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (;;) {
    int fd = dup(0);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  SOCKADDR_IN to = support::winsock::loopbackAddress(srv.port());
  int connected = ::connect(s, (const SOCKADDR*)&to, sizeof(to));

  double cpu0 = cpuSeconds();
  sleepMs(500);
  double used = cpuSeconds() - cpu0;

  setrlimit(RLIMIT_NOFILE, &old);
  for (int fd : fillers) close(fd);
  ASSERT_EQ(connected, 0);
  EXPECT_LT(used, 0.2) << "the failing accept spins";

  closesocket(s);
  // Served again once the descriptors are back (the waiting connection itself may
  // have been taken and refused by an accept that got a descriptor in between).
  Client c;
  ASSERT_TRUE(c.connect(srv.port()));
  ASSERT_TRUE(c.send("after\n"));
  EXPECT_EQ(c.readAll(), "after\n");
}

}  // namespace
