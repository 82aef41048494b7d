// A loopback connection for readers of peer output: the server side sends the
// input and shuts down its sending, and the client side is left for the reader
// under test. One listener on 127.0.0.1 serves every run of the target.
#pragma once

#include "platform/socket.h"

#include <cstddef>
#include <cstdint>

struct FedConnection {
  SOCKET client = INVALID_SOCKET;  // the reader's end, handed over to it
  SOCKET server = INVALID_SOCKET;  // the sender's end, closed by the caller
};

// False when no connection could be made (nothing is left open then).
inline bool feedConnection(const uint8_t* data, size_t size, FedConnection& out) {
  static SOCKET listener = INVALID_SOCKET;
  static SOCKADDR_IN at{};
  if (listener == INVALID_SOCKET) {
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (SOCKADDR*)&at, sizeof(at)) != 0 || listen(listener, 4) != 0) {
      closesocket(listener);
      listener = INVALID_SOCKET;
      return false;
    }
    int len = sizeof(at);
    getsockname(listener, (SOCKADDR*)&at, &len);
  }
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (connect(client, (SOCKADDR*)&at, sizeof(at)) != 0) {
    closesocket(client);
    return false;
  }
  SOCKET server = accept(listener, nullptr, nullptr);
  for (size_t off = 0; off < size;) {
    int n = send(server, (const char*)data + off, (int)(size - off), 0);
    if (n <= 0) break;
    off += (size_t)n;
  }
  shutdown(server, SD_SEND);
  out.client = client;
  out.server = server;
  return true;
}
