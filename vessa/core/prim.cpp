// Plain loops define the behaviour; the SSE2 forms are the same results, faster.
// The vector scans read whole aligned 16-byte blocks, which may run past the
// terminator but never into a page the text does not reach. AddressSanitizer
// cannot know that, so sanitized builds use the plain loops.
#include "vessa/core/prim.h"

#include <emmintrin.h>

#include <type_traits>

#if defined(__SANITIZE_ADDRESS__) && !defined(VESSA_FORCE_SIMD)
#define VESSA_PRIM_VECTOR 0
#else
#define VESSA_PRIM_VECTOR 1
#endif

namespace {

template <typename T> using U = std::conditional_t<sizeof(T) == 1, uint8_t, uint16_t>;

template <typename T> inline U<T> upper(U<T> c) { return (c >= 'a' && c <= 'z') ? U<T>(c - 32) : c; }
template <typename T> inline bool isLetter(U<T> c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ---- plain loops ------------------------------------------------------------

namespace scalar {

template <typename T> uint32_t len(const T* t) {
  const T* p = t;
  while (*p) ++p;
  return (uint32_t)(p - t);
}

template <typename T> uint32_t nlen(const T* t, uint32_t n) {
  uint32_t i = 0;
  while (i < n && t[i]) ++i;
  return i;
}

template <typename T, bool NoCase> const T* chr(const T* t, T c) {
  U<T> a = (U<T>)c, b = NoCase && isLetter<T>(a) ? (U<T>)(a ^ 0x20) : a;
  for (;; ++t) {
    U<T> x = (U<T>)*t;
    if (x == a || x == b) return t;
    if (!x) return nullptr;
  }
}

template <typename T, bool NoCase> const T* nchr(const T* t, uint32_t n, T c) {
  U<T> a = (U<T>)c, b = NoCase && isLetter<T>(a) ? (U<T>)(a ^ 0x20) : a;
  for (uint32_t i = 0; i < n; ++i) {
    U<T> x = (U<T>)t[i];
    if (x == a || x == b) return t + i;
    if (!x) return nullptr;
  }
  return nullptr;
}

template <typename T, bool NoCase> const T* rchr(const T* t, uint32_t n, T c) {
  U<T> a = (U<T>)c, b = NoCase && isLetter<T>(a) ? (U<T>)(a ^ 0x20) : a;
  while (n) {
    --n;
    U<T> x = (U<T>)t[n];
    if (x == a || x == b) return t + n;
  }
  return nullptr;
}

template <typename T, bool NoCase> int32_t compare(const T* a, const T* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    U<T> x = (U<T>)a[i], y = (U<T>)b[i];
    if (NoCase) {
      x = upper<T>(x);
      y = upper<T>(y);
    }
    if (x != y) return (int32_t)x - (int32_t)y;
  }
  return 0;
}

void memCopy(void* dst, const void* src, uint32_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  auto* s = static_cast<const uint8_t*>(src);
  for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
}

void memSet(void* dst, uint8_t v, uint32_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  for (uint32_t i = 0; i < n; ++i) d[i] = v;
}

int32_t memCompare(const void* a, const void* b, uint32_t n) {
  return compare<char, false>(static_cast<const char*>(a), static_cast<const char*>(b), n);
}

}  // namespace scalar

// ---- SSE2 -------------------------------------------------------------------

#if VESSA_PRIM_VECTOR
namespace vec {

template <typename T> inline __m128i splat(U<T> c) {
  if constexpr (sizeof(T) == 1) return _mm_set1_epi8((char)c); else return _mm_set1_epi16((short)c);
}
template <typename T> inline __m128i eq(__m128i a, __m128i b) {
  if constexpr (sizeof(T) == 1) return _mm_cmpeq_epi8(a, b); else return _mm_cmpeq_epi16(a, b);
}
// Bit mask of equal bytes; for 16-bit units two bits per unit.
inline uint32_t mask(__m128i v) { return (uint32_t)_mm_movemask_epi8(v); }
template <typename T> inline uint32_t firstUnit(uint32_t m) { return (uint32_t)__builtin_ctz(m) / sizeof(T); }
template <typename T> inline uint32_t lastUnit(uint32_t m) { return (31u - (uint32_t)__builtin_clz(m)) / sizeof(T); }
constexpr uint32_t kUnits(size_t s) { return 16 / (uint32_t)s; }

inline bool aligned16(const void* p) { return ((uintptr_t)p & 15) == 0; }

template <typename T> uint32_t len(const T* t) {
  if (sizeof(T) == 2 && ((uintptr_t)t & 1)) return scalar::len(t);
  const T* p = t;
  while (!aligned16(p)) {
    if (!*p) return (uint32_t)(p - t);
    ++p;
  }
  const __m128i zero = _mm_setzero_si128();
  for (;; p += kUnits(sizeof(T))) {
    uint32_t m = mask(eq<T>(_mm_load_si128((const __m128i*)p), zero));
    if (m) return (uint32_t)(p - t) + firstUnit<T>(m);
  }
}

template <typename T> uint32_t nlen(const T* t, uint32_t n) {
  if (sizeof(T) == 2 && ((uintptr_t)t & 1)) return scalar::nlen(t, n);
  uint32_t i = 0;
  while (i < n && !aligned16(t + i)) {
    if (!t[i]) return i;
    ++i;
  }
  const __m128i zero = _mm_setzero_si128();
  for (; i < n; i += kUnits(sizeof(T))) {
    uint32_t m = mask(eq<T>(_mm_load_si128((const __m128i*)(t + i)), zero));
    if (m) {
      uint32_t at = i + firstUnit<T>(m);
      return at < n ? at : n;
    }
  }
  return n;
}

template <typename T, bool NoCase> const T* chr(const T* t, T c) {
  if (sizeof(T) == 2 && ((uintptr_t)t & 1)) return scalar::chr<T, NoCase>(t, c);
  U<T> a = (U<T>)c, b = NoCase && isLetter<T>(a) ? (U<T>)(a ^ 0x20) : a;
  const T* p = t;
  while (!aligned16(p)) {
    U<T> x = (U<T>)*p;
    if (x == a || x == b) return p;
    if (!x) return nullptr;
    ++p;
  }
  const __m128i va = splat<T>(a), vb = splat<T>(b), zero = _mm_setzero_si128();
  for (;; p += kUnits(sizeof(T))) {
    __m128i v = _mm_load_si128((const __m128i*)p);
    uint32_t hit = mask(_mm_or_si128(eq<T>(v, va), eq<T>(v, vb)));
    uint32_t end = mask(eq<T>(v, zero));
    if (hit | end) {
      uint32_t h = hit ? firstUnit<T>(hit) : 99, e = end ? firstUnit<T>(end) : 99;
      return h <= e ? p + h : nullptr;
    }
  }
}

template <typename T, bool NoCase> const T* nchr(const T* t, uint32_t n, T c) {
  if (sizeof(T) == 2 && ((uintptr_t)t & 1)) return scalar::nchr<T, NoCase>(t, n, c);
  U<T> a = (U<T>)c, b = NoCase && isLetter<T>(a) ? (U<T>)(a ^ 0x20) : a;
  uint32_t i = 0;
  while (i < n && !aligned16(t + i)) {
    U<T> x = (U<T>)t[i];
    if (x == a || x == b) return t + i;
    if (!x) return nullptr;
    ++i;
  }
  const __m128i va = splat<T>(a), vb = splat<T>(b), zero = _mm_setzero_si128();
  for (; i < n; i += kUnits(sizeof(T))) {
    __m128i v = _mm_load_si128((const __m128i*)(t + i));
    uint32_t hit = mask(_mm_or_si128(eq<T>(v, va), eq<T>(v, vb)));
    uint32_t end = mask(eq<T>(v, zero));
    if (hit | end) {
      uint32_t h = hit ? firstUnit<T>(hit) : 99, e = end ? firstUnit<T>(end) : 99;
      if (h <= e) return i + h < n ? t + i + h : nullptr;
      return nullptr;
    }
  }
  return nullptr;
}

template <typename T, bool NoCase> const T* rchr(const T* t, uint32_t n, T c) {
  if (sizeof(T) == 2 && ((uintptr_t)t & 1)) return scalar::rchr<T, NoCase>(t, n, c);
  U<T> a = (U<T>)c, b = NoCase && isLetter<T>(a) ? (U<T>)(a ^ 0x20) : a;
  while (n && !aligned16(t + n)) {
    --n;
    U<T> x = (U<T>)t[n];
    if (x == a || x == b) return t + n;
  }
  const __m128i va = splat<T>(a), vb = splat<T>(b);
  constexpr uint32_t k = kUnits(sizeof(T));
  while (n >= k) {
    n -= k;
    __m128i v = _mm_load_si128((const __m128i*)(t + n));
    uint32_t hit = mask(_mm_or_si128(eq<T>(v, va), eq<T>(v, vb)));
    if (hit) return t + n + lastUnit<T>(hit);
  }
  return scalar::rchr<T, NoCase>(t, n, c);
}

template <typename T> inline __m128i toUpper(__m128i v) {
  if constexpr (sizeof(T) == 1) {
    __m128i off = _mm_sub_epi8(v, _mm_set1_epi8('a'));
    __m128i lower = _mm_cmpeq_epi8(_mm_subs_epu8(off, _mm_set1_epi8(25)), _mm_setzero_si128());
    return _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
  } else {
    __m128i off = _mm_sub_epi16(v, _mm_set1_epi16('a'));
    __m128i lower = _mm_cmpeq_epi16(_mm_subs_epu16(off, _mm_set1_epi16(25)), _mm_setzero_si128());
    return _mm_sub_epi16(v, _mm_and_si128(lower, _mm_set1_epi16(0x20)));
  }
}

template <typename T, bool NoCase> int32_t compare(const T* a, const T* b, uint32_t n) {
  constexpr uint32_t k = kUnits(sizeof(T));
  uint32_t i = 0;
  for (; i + k <= n; i += k) {
    __m128i x = _mm_loadu_si128((const __m128i*)(a + i));
    __m128i y = _mm_loadu_si128((const __m128i*)(b + i));
    if (NoCase) {
      x = toUpper<T>(x);
      y = toUpper<T>(y);
    }
    uint32_t diff = ~mask(eq<T>(x, y)) & 0xFFFF;
    if (diff) {
      uint32_t j = i + firstUnit<T>(diff);
      U<T> p = (U<T>)a[j], q = (U<T>)b[j];
      if (NoCase) {
        p = upper<T>(p);
        q = upper<T>(q);
      }
      return (int32_t)p - (int32_t)q;
    }
  }
  return scalar::compare<T, NoCase>(a + i, b + i, n - i);
}

void memCopy(void* dst, const void* src, uint32_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  auto* s = static_cast<const uint8_t*>(src);
  if (n < 32) {
    for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
    return;
  }
  while ((uintptr_t)d & 15) {
    *d++ = *s++;
    --n;
  }
  while (n >= 64) {
    __m128i a = _mm_loadu_si128((const __m128i*)s);
    __m128i b = _mm_loadu_si128((const __m128i*)(s + 16));
    __m128i c = _mm_loadu_si128((const __m128i*)(s + 32));
    __m128i e = _mm_loadu_si128((const __m128i*)(s + 48));
    _mm_store_si128((__m128i*)d, a);
    _mm_store_si128((__m128i*)(d + 16), b);
    _mm_store_si128((__m128i*)(d + 32), c);
    _mm_store_si128((__m128i*)(d + 48), e);
    s += 64;
    d += 64;
    n -= 64;
  }
  while (n >= 16) {
    _mm_store_si128((__m128i*)d, _mm_loadu_si128((const __m128i*)s));
    s += 16;
    d += 16;
    n -= 16;
  }
  while (n--) *d++ = *s++;
}

void memSet(void* dst, uint8_t v, uint32_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  if (n < 32) {
    for (uint32_t i = 0; i < n; ++i) d[i] = v;
    return;
  }
  while ((uintptr_t)d & 15) {
    *d++ = v;
    --n;
  }
  const __m128i x = _mm_set1_epi8((char)v);
  while (n >= 64) {
    _mm_store_si128((__m128i*)d, x);
    _mm_store_si128((__m128i*)(d + 16), x);
    _mm_store_si128((__m128i*)(d + 32), x);
    _mm_store_si128((__m128i*)(d + 48), x);
    d += 64;
    n -= 64;
  }
  while (n >= 16) {
    _mm_store_si128((__m128i*)d, x);
    d += 16;
    n -= 16;
  }
  while (n--) *d++ = v;
}

int32_t memCompare(const void* a, const void* b, uint32_t n) {
  return compare<char, false>(static_cast<const char*>(a), static_cast<const char*>(b), n);
}

}  // namespace vec
#endif

}  // namespace

namespace vessa::prim {

#define VESSA_PRIM_FORMS(ns)                                                                          \
  {ns::len<char>, ns::nlen<char>, ns::chr<char, false>, ns::chr<char, true>, ns::nchr<char, false>,   \
   ns::nchr<char, true>, ns::rchr<char, false>, ns::rchr<char, true>, ns::compare<char, false>,       \
   ns::compare<char, true>, ns::len<char16_t>, ns::nlen<char16_t>, ns::chr<char16_t, false>,          \
   ns::chr<char16_t, true>, ns::nchr<char16_t, false>, ns::nchr<char16_t, true>,                      \
   ns::rchr<char16_t, false>, ns::rchr<char16_t, true>, ns::compare<char16_t, false>,                 \
   ns::compare<char16_t, true>, ns::memCopy, ns::memSet, ns::memCompare}

const Forms kScalar = VESSA_PRIM_FORMS(scalar);
#if VESSA_PRIM_VECTOR
const Forms kVector = VESSA_PRIM_FORMS(vec);
#else
const Forms kVector = VESSA_PRIM_FORMS(scalar);
#endif

}  // namespace vessa::prim

#if VESSA_PRIM_VECTOR
namespace impl = vec;
#else
namespace impl = scalar;
#endif

void Prim_MemCopy(void* dst, const void* src, uint32_t count) { impl::memCopy(dst, src, count); }
void Prim_MemSet(void* dst, uint8_t value, uint32_t count) { impl::memSet(dst, value, count); }
int32_t Prim_MemCompare(const void* a, const void* b, uint32_t count) { return impl::memCompare(a, b, count); }

uint32_t Prim_StrLen(const char* t) { return impl::len(t); }
uint32_t Prim_StrNLen(const char* t, uint32_t n) { return impl::nlen(t, n); }
const char* Prim_StrChr(const char* t, char c) { return impl::chr<char, false>(t, c); }
const char* Prim_StrChrNoCase(const char* t, char c) { return impl::chr<char, true>(t, c); }
const char* Prim_StrNChr(const char* t, uint32_t n, char c) { return impl::nchr<char, false>(t, n, c); }
const char* Prim_StrNChrNoCase(const char* t, uint32_t n, char c) { return impl::nchr<char, true>(t, n, c); }
const char* Prim_MemRChr(const char* t, uint32_t n, char c) { return impl::rchr<char, false>(t, n, c); }
const char* Prim_MemRChrNoCase(const char* t, uint32_t n, char c) { return impl::rchr<char, true>(t, n, c); }
int32_t Prim_TextCompare(const char* a, const char* b, uint32_t n) { return impl::compare<char, false>(a, b, n); }
int32_t Prim_TextCompareNoCase(const char* a, const char* b, uint32_t n) { return impl::compare<char, true>(a, b, n); }

uint32_t Prim_WcsLen(const char16_t* t) { return impl::len(t); }
uint32_t Prim_WcsNLen(const char16_t* t, uint32_t n) { return impl::nlen(t, n); }
const char16_t* Prim_WcsChr(const char16_t* t, char16_t c) { return impl::chr<char16_t, false>(t, c); }
const char16_t* Prim_WcsChrNoCase(const char16_t* t, char16_t c) { return impl::chr<char16_t, true>(t, c); }
const char16_t* Prim_WcsNChr(const char16_t* t, uint32_t n, char16_t c) { return impl::nchr<char16_t, false>(t, n, c); }
const char16_t* Prim_WcsNChrNoCase(const char16_t* t, uint32_t n, char16_t c) { return impl::nchr<char16_t, true>(t, n, c); }
const char16_t* Prim_WMemRChr(const char16_t* t, uint32_t n, char16_t c) { return impl::rchr<char16_t, false>(t, n, c); }
const char16_t* Prim_WMemRChrNoCase(const char16_t* t, uint32_t n, char16_t c) { return impl::rchr<char16_t, true>(t, n, c); }
int32_t Prim_WTextCompare(const char16_t* a, const char16_t* b, uint32_t n) { return impl::compare<char16_t, false>(a, b, n); }
int32_t Prim_WTextCompareNoCase(const char16_t* a, const char16_t* b, uint32_t n) { return impl::compare<char16_t, true>(a, b, n); }
