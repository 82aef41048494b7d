// The FTP server under load and faults: 200 sessions at once, clients that
// vanish in the middle of transfers, and a stop that joins every thread and
// leaves no socket behind. Every loop is bounded in count and time.
#include "ftp_fixture.h"

#include <mutex>

using namespace ftpfix;

namespace {

size_t countEntries(const char* dir) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}
size_t threadCount() { return countEntries("/proc/self/task"); }
size_t fdCount() { return countEntries("/proc/self/fd"); }

bool backTo(size_t (*count)(), size_t n) {
  auto t = Clock::now();
  while (msSince(t) < 5000) {
    if (count() <= n) return true;
    sleepMs(10);
  }
  return false;
}

TEST(FtpLoad, TwoHundredSessionsAndAbruptDisconnects) {
  size_t threadsBefore = threadCount();
  size_t fdsBefore = fdCount();
  {
    Server server(10, 220);
    // Two hundred sessions may all wait for their data connections at once, and
    // on a loaded machine (two cores, sanitizers) a client can take seconds to
    // come back: give this test time to spare and passive ports for every
    // session three times over, so that a hundred random draws of a port
    // cannot all meet ports in use.
    server.rec.passivePortMin = 1100 + (int32_t)(getpid() % 14) * 600;
    server.rec.passivePortMax = server.rec.passivePortMin + 599;
    server.rec.dataTimeout = 20000;
    server.rec.tcp.receiveTimeout = 20000;
    server.rec.tcp.sendTimeout = 20000;
    std::string data = pattern(256 * 1024 + 5, 4);
    writeFile(server.dirs.root / "f.bin", data);
    writeFile(server.dirs.root / "big.bin", pattern(16 * 1024 * 1024, 5));
    ASSERT_TRUE(server.start());

    // 200 sessions at once, each with a download and an upload of its own.
    // A session that fails says at which step and with what reply.
    std::atomic<int> good{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int i = 0; i < 200; ++i) {
      clients.emplace_back([&, i] {
        auto fail = [&](const char* step, const std::string& reply) {
          std::lock_guard<std::mutex> hold(failuresLock);
          failures.push_back("session " + std::to_string(i) + ", " + step + ": " + reply);
        };
        Control c(server.port());
        if (!c.login()) return fail("login", "");
        int d = c.passive();
        if (d < 0) return fail("first PASV", "");
        std::string r = c.cmd("RETR f.bin");
        if (r.compare(0, 3, "125") != 0) return fail("RETR", r);
        bool same = readAll(d) == data;
        close(d);
        r = c.reply();
        if (r != "226 Transfer complete.\r\n" || !same) return fail(same ? "RETR end" : "RETR data", r);
        d = c.passive();
        if (d < 0) return fail("second PASV", "");
        std::string name = "up" + std::to_string(i);
        r = c.cmd("STOR " + name);
        if (r.compare(0, 3, "125") != 0) return fail("STOR", r);
        std::string mine = pattern(1000 + (size_t)i, (unsigned)i);
        send(d, mine.data(), mine.size(), MSG_NOSIGNAL);
        close(d);
        r = c.reply();
        if (r != "226 Transfer complete.\r\n") return fail("STOR end", r);
        if (readFile(server.dirs.root / name) != mine) return fail("stored file", "");
        r = c.cmd("QUIT");
        if (r == "221 Good bye.\r\n") ++good;
        else fail("QUIT", r);
      });
    }
    for (auto& t : clients) t.join();
    std::string said;
    for (auto& f : failures) said += f + "\n";
    EXPECT_EQ(good.load(), 200) << said;

    // Clients that drop both connections in the middle of transfers, in every
    // state: before the data connection, during a download, during an upload.
    for (int round = 0; round < 30; ++round) {
      Control c(server.port());
      ASSERT_TRUE(c.login());
      int d = c.passive();
      ASSERT_GE(d, 0);
      if (round % 3 == 0) {
        c.cmd("RETR big.bin");
        char b[4096];
        recv(d, b, sizeof b, 0);
      } else if (round % 3 == 1) {
        c.cmd("STOR dropped" + std::to_string(round));
        std::string part = pattern(50000, (unsigned)round);
        send(d, part.data(), part.size(), MSG_NOSIGNAL);
      }
      // An abrupt end: reset both connections.
      linger l{1, 0};
      setsockopt(d, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      close(d);
      close(c.fd);
      c.fd = -1;
    }

    // The server still serves.
    Control c(server.port());
    ASSERT_TRUE(c.login());
    int d = c.passive();
    ASSERT_GE(d, 0);
    EXPECT_EQ(c.cmd("RETR f.bin"), "125 Data connection ready, transfer starting.\r\n");
    EXPECT_TRUE(readAll(d) == data);
    close(d);
    EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");

    // A stop in the middle of a transfer ends it and joins every thread.
    int d2 = c.passive();
    ASSERT_GE(d2, 0);
    EXPECT_EQ(c.cmd("RETR big.bin"), "125 Data connection ready, transfer starting.\r\n");
    auto t = Clock::now();
    TcpServer_Stop(&server.rec.tcp);
    EXPECT_LT(msSince(t), 5000);
    close(d2);
  }
  EXPECT_TRUE(backTo(threadCount, threadsBefore)) << threadCount() << " threads, " << threadsBefore << " before";
  EXPECT_TRUE(backTo(fdCount, fdsBefore)) << fdCount() << " descriptors, " << fdsBefore << " before";
}

// Half of the passive range is in use, as one run of neighbouring ports: every
// PASV still finds a free port. (Searching on from a random start through the
// next hundred ports failed for every start inside the first third of the run.)
TEST(FtpLoad, APassivePortIsFoundWhileARunOfTheRangeIsTaken) {
  Server server(2, 10);
  const int32_t low = 21000 + (int32_t)(getpid() % 30) * 300;
  server.rec.passivePortMin = low;
  server.rec.passivePortMax = low + 299;
  ASSERT_TRUE(server.start());
  std::vector<int> taken;
  for (int32_t port = low; port < low + 150; ++port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons((uint16_t)port);
    // A port someone else holds is taken all the same.
    if (bind(fd, (sockaddr*)&at, sizeof at) == 0 && listen(fd, 1) == 0) taken.push_back(fd);
    else close(fd);
  }
  Control c(server.port());
  ASSERT_TRUE(c.login());
  for (int i = 0; i < 30; ++i) {
    int d = c.passive();
    ASSERT_GE(d, 0) << "PASV " << i;
    close(d);
  }
  for (int fd : taken) close(fd);
}

// A user keeps the pool's only worker while sessions end beside it in every
// way a session ends: the client drops the connection, quits, sends a line
// that does not fit (the session fails), or says nothing until the server
// closes it at its login deadline. Each batch fills the server to its maximum
// before any of them ends. Afterwards the server still serves its maximum of
// users at once, and comes back to its one worker.
TEST(FtpLoad, SessionsEndingInEveryWayLeaveTheServerWhole) {
  Server server(1, 4);
  server.rec.loginDeadline = 1;
  server.rec.loginLimit = 3;  // all three of a batch may wait for their login
  ASSERT_TRUE(server.start());
  size_t started = threadCount();
  Control first(server.port());
  ASSERT_TRUE(first.login());

  const std::string tooLong(FTPSERVER_COMMAND_BUFFER + 100, 'A');
  for (int round = 0; round < 2; ++round) {
    std::atomic<int> greeted{0}, ended{0};
    int disconnects = server.seen.disconnects.load();
    std::vector<std::thread> batch;
    for (int i = 0; i < 3; ++i) {
      batch.emplace_back([&, way = (round * 3 + i) % 4] {
        Control c(server.port());
        if (c.reply() != "220 VESSA Ftp Server\r\n") return;
        ++greeted;
        auto t = Clock::now();
        while (greeted < 3 && msSince(t) < 5000) sleepMs(2);
        bool ok = true;
        if (way == 1) ok = c.cmd("QUIT") == "221 Good bye.\r\n" && c.closedByServer();
        if (way == 3) ok = c.closedByServer();  // the login deadline
        if (way == 2) {
          // Closed with the rest of the line unread: a reset is as good as an end.
          char b;
          ok = c.send(tooLong) && (recv(c.fd, &b, 1, 0) == 0 || errno == ECONNRESET);
        }
        ended += ok;
      });
    }
    for (auto& t : batch) t.join();
    EXPECT_EQ(ended.load(), 3) << round;
    auto t = Clock::now();
    while (server.seen.disconnects < disconnects + 3 && msSince(t) < 5000) sleepMs(5);
    EXPECT_EQ(server.seen.disconnects.load(), disconnects + 3) << round;
  }
  EXPECT_GE(server.seen.errors.load(), 1);

  auto t = Clock::now();
  std::vector<std::unique_ptr<Control>> users;
  for (int i = 0; i < 3; ++i) {
    users.push_back(std::make_unique<Control>(server.port()));
    EXPECT_TRUE(users.back()->login()) << i;
  }
  EXPECT_LT(msSince(t), 6000);  // a starved server would keep them past the 10 s read
  for (auto& u : users) EXPECT_EQ(u->cmd("QUIT"), "221 Good bye.\r\n");
  users.clear();
  // One worker serves the first user and one waits for the next connection;
  // once the first user has gone too, the pool's own worker is all there is.
  EXPECT_EQ(first.cmd("NOOP"), "200 NOOP command successful.\r\n");
  EXPECT_TRUE(backTo(threadCount, started + 1)) << threadCount() << " threads, " << started << " at the start";
  EXPECT_EQ(first.cmd("QUIT"), "221 Good bye.\r\n");
  EXPECT_TRUE(backTo(threadCount, started)) << threadCount() << " threads, " << started << " at the start";
}

// Connections that never log in, idle or sending NOOP, fill every worker;
// a new user still logs in and downloads a file well before their login
// deadline passes, and they are closed once it has. A logged-in session that
// stays quiet past the idle time-out is closed; one that keeps talking is not.
TEST(FtpLoad, SessionsThatNeverLogInDoNotStarveUsers) {
  Server server(2, 4);
  server.rec.loginDeadline = 4;
  server.rec.idleTimeout = 1;
  writeFile(server.dirs.root / "f.txt", "served");
  ASSERT_TRUE(server.start());

  auto start = Clock::now();
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(connectTo(server.port()));
  std::atomic<bool> stop{false};
  std::vector<int> talkers;
  for (int i = 0; i < 4; ++i) talkers.push_back(connectTo(server.port()));
  std::thread talk([&] {
    for (int round = 0; round < 100 && !stop; ++round) {
      for (int fd : talkers) send(fd, "NOOP\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
      sleepMs(100);
    }
  });
  sleepMs(300);

  Control user(server.port());
  ASSERT_TRUE(user.login());
  int d = user.passive();
  ASSERT_GE(d, 0);
  EXPECT_EQ(user.cmd("RETR f.txt"), "125 Data connection ready, transfer starting.\r\n");
  EXPECT_EQ(readAll(d), "served");
  close(d);
  EXPECT_EQ(user.reply(), "226 Transfer complete.\r\n");
  EXPECT_LT(msSince(start), 3500) << "served only once the deadline had freed a worker";

  // Every connection that did not log in is closed by the deadline at the latest.
  for (int fd : idle) {
    timeval tv{8, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b[256];
    while (recv(fd, b, sizeof b, 0) > 0) {
    }
  }
  for (int fd : talkers) {
    timeval tv{8, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b[256];
    while (recv(fd, b, sizeof b, 0) > 0) {
    }
  }
  EXPECT_LT(msSince(start), 7000);
  stop = true;
  talk.join();
  for (int fd : idle) close(fd);
  for (int fd : talkers) close(fd);

  // The idle time-out of logged-in sessions: the quiet user goes, a talking
  // one stays.
  Control quiet(server.port()), busy(server.port());
  ASSERT_TRUE(quiet.login());
  ASSERT_TRUE(busy.login());
  auto t = Clock::now();
  for (int i = 0; i < 6; ++i) {
    sleepMs(300);
    EXPECT_EQ(busy.cmd("NOOP"), "200 NOOP command successful.\r\n");
  }
  EXPECT_TRUE(quiet.closedByServer());
  EXPECT_LT(msSince(t), 4000);
  EXPECT_EQ(busy.cmd("NOOP"), "200 NOOP command successful.\r\n");

  // The login deadline counts from the connect, whatever is sent meanwhile.
  TcpServer_Stop(&server.rec.tcp);
  server.rec.loginDeadline = 1;
  ASSERT_TRUE(server.start());
  Control late(server.port());
  EXPECT_EQ(late.reply(), "220 VESSA Ftp Server\r\n");
  t = Clock::now();
  std::string last;
  for (int i = 0; i < 40 && msSince(t) < 4000; ++i) {
    last = late.cmd("NOOP");
    if (last.empty()) break;
    EXPECT_EQ(last, "530 Not logged in.\r\n");
    sleepMs(100);
  }
  EXPECT_EQ(last, "");
  EXPECT_GE(msSince(t), 800);
  EXPECT_LT(msSince(t), 3000);
}

}  // namespace
