// Loopback port helpers for benchmarks that start a peer server of their own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// A port on 127.0.0.1 that was free a moment ago, for a server started next.
inline unsigned short freeLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, (sockaddr*)&a, sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, (sockaddr*)&a, &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// True once something accepts connections on the loopback port.
inline bool loopbackPortAnswers(unsigned short port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, (sockaddr*)&a, sizeof a) == 0;
  ::close(s);
  return ok;
}
