// The FTP server's data connections over a raw control client: passive and
// active transfers, listings, ABOR and commands during a transfer, scrambled
// transfers, refused PORT arguments, PASV failures and data-connection faults.
#include "ftp_fixture.h"

#include "vessa/net/crypto/scramble.h"
#include "vessa/net/crypto/scramble_internal.h"

#include "platform/errors.h"
#include "platform/file.h"

#include <utime.h>

#include <algorithm>

using namespace ftpfix;

namespace {

void setTime(const fs::path& p, time_t t) {
  utimbuf times{t, t};
  utime(p.c_str(), &times);
}

std::string unscramble(const std::string& wire) {
  if (wire.size() < 4) return "<short>";
  uint32_t seed = (uint8_t)wire[0] | (uint32_t)(uint8_t)wire[1] << 8 | (uint32_t)(uint8_t)wire[2] << 16 |
                  (uint32_t)(uint8_t)wire[3] << 24;
  std::string data = wire.substr(4);
  Scramble_TableXor(data.data(), (uint32_t)data.size(), seed);
  return data;
}

class FtpTransfer : public ::testing::Test {
 protected:
  Server server;
  fs::path root() { return server.dirs.root; }
  void SetUp() override { ASSERT_TRUE(server.start()); }
};

TEST_F(FtpTransfer, PassiveRetrieveAndStore) {
  for (size_t size : {(size_t)0, (size_t)1, (size_t)32768, (size_t)3 * 1024 * 1024 + 17}) {
    SCOPED_TRACE(size);
    std::string data = pattern(size, (unsigned)size);
    writeFile(root() / "down.bin", data);
    Control c(server.port());
    ASSERT_TRUE(c.login());
    int d = c.passive();
    ASSERT_GE(d, 0);
    EXPECT_EQ(c.cmd("RETR down.bin"), "125 Data connection ready, transfer starting.\r\n");
    EXPECT_TRUE(readAll(d) == data);
    close(d);
    EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");

    d = c.passive();
    ASSERT_GE(d, 0);
    EXPECT_EQ(c.cmd("STOR up.bin"), "125 Data connection ready, transfer starting.\r\n");
    ASSERT_EQ(send(d, data.data(), data.size(), MSG_NOSIGNAL), (ssize_t)data.size());
    close(d);
    EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");
    EXPECT_TRUE(readFile(root() / "up.bin") == data);
  }
}

TEST_F(FtpTransfer, ActiveRetrieveAndRefusedPortArguments) {
  writeFile(root() / "a.txt", "active data");
  Control c(server.port());
  ASSERT_TRUE(c.login());
  ActiveListener l;
  EXPECT_EQ(c.cmd("PORT " + l.argument()), "200 PORT command successful.\r\n");
  EXPECT_EQ(c.cmd("RETR a.txt"), "125 Data connection ready, transfer starting.\r\n");
  int d = l.accept();
  ASSERT_GE(d, 0);
  EXPECT_EQ(readAll(d), "active data");
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");

  // The data connection goes only back to the client: another address is
  // refused; a malformed list (a number out of range, too few or too many
  // numbers, trailing junk) or a privileged port gets 501. In no case is an
  // object left prepared or anything connected.
  const std::string p = std::to_string(l.port >> 8) + "," + std::to_string(l.port & 255);
  struct Refusal {
    std::string arg;
    const char* reply;
  } refusals[] = {
      {"127,0,0,2," + p, "550 PORT command failed.\r\n"},
      {"10,1,2,3," + p, "550 PORT command failed.\r\n"},
      {"127,0,0,1,256,1", "501 Invalid parameters.\r\n"},
      {"127,0,0,1,1,-1", "501 Invalid parameters.\r\n"},
      {"383,0,0,1," + p, "501 Invalid parameters.\r\n"},
      {"nothing", "501 Invalid parameters.\r\n"},
      {"127,0,0,1", "501 Invalid parameters.\r\n"},
      {"127,0,0,1," + p + ",9", "501 Invalid parameters.\r\n"},
      {"127,0,0,1," + p + "junk", "501 Invalid parameters.\r\n"},
      {"127,0,0,1," + p + " x", "501 Invalid parameters.\r\n"},
      {"127,0,0,1,,4", "501 Invalid parameters.\r\n"},
      {"127,0,0,1,0,25", "501 Invalid parameters.\r\n"},
      {"127,0,0,1,3,255", "501 Invalid parameters.\r\n"},
      {"127,0,0,1,0,0", "501 Invalid parameters.\r\n"},
      {"0127,0,0,1," + p, "501 Invalid parameters.\r\n"},
  };
  for (const Refusal& k : refusals) {
    EXPECT_EQ(c.cmd("PORT " + k.arg), k.reply) << k.arg;
    EXPECT_EQ(c.cmd("RETR a.txt"), "550 Data connection not ready.\r\n") << k.arg;
    EXPECT_LT(l.accept(0), 0) << k.arg;
  }
  EXPECT_EQ(c.cmd("PORT"), "501 Invalid number of parameters.\r\n");
}

TEST_F(FtpTransfer, Listings) {
  writeFile(root() / "a.txt", std::string(1234, 'a'));
  setTime(root() / "a.txt", 1704132245);  // 2 January 2024, local
  writeFile(root() / "dec.txt", "d");
  setTime(root() / "dec.txt", 1702339200);  // 12 December 2023
  fs::create_directories(root() / "docs");
  setTime(root() / "docs", 1614902400);  // 5 March 2021
  fs::create_directories(root() / "empty");
  fs::create_directories(root() / "-la");
  writeFile(root() / "-la" / "inside.txt", "x");

  Control c(server.port());
  ASSERT_TRUE(c.login());
  int d = c.passive();
  EXPECT_EQ(c.cmd("LIST"), "125 Data connection ready, transfer starting.\r\n");
  std::string list = readAll(d);
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");
  EXPECT_NE(list.find("-rwxrwxrwx   1 owner    group            1234 Jan 02  2024 a.txt\r\n"), std::string::npos)
      << list;
  EXPECT_NE(list.find("-rwxrwxrwx   1 owner    group               1 Dec 12  2023 dec.txt\r\n"), std::string::npos)
      << list;
  EXPECT_NE(list.find("drwxrwxrwx   1 owner    group               0 Mar 05  2021 docs\r\n"), std::string::npos)
      << list;

  d = c.passive();
  EXPECT_EQ(c.cmd("NLST empty"), "125 Data connection ready, transfer starting.\r\n");
  EXPECT_EQ(readAll(d), "");
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");

  // Leading option words are passed over: what follows them names the
  // folder, the current one when nothing does.
  struct Optioned {
    const char* command;
    std::string has;  // a line the listing holds
  } optioned[] = {
      {"LIST -la", "a.txt\r\n"},
      {"LIST -l -a", "docs\r\n"},
      {"NLST -la", "dec.txt\r\n"},
      {"NLST -la -la", "a.txt\r\n"},
      {"NLST -a docs/../-la", "inside.txt\r\n"},
      {"LIST -la ./-la", "inside.txt\r\n"},
  };
  for (const Optioned& k : optioned) {
    d = c.passive();
    EXPECT_EQ(c.cmd(k.command), "125 Data connection ready, transfer starting.\r\n") << k.command;
    std::string got = readAll(d);
    close(d);
    EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n") << k.command;
    EXPECT_NE(got.find(k.has), std::string::npos) << k.command << ": " << got;
  }
  d = c.passive();
  EXPECT_EQ(c.cmd("NLST -la empty"), "125 Data connection ready, transfer starting.\r\n");
  EXPECT_EQ(readAll(d), "");
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");

  // No data connection: the listing is made, then refused; a failed listing
  // uses the prepared connection up.
  EXPECT_EQ(c.cmd("LIST"), "550 Data connection not ready.\r\n");
  EXPECT_EQ(c.cmd("NLST"), "550 Data connection not ready.\r\n");
  d = c.passive();
  EXPECT_EQ(c.cmd("LIST nowhere"), "550 Directory not found\r\n");
  EXPECT_EQ(c.cmd("LIST"), "550 Data connection not ready.\r\n");
  close(d);
}

TEST_F(FtpTransfer, RefusedRetrieveKeepsThePreparedConnection) {
  writeFile(root() / "here.txt", "here");
  Control c(server.port());
  ASSERT_TRUE(c.login());
  EXPECT_EQ(c.cmd("RETR here.txt"), "550 Data connection not ready.\r\n");
  int d = c.passive();
  ASSERT_GE(d, 0);
  EXPECT_EQ(c.cmd("RETR missing.txt"), "550 File not found.\r\n");
  EXPECT_EQ(c.cmd("RETR .."), "550 RETR command failed.\r\n");
  EXPECT_EQ(c.cmd("RETR here.txt"), "125 Data connection ready, transfer starting.\r\n");
  EXPECT_EQ(readAll(d), "here");
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");
}

// ABOR outside a transfer has nothing to stop: it answers 225 and closes a
// prepared data connection, which the next listing then lacks.
TEST_F(FtpTransfer, AbortWithoutATransfer) {
  Control c(server.port());
  ASSERT_TRUE(c.login());
  EXPECT_EQ(c.cmd("ABOR"), "225 No transfer to abort.\r\n");
  int d = c.passive();
  ASSERT_GE(d, 0);
  EXPECT_EQ(c.cmd("ABOR"), "225 No transfer to abort.\r\n");
  EXPECT_EQ(readAll(d), "");
  close(d);
  EXPECT_EQ(c.cmd("NLST"), "550 Data connection not ready.\r\n");
  EXPECT_EQ(c.cmd("NOOP"), "200 NOOP command successful.\r\n");
}

TEST_F(FtpTransfer, AbortDuringStoreRemovesThePartialFile) {
  Control c(server.port());
  ASSERT_TRUE(c.login());
  int d = c.passive();
  ASSERT_GE(d, 0);
  EXPECT_EQ(c.cmd("STOR partial.bin"), "125 Data connection ready, transfer starting.\r\n");
  std::string chunk = pattern(100000, 3);
  ASSERT_EQ(send(d, chunk.data(), chunk.size(), MSG_NOSIGNAL), (ssize_t)chunk.size());
  sleepMs(100);
  EXPECT_EQ(c.cmd("ABOR"), "426 Transfer aborted. Data connection closed.\r\n");
  EXPECT_EQ(c.reply(), "226 ABOR command successful.\r\n");
  close(d);
  EXPECT_FALSE(fs::exists(root() / "partial.bin"));
  EXPECT_EQ(c.cmd("NOOP"), "200 NOOP command successful.\r\n");
}

// Clients send ABOR with urgent data: the Telnet interrupt and synch before
// it (IAC IP IAC, then DM as the urgent byte), or the line itself with its
// last byte urgent (python's ftplib). Either is an ABOR at once; a reader
// that took the urgent byte out of the line would leave a line that never
// ends (or begins with bytes no word has) and close the session a time-out
// later.
TEST_F(FtpTransfer, UrgentAbortIsAnAbort) {
  writeFile(root() / "big.bin", pattern(32 * 1024 * 1024, 4));
  struct Case {
    const char* name;
    std::string plain, urgent, after;
  } cases[] = {{"telnet synch", "\xff\xf4\xff", "\xf2", "ABOR\r\n"}, {"urgent line end", "ABOR\r", "\n", ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Control c(server.port());
    ASSERT_TRUE(c.login());
    int d = c.passive();
    ASSERT_GE(d, 0);
    EXPECT_EQ(c.cmd("RETR big.bin"), "125 Data connection ready, transfer starting.\r\n");
    char b[65536];
    ASSERT_GT(recv(d, b, sizeof b, 0), 0);
    auto t = Clock::now();
    c.send(k.plain);
    ASSERT_EQ(::send(c.fd, k.urgent.data(), k.urgent.size(), MSG_OOB | MSG_NOSIGNAL), (ssize_t)k.urgent.size());
    c.send(k.after);
    EXPECT_EQ(c.reply(), "426 Transfer aborted. Data connection closed.\r\n");
    EXPECT_EQ(c.reply(), "226 ABOR command successful.\r\n");
    // The server looks at the control connection once a second; a reader
    // that waited out the line's deadline (5 s here) would miss this bound.
    EXPECT_LT(msSince(t), 3500);
    EXPECT_EQ(c.cmd("NOOP"), "200 NOOP command successful.\r\n");
    close(d);
  }
}

// Blank lines on the control connection during a transfer are no command: the
// upload goes on and is kept. Taken as the start of a command line, they
// would let that line's deadline end the transfer (dropping the upload) and
// the session.
TEST_F(FtpTransfer, BlankLinesDuringATransferAreNoCommand) {
  std::string data = pattern(2 * 1024 * 1024, 6);
  Control c(server.port());
  ASSERT_TRUE(c.login());
  int d = c.passive();
  ASSERT_GE(d, 0);
  EXPECT_EQ(c.cmd("STOR kept.bin"), "125 Data connection ready, transfer starting.\r\n");
  ASSERT_EQ(send(d, data.data(), data.size() / 2, MSG_NOSIGNAL), (ssize_t)(data.size() / 2));
  c.send("\r\n \r\n\t\r\n\n");
  sleepMs(1500);  // the server looks at the control connection meanwhile
  auto t = Clock::now();
  size_t half = data.size() / 2;
  ASSERT_EQ(send(d, data.data() + half, data.size() - half, MSG_NOSIGNAL), (ssize_t)(data.size() - half));
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");
  EXPECT_LT(msSince(t), 3500);
  EXPECT_TRUE(readFile(root() / "kept.bin") == data);
  EXPECT_EQ(c.cmd("NOOP"), "200 NOOP command successful.\r\n");
}

// An upload is received beside its target and takes the target's place only
// when it ends well: no data connection, an abort, a broken data connection or
// a target that is a folder leave the earlier file exactly as it was, and no
// temporary file stays behind. A good upload replaces it, permissions kept.
TEST_F(FtpTransfer, FailedStoreKeepsTheEarlierFile) {
  const std::string earlier = "eighteen bytes....";
  writeFile(root() / "keep.txt", earlier);
  fs::permissions(root() / "keep.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directories(root() / "folder");
  server.rec.dataTimeout = 1000;
  Control c(server.port());
  ASSERT_TRUE(c.login());
  auto onlyKeep = [&] {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(root())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names == std::vector<std::string>{"folder", "keep.txt"};
  };

  // No data connection.
  ASSERT_EQ(c.cmd("PASV").compare(0, 4, "227 "), 0);
  EXPECT_EQ(c.cmd("STOR keep.txt"), "125 Data connection ready, transfer starting.\r\n");
  EXPECT_EQ(c.reply(), "550 Connection timeout.\r\n");
  EXPECT_EQ(readFile(root() / "keep.txt"), earlier);
  EXPECT_TRUE(onlyKeep());

  // ABOR after part of the new contents.
  int d = c.passive();
  ASSERT_GE(d, 0);
  EXPECT_EQ(c.cmd("STOR keep.txt"), "125 Data connection ready, transfer starting.\r\n");
  std::string part = pattern(100000, 8);
  ASSERT_EQ(send(d, part.data(), part.size(), MSG_NOSIGNAL), (ssize_t)part.size());
  sleepMs(100);
  EXPECT_EQ(c.cmd("ABOR"), "426 Transfer aborted. Data connection closed.\r\n");
  EXPECT_EQ(c.reply(), "226 ABOR command successful.\r\n");
  close(d);
  EXPECT_EQ(readFile(root() / "keep.txt"), earlier);
  EXPECT_TRUE(onlyKeep());

  // The data connection is reset in the middle.
  d = c.passive();
  ASSERT_GE(d, 0);
  EXPECT_EQ(c.cmd("STOR keep.txt"), "125 Data connection ready, transfer starting.\r\n");
  ASSERT_EQ(send(d, part.data(), part.size(), MSG_NOSIGNAL), (ssize_t)part.size());
  sleepMs(50);
  linger hard{1, 0};
  setsockopt(d, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(d);
  std::string r = c.reply();
  EXPECT_EQ(r.compare(0, 4, "550 "), 0) << r;
  EXPECT_EQ(readFile(root() / "keep.txt"), earlier);
  EXPECT_TRUE(onlyKeep());

  // A folder cannot be replaced by an upload.
  d = c.passive();
  ASSERT_GE(d, 0);
  r = c.cmd("STOR folder");
  EXPECT_EQ(r.compare(0, 4, "550 "), 0) << r;
  close(d);
  EXPECT_TRUE(fs::is_directory(root() / "folder"));
  EXPECT_TRUE(onlyKeep());

  // A good upload replaces the file and keeps its permissions.
  d = c.passive();
  ASSERT_GE(d, 0);
  EXPECT_EQ(c.cmd("STOR keep.txt"), "125 Data connection ready, transfer starting.\r\n");
  ASSERT_EQ(send(d, part.data(), part.size(), MSG_NOSIGNAL), (ssize_t)part.size());
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");
  EXPECT_TRUE(readFile(root() / "keep.txt") == part);
  EXPECT_EQ(fs::status(root() / "keep.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(onlyKeep());
}

// "226" is said only once the upload is on the disk: the file is synced before
// it takes the target's place and the folder after. A sync that fails is a
// failed upload; a failing file sync leaves the earlier file as it was.
TEST_F(FtpTransfer, StoreIsOnTheDiskBeforeItsReply) {
  const std::string earlier = "the earlier contents";
  const std::string small = pattern(70000, 12), large = pattern(12 * 1024 * 1024 + 3, 13);
  writeFile(root() / "keep.txt", earlier);
  Control c(server.port());
  ASSERT_TRUE(c.login());
  struct Case {
    const char* what;
    const std::string& part;
    int skip;  // flushes let through first: 0 hits the file's sync, 1 the folder's
    bool replaced;
  };
  // A large upload is synced as it arrives too: a failure there, which the
  // system reports only once, still fails the upload.
  for (const Case& k : {Case{"file sync fails", small, 0, false}, Case{"folder sync fails", small, 1, true},
                        Case{"sync during the transfer fails", large, 0, false}}) {
    SCOPED_TRACE(k.what);
    const std::string& part = k.part;
    writeFile(root() / "keep.txt", earlier);
    int d = c.passive();
    ASSERT_GE(d, 0);
    EXPECT_EQ(c.cmd("STOR keep.txt"), "125 Data connection ready, transfer starting.\r\n");
    Platform_FileFault(PLATFORM_FOP_FLUSH, ERROR_DISK_FULL, nullptr, k.skip, 1);
    ASSERT_EQ(send(d, part.data(), part.size(), MSG_NOSIGNAL), (ssize_t)part.size());
    close(d);
    std::string r = c.reply();
    Platform_FileFaultClear();
    EXPECT_EQ(r.compare(0, 4, "550 "), 0) << r;
    EXPECT_TRUE(readFile(root() / "keep.txt") == (k.replaced ? part : earlier));
    size_t names = 0;
    for (auto& e : fs::directory_iterator(root())) names += e.path().filename() != "keep.txt";
    EXPECT_EQ(names, 0u) << "a temporary file stayed behind";
  }
  for (const std::string* part : {&small, &large}) {
    int d = c.passive();
    ASSERT_GE(d, 0);
    EXPECT_EQ(c.cmd("STOR keep.txt"), "125 Data connection ready, transfer starting.\r\n");
    ASSERT_EQ(send(d, part->data(), part->size(), MSG_NOSIGNAL), (ssize_t)part->size());
    close(d);
    EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");
    EXPECT_TRUE(readFile(root() / "keep.txt") == *part);
  }
}

// During a RETR other commands are answered, and listings, transfers, PASV
// and PORT are refused at once without touching the running transfer.
TEST_F(FtpTransfer, CommandsDuringATransfer) {
  std::string data = pattern(24 * 1024 * 1024, 9);
  writeFile(root() / "big.bin", data);
  ActiveListener other;
  Control c(server.port());
  ASSERT_TRUE(c.login());
  int d = c.passive();
  ASSERT_GE(d, 0);
  EXPECT_EQ(c.cmd("RETR big.bin"), "125 Data connection ready, transfer starting.\r\n");
  EXPECT_EQ(c.cmd("NOOP"), "200 NOOP command successful.\r\n");
  EXPECT_EQ(c.cmd("PASV"), "550 PASV command failed.\r\n");
  EXPECT_EQ(c.cmd("PORT " + other.argument()), "550 PORT command failed.\r\n");
  EXPECT_EQ(c.cmd("PWD"), "257 \"/\" is current directory.\r\n");
  c.send("LIST\r\nRETR big.bin\r\nNLST\r\nSTOR other.bin\r\n");
  for (const char* w : {"LIST", "RETR", "NLST", "STOR"})
    EXPECT_EQ(c.reply(), "550 " + std::string(w) + " command failed.\r\n");
  EXPECT_TRUE(readAll(d) == data);
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");
  EXPECT_FALSE(fs::exists(root() / "other.bin"));
  EXPECT_EQ(c.cmd("NOOP"), "200 NOOP command successful.\r\n");
}

TEST_F(FtpTransfer, ScrambledBothWays) {
  std::string data = pattern(100003, 5);
  writeFile(root() / "s.bin", data);
  Control c(server.port());
  ASSERT_TRUE(c.login());
  // Given after PASV the level only affects later connections.
  int d = c.passive();
  EXPECT_EQ(c.cmd("OPTS CRYPT 1"), "200 OPTS command successful.\r\n");
  c.cmd("RETR s.bin");
  EXPECT_TRUE(readAll(d) == data);
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");

  d = c.passive();
  c.cmd("RETR s.bin");
  std::string wire = readAll(d);
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");
  EXPECT_EQ(wire.size(), data.size() + 4);
  EXPECT_FALSE(wire.substr(4) == data);
  EXPECT_TRUE(unscramble(wire) == data);

  // Upload: seed 1023, then the data scrambled from table byte 1023 on.
  std::string up = pattern(5000, 6);
  std::string out = up;
  Scramble_TableXor(out.data(), (uint32_t)out.size(), 1023);
  out.insert(0, std::string("\xFF\x03\x00\x00", 4));
  d = c.passive();
  c.cmd("STOR up.bin");
  send(d, out.data(), out.size(), MSG_NOSIGNAL);
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");
  EXPECT_TRUE(readFile(root() / "up.bin") == up);

  // Any other level moves the bytes as they are.
  EXPECT_EQ(c.cmd("OPTS CRYPT 2"), "200 OPTS command successful.\r\n");
  d = c.passive();
  c.cmd("RETR s.bin");
  EXPECT_TRUE(readAll(d) == data);
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");
}

// Peers that drip: a byte now and then on the data connection, each within
// the time-out of one read, or a command line begun during a transfer and
// never ended. Neither holds the session past the time-out as a whole (1.5 s
// here): the upload fails and is not kept, the dripped line ends the session.
TEST_F(FtpTransfer, DrippingPeersDoNotHoldTheSession) {
  server.rec.tcp.receiveTimeout = 1500;
  Control c(server.port());
  ASSERT_TRUE(c.login());
  int d = c.passive();
  ASSERT_GE(d, 0);
  EXPECT_EQ(c.cmd("STOR drip.bin"), "125 Data connection ready, transfer starting.\r\n");
  auto t = Clock::now();
  std::string r;
  for (int i = 0; i < 100 && msSince(t) < 8000; ++i) {
    send(d, "x", 1, MSG_NOSIGNAL);
    pollfd p{c.fd, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      r = c.reply();
      break;
    }
  }
  EXPECT_EQ(r, "550 Read timed out.\r\n");
  EXPECT_LT(msSince(t), 5000);
  close(d);
  EXPECT_FALSE(fs::exists(root() / "drip.bin"));

  // A download the client takes at a good pace while its control line drips.
  writeFile(root() / "big.bin", pattern(24 * 1024 * 1024, 21));
  d = c.passive();
  ASSERT_GE(d, 0);
  EXPECT_EQ(c.cmd("RETR big.bin"), "125 Data connection ready, transfer starting.\r\n");
  c.send("NOOPX");
  t = Clock::now();
  bool closed = false;
  char b[65536];
  for (int i = 0; i < 100 && msSince(t) < 8000 && !closed; ++i) {
    recv(d, b, sizeof b, MSG_DONTWAIT);
    c.send("x");
    pollfd p{c.fd, POLLIN, 0};
    while (!closed && poll(&p, 1, 100) == 1) closed = recv(c.fd, b, sizeof b, 0) <= 0;
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(msSince(t), 5000);
  close(d);
}

TEST_F(FtpTransfer, DataConnectionFaults) {
  writeFile(root() / "f.txt", "f");
  server.rec.dataTimeout = 1000;
  Control c(server.port());
  ASSERT_TRUE(c.login());
  // Nobody connects.
  ASSERT_TRUE(c.cmd("PASV").compare(0, 4, "227 ") == 0);
  auto t = Clock::now();
  EXPECT_EQ(c.cmd("RETR f.txt"), "125 Data connection ready, transfer starting.\r\n");
  EXPECT_EQ(c.reply(), "550 Connection timeout.\r\n");
  EXPECT_GE(msSince(t), 900);
  ASSERT_TRUE(c.cmd("PASV").compare(0, 4, "227 ") == 0);
  EXPECT_EQ(c.cmd("LIST"), "125 Data connection ready, transfer starting.\r\n");
  EXPECT_EQ(c.reply(), "550 Data connection error; Connection timeout.\r\n");

  // A data connection from another address than the client's.
  std::string r = c.cmd("PASV");
  int h1, h2, h3, h4, p1, p2;
  ASSERT_EQ(std::sscanf(r.c_str() + r.find('(') + 1, "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2), 6);
  int d = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr("127.0.0.2");
  ASSERT_EQ(bind(d, (sockaddr*)&from, sizeof from), 0);
  sockaddr_in to = support::loopbackAddress((uint16_t)(p1 * 256 + p2));
  ASSERT_EQ(connect(d, (sockaddr*)&to, sizeof to), 0);
  EXPECT_EQ(c.cmd("RETR f.txt"), "125 Data connection ready, transfer starting.\r\n");
  EXPECT_EQ(c.reply(), "550 Invalid connection.\r\n");
  close(d);
  EXPECT_EQ(c.cmd("NOOP"), "200 NOOP command successful.\r\n");
}

// A connection to the passive port from another address is closed and the
// client's own connection, made after it, still gets the data: a third party
// cannot break a transfer by connecting first.
TEST_F(FtpTransfer, AConnectionFromElsewhereDoesNotBreakTheTransfer) {
  std::string data = pattern(300000, 7);
  writeFile(root() / "f.bin", data);
  server.rec.dataTimeout = 10000;
  Control c(server.port());
  ASSERT_TRUE(c.login());
  std::string r = c.cmd("PASV");
  int h1, h2, h3, h4, p1, p2;
  ASSERT_EQ(std::sscanf(r.c_str() + r.find('(') + 1, "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2), 6);
  uint16_t port = (uint16_t)(p1 * 256 + p2);
  int other = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr("127.0.0.2");
  ASSERT_EQ(bind(other, (sockaddr*)&from, sizeof from), 0);
  sockaddr_in to = support::loopbackAddress(port);
  ASSERT_EQ(connect(other, (sockaddr*)&to, sizeof to), 0);
  support::setReceiveTimeout(other, 3000);
  EXPECT_EQ(c.cmd("RETR f.bin"), "125 Data connection ready, transfer starting.\r\n");
  char b[16];
  EXPECT_LE(recv(other, b, sizeof b, 0), 0);
  close(other);
  int d = connectTo(port);
  ASSERT_GE(d, 0);
  EXPECT_TRUE(readAll(d) == data);
  close(d);
  EXPECT_EQ(c.reply(), "226 Transfer complete.\r\n");
}

int passivePort(const std::string& reply) {
  int h1, h2, h3, h4, p1, p2;
  size_t open = reply.find('(');
  if (reply.compare(0, 4, "227 ") != 0 || open == std::string::npos ||
      std::sscanf(reply.c_str() + open + 1, "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
    return -1;
  return p1 * 256 + p2;
}

// Another session cannot take a session's data: it cannot tell the next
// passive port from its own (ports are drawn at random in the range), and a
// connection that races the client's own to the port is refused once the
// client's is taken.
TEST_F(FtpTransfer, PassivePortsCannotBeTakenByAnotherSession) {
  std::string data = pattern(8 * 1024 * 1024, 12);
  writeFile(root() / "big.bin", data);
  Control victim(server.port()), thief(server.port());
  ASSERT_TRUE(victim.login());
  ASSERT_TRUE(thief.login());
  int guessedRight = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // The thief learns a port of its own and bets on the one after it.
    int mine = passivePort(thief.cmd("PASV"));
    ASSERT_GT(mine, 0);
    int theirs = passivePort(victim.cmd("PASV"));
    ASSERT_GT(theirs, 0);
    // A lucky bet is counted, not played: it would win the data by chance.
    int early = -1;
    if (theirs == mine + 1)
      ++guessedRight;
    else
      early = connectTo((uint16_t)(mine + 1));
    int d = connectTo((uint16_t)theirs);
    ASSERT_GE(d, 0);
    EXPECT_EQ(victim.cmd("RETR big.bin"), "125 Data connection ready, transfer starting.\r\n");
    // While the transfer runs the port takes nobody else.
    char first[4096];
    ASSERT_GT(recv(d, first, sizeof first, MSG_WAITALL), 0);
    int late = connectTo((uint16_t)theirs);
    EXPECT_LT(late, 0);
    if (late >= 0) close(late);
    std::string got(first, sizeof first);
    got += readAll(d);
    close(d);
    EXPECT_EQ(victim.reply(), "226 Transfer complete.\r\n");
    EXPECT_TRUE(got == data);
    if (early >= 0) {
      pollfd p{early, POLLIN, 0};
      char b[16];
      EXPECT_FALSE(poll(&p, 1, 100) == 1 && recv(early, b, sizeof b, 0) > 0);
      close(early);
    }
  }
  // One bet in sixty wins by chance; a counter handing out the next port
  // would let every one win.
  EXPECT_LE(guessedRight, 2);
}

// A PASV whose listener cannot be made answers with the system's text on one
// line: no line break of that text can start a reply of its own.
TEST_F(FtpTransfer, PassiveFailureReplyHasTwoLines) {
  ActiveListener taken;
  TcpServer_Stop(&server.rec.tcp);
  server.rec.passivePortMin = server.rec.passivePortMax = taken.port;
  ASSERT_TRUE(server.start());
  Control c(server.port());
  ASSERT_TRUE(c.login());
  std::string r = c.cmd("PASV");
  const std::string head = "550- Unable to create listening socket for passive mode.\r\n550 ";
  ASSERT_EQ(r.compare(0, head.size(), head), 0) << r;
  std::string text = r.substr(head.size());
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  text.resize(text.size() - 2);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_EQ(c.cmd("RETR x"), "550 Data connection not ready.\r\n");
}

TEST_F(FtpTransfer, TransfersStayInsideTheRoot) {
  fs::create_directory_symlink(server.dirs.outside, root() / "out");
  fs::create_symlink(server.dirs.outside / "secret.txt", root() / "secret.txt");
  fs::create_symlink(server.dirs.outside / "planted.txt", root() / "dangling.txt");
  Control c(server.port());
  ASSERT_TRUE(c.login());
  for (const char* cmd : {"RETR secret.txt", "RETR out/secret.txt", "RETR ../outside/secret.txt", "STOR dangling.txt",
                          "STOR out/new.txt", "LIST out", "NLST out", "LIST ..", "NLST /../outside"}) {
    int d = c.passive();
    ASSERT_GE(d, 0);
    std::string r = c.cmd(cmd);
    EXPECT_EQ(r.compare(0, 4, "550 "), 0) << cmd << ": " << r;
    close(d);
  }
  EXPECT_FALSE(fs::exists(server.dirs.outside / "planted.txt"));
  EXPECT_FALSE(fs::exists(server.dirs.outside / "new.txt"));
  EXPECT_EQ(readFile(server.dirs.outside / "secret.txt"), "secret");
}

}  // namespace
