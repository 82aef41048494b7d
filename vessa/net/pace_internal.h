// The pace a network transfer must keep: at least a given number of bytes in
// every period. A peer that moves a byte now and then, each just inside the
// time-out of one read or write, would otherwise hold the transfer (and the
// thread and the connection behind it) for as long as it liked. Every
// protocol that moves a body waits under one of these, so that the rule is
// the same wherever bytes trickle: the FTP data channel, the HTTP client, and
// the HTTP server's request bodies and responses.
#pragma once

#include "platform/socket.h"
#include "platform/thread.h"

#include <cstdint>

namespace vessa::net {

// What an HTTP transfer must move in every period of its time-out, client and
// server alike: a slow link moves it in a moment, a trickle never does.
constexpr int64_t kHttpPaceBytes = 4096;

// A deadline that moves on by one period each time `bytes` more have moved
// since it was last set. With a count no transfer reaches (kFixed) it is the
// plain deadline of a whole exchange, such as a head. A period of 0 is the
// caller's choice of no time-out: then nothing is timed and every wait may
// last. Time the transfer spends outside the peer's hands (the caller's own
// stream or procedure, the server's request procedure between two sends) can
// be taken out, so that only the peer's slowness counts.
class Pace {
 public:
  static constexpr int64_t kFixed = INT64_MAX;

  Pace() = default;
  Pace(uint32_t periodMs, int64_t bytes) { start(periodMs, bytes); }

  void start(uint32_t periodMs, int64_t bytes) {
    period_ = periodMs;
    bytes_ = bytes > 0 ? bytes : 1;
    owed_ = bytes_;
    deadline_ = periodMs ? GetTickCount64() + periodMs : 0;
    pausedAt_ = 0;
  }

  bool timed() const { return deadline_ != 0; }

  // `n` bytes have moved; enough of them buy the next period from now.
  void moved(int64_t n) {
    if (!deadline_ || (owed_ -= n) > 0) return;
    deadline_ = GetTickCount64() + period_;
    owed_ = bytes_;
  }

  // True while the deadline has not passed.
  bool kept() const { return !deadline_ || GetTickCount64() < deadline_; }

  // Milliseconds left before the deadline (at least 1 while it has not
  // passed, 0 once it has); the period's own length when untimed.
  uint32_t left() const {
    if (!deadline_) return period_;
    uint64_t now = GetTickCount64();
    if (now >= deadline_) return 0;
    uint64_t rest = deadline_ - now;
    return rest > 0x7FFFFFFF ? 0x7FFFFFFF : (uint32_t)rest;
  }

  // False once the deadline passes before the socket is ready for `events`.
  bool await(int32_t socket, short events) const {
    if (!deadline_) return true;
    uint32_t wait = left();
    if (wait == 0) return false;
    WSAPOLLFD p{(SOCKET)(intptr_t)socket, events, 0};
    return WSAPoll(&p, 1, (int)wait) != 0;
  }

  // The clock stops until resume(): what happens meanwhile is not the peer's.
  void pause() {
    if (deadline_ && !pausedAt_) pausedAt_ = GetTickCount64();
  }
  void resume() {
    if (!pausedAt_) return;
    deadline_ += GetTickCount64() - pausedAt_;
    pausedAt_ = 0;
  }

  // Runs the caller's code with the clock stopped.
  template <class Call>
  auto callerTime(Call&& call) {
    bool running = pausedAt_ == 0;
    pause();
    auto result = call();
    if (running) resume();
    return result;
  }

 private:
  uint32_t period_ = 0;
  int64_t bytes_ = 1;
  int64_t owed_ = 1;
  uint64_t deadline_ = 0;
  uint64_t pausedAt_ = 0;
};

}  // namespace vessa::net
