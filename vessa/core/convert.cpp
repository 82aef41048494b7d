// Code-page and UTF conversions on raw buffers, over the system's
// MultiByteToWideChar / WideCharToMultiByte, and UTF-8 counting and slicing.
#include "vessa/core/convert.h"

#include "platform/codepage.h"
#include "vessa/core/mem_internal.h"
#include "vessa/core/prim_internal.h"
#include "vessa/core/text_ops_internal.h"

namespace {

bool utf8Bom(const char* t, int32_t length) {
  // With a negative length the tests stop at the NUL, so nothing past it is read.
  return (length < 0 || length >= 3) && (uint8_t)t[0] == 0xEF && (uint8_t)t[1] == 0xBB &&
         (uint8_t)t[2] == 0xBF;
}

void dropUtf8Bom(const char*& t, int32_t& length) {
  if (!t || !utf8Bom(t, length)) return;
  t += 3;
  if (length > 0) length -= 3;
}

void dropUtf16Bom(const char16_t*& t, int32_t& length) {
  if (!t || length == 0 || t[0] != 0xFEFF) return;
  ++t;
  if (length > 0) --length;
}

// One system conversion into a buffer of `room` units, or measuring with a null
// buffer: returns the system's count, 0 on failure.
template <typename In, typename Out>
using SysProc = int32_t (*)(uint32_t codePage, const In* text, int32_t length, Out* buffer, int32_t room);

int32_t sysToWide(uint32_t cp, const char* t, int32_t n, char16_t* b, int32_t room) {
  return MultiByteToWideChar(cp, 0, t, n, b, room);
}

int32_t sysFromWide(uint32_t cp, const char16_t* t, int32_t n, char* b, int32_t room) {
  return WideCharToMultiByte(cp, 0, t, n, b, room, nullptr, nullptr);
}

template <typename In, typename Out>
int32_t direct(SysProc<In, Out> sys, uint32_t codePage, const In* text, int32_t length, Out* buffer,
               int32_t capacity) {
  const bool writes = buffer && capacity >= 1;
  if (!text || length == 0) {
    if (writes) buffer[0] = 0;
    return 0;
  }
  const int32_t n = length < 0 ? -1 : length;
  if (!writes) {
    int32_t need = sys(codePage, text, n, nullptr, 0);
    return n < 0 ? need - 1 : need;
  }
  // The system takes a room of 0 as a request to measure, so a capacity of 1
  // (room for the NUL only) must not reach it: nothing but the empty text fits,
  // and no non-empty input converts to that.
  const int32_t room = capacity - 1;
  int32_t got = room > 0 ? sys(codePage, text, n, buffer, room) : 0;
  if (got <= 0) {
    buffer[0] = 0;
    return n < 0 ? -1 : 0;
  }
  buffer[got] = 0;
  return n < 0 ? got - 1 : got;
}

// 8-bit text in one code page to another through a UTF-16 temporary.
int32_t viaWide(uint32_t fromCp, const char* text, int32_t length, uint32_t toCp, char* buffer,
                int32_t capacity) {
  const bool writes = buffer && capacity >= 1;
  if (writes) buffer[0] = 0;
  if (!text || length == 0) return 0;
  const int32_t n = length < 0 ? -1 : length;
  const int32_t measured = MultiByteToWideChar(fromCp, 0, text, n, nullptr, 0);
  // The source cannot be read at all (unknown code page): a failure, and no
  // temporary is sized from it.
  if (measured <= 0) return -1;
  const int32_t units = n < 0 ? measured - 1 : measured;

  char16_t local[128];
  char16_t* wide = local;
  if (units >= 127) {
    wide = static_cast<char16_t*>(Mem_Alloc((uint32_t)(((uint64_t)units + 1) * sizeof(char16_t))));
    if (!wide) return 0;
  }
  int32_t result = -1;
  if (MultiByteToWideChar(fromCp, 0, text, n, wide, measured) == measured) {
    wide[units] = 0;
    int32_t got = WideCharToMultiByte(toCp, 0, wide, units + 1, writes ? buffer : nullptr,
                                      writes ? capacity : 0, nullptr, nullptr);
    if (got > 0) result = got - 1;
  }
  if (wide != local) vessa::mem::release(wide);
  if (result < 0 && writes) buffer[0] = 0;
  return result;
}

using vessa::text::leadLength;

struct Utf8Text {
  const uint8_t* p;
  const uint8_t* end;

  Utf8Text(const char* text, int32_t length) {
    uint32_t n = length < 0 ? Prim_StrLen(text) : (uint32_t)length;
    p = reinterpret_cast<const uint8_t*>(text);
    end = p + n;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
  }
  // The byte length of the next character, or 0 at the NUL, at the end, or
  // where the character would run past the end.
  int32_t next() const {
    if (p >= end || *p == 0) return 0;
    int32_t l = leadLength(*p);
    return end - p < l ? 0 : l;
  }
};

int32_t copySlice(const uint8_t* from, const uint8_t* to, char* buffer, int32_t capacity) {
  int32_t len = (int32_t)(to - from);
  if (buffer) {
    int32_t n = len < capacity - 1 ? len : capacity - 1;
    if (n > 0) Prim_MemCopy(buffer, from, (uint32_t)n);
    buffer[n] = 0;
  }
  return len;
}

}  // namespace

extern "C" {

VESSA_API int32_t CText_MbToWide(uint32_t codePage, const char* text, int32_t length, char16_t* buffer,
                                 int32_t capacity) {
  return direct<char, char16_t>(sysToWide, codePage, text, length, buffer, capacity);
}

VESSA_API int32_t CText_Utf8ToWide(const char* text, int32_t length, char16_t* buffer, int32_t capacity) {
  if (text && length != 0) {
    dropUtf8Bom(text, length);
    if (length == 0) text = nullptr;  // the mark alone: the empty text
  }
  return direct<char, char16_t>(sysToWide, CP_UTF8, text, length, buffer, capacity);
}

VESSA_API int32_t WText_ToMb(const char16_t* text, int32_t length, uint32_t codePage, char* buffer,
                             int32_t capacity) {
  if (text && length != 0) {
    dropUtf16Bom(text, length);
    if (length == 0) text = nullptr;
  }
  return direct<char16_t, char>(sysFromWide, codePage, text, length, buffer, capacity);
}

VESSA_API int32_t WText_ToUtf8(const char16_t* text, int32_t length, char* buffer, int32_t capacity) {
  return WText_ToMb(text, length, CP_UTF8, buffer, capacity);
}

VESSA_API int32_t CText_MbToUtf8(uint32_t codePage, const char* text, int32_t length, char* buffer,
                                 int32_t capacity) {
  return viaWide(codePage, text, length, CP_UTF8, buffer, capacity);
}

VESSA_API int32_t CText_Utf8ToMb(const char* text, int32_t length, uint32_t codePage, char* buffer,
                                 int32_t capacity) {
  if (text && length != 0) {
    dropUtf8Bom(text, length);
    if (length == 0) text = nullptr;
  }
  return viaWide(CP_UTF8, text, length, codePage, buffer, capacity);
}

VESSA_API int32_t CText_Utf8CharCount(const char* text, int32_t length) {
  if (!text) return 0;
  Utf8Text t(text, length);
  int32_t count = 0;
  for (int32_t l; count < 2147483641 && (l = t.next()) != 0; t.p += l) ++count;
  return count;
}

VESSA_API int32_t CText_Utf8Mid(const char* text, int32_t length, int32_t first, int32_t count,
                                char* buffer, int32_t capacity) {
  if (!text || capacity < 1) return 0;
  Utf8Text t(text, length);
  for (int32_t i = 0, l; i < first && (l = t.next()) != 0; ++i) t.p += l;
  const uint8_t* start = t.p;
  for (int32_t i = 0, l; i < count && (l = t.next()) != 0; ++i) t.p += l;
  return copySlice(start, t.p, buffer, capacity);
}

VESSA_API int32_t CText_Utf8MidBytes(const char* text, int32_t length, int32_t start, int32_t count,
                                     char* buffer, int32_t capacity) {
  if (!text || capacity < 1) return 0;
  Utf8Text t(text, length);
  for (int64_t skipped = 0, l; skipped < start && (l = t.next()) != 0; skipped += l) t.p += l;
  const uint8_t* from = t.p;
  for (int64_t taken = 0, l; (l = t.next()) != 0 && taken + l <= count; taken += l) t.p += l;
  return copySlice(from, t.p, buffer, capacity);
}

}  // extern "C"
