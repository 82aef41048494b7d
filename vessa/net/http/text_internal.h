// How the HTTP families read text: a Utf8Str record's bytes and length (empty
// for no record), a caller's length where a negative one means up to the
// terminating zero, and the ASCII case that header names compare under (the
// protocols' shared helpers, named here for the HTTP sources).
#pragma once

#include "vessa/core/utf8str.h"
#include "vessa/net/protocol_internal.h"

#include <cstdint>
#include <cstring>

namespace vessa::http {

// Record bytes, ASCII case and whole writes as every protocol has them.
using namespace vessa::net;

inline int32_t measure(const char* text, int32_t length) {
  if (!text) return 0;
  return length < 0 ? (int32_t)std::strlen(text) : length;
}

}  // namespace vessa::http
