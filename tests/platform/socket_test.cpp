// The Winsock-shaped socket layer on loopback: every wait is bounded.
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include "support/clock.h"
#include "support/loopback_winsock.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::Clock;
using support::msSince;

using support::winsock::listenOnLoopback;
using support::winsock::loopbackAddress;
using support::winsock::portOf;
using Pair = support::winsock::ConnectedPair;

void setTimeout(SOCKET s, int name, DWORD ms) {
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, name, (const char*)&ms, sizeof(ms)), 0);
}

TEST(Socket, StartupReportsVersion) {
  WSADATA data;
  EXPECT_EQ(WSAStartup(0x0202, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0202);
  EXPECT_EQ(WSACleanup(), 0);
  WSASetLastError(10054);
  EXPECT_EQ(WSAGetLastError(), 10054);
}

TEST(Socket, RoundTripAndAddresses) {
  Pair p;
  ASSERT_EQ(send(p.client, "hello", 5, 0), 5);
  char buf[16] = {};
  setTimeout(p.server, SO_RCVTIMEO, 2000);
  ASSERT_EQ(recv(p.server, buf, 5, MSG_WAITALL), 5);
  EXPECT_STREQ(buf, "hello");

  SOCKADDR_IN peer{};
  int len = sizeof(peer);
  ASSERT_EQ(getpeername(p.server, (SOCKADDR*)&peer, &len), 0);
  EXPECT_EQ(len, (int)sizeof(SOCKADDR_IN));
  EXPECT_EQ(peer.sin_family, AF_INET);
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ntohs(peer.sin_port), portOf(p.client));
  EXPECT_STREQ(inet_ntoa(peer.sin_addr), "127.0.0.1");

  // A name buffer too small for the address is refused.
  len = 8;
  EXPECT_EQ(getpeername(p.server, (SOCKADDR*)&peer, &len), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST(Socket, PeekAndWaitingCount) {
  Pair p;
  ASSERT_EQ(send(p.client, "abcdef", 6, 0), 6);
  setTimeout(p.server, SO_RCVTIMEO, 2000);
  char c = 0;
  ASSERT_EQ(recv(p.server, &c, 1, MSG_PEEK), 1);
  EXPECT_EQ(c, 'a');
  ULONG n = 0;
  ASSERT_EQ(ioctlsocket(p.server, FIONREAD, &n), 0);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(ioctlsocket(p.server, 0x1234, &n), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(Socket, BlockingReceiveTimesOutWith10060) {
  Pair p;
  setTimeout(p.server, SO_RCVTIMEO, 200);
  DWORD got = 0;
  int len = sizeof(got);
  ASSERT_EQ(getsockopt(p.server, SOL_SOCKET, SO_RCVTIMEO, (char*)&got, &len), 0);
  EXPECT_EQ(got, 200u);

  char buf[4];
  auto t = Clock::now();
  EXPECT_EQ(recv(p.server, buf, sizeof(buf), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_GE(msSince(t), 150);
  EXPECT_LT(msSince(t), 3000);

  // Non-blocking, the same silence is "would block", not a time-out.
  ULONG on = 1;
  ASSERT_EQ(ioctlsocket(p.server, FIONBIO, &on), 0);
  EXPECT_EQ(recv(p.server, buf, sizeof(buf), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST(Socket, RefusedConnect) {
  SOCKET holder = listenOnLoopback(-1);
  SOCKADDR_IN a = loopbackAddress(portOf(holder));

  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(connect(s, (SOCKADDR*)&a, sizeof(a)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(s);

  // Non-blocking: under way, then reported writable with the refusal in SO_ERROR.
  s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ULONG on = 1;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  int r = connect(s, (SOCKADDR*)&a, sizeof(a));
  if (r != 0) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  WSAPOLLFD p{s, POLLWRNORM, 0};
  ASSERT_EQ(WSAPoll(&p, 1, 5000), 1);
  EXPECT_TRUE(p.revents & (POLLERR | POLLHUP));
  int err = 0, len = sizeof(err);
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, (char*)&err, &len), 0);
  EXPECT_EQ(err, WSAECONNREFUSED);
  closesocket(s);
  closesocket(holder);
}

TEST(Socket, BooleanOptionsTakeOneByteOrFour) {
  Pair p;
  struct Case {
    int level, name;
    int len;
  } cases[] = {
      {IPPROTO_TCP, TCP_NODELAY, 1}, {IPPROTO_TCP, TCP_NODELAY, 4}, {SOL_SOCKET, SO_KEEPALIVE, 1},
      {SOL_SOCKET, SO_KEEPALIVE, 4}, {SOL_SOCKET, SO_REUSEADDR, 1}, {SOL_SOCKET, SO_BROADCAST, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << "/" << c.name << " len " << c.len);
    for (int value : {1, 0}) {
      char bytes[4] = {};
      if (c.len == 1) bytes[0] = (char)value;
      else std::memcpy(bytes, &value, 4);
      ASSERT_EQ(setsockopt(p.client, c.level, c.name, bytes, c.len), 0) << WSAGetLastError();
      int got = -1, len = sizeof(got);
      ASSERT_EQ(getsockopt(p.client, c.level, c.name, (char*)&got, &len), 0);
      EXPECT_EQ(got, value);
      EXPECT_EQ(len, 4);
    }
  }
  char one = 1;
  EXPECT_EQ(setsockopt(p.client, SOL_SOCKET, SO_KEEPALIVE, &one, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(setsockopt(p.client, SOL_SOCKET, 0x7777, &one, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  EXPECT_EQ(setsockopt(p.client, SOL_SOCKET, SO_RCVBUF, &one, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST(Socket, BufferSizesReadBackAsSet) {
  Pair p;
  int size = 65536;
  ASSERT_EQ(setsockopt(p.client, SOL_SOCKET, SO_RCVBUF, (const char*)&size, 4), 0);
  int got = 0, len = 4;
  ASSERT_EQ(getsockopt(p.client, SOL_SOCKET, SO_RCVBUF, (char*)&got, &len), 0);
  EXPECT_EQ(got, size);
}

TEST(Socket, DontLingerKeepsLingerOff) {
  Pair p;
  LINGER l{1, 5};
  ASSERT_EQ(setsockopt(p.client, SOL_SOCKET, SO_LINGER, (const char*)&l, sizeof(l)), 0);
  int dont = -1, len = 4;
  ASSERT_EQ(getsockopt(p.client, SOL_SOCKET, SO_DONTLINGER, (char*)&dont, &len), 0);
  EXPECT_EQ(dont, 0);

  char one = 1;
  ASSERT_EQ(setsockopt(p.client, SOL_SOCKET, SO_DONTLINGER, &one, 1), 0);
  LINGER got{9, 9};
  len = sizeof(got);
  ASSERT_EQ(getsockopt(p.client, SOL_SOCKET, SO_LINGER, (char*)&got, &len), 0);
  EXPECT_EQ(got.l_onoff, 0);
  ASSERT_EQ(getsockopt(p.client, SOL_SOCKET, SO_DONTLINGER, (char*)&dont, &len), 0);
  EXPECT_EQ(dont, 1);

  // The close stays graceful: the peer reads the data, then an orderly end.
  ASSERT_EQ(send(p.client, "bye", 3, 0), 3);
  closesocket(p.client);
  p.client = INVALID_SOCKET;
  setTimeout(p.server, SO_RCVTIMEO, 2000);
  char buf[8] = {};
  EXPECT_EQ(recv(p.server, buf, sizeof(buf), MSG_WAITALL), 3);
  EXPECT_EQ(recv(p.server, buf, sizeof(buf), 0), 0);
}

TEST(Socket, SendToClosedPeerFailsWithoutSignal) {
  Pair p;
  closesocket(p.server);
  p.server = INVALID_SOCKET;
  char buf[4096] = {};
  int r = 0;
  auto t = Clock::now();
  // The first sends may still be accepted; then the reset shows.
  while (msSince(t) < 3000 && (r = send(p.client, buf, sizeof(buf), 0)) > 0) {
  }
  EXPECT_EQ(r, SOCKET_ERROR);
  EXPECT_TRUE(WSAGetLastError() == WSAECONNRESET || WSAGetLastError() == WSAECONNABORTED)
      << WSAGetLastError();
}

TEST(Socket, CloseWakesBlockedReceiveAndAccept) {
  Pair p;
  std::atomic<int> received{99};
  std::thread reader([&] {
    char c;
    received = recv(p.server, &c, 1, 0);
  });
  SOCKET listener = listenOnLoopback(5);
  std::atomic<bool> acceptReturned{false};
  std::thread acceptor([&] {
    accept(listener, nullptr, nullptr);
    acceptReturned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let both block
  SOCKET s = p.server;
  p.server = INVALID_SOCKET;
  closesocket(s);
  closesocket(listener);
  reader.join();
  acceptor.join();
  EXPECT_LE(received.load(), 0);
  EXPECT_TRUE(acceptReturned.load());
}

TEST(Socket, BadSocketsAreNotSockets) {
  EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  char c;
  EXPECT_EQ(recv(INVALID_SOCKET, &c, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  char one = 1;
  EXPECT_EQ(setsockopt(INVALID_SOCKET, IPPROTO_TCP, TCP_NODELAY, &one, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(socket(99, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST(Socket, PollTimesOutAndSeesData) {
  Pair p;
  WSAPOLLFD f{p.server, POLLRDNORM, 0};
  auto t = Clock::now();
  EXPECT_EQ(WSAPoll(&f, 1, 100), 0);
  EXPECT_GE(msSince(t), 80);
  ASSERT_EQ(send(p.client, "x", 1, 0), 1);
  EXPECT_EQ(WSAPoll(&f, 1, 5000), 1);
  EXPECT_EQ(f.revents, POLLRDNORM);
}

// Everything the peer receives until `want` bytes have come or 5 s pass.
std::string receiveAll(SOCKET s, size_t want) {
  std::string got;
  char buf[65536];
  auto t = Clock::now();
  while (got.size() < want && msSince(t) < 5000) {
    WSAPOLLFD f{s, POLLRDNORM, 0};
    if (WSAPoll(&f, 1, 200) != 1) continue;
    int n = recv(s, buf, sizeof(buf), 0);
    if (n <= 0) break;
    got.append(buf, (size_t)n);
  }
  return got;
}

TEST(SocketGather, EveryPieceInOrderAcrossPartialSends) {
  Pair p;
  // More pieces than one system call takes, empty ones among them, and more
  // bytes than the socket buffers hold, so sends end part-way into a piece.
  std::vector<std::string> parts;
  std::string want;
  for (int i = 0; i < 150; ++i) {
    size_t size = i % 7 == 0 ? 0 : (size_t)(i * 977 % 40000);
    std::string part(size, (char)('a' + i % 26));
    want += part;
    parts.push_back(part);
  }
  std::vector<WSABUF> bufs;
  for (auto& part : parts) bufs.push_back({(ULONG)part.size(), part.data()});
  std::string got;
  std::thread reader([&] { got = receiveAll(p.server, want.size()); });
  DWORD sent = 0;
  EXPECT_EQ(WSASend(p.client, bufs.data(), (DWORD)bufs.size(), &sent, 0, nullptr, nullptr), 0);
  reader.join();
  EXPECT_EQ(sent, (DWORD)want.size());
  EXPECT_TRUE(got == want) << got.size() << " of " << want.size();

  // Only the blocking form exists.
  char overlapped[32] = {};
  EXPECT_EQ(WSASend(p.client, bufs.data(), 1, &sent, 0, overlapped, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  WSABUF missing{4, nullptr};
  EXPECT_EQ(WSASend(p.client, &missing, 1, &sent, 0, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

// Without waiting: what fits goes, the rest is the caller's to send once
// there is room, and the count says where to go on from.
TEST(SocketGather, ASendThatMustNotWaitSendsWhatFitsAndSaysSo) {
  Pair p;
  std::string big(8 << 20, 'z');
  WSABUF buf{(ULONG)big.size(), big.data()};
  DWORD sent = 0;
  auto t = Clock::now();
  EXPECT_EQ(WSASend(p.client, &buf, 1, &sent, MSG_DONTWAIT, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, (DWORD)big.size());
  EXPECT_LT(msSince(t), 1000);
  // Full now: nothing goes. Acknowledgements still in flight on a loaded
  // machine may free a little room first; each such send says what it took.
  DWORD more = 1;
  uint64_t total = sent;
  for (int round = 0; round < 20 && more > 0; ++round) {
    more = 1;
    EXPECT_EQ(WSASend(p.client, &buf, 1, &more, MSG_DONTWAIT, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    total += more;
    if (more > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(more, 0u);
  EXPECT_EQ(receiveAll(p.server, total), std::string(total, 'z'));
}

TEST(SocketGather, HeldBytesLeaveWithTheNextSendOrAFlush) {
  Pair p;
  WSAPOLLFD f{p.server, POLLRDNORM, 0};
  // Held: nothing is in flight, so the system keeps them for at least its
  // minimum retransmission time.
  ASSERT_EQ(send(p.client, "head;", 5, MSG_MORE), 5);
  EXPECT_EQ(WSAPoll(&f, 1, 50), 0);
  ASSERT_EQ(send(p.client, "body", 4, 0), 4);
  EXPECT_EQ(receiveAll(p.server, 9), "head;body");

  WSABUF head{5, (char*)"head;"};
  DWORD sent = 0;
  ASSERT_EQ(WSASend(p.client, &head, 1, &sent, MSG_MORE, nullptr, nullptr), 0);
  EXPECT_EQ(WSAPoll(&f, 1, 50), 0);
  auto t = Clock::now();
  EXPECT_EQ(WSAFlushHeld(p.client), 0);
  EXPECT_EQ(receiveAll(p.server, 5), "head;");
  EXPECT_LT(msSince(t), 150);
  // Nothing held: nothing to do, and no failure for a socket it never saw.
  EXPECT_EQ(WSAFlushHeld(p.client), 0);
  EXPECT_EQ(WSAFlushHeld(INVALID_SOCKET), 0);
}

TEST(SocketTransmitFile, HeadFileAndTailFromTheFilePosition) {
  support::TempFolder folder("vessa_transmit");
  ASSERT_TRUE(folder.made());
  std::string data(1536 * 1024 + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 131 % 251);
  std::string path = (folder.path() / "body.bin").string();
  std::ofstream(path, std::ios::binary) << data;
  std::u16string wide(path.begin(), path.end());
  HANDLE h = CreateFileW((LPCWSTR)wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Pair p;
  setTimeout(p.client, SO_SNDTIMEO, 5000);

  struct Case {
    int64_t from;
    DWORD bytes;  // 0: to the end
    bool withBuffers;
  } cases[] = {{0, (DWORD)data.size(), true}, {100, 0, true}, {(int64_t)data.size() - 5, 5, false}, {7, 4096, false}};
  for (const Case& c : cases) {
    LARGE_INTEGER at;
    at.QuadPart = c.from;
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    size_t count = c.bytes ? c.bytes : data.size() - (size_t)c.from;
    std::string want = data.substr((size_t)c.from, count);
    TRANSMIT_FILE_BUFFERS b{(void*)"HEAD\r\n", 6, (void*)"\r\nTAIL", 6};
    if (c.withBuffers) want = "HEAD\r\n" + want + "\r\nTAIL";
    std::string got;
    std::thread reader([&] { got = receiveAll(p.server, want.size()); });
    EXPECT_TRUE(TransmitFile(p.client, h, c.bytes, 0, nullptr, c.withBuffers ? &b : nullptr, 0)) << c.from;
    reader.join();
    EXPECT_TRUE(got == want) << c.from << ": " << got.size() << " of " << want.size();
    LARGE_INTEGER zero{}, now{};
    ASSERT_TRUE(SetFilePointerEx(h, zero, &now, FILE_CURRENT));
    EXPECT_EQ(now.QuadPart, c.from + (int64_t)count);
  }

  // A file that ends before the count: the peer got less than it was told.
  LARGE_INTEGER at;
  at.QuadPart = (int64_t)data.size() - 10;
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  std::string got;
  std::thread reader([&] { got = receiveAll(p.server, 10); });
  EXPECT_FALSE(TransmitFile(p.client, h, 20, 0, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
  reader.join();
  EXPECT_EQ(got, data.substr(data.size() - 10));

  char overlapped[32] = {};
  EXPECT_FALSE(TransmitFile(p.client, h, 1, 0, overlapped, nullptr, 0));
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  CloseHandle(h);
  EXPECT_FALSE(TransmitFile(p.client, h, 1, 0, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// sendfile cannot be told not to raise SIGPIPE: a peer that leaves in the
// middle of a file must fail the send, not end the process (whose default
// action for the signal is to die).
TEST(SocketTransmitFile, APeerGoneMidFileFailsTheSendAndRaisesNothing) {
  support::TempFolder folder("vessa_transmit_gone");
  ASSERT_TRUE(folder.made());
  std::string path = (folder.path() / "big.bin").string();
  std::ofstream(path, std::ios::binary) << std::string(8 << 20, 'x');
  std::u16string wide(path.begin(), path.end());
  HANDLE h = CreateFileW((LPCWSTR)wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct sigaction dfl {}, was {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &was);
  {
    Pair p;
    setTimeout(p.client, SO_SNDTIMEO, 5000);
    // Reset rather than a plain close: the next write meets EPIPE at once.
    LINGER abort{1, 0};
    setsockopt(p.server, SOL_SOCKET, SO_LINGER, (const char*)&abort, sizeof(abort));
    std::thread leaver([&] {
      char some[4096];
      recv(p.server, some, sizeof(some), 0);
      closesocket(p.server);
      p.server = INVALID_SOCKET;
    });
    for (int i = 0; i < 3; ++i) {
      LARGE_INTEGER zero{};
      ASSERT_TRUE(SetFilePointerEx(h, zero, nullptr, FILE_BEGIN));
      EXPECT_FALSE(TransmitFile(p.client, h, 0, 0, nullptr, nullptr, 0)) << i;
      if (i == 0) leaver.join();
    }
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

    // A thread that holds the signal back itself, with one of its own
    // pending: the send leaves both as they were.
    sigset_t pipe, old, now;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    pthread_kill(pthread_self(), SIGPIPE);
    LARGE_INTEGER zero{};
    ASSERT_TRUE(SetFilePointerEx(h, zero, nullptr, FILE_BEGIN));
    EXPECT_FALSE(TransmitFile(p.client, h, 0, 0, nullptr, nullptr, 0));
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGPIPE), 1);
    const timespec none{};
    EXPECT_EQ(sigtimedwait(&pipe, nullptr, &none), SIGPIPE);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  sigaction(SIGPIPE, &was, nullptr);
  CloseHandle(h);
}

TEST(Socket, DottedAddressText) {
  struct Case {
    const char* text;
    ULONG hostOrder;
  } cases[] = {
      {"127.0.0.1", 0x7f000001},   {"127.1", 0x7f000001},        {"0x7f.0.0.1", 0x7f000001},
      {"010.0.0.1", 0x08000001},   {"10.1.2", 0x0a010002},       {"3232235521", 0xc0a80001},
      {"255.255.255.255", 0xffffffff}, {"10.0.0.256", INADDR_NONE}, {"1.2.3.4.5", INADDR_NONE},
      {"", INADDR_NONE},           {"1.2.3.4 ", INADDR_NONE},    {"08.1.1.1", INADDR_NONE},
      {"0x", INADDR_NONE},         {"a.b.c.d", INADDR_NONE},     {"1..2", INADDR_NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(ntohl(inet_addr(c.text)), c.hostOrder) << c.text;
  EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

TEST(Socket, StringToAddress) {
  SOCKADDR_IN a{};
  int len = sizeof(a);
  char text[] = "192.168.0.10:8080";
  ASSERT_EQ(WSAStringToAddressA(text, AF_INET, nullptr, (SOCKADDR*)&a, &len), 0);
  EXPECT_EQ(a.sin_family, AF_INET);
  EXPECT_EQ(ntohs(a.sin_port), 8080);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0xc0a8000au);

  char bad[] = "example.com";
  EXPECT_EQ(WSAStringToAddressA(bad, AF_INET, nullptr, (SOCKADDR*)&a, &len), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  char badPort[] = "1.2.3.4:70000";
  EXPECT_EQ(WSAStringToAddressA(badPort, AF_INET, nullptr, (SOCKADDR*)&a, &len), SOCKET_ERROR);
  len = 4;
  char ok[] = "1.2.3.4";
  EXPECT_EQ(WSAStringToAddressA(ok, AF_INET, nullptr, (SOCKADDR*)&a, &len), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(len, (int)sizeof(SOCKADDR_IN));
}

TEST(Socket, Resolution) {
  ADDRINFOA* r = nullptr;
  ASSERT_EQ(getaddrinfo("127.0.0.1", nullptr, nullptr, &r), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ai_family, AF_INET);
  EXPECT_EQ(r->ai_addrlen, sizeof(SOCKADDR_IN));
  EXPECT_EQ(((SOCKADDR_IN*)r->ai_addr)->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  freeaddrinfo(r);

  // IPv6 comes back in the Winsock family number and address layout.
  ASSERT_EQ(getaddrinfo("::1", "80", nullptr, &r), 0);
  EXPECT_EQ(r->ai_family, AF_INET6);
  EXPECT_EQ(r->ai_addrlen, sizeof(SOCKADDR_IN6));
  auto* in6 = (SOCKADDR_IN6*)r->ai_addr;
  EXPECT_EQ(in6->sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(in6->sin6_port), 80);
  EXPECT_EQ(in6->sin6_addr[15], 1);
  freeaddrinfo(r);

  ADDRINFOA hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  r = nullptr;
  EXPECT_NE(getaddrinfo("::1", nullptr, &hints, &r), 0);
  EXPECT_EQ(r, nullptr);

  // A malformed name fails without asking any name server.
  EXPECT_EQ(getaddrinfo("host..invalid", nullptr, nullptr, &r), WSAHOST_NOT_FOUND);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);

  HOSTENT* h = gethostbyname("127.0.0.1");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  EXPECT_EQ(((IN_ADDR*)h->h_addr_list[0])->s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(gethostbyname("host..invalid"), nullptr);
}

}  // namespace
