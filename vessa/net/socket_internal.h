// The dotted-address reader and writer shared by the TCP client, the TCP
// server and the FTP data channel, and how a failed transfer is reported.
#pragma once
#include "vessa/core/error.h"
#include "vessa/core/vessa.h"
#include "vessa/net/tcpclient.h"

#include "platform/errors.h"
#include "platform/socket.h"

#include <cstdio>

extern "C" {

// A dotted IPv4 address (no name resolution) to its network-order value;
// false leaves the output as it was.
int32_t Socket_ParseAddress(const char* text, uint32_t* address);

}  // extern "C"

namespace vessa::net {

// An IPv4 address as dotted text, the form the TCP client reports addresses in.
inline void dottedAddress(const SOCKADDR_IN& in, char text[16]) {
  const auto* b = (const unsigned char*)&in.sin_addr.s_addr;
  std::snprintf(text, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

// What a failed read or write leaves for its caller, as the TCP client's
// transfers report it: 0 after the socket's own time-out (the only failure a
// reader may go on after), recorded with the given text as 10060; -1 after any
// other failure, the socket's error recorded.
inline int32_t transferFailed(const char16_t* timeoutMessage) {
  if (WSAGetLastError() == WSAETIMEDOUT) {
    Err_Set(WSAETIMEDOUT, timeoutMessage, -1);
    return 0;
  }
  Socket_SetLastError();
  return -1;
}

}  // namespace vessa::net
