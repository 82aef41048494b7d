// What the client and the server read messages with alike: the head buffer,
// the size line of a chunked body and the Content-Length of a head. Framing is
// read one way on both sides, so that the library never frames the same bytes
// differently from itself.
#pragma once

#include "platform/ascii.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/net/http/message.h"
#include "vessa/net/http/message_internal.h"
#include "vessa/net/protocol_internal.h"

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

using platform::ascii::hexValue;

// A chunk-size line: hexadecimal digits, then optionally blanks and a ';'
// extension. 1 with the size, 0 when the line is not one, -1 when the size
// has more digits than 64 bits hold. Anything else after the digits ("0x10",
// "5zz") would let the two ends disagree on where the body stops, and so
// would a control byte in the extension: a bare CR ends the line for some
// peers, which then take what follows it for chunk data.
inline int chunkLine(const char* text, int32_t n, uint64_t* size) {
  uint64_t v = 0;
  int32_t i = 0;
  for (; i < n && hexValue(text[i]) >= 0; ++i) {
    if (v > (UINT64_MAX >> 4)) return -1;
    v = (v << 4) | (uint64_t)hexValue(text[i]);
  }
  if (i == 0) return 0;
  int32_t j = i;
  while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
  if (j < n && text[j] != ';') return 0;
  for (; j < n; ++j)
    if (((unsigned char)text[j] < 0x20 && text[j] != '\t') || text[j] == 0x7F) return 0;
  *size = v;
  return 1;
}

// One head line's Content-Length: 1 with its value, 0 when the line is
// another field, -1 when the value is not plain digits (at least one, no
// sign, no more than 63 bits).
inline int contentLengthLine(const char* line, int32_t n, int64_t* value) {
  // The colon's place first: it turns nearly every other field away at once.
  if (n < 15 || line[14] != ':' || !vessa::net::beginsNoCase(line, "content-length", 14)) return 0;
  const char* p = line + 15;
  const char* end = line + n;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p == end) return -1;
  int64_t v = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return -1;
    if (v > (INT64_MAX - 9) / 10) return -1;
    v = v * 10 + (*p - '0');
  }
  *value = v;
  return 1;
}

// The Content-Length lines of a head taken together: 1 with the one length
// all of them agree on, 0 when there is none, -1 when one is not plain
// digits, -2 when they differ.
inline int contentLength(const ARRAY_* headers, int64_t* length) {
  int found = 0;
  for (int32_t i = 0; i < headers->count; ++i) {
    int32_t n;
    const char* line = HttpMsg_LineAt(headers, i, &n);
    int64_t v;
    int kind = contentLengthLine(line, n, &v);
    if (kind == 0) continue;
    if (kind < 0) return -1;
    if (found && v != *length) return -2;
    *length = v;
    found = 1;
  }
  return found;
}

}  // namespace vessa::http
