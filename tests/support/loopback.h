// Loopback sockets for suites and benchmarks that talk to the system's own
// socket calls (plain descriptors). Everything binds 127.0.0.1 only; every
// wait these helpers make has a limit. Suites written against the platform's
// socket layer use loopback_winsock.h instead (the two sets of declarations
// cannot meet in one file).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/text_io.h"

namespace support {

inline sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The local port a socket is bound to (0 when it is not).
inline uint16_t portOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, (sockaddr*)&a, &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// A socket bound to a port of the system's choosing on 127.0.0.1, listening
// with `backlog`; with a negative backlog only bound, which holds the port so
// that connections to it are refused. -1 on failure.
inline int listenOnLoopback(int backlog = 4) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopbackAddress(0);
  if (::bind(fd, (sockaddr*)&a, sizeof a) != 0 || (backlog >= 0 && ::listen(fd, backlog) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A port on 127.0.0.1 that was free a moment ago: for a server started next,
// or for a connection that must find nobody listening.
inline uint16_t freeLoopbackPort() {
  int fd = listenOnLoopback(-1);
  uint16_t port = portOf(fd);
  if (fd >= 0) ::close(fd);
  return port;
}

inline void setReceiveTimeout(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}
inline void setSendTimeout(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A connection to the loopback port; with `timeoutMs` above zero its reads
// and writes (and the connect itself) give up after that long. -1 on failure.
inline int connectToLoopback(uint16_t port, int timeoutMs = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (timeoutMs > 0) {
    setReceiveTimeout(fd, timeoutMs);
    setSendTimeout(fd, timeoutMs);
  }
  sockaddr_in a = loopbackAddress(port);
  if (::connect(fd, (sockaddr*)&a, sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once something accepts connections on the loopback port.
inline bool loopbackPortAnswers(uint16_t port) {
  int fd = connectToLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The next connection on a listening socket, or -1 when none comes within `ms`.
inline int acceptWithin(int listener, int ms) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return -1;
  return ::accept(listener, nullptr, nullptr);
}

// Sends all of the text; false when the peer stops taking it.
inline bool sendText(int fd, const std::string& text) {
  return sendAllOf(text, [fd](const char* p, size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

// Everything until the peer closes, the connection fails or a receive
// time-out set on the socket passes.
inline std::string readToEnd(int fd) {
  return readAllOf([fd](char* p, size_t n) { return ::recv(fd, p, n, 0); });
}

}  // namespace support
