// The formatted input engine, written once over the text unit (char for 8-bit
// text, char16_t for UTF-16). Both exported forms instantiate it.
//
// Every field is read within the remaining length, so a counted text without a
// NUL is never read past its end.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "platform/ascii.h"
#include "vessa/core/number_ops_internal.h"
#include "vessa/core/prim_internal.h"

namespace vessa::scan {

// A word read by 's' without a width is cut to this many characters and a NUL.
constexpr uint32_t kWordUnits = 256;

template <typename T> inline bool isSpace(T c) { return c == T(' ') || (c >= T(0x09) && c <= T(0x0D)); }
template <typename T> inline bool isDigit(T c) { return c >= T('0') && c <= T('9'); }

using platform::ascii::hexValue;

// Returns the number of fields stored. The caller's list is left untouched.
template <typename T>
int32_t vscan(const T* text, int32_t length, const T* f, va_list callerArgs) {
  if (!text || !f) return 0;
  uint32_t remaining = length < 0 ? Prim_Len(text) : (uint32_t)length;
  // The number readers take a signed length; no field can need more.
  if (remaining > INT32_MAX) remaining = INT32_MAX;
  const T* p = text;
  int32_t stored = 0;

  va_list ap;
  va_copy(ap, callerArgs);

  while (*f) {
    if (remaining < 1) break;
    if (isSpace(*f)) {
      do ++f;
      while (isSpace(*f));
      while (remaining && isSpace(*p)) {
        ++p;
        --remaining;
      }
      if (remaining < 1 || !*f) break;
    }
    if (*f != T('%')) {
      if (*p != *f) break;
      ++p;
      ++f;
      --remaining;
      continue;
    }
    ++f;  // the '%'

    bool suppress = false;
    if (*f == T('*')) {
      suppress = true;
      ++f;
    }
    uint64_t width = 0;
    while (isDigit(*f)) {
      width = width * 10 + (uint64_t)(*f - T('0'));
      if (width > INT32_MAX) width = INT32_MAX;
      ++f;
    }
    bool wide = false;
    if (*f == T('l')) {
      ++f;
      if (*f == T('l')) {
        wide = true;
        ++f;
      }
    }
    const uint32_t n = (width && width < remaining) ? (uint32_t)width : remaining;

    int32_t used = 0;
    switch (*f) {
      case T('d'):
      case T('i'):
        if (wide) {
          int64_t v = num::parseInt64(p, (int32_t)n, &used);
          if (used && !suppress) *va_arg(ap, int64_t*) = v;
        } else {
          int32_t v = num::parseInt32(p, (int32_t)n, &used);
          if (used && !suppress) *va_arg(ap, int32_t*) = v;
        }
        break;
      case T('u'):
        if (wide) {
          uint64_t v = num::parseUInt64(p, (int32_t)n, &used);
          if (used && !suppress) *va_arg(ap, uint64_t*) = v;
        } else {
          uint32_t v = num::parseUInt32(p, (int32_t)n, &used);
          if (used && !suppress) *va_arg(ap, uint32_t*) = v;
        }
        break;
      case T('x'):
      case T('X'): {
        // No overflow check: the value keeps its low bits.
        uint64_t v = 0;
        int d;
        while ((uint32_t)used < n && (d = hexValue(p[used])) >= 0) {
          v = (v << 4) | (uint64_t)d;
          ++used;
        }
        if (used && !suppress) {
          if (wide) *va_arg(ap, uint64_t*) = v;
          else *va_arg(ap, uint32_t*) = (uint32_t)v;
        }
        break;
      }
      case T('f'): {
        double v = num::parseDouble(p, (int32_t)n, &used);
        if (used && !suppress) *va_arg(ap, double*) = v;
        break;
      }
      case T('s'):
        if (width) {
          used = (int32_t)n;
          if (!suppress) {
            T* out = va_arg(ap, T*);
            for (uint32_t i = 0; i < n; ++i) out[i] = p[i];
            out[n] = 0;
          }
        } else {
          while ((uint32_t)used < n && p[used] && !isSpace(p[used])) ++used;
          if (used && !suppress) {
            T* out = va_arg(ap, T*);
            uint32_t k = (uint32_t)used < kWordUnits - 1 ? (uint32_t)used : kWordUnits - 1;
            for (uint32_t i = 0; i < k; ++i) out[i] = p[i];
            out[k] = 0;
          }
        }
        break;
      case T('c'): {
        used = width ? (int32_t)n : 1;
        if (!suppress) {
          T* out = va_arg(ap, T*);
          for (int32_t i = 0; i < used; ++i) out[i] = p[i];
        }
        break;
      }
      default:
        // Unknown conversions, '%' included (there is no "%%"), end the scan.
        used = 0;
        break;
    }
    if (used == 0) break;
    if (!suppress) ++stored;
    ++f;
    // A width is an exact field: the text moves on by it whatever was used,
    // but never beyond its end.
    uint32_t advance = width ? (width < remaining ? (uint32_t)width : remaining) : (uint32_t)used;
    p += advance;
    remaining -= advance;
  }
  va_end(ap);
  return stored;
}

}  // namespace vessa::scan
