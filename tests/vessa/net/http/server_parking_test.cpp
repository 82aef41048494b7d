// Kept-alive connections waiting for their next request: they hold no thread
// each, they count against the maximum like served ones, a slow one holds no
// ready one up, and stop ends them with their disconnect procedure and gives
// back every thread and descriptor. Bounded in time.
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <memory>

namespace {

using namespace server_fixture;

// Open descriptors or live threads of this process.
long entries(const char* folder) {
  std::filesystem::directory_iterator list(folder);
  return (long)std::distance(begin(list), end(list));
}

void echoPath(HTTPSERVER_*, HTTPREQUEST_* r) { reply(r, str(r->path)); }

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: a.b\r\n\r\n"; }

TEST(HttpServerParking, IdleConnectionsHoldNoThreadAndEndAtStop) {
  const long fdsBefore = entries("/proc/self/fd");
  const long threadsBefore = entries("/proc/self/task");
  const int kIdle = 100;
  {
    Server s(echoPath, 4, 200);
    ASSERT_TRUE(s.start());
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < kIdle; ++i) {
      idle.push_back(std::make_unique<Raw>(s.port, 5000));
      ASSERT_TRUE(idle.back()->send(get("/first" + std::to_string(i))));
      ASSERT_EQ(bodyOf(idle.back()->readResponse()), "/first" + std::to_string(i));
    }
    // A hundred kept connections, all waiting: a thread each would show here.
    EXPECT_LT(entries("/proc/self/task"), threadsBefore + 40);
    // Each is served again where it left off, in another order.
    for (int i = kIdle - 1; i >= 0; --i) {
      ASSERT_TRUE(idle[(size_t)i]->send(get("/again" + std::to_string(i))));
      EXPECT_EQ(bodyOf(idle[(size_t)i]->readResponse()), "/again" + std::to_string(i));
    }
    EXPECT_EQ(s.disconnects.load(), 0);
    auto t = Clock::now();
    s.stop();
    EXPECT_LT(msSince(t), 3000);
    // Stop ended every waiting connection as the connection's end.
    EXPECT_EQ(s.disconnects.load(), kIdle);
    EXPECT_EQ(s.errorCount.load(), 0);
    for (auto& c : idle) EXPECT_TRUE(c->closedByPeer());
  }
  auto t = Clock::now();
  while ((entries("/proc/self/fd") > fdsBefore || entries("/proc/self/task") > threadsBefore) && msSince(t) < 3000)
    sleepMs(5);
  EXPECT_EQ(entries("/proc/self/fd"), fdsBefore);
  EXPECT_EQ(entries("/proc/self/task"), threadsBefore);
}

TEST(HttpServerParking, WaitingConnectionsCountAgainstTheMaximum) {
  Server s(echoPath, 2, 4);
  ASSERT_TRUE(s.start());
  // New connections waiting for their first request (a kept-alive one idle
  // between requests would give its place to a new client).
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<Raw>(s.port, 5000));
  for (auto t = Clock::now(); s.connects.load() < 4 && msSince(t) < 3000;) sleepMs(5);
  ASSERT_EQ(s.connects.load(), 4);
  // The fifth is left in the kernel's queue while four connections wait...
  Raw fifth(s.port, 5000);
  ASSERT_TRUE(fifth.send(get("/fifth")));
  sleepMs(300);
  EXPECT_EQ(s.connects.load(), 4);
  // ...and taken as soon as one of them ends.
  held[0]->close();
  EXPECT_EQ(bodyOf(fifth.readResponse()), "/fifth");
  EXPECT_EQ(s.connects.load(), 5);
  for (size_t i = 1; i < held.size(); ++i) {
    held[i]->send(get("/still"));
    EXPECT_EQ(bodyOf(held[i]->readResponse()), "/still");
  }
}

TEST(HttpServerParking, AHeadArrivingSlowlyHoldsNoReadyConnectionUp) {
  // One pool thread: a connection whose next head drips in must not keep it.
  Server s(echoPath, 1, 16);
  HttpServer_SetLimit(&s.rec, HTTPLIMIT_HEAD_TIMEOUT, 3000);
  ASSERT_TRUE(s.start());
  Raw slow(s.port, 5000), quick(s.port, 5000);
  slow.send(get("/a"));
  ASSERT_EQ(bodyOf(slow.readResponse()), "/a");
  quick.send(get("/b"));
  ASSERT_EQ(bodyOf(quick.readResponse()), "/b");
  slow.send("GET /slow HTTP/1.1\r\n");
  sleepMs(100);
  for (int i = 0; i < 5; ++i) {
    auto t = Clock::now();
    quick.send(get("/q" + std::to_string(i)));
    EXPECT_EQ(bodyOf(quick.readResponse()), "/q" + std::to_string(i));
    EXPECT_LT(msSince(t), 1000);
  }
  slow.send("Host: a.b\r\n\r\n");
  EXPECT_EQ(bodyOf(slow.readResponse()), "/slow");
}

// One pool thread: a connection whose service is long (a slow procedure, or a
// large file to a peer that reads nothing, so the sends block) must not keep
// the other connections of its ring waiting.
TEST(HttpServerParking, ALongServiceHoldsNoReadyConnectionUp) {
  // The file's peer leaves with the body unread; a file send to it may raise
  // SIGPIPE, which is not what this test is about.
  struct IgnorePipe {
    void (*was)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { std::signal(SIGPIPE, was); }
  } ignorePipe;
  support::TempFolder dir("parking");
  ASSERT_TRUE(dir.made());
  const std::string big = dir.at("big.bin");
  { std::ofstream(big, std::ios::binary); }
  std::filesystem::resize_file(big, 64u << 20);
  const std::u16string bigPath = dir.wide("big.bin");
  Server s(
      [&](HTTPSERVER_*, HTTPREQUEST_* r) {
        std::string path = str(r->path);
        if (path == "/sleep") sleepMs(3000);
        if (path == "/big") {
          HttpServer_SendFile(r, bigPath.c_str(), 0);
        } else {
          reply(r, path);
        }
      },
      1, 16);
  ASSERT_TRUE(s.start());
  // Each stalling request, then GETs on a kept connection and on new ones.
  for (const char* stall : {"/sleep", "/big"}) {
    SCOPED_TRACE(stall);
    Raw stalled(s.port, 8000), quick(s.port, 5000);
    quick.send(get("/b"));
    ASSERT_EQ(bodyOf(quick.readResponse()), "/b");
    ASSERT_TRUE(stalled.send(get(stall)));
    sleepMs(100);
    auto start = Clock::now();
    for (int i = 0; msSince(start) < 2000 && i < 20; ++i) {
      auto t = Clock::now();
      std::string path = "/q" + std::to_string(i);
      quick.send(get(path));
      EXPECT_EQ(bodyOf(quick.readResponse()), path);
      Raw fresh(s.port, 5000);
      fresh.send(get(path));
      EXPECT_EQ(bodyOf(fresh.readResponse()), path);
      EXPECT_LT(msSince(t), 1000);
      sleepMs(50);
    }
    if (std::string(stall) == "/sleep") {
      EXPECT_EQ(bodyOf(stalled.readResponse()), "/sleep");
    }
  }
  // The stalled peers are gone: the server still answers, and stops in time.
  Raw after(s.port, 5000);
  after.send(get("/after"));
  EXPECT_EQ(bodyOf(after.readResponse()), "/after");
  auto t = Clock::now();
  s.stop();
  EXPECT_LT(msSince(t), 3000);
}

TEST(HttpServerParking, HandOversRacingTheirThreadsLoseNoRequest) {
  // Procedures that take about as long as the watchdog allows, on bodies
  // that arrive late (their thread hands itself over): the watchdog and the
  // thread itself, or the thread finishing, meet at the same moment. Every
  // request is answered once, and stop leaves no thread behind.
  const long threadsBefore = entries("/proc/self/task");
  {
    Server s(
        [](HTTPSERVER_*, HTTPREQUEST_* r) {
          std::string path = str(r->path);
          if (path.size() > 2 && path[1] == 's') sleepMs(200 + (int)(path.size() * 7 % 100));
          reply(r, path);
        },
        1, 64);
    ASSERT_TRUE(s.start());
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    auto t = Clock::now();
    for (int c = 0; c < 8; ++c)
      clients.emplace_back([&, c] {
        Raw raw(s.port, 5000);
        for (int i = 0; i < 6 && msSince(t) < 15000; ++i) {
          std::string path = ((c + i) % 2 ? "/s" : "/q") + std::to_string(c) + std::string((size_t)i, 'x');
          raw.send("POST " + path + " HTTP/1.1\r\nHost: a.b\r\nContent-Length: 5\r\n\r\n");
          if (i % 3) sleepMs(i % 3 * 20);
          raw.send("hello");
          if (bodyOf(raw.readResponse()) == path) ++answered;
        }
      });
    for (auto& th : clients) th.join();
    EXPECT_EQ(answered.load(), 8 * 6);
  }
  auto t = Clock::now();
  while (entries("/proc/self/task") > threadsBefore && msSince(t) < 3000) sleepMs(5);
  EXPECT_EQ(entries("/proc/self/task"), threadsBefore);
}

TEST(HttpServerParking, ConnectionsEndWhileProcessesStart) {
  // A process being started holds copies of every descriptor for a moment: a
  // connection closed then must still leave the server's readiness sets, or
  // a later report names freed memory (the address checker sees it).
  Server s(echoPath, 4, 64);
  ASSERT_TRUE(s.start());
  std::atomic<bool> done{false};
  std::thread starter([&] {
    for (int i = 0; i < 200 && !done; ++i) commandOutput("true");
  });
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  auto t = Clock::now();
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < 150 && msSince(t) < 15000; ++i) {
        Raw raw(s.port, 5000);
        std::string path = "/c" + std::to_string(c) + "_" + std::to_string(i);
        raw.send(get(path) + (i % 2 ? get(path) : std::string()));
        if (bodyOf(raw.readResponse()) == path) ++answered;
      }
    });
  for (auto& th : clients) th.join();
  done = true;
  starter.join();
  EXPECT_EQ(answered.load(), 8 * 150);
}

}  // namespace
