// Loopback sockets for suites written against the platform's Winsock-shaped
// socket layer. Everything binds 127.0.0.1 only; every wait these helpers make
// has a limit. A setup step that fails is reported as a test failure where it
// happens. Suites on the system's own socket calls use loopback.h.
#pragma once

#include "platform/socket.h"

#include "support/text_io.h"

#include <gtest/gtest.h>

#include <string>

namespace support::winsock {

inline SOCKADDR_IN loopbackAddress(USHORT port) {
  SOCKADDR_IN a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The local port a socket is bound to.
inline USHORT portOf(SOCKET s) {
  SOCKADDR_IN a{};
  int len = sizeof(a);
  EXPECT_EQ(getsockname(s, (SOCKADDR*)&a, &len), 0);
  return ntohs(a.sin_port);
}

// A socket bound to a port of the system's choosing on 127.0.0.1, listening
// with `backlog`; with a negative backlog only bound, which holds the port so
// that connections to it are refused.
inline SOCKET listenOnLoopback(int backlog = 4) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_NE(s, INVALID_SOCKET);
  SOCKADDR_IN a = loopbackAddress(0);
  EXPECT_EQ(bind(s, (SOCKADDR*)&a, sizeof(a)), 0);
  if (backlog >= 0) {
    EXPECT_EQ(listen(s, backlog), 0);
  }
  return s;
}

inline bool setReceiveTimeout(SOCKET s, DWORD ms) {
  return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&ms, sizeof(ms)) == 0;
}

// A connection to the loopback port, its receives limited to `timeoutMs` when
// that is above zero; INVALID_SOCKET when it is refused.
inline SOCKET connectToLoopback(USHORT port, int timeoutMs = 0) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  if (timeoutMs > 0) setReceiveTimeout(s, (DWORD)timeoutMs);
  SOCKADDR_IN a = loopbackAddress(port);
  if (connect(s, (SOCKADDR*)&a, sizeof(a)) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// The next connection on a listening socket, or INVALID_SOCKET when none
// comes within `ms`.
inline SOCKET acceptWithin(SOCKET listener, int ms) {
  WSAPOLLFD p{listener, POLLRDNORM, 0};
  if (WSAPoll(&p, 1, ms) != 1) return INVALID_SOCKET;
  return accept(listener, nullptr, nullptr);
}

// Sends all of the text; false when the peer stops taking it.
inline bool sendText(SOCKET s, const std::string& text) {
  return sendAllOf(text, [s](const char* p, size_t n) { return send(s, p, (int)(n < (1u << 30) ? n : 1u << 30), 0); });
}

// Everything until the peer closes, the connection fails or the socket's
// receive time-out passes.
inline std::string readToEnd(SOCKET s) {
  return readAllOf([s](char* p, size_t n) { return recv(s, p, (int)n, 0); });
}

// A connected pair over loopback: the client side, the accepted side and the
// listener it came through, all closed at the end.
struct ConnectedPair {
  SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, server = INVALID_SOCKET;
  ConnectedPair() {
    listener = listenOnLoopback(5);
    client = connectToLoopback(portOf(listener));
    EXPECT_NE(client, INVALID_SOCKET);
    server = acceptWithin(listener, 5000);
    EXPECT_NE(server, INVALID_SOCKET);
  }
  ~ConnectedPair() {
    for (SOCKET s : {listener, client, server})
      if (s != INVALID_SOCKET) closesocket(s);
  }
  ConnectedPair(const ConnectedPair&) = delete;
  ConnectedPair& operator=(const ConnectedPair&) = delete;
};

}  // namespace support::winsock
