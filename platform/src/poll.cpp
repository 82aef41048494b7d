// The readiness set over epoll. Sockets are registered one-shot (a report goes
// to one waiting thread and the socket stays quiet until that thread arms it
// again) or edge-triggered. The wake signal is an eventfd registered level-
// triggered: once written it wakes every waiter, again and again, which is what
// a stop needs.
#include "platform/poll.h"

#include "socket_ws.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <new>

struct PLATFORM_POLLSET_ {
  int epoll;
  int wake;
};

namespace {

using platform::ws::failErrno;
using platform::ws::fdOf;

// The wake signal's token: no socket token can be the set's own address.
void* wakeToken(PLATFORM_POLLSET* set) { return set; }

int control(PLATFORM_POLLSET* set, int op, SOCKET s, void* token, uint32_t mode = EPOLLONESHOT) {
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP | mode;
  e.data.ptr = token;
  if (epoll_ctl(set->epoll, op, fdOf(s), &e) != 0) return failErrno();
  return 0;
}

}  // namespace

extern "C" {

PLATFORM_POLLSET* Platform_PollCreate(void) {
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) {
    failErrno();
    return nullptr;
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto* set = wake < 0 ? nullptr : new (std::nothrow) PLATFORM_POLLSET{ep, wake};
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.ptr = set;
  if (!set || epoll_ctl(ep, EPOLL_CTL_ADD, wake, &e) != 0) {
    failErrno();
    delete set;
    if (wake >= 0) close(wake);
    close(ep);
    return nullptr;
  }
  return set;
}

void Platform_PollDestroy(PLATFORM_POLLSET* set) {
  if (!set) return;
  close(set->wake);
  close(set->epoll);
  delete set;
}

int Platform_PollAdd(PLATFORM_POLLSET* set, SOCKET s, void* token) { return control(set, EPOLL_CTL_ADD, s, token); }

int Platform_PollAddEdge(PLATFORM_POLLSET* set, SOCKET s, void* token) {
  return control(set, EPOLL_CTL_ADD, s, token, EPOLLET);
}

int Platform_PollRearm(PLATFORM_POLLSET* set, SOCKET s, void* token) {
  return control(set, EPOLL_CTL_MOD, s, token);
}

int Platform_PollRemove(PLATFORM_POLLSET* set, SOCKET s) {
  epoll_event e{};
  if (epoll_ctl(set->epoll, EPOLL_CTL_DEL, fdOf(s), &e) != 0) return failErrno();
  return 0;
}

int Platform_PollWait(PLATFORM_POLLSET* set, void** tokens, int count, int timeout) {
  constexpr int kMost = 16;
  epoll_event events[kMost];
  if (count > kMost) count = kMost;
  if (count < 1) count = 1;
  int n;
  do {
    n = epoll_wait(set->epoll, events, count, timeout < 0 ? -1 : timeout);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return failErrno();
  int stored = 0;
  // A stopping caller sees the wake as a wait that found nothing; a socket's
  // report beside it is still handed over, since it is not repeated.
  for (int i = 0; i < n; ++i)
    if (events[i].data.ptr != wakeToken(set)) tokens[stored++] = events[i].data.ptr;
  return stored;
}

void Platform_PollWake(PLATFORM_POLLSET* set) {
  uint64_t one = 1;
  ssize_t r;
  do {
    r = write(set->wake, &one, sizeof one);
  } while (r < 0 && errno == EINTR);
}

}  // extern "C"
