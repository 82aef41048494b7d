// Connection places under pressure: when every place is taken, a new client
// is not left in the kernel's queue behind kept-alive connections idling or
// bodies dripping in; and peers that read nothing of large answers do not
// make the server add threads without bound. Every wait is bounded.
#include "server_fixture.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <memory>

namespace {

using namespace server_fixture;

// Bodies above the in-memory limit go to temporary files in the suite's folder.
const bool kTempSet = (tempRoot(), true);

long entries(const char* folder) {
  std::filesystem::directory_iterator list(folder);
  return (long)std::distance(begin(list), end(list));
}

void echoPath(HTTPSERVER_*, HTTPREQUEST_* r) { reply(r, str(r->path)); }

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: a.b\r\n\r\n"; }

// True while the peer has neither closed nor reset the connection.
bool stillOpen(Raw& raw) {
  char c;
  int n = recv(raw.socket_(), &c, 1, MSG_DONTWAIT);
  return n < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
}

bool waitFor(const std::atomic<int>& counter, int n, int ms) {
  auto t = Clock::now();
  while (counter.load() < n && msSince(t) < ms) sleepMs(5);
  return counter.load() >= n;
}

TEST(HttpServerPlaces, TheOldestIdleKeptConnectionGivesItsPlaceToANewClient) {
  const int kMax = 4;
  Server s(echoPath, 2, kMax);
  ASSERT_TRUE(s.start());
  std::vector<std::unique_ptr<Raw>> kept;
  for (int i = 0; i < kMax; ++i) {
    kept.push_back(std::make_unique<Raw>(s.port, 5000));
    ASSERT_TRUE(kept.back()->send(get("/kept" + std::to_string(i))));
    ASSERT_EQ(bodyOf(kept.back()->readResponse()), "/kept" + std::to_string(i));
    sleepMs(20);  // each idles from a moment of its own
  }
  // Every place is held by a connection idling between requests (for up to
  // 10 s): the new client is answered at once, well within a head's time.
  auto t = Clock::now();
  Raw fresh(s.port, 5000);
  ASSERT_TRUE(fresh.send(get("/fresh")));
  EXPECT_EQ(bodyOf(fresh.readResponse()), "/fresh");
  EXPECT_LT(msSince(t), 2000);
  // The place was the oldest idler's; the others are still served.
  EXPECT_TRUE(kept[0]->closedByPeer());
  for (int i = 1; i < kMax; ++i) {
    ASSERT_TRUE(kept[(size_t)i]->send(get("/again")));
    EXPECT_EQ(bodyOf(kept[(size_t)i]->readResponse()), "/again");
  }
  EXPECT_EQ(s.errorCount.load(), 0);
}

TEST(HttpServerPlaces, TheSlowestBodyGivesItsPlaceToANormalRequest) {
  // Every place taken by a client announcing 100,000,000 bytes of body and
  // sending 4 KiB of it now and then (within the body's pace, 4 KiB in every
  // 30 s); one of them has sent nothing of its body at all.
  const int kMax = 16, kSlowest = 7;
  Server s(echoPath, 2, kMax);
  ASSERT_TRUE(s.start());
  const std::string piece(4096, 'x');
  std::vector<std::unique_ptr<Raw>> drippers;
  for (int i = 0; i < kMax; ++i) {
    drippers.push_back(std::make_unique<Raw>(s.port, 15000));
    ASSERT_TRUE(drippers.back()->send("POST /drip HTTP/1.1\r\nHost: a.b\r\nContent-Length: 100000000\r\n\r\n"));
  }
  ASSERT_TRUE(waitFor(s.connects, kMax, 5000));
  sleepMs(100);
  for (int i = 0; i < kMax; ++i)
    if (i != kSlowest) {
      ASSERT_TRUE(drippers[(size_t)i]->send(piece));
    }
  // A normal request is served within the head's deadline (20 s), long
  // before any dripper falls below the pace (the first at 30 s).
  auto t = Clock::now();
  Raw normal(s.port, 15000);
  ASSERT_TRUE(normal.send(get("/normal")));
  EXPECT_EQ(bodyOf(normal.readResponse()), "/normal");
  EXPECT_LT(msSince(t), 10000);
  // The slowest dripper gave its place up; the others still hold theirs.
  EXPECT_TRUE(drippers[kSlowest]->closedByPeer());
  for (int i = 0; i < kMax; ++i)
    if (i != kSlowest) {
      EXPECT_TRUE(stillOpen(*drippers[(size_t)i])) << i;
    }
  drippers.clear();
  s.stop();
}

TEST(HttpServerPlaces, ACrowdArrivingAtOnceIsLetInTogether) {
  // One readiness thread kept busy by clients whose requests take 20 ms
  // each: a crowd of new clients arriving at once must not be let in one per
  // round of it (a round serves up to eight requests), each new client's
  // request waiting in the kernel's queue meanwhile.
  Server s(
      [](HTTPSERVER_*, HTTPREQUEST_* r) {
        if (str(r->path) == "/slow") sleepMs(20);
        reply(r, str(r->path));
      },
      1, 256);
  ASSERT_TRUE(s.start());
  std::atomic<bool> done{false};
  std::vector<std::thread> busy;
  auto t = Clock::now();
  for (int i = 0; i < 8; ++i)
    busy.emplace_back([&] {
      Raw raw(s.port, 5000);
      for (int n = 0; n < 1000 && !done && msSince(t) < 20000; ++n) {
        if (!raw.send(get("/slow")) || bodyOf(raw.readResponse()) != "/slow") break;
      }
    });
  sleepMs(300);
  const int kCrowd = 50;
  std::vector<std::unique_ptr<Raw>> crowd;
  auto arrived = Clock::now();
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<Raw>(s.port, 15000));
    crowd.back()->send(get("/crowd" + std::to_string(i)));
  }
  int answered = 0;
  for (int i = 0; i < kCrowd; ++i) answered += bodyOf(crowd[(size_t)i]->readResponse()) == "/crowd" + std::to_string(i);
  long took = msSince(arrived);
  done = true;
  for (auto& th : busy) th.join();
  EXPECT_EQ(answered, kCrowd);
  EXPECT_LT(took, 2500);
}

TEST(HttpServerPlaces, PeersReadingNothingOfLargeAnswersAddBoundedThreads) {
  // A large answer to peers that never read: every send stalls, and each
  // stalled thread gives its readiness set to a new one, but only so many
  // of those, and they end with their sends.
  struct IgnorePipe {
    void (*was)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { std::signal(SIGPIPE, was); }
  } ignorePipe;
  static const std::string big(32u << 20, 'b');
  const long threadsBefore = entries("/proc/self/task");
  // Two workers give two readiness threads, and room for eight more.
  const int kWorkers = 2, kStalled = 24;
  {
    Server s(
        [](HTTPSERVER_*, HTTPREQUEST_* r) {
          if (str(r->path) == "/big")
            reply(r, big);
          else
            reply(r, str(r->path));
        },
        kWorkers, 64);
    ASSERT_TRUE(s.start());
    std::vector<std::unique_ptr<Raw>> stalled;
    for (int i = 0; i < kStalled; ++i) {
      stalled.push_back(std::make_unique<Raw>(s.port, 5000));
      ASSERT_TRUE(stalled.back()->send(get("/big")));
    }
    // Readiness threads, four for long answers per readiness thread, and
    // the watchdog.
    const long bound = threadsBefore + kWorkers + 4 * kWorkers + 1;
    long most = 0;
    auto t = Clock::now();
    while (msSince(t) < 2000) {
      most = std::max(most, entries("/proc/self/task"));
      sleepMs(20);
    }
    EXPECT_LE(most, bound);
    stalled.clear();
    // The sends end with their peers, and the threads added for them go.
    t = Clock::now();
    while (entries("/proc/self/task") > threadsBefore + kWorkers + 1 && msSince(t) < 5000) sleepMs(10);
    EXPECT_LE(entries("/proc/self/task"), threadsBefore + kWorkers + 1);
    Raw after(s.port, 5000);
    ASSERT_TRUE(after.send(get("/after")));
    EXPECT_EQ(bodyOf(after.readResponse()), "/after");
  }
  auto t = Clock::now();
  while (entries("/proc/self/task") > threadsBefore && msSince(t) < 3000) sleepMs(5);
  EXPECT_EQ(entries("/proc/self/task"), threadsBefore);
}

}  // namespace
