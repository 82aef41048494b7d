// Socket layer start-up, the socket error slot and the Winsock-shaped socket calls
// over the system side (socket_sys.cpp).
#include "socket_ws.h"

#include <cstring>

using namespace platform::ws;

namespace platform::ws {

// A blocking call that outlasts the socket's own time-out gives EAGAIN on Linux
// and WSAETIMEDOUT on Windows; callers tell a read time-out by that number.
int failTransfer(int fd) {
  int e = errno;
  if ((e == EAGAIN || e == EWOULDBLOCK) && !sock::isNonBlocking(fd)) return fail(WSAETIMEDOUT);
  return fail(Platform_ErrnoToWinsock(e));
}

unsigned msgFlags(int flags) {
  unsigned f = 0;
  if (flags & MSG_OOB) f |= sock::kMsgOob;
  if (flags & MSG_PEEK) f |= sock::kMsgPeek;
  if (flags & MSG_DONTROUTE) f |= sock::kMsgDontRoute;
  if (flags & MSG_WAITALL) f |= sock::kMsgWaitAll;
  if (flags & MSG_MORE) f |= sock::kMsgMore;
  if (flags & MSG_DONTWAIT) f |= sock::kMsgDontWait;
  return f;
}

}  // namespace platform::ws

namespace {

bool socketOption(int name, sock::Opt* opt, bool* boolean) {
  *boolean = true;
  switch (name) {
    case SO_DEBUG: *opt = sock::Opt::Debug; return true;
    case SO_ACCEPTCONN: *opt = sock::Opt::AcceptConn; return true;
    case SO_REUSEADDR: *opt = sock::Opt::ReuseAddr; return true;
    case SO_KEEPALIVE: *opt = sock::Opt::KeepAlive; return true;
    case SO_DONTROUTE: *opt = sock::Opt::DontRoute; return true;
    case SO_BROADCAST: *opt = sock::Opt::Broadcast; return true;
    case SO_OOBINLINE: *opt = sock::Opt::OobInline; return true;
  }
  *boolean = false;
  switch (name) {
    case SO_SNDBUF: *opt = sock::Opt::SndBuf; return true;
    case SO_RCVBUF: *opt = sock::Opt::RcvBuf; return true;
    case SO_TYPE: *opt = sock::Opt::Type; return true;
    case SO_ERROR: *opt = sock::Opt::Error; return true;
  }
  return false;
}

// Winsock takes a BOOL option as a full int or as a single byte; Linux wants an int.
bool readBool(const char* optval, int optlen) {
  if (optlen >= (int)sizeof(int)) {
    int v;
    std::memcpy(&v, optval, sizeof(v));
    return v != 0;
  }
  return optval[0] != 0;
}

int readInt(const char* optval, int optlen, int* value) {
  if (optlen < (int)sizeof(int)) return WSAEFAULT;
  std::memcpy(value, optval, sizeof(*value));
  return 0;
}

int writeBool(bool v, char* optval, int* optlen) {
  if (*optlen >= (int)sizeof(int)) {
    int i = v ? 1 : 0;
    std::memcpy(optval, &i, sizeof(i));
    *optlen = sizeof(int);
  } else if (*optlen >= 1) {
    optval[0] = v ? 1 : 0;
    *optlen = 1;
  } else {
    return WSAEFAULT;
  }
  return 0;
}

int writeInt(int v, char* optval, int* optlen) {
  if (*optlen < (int)sizeof(int)) return WSAEFAULT;
  std::memcpy(optval, &v, sizeof(v));
  *optlen = sizeof(int);
  return 0;
}

}  // namespace

namespace platform::ws {

int addrFromWs(const SOCKADDR* name, int namelen, sock::Addr* out) {
  if (!name || namelen < (int)sizeof(SOCKADDR)) return WSAEFAULT;
  *out = sock::Addr{};
  if (name->sa_family == AF_INET) {
    SOCKADDR_IN in;
    std::memcpy(&in, name, sizeof(in));
    out->family = sock::Family::Inet;
    out->portNet = in.sin_port;
    std::memcpy(out->bytes, &in.sin_addr, 4);
    return 0;
  }
  if (name->sa_family == AF_INET6) {
    if (namelen < (int)sizeof(SOCKADDR_IN6)) return WSAEFAULT;
    SOCKADDR_IN6 in6;
    std::memcpy(&in6, name, sizeof(in6));
    out->family = sock::Family::Inet6;
    out->portNet = in6.sin6_port;
    out->flowinfo = in6.sin6_flowinfo;
    out->scope = in6.sin6_scope_id;
    std::memcpy(out->bytes, in6.sin6_addr, 16);
    return 0;
  }
  return WSAEAFNOSUPPORT;
}

int addrToWs(const sock::Addr& a, SOCKADDR* name, int* namelen) {
  if (!name || !namelen) return WSAEFAULT;
  if (a.family == sock::Family::Inet6) {
    if (*namelen < (int)sizeof(SOCKADDR_IN6)) return WSAEFAULT;
    SOCKADDR_IN6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = a.portNet;
    in6.sin6_flowinfo = a.flowinfo;
    in6.sin6_scope_id = a.scope;
    std::memcpy(in6.sin6_addr, a.bytes, 16);
    std::memcpy(name, &in6, sizeof(in6));
    *namelen = sizeof(in6);
    return 0;
  }
  if (*namelen < (int)sizeof(SOCKADDR_IN)) return WSAEFAULT;
  SOCKADDR_IN in{};
  in.sin_family = (SHORT)familyToWs(a.family);
  in.sin_port = a.portNet;
  std::memcpy(&in.sin_addr, a.bytes, 4);
  std::memcpy(name, &in, sizeof(in));
  *namelen = sizeof(in);
  return 0;
}

}  // namespace platform::ws

extern "C" {

int WSAStartup(WORD version, WSADATA* data) {
  if (data) {
    std::memset(data, 0, sizeof(*data));
    data->wVersion = version;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "BSD sockets");
    std::strcpy(data->szSystemStatus, "Running");
  }
  return 0;
}

int WSACleanup(void) { return 0; }

// Winsock keeps its error in the thread's last-error slot, and so do we.
int WSAGetLastError(void) { return (int)GetLastError(); }
void WSASetLastError(int code) { SetLastError((DWORD)code); }

SOCKET socket(int af, int type, int protocol) {
  sock::Family f = familyFromWs(af);
  if (f == sock::Family::Other) {
    fail(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  int fd = sock::open(f, type, protocol);
  if (fd < 0) {
    failErrno();
    return INVALID_SOCKET;
  }
  return (SOCKET)fd;
}

int closesocket(SOCKET s) {
  int fd = fdOf(s);
  if (fd < 0) return fail(WSAENOTSOCK);
  // Closing a descriptor does not wake a thread blocked in it on Linux; a shutdown
  // does, which is what the servers' stop relies on.
  int saved = errno;
  sock::shutdown(fd, sock::kShutBoth);
  errno = saved;
  if (sock::close(fd) != 0) return failErrno();
  return 0;
}

SOCKET DuplicateSocket(SOCKET s) {
  int fd = sock::duplicate(fdOf(s));
  if (fd < 0) {
    failErrno();
    return INVALID_SOCKET;
  }
  return (SOCKET)fd;
}

int CloseDuplicateSocket(SOCKET s) {
  int fd = fdOf(s);
  if (fd < 0) return fail(WSAENOTSOCK);
  if (sock::close(fd) != 0) return failErrno();
  return 0;
}

int bind(SOCKET s, const SOCKADDR* name, int namelen) {
  sock::Addr a;
  if (int e = addrFromWs(name, namelen, &a)) return fail(e);
  if (sock::bind(fdOf(s), a) != 0) return failErrno();
  return 0;
}

int listen(SOCKET s, int backlog) {
  if (sock::listen(fdOf(s), backlog) != 0) return failErrno();
  return 0;
}

SOCKET accept(SOCKET s, SOCKADDR* addr, int* addrlen) {
  int fd = fdOf(s);
  sock::Addr peer;
  int r = sock::accept(fd, &peer);
  if (r < 0) {
    failTransfer(fd);
    return INVALID_SOCKET;
  }
  if (addr && addrlen) {
    if (int e = addrToWs(peer, addr, addrlen)) {
      sock::close(r);
      fail(e);
      return INVALID_SOCKET;
    }
  }
  return (SOCKET)r;
}

int connect(SOCKET s, const SOCKADDR* name, int namelen) {
  int fd = fdOf(s);
  sock::Addr a;
  if (int e = addrFromWs(name, namelen, &a)) return fail(e);
  if (sock::connect(fd, a) != 0) {
    // A blocking connect cut short by SO_SNDTIMEO reports EINPROGRESS.
    if (errno == EINPROGRESS && !sock::isNonBlocking(fd)) return fail(WSAETIMEDOUT);
    return failErrno();
  }
  return 0;
}

int send(SOCKET s, const char* buf, int len, int flags) {
  if (len < 0) return fail(WSAEINVAL);
  if (!buf && len > 0) return fail(WSAEFAULT);
  int fd = fdOf(s);
  long r = sock::send(fd, buf, (size_t)len, msgFlags(flags));
  if (r < 0) return failTransfer(fd);
  noteHeld(fd, (flags & MSG_MORE) != 0);
  return (int)r;
}

int recv(SOCKET s, char* buf, int len, int flags) {
  if (len < 0) return fail(WSAEINVAL);
  if (!buf && len > 0) return fail(WSAEFAULT);
  int fd = fdOf(s);
  long r = sock::recv(fd, buf, (size_t)len, msgFlags(flags));
  // Asked not to wait, nothing there is no time-out whatever the socket's mode.
  if (r < 0 && (flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail(WSAEWOULDBLOCK);
  if (r < 0) return failTransfer(fd);
  return (int)r;
}

int shutdown(SOCKET s, int how) {
  int h = how == SD_RECEIVE ? sock::kShutRead : how == SD_SEND ? sock::kShutWrite
        : how == SD_BOTH ? sock::kShutBoth : -1;
  if (h < 0) return fail(WSAEINVAL);
  if (sock::shutdown(fdOf(s), h) != 0) return failErrno();
  return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  int fd = fdOf(s);
  if (!optval || optlen <= 0) return fail(WSAEFAULT);
  int r;
  if (level == IPPROTO_TCP) {
    if (optname != TCP_NODELAY) return fail(WSAENOPROTOOPT);
    r = sock::setIntOption(fd, sock::Opt::NoDelay, readBool(optval, optlen) ? 1 : 0);
  } else if (level == SOL_SOCKET) {
    sock::Opt opt;
    bool boolean;
    int v;
    if (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO) {
      if (int e = readInt(optval, optlen, &v)) return fail(e);
      r = sock::setTimeout(fd, optname == SO_RCVTIMEO, (uint32_t)v);
    } else if (optname == SO_LINGER) {
      if (optlen < (int)sizeof(LINGER)) return fail(WSAEFAULT);
      LINGER l;
      std::memcpy(&l, optval, sizeof(l));
      r = sock::setLinger(fd, l.l_onoff != 0, l.l_linger);
    } else if (optname == SO_DONTLINGER) {
      // Off keeps the close graceful in the background; a zero linger time with
      // lingering on would reset the connection instead.
      bool on = false;
      int seconds = 0;
      sock::getLinger(fd, &on, &seconds);
      r = sock::setLinger(fd, !readBool(optval, optlen), seconds);
    } else if (socketOption(optname, &opt, &boolean)) {
      if (opt == sock::Opt::Type || opt == sock::Opt::Error || opt == sock::Opt::AcceptConn)
        return fail(WSAENOPROTOOPT);
      if (boolean) {
        v = readBool(optval, optlen) ? 1 : 0;
      } else if (int e = readInt(optval, optlen, &v)) {
        return fail(e);
      }
      r = sock::setIntOption(fd, opt, v);
    } else {
      return fail(WSAENOPROTOOPT);
    }
  } else {
    return fail(WSAEINVAL);
  }
  if (r != 0) return failErrno();
  return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  int fd = fdOf(s);
  if (!optval || !optlen) return fail(WSAEFAULT);
  int e = 0;
  if (level == IPPROTO_TCP) {
    if (optname != TCP_NODELAY) return fail(WSAENOPROTOOPT);
    int v;
    if (sock::getIntOption(fd, sock::Opt::NoDelay, &v) != 0) return failErrno();
    e = writeBool(v != 0, optval, optlen);
  } else if (level == SOL_SOCKET) {
    sock::Opt opt;
    bool boolean;
    if (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO) {
      uint32_t ms;
      if (sock::getTimeout(fd, optname == SO_RCVTIMEO, &ms) != 0) return failErrno();
      e = writeInt((int)ms, optval, optlen);
    } else if (optname == SO_LINGER || optname == SO_DONTLINGER) {
      bool on;
      int seconds;
      if (sock::getLinger(fd, &on, &seconds) != 0) return failErrno();
      if (optname == SO_DONTLINGER) {
        e = writeBool(!on, optval, optlen);
      } else if (*optlen < (int)sizeof(LINGER)) {
        e = WSAEFAULT;
      } else {
        LINGER l{(USHORT)(on ? 1 : 0), (USHORT)seconds};
        std::memcpy(optval, &l, sizeof(l));
        *optlen = sizeof(l);
      }
    } else if (socketOption(optname, &opt, &boolean)) {
      int v;
      if (sock::getIntOption(fd, opt, &v) != 0) return failErrno();
      if (opt == sock::Opt::Error) v = Platform_ErrnoToWinsock(v);
      // Linux reports twice the buffer size asked for (its bookkeeping share);
      // callers that set a size expect to read it back.
      if (opt == sock::Opt::SndBuf || opt == sock::Opt::RcvBuf) v /= 2;
      e = boolean ? writeBool(v != 0, optval, optlen) : writeInt(v, optval, optlen);
    } else {
      return fail(WSAENOPROTOOPT);
    }
  } else {
    return fail(WSAEINVAL);
  }
  if (e) return fail(e);
  return 0;
}

int ioctlsocket(SOCKET s, LONG cmd, ULONG* argp) {
  int fd = fdOf(s);
  if (!argp) return fail(WSAEFAULT);
  if (cmd == FIONBIO) {
    if (sock::setNonBlocking(fd, *argp != 0) != 0) return failErrno();
    return 0;
  }
  if (cmd == FIONREAD) {
    int n = 0;
    if (sock::bytesWaiting(fd, &n) != 0) return failErrno();
    *argp = (ULONG)n;
    return 0;
  }
  return fail(WSAEINVAL);
}

int getsockname(SOCKET s, SOCKADDR* name, int* namelen) {
  sock::Addr a;
  if (sock::localAddress(fdOf(s), &a) != 0) return failErrno();
  if (int e = addrToWs(a, name, namelen)) return fail(e);
  return 0;
}

int getpeername(SOCKET s, SOCKADDR* name, int* namelen) {
  sock::Addr a;
  if (sock::peerAddress(fdOf(s), &a) != 0) return failErrno();
  if (int e = addrToWs(a, name, namelen)) return fail(e);
  return 0;
}

int WSAPoll(WSAPOLLFD* fds, ULONG count, int timeout) {
  if (!fds && count) return fail(WSAEFAULT);
  std::vector<sock::PollEntry> entries(count);
  for (ULONG i = 0; i < count; ++i) {
    unsigned ev = 0;
    if (fds[i].events & POLLRDNORM) ev |= sock::kPollIn;
    if (fds[i].events & (POLLRDBAND | POLLPRI)) ev |= sock::kPollPri;
    if (fds[i].events & (POLLWRNORM | POLLWRBAND)) ev |= sock::kPollOut;
    entries[i] = {fdOf(fds[i].fd), ev, 0};
  }
  int r = sock::poll(entries.data(), count, timeout < 0 ? -1 : timeout);
  if (r < 0) return failErrno();
  for (ULONG i = 0; i < count; ++i) {
    unsigned rev = entries[i].revents;
    SHORT out = 0;
    if (rev & sock::kPollIn) out |= POLLRDNORM;
    if (rev & sock::kPollPri) out |= (SHORT)(fds[i].events & (POLLRDBAND | POLLPRI));
    if (rev & sock::kPollOut) out |= POLLWRNORM;
    if (rev & sock::kPollErr) out |= POLLERR;
    if (rev & sock::kPollHup) out |= POLLHUP;
    if (rev & sock::kPollNval) out |= POLLNVAL;
    fds[i].revents = out;
  }
  return r;
}

}  // extern "C"
