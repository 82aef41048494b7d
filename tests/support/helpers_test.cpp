// The suites' own helpers: a fault here would hide faults in what they test
// (a folder left behind or shared between tests, a port that answers when it
// should refuse, a wait without end).
#include "support/command.h"
#include "support/file_io.h"
#include "support/loopback.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TEST(TempFolder, FreshPrivateFoldersRemovedWithWhatTheyHold) {
  fs::path kept;
  {
    support::TempFolder a("support-test"), b("support-test");
    ASSERT_TRUE(a.made());
    ASSERT_TRUE(b.made());
    EXPECT_NE(a.str(), b.str());
    EXPECT_EQ(a.path().parent_path(), fs::path(support::tempBase()));
    EXPECT_TRUE(fs::is_empty(a.path()));
    EXPECT_EQ(fs::status(a.path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(a.at("x.txt"), a.str() + "/x.txt");
    EXPECT_EQ(a / "x.txt", a.path() / "x.txt");
    std::string x = a.at("x.txt");
    EXPECT_EQ(a.wide("x.txt"), std::u16string(x.begin(), x.end()));
    EXPECT_EQ(a.wide().size(), a.str().size());

    // A folder a test left unreadable and unwritable, with a file inside.
    fs::create_directories(a / "locked" / "deeper");
    std::ofstream(a / "locked" / "deeper" / "f.txt") << "x";
    fs::permissions(a / "locked" / "deeper", fs::perms::none);
    fs::permissions(a / "locked", fs::perms::owner_read);
    kept = a.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempFolder, BaseIsWhereTheProcessStartedNotWhereATestPointsTmpdir) {
  support::TempFolder outer("support-test");
  ASSERT_TRUE(outer.made());
  support::ScopedEnv env;
  env.set("TMPDIR", outer.str());
  support::TempFolder inner("support-test");
  ASSERT_TRUE(inner.made());
  EXPECT_EQ(inner.path().parent_path(), fs::path(support::tempBase()));
  // A base that cannot hold folders: nothing is made and nothing is removed.
  support::TempFolder none("support-test", outer.at("missing"));
  EXPECT_FALSE(none.made());
  EXPECT_TRUE(none.str().empty());
}

TEST(ScopedEnv, GivesBackSetAndUnsetValues) {
  ::setenv("VESSA_SUPPORT_A", "before", 1);
  ::unsetenv("VESSA_SUPPORT_B");
  {
    support::ScopedEnv env;
    env.set("VESSA_SUPPORT_A", "one");
    env.set("VESSA_SUPPORT_A", "two");
    env.set("VESSA_SUPPORT_B", "new");
    EXPECT_STREQ(::getenv("VESSA_SUPPORT_A"), "two");
    EXPECT_STREQ(::getenv("VESSA_SUPPORT_B"), "new");
  }
  EXPECT_STREQ(::getenv("VESSA_SUPPORT_A"), "before");
  EXPECT_EQ(::getenv("VESSA_SUPPORT_B"), nullptr);
  {
    support::ScopedEnv env;
    env.unset("VESSA_SUPPORT_A");
    EXPECT_EQ(::getenv("VESSA_SUPPORT_A"), nullptr);
  }
  EXPECT_STREQ(::getenv("VESSA_SUPPORT_A"), "before");
  ::unsetenv("VESSA_SUPPORT_A");
}

TEST(FileIo, WholeFilesReadAndWrittenByteForByte) {
  support::TempFolder dir("support-test");
  ASSERT_TRUE(dir.made());
  const std::string bytes = std::string("a\0b\r\n\xff", 6) + std::string(100000, 'z');
  EXPECT_TRUE(support::writeFile(dir / "f.bin", bytes));
  EXPECT_EQ(support::readFile(dir / "f.bin"), bytes);
  // A shorter write replaces the file; it leaves no tail of the longer one.
  EXPECT_TRUE(support::writeFile(dir / "f.bin", "short\r\nlines\r\n"));
  EXPECT_EQ(support::readFile(dir / "f.bin"), "short\r\nlines\r\n");
  EXPECT_EQ(support::readFileLf(dir / "f.bin"), "short\nlines\n");
  EXPECT_EQ(support::readFile(dir / "missing"), "");
  EXPECT_FALSE(support::writeFile(dir / "no" / "such" / "f", "x"));
  EXPECT_TRUE(support::writeFileMakingFolders(dir / "no" / "such" / "f", "x"));
  EXPECT_EQ(support::readFile(dir / "no" / "such" / "f"), "x");
  EXPECT_TRUE(support::writeFileWithMode(dir / "script", "#!/bin/sh\n", 0700));
  struct stat st {};
  ASSERT_EQ(::stat(dir.at("script").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Files that report no size still read to their end.
  EXPECT_NE(support::readFile("/proc/self/cmdline"), "");
}

TEST(FileIo, IniValuesByKey) {
  support::TempFolder dir("support-test");
  ASSERT_TRUE(dir.made());
  support::writeFile(dir / "a.ini", "[Job]\r\nCopies=2\r\nDocument=a=b\r\nno equals\nEmpty=\nCopies=3");
  const std::map<std::string, std::string> want{{"Copies", "3"}, {"Document", "a=b"}, {"Empty", ""}};
  EXPECT_EQ(support::readIni(dir / "a.ini"), want);
  EXPECT_TRUE(support::readIni(dir / "missing.ini").empty());
}

TEST(Command, OutputAndExitStatus) {
  int code = 0;
  EXPECT_EQ(support::commandOutput("printf 'one\\ntwo'; exit 3", &code), "one\ntwo");
  EXPECT_EQ(code, 3);
  EXPECT_EQ(support::commandOutput("head -c 200000 /dev/zero", &code).size(), 200000u);
  EXPECT_EQ(code, 0);
  // A command that does not exit by itself has no exit status.
  EXPECT_EQ(support::commandOutput("kill -9 $$", &code), "");
  EXPECT_EQ(code, -1);
}

TEST(Loopback, ConnectAcceptAndTextBothWays) {
  int listener = support::listenOnLoopback();
  ASSERT_GE(listener, 0);
  uint16_t port = support::portOf(listener);
  ASSERT_NE(port, 0);
  EXPECT_TRUE(support::loopbackPortAnswers(port));
  int probe = support::acceptWithin(listener, 5000);  // the connection that answered
  ASSERT_GE(probe, 0);
  ::close(probe);
  int client = support::connectToLoopback(port, 5000);
  ASSERT_GE(client, 0);
  int server = support::acceptWithin(listener, 5000);
  ASSERT_GE(server, 0);
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ASSERT_EQ(::getpeername(server, (sockaddr*)&peer, &len), 0);
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  std::string big(1 << 20, 'b');
  std::thread writer([&] { EXPECT_TRUE(support::sendText(client, big)); ::shutdown(client, SHUT_WR); });
  support::setReceiveTimeout(server, 5000);
  std::string got = support::readToEnd(server);
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
  writer.join();
  // The peer gone, sending fails instead of raising SIGPIPE.
  ::close(server);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bool failed = false;
  for (int i = 0; i < 20 && !failed; ++i) {
    failed = !support::sendText(client, std::string(65536, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(failed);
  ::close(client);
  ::close(listener);
}

TEST(Loopback, FreePortsRefuseAndEmptyListenersTimeOut) {
  uint16_t port = support::freeLoopbackPort();
  ASSERT_NE(port, 0);
  EXPECT_FALSE(support::loopbackPortAnswers(port));
  EXPECT_EQ(support::connectToLoopback(port), -1);

  int holder = support::listenOnLoopback(-1);  // bound, not listening
  ASSERT_GE(holder, 0);
  EXPECT_EQ(support::connectToLoopback(support::portOf(holder)), -1);
  ::close(holder);

  int listener = support::listenOnLoopback();
  ASSERT_GE(listener, 0);
  auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(support::acceptWithin(listener, 200), -1);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
  EXPECT_GE(ms, 150);
  EXPECT_LT(ms, 3000);
  ::close(listener);
}

}  // namespace
