// The FTP server's records and exports, the life of a session, the command
// reader, the dispatch and the commands without paths or data connections,
// spoken to over a raw control connection on loopback.
#include "ftp_fixture.h"

using namespace ftpfix;

namespace {

TEST(FtpServerRecords, InitSetProcAndSessionDir) {
  FTPSERVER_ s;
  std::memset(&s, 0x5A, sizeof s);
  FtpServer_Init(&s);
  EXPECT_EQ(s.tcp.port, 21u);
  EXPECT_NE(s.tcp.handler, nullptr);
  for (void* p : s.procs) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(s.passivePortMin, 1024);
  EXPECT_EQ(s.passivePortMax, 32767);
  EXPECT_EQ(s.dataTimeout, 7000u);
  EXPECT_EQ(s.rootDirectory, nullptr);
  EXPECT_EQ(s.allowAnonymous, 0);
  EXPECT_EQ(s.loginDeadline, 60);
  EXPECT_EQ(s.idleTimeout, 300);
  EXPECT_EQ(s.loginLimit, 0);

  FtpServer_SetProc(&s, 3, (void*)onLogin);
  FtpServer_SetProc(&s, 17, (void*)onLogin);
  FtpServer_SetProc(&s, 0xFFFFFFFFu, (void*)onLogin);
  FtpServer_SetDefaultProcs(&s);
  EXPECT_EQ(s.procs[3], (void*)onLogin);  // slots 0 to 3 stay
  EXPECT_EQ(s.procs[0], nullptr);
  for (int i = 4; i < 17; ++i) EXPECT_NE(s.procs[i], nullptr) << i;
  FtpServer_Destroy(&s);

  FTPSESSION_ session;
  FtpServer_InitSession(&session);
  EXPECT_STREQ(Utf8Str_CStr(&session.currentDirectory), "/");
  EXPECT_NE(session.commandBuffer, nullptr);
  EXPECT_EQ(session.transfer, nullptr);
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"\\a\\b\\", "/a/b"}, {"", "/"}, {"a", "/a"}, {"///", "//"}, {"/x/../y", "/x/../y"}};
  for (const Case& c : cases) {
    FtpServer_SetSessionDir(&session, c.in, -1);
    EXPECT_STREQ(Utf8Str_CStr(&session.currentDirectory), c.want) << c.in;
  }
  FtpServer_DestroySession(&session);
}

class FtpSession : public ::testing::Test {
 protected:
  Server server;
  void SetUp() override { ASSERT_TRUE(server.start()); }
};

// Lines and the replies they get, in one session after login.
TEST_F(FtpSession, ReaderAndDispatch) {
  Control c(server.port());
  ASSERT_TRUE(c.login());
  struct Case {
    const char* sent;
    std::vector<std::string> replies;
  } cases[] = {
      {"noop\r\n", {"200 NOOP command successful.\r\n"}},
      {"  NOOP \t \r\n", {"200 NOOP command successful.\r\n"}},
      {"NOOP\n", {"200 NOOP command successful.\r\n"}},
      {"\r\n \r\n\nNOOP\r\n", {"200 NOOP command successful.\r\n"}},
      {"NOOP\r\nSYST\r\n", {"200 NOOP command successful.\r\n", "215 UNIX Type: L8\r\n"}},
      {"NOOP\tx\r\n", {"500 Command not understood.\r\n"}},
      {"ABOR\r\n", {"225 No transfer to abort.\r\n"}},
      {"NO\r\n", {"500 Command not understood.\r\n"}},
      {"NOOPS\r\n", {"500 Command not understood.\r\n"}},
      {"XYZ\r\n", {"500 Command not understood.\r\n"}},
      {"TYPE I\r\n", {"200 Type set to \"I\".\r\n"}},
      {"TYPE A\r\n", {"200 Type set to \"A\".\r\n"}},
      {"TYPE i\r\n", {"501 Invalid parameters.\r\n"}},
      {"TYPE A N\r\n", {"501 Invalid parameters.\r\n"}},
      {"TYPE\r\n", {"501 Invalid number of parameters.\r\n"}},
      {"PWD\r\n", {"257 \"/\" is current directory.\r\n"}},
      {"XPWD\r\n", {"257 \"/\" is current directory.\r\n"}},
      {"OPTS utf8 on\r\n", {"200 OPTS command successful.\r\n"}},
      {"OPTS UTF8 OFF\r\n", {"550 OPTS command failed.\r\n"}},
      {"OPTS CRYPT\r\n", {"550 OPTS command failed.\r\n"}},
      {"OPTS MODE Z\r\n", {"550 OPTS command failed.\r\n"}},
      {"OPTS CRYPT 1\r\n", {"200 OPTS command successful.\r\n"}},
      {"CWD\r\n", {"501 Invalid number of parameters.\r\n"}},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(c.send(k.sent)) << k.sent;
    for (const std::string& want : k.replies) EXPECT_EQ(c.reply(), want) << k.sent;
  }
  // A line that arrives in pieces is served once its LF has come; a CR alone
  // does not end it.
  ASSERT_TRUE(c.send("NO"));
  sleepMs(50);
  ASSERT_TRUE(c.send("OP\r"));
  sleepMs(50);
  ASSERT_TRUE(c.send("\n"));
  EXPECT_EQ(c.reply(), "200 NOOP command successful.\r\n");
  EXPECT_EQ(c.cmd("QUIT"), "221 Good bye.\r\n");
  EXPECT_TRUE(c.closedByServer());
}

TEST_F(FtpSession, LoginRules) {
  {
    // Before login only USER, PASS, OPTS and QUIT work.
    Control c(server.port());
    EXPECT_EQ(c.reply(), "220 VESSA Ftp Server\r\n");
    for (const char* w : {"SYST", "NOOP", "PWD", "CWD x", "PASV", "LIST", "RETR x"})
      EXPECT_EQ(c.cmd(w), "530 Not logged in.\r\n") << w;
    EXPECT_EQ(c.cmd("OPTS UTF8 ON"), "200 OPTS command successful.\r\n");
    EXPECT_EQ(c.cmd("USER"), "501 Invalid number of parameters.\r\n");
    EXPECT_EQ(c.cmd("USER someone"), "331 User name okay, need password.\r\n");
    // A refused login names the procedure's reason and ends the session.
    EXPECT_EQ(c.cmd("PASS wrong"), "530 Login failed. Wrong password.\r\n");
    EXPECT_TRUE(c.closedByServer());
    std::lock_guard<std::mutex> hold(server.seen.lock);
    EXPECT_EQ(server.seen.lastUser, "someone");
  }
  {
    // PASS before USER gives the procedure an empty user name; PASS without
    // an argument ends the session too.
    Control c(server.port());
    c.reply();
    EXPECT_EQ(c.cmd("PASS x"), "530 Login failed. Wrong password.\r\n");
    EXPECT_TRUE(c.closedByServer());
    std::lock_guard<std::mutex> hold(server.seen.lock);
    EXPECT_EQ(server.seen.lastUser, "");
  }
  {
    Control c(server.port());
    c.reply();
    EXPECT_EQ(c.cmd("PASS"), "501 Invalid number of parameters.\r\n");
    EXPECT_TRUE(c.closedByServer());
  }
  {
    // The user name is lower-cased (ASCII only); USER logs a session out.
    Control c(server.port());
    c.reply();
    EXPECT_EQ(c.cmd("USER USER"), "331 User name okay, need password.\r\n");
    EXPECT_EQ(c.cmd("PASS secret"), "230 User logged in.\r\n");
    EXPECT_EQ(c.cmd("NOOP"), "200 NOOP command successful.\r\n");
    EXPECT_EQ(c.cmd("USER user"), "331 User name okay, need password.\r\n");
    EXPECT_EQ(c.cmd("NOOP"), "530 Not logged in.\r\n");
  }
}

TEST_F(FtpSession, AnonymousAndPerUserRoots) {
  server.rec.allowAnonymous = 1;
  fs::create_directories(server.dirs.root / "pub");
  {
    Control c(server.port());
    c.reply();
    c.cmd("USER Anonymous");
    EXPECT_EQ(c.cmd("PASS anything"), "230 User logged in.\r\n");
    EXPECT_EQ(c.cmd("CWD pub"), "250 CWD command successful.\r\n");
  }
  // A login procedure that sets the session's root gives that session its own.
  fs::path own = server.dirs.top / "own";
  fs::create_directories(own / "mine");
  g_sessionRoot = own.string();
  Control c(server.port());
  ASSERT_TRUE(c.login());
  EXPECT_EQ(c.cmd("CWD mine"), "250 CWD command successful.\r\n");
  EXPECT_EQ(c.cmd("CWD /pub"), "550 Directory not exists.\r\n");
  g_sessionRoot.clear();
}

// A greeting, QUIT, and the procedures that frame a session.
TEST_F(FtpSession, SessionFrame) {
  {
    Control c(server.port());
    EXPECT_EQ(c.reply(), "220 VESSA Ftp Server\r\n");
    EXPECT_EQ(c.cmd("QUIT"), "221 Good bye.\r\n");
    EXPECT_TRUE(c.closedByServer());
  }
  auto t = Clock::now();
  while (server.seen.disconnects.load() < 1 && msSince(t) < 3000) sleepMs(5);
  EXPECT_EQ(server.seen.connects.load(), 1);
  EXPECT_EQ(server.seen.disconnects.load(), 1);
  EXPECT_EQ(server.seen.errors.load(), 0);

  // A command line that does not fit the 4096-byte buffer ends the session
  // without a reply, and the error procedure sees why.
  {
    Control c(server.port());
    c.reply();
    c.send(std::string(4096, 'A'));
    EXPECT_TRUE(c.closedByServer());
  }
  t = Clock::now();
  while (server.seen.errors.load() < 1 && msSince(t) < 3000) sleepMs(5);
  EXPECT_EQ(server.seen.errors.load(), 1);
  std::lock_guard<std::mutex> hold(server.seen.lock);
  EXPECT_EQ(server.seen.lastError, "Buffer overflow");
}

// A line of exactly 4096 bytes with its LF still fits; after lines were
// consumed the rest moves to the front.
TEST_F(FtpSession, LongLinesThatFit) {
  Control c(server.port());
  ASSERT_TRUE(c.login());
  std::string arg(4096 - 7, 'x');  // "TYPE " + arg + "\r\n" = 4096
  EXPECT_EQ(c.cmd("TYPE " + arg), "501 Invalid parameters.\r\n");
  std::string batch;
  for (int i = 0; i < 300; ++i) batch += "NOOP\r\n";
  ASSERT_TRUE(c.send(batch));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(c.reply(), "200 NOOP command successful.\r\n") << i;
}

// A command that failed with a system error answers with the system's text and
// the session goes on (the error record is cleared before each command).
TEST_F(FtpSession, FailedCommandDoesNotEndTheSession) {
  Control c(server.port());
  ASSERT_TRUE(c.login());
  std::string r = c.cmd("MKD missing/child");
  EXPECT_EQ(r.compare(0, 4, "550 "), 0) << r;
  EXPECT_NE(r, "550 MKD command failed.\r\n");
  EXPECT_EQ(r.find('\r'), r.size() - 2) << "one line only";
  EXPECT_EQ(c.cmd("NOOP"), "200 NOOP command successful.\r\n");
  EXPECT_EQ(c.cmd("OPTS CRYPT x"), "200 OPTS command successful.\r\n");
  EXPECT_EQ(c.cmd("NOOP"), "200 NOOP command successful.\r\n");
}

// An argument that holds a NUL byte is refused before anything is made of it:
// the current folder stays as it was, whatever dots follow the NUL, and no
// folder is made under the part before it.
TEST_F(FtpSession, ArgumentsWithNulAreRefused) {
  fs::create_directories(server.dirs.root / "sub");
  Control c(server.port());
  ASSERT_TRUE(c.login());
  const std::string nul(1, '\0');
  for (const std::string& line :
       {"CWD *" + nul + "=/../x/.." + nul + nul + "/y", "CWD sub" + nul + "/..", "MKD made" + nul + "x",
        "TYPE I" + nul, "RNFR sub" + nul + "/../..", "SIZE " + nul}) {
    EXPECT_EQ(c.cmd(line), "501 Invalid parameters.\r\n") << line.size();
    EXPECT_EQ(c.cmd("PWD"), "257 \"/\" is current directory.\r\n");
  }
  EXPECT_FALSE(fs::exists(server.dirs.root / "made"));
  // The replayed fuzz input: its CWD leaves no ".." in the current folder.
  const unsigned char replay[] = {0x57, 0x0a, 0x43, 0x57, 0x44, 0x20, 0x2a, 0x00, 0x3d, 0x2f, 0x2e, 0x2e, 0x2f, 0x90, 0x90,
                                  0x90, 0x90, 0x90, 0x2f, 0x2e, 0x2e, 0x00, 0x00, 0x10, 0x06, 0x08, 0x2f, 0x90, 0x0a, 0x0a};
  ASSERT_TRUE(c.send(std::string((const char*)replay, sizeof replay)));
  EXPECT_EQ(c.reply(), "500 Command not understood.\r\n");
  EXPECT_EQ(c.reply(), "501 Invalid parameters.\r\n");
  EXPECT_EQ(c.cmd("PWD"), "257 \"/\" is current directory.\r\n");
  // A password with a NUL ends the session as a refused login does.
  Control d(server.port());
  d.reply();
  d.cmd("USER user");
  EXPECT_EQ(d.cmd("PASS secret" + nul), "501 Invalid parameters.\r\n");
  EXPECT_TRUE(d.closedByServer());
}

TEST_F(FtpSession, IdleClientIsClosedAfterTheReceiveTimeOut) {
  // The control time-out is a minute; a client that only connects is closed
  // once it has passed, quietly. Checked here through stop, which wakes it.
  Control c(server.port());
  EXPECT_EQ(c.reply(), "220 VESSA Ftp Server\r\n");
  auto t = Clock::now();
  TcpServer_Stop(&server.rec.tcp);
  EXPECT_LT(msSince(t), 3000);
  EXPECT_TRUE(c.closedByServer());
  EXPECT_EQ(server.seen.errors.load(), 0);
}

}  // namespace
