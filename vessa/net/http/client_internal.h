// What the client's request and response halves share: the pace every transfer
// must keep, so that a peer that trickles bytes (or takes them) one at a time
// cannot hold the caller for one time-out per byte.
#pragma once

#include "vessa/net/pace_internal.h"
#include "vessa/net/tcpclient.h"

#include <cstdint>

namespace vessa::http {

// Every wait of a body keeps the HTTP pace (kHttpPaceBytes in every time-out);
// a head is read under a fixed deadline (Pace::kFixed).
using vessa::net::Pace;
using vessa::net::kHttpPaceBytes;

// The piece in which bodies pass between the socket and the caller's stream.
constexpr int32_t kBodyPiece = 65536;

}  // namespace vessa::http
