// Raw text operations written once over the unit type (char for 8-bit text,
// char16_t for UTF-16): the bodies of the CText_ and WText_ exports, and the
// same operations for code inside the library that is itself a template.
//
// Lengths: a negative length means up to the NUL; an explicit length is used
// exactly, NULs inside included, except where a search says it stops at a NUL.
// Capacities count units including the NUL. Sums of caller-given counts are
// done in 64 bits so that huge lengths cannot wrap into a small one.
#pragma once
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>

#include "vessa/core/mem.h"
#include "vessa/core/prim_internal.h"

namespace vessa::text {

template <typename T> using Unit = std::conditional_t<sizeof(T) == 1, uint8_t, uint16_t>;

template <typename T> inline uint32_t unsignedUnit(T c) { return (Unit<T>)c; }
template <typename T> inline uint32_t upperUnit(T c) {
  uint32_t u = (Unit<T>)c;
  return u - 'a' < 26 ? u - 32 : u;
}
template <typename T> inline T lowerOf(T c) {
  uint32_t u = (Unit<T>)c;
  return u - 'A' < 26 ? (T)(u + 32) : c;
}
template <typename T> inline T upperOf(T c) {
  uint32_t u = (Unit<T>)c;
  return u - 'a' < 26 ? (T)(u - 32) : c;
}

// Bytes of the UTF-8 character that starts with byte b, judged by that byte
// alone: the string functions step through text that need not be well formed.
inline int32_t leadLength(uint8_t b) {
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  if (b < 0xFC) return 5;
  return 6;
}

template <typename T> inline int32_t length(const T* text) { return text ? (int32_t)Prim_Len(text) : 0; }

template <typename T> inline int32_t lengthN(const T* text, int32_t maximum) {
  if (!text || maximum < 1) return 0;
  return (int32_t)Prim_NLen(text, (uint32_t)maximum);
}

template <typename T> inline void copyUnits(T* dst, const T* src, uint32_t count) {
  Prim_MemCopy(dst, src, count * (uint32_t)sizeof(T));
}

template <typename T> void fill(T* buffer, int32_t capacity, T c, int32_t count) {
  if (!buffer || capacity < 1) return;
  int32_t n = count < capacity - 1 ? count : capacity - 1;
  if (n < 0) return;
  if constexpr (sizeof(T) == 1) {
    Prim_MemSet(buffer, (uint8_t)c, (uint32_t)n);
  } else {
    for (int32_t i = 0; i < n; ++i) buffer[i] = c;
  }
  buffer[n] = 0;
}

template <typename T> int32_t copy(T* buffer, int32_t capacity, const T* text, int32_t length) {
  if (!buffer || capacity < 1) return 0;
  if (!text) {
    buffer[0] = 0;
    return 0;
  }
  int32_t n = length < 0 ? (int32_t)Prim_Len(text) : length;
  if (n >= capacity) n = capacity - 1;
  copyUnits(buffer, text, (uint32_t)n);
  buffer[n] = 0;
  return n;
}

template <typename T> T* dup(int32_t capacity, const T* text, int32_t length) {
  int64_t n = !text ? -1 : length < 0 ? (int64_t)Prim_Len(text) : length;
  int64_t size = capacity >= 1 ? capacity : n + 1;
  if (size < 1 || size > INT32_MAX) return nullptr;
  T* block = (T*)Mem_Alloc((uint32_t)(size * (int64_t)sizeof(T)));
  if (!block) return nullptr;
  if (!text) block[0] = 0;
  else copy(block, (int32_t)size, text, (int32_t)n);
  return block;
}

template <typename T>
int32_t append(T* buffer, int32_t capacity, int32_t current, const T* text, int32_t length) {
  if (!buffer || capacity < 1) return 0;
  // The held text lies inside the buffer, so its measure never needs to look beyond it.
  if (current < 0) current = (int32_t)Prim_NLen(buffer, (uint32_t)capacity);
  if (!text) return current;
  int64_t n = length < 0 ? (int64_t)Prim_Len(text) : length;
  if ((int64_t)current + n < capacity) {
    copyUnits(buffer + current, text, (uint32_t)n);
    buffer[current + n] = 0;
    return (int32_t)(current + n);
  }
  if ((int64_t)current + 1 >= capacity) return capacity;
  copyUnits(buffer + current, text, (uint32_t)(capacity - 1 - current));
  buffer[capacity - 1] = 0;
  return capacity - 1;
}

// The length rules shared by Compare and Equals: -2 bounds both texts by lb.
template <typename T> inline void compareLengths(const T* a, int32_t& la, const T* b, int32_t& lb) {
  if (la == -2) {
    if (lb < 0) lb = length(b);
    la = a ? (int32_t)Prim_NLen(a, (uint32_t)lb) : 0;
    lb = b ? (int32_t)Prim_NLen(b, (uint32_t)lb) : 0;
    return;
  }
  if (la < 0) la = length(a);
  if (lb < 0) lb = length(b);
  // A missing text is the empty text whatever length came with it.
  if (!a) la = 0;
  if (!b) lb = 0;
}

template <bool NoCase, typename T> inline int32_t compareUnits(const T* a, const T* b, uint32_t n) {
  if (!n) return 0;
  return NoCase ? Prim_CompareNoCase(a, b, n) : Prim_Compare(a, b, n);
}

template <bool NoCase, typename T> int32_t compare(const T* a, int32_t la, const T* b, int32_t lb) {
  compareLengths(a, la, b, lb);
  if (la == lb) return compareUnits<NoCase>(a, b, (uint32_t)la);
  if (la < lb) {
    int32_t r = compareUnits<NoCase>(a, b, (uint32_t)la);
    return r ? r : -(int32_t)unsignedUnit(b[la]);
  }
  int32_t r = compareUnits<NoCase>(a, b, (uint32_t)lb);
  return r ? r : (int32_t)unsignedUnit(a[lb]);
}

template <bool NoCase, typename T> int32_t equals(const T* a, int32_t la, const T* b, int32_t lb) {
  compareLengths(a, la, b, lb);
  if (la != lb) return 0;
  return compareUnits<NoCase>(a, b, (uint32_t)la) == 0 ? 1 : 0;
}

template <bool NoCase, typename T> T* findChar(const T* text, int32_t length, T c) {
  if (!text) return nullptr;
  if (length < 0) return const_cast<T*>(NoCase ? Prim_ChrNoCase(text, c) : Prim_Chr(text, c));
  const uint32_t n = (uint32_t)length;
  return const_cast<T*>(NoCase ? Prim_NChrNoCase(text, n, c) : Prim_NChr(text, n, c));
}

template <bool NoCase, typename T> T* findCharReverse(const T* text, int32_t length, T c) {
  if (!text) return nullptr;
  if (length < 0) length = (int32_t)Prim_Len(text);
  const uint32_t n = (uint32_t)length;
  return const_cast<T*>(NoCase ? Prim_RChrNoCase(text, n, c) : Prim_RChr(text, n, c));
}

template <bool NoCase, typename T> inline bool sameUnit(T x, T y) {
  return NoCase ? upperUnit(x) == upperUnit(y) : x == y;
}

// The 8-bit exact search with an explicit length, for a needle that does not
// start with NUL. Its result is the first start q, before the text's first NUL
// and at most length - nlen, where the needle matches: later candidates could
// only have ended the search without a match. Sixteen starts are screened at a
// time on the needle's first and last bytes, reading only inside the length.
inline char* findBytes(const char* text, int32_t length, const char* needle, int32_t nlen) {
  if (length < nlen) return nullptr;
  const int64_t limit = (int64_t)length - nlen;  // the last start that fits
  const uint8_t first = (uint8_t)needle[0], last = (uint8_t)needle[nlen - 1];
  const size_t middle = nlen > 2 ? (size_t)nlen - 2 : 0;
  int64_t q = 0;
  const __m128i vf = _mm_set1_epi8((char)first), vl = _mm_set1_epi8((char)last), zero = _mm_setzero_si128();
  for (; q + 15 <= limit; q += 16) {
    __m128i a = _mm_loadu_si128((const __m128i*)(text + q));
    __m128i z = _mm_loadu_si128((const __m128i*)(text + q + nlen - 1));
    uint32_t hits = (uint32_t)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vf), _mm_cmpeq_epi8(z, vl)));
    uint32_t nul = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero));
    if (nul) hits &= (nul & (0u - nul)) - 1;  // starts before the first NUL only
    while (hits) {
      const char* c = text + q + __builtin_ctz(hits);
      if (std::memcmp(c + 1, needle + 1, middle) == 0) return const_cast<char*>(c);
      hits &= hits - 1;
    }
    if (nul) return nullptr;
  }
  for (; q <= limit; ++q) {
    if (!text[q]) return nullptr;
    if ((uint8_t)text[q] == first && std::memcmp(text + q + 1, needle + 1, (size_t)nlen - 1) == 0)
      return const_cast<char*>(text + q);
  }
  return nullptr;
}

// The 16-bit exact search with an explicit length, the same scheme as the
// 8-bit one: eight starts at a time screened on the needle's first and last
// units, reading only inside the length.
inline char16_t* findUnits16(const char16_t* text, int32_t length, const char16_t* needle, int32_t nlen) {
  if (length < nlen) return nullptr;
  const int64_t limit = (int64_t)length - nlen;  // the last start that fits
  const size_t middle = nlen > 2 ? (size_t)nlen - 2 : 0;
  int64_t q = 0;
  const __m128i vf = _mm_set1_epi16((short)needle[0]), vl = _mm_set1_epi16((short)needle[nlen - 1]);
  const __m128i zero = _mm_setzero_si128();
  for (; q + 7 <= limit; q += 8) {
    __m128i a = _mm_loadu_si128((const __m128i*)(text + q));
    __m128i z = _mm_loadu_si128((const __m128i*)(text + q + nlen - 1));
    // Two mask bits per unit; the even one stands for it.
    uint32_t hits =
        (uint32_t)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, vf), _mm_cmpeq_epi16(z, vl))) & 0x5555u;
    uint32_t nul = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi16(a, zero));
    if (nul) hits &= (nul & (0u - nul)) - 1;  // starts before the first NUL only
    while (hits) {
      const char16_t* c = text + q + __builtin_ctz(hits) / 2;
      if (std::memcmp(c + 1, needle + 1, middle * sizeof(char16_t)) == 0) return const_cast<char16_t*>(c);
      hits &= hits - 1;
    }
    if (nul) return nullptr;
  }
  for (; q <= limit; ++q) {
    if (!text[q]) return nullptr;
    if (text[q] == needle[0] && std::memcmp(text + q + 1, needle + 1, ((size_t)nlen - 1) * sizeof(char16_t)) == 0)
      return const_cast<char16_t*>(text + q);
  }
  return nullptr;
}

template <bool NoCase, typename T> T* find(const T* text, int32_t length, const T* needle, int32_t nlen) {
  if (!text || !needle) return nullptr;
  if (nlen < 0) nlen = (int32_t)Prim_Len(needle);
  if (nlen == 0) return const_cast<T*>(text);
  const T first = needle[0];
  if constexpr (!NoCase) {
    if (length > 0 && first != 0) {
      if constexpr (sizeof(T) == 1) return findBytes(text, length, needle, nlen);
      else return findUnits16(text, length, needle, nlen);
    }
  }
  if (length >= 0) {
    if (length == 0) return nullptr;
    const T* end = text + length;
    for (const T* p = text;;) {
      p = findChar<NoCase>(p, (int32_t)(end - p), first);
      if (!p || (int64_t)(end - p) < nlen) return nullptr;
      if (compareUnits<NoCase>(p + 1, needle + 1, (uint32_t)nlen - 1) == 0) return const_cast<T*>(p);
      if (++p == end) return nullptr;
    }
  }
  for (const T* p = text;;) {
    p = findChar<NoCase>(p, -1, first);
    if (!p || !*p) return nullptr;
    // A NUL before the needle's end means too few characters remain here and
    // at every later candidate, so the search is over.
    int32_t j = 1;
    for (; j < nlen; ++j) {
      if (!p[j]) return nullptr;
      if (!sameUnit<NoCase>(p[j], needle[j])) break;
    }
    if (j == nlen) return const_cast<T*>(p);
    ++p;
  }
}

template <bool NoCase, typename T>
T* findReverse(const T* text, int32_t length, const T* needle, int32_t nlen) {
  if (!text || !needle) return nullptr;
  if (length < 0) length = (int32_t)Prim_Len(text);
  if (nlen < 0) nlen = (int32_t)Prim_Len(needle);
  if (length < nlen) return nullptr;
  if (nlen == 0) return const_cast<T*>(text + length);
  const T first = needle[0];
  int32_t span = length - nlen + 1;
  while (span > 0) {
    const T* p = findCharReverse<NoCase>(text, span, first);
    if (!p) return nullptr;
    if (compareUnits<NoCase>(p + 1, needle + 1, (uint32_t)nlen - 1) == 0) return const_cast<T*>(p);
    span = (int32_t)(p - text);
  }
  return nullptr;
}

// The 8-bit form changes eight bytes per step: a byte is in range when adding
// (0x80 - lo) sets its top bit and adding (0x80 - hi - 1) does not.
template <bool Upper, typename T> void changeCase(T* text, int32_t length) {
  if (!text) return;
  uint32_t n = length < 0 ? Prim_Len(text) : (uint32_t)length;
  uint32_t i = 0;
  if constexpr (sizeof(T) == 1) {
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    constexpr uint64_t lo = Upper ? 'a' : 'A', hi = Upper ? 'z' : 'Z';
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, text + i, 8);
      uint64_t ascii = ~w & high;
      uint64_t low7 = w & ~high;
      uint64_t aboveLo = low7 + (0x80 - lo) * ones;
      uint64_t aboveHi = low7 + (0x80 - hi - 1) * ones;
      uint64_t in = aboveLo & ~aboveHi & ascii;
      if (!in) continue;
      uint64_t flip = (in >> 2);  // 0x80 >> 2 = 0x20, the case bit
      w = Upper ? w - flip : w + flip;
      std::memcpy(text + i, &w, 8);
    }
  }
  for (; i < n; ++i) text[i] = Upper ? upperOf(text[i]) : lowerOf(text[i]);
}

template <typename T> inline bool inSet(const T* set, T c) { return Prim_Chr(set, c) != nullptr; }

template <typename T> int32_t trimRight(T* text, int32_t length, const T* set) {
  if (!text || !set) return -1;
  if (length < 0) length = (int32_t)Prim_Len(text);
  int32_t n = length;
  while (n > 0 && inSet(set, text[n - 1])) --n;
  text[n] = 0;
  return n;
}

template <typename T> int32_t trimLeft(T* text, int32_t length, const T* set) {
  if (!text || !set) return -1;
  if (length < 0) length = (int32_t)Prim_Len(text);
  int32_t k = 0;
  while (k < length && inSet(set, text[k])) ++k;
  int32_t n = length - k;
  if (k > 0) std::memmove(text, text + k, (size_t)n * sizeof(T));
  text[n] = 0;
  return n;
}

template <typename T> int32_t trim(T* text, int32_t length, const T* set) {
  return trimLeft(text, trimRight(text, length, set), set);
}

}  // namespace vessa::text
