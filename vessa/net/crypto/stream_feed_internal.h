// The stream loop the checksum and digest families share: a negative length
// means the whole stream from its start (its size capped at INT32_MAX), any
// other length counts from the current position; reads of at most 4 KiB each go
// to the adder, and a read that gives nothing ends the loop early.
#pragma once

#include "vessa/core/stream.h"

#include <climits>
#include <cstdint>

namespace vessa::crypto {

constexpr int32_t kStreamChunk = 4096;

template <class Add> void feedStream(STREAM_* stream, int32_t length, Add&& add) {
  if (!stream) return;
  int64_t left = length;
  if (length < 0) {
    int64_t size = stream->procs.getSize(stream);
    left = size < 0 ? 0 : size > INT32_MAX ? INT32_MAX : size;
    stream->procs.seek(stream, 0);
  }
  alignas(64) uint8_t buffer[kStreamChunk];
  while (left > 0) {
    int32_t want = left < kStreamChunk ? (int32_t)left : kStreamChunk;
    int32_t got = stream->procs.read(stream, buffer, want);
    if (got < 1) break;
    if (got > want) got = want;  // a stream never hands back more than asked; trust it no further
    add(buffer, got);
    left -= got;
  }
}

}  // namespace vessa::crypto
