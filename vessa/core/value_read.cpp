// Readings of a value: emptiness, Booleans, integers, numbers, dates and the
// text form. Only the readings of text record anything (their parser's
// result); every conversion of a number to an integer is explicit, so NaN
// gives 0 and values beyond the intermediate integer saturate.
#include <type_traits>

#include "vessa/core/ansistr_internal.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/format.h"
#include "vessa/core/number.h"
#include "vessa/core/scan.h"
#include "vessa/core/text.h"
#include "vessa/core/value.h"
#include "vessa/core/value_internal.h"

using namespace vessa::value;

namespace {

inline bool isSignedKind(uint32_t tag) {
  return tag == VALUE_INT8 || tag == VALUE_INT16 || tag == VALUE_INT32 || tag == VALUE_INT64;
}

// The stored integer of tags 1 to 9 and 12 to 14 widened to 64 bits: with the
// sign for the signed kinds, with zeros for the others (a date or a time is an
// unsigned 32-bit number, a date-time an unsigned 64-bit one).
bool integerOf(const VALUE_* v, uint64_t& out) {
  const VALUE_PAYLOAD_& p = v->payload;
  switch (v->tag) {
    case VALUE_BOOL:
    case VALUE_UINT8: out = p.bytes[0]; return true;
    case VALUE_INT8: out = (uint64_t)(int64_t)(int8_t)p.bytes[0]; return true;
    case VALUE_INT16: {
      int16_t x;
      std::memcpy(&x, p.bytes, 2);
      out = (uint64_t)(int64_t)x;
      return true;
    }
    case VALUE_UINT16: {
      uint16_t x;
      std::memcpy(&x, p.bytes, 2);
      out = x;
      return true;
    }
    case VALUE_INT32: {
      int32_t x;
      std::memcpy(&x, p.bytes, 4);
      out = (uint64_t)(int64_t)x;
      return true;
    }
    case VALUE_UINT32:
    case VALUE_DATE:
    case VALUE_TIME: {
      uint32_t x;
      std::memcpy(&x, p.bytes, 4);
      out = x;
      return true;
    }
    case VALUE_INT64:
    case VALUE_UINT64:
    case VALUE_DATETIME: out = p.u64; return true;
  }
  return false;
}

inline double numberOf(const VALUE_* v) { return v->tag == VALUE_FLOAT ? (double)v->payload.f32 : v->payload.f64; }

// Truncation toward zero into the intermediate integer, NaN giving 0.
inline int32_t toInt32(double d) {
  if (d != d) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return (int32_t)d;
}
inline uint32_t toUInt32(double d) {
  if (!(d > 0)) return 0;
  if (d >= 4294967295.0) return UINT32_MAX;
  return (uint32_t)d;
}

inline const char* textBytes(const StrHeader* r) { return r ? reinterpret_cast<const char*>(r + 1) : ""; }
inline int32_t textLength(const StrHeader* r) { return r ? r->length : 0; }

inline int32_t countOf(const VALUE_* v) {
  const ARRAY_* a = arrayOf(v);
  return a ? a->count : 0;
}

inline int32_t bytesLength(const VALUE_* v) {
  const MEMBUF_* b = bytesOf(v);
  return b ? b->length : 0;
}
inline const uint8_t* bytesData(const VALUE_* v) { return reinterpret_cast<const uint8_t*>(bytesOf(v) + 1); }

int32_t textToInt32(const VALUE_* v) {
  UTF8STR_* const* h = reinterpret_cast<UTF8STR_* const*>(&v->payload.ptr);
  return AnsiStr_ToInt32(reinterpret_cast<ANSISTR_* const*>(h));
}

template <typename T> T readInteger(const VALUE_* v) {
  uint64_t bits;
  if (integerOf(v, bits)) return (T)bits;
  switch (v->tag) {
    case VALUE_FLOAT:
    case VALUE_DOUBLE:
      if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>) return (T)toUInt32(numberOf(v));
      else return (T)(int64_t)toInt32(numberOf(v));
    case VALUE_TEXT: {
      const StrHeader* r = textOf(v);
      if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>) {
        T x = 0;
        CText_Scanf(textBytes(r), textLength(r), sizeof(T) == 4 ? "%u" : "%llu", &x);
        return x;
      } else if constexpr (std::is_same_v<T, int64_t>) {
        int32_t used = 0;
        int64_t x = r ? CText_ToInt64(textBytes(r), r->length, &used) : 0;
        if (used > 0) vessa::err::clear();
        else vessa::err::lib(vessa::kMsgInvalidInteger);
        return x;
      } else {
        return (T)textToInt32(v);
      }
    }
    case VALUE_BYTES:
      if (bytesLength(v) >= (int32_t)sizeof(T)) {
        T x;
        std::memcpy(&x, bytesData(v), sizeof(T));
        return x;
      }
      return 0;
    case VALUE_MAP:
    case VALUE_LIST: return (T)countOf(v);
  }
  return 0;
}

template <typename F> F readNumber(const VALUE_* v) {
  uint64_t bits;
  if (integerOf(v, bits)) return isSignedKind(v->tag) ? (F)(int64_t)bits : (F)bits;
  switch (v->tag) {
    case VALUE_FLOAT: return (F)v->payload.f32;
    case VALUE_DOUBLE: return (F)v->payload.f64;
    case VALUE_TEXT: {
      UTF8STR_* const* h = reinterpret_cast<UTF8STR_* const*>(&v->payload.ptr);
      return (F)AnsiStr_ToDouble(reinterpret_cast<ANSISTR_* const*>(h));
    }
    case VALUE_BYTES:
      if (bytesLength(v) >= (int32_t)sizeof(F)) {
        F x;
        std::memcpy(&x, bytesData(v), sizeof(F));
        return x;
      }
      return 0;
    case VALUE_MAP:
    case VALUE_LIST: return (F)countOf(v);
  }
  return 0;
}

inline uint32_t low32(const VALUE_* v) {
  uint32_t x;
  std::memcpy(&x, v->payload.bytes, 4);
  return x;
}

// Decimal digits of n, at least `width` of them (zeros in front); longer
// numbers are written whole, never cut to the width.
char* putNumber(char* p, uint32_t n, int width) {
  char digits[10];
  int k = 0;
  do {
    digits[k++] = (char)('0' + n % 10);
    n /= 10;
  } while (n);
  for (int i = k; i < width; ++i) *p++ = '0';
  while (k) *p++ = digits[--k];
  return p;
}

char* putDate(char* p, uint32_t date) {
  p = putNumber(p, date & 0xFFFF, 4);
  *p++ = '-';
  p = putNumber(p, (date >> 16) & 0xFF, 2);
  *p++ = '-';
  return putNumber(p, (date >> 24) & 31, 2);
}

char* putTime(char* p, uint32_t time) {
  p = putNumber(p, time & 0xFF, 2);
  *p++ = ':';
  p = putNumber(p, (time >> 8) & 0xFF, 2);
  *p++ = ':';
  return putNumber(p, (time >> 16) & 63, 2);
}

}  // namespace

extern "C" {

uint8_t Value_IsNull(const VALUE_* value) { return value->tag == VALUE_EMPTY; }

uint8_t Value_IsEmpty(const VALUE_* value) {
  switch (value->tag) {
    case VALUE_EMPTY: return 1;
    case VALUE_TEXT: return textLength(textOf(value)) == 0;
    case VALUE_BYTES: return bytesLength(value) == 0;
    case VALUE_MAP:
    case VALUE_LIST: return countOf(value) == 0;
  }
  return 0;
}

uint8_t Value_GetBool(const VALUE_* value) {
  uint64_t bits;
  if (value->tag == VALUE_BOOL) return value->payload.bytes[0];
  if (integerOf(value, bits)) return bits != 0;
  switch (value->tag) {
    case VALUE_FLOAT:
    case VALUE_DOUBLE: return !(numberOf(value) == 0);
    case VALUE_TEXT: {
      const StrHeader* r = textOf(value);
      int32_t n = textLength(r);
      if (n == 0) return 0;
      static const char* const kWords[] = {"true", "false", "T", "F", "yes", "no", "Y", "N"};
      for (int i = 0; i < 8; ++i)
        if (CText_EqualsNoCase(textBytes(r), n, kWords[i], -1)) return (i & 1) == 0;
      return textToInt32(value) != 0;
    }
    case VALUE_BYTES: return bytesLength(value) > 0 ? bytesData(value)[0] : 0;  // the byte as it stands
    // A container reads true when it holds elements, as text and bytes do.
    case VALUE_MAP:
    case VALUE_LIST: return countOf(value) > 0;
  }
  return 0;
}

int8_t Value_GetInt8(const VALUE_* value) { return readInteger<int8_t>(value); }
uint8_t Value_GetUInt8(const VALUE_* value) { return readInteger<uint8_t>(value); }
int16_t Value_GetInt16(const VALUE_* value) { return readInteger<int16_t>(value); }
uint16_t Value_GetUInt16(const VALUE_* value) { return readInteger<uint16_t>(value); }
int32_t Value_GetInt32(const VALUE_* value) { return readInteger<int32_t>(value); }
uint32_t Value_GetUInt32(const VALUE_* value) { return readInteger<uint32_t>(value); }
int64_t Value_GetInt64(const VALUE_* value) { return readInteger<int64_t>(value); }
uint64_t Value_GetUInt64(const VALUE_* value) { return readInteger<uint64_t>(value); }
float Value_GetFloat(const VALUE_* value) { return readNumber<float>(value); }
double Value_GetDouble(const VALUE_* value) { return readNumber<double>(value); }

uint32_t Value_GetDate(const VALUE_* value) {
  switch (value->tag) {
    case VALUE_DATE:
    case VALUE_DATETIME: return low32(value);
    case VALUE_BYTES: return readInteger<uint32_t>(value);
  }
  return 0;
}

uint32_t Value_GetTime(const VALUE_* value) {
  switch (value->tag) {
    case VALUE_TIME: return low32(value);
    case VALUE_DATETIME: return (uint32_t)(value->payload.u64 >> 32);
    case VALUE_BYTES: return readInteger<uint32_t>(value);
  }
  return 0;
}

DATETIME_ Value_GetDateTime(const VALUE_* value) {
  switch (value->tag) {
    case VALUE_DATETIME: return value->payload.u64;
    case VALUE_DATE: return low32(value);
    case VALUE_TIME: return (DATETIME_)low32(value) << 32;
    case VALUE_BYTES: return readInteger<uint64_t>(value);
  }
  return 0;
}

void Value_ToText(const VALUE_* value, UTF8STR_** text) {
  const VALUE_PAYLOAD_& p = value->payload;
  switch (value->tag) {
    case VALUE_BOOL:
      Utf8Str_AssignUtf8(text, p.bytes[0] ? "true" : "false", -1);
      return;
    case VALUE_INT8:
    case VALUE_INT16:
    case VALUE_INT32: AnsiStr_Printf(text, "%d", (int32_t)readInteger<int64_t>(value)); return;
    case VALUE_UINT8:
    case VALUE_UINT16:
    case VALUE_UINT32: AnsiStr_Printf(text, "%u", (uint32_t)readInteger<uint64_t>(value)); return;
    case VALUE_INT64: AnsiStr_Printf(text, "%lld", (long long)p.i64); return;
    case VALUE_UINT64: AnsiStr_Printf(text, "%llu", (unsigned long long)p.u64); return;
    case VALUE_FLOAT:
    case VALUE_DOUBLE: AnsiStr_Printf(text, "%f", numberOf(value)); return;
    case VALUE_DATE:
    case VALUE_TIME:
    case VALUE_DATETIME: {
      char buffer[40];
      char* end = buffer;
      if (value->tag == VALUE_DATE) end = putDate(end, low32(value));
      else if (value->tag == VALUE_TIME) end = putTime(end, low32(value));
      else {
        end = putDate(end, low32(value));
        *end++ = ' ';
        end = putTime(end, (uint32_t)(p.u64 >> 32));
      }
      Utf8Str_AssignUtf8(text, buffer, (int32_t)(end - buffer));
      return;
    }
    case VALUE_TEXT: Utf8Str_Assign(text, reinterpret_cast<UTF8STR_* const*>(&p.ptr)); return;
    case VALUE_BYTES: {
      const MEMBUF_* b = bytesOf(value);
      if (b) Utf8Str_AssignUtf8(text, reinterpret_cast<const char*>(b + 1), b->length);
      else Utf8Str_Clear(text);
      return;
    }
  }
  Utf8Str_Clear(text);
}

MEMBUF_** Value_AsBytes(VALUE_* value) {
  return value->tag == VALUE_BYTES ? reinterpret_cast<MEMBUF_**>(&value->payload.ptr) : nullptr;
}
ARRAY_* Value_AsList(const VALUE_* value) { return value->tag == VALUE_LIST ? arrayOf(value) : nullptr; }
ARRAY_* Value_AsMap(const VALUE_* value) { return value->tag == VALUE_MAP ? arrayOf(value) : nullptr; }

}  // extern "C"
