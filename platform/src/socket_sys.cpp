// The system side of the socket layer: BSD sockets, poll and getaddrinfo.
#include "socket_sys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::sock {
namespace {

int toSysFamily(Family f) {
  switch (f) {
    case Family::Unspec: return AF_UNSPEC;
    case Family::Inet: return AF_INET;
    case Family::Inet6: return AF_INET6;
    default: return -1;
  }
}

Family fromSysFamily(int f) {
  switch (f) {
    case AF_UNSPEC: return Family::Unspec;
    case AF_INET: return Family::Inet;
    case AF_INET6: return Family::Inet6;
    default: return Family::Other;
  }
}

socklen_t toSys(const Addr& a, sockaddr_storage* out) {
  std::memset(out, 0, sizeof(*out));
  if (a.family == Family::Inet) {
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_port = a.portNet;
    std::memcpy(&in->sin_addr, a.bytes, 4);
    return sizeof(sockaddr_in);
  }
  if (a.family == Family::Inet6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = a.portNet;
    in6->sin6_flowinfo = a.flowinfo;
    in6->sin6_scope_id = a.scope;
    std::memcpy(&in6->sin6_addr, a.bytes, 16);
    return sizeof(sockaddr_in6);
  }
  out->ss_family = (sa_family_t)toSysFamily(a.family);
  return sizeof(sa_family_t);
}

void fromSys(const sockaddr* sa, Addr* out) {
  *out = Addr{};
  out->family = fromSysFamily(sa->sa_family);
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    out->portNet = in->sin_port;
    std::memcpy(out->bytes, &in->sin_addr, 4);
  } else if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    out->portNet = in6->sin6_port;
    out->flowinfo = in6->sin6_flowinfo;
    out->scope = in6->sin6_scope_id;
    std::memcpy(out->bytes, &in6->sin6_addr, 16);
  }
}

bool optionOf(Opt opt, int* level, int* name) {
  *level = SOL_SOCKET;
  switch (opt) {
    case Opt::Debug: *name = SO_DEBUG; return true;
    case Opt::AcceptConn: *name = SO_ACCEPTCONN; return true;
    case Opt::ReuseAddr: *name = SO_REUSEADDR; return true;
    case Opt::KeepAlive: *name = SO_KEEPALIVE; return true;
    case Opt::DontRoute: *name = SO_DONTROUTE; return true;
    case Opt::Broadcast: *name = SO_BROADCAST; return true;
    case Opt::OobInline: *name = SO_OOBINLINE; return true;
    case Opt::SndBuf: *name = SO_SNDBUF; return true;
    case Opt::RcvBuf: *name = SO_RCVBUF; return true;
    case Opt::Type: *name = SO_TYPE; return true;
    case Opt::Error: *name = SO_ERROR; return true;
    case Opt::NoDelay: *level = IPPROTO_TCP; *name = TCP_NODELAY; return true;
  }
  return false;
}

int msgFlags(unsigned flags) {
  int f = 0;
  if (flags & kMsgOob) f |= MSG_OOB;
  if (flags & kMsgPeek) f |= MSG_PEEK;
  if (flags & kMsgDontRoute) f |= MSG_DONTROUTE;
  if (flags & kMsgWaitAll) f |= MSG_WAITALL;
  if (flags & kMsgMore) f |= MSG_MORE;
  if (flags & kMsgDontWait) f |= MSG_DONTWAIT;
  return f;
}

int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int open(Family family, int type, int protocol) {
  int f = toSysFamily(family);
  if (f < 0) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  return ::socket(f, type | SOCK_CLOEXEC, protocol);
}

int close(int fd) { return ::close(fd); }

int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

int shutdown(int fd, int how) {
  int h = how == kShutRead ? SHUT_RD : how == kShutWrite ? SHUT_WR : how == kShutBoth ? SHUT_RDWR : -1;
  if (h < 0) {
    errno = EINVAL;
    return -1;
  }
  return ::shutdown(fd, h);
}

int bind(int fd, const Addr& addr) {
  sockaddr_storage ss;
  socklen_t len = toSys(addr, &ss);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len);
}

int listen(int fd, int backlog) { return ::listen(fd, backlog); }

int accept(int fd, Addr* peer) {
  sockaddr_storage ss;
  for (;;) {
    socklen_t len = sizeof(ss);
    int r = ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (r < 0 && errno == EINTR) continue;
    if (r >= 0 && peer) fromSys(reinterpret_cast<sockaddr*>(&ss), peer);
    return r;
  }
}

int connect(int fd, const Addr& addr) {
  sockaddr_storage ss;
  socklen_t len = toSys(addr, &ss);
  // An interrupted connect goes on in the background, as a non-blocking one does.
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
  if (r < 0 && errno == EINTR) errno = EINPROGRESS;
  return r;
}

long send(int fd, const void* data, size_t size, unsigned flags) {
  for (;;) {
    long r = ::send(fd, data, size, msgFlags(flags) | MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

long sendPieces(int fd, const Piece* pieces, size_t count, unsigned flags) {
  iovec v[64];
  if (count > 64) count = 64;
  for (size_t i = 0; i < count; ++i) {
    v[i].iov_base = const_cast<void*>(pieces[i].data);
    v[i].iov_len = pieces[i].size;
  }
  msghdr m{};
  m.msg_iov = v;
  m.msg_iovlen = count;
  for (;;) {
    long r = ::sendmsg(fd, &m, msgFlags(flags) | MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// sendfile has no MSG_NOSIGNAL: a peer gone in the middle of a file would
// raise SIGPIPE, whose default action ends the whole process. The signal is
// held back on this thread for the call, and one the call raised is taken off
// before the old mask comes back (one already pending is left for its owner).
// A call that sent the whole piece raised nothing, so only a short one looks;
// a thread that held the signal back itself is the only one where it may be
// pending already. Two calls more per piece in the common case.
long sendFile(int fd, int fileFd, size_t size) {
  sigset_t pipe, old, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  const bool heldBefore = sigismember(&old, SIGPIPE) == 1;
  bool pendingBefore = false;
  if (heldBefore) {
    sigemptyset(&pending);
    sigpending(&pending);
    pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  }
  long r;
  do r = ::sendfile(fd, fileFd, nullptr, size);
  while (r < 0 && errno == EINTR);
  const int error = errno;
  // The signal may come with a count too: the pieces sent before the peer
  // went are answered, and the failure waits for the next call.
  if (!pendingBefore && (r < 0 || (size_t)r < size)) {
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      const timespec none{};
      while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
  }
  if (!heldBefore) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return r;
}

int pushHeld(int fd) {
  int off = 0;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof(off));
}

long recv(int fd, void* data, size_t size, unsigned flags) {
  for (;;) {
    long r = ::recv(fd, data, size, msgFlags(flags));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

int setIntOption(int fd, Opt opt, int value) {
  int level, name;
  if (!optionOf(opt, &level, &name)) {
    errno = ENOPROTOOPT;
    return -1;
  }
  return ::setsockopt(fd, level, name, &value, sizeof(value));
}

int getIntOption(int fd, Opt opt, int* value) {
  int level, name;
  if (!optionOf(opt, &level, &name)) {
    errno = ENOPROTOOPT;
    return -1;
  }
  socklen_t len = sizeof(*value);
  return ::getsockopt(fd, level, name, value, &len);
}

int setTimeout(int fd, bool receive, uint32_t milliseconds) {
  timeval tv;
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  return ::setsockopt(fd, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof(tv));
}

int getTimeout(int fd, bool receive, uint32_t* milliseconds) {
  timeval tv{};
  socklen_t len = sizeof(tv);
  int r = ::getsockopt(fd, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, &len);
  if (r == 0) *milliseconds = (uint32_t)(tv.tv_sec * 1000 + tv.tv_usec / 1000);
  return r;
}

int setLinger(int fd, bool on, int seconds) {
  linger l;
  l.l_onoff = on ? 1 : 0;
  l.l_linger = seconds;
  return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

int getLinger(int fd, bool* on, int* seconds) {
  linger l{};
  socklen_t len = sizeof(l);
  int r = ::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len);
  if (r == 0) {
    *on = l.l_onoff != 0;
    *seconds = l.l_linger;
  }
  return r;
}

// One call rather than reading the flags and writing them back: a file body
// switches its socket twice per answer.
int setNonBlocking(int fd, bool on) {
  int value = on ? 1 : 0;
  return ::ioctl(fd, FIONBIO, &value);
}

bool isNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK);
}

int bytesWaiting(int fd, int* count) { return ::ioctl(fd, FIONREAD, count); }

int localAddress(int fd, Addr* addr) {
  sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  int r = ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (r == 0) fromSys(reinterpret_cast<sockaddr*>(&ss), addr);
  return r;
}

int peerAddress(int fd, Addr* addr) {
  sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  int r = ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (r == 0) fromSys(reinterpret_cast<sockaddr*>(&ss), addr);
  return r;
}

int poll(PollEntry* entries, size_t count, int timeout) {
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    short ev = 0;
    if (entries[i].events & kPollIn) ev |= POLLIN;
    if (entries[i].events & kPollPri) ev |= POLLPRI;
    if (entries[i].events & kPollOut) ev |= POLLOUT;
    fds[i] = {entries[i].fd, ev, 0};
  }
  int64_t deadline = timeout >= 0 ? nowMs() + timeout : 0;
  int r;
  for (;;) {
    r = ::poll(fds.data(), count, timeout);
    if (r >= 0 || errno != EINTR) break;
    if (timeout >= 0) {
      int64_t left = deadline - nowMs();
      timeout = left > 0 ? (int)left : 0;
    }
  }
  if (r < 0) return r;
  for (size_t i = 0; i < count; ++i) {
    unsigned rev = 0;
    short s = fds[i].revents;
    if (s & POLLIN) rev |= kPollIn;
    if (s & POLLPRI) rev |= kPollPri;
    if (s & POLLOUT) rev |= kPollOut;
    if (s & POLLERR) rev |= kPollErr;
    if (s & POLLHUP) rev |= kPollHup;
    if (s & POLLNVAL) rev |= kPollNval;
    entries[i].revents = rev;
  }
  return r;
}

Resolve resolve(const char* node, const char* service, const ResolveHints* hints,
                std::vector<Resolved>* out) {
  addrinfo h{};
  addrinfo* hp = nullptr;
  if (hints) {
    int f = toSysFamily(hints->family);
    if (f < 0) return Resolve::Family;
    h.ai_family = f;
    h.ai_socktype = hints->socktype;
    h.ai_protocol = hints->protocol;
    if (hints->flags & kAiPassive) h.ai_flags |= AI_PASSIVE;
    if (hints->flags & kAiCanonName) h.ai_flags |= AI_CANONNAME;
    if (hints->flags & kAiNumericHost) h.ai_flags |= AI_NUMERICHOST;
    hp = &h;
  }
  addrinfo* res = nullptr;
  int r = ::getaddrinfo(node, service, hp, &res);
  switch (r) {
    case 0: break;
    case EAI_NONAME: return Resolve::NoName;
    case EAI_AGAIN: return Resolve::Again;
    case EAI_FAIL: return Resolve::Fail;
#ifdef EAI_NODATA
    case EAI_NODATA: return Resolve::NoData;
#endif
    case EAI_FAMILY: return Resolve::Family;
    case EAI_MEMORY: return Resolve::Memory;
    case EAI_SERVICE: return Resolve::Service;
    case EAI_SOCKTYPE: return Resolve::SockType;
    case EAI_BADFLAGS: return Resolve::BadFlags;
    case EAI_SYSTEM: return Resolve::System;
    default: return Resolve::Fail;
  }
  for (addrinfo* p = res; p; p = p->ai_next) {
    Resolved e;
    e.family = fromSysFamily(p->ai_family);
    e.socktype = p->ai_socktype;
    e.protocol = p->ai_protocol;
    if (p->ai_addr) fromSys(p->ai_addr, &e.addr);
    if (p->ai_canonname) e.canonName = p->ai_canonname;
    out->push_back(std::move(e));
  }
  ::freeaddrinfo(res);
  return Resolve::Ok;
}

}  // namespace platform::sock
