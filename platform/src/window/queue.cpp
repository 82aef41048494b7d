// Per-thread message queues over Unix sequenced-packet sockets: one short
// connection per message, accepted in connection order, so posts from one
// sender keep their order; a sent message's reply goes back on its connection,
// whose end tells the sender at once that the receiver is gone.
#include "window_internal.h"

#include "platform/errors.h"
#include "platform/thread.h"
#include "runtime.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace platform::win {

namespace {

// A connection that has not delivered its packet within this time is dropped,
// so a stuck sender cannot hold up the messages behind it for long.
constexpr uint64_t kStallMs = 1000;

thread_local std::unique_ptr<Queue> t_queue;

// SIGTERM reaches the process's first queue through this pipe.
int g_signalPipe[2] = {-1, -1};
std::atomic<bool> g_firstQueue{true};

void onTerm(int) {
  int saved = errno;
  char c = 'T';
  ssize_t n = write(g_signalPipe[1], &c, 1);
  (void)n;
  errno = saved;
}

int installTermHandler() {
  if (pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  struct sigaction sa {};
  sa.sa_handler = onTerm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  return g_signalPipe[0];
}

// A child made by fork() starts without queues: the parent's sockets, windows
// and SIGTERM pipe stay the parent's.
void afterForkInChild() {
  delete t_queue.release();  // closes without withdrawing the parent's windows
  if (g_signalPipe[0] >= 0) {
    signal(SIGTERM, SIG_DFL);
    close(g_signalPipe[0]);
    close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
  }
  g_firstQueue = true;
  forgetLocalWindowsAfterFork();
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

void drainFd(int fd) {
  char buf[64];
  while (fd >= 0 && read(fd, buf, sizeof buf) > 0) {
  }
}

// Connects to a queue's socket; -1 with `error` set when that fails.
int connectTo(const std::string& socketPath, DWORD& error) {
  sockaddr_un addr;
  if (!fillAddress(socketPath, addr)) {
    error = ERROR_INVALID_WINDOW_HANDLE;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = Platform_ErrnoToWin32(errno, PLATFORM_EEXIST_OTHER);
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    close(fd);
    // No socket, or nobody listening on it: the owning thread or process is gone.
    error = err == ENOENT || err == ECONNREFUSED || err == ENOTSOCK ? ERROR_INVALID_WINDOW_HANDLE
            : err == EAGAIN                                         ? ERROR_NOT_ENOUGH_QUOTA
                                                                    : Platform_ErrnoToWin32(err, PLATFORM_EEXIST_OTHER);
    return -1;
  }
  return fd;
}

bool sendWhole(int fd, const Packet& p, DWORD& error) {
  ssize_t n;
  do n = send(fd, &p, sizeof p, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n == ssize_t(sizeof p)) return true;
  error = n < 0 && errno == EAGAIN ? ERROR_NOT_ENOUGH_QUOTA : ERROR_INVALID_WINDOW_HANDLE;
  return false;
}

}  // namespace

Queue* threadQueue(bool create) {
  static std::once_flag forkOnce;
  std::call_once(forkOnce, [] { pthread_atfork(nullptr, nullptr, afterForkInChild); });
  if (t_queue || !create) return t_queue.get();
  auto q = std::make_unique<Queue>();
  if (!q->open()) return nullptr;
  t_queue = std::move(q);
  return t_queue.get();
}

bool Queue::open() {
  pid_ = GetCurrentProcessId();
  tid_ = GetCurrentThreadId();
  std::string dir = runtimeFolder();
  if (dir.empty()) return false;
  path_ = dir + "/q-" + std::to_string(pid_) + "-" + std::to_string(tid_) + ".sock";
  sockaddr_un addr;
  if (!fillAddress(path_, addr)) return false;
  listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  pending_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (listen_ < 0 || epoll_ < 0 || timer_ < 0 || pending_ < 0) {
    Platform_SetLastErrorFromErrno(errno, nullptr, PLATFORM_EEXIST_OTHER);
    return false;
  }
  unlink(path_.c_str());  // left by an earlier thread that had our ids and died
  if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_, SOMAXCONN) != 0) {
    Platform_SetLastErrorFromErrno(errno, path_.c_str(), PLATFORM_EEXIST_OTHER);
    return false;
  }
  if (g_firstQueue.exchange(false)) signal_ = installTermHandler();
  for (int fd : {listen_, timer_, pending_, signal_}) {
    if (fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
  return true;
}

void Queue::abandon() {
  for (auto& c : conns_) close(c.fd);
  conns_.clear();
  for (int fd : {epoll_, listen_, timer_, pending_})
    if (fd >= 0) close(fd);
  epoll_ = listen_ = timer_ = pending_ = -1;
  path_.clear();
}

Queue::~Queue() {
  if (pid_ == GetCurrentProcessId()) {
    dropQueueWindows(this);
    if (!path_.empty()) unlink(path_.c_str());
  }
  abandon();  // an unanswered sender sees its connection end
}

void Queue::acceptAll() {
  for (;;) {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    conns_.push_back(Conn{fd, false, Packet(), GetTickCount64() + kStallMs});
  }
}

// 1: the packet is in; 0: not yet; -1: the connection ended or sent garbage.
int Queue::readPacket(Conn& c) {
  Packet p;
  ssize_t n;
  do n = recv(c.fd, &p, sizeof p, MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  if (n != ssize_t(sizeof p) || p.magic != Packet::kMagic || (p.kind != kPost && p.kind != kSend)) return -1;
  c.packet = p;
  c.have = true;
  // Its end (after a post) would keep the queue readable for nothing.
  epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  return 1;
}

void Queue::deliver(Conn c) {
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{c.fd};
  const Packet& p = c.packet;
  LocalWindow w;
  bool alive = findLocal(p.window, w) && w.queue == this;
  if (p.kind == kPost) {
    close(closer.fd);
    closer.fd = -1;
    if (alive) w.procedure(PLATFORM_HWND_FROM_ID(p.window), p.message, WPARAM(p.wParam), LPARAM(p.lParam));
    return;
  }
  Packet reply = p;
  reply.kind = kReply;
  reply.status = ERROR_INVALID_WINDOW_HANDLE;
  if (alive) {
    reply.result = int64_t(w.procedure(PLATFORM_HWND_FROM_ID(p.window), p.message, WPARAM(p.wParam), LPARAM(p.lParam)));
    reply.status = 0;
  }
  DWORD ignored;
  sendWhole(c.fd, reply, ignored);  // the sender may have given up: nothing to do then
}

int Queue::dispatch(bool sentOnly) {
  if (epoll_ < 0) return 0;
  int handled = 0;
  bool session = false;
  if (!sentOnly) {
    drainFd(pending_);
    drainFd(timer_);
    if (signal_ >= 0) {
      char buf[16];
      while (read(signal_, buf, sizeof buf) > 0) session = true;
    }
  }
  acceptAll();
  size_t budget = conns_.size();  // what arrives while handling waits for the next call
  size_t i = 0;
  uint64_t stalledUntil = 0;
  while (i < conns_.size() && budget > 0) {
    Conn& c = conns_[i];
    if (!c.have) {
      int r = readPacket(c);
      if (r == 0 && GetTickCount64() >= c.deadline) r = -1;
      if (r < 0) {
        close(c.fd);
        conns_.erase(conns_.begin() + ptrdiff_t(i));
        --budget;
        continue;
      }
      if (r == 0) {
        if (sentOnly) {
          ++i;
          continue;
        }
        stalledUntil = c.deadline;  // posts behind it wait, to keep their order
        break;
      }
    }
    if (sentOnly && c.packet.kind != kSend) {
      ++i;
      continue;
    }
    Conn taken = c;
    conns_.erase(conns_.begin() + ptrdiff_t(i));
    --budget;
    ++handled;
    deliver(taken);  // may dispatch further messages from a nested loop
    i = 0;
  }
  if (stalledUntil) {
    itimerspec t{};
    uint64_t left = stalledUntil > GetTickCount64() ? stalledUntil - GetTickCount64() : 1;
    t.it_value.tv_sec = time_t(left / 1000);
    t.it_value.tv_nsec = long(left % 1000) * 1000000L;
    timerfd_settime(timer_, 0, &t, nullptr);
  }
  // Messages already read but left (posts during a send wait, or past the
  // budget) have no descriptor to wake the loop: this one does.
  for (auto& c : conns_)
    if (c.have) {
      uint64_t one = 1;
      ssize_t n = write(pending_, &one, sizeof one);
      (void)n;
      break;
    }
  if (session) {
    Platform_EndSession(LPARAM(ENDSESSION_CLOSEAPP));
    ++handled;
  }
  return handled;
}

bool Queue::wait(DWORD ms) {
  pollfd p{epoll_, POLLIN, 0};
  int timeout = ms == INFINITE ? -1 : int(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
  int n;
  do n = poll(&p, 1, timeout);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

void Queue::waitSet(std::vector<int>& fds) const {
  fds.push_back(listen_);
  for (auto& c : conns_)
    if (!c.have) fds.push_back(c.fd);
}

bool postPacket(const std::string& socketPath, const Packet& p, DWORD& error) {
  int fd = connectTo(socketPath, error);
  if (fd < 0) return false;
  bool ok = sendWhole(fd, p, error);
  close(fd);
  return ok;
}

bool sendPacket(const std::string& socketPath, const Packet& p, DWORD timeout, Queue* waiting, int64_t& result,
                DWORD& error) {
  int fd = connectTo(socketPath, error);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (!sendWhole(fd, p, error)) return false;
  uint64_t deadline = timeout == INFINITE ? 0 : GetTickCount64() + timeout;
  std::vector<pollfd> set;
  std::vector<int> extra;
  for (;;) {
    int wait = -1;
    if (deadline) {
      uint64_t now = GetTickCount64();
      if (now >= deadline) {
        error = ERROR_TIMEOUT;
        return false;
      }
      wait = int(std::min<uint64_t>(deadline - now, 0x7FFFFFFF));
    }
    extra.clear();
    if (waiting) waiting->waitSet(extra);
    set.assign(1, pollfd{fd, POLLIN, 0});
    for (int e : extra) set.push_back(pollfd{e, POLLIN, 0});
    int n = poll(set.data(), set.size(), wait);
    if (n < 0 && errno != EINTR) {
      error = Platform_ErrnoToWin32(errno, PLATFORM_EEXIST_OTHER);
      return false;
    }
    if (n <= 0) continue;
    if (set[0].revents) {
      Packet reply;
      ssize_t got;
      do got = recv(fd, &reply, sizeof reply, MSG_DONTWAIT);
      while (got < 0 && errno == EINTR);
      if (got < 0 && errno == EAGAIN) continue;
      if (got != ssize_t(sizeof reply) || reply.kind != kReply) {
        error = ERROR_INVALID_WINDOW_HANDLE;  // the receiver ended before it answered
        return false;
      }
      if (reply.status) {
        error = reply.status;
        return false;
      }
      result = reply.result;
      return true;
    }
    // Someone sent to this thread's windows while it waits: answer them, or
    // two windows sending to each other would wait for ever.
    if (waiting) waiting->dispatch(true);
  }
}

}  // namespace platform::win
