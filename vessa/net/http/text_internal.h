// How the HTTP families read text: a Utf8Str record's bytes and length (empty
// for no record), a caller's length where a negative one means up to the
// terminating zero, and the ASCII case fold that header names compare under.
#pragma once

#include "vessa/core/utf8str.h"

#include <cstdint>
#include <cstring>

namespace vessa::http {

inline const char* textOf(UTF8STR_* rec) { return rec ? (const char*)(rec + 1) : ""; }
inline int32_t lengthOf(UTF8STR_* rec) { return rec ? rec->header.length : 0; }

inline int32_t measure(const char* text, int32_t length) {
  if (!text) return 0;
  return length < 0 ? (int32_t)std::strlen(text) : length;
}

inline char fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

}  // namespace vessa::http
