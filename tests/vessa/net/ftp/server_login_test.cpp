// Sessions waiting for their login: how many may wait, who makes room for a
// newcomer, and a legitimate client (python3's ftplib) against a peer that
// floods the server with connections that never log in. Every loop is
// bounded in count and time.
#include "ftp_fixture.h"

using namespace ftpfix;

namespace {

constexpr char kTooMany[] = "421 Too many users are logging in; try again later.\r\n";

// Has the server closed the connection? (Within `ms`.)
bool closedWithin(int fd, int ms) {
  auto t = Clock::now();
  char b[256];
  while (msSince(t) < ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) == 1) {
      ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
  }
  return false;
}

// With two workers and at most eight connections, four sessions may wait for
// their login. A newcomer makes room by closing the oldest session that has
// not begun its login; users who have sent USER are never closed for it
// within their grace time (half the login deadline here), and when only such
// users wait, the newcomer is the one refused. Once the grace has passed,
// they too make room.
TEST(FtpLogin, NewcomersDoNotEvictUsersLoggingIn) {
  Server server(2, 8);
  server.rec.loginDeadline = 4;
  ASSERT_TRUE(server.start());

  Control a(server.port()), b(server.port());
  for (Control* c : {&a, &b}) {
    ASSERT_EQ(c->reply(), "220 VESSA Ftp Server\r\n");
    ASSERT_EQ(c->cmd("USER user").compare(0, 3, "331"), 0);
  }
  // Silent connections, one after the other: each is let in and pushes out
  // an earlier silent one, never a user who is logging in.
  std::vector<int> silent;
  for (int i = 0; i < 10; ++i) {
    Control h(server.port());
    EXPECT_EQ(h.reply(), "220 VESSA Ftp Server\r\n") << i;
    silent.push_back(h.fd);
    h.fd = -1;
  }
  EXPECT_EQ(a.cmd("PASS secret"), "230 User logged in.\r\n");
  EXPECT_EQ(b.cmd("PASS secret"), "230 User logged in.\r\n");
  size_t open = 0;
  for (int fd : silent) open += !closedWithin(fd, 200);
  EXPECT_EQ(open, 2u) << "the silent connections still waiting besides the two users";
  for (int fd : silent) close(fd);

  // Four users logging in fill the waiting room: the next one is refused and
  // closed, and they are not disturbed.
  std::vector<std::unique_ptr<Control>> users;
  for (int i = 0; i < 4; ++i) {
    users.push_back(std::make_unique<Control>(server.port()));
    ASSERT_EQ(users.back()->reply(), "220 VESSA Ftp Server\r\n");
    ASSERT_EQ(users.back()->cmd("USER user").compare(0, 3, "331"), 0);
  }
  auto filled = Clock::now();
  Control late(server.port());
  EXPECT_EQ(late.reply(), kTooMany);
  EXPECT_TRUE(late.closedByServer());
  EXPECT_EQ(users[3]->cmd("PASS secret"), "230 User logged in.\r\n");

  // After the grace (2 s) the oldest of them makes room for a newcomer.
  while (msSince(filled) < 2300) sleepMs(50);
  Control newcomer(server.port());
  EXPECT_EQ(newcomer.reply(), "220 VESSA Ftp Server\r\n");
  EXPECT_TRUE(closedWithin(users[0]->fd, 2000));
  EXPECT_EQ(newcomer.cmd("USER user").compare(0, 3, "331"), 0);
  EXPECT_EQ(newcomer.cmd("PASS secret"), "230 User logged in.\r\n");
}

// A session that has not logged in yet holds the pool's only worker while
// users fill the server to its maximum and leave again: it is within the
// login limit and its deadline, so nothing closes it, and the next user is
// served at once (the server keeps a worker in accept whenever it has room).
TEST(FtpLogin, AQuietSessionWithinTheLimitStaysWhileUsersComeAndGo) {
  Server server(1, 4);
  server.rec.loginDeadline = 30;
  ASSERT_TRUE(server.start());

  Control quiet(server.port());
  ASSERT_EQ(quiet.reply(), "220 VESSA Ftp Server\r\n");
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<Control>> users;
    for (int i = 0; i < 3; ++i) {
      users.push_back(std::make_unique<Control>(server.port()));
      ASSERT_TRUE(users.back()->login()) << round << "/" << i;
    }
    for (auto& u : users) EXPECT_EQ(u->cmd("QUIT"), "221 Good bye.\r\n");
    users.clear();
    sleepMs(600);
    EXPECT_FALSE(closedWithin(quiet.fd, 100)) << round;
  }
  auto t = Clock::now();
  Control next(server.port());
  EXPECT_TRUE(next.login());
  EXPECT_LT(msSince(t), 4000);  // a starved server would keep it past the 10 s read
  EXPECT_EQ(quiet.cmd("USER user").compare(0, 3, "331"), 0);
  EXPECT_EQ(quiet.cmd("PASS secret"), "230 User logged in.\r\n");
}

// A peer opens a connection every 30 ms and never logs in (some of them send
// NOOP now and then) while ftplib logs in, downloads and quits five times on
// a server of two workers: every round succeeds, and no more of the peer's
// connections stay open than the login limit.
TEST(FtpLogin, FtplibLogsInWhileAPeerFloodsTheServer) {
  Server server(2, 8);
  writeFile(server.dirs.root / "f.txt", "served to ftplib\n");
  ASSERT_TRUE(server.start());

  std::atomic<bool> stop{false};
  std::vector<int> flood;
  std::thread peer([&] {
    auto t = Clock::now();
    for (int i = 0; i < 300 && !stop && msSince(t) < 15000; ++i) {
      int fd = connectTo(server.port());
      if (fd >= 0) flood.push_back(fd);
      for (size_t k = 0; k < flood.size(); k += 3) send(flood[k], "NOOP\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
      sleepMs(30);
    }
  });

  fs::path script = server.dirs.top / "client.py";
  writeFile(script, R"PY(
import ftplib, io, sys
for round in range(5):
    f = ftplib.FTP()
    f.connect('127.0.0.1', int(sys.argv[1]), timeout=20)
    f.login('user', 'secret')
    buf = io.BytesIO()
    f.retrbinary('RETR f.txt', buf.write)
    if buf.getvalue() != b'served to ftplib\n':
        print('FAIL round %d: %r' % (round, buf.getvalue())); sys.exit(1)
    f.quit()
print('OK')
)PY");
  sleepMs(300);
  int st = -1;
  std::string out = commandOutput("timeout 60 /usr/bin/python3 '" + script.string() + "' " + std::to_string(server.port()) +
                              " 2>&1",
                          &st);
  stop = true;
  peer.join();
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(out, "OK\n");
  ASSERT_GT(flood.size(), 4u);
  size_t open = 0;
  for (int fd : flood) open += !closedWithin(fd, 20);
  EXPECT_LE(open, 4u);
  for (int fd : flood) close(fd);
}

}  // namespace
