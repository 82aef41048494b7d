// Responses to readers that take a few bytes just inside every send time-out:
// whatever way the body goes out (a file from the page cache, one large
// gathered chunk, many small chunks, a chunk from a stream), the response
// keeps a pace, and a reader below it has its connection closed within about
// one period, its thread given back. A reader that keeps up is served whole.
// Every reader is bounded in reads and time.
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iterator>

namespace {

using namespace server_fixture;

constexpr uint32_t kPeriodMs = 1500;

long threadCount() {
  std::filesystem::directory_iterator list("/proc/self/task");
  return (long)std::distance(begin(list), end(list));
}

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: a.b\r\n\r\n"; }

// A connection whose receive buffer is small, so that the server's sends wait
// on what this side reads.
SOCKET narrowConnection(unsigned short port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  int small = 4096;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char*)&small, sizeof(small));
  support::winsock::setReceiveTimeout(s, 3000);
  SOCKADDR_IN a = support::winsock::loopbackAddress(port);
  if (connect(s, (SOCKADDR*)&a, sizeof(a)) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// What a reader saw: the bytes it took while trickling, and whether the
// connection had ended when it then read fast (within a bound).
struct Seen {
  size_t bytes = 0;
  bool ended = false;
};

// Asks for `path`, then takes `each` bytes every `pauseMs` until `stop` is
// set or `limitMs` have passed; then reads what is left as fast as it comes,
// for at most two seconds.
Seen trickle(unsigned short port, const std::string& path, int each, int pauseMs, long limitMs,
             const std::atomic<bool>& stop) {
  Seen seen;
  SOCKET s = narrowConnection(port);
  if (s == INVALID_SOCKET || !support::winsock::sendText(s, get(path))) return seen;
  auto start = Clock::now();
  std::vector<char> buf(65536);
  for (int round = 0; round < 1000 && !stop.load() && msSince(start) < limitMs; ++round) {
    int n = recv(s, buf.data(), each, 0);
    if (n <= 0) break;
    seen.bytes += (size_t)n;
    for (int slept = 0; slept < pauseMs && !stop.load(); slept += 10) sleepMs(10);
  }
  auto fast = Clock::now();
  for (int round = 0; round < 1000 && msSince(fast) < 2000; ++round) {
    if (recv(s, buf.data(), (int)buf.size(), 0) <= 0) {
      seen.ended = true;
      break;
    }
  }
  closesocket(s);
  return seen;
}

class SlowReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.made());
    bigFile = dir.at("big.bin");
    { std::ofstream(bigFile, std::ios::binary); }
    std::filesystem::resize_file(bigFile, 64u << 20);
    bigPath = dir.wide("big.bin");
    bulk.assign(16u << 20, 'b');
  }

  // The ways a body goes out, by path.
  void answer(HTTPREQUEST_* r) {
    std::string path = str(r->path);
    if (path == "/file") {
      HttpServer_SendFile(r, bigPath.c_str(), 0);
    } else if (path == "/gathered") {
      if (HttpServer_SendHead(r) > 0) HttpServer_SendChunk(r, bulk.data(), (int32_t)bulk.size());
    } else if (path == "/chunks") {
      if (HttpServer_SendHead(r) <= 0) return;
      for (size_t at = 0; at < bulk.size(); at += 16384)
        if (HttpServer_SendChunk(r, bulk.data() + at, 16384) <= 0) return;
      HttpServer_SendLastChunk(r);
    } else if (path == "/stream") {
      MEM_STREAM_ m;
      MemStream_Init(&m.stream);
      m.stream.procs.write(&m.stream, bulk.data(), (int32_t)bulk.size());
      m.stream.procs.seek(&m.stream, 0);
      if (HttpServer_SendHead(r) > 0 && HttpServer_SendChunkStream(r, &m.stream, (int32_t)bulk.size()) > 0)
        HttpServer_SendLastChunk(r);
      m.stream.procs.close(&m.stream);
    } else {
      reply(r, path);
    }
  }

  support::TempFolder dir{"slow_reader"};
  std::string bigFile;
  std::u16string bigPath;
  std::string bulk;
};

TEST_F(SlowReaders, EveryKindOfBodyIsCutOffBelowThePace) {
  // A reader gone mid-file may raise SIGPIPE, which is not what this is about.
  struct IgnorePipe {
    void (*was)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { std::signal(SIGPIPE, was); }
  } ignorePipe;
  Server s([this](HTTPSERVER_*, HTTPREQUEST_* r) { answer(r); }, 1, 16);
  s.rec.tcp.sendTimeout = kPeriodMs;
  ASSERT_TRUE(s.start());
  {
    Raw warm(s.port, 5000);
    warm.send(get("/warm"));
    ASSERT_EQ(bodyOf(warm.readResponse()), "/warm");
  }
  ASSERT_TRUE(s.waitDisconnects(1));
  const long threadsBefore = threadCount();

  // Each reader takes 512 bytes just inside every period: far below the pace,
  // yet enough that every single send moves something before its time-out.
  const std::vector<std::string> paths = {"/file", "/gathered", "/chunks", "/stream"};
  std::vector<Seen> seen(paths.size());
  std::vector<std::thread> readers;
  std::atomic<bool> stop{false};
  auto start = Clock::now();
  for (size_t i = 0; i < paths.size(); ++i)
    readers.emplace_back([&, i] { seen[i] = trickle(s.port, paths[i], 512, (int)kPeriodMs - 300, 12000, stop); });

  // Meanwhile the server answers everyone else at once.
  sleepMs(300);
  const int kQuick = 3;
  for (int i = 0; i < kQuick; ++i) {
    auto t = Clock::now();
    Raw quick(s.port, 5000);
    quick.send(get("/q"));
    EXPECT_EQ(bodyOf(quick.readResponse()), "/q");
    EXPECT_LT(msSince(t), 1000);
  }
  // Every slow reader's connection ends within the period and a margin for
  // a loaded machine.
  EXPECT_TRUE(s.waitDisconnects(1 + kQuick + (int)paths.size(), 12000));
  EXPECT_LT(msSince(start), (long)kPeriodMs + 3500);
  stop = true;
  for (auto& t : readers) t.join();

  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_GT(seen[i].bytes, 0u);
    EXPECT_TRUE(seen[i].ended);
  }
  std::vector<std::string> errors = s.errorTexts();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), std::string("Write timed out.")), (long)paths.size());
  // The threads that served the slow readers are given back.
  auto t = Clock::now();
  while (threadCount() > threadsBefore && msSince(t) < 3000) sleepMs(10);
  EXPECT_EQ(threadCount(), threadsBefore);
  // And the server goes on serving.
  Raw after(s.port, 5000);
  after.send(get("/after"));
  EXPECT_EQ(bodyOf(after.readResponse()), "/after");
}

TEST_F(SlowReaders, AReaderThatKeepsThePaceIsServedWhole) {
  // The procedure thinks longer than a period between head and body while the
  // reader waits for the body: that time is the server's, not the reader's.
  // Then the reader takes 8 KiB every 100 ms, slow beside loopback yet well
  // above 4 KiB per period.
  constexpr int32_t kBody = 262144;
  Server s(
      [this](HTTPSERVER_*, HTTPREQUEST_* r) {
        if (HttpServer_SendHead(r) <= 0) return;
        sleepMs((int)kPeriodMs + 500);
        if (HttpServer_SendChunk(r, bulk.data(), kBody) > 0) HttpServer_SendLastChunk(r);
      },
      1, 16);
  s.rec.tcp.sendTimeout = kPeriodMs;
  ASSERT_TRUE(s.start());
  SOCKET c = narrowConnection(s.port);
  ASSERT_NE(c, INVALID_SOCKET);
  ASSERT_TRUE(support::winsock::sendText(c, get("/steady")));
  sleepMs((int)kPeriodMs + 800);
  std::string got;
  std::vector<char> buf(8192);
  auto start = Clock::now();
  for (int round = 0; round < 1000 && msSince(start) < 15000; ++round) {
    int n = recv(c, buf.data(), (int)buf.size(), 0);
    if (n <= 0) break;
    got.append(buf.data(), (size_t)n);
    if (got.size() >= 5 && got.compare(got.size() - 5, 5, "0\r\n\r\n") == 0) break;
    sleepMs(100);
  }
  closesocket(c);
  // The head, one chunk with its size line and end, and the last chunk.
  size_t head = got.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(got.size() - head - 4, (size_t)kBody + 9 + 5);
  EXPECT_EQ(s.errorCount.load(), 0);
}

}  // namespace
