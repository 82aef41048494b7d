// The FTP client against pyftpdlib (commands, listings and files, passive and
// active) and against scripted control peers for what a real server rarely
// does: replies split or run together, replies that break the rules, refusals.
// Every peer runs on 127.0.0.1 and every wait is bounded.
#include "vessa/net/ftp/ftpclient.h"
#include "vessa/net/ftp/ftpclient_internal.h"

#include "vessa/core/ansistr.h"
#include "vessa/core/array.h"
#include "vessa/core/error.h"
#include "vessa/core/unistr.h"
#include "vessa/net/ftp/dtp_internal.h"
#include "vessa/net/ftp/ftp_peers.h"

#include "support/ascii.h"
#include "support/clock.h"
#include "support/file_io.h"
#include "support/loopback_winsock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using ftp_peers::ControlPeer;
using ftp_peers::readLine;
using ftp_peers::sendText;
using support::Clock;

// Arguments without UTF-8 go out in the ANSI code page: pin it.
const bool kAcpPinned = (setenv("VESSA_ACP", "1252", 1), true);

using support::msSince;
using support::readFile;
using support::writeFile;

std::u16string message() { return Err_GetMessage(); }
// The message as bytes for a failure note (ASCII texts).
std::string messageText() {
  std::u16string m = message();
  return std::string(m.begin(), m.end());
}
constexpr auto& u16 = support::widen;

struct Client {
  FTPCLIENT_ c;
  Client() { FtpClient_Init(&c); }
  ~Client() { FtpClient_Destroy(&c); }
  bool connect(unsigned short port, uint32_t receiveTimeout = 10000) {
    TcpClient_SetHost(&c.control, "127.0.0.1");
    TcpClient_SetPort(&c.control, port);
    TcpClient_SetReceiveTimeout(&c.control, receiveTimeout);
    return FtpClient_Connect(&c, 5000);
  }
  std::string reply() const { return AnsiStr_CStr(&c.lastReply); }
};

// UniStr arrays as the wrapper classes make them: a heap block holding a handle.
void* newSlot() { return new (std::nothrow) UNISTR_*(nullptr); }
void freeSlot(void* e) {
  auto* slot = static_cast<UNISTR_**>(e);
  UniStr_Release(slot);
  delete slot;
}
struct Lines {
  ARRAY_ a;
  Lines() { Array_Init(&a, newSlot, freeSlot); }
  ~Lines() { Array_Destroy(&a); }
  std::vector<std::u16string> items() const {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < a.count; ++i) out.emplace_back(UniStr_CStr(static_cast<UNISTR_**>(a.items[i])));
    return out;
  }
};

struct Mem {
  MEM_STREAM_ m;
  Mem() { MemStream_Init(&m.stream); }
  explicit Mem(const std::string& bytes) : Mem() {
    m.stream.procs.write(&m.stream, bytes.data(), (int32_t)bytes.size());
  }
  ~Mem() { m.stream.procs.close(&m.stream); }
  STREAM_* s() { return &m.stream; }
  std::string bytes() const { return std::string((const char*)m.data.buffer, (size_t)m.data.size); }
};

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = (char)(gen() & 0xFF);
  return s;
}

// Equal bytes, or where they first differ (never the whole of a large file).
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                       << at;
}

// ---- against pyftpdlib ------------------------------------------------------

class PyftpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.port(), 0) << "pyftpdlib did not start";
    ASSERT_TRUE(client.connect(server.port())) << messageText();
    ASSERT_TRUE(FtpClient_Login(&client.c, "user", "secret")) << client.reply();
    // The server's default type rewrites line ends in files.
    ASSERT_TRUE(FtpClient_SetType(&client.c, FTPCLIENT_TYPE_BINARY));
  }
  ftp_peers::Pyftpd server;
  Client client;
};

TEST_F(PyftpdTest, DirectoriesAndFilesByCommand) {
  FTPCLIENT_* c = &client.c;
  UNISTR_* dir = nullptr;
  EXPECT_TRUE(FtpClient_Pwd(c, &dir));
  EXPECT_EQ(std::u16string(UniStr_CStr(&dir)), u"/");

  EXPECT_TRUE(FtpClient_MakeDir(c, u"sub dir"));
  EXPECT_TRUE(std::filesystem::is_directory(server.path("sub dir")));
  EXPECT_TRUE(FtpClient_Cwd(c, u"sub dir"));
  EXPECT_TRUE(FtpClient_Pwd(c, &dir));
  EXPECT_EQ(std::u16string(UniStr_CStr(&dir)), u"/sub dir");
  EXPECT_TRUE(FtpClient_Cwd(c, u".."));
  EXPECT_EQ(std::u16string(UniStr_CStr(&c->currentDir)), u"/");

  writeFile(server.path("a.bin"), randomBytes(12345, 1));
  EXPECT_TRUE(FtpClient_Rename(c, u"a.bin", u"b.bin"));
  EXPECT_TRUE(std::filesystem::exists(server.path("b.bin")));
  EXPECT_FALSE(std::filesystem::exists(server.path("a.bin")));

  // Size and modification time, as the server reads them from the file.
  EXPECT_TRUE(FtpClient_Command(c, "SIZE", -1, u"b.bin", -1));
  EXPECT_EQ(client.reply(), "213 12345");
  struct stat st {};
  ASSERT_EQ(stat(server.path("b.bin").c_str(), &st), 0);
  char stamp[32];
  struct tm utc {};
  gmtime_r(&st.st_mtime, &utc);
  strftime(stamp, sizeof(stamp), "213 %Y%m%d%H%M%S", &utc);
  EXPECT_TRUE(FtpClient_Command(c, "MDTM", -1, u"b.bin", -1));
  EXPECT_EQ(client.reply(), stamp);

  EXPECT_TRUE(FtpClient_Delete(c, u"b.bin"));
  EXPECT_FALSE(std::filesystem::exists(server.path("b.bin")));
  EXPECT_TRUE(FtpClient_RemoveDir(c, u"sub dir"));
  EXPECT_FALSE(std::filesystem::exists(server.path("sub dir")));

  EXPECT_TRUE(FtpClient_SetType(c, FTPCLIENT_TYPE_ASCII));
  EXPECT_TRUE(FtpClient_SetType(c, FTPCLIENT_TYPE_BINARY));
  EXPECT_FALSE(FtpClient_SetType(c, 3));
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), u"Unknown ftp transfer type.");
  EXPECT_TRUE(FtpClient_Noop(c));
  UniStr_Release(&dir);
}

TEST_F(PyftpdTest, RefusalsFailWithTheReplyAndSendNothingFurther) {
  FTPCLIENT_* c = &client.c;
  EXPECT_FALSE(FtpClient_Delete(c, u"missing"));
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), u16(client.reply()));
  EXPECT_EQ(client.reply().substr(0, 4), "550 ");

  // A refused RNFR: had RNTO gone out, the last reply would be its 503.
  EXPECT_FALSE(FtpClient_Rename(c, u"missing", u"other"));
  EXPECT_EQ(client.reply().substr(0, 4), "550 ");

  EXPECT_FALSE(FtpClient_Cwd(c, u"nowhere"));
  EXPECT_EQ(client.reply().substr(0, 4), "550 ");

  // A refused RETR leaves no transfer behind, in either mode.
  Mem sink;
  EXPECT_FALSE(FtpClient_Retrieve(c, u"missing", sink.s()));
  EXPECT_EQ(c->transfer, nullptr);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(client.reply().substr(0, 4), "550 ");
  FtpClient_Quit(c);
  FtpClient_SetActive(c, 0, 0);
  ASSERT_TRUE(client.connect(server.port()));
  ASSERT_TRUE(FtpClient_Login(c, nullptr, nullptr));  // the stored user and password
  EXPECT_FALSE(FtpClient_Retrieve(c, u"missing", sink.s()));
  EXPECT_EQ(c->transfer, nullptr);
  EXPECT_EQ(sink.bytes(), "");
}

TEST(FtpClientPyftpd, LoginAndOptionsTheServerRefuses) {
  ftp_peers::Pyftpd server;
  ASSERT_NE(server.port(), 0);
  Client client;
  client.c.utf8 = 1;
  client.c.scramble = 1;
  // pyftpdlib knows neither option: both fall back, and the connect succeeds clean.
  ASSERT_TRUE(client.connect(server.port()));
  EXPECT_EQ(client.c.utf8, 0);
  EXPECT_EQ(client.c.scramble, 0);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_FALSE(FtpClient_Login(&client.c, "user", "wrong"));
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(client.reply().substr(0, 4), "530 ");
  EXPECT_TRUE(FtpClient_Login(&client.c, nullptr, "secret"));
  EXPECT_EQ(std::string(AnsiStr_CStr(&client.c.user)), "user");
}

// Files both ways, in both modes, compared byte for byte on the server's disk.
TEST_F(PyftpdTest, FilesBothWaysPassiveAndActive) {
  FTPCLIENT_* c = &client.c;
  for (int active = 0; active < 2; ++active) {
    SCOPED_TRACE(active ? "active" : "passive");
    if (active) {
      FtpClient_Quit(c);
      FtpClient_SetActive(c, 40000, 60000);
      ASSERT_TRUE(client.connect(server.port()));
      ASSERT_TRUE(FtpClient_Login(c, nullptr, nullptr));
      ASSERT_TRUE(FtpClient_SetType(c, FTPCLIENT_TYPE_BINARY));
    }
    for (size_t size : {(size_t)0, (size_t)1, (size_t)32768, (size_t)3 * 1024 * 1024 + 17}) {
      SCOPED_TRACE(size);
      std::string data = randomBytes(size, (unsigned)size + 7);
      Mem up(data);
      up.s()->procs.seek(up.s(), size / 2);  // sent whole whatever the position
      ASSERT_TRUE(FtpClient_Store(c, u"up.bin", up.s())) << messageText();
      EXPECT_TRUE(sameBytes(readFile(server.path("up.bin")), data));
      EXPECT_EQ(client.reply().substr(0, 4), "226 ");

      writeFile(server.path("down.bin"), data);
      Mem down("head");  // written from the stream's position on
      ASSERT_TRUE(FtpClient_Retrieve(c, u"down.bin", down.s()));
      EXPECT_TRUE(sameBytes(down.bytes(), "head" + data));
      EXPECT_EQ(c->transfer, nullptr);
    }
  }
}

TEST_F(PyftpdTest, ListingsInBothModes) {
  FTPCLIENT_* c = &client.c;
  writeFile(server.path("one.txt"), "1");
  writeFile(server.path("two words.txt"), "22");
  std::filesystem::create_directory(server.path("folder"));
  for (int active = 0; active < 2; ++active) {
    SCOPED_TRACE(active ? "active" : "passive");
    if (active) {
      FtpClient_Quit(c);
      FtpClient_SetActive(c, 40000, 60000);
      ASSERT_TRUE(client.connect(server.port()));
      ASSERT_TRUE(FtpClient_Login(c, nullptr, nullptr));
    }
    Lines names;
    ASSERT_TRUE(FtpClient_NameList(c, &names.a));
    auto got = names.items();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::u16string>{u"folder", u"one.txt", u"two words.txt"}));

    Lines lines;
    ASSERT_TRUE(FtpClient_List(c, &lines.a));
    auto listed = lines.items();
    ASSERT_EQ(listed.size(), 3u);
    bool sawFolder = false;
    for (auto& line : listed) {
      EXPECT_NE(line.back(), u'\r');
      if (line[0] == u'd') sawFolder = line.size() > 6 && line.substr(line.size() - 6) == u"folder";
    }
    EXPECT_TRUE(sawFolder);
  }
}

TEST_F(PyftpdTest, AsynchronousTransfersAndAbort) {
  FTPCLIENT_* c = &client.c;
  std::string data = randomBytes(8 * 1024 * 1024, 3);
  writeFile(server.path("big.bin"), data);
  Mem down;
  ASSERT_TRUE(FtpClient_RetrieveAsync(c, u"big.bin", down.s()));
  ASSERT_NE(c->transfer, nullptr);
  int rounds = 0;
  while (FtpClient_WaitTransfer(c, 10) && rounds < 3000) ++rounds;
  EXPECT_EQ(c->transfer, nullptr);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_TRUE(FtpClient_EndTransfer(c));
  EXPECT_EQ(client.reply().substr(0, 4), "226 ");
  EXPECT_TRUE(sameBytes(down.bytes(), data));

  Mem up(data);
  ASSERT_TRUE(FtpClient_StoreAsync(c, u"copy.bin", up.s()));
  EXPECT_TRUE(FtpClient_EndTransfer(c));
  EXPECT_TRUE(sameBytes(readFile(server.path("copy.bin")), data));

  // Nothing attached: nothing sent.
  EXPECT_TRUE(FtpClient_Abort(c));
  EXPECT_EQ(client.reply().substr(0, 4), "226 ");

  // An abort in the middle stops the transfer and leaves the session usable.
  Mem partial;
  ASSERT_TRUE(FtpClient_RetrieveAsync(c, u"big.bin", partial.s()));
  FtpClient_Abort(c);
  EXPECT_EQ(c->transfer, nullptr);
  // A second reply to ABOR may still be on its way; the next command drops it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(FtpClient_Noop(c));
  EXPECT_EQ(client.reply().substr(0, 4), "200 ");
}

// ---- against the library's own server ---------------------------------------

std::string utf8Of(const std::u16string& text) {
  std::string out;
  for (char16_t ch : text) {
    if (ch < 0x80) out += (char)ch;
    else if (ch < 0x800) out += {(char)(0xC0 | (ch >> 6)), (char)(0x80 | (ch & 0x3F))};
    else out += {(char)(0xE0 | (ch >> 12)), (char)(0x80 | ((ch >> 6) & 0x3F)), (char)(0x80 | (ch & 0x3F))};
  }
  return out;
}

// Both directions in both modes, plain and scrambled, with UTF-8 names: the
// server takes both options and the bytes arrive whole.
TEST(FtpClientOwnServer, FilesAndListingsInEveryModePlainAndScrambled) {
  ftp_peers::OwnServer server;
  ASSERT_NE(server.port(), 0);
  const std::string data = randomBytes(5 * 1024 * 1024 + 3, 11);
  for (int active = 0; active < 2; ++active) {
    for (int scramble = 0; scramble < 2; ++scramble) {
      SCOPED_TRACE(std::string(active ? "active" : "passive") + (scramble ? ", scrambled" : ""));
      Client client;
      FTPCLIENT_* c = &client.c;
      if (active) FtpClient_SetActive(c, 40000, 60000);
      c->scramble = scramble;
      c->utf8 = 1;
      ASSERT_TRUE(client.connect(server.port()));
      EXPECT_EQ(c->scramble, scramble);
      EXPECT_EQ(c->utf8, 1);
      ASSERT_TRUE(FtpClient_Login(c, "user", "secret")) << client.reply();
      ASSERT_TRUE(FtpClient_SetType(c, FTPCLIENT_TYPE_BINARY));

      std::u16string name = u"caf\u00e9 \u4e2d " + u16(std::to_string(active * 2 + scramble)) + u".bin";
      Mem up(data);
      ASSERT_TRUE(FtpClient_Store(c, name.c_str(), up.s())) << messageText();
      EXPECT_TRUE(sameBytes(readFile(server.path(utf8Of(name))), data));
      Mem down;
      ASSERT_TRUE(FtpClient_Retrieve(c, name.c_str(), down.s()));
      EXPECT_TRUE(sameBytes(down.bytes(), data));

      Lines names;
      ASSERT_TRUE(FtpClient_NameList(c, &names.a));
      auto got = names.items();
      EXPECT_NE(std::find(got.begin(), got.end(), name), got.end());
      Lines lines;
      ASSERT_TRUE(FtpClient_List(c, &lines.a));
      bool listed = false;
      for (auto& line : lines.items())
        listed = listed || (line.size() > name.size() && line.substr(line.size() - name.size()) == name);
      EXPECT_TRUE(listed);
      EXPECT_TRUE(FtpClient_Delete(c, name.c_str()));
      FtpClient_Quit(c);
    }
  }
}

TEST(FtpClientOwnServer, WaitingForAnAsynchronousTransferAndAborting) {
  ftp_peers::OwnServer server;
  ASSERT_NE(server.port(), 0);
  const std::string data = randomBytes(64 * 1024 * 1024, 5);
  writeFile(server.path("big.bin"), data);
  Client client;
  FTPCLIENT_* c = &client.c;
  c->scramble = 1;
  ASSERT_TRUE(client.connect(server.port()));
  ASSERT_TRUE(FtpClient_Login(c, "user", "secret"));
  Mem down;
  ASSERT_TRUE(FtpClient_RetrieveAsync(c, u"big.bin", down.s()));
  int running = 0;
  while (FtpClient_WaitTransfer(c, 10) && running < 6000) ++running;
  EXPECT_GT(running, 0);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(c->transfer, nullptr);
  EXPECT_TRUE(FtpClient_EndTransfer(c));
  EXPECT_EQ(client.reply().substr(0, 4), "226 ");
  EXPECT_TRUE(sameBytes(down.bytes(), data));

  Mem up(data);
  ASSERT_TRUE(FtpClient_StoreAsync(c, u"half.bin", up.s()));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  FtpClient_Abort(c);
  EXPECT_EQ(c->transfer, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(FtpClient_Noop(c));
  EXPECT_EQ(client.reply().substr(0, 4), "200 ");
}

// A record destroyed, or disconnected, with a transfer under way stops the
// transfer and frees it: nothing hangs and nothing leaks.
TEST(FtpClientOwnServer, EndingTheSessionWithATransferUnderWay) {
  ftp_peers::OwnServer server;
  ASSERT_NE(server.port(), 0);
  writeFile(server.path("big.bin"), randomBytes(32 * 1024 * 1024, 9));
  for (int destroy = 0; destroy < 2; ++destroy) {
    for (int active = 0; active < 2; ++active) {
      SCOPED_TRACE(std::string(destroy ? "destroy" : "disconnect") + (active ? ", active" : ", passive"));
      Mem down;
      auto t = Clock::now();
      {
        Client client;
        if (active) FtpClient_SetActive(&client.c, 40000, 60000);
        ASSERT_TRUE(client.connect(server.port()));
        ASSERT_TRUE(FtpClient_Login(&client.c, "user", "secret"));
        ASSERT_TRUE(FtpClient_RetrieveAsync(&client.c, u"big.bin", down.s()));
        if (!destroy) {
          FtpClient_Disconnect(&client.c);
          EXPECT_EQ(client.c.transfer, nullptr);
          EXPECT_FALSE(client.c.control.connected);
        }
      }
      EXPECT_LT(msSince(t), 8000);
    }
  }
}

// ---- the reply reader against scripted peers -------------------------------

// Sends the pieces with a pause between them so that each arrives on its own.
void sendPieces(SOCKET s, const std::string& text, const std::vector<size_t>& cuts) {
  size_t at = 0;
  for (size_t cut : cuts) {
    sendText(s, text.substr(at, cut - at));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    at = cut;
  }
  sendText(s, text.substr(at));
}

TEST(FtpClientReplies, MultiLineGreetingInAnySplit) {
  const std::string greeting = "220-first line\r\n220-220 inside\r\n 220 indented\r\n220 last line\r\n";
  const std::vector<std::vector<size_t>> splits = {
      {}, {1}, {3}, {4}, {15}, {16}, {17}, {30, 31}, {48, 49, 50, 51, 52}, {60}, {61}};
  for (const auto& cuts : splits) {
    SCOPED_TRACE(cuts.empty() ? 0 : cuts[0]);
    std::string next;
    ControlPeer peer([&](SOCKET s) {
      sendPieces(s, greeting, cuts);
      next = readLine(s);
      sendText(s, "200 fine\r\n");
      readLine(s);
    });
    Client client;
    ASSERT_TRUE(client.connect(peer.port()));
    EXPECT_EQ(client.reply(), "220-first line\r\n220-220 inside\r\n 220 indented\r\n220 last line");
    EXPECT_TRUE(FtpClient_Noop(&client.c));
    EXPECT_EQ(client.reply(), "200 fine");
    FtpClient_Disconnect(&client.c);
    peer.join();
    EXPECT_EQ(next, "NOOP\r\n");
  }
}

// A preliminary and a final reply in one batch: the final one is kept for the
// next read, and dropped before the next command is sent.
TEST(FtpClientReplies, RepliesInOneBatchAreKeptForTheSameExchange) {
  std::vector<std::string> lines;
  ControlPeer peer([&](SOCKET s) {
    sendText(s, "220 hi\r\n");
    lines.push_back(readLine(s));
    sendText(s, "150 opening\r\n226-done\r\n226 really\r\n");
    lines.push_back(readLine(s));
    sendText(s, "150 again\r\n226 late\r\n");
    lines.push_back(readLine(s));
    sendText(s, "200 ok\r\n");
    readLine(s);
  });
  Client client;
  ASSERT_TRUE(client.connect(peer.port()));
  FTPCLIENT_* c = &client.c;
  EXPECT_TRUE(FtpClient_Command(c, "STAT", -1, nullptr, 0));
  EXPECT_EQ(client.reply(), "150 opening");
  auto t = Clock::now();
  EXPECT_TRUE(FtpClient_ReadReply(c));
  EXPECT_LT(msSince(t), 1000);
  EXPECT_EQ(client.reply(), "226-done\r\n226 really");

  EXPECT_TRUE(FtpClient_Command(c, "STAT", -1, nullptr, 0));
  EXPECT_EQ(client.reply(), "150 again");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(FtpClient_Noop(c));
  EXPECT_EQ(client.reply(), "200 ok");
  FtpClient_Disconnect(c);
  peer.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"STAT\r\n", "STAT\r\n", "NOOP\r\n"}));
}

// Replies that break the rules end in an error within the time-out and close
// the control connection; none is read past its buffer or waited on forever.
TEST(FtpClientReplies, BrokenRepliesFailWithinTheTimeout) {
  struct Case {
    const char* name;
    std::function<void(SOCKET)> send;
    int32_t code;
    std::u16string text;
  };
  auto endless = [](const std::string& line, int pauseMs) {
    return [line, pauseMs](SOCKET s) {
      sendText(s, "220-start\r\n");
      for (int i = 0; i < 400000 && send(s, line.data(), (int)line.size(), 0) > 0; ++i)
        if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    };
  };
  const Case cases[] = {
      {"no code", [](SOCKET s) { sendText(s, "hello there\r\n"); }, 1, u"Invalid ftp reply."},
      {"short code", [](SOCKET s) { sendText(s, "22\r\n"); }, 1, u"Invalid ftp reply."},
      {"blank line", [](SOCKET s) { sendText(s, "\r\n220 hi\r\n"); }, 1, u"Invalid ftp reply."},
      {"code 999", [](SOCKET s) { sendText(s, "999 fine\r\n"); }, 1, u"Invalid ftp reply."},
      {"code 000", [](SOCKET s) { sendText(s, "000 fine\r\n"); }, 1, u"Invalid ftp reply."},
      {"block of code 600", [](SOCKET s) { sendText(s, "600-a\r\n600 b\r\n"); }, 1, u"Invalid ftp reply."},
      {"overlong line",
       [](SOCKET s) {
         sendText(s, "220 " + std::string(FTPCLIENT_MAX_LINE + 10, 'x'));
         std::this_thread::sleep_for(std::chrono::milliseconds(2000));
       },
       1, u"Ftp reply too long."},
      {"endless block, fast", endless("220-more\r\n", 0), 1, u"Ftp reply too long."},
      {"endless block, slow", endless("220-more\r\n", 50), 10060, u"Read timed out."},
      {"endless line, slow", endless("x", 50), 10060, u"Read timed out."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ControlPeer peer(k.send);
    Client client;
    auto t = Clock::now();
    EXPECT_FALSE(client.connect(peer.port(), 1500));
    EXPECT_LT(msSince(t), 4000);
    EXPECT_EQ(Err_GetCode(), k.code);
    EXPECT_EQ(message(), k.text);
    EXPECT_FALSE(client.c.control.connected);
    FtpClient_Disconnect(&client.c);
    peer.join();
  }
}

TEST(FtpClientReplies, SilenceTimesOutAndAClosedServerFailsQuietly) {
  {
    ControlPeer peer([](SOCKET s) {
      sendText(s, "220 hi\r\n");
      readLine(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    Client client;
    ASSERT_TRUE(client.connect(peer.port(), 500));
    EXPECT_FALSE(FtpClient_Noop(&client.c));
    EXPECT_EQ(Err_GetCode(), 10060);
    EXPECT_EQ(message(), u"Read timed out.");
    // A reply may still come late: it must not be read as the next one's.
    EXPECT_FALSE(client.c.control.connected);
    FtpClient_Disconnect(&client.c);
  }
  {
    // The server takes the command and closes without a reply.
    ControlPeer peer([](SOCKET s) {
      sendText(s, "220 hi\r\n");
      readLine(s);
    });
    Client client;
    ASSERT_TRUE(client.connect(peer.port()));
    EXPECT_FALSE(FtpClient_SetType(&client.c, FTPCLIENT_TYPE_BINARY));
    EXPECT_EQ(Err_GetCode(), 0);
    peer.join();
    EXPECT_FALSE(FtpClient_Noop(&client.c));
    EXPECT_EQ(message(), u"Connection closed.");
  }
}

// What goes on the wire for commands, and what is refused before it.
TEST(FtpClientReplies, CommandLines) {
  std::vector<std::string> got;
  ControlPeer peer([&](SOCKET s) {
    sendText(s, "220 hi\r\n");
    for (std::string line; !(line = readLine(s)).empty();) {
      got.push_back(line);
      if (line.rfind("DELE", 0) == 0) sendText(s, "550 No such file.\r\n");
      else if (line.rfind("PWD", 0) == 0) sendText(s, "257 \"/a \"\"b\" is current\r\n");
      else if (line.rfind("CWD", 0) == 0) sendText(s, "250 ok\r\n");
      else if (line.rfind("OPTS UTF8", 0) == 0) sendText(s, "501 no\r\n");
      else sendText(s, "200 ok\r\n");
    }
  });
  Client client;
  FTPCLIENT_* c = &client.c;
  c->utf8 = 1;
  ASSERT_TRUE(client.connect(peer.port()));
  EXPECT_EQ(c->utf8, 0);
  EXPECT_EQ(Err_GetCode(), 0);

  EXPECT_TRUE(FtpClient_Command(c, "NOOP", -1, nullptr, 0));
  EXPECT_TRUE(FtpClient_Command(c, "NOOPX", 4, u"", -1));
  EXPECT_TRUE(FtpClient_Command(c, "SITE", -1, u"caf\u00e9 x", 4));
  EXPECT_FALSE(FtpClient_Delete(c, u"gone"));
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), u"550 No such file.");

  // Line breaks would start a second command: refused, nothing sent.
  EXPECT_FALSE(FtpClient_Delete(c, u"x\r\nDELE y"));
  EXPECT_EQ(message(), u"Invalid ftp command argument.");
  EXPECT_FALSE(FtpClient_Command(c, "NOOP\n", -1, nullptr, 0));
  EXPECT_FALSE(FtpClient_Login(c, "user\r\nPASS x", "p"));

  // The directory between the first quote and the next lone one, a doubled
  // quote inside it standing for one; cached from then on.
  EXPECT_TRUE(FtpClient_Cwd(c, u"/a"));
  EXPECT_EQ(std::u16string(UniStr_CStr(&c->currentDir)), u"/a \"b");
  UNISTR_* dir = nullptr;
  EXPECT_TRUE(FtpClient_Pwd(c, &dir));
  EXPECT_EQ(std::u16string(UniStr_CStr(&dir)), u"/a \"b");
  UniStr_Release(&dir);

  EXPECT_TRUE(FtpClient_Login(c, std::string(300, 'u').c_str(), "pw"));
  FtpClient_Quit(c);
  peer.join();
  std::vector<std::string> want = {"OPTS UTF8 ON\r\n", "NOOP\r\n", "NOOP \r\n", "SITE caf\xE9\r\n",
                                   "DELE gone\r\n",   "CWD /a\r\n", "PWD\r\n", "USER " + std::string(300, 'u') + "\r\n",
                                   "PASS pw\r\n",     "QUIT\r\n"};
  EXPECT_EQ(got, want);
}

TEST(FtpClientReplies, PwdWithoutQuotes) {
  ControlPeer peer([](SOCKET s) {
    sendText(s, "220 hi\r\n");
    readLine(s);
    sendText(s, "257 \"unterminated\r\n");
    readLine(s);
  });
  Client client;
  ASSERT_TRUE(client.connect(peer.port()));
  UNISTR_* dir = nullptr;
  EXPECT_FALSE(FtpClient_Pwd(&client.c, &dir));
  EXPECT_EQ(message(), u"Failed to get current directory.");
  EXPECT_EQ(dir, nullptr);
  FtpClient_Disconnect(&client.c);
}

TEST(FtpClientPassive, ReplyNumbers) {
  struct Case {
    const char* reply;
    const char* host;
    uint32_t port;
  };
  const Case cases[] = {
      {"227 Entering Passive Mode (127,45,1,5,19,137).", "127.45.1.5", 5001},
      {"227 =( 127, 0, 0, 1, 4, 1 )", "127.0.0.1", 1025},
      {"227 (255,255,255,255,255,255)", "255.255.255.255", 65535},
      {"227 (1,2,3,4,5)", nullptr, 0},
      {"227 (1,2,3,4,5,)", nullptr, 0},
      {"227 (256,0,0,1,4,1)", nullptr, 0},
      {"227 (1,2,3,4,4,1000)", nullptr, 0},
      {"227 (1,2,3,4,0004,1)", nullptr, 0},
      {"227 (-1,2,3,4,4,1)", nullptr, 0},
      {"227 (1,2,3,4,0,0)", nullptr, 0},
      {"227 1,2,3,4,4,1", nullptr, 0},
      {"227 (99999999999999999999,2,3,4,4,1)", nullptr, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply);
    char host[16] = "unchanged";
    uint32_t port = 7;
    int32_t ok = FtpClient_ParsePassive(k.reply, host, &port);
    EXPECT_EQ(ok != 0, k.host != nullptr);
    if (k.host) {
      EXPECT_STREQ(host, k.host);
      EXPECT_EQ(port, k.port);
    } else {
      EXPECT_EQ(port, 7u);
    }
  }
}

TEST(FtpClientPassive, BadPassiveReplyFailsTheTransfer) {
  ControlPeer peer([](SOCKET s) {
    sendText(s, "220 hi\r\n");
    readLine(s);
    sendText(s, "227 Entering Passive Mode (127,0,0,1,300,1)\r\n");
    readLine(s);
  });
  Client client;
  ASSERT_TRUE(client.connect(peer.port()));
  Mem sink;
  EXPECT_FALSE(FtpClient_Retrieve(&client.c, u"f", sink.s()));
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), u"Failed to get host ip and port for passive mode.");
  EXPECT_EQ(client.c.transfer, nullptr);
  FtpClient_Disconnect(&client.c);
}

TEST(FtpClientActive, PortLineAndRange) {
  Client idle;
  FtpClient_SetActive(&idle.c, 0, 0);
  EXPECT_EQ(idle.c.passive, 0);
  EXPECT_EQ(idle.c.activePortMin, 1024);
  EXPECT_EQ(idle.c.activePortMax, 64435);
  FtpClient_SetActive(&idle.c, 2000, -1);
  EXPECT_EQ(idle.c.activePortMin, 2000);
  EXPECT_EQ(idle.c.activePortMax, 64435);

  {
    ControlPeer peer([](SOCKET s) { sendText(s, "220 hi\r\n"); });
    Client client;
    ASSERT_TRUE(client.connect(peer.port()));
    // Changing the mode while connected does nothing.
    FtpClient_SetActive(&client.c, 3000, 4000);
    EXPECT_EQ(client.c.passive, 1);
    EXPECT_EQ(client.c.activePortMin, 1024);
    FtpClient_Disconnect(&client.c);
  }
  std::string portLine;
  ControlPeer peer([&](SOCKET s) {
    sendText(s, "220 hi\r\n");
    portLine = readLine(s);
    sendText(s, "500 no active mode here\r\n");
    readLine(s);
  });
  Client client;
  FtpClient_SetActive(&client.c, 51000, 52000);
  FtpDtp_SetNextPort(51030);
  ASSERT_TRUE(client.connect(peer.port()));
  Lines lines;
  EXPECT_FALSE(FtpClient_List(&client.c, &lines.a));
  EXPECT_EQ(message(), u"500 no active mode here");
  EXPECT_EQ(client.c.transfer, nullptr);
  FtpClient_Disconnect(&client.c);
  peer.join();
  // The listening port as two numbers, high byte first (the next free one from 51030).
  unsigned high = 0, low = 0;
  ASSERT_EQ(sscanf(portLine.c_str(), "PORT 127,0,0,1,%u,%u\r\n", &high, &low), 2) << portLine;
  EXPECT_LT(low, 256u);
  EXPECT_GE(high * 256 + low, 51030u);
  EXPECT_LT(high * 256 + low, 51130u);
  EXPECT_EQ(portLine, "PORT 127,0,0,1," + std::to_string(high) + "," + std::to_string(low) + "\r\n");
}

TEST(FtpClientListing, SplitNames) {
  Lines lines;
  const char text[] = "  one \r\n\r\n\ttwo\r\n   \nthree\n caf\xC3\xA9";
  FtpClient_SplitNames(text, -1, &lines.a, 1);
  EXPECT_EQ(lines.items(), (std::vector<std::u16string>{u"one", u"two", u"three", u"caf\u00e9"}));
  Lines ansi;
  FtpClient_SplitNames("caf\xE9\nx", 6, &ansi.a, 0);
  EXPECT_EQ(ansi.items(), (std::vector<std::u16string>{u"caf\u00e9", u"x"}));
}

}  // namespace

namespace {

// A data listener on 127.0.0.1 for scripted control peers: the port a "227"
// reply names, and the one connection it accepts.
class DataListener {
 public:
  DataListener() : s_(support::winsock::listenOnLoopback(4)), port_(support::winsock::portOf(s_)) {}
  ~DataListener() { closesocket(s_); }
  // "227 ... (h1,h2,h3,h4,p1,p2)" naming the host given and this port.
  std::string reply(const std::string& host) const {
    return "227 Entering Passive Mode (" + host + "," + std::to_string(port_ >> 8) + "," +
           std::to_string(port_ & 255) + ")\r\n";
  }
  // The accepted connection (with the peer's dotted address), or
  // INVALID_SOCKET when none comes in time.
  SOCKET accept(int ms, std::string* from = nullptr) {
    WSAPOLLFD p{s_, POLLRDNORM, 0};
    if (WSAPoll(&p, 1, ms) != 1) return INVALID_SOCKET;
    SOCKADDR_IN a{};
    int len = sizeof(a);
    SOCKET d = ::accept(s_, (SOCKADDR*)&a, &len);
    if (from && d != INVALID_SOCKET) {
      char text[16];
      uint32_t v = ntohl(a.sin_addr.s_addr);
      std::snprintf(text, sizeof(text), "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
      *from = text;
    }
    return d;
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
  unsigned short port_ = 0;
};

// A scripted server's greeting and its side of one transfer's opening: the
// "227" reply to PASV, the preliminary reply to the transfer command, and the
// data connection the client makes (INVALID_SOCKET when none comes in 3 s).
SOCKET openTransfer(SOCKET s, DataListener& data, const char* preliminary) {
  sendText(s, "220 hi\r\n");
  readLine(s);  // PASV
  sendText(s, data.reply("127,0,0,1"));
  readLine(s);  // the transfer command
  sendText(s, preliminary);
  return data.accept(3000);
}

// Retrieves "f" from a scripted server whose data connection brings "payload",
// and disconnects.
void retrievePayload(Client& client, unsigned short port, uint32_t connectTimeout) {
  ASSERT_TRUE(client.connect(port));
  client.c.control.connectTimeout = connectTimeout;
  Mem sink;
  EXPECT_TRUE(FtpClient_Retrieve(&client.c, u"f", sink.s())) << messageText();
  EXPECT_EQ(sink.bytes(), "payload");
  FtpClient_Disconnect(&client.c);
}

// The data connection goes to the control connection's peer, whatever host
// the "227" reply names; only its port is taken. The hostile reply names
// another loopback address, so nothing ever leaves 127.0.0.0/8.
TEST(FtpClientPassive, DataGoesToTheControlPeerOnly) {
  DataListener data;
  std::string from;
  bool accepted = false;
  ControlPeer peer([&](SOCKET s) {
    sendText(s, "220 hi\r\n");
    readLine(s);  // PASV
    sendText(s, data.reply("127,0,0,2"));
    readLine(s);  // RETR
    sendText(s, "150 here it comes\r\n");
    SOCKET d = data.accept(3000, &from);
    if (d == INVALID_SOCKET) {
      sendText(s, "425 no data connection\r\n");
      return;
    }
    accepted = true;
    sendText(d, "payload");
    closesocket(d);
    sendText(s, "226 done\r\n");
    readLine(s);
  });
  Client client;
  retrievePayload(client, peer.port(), 2000);
  peer.join();
  EXPECT_TRUE(accepted);
  EXPECT_EQ(from, "127.0.0.1");
}

// In active mode the client's listener takes only the server's connection: one
// from another address (127.0.0.2 here) that comes first is closed, and the
// download goes on when the server connects.
TEST(FtpClientActive, AConnectionFromElsewhereIsClosed) {
  bool refused = false;
  ControlPeer peer([&](SOCKET s) {
    sendText(s, "220 hi\r\n");
    std::string port = readLine(s);
    unsigned h1, h2, h3, h4, p1, p2;
    if (sscanf(port.c_str(), "PORT %u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) != 6) return;
    sendText(s, "200 ok\r\n");
    readLine(s);  // RETR
    sendText(s, "150 here it comes\r\n");
    SOCKADDR_IN to = support::winsock::loopbackAddress((USHORT)(p1 * 256 + p2));
    SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKADDR_IN from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);
    if (bind(other, (SOCKADDR*)&from, sizeof from) == 0 && connect(other, (SOCKADDR*)&to, sizeof to) == 0) {
      support::winsock::setReceiveTimeout(other, 3000);
      char b[16];
      refused = recv(other, b, sizeof b, 0) <= 0;
    }
    closesocket(other);
    SOCKET d = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(d, (SOCKADDR*)&to, sizeof to) == 0) sendText(d, "payload");
    closesocket(d);
    sendText(s, "226 done\r\n");
    readLine(s);
  });
  Client client;
  FtpClient_SetActive(&client.c, 52000, 52999);
  retrievePayload(client, peer.port(), 10000);
  peer.join();
  EXPECT_TRUE(refused);
}

// A server that drips a download, a byte every 100 ms (each well within the
// client's receive time-out of 1.5 s): the transfer fails once a time-out
// has passed with too little moved, instead of lasting as long as the server
// likes; the final reply is still read.
TEST(FtpClientPassive, ADrippedDownloadTimesOut) {
  DataListener data;
  ControlPeer peer([&](SOCKET s) {
    SOCKET d = openTransfer(s, data, "150 here it comes\r\n");
    if (d == INVALID_SOCKET) return;
    auto t = Clock::now();
    for (int i = 0; i < 100 && msSince(t) < 8000; ++i) {
      if (send(d, "x", 1, 0) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    closesocket(d);
    sendText(s, "426 dripping stopped\r\n");
    readLine(s);
  });
  Client client;
  ASSERT_TRUE(client.connect(peer.port(), 1500));
  Mem sink;
  auto t = Clock::now();
  EXPECT_FALSE(FtpClient_Retrieve(&client.c, u"f", sink.s()));
  EXPECT_LT(msSince(t), 5000);
  EXPECT_LT(sink.bytes().size(), 40u);
  FtpClient_Disconnect(&client.c);
  peer.join();
}

constexpr char kListLine[] = "-rw-r--r-- 1 user group 1234 Jan 01 00:00 some-file-name.txt\r\n";

// A scripted server for one listing: it sends `size` bytes of listing lines on
// the data connection (or, with size < 0, lines until the client stops taking
// them, at most four seconds and 256 MiB), then its final reply, then answers
// NOOP.
struct ListingPeer {
  DataListener data;
  ControlPeer peer;
  explicit ListingPeer(long size, std::string line = kListLine)
      : peer([this, size, line](SOCKET s) {
          SOCKET d = openTransfer(s, data, "150 listing\r\n");
          if (d == INVALID_SOCKET) return;
          bool whole = true;
          if (size >= 0) {
            std::string bytes;
            while ((long)bytes.size() < size) bytes += line;
            bytes.resize((size_t)size);
            sendText(d, bytes);
          } else {
            std::string block;
            for (int i = 0; i < 1000; ++i) block += line;
            auto t = Clock::now();
            for (size_t sent = 0; msSince(t) < 4000 && sent < (256u << 20); sent += block.size())
              if (send(d, block.data(), (int)block.size(), 0) <= 0) {
                whole = false;
                break;
              }
          }
          closesocket(d);
          sendText(s, whole ? "226 done\r\n" : "426 Connection closed; transfer aborted.\r\n");
          if (readLine(s).rfind("NOOP", 0) == 0) sendText(s, "200 still here\r\n");
          readLine(s);
        }) {}
};

// A listing past the client's limit fails at once with its own error, keeps
// none of its lines, and leaves the control connection in step. The limit
// counts lines too (one per 32 bytes of it): a listing of one-letter names
// within the limit's bytes would otherwise cost some forty times them.
TEST(FtpClientListing, ListingsPastTheLimitFail) {
  {
    Client fresh;
    EXPECT_EQ(fresh.c.listingLimit, 64u * 1024 * 1024);
  }
  struct Case {
    long size;       // bytes the server sends; -1: without end
    uint32_t limit;  // 0: the default
    bool ok;
    const char* line = kListLine;
  } cases[] = {{1000, 1000, true},
               {1001, 1000, false},
               {-1, 1 << 20, false},
               {70000, 0, true},
               {300, 3200, true, "a\r\n"},    // 100 lines, as many as 3200 bytes allow
               {303, 3200, false, "a\r\n"},   // one more
               {8 << 20, 0, false, "a\n"},    // four million names in an eighth of the limit
               {-1, 0, false, "a\n"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    SCOPED_TRACE(k.line);
    ListingPeer server(k.size, k.line);
    Client client;
    client.c.listingLimit = k.limit;
    ASSERT_TRUE(client.connect(server.peer.port(), 3000));
    Lines lines;
    auto t = Clock::now();
    int32_t ok = FtpClient_List(&client.c, &lines.a);
    EXPECT_LT(msSince(t), 3000);
    EXPECT_EQ(ok != 0, k.ok) << messageText();
    if (k.ok) {
      EXPECT_EQ(Err_GetCode(), 0);
      EXPECT_GT(lines.a.count, 0);
    } else {
      EXPECT_EQ(Err_GetCode(), 1);
      EXPECT_EQ(message(), u"Ftp listing too long.");
      EXPECT_EQ(lines.a.count, 0);
    }
    EXPECT_EQ(client.c.transfer, nullptr);
    EXPECT_TRUE(FtpClient_Noop(&client.c));
    EXPECT_EQ(client.reply(), "200 still here");
    FtpClient_Disconnect(&client.c);
  }
}

// Replies that stop coming end the reading within one receive time-out as a
// whole: the time-out closes the connection, so a caller that reads on (as the
// reply fuzz target does) is not held once per read. The server output is one
// the fuzz target found slow.
TEST(FtpClientReplies, ReadingStopsAtTheFirstTimeOut) {
  const std::string hex =
      "323230172c3230200d0a353532cecb9794df8c9e140a353534276727672028306c3230200d0a353532cecb9794df9727672028302c3230"
      "200d0a353532cecb1414141414141414140a353534276727672028302c32300d200a353532cecb9794df8c9e140a3535342767276720"
      "28302c3230200d0a353532cecb9794df97940473692c0a";
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
  ControlPeer peer([&](SOCKET s) {
    sendText(s, bytes);
    char b;
    recv(s, &b, 1, 0);  // silent until the client closes (or five seconds)
  });
  Client client;
  ASSERT_TRUE(client.connect(peer.port(), 300));
  EXPECT_EQ(client.reply(), std::string("220\x17,20"));
  int replies = 1;
  auto t = Clock::now();
  for (int i = 0; i < 64 && client.c.control.connected; ++i)
    if (FtpClient_ReadReply(&client.c) || Err_GetCode() == 1) ++replies;
  EXPECT_LT(msSince(t), 3000);
  EXPECT_EQ(replies, 9);  // one per line
  EXPECT_EQ(Err_GetCode(), 10060);
  EXPECT_EQ(message(), u"Read timed out.");
  EXPECT_FALSE(client.c.control.connected);
}

}  // namespace
