// The two clocks a request body is read under. The pace: 4 KiB in every
// body time-out spent waiting for it. The minimum average rate: once one
// body time-out has passed, the body must have brought at least the
// server's minimum rate times the time it has taken. The pace alone lets a
// client send 4 KiB just inside every period and hold its connection for
// days with a large body; the average bounds the whole transfer. Both
// clocks run only while the server waits for the peer (they stop while the
// server writes what came or runs the caller's procedures).
#pragma once

#include "vessa/core/error.h"
#include "vessa/core/error_internal.h"
#include "vessa/net/pace_internal.h"
#include "vessa/net/tcpserver_internal.h"
#include "vessa/net/tcpclient.h"

#include "platform/errors.h"
#include "platform/thread.h"

#include <cstdint>

namespace vessa::http {

class BodyClock {
 public:
  // The clocks start at the first wait; `minRate` in bytes per second, 0 for
  // none. A period of 0 is no time-out at all: nothing is timed then, the
  // average included.
  void start(uint32_t periodMs, uint32_t minRate) {
    pace_.startPaused(periodMs, vessa::net::kHttpPaceBytes);
    grace_ = periodMs;
    rate_ = periodMs ? minRate : 0;
    counted_ = 0;
    bytes_ = 0;
    running_ = false;
  }

  // Also tells the connection's server, which weighs bodies by their rate
  // when a waiting client needs a place.
  void moved(int64_t n) {
    pace_.moved(n);
    bytes_ += n;
    if (n > 0) TcpServer_BodyMoved(n);
  }

  void pause() {
    pace_.pause();
    if (!running_) return;
    counted_ += GetTickCount64() - since_;
    running_ = false;
  }

  // The next receive on the connection waits no longer than either clock
  // allows, and both run from here. False, recorded as 10060 "Read timed
  // out.", once either has run out.
  bool beforeReceive(TCPCLIENT_* c) {
    pace_.resume();
    if (!running_) {
      since_ = GetTickCount64();
      running_ = true;
    }
    uint32_t left = pace_.left();
    uint32_t rateLeft = averageLeft();
    if (rateLeft < left) left = rateLeft;
    if (left == 0) {
      Err_Set(WSAETIMEDOUT, vessa::kMsgReadTimedOut, -1);
      return false;
    }
    if (pace_.timed() || rate_) TcpClient_SetReceiveTimeout(c, left);
    return true;
  }

 private:
  // Milliseconds until the average falls below the minimum rate if nothing
  // more comes: the body may take the longer of the grace period and the
  // time its bytes buy at that rate.
  uint32_t averageLeft() const {
    if (!rate_) return 0x7FFFFFFF;
    uint64_t taken = counted_ + (running_ ? GetTickCount64() - since_ : 0);
    uint64_t bought = (uint64_t)bytes_ / rate_ * 1000 + (uint64_t)bytes_ % rate_ * 1000 / rate_;
    uint64_t allowed = bought > grace_ ? bought : grace_;
    uint64_t rest = allowed > taken ? allowed - taken : 0;
    return rest > 0x7FFFFFFF ? 0x7FFFFFFF : (uint32_t)rest;
  }

  vessa::net::Pace pace_;
  uint64_t grace_ = 0;
  uint32_t rate_ = 0;
  uint64_t counted_ = 0;  // ms waited before the current wait
  uint64_t since_ = 0;    // start of the current wait
  int64_t bytes_ = 0;
  bool running_ = false;
};

}  // namespace vessa::http
