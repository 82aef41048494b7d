// The vector scans and compares, written once over a register policy
// (SSE2: 16 bytes, AVX2: 32 bytes). Included by the translation units that
// compile each policy with its own instruction set.
#pragma once
#include "vessa/core/prim_internal.h"

#include <emmintrin.h>

#include <cstring>

// The vector scans read whole aligned blocks past the terminator by design,
// which AddressSanitizer reports; sanitized builds use the plain loops.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESSA_PRIM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESSA_PRIM_ASAN 1
#endif
#if defined(VESSA_PRIM_ASAN) && !defined(VESSA_FORCE_SIMD)
#define VESSA_PRIM_VECTOR 0
#else
#define VESSA_PRIM_VECTOR 1
#endif
#include <type_traits>

namespace vessa::prim::detail {
// Each translation unit keeps its own copies: the AVX2 unit compiles these
// templates with AVX2 instructions, and a shared copy could hand that code to
// the plain and SSE2 forms on a processor without them.
namespace {

template <typename T> using U = std::conditional_t<sizeof(T) == 1, uint8_t, uint16_t>;

template <typename T> inline U<T> upper(U<T> c) { return (c >= 'a' && c <= 'z') ? U<T>(c - 32) : c; }
template <typename T> inline bool isLetter(U<T> c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
template <typename T> inline U<T> otherCase(U<T> a, bool noCase) {
  return noCase && isLetter<T>(a) ? (U<T>)(a ^ 0x20) : a;
}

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
  U<T> a = (U<T>)c, b = otherCase<T>(a, NoCase);
  for (;; ++t) {
    U<T> x = (U<T>)*t;
    if (x == a || x == b) return t;
    if (!x) return nullptr;
  }
}

template <typename T, bool NoCase> const T* nchr(const T* t, uint32_t n, T c) {
  U<T> a = (U<T>)c, b = otherCase<T>(a, NoCase);
  for (uint32_t i = 0; i < n; ++i) {
    U<T> x = (U<T>)t[i];
    if (x == a || x == b) return t + i;
    if (!x) return nullptr;
  }
  return nullptr;
}

template <typename T, bool NoCase> const T* rchr(const T* t, uint32_t n, T c) {
  U<T> a = (U<T>)c, b = otherCase<T>(a, NoCase);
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

}  // namespace scalar

#if VESSA_PRIM_VECTOR
struct Sse2 {
  static constexpr uint32_t kWidth = 16;
  static constexpr uint32_t kFullMask = 0xFFFFu;
  using reg = __m128i;
  static reg load(const void* p) { return _mm_load_si128((const __m128i*)p); }
  static reg loadu(const void* p) { return _mm_loadu_si128((const __m128i*)p); }
  static reg zero() { return _mm_setzero_si128(); }
  template <typename T> static reg splat(U<T> c) {
    if constexpr (sizeof(T) == 1) return _mm_set1_epi8((char)c); else return _mm_set1_epi16((short)c);
  }
  template <typename T> static reg eq(reg a, reg b) {
    if constexpr (sizeof(T) == 1) return _mm_cmpeq_epi8(a, b); else return _mm_cmpeq_epi16(a, b);
  }
  static reg andd(reg a, reg b) { return _mm_and_si128(a, b); }
  static reg orr(reg a, reg b) { return _mm_or_si128(a, b); }
  static reg xorr(reg a, reg b) { return _mm_xor_si128(a, b); }
  static reg minu8(reg a, reg b) { return _mm_min_epu8(a, b); }
  template <typename T> static reg add(reg a, reg b) {
    if constexpr (sizeof(T) == 1) return _mm_add_epi8(a, b); else return _mm_add_epi16(a, b);
  }
  template <typename T> static reg gt(reg a, reg b) {
    if constexpr (sizeof(T) == 1) return _mm_cmpgt_epi8(a, b); else return _mm_cmpgt_epi16(a, b);
  }
  static uint32_t mask(reg a) { return (uint32_t)_mm_movemask_epi8(a); }
};
#endif

// V provides: kWidth, reg, load (aligned), loadu, zero(), splat<T>(u), eq<T>(a,b),
// andd/orr/xorr(a,b), minu8(a,b), add<T>(a,b), gt<T>(a,b) (signed), mask(a) (one
// bit per byte).
template <typename V> struct Vec {
  static constexpr uint32_t W = V::kWidth;
  using R = typename V::reg;

  static bool aligned(const void* p) { return ((uintptr_t)p & (W - 1)) == 0; }
  template <typename T> static uint32_t first(uint32_t m) { return (uint32_t)__builtin_ctz(m) / sizeof(T); }
  template <typename T> static uint32_t last(uint32_t m) { return (31u - (uint32_t)__builtin_clz(m)) / sizeof(T); }
  template <typename T> static constexpr uint32_t units() { return W / sizeof(T); }

  // The scans start with the aligned block that holds the first character and
  // drop the bits of the bytes before it: an aligned block never straddles a
  // page, so the bytes before the text are readable whenever the text is.
  static const char* down(const void* p) { return (const char*)((uintptr_t)p & ~(uintptr_t)(W - 1)); }
  static uint32_t headShift(const void* p) { return (uint32_t)((uintptr_t)p & (W - 1)); }

  template <typename T> static uint32_t len(const T* t) {
    if (sizeof(T) == 2 && ((uintptr_t)t & 1)) return scalar::len(t);
    const char* p = down(t);
    const R zero = V::zero();
    uint32_t m = V::mask(V::template eq<T>(V::load(p), zero)) >> headShift(t);
    if (m) return first<T>(m);
    // Single blocks up to a group boundary, then groups of four: a group
    // aligned to its own size never straddles a page either.
    for (;;) {
      p += W;
      if (((uintptr_t)p & (4 * W - 1)) == 0) break;
      m = V::mask(V::template eq<T>(V::load(p), zero));
      if (m) return (uint32_t)((const T*)p - t) + first<T>(m);
    }
    for (;; p += 4 * W) {
      R e0 = V::template eq<T>(V::load(p), zero), e1 = V::template eq<T>(V::load(p + W), zero);
      R e2 = V::template eq<T>(V::load(p + 2 * W), zero), e3 = V::template eq<T>(V::load(p + 3 * W), zero);
      if (!V::mask(V::orr(V::orr(e0, e1), V::orr(e2, e3)))) continue;
      const R* blocks[4] = {&e0, &e1, &e2, &e3};
      for (uint32_t k = 0; k < 4; ++k) {
        m = V::mask(*blocks[k]);
        if (m) return (uint32_t)((const T*)(p + k * W) - t) + first<T>(m);
      }
    }
  }

  template <typename T> static uint32_t nlen(const T* t, uint32_t n) {
    if (sizeof(T) == 2 && ((uintptr_t)t & 1)) return scalar::nlen(t, n);
    if (n == 0) return 0;
    const char* p = down(t);
    const R zero = V::zero();
    uint32_t m = V::mask(V::template eq<T>(V::load(p), zero)) >> headShift(t);
    uint32_t base = 0;  // units of the text before block p's first unit of interest
    uint32_t covered = (W - headShift(t)) / sizeof(T);
    for (;;) {
      if (m) {
        uint32_t at = base + first<T>(m);
        return at < n ? at : n;
      }
      if (covered >= n) return n;
      p += W;
      base = covered;
      covered += units<T>();
      m = V::mask(V::template eq<T>(V::load(p), zero));
    }
  }

  template <typename T, bool NoCase> static const T* chr(const T* t, T c) {
    if (sizeof(T) == 2 && ((uintptr_t)t & 1)) return scalar::chr<T, NoCase>(t, c);
    U<T> a = (U<T>)c, b = otherCase<T>(a, NoCase);
    const R va = V::template splat<T>(a), vb = V::template splat<T>(b), zero = V::zero();
    const char* p = down(t);
    uint32_t shift = headShift(t);
    for (;;) {
      R v = V::load(p);
      uint32_t hit = V::mask(V::orr(V::template eq<T>(v, va), V::template eq<T>(v, vb))) >> shift;
      uint32_t end = V::mask(V::template eq<T>(v, zero)) >> shift;
      if (hit | end) {
        const T* q = (const T*)(p + shift);
        if (!hit) return nullptr;
        uint32_t h = first<T>(hit);
        if (!end) return q + h;
        return h <= first<T>(end) ? q + h : nullptr;
      }
      p += W;
      shift = 0;
    }
  }

  // A byte's key is zero exactly where the scan stops: the character (either
  // case for the case-insensitive form) or a NUL. The unsigned minimum of
  // v ^ c and v is zero only when one of them is, so one test covers both.
  template <bool NoCase> static R stopKey8(R v, R va, R vb) {
    __asm__("" : "+x"(v));  // one load per block, shared by both uses
    R k = V::minu8(V::xorr(v, va), v);
    return NoCase ? V::minu8(k, V::xorr(v, vb)) : k;
  }

  template <bool NoCase> [[gnu::always_inline]] static const char* nchr8(const char* t, uint32_t n, char c) {
    if (n == 0) return nullptr;
    const uint8_t a = (uint8_t)c, b = otherCase<char>(a, NoCase);
    const R va = V::template splat<char>(a), vb = V::template splat<char>(b), zero = V::zero();
    const char* const end = t + n;
    // The first stop inside block p (bit j for byte p + j) ends the scan: a
    // hit when it lies inside the range and holds the character.
    auto resolve = [&](const char* p, uint32_t m) -> const char* {
      const char* q = p + __builtin_ctz(m);
      if (q >= end) return nullptr;
      const uint8_t x = (uint8_t)*q;
      return (x == a || x == b) ? q : nullptr;
    };
    auto stops = [&](R v) { return V::mask(V::template eq<char>(stopKey8<NoCase>(v, va, vb), zero)); };
    const char* p = down(t);
    const uint32_t shift = headShift(t);
    uint32_t m = stops(V::load(p)) >> shift << shift;
    if (m) return resolve(p, m);
    // Single blocks up to a group boundary, then groups of four aligned
    // blocks (a group never straddles a page) while whole groups fit the
    // range, then single blocks again; after a group with a stop, single
    // blocks find the first one.
    for (p += W; p < end && ((uintptr_t)p & (4 * W - 1)); p += W) {
      m = stops(V::load(p));
      if (m) return resolve(p, m);
    }
    if (p < end) {
      // The last group start that keeps a whole group inside the range.
      const char* const lastGroup = (size_t)(end - p) >= 4 * W ? end - 4 * W : p - 1;
      auto group = [&](const char* g) {
        R k0 = stopKey8<NoCase>(V::load(g), va, vb), k1 = stopKey8<NoCase>(V::load(g + W), va, vb);
        R k2 = stopKey8<NoCase>(V::load(g + 2 * W), va, vb), k3 = stopKey8<NoCase>(V::load(g + 3 * W), va, vb);
        return V::minu8(V::minu8(k0, k1), V::minu8(k2, k3));
      };
      for (bool stop = false; !stop && p <= lastGroup;) {
        // Two groups per test where both fit the range and one page: half
        // the tests and branches. One group alone at a page's end.
        for (; p + 4 * W <= lastGroup && ((uintptr_t)(p + 4 * W) & 4095); p += 8 * W) {
          stop = V::mask(V::template eq<char>(V::minu8(group(p), group(p + 4 * W)), zero)) != 0;
          if (stop) break;
        }
        if (stop || p > lastGroup) break;
        stop = V::mask(V::template eq<char>(group(p), zero)) != 0;
        if (!stop) p += 4 * W;
      }
    }
    for (; p < end; p += W) {
      m = stops(V::load(p));
      if (m) return resolve(p, m);
    }
    return nullptr;
  }

  template <typename T, bool NoCase> static const T* nchr(const T* t, uint32_t n, T c) {
    if constexpr (sizeof(T) == 1) return nchr8<NoCase>(t, n, c);
    if (sizeof(T) == 2 && ((uintptr_t)t & 1)) return scalar::nchr<T, NoCase>(t, n, c);
    if (n == 0) return nullptr;
    U<T> a = (U<T>)c, b = otherCase<T>(a, NoCase);
    const R va = V::template splat<T>(a), vb = V::template splat<T>(b), zero = V::zero();
    const char* p = down(t);
    uint32_t shift = headShift(t);
    uint32_t base = 0;
    // One block's verdict: a hit at or before the first NUL inside the range.
    auto verdict = [&](R v, uint32_t sh, uint32_t at, const T** out) {
      uint32_t hit = V::mask(V::orr(V::template eq<T>(v, va), V::template eq<T>(v, vb))) >> sh;
      uint32_t end = V::mask(V::template eq<T>(v, zero)) >> sh;
      if (!(hit | end)) return false;
      uint32_t h = hit ? first<T>(hit) : 0xFFFF, e = end ? first<T>(end) : 0xFFFF;
      *out = (h <= e && at + h < n) ? t + at + h : nullptr;
      return true;
    };
    const T* out = nullptr;
    for (;;) {
      if (verdict(V::load(p), shift, base, &out)) return out;
      base += (W - shift) / sizeof(T);
      if (base >= n) return nullptr;
      p += W;
      shift = 0;
      if (((uintptr_t)p & (4 * W - 1)) == 0) break;
    }
    // Groups of four aligned blocks, tested at once; a group never straddles a page.
    while (base + 4 * units<T>() <= n) {
      R v0 = V::load(p), v1 = V::load(p + W), v2 = V::load(p + 2 * W), v3 = V::load(p + 3 * W);
      R any = V::orr(V::orr(V::orr(V::template eq<T>(v0, va), V::template eq<T>(v0, vb)),
                            V::orr(V::template eq<T>(v1, va), V::template eq<T>(v1, vb))),
                     V::orr(V::orr(V::template eq<T>(v2, va), V::template eq<T>(v2, vb)),
                            V::orr(V::template eq<T>(v3, va), V::template eq<T>(v3, vb))));
      R ends = V::orr(V::orr(V::template eq<T>(v0, zero), V::template eq<T>(v1, zero)),
                      V::orr(V::template eq<T>(v2, zero), V::template eq<T>(v3, zero)));
      if (V::mask(V::orr(any, ends))) break;
      p += 4 * W;
      base += 4 * units<T>();
    }
    for (;;) {
      if (verdict(V::load(p), 0, base, &out)) return out;
      base += units<T>();
      if (base >= n) return nullptr;
      p += W;
    }
  }

  template <typename T, bool NoCase> static const T* rchr(const T* t, uint32_t n, T c) {
    if (sizeof(T) == 2 && ((uintptr_t)t & 1)) return scalar::rchr<T, NoCase>(t, n, c);
    U<T> a = (U<T>)c, b = otherCase<T>(a, NoCase);
    while (n && !aligned(t + n)) {
      --n;
      U<T> x = (U<T>)t[n];
      if (x == a || x == b) return t + n;
    }
    const R va = V::template splat<T>(a), vb = V::template splat<T>(b);
    while (n >= units<T>()) {
      n -= units<T>();
      R v = V::load(t + n);
      uint32_t hit = V::mask(V::orr(V::template eq<T>(v, va), V::template eq<T>(v, vb)));
      if (hit) return t + n + last<T>(hit);
    }
    return scalar::rchr<T, NoCase>(t, n, c);
  }

  // All ones in the units that are equal after upper-casing 'a'-'z'. Two units
  // fold to the same value when they are equal, or when they differ only in
  // the case bit and that bit set gives a lower-case letter.
  template <typename T, bool NoCase> static R same(R x, R y) {
    if (!NoCase) return V::template eq<T>(x, y);
    constexpr int32_t kBias = sizeof(T) == 1 ? 0x80 : 0x8000;  // 'a' to the signed minimum
    const R bit = V::template splat<T>((U<T>)0x20);
    const R lx = V::orr(x, bit);
    const R caseOnly = V::template eq<T>(lx, V::orr(y, bit));
    const R shifted = V::template add<T>(lx, V::template splat<T>((U<T>)(kBias - 'a')));
    const R letter = V::template gt<T>(V::template splat<T>((U<T>)(kBias + 26)), shifted);
    return V::orr(V::template eq<T>(x, y), V::andd(caseOnly, letter));
  }

  template <typename T, bool NoCase> static int32_t compare(const T* a, const T* b, uint32_t n) {
    constexpr uint32_t k = units<T>();
    if (n < k) {
#if VESSA_PRIM_VECTOR
      if constexpr (W == 32) {
        if (n * sizeof(T) >= 16) return Vec<Sse2>::template compare<T, NoCase>(a, b, n);
      }
#endif
      if (!NoCase) {
        // Short text: eight bytes at a time; the lowest differing byte of the
        // exclusive or is the first difference on a little-endian machine.
        uint32_t bytes = n * (uint32_t)sizeof(T), i = 0;
        for (; i + 8 <= bytes; i += 8) {
          uint64_t x, y;
          std::memcpy(&x, (const char*)a + i, 8);
          std::memcpy(&y, (const char*)b + i, 8);
          if (x != y) {
            uint32_t at = (i + (uint32_t)__builtin_ctzll(x ^ y) / 8) / sizeof(T);
            return (int32_t)(U<T>)a[at] - (int32_t)(U<T>)b[at];
          }
        }
        uint32_t from = i / sizeof(T);
        return scalar::compare<T, NoCase>(a + from, b + from, n - from);
      }
      return scalar::compare<T, NoCase>(a, b, n);
    }
    uint32_t i = 0;
    // Four blocks per test while they last: equal text is the common case.
    for (; i + 4 * k <= n; i += 4 * k) {
      R e0 = same<T, NoCase>(V::loadu(a + i), V::loadu(b + i));
      R e1 = same<T, NoCase>(V::loadu(a + i + k), V::loadu(b + i + k));
      R e2 = same<T, NoCase>(V::loadu(a + i + 2 * k), V::loadu(b + i + 2 * k));
      R e3 = same<T, NoCase>(V::loadu(a + i + 3 * k), V::loadu(b + i + 3 * k));
      if ((V::mask(V::andd(V::andd(e0, e1), V::andd(e2, e3))) & V::kFullMask) != V::kFullMask) break;
    }
    if (i >= n) return 0;
    // Whole blocks, then one last block that overlaps the previous one: the
    // first difference inside it is the first overall, the rest being equal.
    for (;;) {
      if (i + k > n) i = n - k;
      uint32_t diff = ~V::mask(same<T, NoCase>(V::loadu(a + i), V::loadu(b + i))) & V::kFullMask;
      if (diff) {
        uint32_t j = i + first<T>(diff);
        U<T> p = (U<T>)a[j], q = (U<T>)b[j];
        if (NoCase) {
          p = upper<T>(p);
          q = upper<T>(q);
        }
        return (int32_t)p - (int32_t)q;
      }
      i += k;
      if (i >= n) return 0;
    }
  }

  static int32_t memCompare(const void* a, const void* b, uint32_t n) {
    return compare<char, false>(static_cast<const char*>(a), static_cast<const char*>(b), n);
  }
};

}  // namespace
}  // namespace vessa::prim::detail

// The full set of routines of one vector width, as a table.
#define VESSA_PRIM_VEC_FORMS(VecT, copyFn, setFn)                                                         \
  {VecT::len<char>, VecT::nlen<char>, VecT::chr<char, false>, VecT::chr<char, true>,                      \
   VecT::nchr<char, false>, VecT::nchr<char, true>, VecT::rchr<char, false>, VecT::rchr<char, true>,      \
   VecT::compare<char, false>, VecT::compare<char, true>, VecT::len<char16_t>, VecT::nlen<char16_t>,      \
   VecT::chr<char16_t, false>, VecT::chr<char16_t, true>, VecT::nchr<char16_t, false>,                    \
   VecT::nchr<char16_t, true>, VecT::rchr<char16_t, false>, VecT::rchr<char16_t, true>,                   \
   VecT::compare<char16_t, false>, VecT::compare<char16_t, true>, copyFn, setFn, VecT::memCompare}
