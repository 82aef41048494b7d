// The pace a network transfer must keep: at least a given number of bytes in
// every period. A peer that moves a byte now and then, each just inside the
// time-out of one read or write, would otherwise hold the transfer (and the
// thread and the connection behind it) for as long as it liked. Every
// protocol that moves a body waits under one of these, so that the rule is
// the same wherever bytes trickle: the TCP client's writes and waited-for
// reads, the FTP data channel, the HTTP client, and the HTTP server's request
// bodies and responses.
#pragma once

#include "vessa/net/tcpclient.h"

#include "platform/socket.h"
#include "platform/thread.h"

#include <cstdint>

namespace vessa::net {

// What a transfer must move in every period of its time-out: a slow link
// moves it in a moment, a trickle never does.
constexpr int64_t kPaceBytes = 4096;
// HTTP keeps the same pace, client and server alike.
constexpr int64_t kHttpPaceBytes = kPaceBytes;

// How one period follows another. Sliding: the next period starts the moment
// the last one's bytes have all moved, so the deadline follows the transfer
// and every wait can be bounded by it exactly. Successive: the next period
// starts when the last one is seen to have ended with its bytes moved; for a
// transfer whose own blocking reads and writes last up to a period, a period
// that ends inside one of them still counts what it moved.
enum class Periods { sliding, successive };

// A deadline that moves on by one period each time `bytes` more have moved.
// With a count no transfer reaches (kFixed) it is the plain deadline of a
// whole exchange, such as a head. A period of 0 is the caller's choice of no
// time-out: then nothing is timed and every wait may last. The clock can be
// stopped while the transfer is out of the peer's hands (the caller's own
// stream or procedure, the server's request procedure between two sends), so
// that only the peer's slowness counts.
class Pace {
 public:
  static constexpr int64_t kFixed = INT64_MAX;

  Pace() = default;
  Pace(uint32_t periodMs, int64_t bytes, Periods periods = Periods::sliding) { start(periodMs, bytes, periods); }

  // The first period starts now.
  void start(uint32_t periodMs, int64_t bytes, Periods periods = Periods::sliding) {
    reset(periodMs, bytes, periods);
    paused_ = false;
    deadline_ = GetTickCount64() + periodMs;
  }
  // The first period starts at the first resume().
  void startPaused(uint32_t periodMs, int64_t bytes) {
    reset(periodMs, bytes, Periods::sliding);
    paused_ = true;
    remaining_ = periodMs;
  }

  bool timed() const { return period_ != 0; }
  uint32_t period() const { return period_; }

  // `n` bytes have moved; enough of them buy the next period (sliding: from
  // now).
  void moved(int64_t n) {
    if (!period_ || (owed_ -= n) > 0 || periods_ == Periods::successive) return;
    nextPeriod();
  }

  // True while the deadline has not passed (successive periods: or the period
  // that ended moved its bytes, and the next one starts now).
  bool kept() {
    if (!period_ || left() > 0) return true;
    if (periods_ != Periods::successive || owed_ > 0) return false;
    nextPeriod();
    return true;
  }

  // Milliseconds left before the deadline, 0 once it has passed; all there
  // are when untimed.
  uint32_t left() const {
    if (!period_) return 0xFFFFFFFF;
    uint64_t rest = remaining_;
    if (!paused_) {
      uint64_t now = GetTickCount64();
      rest = now < deadline_ ? deadline_ - now : 0;
    }
    return rest > 0x7FFFFFFF ? 0x7FFFFFFF : (uint32_t)rest;
  }

  // False once the deadline passes before the socket is ready for `events`.
  bool await(int32_t socket, short events) const {
    if (!period_) return true;
    uint32_t wait = left();
    if (wait == 0) return false;
    WSAPOLLFD p{(SOCKET)(intptr_t)socket, events, 0};
    return WSAPoll(&p, 1, (int)wait) != 0;
  }

  // The clock stops until resume(): what happens meanwhile is not the peer's.
  void pause() {
    if (paused_ || !period_) return;
    remaining_ = left();
    paused_ = true;
  }
  void resume() {
    if (!paused_) return;
    paused_ = false;
    deadline_ = GetTickCount64() + remaining_;
  }

  // Runs the caller's code with the clock stopped.
  template <class Call>
  auto callerTime(Call&& call) {
    bool running = !paused_;
    pause();
    auto result = call();
    if (running) resume();
    return result;
  }

 private:
  void nextPeriod() {
    owed_ = bytes_;
    if (paused_)
      remaining_ = period_;
    else
      deadline_ = GetTickCount64() + period_;
  }

  void reset(uint32_t periodMs, int64_t bytes, Periods periods) {
    periods_ = periods;
    period_ = periodMs;
    bytes_ = bytes > 0 ? bytes : 1;
    owed_ = bytes_;
  }

  uint32_t period_ = 0;
  Periods periods_ = Periods::sliding;
  bool paused_ = false;
  int64_t bytes_ = 1;
  int64_t owed_ = 1;
  uint64_t deadline_ = 0;   // while running
  uint64_t remaining_ = 0;  // while paused
};

// A send that asked not to wait found no room (a blocking socket reports
// that as its time-out).
bool noRoom();

// Room to send more on the connection, under `pace` (its clock runs from
// here). A reader that keeps up makes room within moments; one that does not
// first gets the thread to itself (a server's pool puts another thread in its
// place), so that no other connection waits behind it. False once the
// deadline passes.
bool awaitRoom(TCPCLIENT_* c, Pace& pace);

// The next receive on the connection waits no longer than `pace` leaves (its
// clock runs from here; the caller stops it again once bytes came). False,
// recorded as 10060 "Read timed out.", when nothing is left.
bool receiveWithinPace(TCPCLIENT_* c, Pace& pace);

// Every one of `length` bytes on the connection under `pace`, which may be
// running or stopped: a send takes only what fits, and a wait for room runs
// the clock and lasts at most what is left of the deadline, so no write
// outlasts it. 1 when all went (or none were asked for); 0 when the peer fell
// behind the pace, recorded as 10060 "Write timed out."; -1 on a failure,
// recorded. The connection is left as it is: what a peer that fell behind
// gets is the caller's to say (see resetConnection).
int32_t sendAtPace(TCPCLIENT_* c, Pace& pace, const void* bytes, int32_t length);

// Lets go of a peer that fell behind: the connection is reset and the record
// left without it, so that neither the caller nor the system's send buffer
// stays with the peer, as a closing in order would (the system would go on
// feeding it what is queued).
void resetConnection(TCPCLIENT_* c);

}  // namespace vessa::net
