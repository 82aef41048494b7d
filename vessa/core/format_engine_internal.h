// The formatted output engine, written once over the text unit (char for 8-bit
// text, char16_t for UTF-16). Both exported forms instantiate it.
//
// The length is counted in 64 bits and padding is added arithmetically, so a
// huge '*' width costs nothing beyond the buffer and can never wrap the result
// that callers allocate from.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "vessa/core/number_ops_internal.h"
#include "vessa/core/prim_internal.h"

namespace vessa::fmt {

// Every number field fits here; an 'f' field longer than this is cut.
constexpr uint32_t kFieldUnits = 128;

// Where the characters go: every character is counted, those that fit are stored.
template <typename T> struct Sink {
  T* out;          // next place to store; null when only measuring
  uint64_t room;   // characters that may still be stored (the NUL's place excluded)
  uint64_t count;  // characters of the full text so far

  void put(const T* s, uint64_t n) {
    if (room && n) {
      uint64_t k = n < room ? n : room;
      std::memcpy(out, s, (size_t)k * sizeof(T));
      out += k;
      room -= k;
    }
    count += n;
  }
  void put1(T c) {
    if (room) {
      *out++ = c;
      --room;
    }
    ++count;
  }
  void fill(T c, uint64_t n) {
    if (room) {
      uint64_t k = n < room ? n : room;
      if constexpr (sizeof(T) == 1) {
        std::memset(out, (unsigned char)c, (size_t)k);
      } else {
        for (uint64_t i = 0; i < k; ++i) out[i] = c;
      }
      out += k;
      room -= k;
    }
    count += n;
  }
};

enum : unsigned {
  kLeft = 1,    // '-'
  kPlus = 2,    // '+'
  kZero = 4,    // '0'
  kSpace = 8,   // ' '
  kGroups = 16  // ','
};

// A field is an optional sign character and the text after it.
template <typename T>
inline void placeField(Sink<T>& sink, unsigned flags, uint32_t width, T sign, const T* text,
                       uint64_t len) {
  if (width == 0) {
    if (sign) sink.put1(sign);
    sink.put(text, len);
    return;
  }
  int64_t pad = (int64_t)width - (sign ? 1 : 0) - (int64_t)len;
  if (pad >= 0) {
    if (flags & kZero) {
      if (sign) sink.put1(sign);
      sink.fill(T('0'), (uint64_t)pad);
      sink.put(text, len);
    } else if (flags & kLeft) {
      if (sign) sink.put1(sign);
      sink.put(text, len);
      sink.fill(T(' '), (uint64_t)pad);
    } else {
      sink.fill(T(' '), (uint64_t)pad);
      if (sign) sink.put1(sign);
      sink.put(text, len);
    }
    return;
  }
  // Too long for its width: the field is cut to exactly width characters.
  if (flags & kLeft) {
    uint64_t rest = width;
    if (sign) {
      sink.put1(sign);
      --rest;
    }
    sink.put(text, rest);
  } else {
    sink.put(text + (len - width), width);
  }
}

// Digits of value in base 2^shift, most significant first, no leading zeros.
template <typename T>
inline uint32_t powerOfTwoDigits(T* end, uint64_t value, unsigned shift, const char* digits) {
  T* p = end;
  uint64_t mask = (1u << shift) - 1;
  do {
    *--p = T(digits[value & mask]);
    value >>= shift;
  } while (value);
  return (uint32_t)(end - p);
}

inline int32_t saturate(uint64_t v) { return v > INT32_MAX ? INT32_MAX : (int32_t)v; }

inline int32_t separator(unsigned flags) { return (flags & kGroups) ? ',' : 0; }

template <typename T> inline bool isDigit(T c) { return c >= T('0') && c <= T('9'); }

// Decimal digits of a format (width or precision), saturating at INT32_MAX.
template <typename T> inline uint32_t readNumber(const T*& f) {
  uint64_t v = 0;
  while (isDigit(*f)) {
    v = v * 10 + (uint64_t)(*f - T('0'));
    if (v > INT32_MAX) v = INT32_MAX;
    ++f;
  }
  return (uint32_t)v;
}

// Formats into buffer (capacity counts the NUL; null buffer measures) and
// returns the full length of the text, saturated at INT32_MAX. The caller's
// list is left untouched.
template <typename T>
int32_t vformat(T* buffer, int32_t capacity, const T* f, va_list callerArgs) {
  if (!f) return 0;
  Sink<T> sink{buffer, 0, 0};
  if (buffer && capacity >= 1) sink.room = (uint64_t)capacity - 1;
  else sink.out = nullptr;

  va_list ap;
  va_copy(ap, callerArgs);
  T field[kFieldUnits];

  for (;;) {
    const T* run = f;
    while (*f && *f != T('%')) ++f;
    if (f != run) sink.put(run, (uint64_t)(f - run));
    if (!*f) break;
    ++f;  // the '%'

    unsigned flags = 0;
    for (;; ++f) {
      T c = *f;
      if (c == T('-')) flags |= kLeft;
      else if (c == T('+')) flags |= kPlus;
      else if (c == T('0')) flags |= kZero;
      else if (c == T(' ')) flags |= kSpace;
      else if (c == T(',')) flags |= kGroups;
      else break;
    }
    bool widthArg = false, precisionArg = false;
    uint32_t width = 0;
    int32_t precision = -1;
    if (*f == T('*')) {
      widthArg = true;
      ++f;
    } else {
      width = readNumber(f);
    }
    if (*f == T('.')) {
      ++f;
      if (*f == T('*')) {
        precisionArg = true;
        ++f;
      } else if (isDigit(*f)) {
        precision = (int32_t)readNumber(f);
      }
    }
    bool wide = false;
    if (*f == T('l')) {
      ++f;
      if (*f == T('l')) {
        wide = true;
        ++f;
      }
    }

    // The conversion's own arguments come first, then '*' width and precision.
    T conv = *f;
    T sign = 0;
    const T* text = field;
    uint64_t len = 0;
    switch (conv) {
      case T('d'):
      case T('i'): {
        int64_t v = wide ? (int64_t)va_arg(ap, long long) : (int64_t)va_arg(ap, int);
        uint64_t mag = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
        if (v < 0) sign = T('-');
        len = wide ? num::writeUInt64(field, mag, separator(flags))
                   : num::writeUInt32(field, (uint32_t)mag, separator(flags));
        break;
      }
      case T('u'): {
        uint64_t v = wide ? (uint64_t)va_arg(ap, unsigned long long) : (uint64_t)va_arg(ap, unsigned);
        len = wide ? num::writeUInt64(field, v, separator(flags))
                   : num::writeUInt32(field, (uint32_t)v, separator(flags));
        break;
      }
      case T('x'):
      case T('X'):
      case T('b'): {
        uint64_t v = wide ? (uint64_t)va_arg(ap, unsigned long long) : (uint64_t)va_arg(ap, unsigned);
        const char* digits = conv == T('X') ? "0123456789ABCDEF" : "0123456789abcdef";
        uint32_t n = powerOfTwoDigits(field + kFieldUnits, v, conv == T('b') ? 1 : 4, digits);
        text = field + kFieldUnits - n;
        len = n;
        flags &= ~(kPlus | kSpace);
        break;
      }
      case T('f'): {
        double v = va_arg(ap, double);
        if (widthArg) {
          int w = va_arg(ap, int);
          width = w < 0 ? 0 : (uint32_t)w;
          widthArg = false;
        }
        if (precisionArg) {
          precision = va_arg(ap, int);
          precisionArg = false;
        }
        len = precision < 0 ? num::formatDoubleShort(field, kFieldUnits, separator(flags), v)
                            : num::formatDouble(field, kFieldUnits, (uint32_t)precision, separator(flags), v);
        if (len && field[0] == T('-')) {
          sign = T('-');
          text = field + 1;
          --len;
        }
        break;
      }
      case T('c'): {
        field[0] = T(va_arg(ap, int));
        len = 1;
        flags &= ~(kPlus | kSpace | kZero);
        break;
      }
      case T('s'): {
        const T* s = va_arg(ap, const T*);
        text = s;
        len = s ? Prim_Len(s) : 0;
        flags &= ~(kPlus | kSpace | kZero);
        break;
      }
      case T('S'): {
        const T* s = va_arg(ap, const T*);
        int n = va_arg(ap, int);
        text = s;
        // A negative length means up to the NUL, never a huge count.
        len = !s ? 0 : n < 0 ? Prim_Len(s) : (uint64_t)n;
        flags &= ~(kPlus | kSpace | kZero);
        break;
      }
      default:
        // Not a conversion: nothing is taken and the character is plain text
        // (so "%%" gives '%' and a trailing '%' gives nothing).
        if (conv == T('%')) {
          sink.put1(conv);
          ++f;
        }
        continue;
    }
    ++f;
    if (widthArg) {
      int w = va_arg(ap, int);
      width = w < 0 ? 0 : (uint32_t)w;
    }
    if (precisionArg) (void)va_arg(ap, int);  // only 'f' uses a precision
    if (!sign) {  // c, s, S, x, X and b have dropped these flags
      if (flags & kPlus) sign = T('+');
      else if (flags & kSpace) sign = T(' ');
    }
    placeField(sink, flags, width, sign, text, len);
  }
  va_end(ap);

  if (sink.out) *sink.out = 0;
  return saturate(sink.count);
}

}  // namespace vessa::fmt
