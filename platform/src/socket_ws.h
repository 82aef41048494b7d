// Shared pieces of the Winsock side of the socket layer: error reporting in
// Winsock numbering and the conversion of Winsock addresses.
#pragma once
#include "platform/errors.h"
#include "platform/socket.h"
#include "socket_sys.h"

#include <cerrno>
#include <climits>

#define WSAESOCKTNOSUPPORT 10044
#define WSATYPE_NOT_FOUND 10109

namespace platform::ws {

namespace sock = platform::sock;

// A SOCKET that cannot be a descriptor becomes -1, which the system refuses as
// EBADF (reported as WSAENOTSOCK).
inline int fdOf(SOCKET s) { return s > (SOCKET)INT_MAX ? -1 : (int)s; }

inline int fail(int code) {
  WSASetLastError(code);
  return SOCKET_ERROR;
}

inline int failErrno() { return fail(Platform_ErrnoToWinsock(errno)); }

inline sock::Family familyFromWs(int af) {
  switch (af) {
    case AF_UNSPEC: return sock::Family::Unspec;
    case AF_INET: return sock::Family::Inet;
    case AF_INET6: return sock::Family::Inet6;
    default: return sock::Family::Other;
  }
}

inline int familyToWs(sock::Family f) {
  switch (f) {
    case sock::Family::Inet: return AF_INET;
    case sock::Family::Inet6: return AF_INET6;
    default: return AF_UNSPEC;
  }
}

// The failure of a send or receive, with a blocking socket's time-out reported
// as WSAETIMEDOUT.
int failTransfer(int fd);

// Winsock MSG_ flags to the system side's.
unsigned msgFlags(int flags);

// Records that a send on fd held its bytes for more (MSG_MORE) or did not, so
// that WSAFlushHeld knows whether anything is left waiting.
void noteHeld(int fd, bool more);

// Reads a Winsock address; 0 or the Winsock error number.
int addrFromWs(const SOCKADDR* name, int namelen, sock::Addr* out);
// Writes a Winsock address into (name, *namelen); 0 or the Winsock error number.
int addrToWs(const sock::Addr& a, SOCKADDR* name, int* namelen);

}  // namespace platform::ws
