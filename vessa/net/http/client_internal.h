// What the client's request and response halves share: the pace every transfer
// must keep, so that a peer that trickles bytes (or takes them) one at a time
// cannot hold the caller for one time-out per byte.
#pragma once

#include "vessa/net/tcpclient.h"

#include "platform/socket.h"
#include "platform/thread.h"

#include <cstdint>

namespace vessa::http {

// Bytes of a transfer large enough to buy a fresh window: below this in one
// whole time-out, the peer is too slow to be waited for.
constexpr int64_t kPaceBytes = 4096;
// The piece in which bodies pass between the socket and the caller's stream.
constexpr int32_t kBodyPiece = 65536;

// The deadline of a wait. As a head deadline it stays where it was set; as a
// transfer's pace it moves on by one window each time kPaceBytes have moved in
// the current one. Time spent in the caller's own code (its stream, its
// progress procedure) is not the peer's and moves the deadline on with it.
// A window of 0 is the caller's choice of no time-out: then nothing is timed.
struct Pace {
  uint32_t window = 0;
  uint64_t deadline = 0;
  int64_t owed = 0;

  void start(uint32_t ms) {
    window = ms;
    deadline = ms ? GetTickCount64() + ms : 0;
    owed = kPaceBytes;
  }
  void moved(int64_t n) {
    if (!window || (owed -= n) > 0) return;
    deadline = GetTickCount64() + window;
    owed = kPaceBytes;
  }
  // Runs the caller's code with the clock stopped.
  template <class Call>
  auto callerTime(Call&& call) {
    uint64_t before = deadline ? GetTickCount64() : 0;
    auto result = call();
    if (deadline) deadline += GetTickCount64() - before;
    return result;
  }
  // False once the deadline passes before the socket is ready for `events`.
  bool await(int32_t socket, short events) const {
    if (!deadline) return true;
    uint64_t now = GetTickCount64();
    if (now >= deadline) return false;
    uint64_t wait = deadline - now;
    WSAPOLLFD p{(SOCKET)(intptr_t)socket, events, 0};
    return WSAPoll(&p, 1, (int)(wait > 0x7FFFFFFF ? 0x7FFFFFFF : wait)) != 0;
  }
};

}  // namespace vessa::http
