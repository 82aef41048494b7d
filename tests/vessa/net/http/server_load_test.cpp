// The server under load and under attack at once: keep-alive clients making
// thousands of requests while dripping clients hold connections open and
// others try to smuggle requests inside bodies. Every valid request must be
// answered correctly, no smuggled one may reach the request procedure, and
// afterwards the process holds as many descriptors and threads as before.
// Bounded in time: every loop stops by itself.
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>

namespace {

using namespace server_fixture;

int entries(const char* folder) {
  int n = 0;
  if (DIR* d = opendir(folder)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

std::atomic<int> g_smuggled{0};

void echo(HTTPSERVER_*, HTTPREQUEST_* r) {
  std::string path = str(r->path);
  if (path == "/smuggled") ++g_smuggled;
  reply(r, path + "?" + str(r->query));
}

const char* const kSmuggling[] = {
    "POST /s HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
    "POST /s HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 37\r\n\r\n",
    "POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n",
    "POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0x10\r\n",
    "POST /s HTTP/1.1\r\nContent-Type: multipart/form-data\r\nContent-Length: 37\r\n\r\n",
};
const char kInside[] = "GET /smuggled HTTP/1.1\r\nHost: a.b\r\n\r\n";  // 37 bytes

TEST(HttpServerLoad, KeepAliveClientsAmongDrippersAndSmugglers) {
  static_assert(sizeof(kInside) - 1 == 37, "the smuggled request's size is in the bodies above");
  const int fdsBefore = entries("/proc/self/fd");
  const int threadsBefore = entries("/proc/self/task");
#if defined(__SANITIZE_ADDRESS__)
  const int kEach = 80;  // threads and sockets are slow under the sanitizers
#else
  const int kEach = 157;  // 64 x 157 = 10,048 requests
#endif
  const int kClients = 64, kDrippers = 70, kSmugglers = 20;
  std::atomic<int> answered{0}, wrong{0}, refused{0};
  {
    Server s(echo, 8, 200);
    HttpServer_SetLimit(&s.rec, HTTPLIMIT_HEAD_TIMEOUT, 1500);
    HttpServer_SetLimit(&s.rec, HTTPLIMIT_BODY_TIMEOUT, 1500);
    ASSERT_TRUE(s.start());
    auto t = Clock::now();
    std::atomic<bool> done{false};

    std::vector<std::thread> threads;
    for (int d = 0; d < kDrippers; ++d) {
      threads.emplace_back([&] {
        // Reconnects whenever the server ends a dripping head.
        while (!done && msSince(t) < 25000) {
          Raw raw(s.port, 100);
          if (!raw.ok()) break;
          raw.send("GET /drip HTTP/1.1\r\nX-Drip: ");
          char buf[256];
          while (!done && msSince(t) < 25000) {
            if (!raw.send("x")) break;
            if (recv(raw.socket_(), buf, sizeof buf, 0) >= 0) break;  // an answer or the close
          }
        }
      });
    }
    for (int m = 0; m < kSmugglers; ++m) {
      threads.emplace_back([&, m] {
        Raw raw(s.port, 5000);
        raw.send(std::string(kSmuggling[m % 5]) + kInside);
        std::string all = raw.readAll();
        if (all.compare(0, 10, "HTTP/1.1 4") == 0 || all.compare(0, 10, "HTTP/1.1 5") == 0) ++refused;
      });
    }
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        Raw raw(s.port, 10000);
        for (int i = 0; i < kEach && msSince(t) < 25000; ++i) {
          std::string query = "c=" + std::to_string(c) + "&i=" + std::to_string(i);
          if (!raw.send("GET /k?" + query + " HTTP/1.1\r\nHost: a.b\r\n\r\n")) break;
          std::string body = bodyOf(raw.readResponse());
          if (body == "/k?" + query)
            ++answered;
          else
            ++wrong;
        }
      });
    }
    for (auto& th : clients) th.join();
    done = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(answered.load(), kClients * kEach);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(refused.load(), kSmugglers);
    EXPECT_EQ(g_smuggled.load(), 0);
    EXPECT_LT(msSince(t), 30000);
    s.stop();
  }
  auto t = Clock::now();
  while ((entries("/proc/self/fd") > fdsBefore || entries("/proc/self/task") > threadsBefore) && msSince(t) < 3000)
    sleepMs(5);
  EXPECT_EQ(entries("/proc/self/fd"), fdsBefore);
  EXPECT_EQ(entries("/proc/self/task"), threadsBefore);
}

}  // namespace
