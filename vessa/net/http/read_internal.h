// What the client and the server read messages with alike: the head buffer
// and the size line of a chunked body.
#pragma once

#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/net/http/message.h"

#include <cstdint>

namespace vessa::http {

// The message's head buffer, made on first use at the default size unless the
// caller set one.
inline bool ensureBuffer(HTTPMESSAGE_* m) {
  if (m->buffer) return true;
  if (m->bufferSize <= 0) m->bufferSize = HTTPMESSAGE_BUFFER_SIZE;
  m->buffer = (char*)Mem_Alloc((uint32_t)m->bufferSize);
  m->bufferFill = 0;
  if (!m->buffer) vessa::err::lib(vessa::kMsgNoMemory);
  return m->buffer != nullptr;
}

// Hexadecimal digits at the start of the line as an unsigned 64-bit number;
// false when there are none. What follows the digits (chunk extensions) is
// left alone. A size that does not fit in 64 bits is reported as the largest
// one, which every limit refuses.
inline bool chunkSize(const char* text, int32_t n, uint64_t* size) {
  uint64_t v = 0;
  int32_t i = 0;
  for (; i < n; ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) break;
    v = v > (UINT64_MAX >> 4) ? UINT64_MAX : (v << 4) | (uint64_t)d;
  }
  if (i == 0) return false;
  *size = v;
  return true;
}

}  // namespace vessa::http
