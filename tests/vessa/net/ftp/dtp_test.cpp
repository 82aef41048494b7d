// The FTP data channel on loopback: pairs of a listening and a connecting object
// moving data both ways, plain and scrambled; the wire format of the scrambled
// form against a raw peer; the listening port counter; refusals, time-outs and
// aborts. Every wait is bounded.
#include "vessa/net/ftp/dtp_internal.h"

#include "vessa/core/error.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/crypto/scramble.h"
#include "vessa/net/crypto/scramble_internal.h"

#include "support/clock.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::Clock;
using support::msSince;

// A port range of this process's own, so that suites running side by side
// rarely meet on a port (and take the next one when they do).
// Below the system's ephemeral ports (32768 and up), where the client side of
// any other connection on the machine could hold the port this test expects.
int32_t rangeBase() { return 20000 + (int32_t)(getpid() % 250) * 50; }

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = (char)(x >> 24);
  }
  return s;
}

std::string message(const FtpDtp* o) {
  std::string out;
  const char16_t* m = UniStr_CStr(&o->errorMessage);
  for (int32_t i = 0; m && i < UniStr_Length(&o->errorMessage); ++i) out += (char)m[i];
  return out;
}

struct MemStream {
  MEM_STREAM_ rec;
  MemStream() { MemStream_Init(&rec.stream); }
  ~MemStream() { rec.stream.procs.close(&rec.stream); }
  STREAM_* s() { return &rec.stream; }
  std::string bytes() const { return std::string((const char*)rec.data.buffer, (size_t)rec.data.size); }
  void put(const std::string& b) { rec.stream.procs.write(&rec.stream, b.data(), (int32_t)b.size()); }
};

FtpDtpServer* listener(int32_t lo, int32_t hi, const char* peer = "127.0.0.1") {
  auto* o = new FtpDtpServer;
  Utf8Str_AssignUtf8(&o->bindAddress, "127.0.0.1", -1);
  Utf8Str_AssignUtf8(&o->expectedPeer, peer, -1);
  o->portMin = lo;
  o->portMax = hi;
  o->connectTimeout = 3000;
  o->Open();
  return o;
}

FtpDtpClient* connector(uint32_t port) {
  auto* o = new FtpDtpClient;
  Utf8Str_AssignUtf8(&o->host, "127.0.0.1", -1);
  o->port = port;
  o->connectTimeout = 3000;
  o->Open();
  return o;
}

bool waitEnd(FtpDtp* o, uint32_t ms = 10000) { return FtpDtp_Wait(o, ms) != 0; }

// A raw loopback connection to a listening object.
int rawConnect(uint32_t port) { return support::connectToLoopback((uint16_t)port); }

std::string rawReadAll(int fd) {
  support::setReceiveTimeout(fd, 5000);
  return support::readToEnd(fd);
}

std::vector<uint8_t> keyTable() {
  std::vector<uint8_t> t(1024, 0);
  Scramble_TableXor(t.data(), 1024, 0);
  return t;
}

class DtpTest : public ::testing::Test {
 protected:
  void SetUp() override { Err_Set(0, nullptr, 0); }
};

// Both directions, both roles, plain and scrambled, sizes around the block.
TEST_F(DtpTest, PairsMoveDataUnchanged) {
  struct Case {
    size_t size;
    int32_t scramble;
    bool listenerSends;
  };
  const Case cases[] = {{0, 0, true},      {0, 1, false},      {1, 1, true},       {32768, 0, false},
                        {32769, 1, true},  {200001, 1, false}, {200001, 0, true},  {1 << 20, 1, true},
                        {100, 2, false}};
  int32_t lo = rangeBase();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " scramble " << c.scramble << " listener sends "
                                    << c.listenerSends);
    std::string data = pattern(c.size, (unsigned)c.size);
    MemStream source, sink;
    source.put(data);
    FtpDtpServer* srv = listener(lo, lo + 49);
    ASSERT_EQ(srv->errorCode, 0) << message(srv);
    FtpDtpClient* cli = connector(srv->port);
    srv->scramble = cli->scramble = c.scramble;
    FtpDtp_Start(srv, c.listenerSends ? FTPDTP_SEND : FTPDTP_RECEIVE, c.listenerSends ? source.s() : sink.s());
    FtpDtp_Start(cli, c.listenerSends ? FTPDTP_RECEIVE : FTPDTP_SEND, c.listenerSends ? sink.s() : source.s());
    ASSERT_TRUE(waitEnd(srv));
    ASSERT_TRUE(waitEnd(cli));
    EXPECT_EQ(srv->errorCode, 0) << message(srv);
    EXPECT_EQ(cli->errorCode, 0) << message(cli);
    EXPECT_EQ(srv->state, FTPDTP_STOPPED);
    EXPECT_EQ(cli->state, FTPDTP_STOPPED);
    EXPECT_TRUE(sink.bytes() == data);
    delete srv;
    delete cli;
  }
}

// A scrambled receive of seed 1023: the first byte goes with table byte 1023,
// the second with byte 0; the seed's four bytes may come one at a time.
TEST_F(DtpTest, ScrambledWireFormatAndSplitSeed) {
  std::vector<uint8_t> t = keyTable();
  int32_t lo = rangeBase();
  MemStream sink;
  FtpDtpServer* srv = listener(lo, lo + 49);
  ASSERT_EQ(srv->errorCode, 0);
  srv->scramble = 1;
  FtpDtp_Start(srv, FTPDTP_RECEIVE, sink.s());
  int fd = rawConnect(srv->port);
  ASSERT_GE(fd, 0);
  const uint8_t seed[4] = {0xFF, 0x03, 0x00, 0x00};
  for (uint8_t b : seed) {
    ASSERT_EQ(send(fd, &b, 1, 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  uint8_t data[3] = {(uint8_t)('A' ^ t[1023]), (uint8_t)('B' ^ t[0]), (uint8_t)('C' ^ t[1])};
  ASSERT_EQ(send(fd, data, 3, 0), 3);
  close(fd);
  ASSERT_TRUE(waitEnd(srv));
  EXPECT_EQ(srv->errorCode, 0) << message(srv);
  EXPECT_EQ(sink.bytes(), "ABC");
  delete srv;
}

// A sender that closes inside the seed, and an empty scrambled send on the wire.
TEST_F(DtpTest, SeedOnTheWire) {
  int32_t lo = rangeBase();
  {
    MemStream sink;
    FtpDtpServer* srv = listener(lo, lo + 49);
    srv->scramble = 1;
    FtpDtp_Start(srv, FTPDTP_RECEIVE, sink.s());
    int fd = rawConnect(srv->port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "abc", 3, 0), 3);
    close(fd);
    ASSERT_TRUE(waitEnd(srv));
    EXPECT_EQ(srv->errorCode, 1);
    EXPECT_EQ(message(srv), "Crypt error.");
    delete srv;
  }
  {
    MemStream empty;
    FtpDtpServer* srv = listener(lo, lo + 49);
    srv->scramble = 1;
    FtpDtp_Start(srv, FTPDTP_SEND, empty.s());
    int fd = rawConnect(srv->port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rawReadAll(fd).size(), 4u);
    close(fd);
    ASSERT_TRUE(waitEnd(srv));
    EXPECT_EQ(srv->errorCode, 0) << message(srv);
    delete srv;
  }
}

// Sending takes the whole stream from its start; receiving writes from the
// stream's position on.
TEST_F(DtpTest, StreamPositions) {
  int32_t lo = rangeBase();
  MemStream source, sink;
  source.put("0123456789");  // position now at the end
  sink.put("xxxxyyyy");
  sink.s()->procs.seek(sink.s(), 4);
  FtpDtpServer* srv = listener(lo, lo + 49);
  FtpDtpClient* cli = connector(srv->port);
  FtpDtp_Start(srv, FTPDTP_SEND, source.s());
  FtpDtp_Start(cli, FTPDTP_RECEIVE, sink.s());
  ASSERT_TRUE(waitEnd(srv) && waitEnd(cli));
  EXPECT_EQ(cli->errorCode, 0) << message(cli);
  EXPECT_EQ(sink.bytes(), "xxxx0123456789");
  delete srv;
  delete cli;
}

TEST_F(DtpTest, PortCounterTakesSuccessivePortsAndWraps) {
  int32_t lo = rangeBase();
  // Outside the range (here above it) the counter starts again at the minimum.
  FtpDtp_SetNextPort(lo + 1000);
  std::vector<uint32_t> got;
  for (int i = 0; i < 4; ++i) {
    FtpDtpServer* srv = listener(lo, lo + 2);
    EXPECT_EQ(srv->errorCode, 0) << message(srv);
    got.push_back(srv->port);
    delete srv;
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{(uint32_t)lo, (uint32_t)lo + 1, (uint32_t)lo + 2, (uint32_t)lo}));

  // A taken port is skipped; a range whose ports are all taken fails after its
  // tries with the socket error of the last one.
  FtpDtp_SetNextPort(lo);
  FtpDtpServer* a = listener(lo, lo);
  ASSERT_EQ(a->errorCode, 0);
  FtpDtp_SetNextPort(lo);
  FtpDtpServer* b = listener(lo, lo + 1);
  EXPECT_EQ(b->errorCode, 0);
  EXPECT_EQ(b->port, (uint32_t)lo + 1);
  FtpDtpServer* c = listener(lo, lo + 1);
  EXPECT_EQ(c->errorCode, 10048) << message(c);
  EXPECT_FALSE(message(c).empty());
  delete a;
  delete b;
  delete c;
}

// Many listeners opened at once on several threads get different ports.
TEST_F(DtpTest, ConcurrentListenersGetDistinctPorts) {
  int32_t lo = rangeBase();
  FtpDtp_SetNextPort(lo);
  std::vector<FtpDtpServer*> all(32);
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i) threads.emplace_back([&, i] { all[i] = listener(lo, lo + 49); });
  for (auto& t : threads) t.join();
  std::vector<uint32_t> ports;
  for (auto* o : all) {
    EXPECT_EQ(o->errorCode, 0);
    ports.push_back(o->port);
    delete o;
  }
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(std::unique(ports.begin(), ports.end()), ports.end());
}

TEST_F(DtpTest, RefusalsAndTimeouts) {
  int32_t lo = rangeBase();
  {
    // A connection from another address than the expected peer.
    MemStream sink;
    FtpDtpServer* srv = listener(lo, lo + 49, "127.0.0.2");
    FtpDtp_Start(srv, FTPDTP_RECEIVE, sink.s());
    int fd = rawConnect(srv->port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitEnd(srv));
    EXPECT_EQ(message(srv), "Invalid connection.");
    EXPECT_EQ(srv->state, FTPDTP_STOPPED);
    close(fd);
    delete srv;
  }
  {
    // Nobody connects within the connection time-out.
    MemStream sink;
    FtpDtpServer* srv = listener(lo, lo + 49);
    srv->connectTimeout = 1000;
    auto t = Clock::now();
    FtpDtp_Start(srv, FTPDTP_RECEIVE, sink.s());
    ASSERT_TRUE(waitEnd(srv, 5000));
    EXPECT_GE(msSince(t), 900);
    EXPECT_EQ(srv->errorCode, 1);
    EXPECT_EQ(message(srv), "Connection timeout.");
    EXPECT_EQ(srv->state, FTPDTP_STOPPED);
    delete srv;
  }
  {
    // The connecting kind finds nobody listening.
    FtpDtpServer* probe = listener(lo, lo + 49);
    uint32_t port = probe->port;
    delete probe;
    MemStream sink;
    FtpDtpClient* cli = connector(port);
    FtpDtp_Start(cli, FTPDTP_RECEIVE, sink.s());
    ASSERT_TRUE(waitEnd(cli));
    EXPECT_EQ(message(cli), "Connection timeout.");
    delete cli;
  }
  {
    // A receive whose sender stops sending ends with the data read time-out.
    MemStream sink;
    FtpDtpServer* srv = listener(lo, lo + 49);
    srv->receiveTimeout = 300;
    FtpDtp_Start(srv, FTPDTP_RECEIVE, sink.s());
    int fd = rawConnect(srv->port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "abc", 3, 0), 3);
    ASSERT_TRUE(waitEnd(srv));
    EXPECT_EQ(srv->errorCode, 10060);
    EXPECT_EQ(message(srv), "Read timed out.");
    EXPECT_EQ(sink.bytes(), "abc");
    close(fd);
    delete srv;
  }
}

// A connection from 127.0.0.2 to 127.0.0.1's port, or -1.
int connectFromElsewhere(uint32_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr("127.0.0.2");
  sockaddr_in to = support::loopbackAddress((uint16_t)port);
  if (fd < 0 || bind(fd, (sockaddr*)&from, sizeof from) != 0 || connect(fd, (sockaddr*)&to, sizeof to) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  support::setReceiveTimeout(fd, 3000);
  return fd;
}

// Connections from another address than the expected peer are closed as they
// come, and the wait goes on: the peer connecting after them still moves its
// data. Ending the transfer at the first of them would let anybody who can
// reach the port break it.
TEST_F(DtpTest, ConnectionsFromElsewhereDoNotEndTheWait) {
  int32_t lo = rangeBase();
  for (int direction : {FTPDTP_RECEIVE, FTPDTP_SEND}) {
    SCOPED_TRACE(direction);
    MemStream stream;
    if (direction == FTPDTP_SEND) stream.put("payload");
    FtpDtpServer* srv = listener(lo, lo + 49);
    srv->connectTimeout = 10000;  // room for a loaded machine; the peer comes long before
    FtpDtp_Start(srv, direction, stream.s());
    for (int i = 0; i < 3; ++i) {
      int other = connectFromElsewhere(srv->port);
      ASSERT_GE(other, 0);
      char b[16];
      EXPECT_LE(recv(other, b, sizeof b, 0), 0);  // closed, nothing sent
      close(other);
    }
    EXPECT_FALSE(waitEnd(srv, 100));
    int fd = rawConnect(srv->port);
    ASSERT_GE(fd, 0);
    if (direction == FTPDTP_RECEIVE) {
      ASSERT_EQ(send(fd, "payload", 7, 0), 7);
      shutdown(fd, SHUT_WR);
      rawReadAll(fd);
    } else {
      EXPECT_EQ(rawReadAll(fd), "payload");
    }
    close(fd);
    ASSERT_TRUE(waitEnd(srv));
    EXPECT_EQ(srv->errorCode, 0) << message(srv);
    if (direction == FTPDTP_RECEIVE) {
      EXPECT_EQ(stream.bytes(), "payload");
    }
    delete srv;
  }
}

// A listening object moving `stream` in `direction` with a time-out of
// `periodMs` both ways, and the raw peer connected to it (-1 when none).
FtpDtpServer* startWithPeer(int32_t lo, int32_t direction, STREAM_* stream, uint32_t periodMs, int* peer) {
  FtpDtpServer* srv = listener(lo, lo + 49);
  srv->receiveTimeout = periodMs;
  srv->sendTimeout = periodMs;
  FtpDtp_Start(srv, direction, stream);
  *peer = rawConnect(srv->port);
  return srv;
}

// Closes the raw peer, waits for the listening object's end and frees it,
// checking the error it ended with ("" for none).
void finish(FtpDtpServer* srv, int fd, const std::string& error) {
  close(fd);
  EXPECT_TRUE(waitEnd(srv, 5000));
  EXPECT_EQ(message(srv), error);
  EXPECT_EQ(srv->errorCode, error.empty() ? 0 : 10060);
  delete srv;
}

// A peer that moves a few bytes just inside every time-out, sending or
// reading, falls below the pace (32 KiB per period) and the transfer ends
// within about one period; a peer well above it is waited for to the end.
TEST_F(DtpTest, TransfersKeepAPace) {
  int32_t lo = rangeBase();
  constexpr uint32_t kPeriod = 800;
  for (int32_t direction : {FTPDTP_RECEIVE, FTPDTP_SEND}) {
    SCOPED_TRACE(direction == FTPDTP_RECEIVE ? "trickling sender" : "trickling reader");
    MemStream stream;
    if (direction == FTPDTP_SEND) stream.put(std::string(8u << 20, 's'));
    int fd = -1;
    FtpDtpServer* srv = startWithPeer(lo, direction, stream.s(), kPeriod, &fd);
    ASSERT_GE(fd, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    support::setReceiveTimeout(fd, 2000);
    auto t = Clock::now();
    char bytes[100] = {};
    for (int round = 0; round < 40 && !FtpDtp_Wait(srv, 0); ++round) {
      if (direction == FTPDTP_RECEIVE)
        send(fd, bytes, sizeof bytes, MSG_NOSIGNAL);
      else
        recv(fd, bytes, sizeof bytes, 0);
      FtpDtp_Wait(srv, kPeriod * 6 / 10);
    }
    EXPECT_TRUE(waitEnd(srv, 5000));
    EXPECT_LT(msSince(t), (long)kPeriod + 2500);
    finish(srv, fd, "Read timed out.");
  }
  // 8 KiB every 50 ms: slow beside loopback, five times the pace.
  MemStream sink;
  int fd = -1;
  FtpDtpServer* srv = startWithPeer(lo, FTPDTP_RECEIVE, sink.s(), 500, &fd);
  ASSERT_GE(fd, 0);
  const std::string data = pattern(40 * 8192, 7);
  for (size_t at = 0; at < data.size(); at += 8192) {
    ASSERT_EQ(send(fd, data.data() + at, 8192, MSG_NOSIGNAL), 8192);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  finish(srv, fd, "");
  EXPECT_TRUE(sink.bytes() == data);
}

// A stream that cannot deliver what its size promises.
TEST_F(DtpTest, StreamFailures) {
  int32_t lo = rangeBase();
  BUF_STREAM_ ro;
  const char text[] = "read only";
  BufStream_Init(&ro.stream, text, 9);
  FtpDtpServer* srv = listener(lo, lo + 49);
  FtpDtpClient* cli = connector(srv->port);
  FtpDtp_Start(srv, FTPDTP_RECEIVE, &ro.stream);  // a read-only stream cannot take the data
  MemStream source;
  source.put("payload");
  FtpDtp_Start(cli, FTPDTP_SEND, source.s());
  ASSERT_TRUE(waitEnd(srv) && waitEnd(cli));
  EXPECT_EQ(message(srv), "Failed to write data into stream.");
  delete srv;
  delete cli;
  ro.stream.procs.close(&ro.stream);
}

TEST_F(DtpTest, AbortStopsWaitingAndRunningTransfers) {
  int32_t lo = rangeBase();
  {
    // A listener still waiting for its connection.
    MemStream sink;
    FtpDtpServer* srv = listener(lo, lo + 49);
    srv->connectTimeout = 30000;
    FtpDtp_Start(srv, FTPDTP_RECEIVE, sink.s());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t = Clock::now();
    srv->Abort();
    EXPECT_LT(msSince(t), 2000);
    EXPECT_TRUE(waitEnd(srv, 0));
    EXPECT_EQ(srv->state, FTPDTP_STOPPED);
    delete srv;
  }
  {
    // A connecting receiver in the middle of a slow transfer.
    MemStream sink;
    FtpDtpServer* srv = listener(lo, lo + 49);
    FtpDtpClient* cli = connector(srv->port);
    cli->receiveTimeout = 30000;
    FtpDtp_Start(cli, FTPDTP_RECEIVE, sink.s());
    // The listener is only used for its socket here: a raw accept plays the
    // sender, sends a little and then holds the line.
    int ls = dup((int)srv->listenSocket);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    int fd = accept(ls, (sockaddr*)&from, &len);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "abc", 3, 0), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t = Clock::now();
    cli->Abort();
    ASSERT_TRUE(waitEnd(cli, 5000));
    EXPECT_LT(msSince(t), 2000);
    EXPECT_EQ(cli->state, FTPDTP_STOPPED);
    EXPECT_EQ(sink.bytes(), "abc");
    close(fd);
    close(ls);
    delete cli;
    delete srv;
  }
}

}  // namespace
