// The exact per-character steps of the UTF-8 <-> UTF-16 converters and the
// loops that keep output room checks off the hot path. Shared by the SSE2
// form (codepage_utf.cpp) and the AVX2 form (codepage_utf_avx2.cpp), which
// differ only in the stretch routine that moves the bulk of the text.
//
// Ill-formed input becomes U+FFFD, one per maximal ill-formed subpart, as
// Unicode recommends; a lone surrogate becomes U+FFFD (EF BF BD).
//
// Output room is checked per stretch, not per character: a UTF-8 byte never
// gives more than one UTF-16 unit and a UTF-16 unit never more than three
// UTF-8 bytes, so a stretch of input no longer than the room allows cannot
// overflow and runs without checks.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace platform::cp::utf {
// Internal linkage on purpose: the AVX2 file compiles all of this with
// -mavx2, and with shared inline copies the linker could hand that build to
// the SSE2 form, which must run on every processor.
namespace {

inline bool isCont(uint8_t b) { return (b & 0xC0) == 0x80; }

constexpr uint32_t kBad = 0xFFFFFFFF;

// One sequence at p (p < e), bounded by e, with the exact Unicode checks:
// returns the code point, or kBad having stepped over the maximal ill-formed
// subpart.
inline uint32_t decodeOne(const uint8_t*& p, const uint8_t* e) {
  uint32_t b = *p;
  if (b < 0x80) {
    ++p;
    return b;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    if (p + 1 < e && isCont(p[1])) {
      uint32_t cp = ((b & 0x1F) << 6) | (p[1] & 0x3F);
      p += 2;
      return cp;
    }
  } else if (b >= 0xE0 && b <= 0xEF) {
    uint8_t lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    if (p + 1 < e && p[1] >= lo && p[1] <= hi) {
      if (p + 2 < e && isCont(p[2])) {
        uint32_t cp = ((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        p += 3;
        return cp;
      }
      p += 2;
      return kBad;
    }
  } else if (b >= 0xF0 && b <= 0xF4) {
    uint8_t lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    if (p + 1 < e && p[1] >= lo && p[1] <= hi) {
      if (p + 2 < e && isCont(p[2])) {
        if (p + 3 < e && isCont(p[3])) {
          uint32_t cp = ((b & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
          p += 4;
          return cp;
        }
        p += 3;
        return kBad;
      }
      p += 2;
      return kBad;
    }
  }
  ++p;
  return kBad;
}

// Writes (or counts) one decoded character without checking room.
template <bool Write>
inline void emitUnchecked(uint32_t cp, char16_t* d, size_t& o, bool* invalid) {
  if (cp == kBad) {
    *invalid = true;
    cp = 0xFFFD;
  }
  if (cp >= 0x10000) {
    if (Write) {
      d[o] = (char16_t)(0xD800 | ((cp - 0x10000) >> 10));
      d[o + 1] = (char16_t)(0xDC00 | (cp & 0x3FF));
    }
    o += 2;
    return;
  }
  if (Write) d[o] = (char16_t)cp;
  ++o;
}

// One character at p (p < stop) inside a stretch: every byte up to stop + 3
// is readable and there is room for a unit per byte. One load tests a whole
// character's bytes at once (little-endian: the lead is the low byte); the
// common one-, two- and three-byte forms are tested inline, four-byte and
// ill-formed sequences take the exact path.
template <bool Write>
inline void decodeOneFast(const uint8_t*& p, const uint8_t* stop, char16_t* d, size_t& o, bool* invalid) {
  uint32_t w;
  __builtin_memcpy(&w, p, 4);
  uint32_t b = w & 0xFF;
  if (b < 0x80) {
    if (Write) d[o] = (char16_t)b;
    ++o;
    ++p;
  } else if ((w & 0xC0C0F0) == 0x8080E0) {
    uint32_t cp = ((w & 0x0F) << 12) | ((w & 0x3F00) >> 2) | ((w >> 16) & 0x3F);
    if (cp >= 0x800 && (cp & 0xF800) != 0xD800) {
      if (Write) d[o] = (char16_t)cp;
      ++o;
      p += 3;
    } else {
      emitUnchecked<Write>(decodeOne(p, stop + 3), d, o, invalid);
    }
  } else if ((w & 0xC0E0) == 0x80C0 && b >= 0xC2) {
    if (Write) d[o] = (char16_t)(((b & 0x1F) << 6) | ((w >> 8) & 0x3F));
    ++o;
    p += 2;
  } else {
    emitUnchecked<Write>(decodeOne(p, stop + 3), d, o, invalid);
  }
}

// The whole conversion around a stretch routine S: S::decodeStretch<Write>(p,
// stop, d, o, invalid) decodes the characters that start before `stop`, where
// every byte up to stop + 3 is readable and the output has room for as many
// units as there are bytes up to stop + 3.
template <bool Write, class S>
int64_t decode(const uint8_t* p, const uint8_t* e, char16_t* d, size_t cap, bool* invalid) {
  size_t o = 0;
  while (p < e) {
    const uint8_t* limit = e;
    if (Write && (size_t)(e - p) > cap - o) limit = p + (cap - o);
    if (limit - p >= 8) {
      S::template decodeStretch<Write>(p, limit - 3, d, o, invalid);
      continue;
    }
    // Near the end of the input or of the room: one checked character.
    uint32_t cp = decodeOne(p, e);
    size_t need = cp != kBad && cp >= 0x10000 ? 2 : 1;
    if (Write && cap - o < need) return -1;
    emitUnchecked<Write>(cp, d, o, invalid);
  }
  return (int64_t)o;
}

// One character at p (p < stop) inside an encoding stretch, stored as four
// bytes and counted as its own; the unit at stop is readable (a surrogate
// pair may end there) and there are four bytes of room.
template <bool Write>
inline void encodeOneFast(const char16_t*& p, const char16_t* e, char* d, size_t& o, bool* invalid) {
  uint32_t u = *p;
  if (__builtin_expect((u & 0xF800) == 0xD800, 0)) {
    ++p;
    uint32_t cp = 0xFFFD;
    size_t n = 3;
    if (u <= 0xDBFF && p < e && *p >= 0xDC00 && *p <= 0xDFFF) {
      cp = 0x10000 + ((u - 0xD800) << 10) + (*p++ - 0xDC00);
      n = 4;
    } else {
      *invalid = true;
    }
    if (Write) {
      uint32_t v = n == 4 ? (0xF0 | (cp >> 18)) | ((0x80 | ((cp >> 12) & 0x3F)) << 8) |
                                ((0x80 | ((cp >> 6) & 0x3F)) << 16) | ((0x80 | (cp & 0x3F)) << 24)
                          : 0xBDBFEFu;
      __builtin_memcpy(d + o, &v, 4);
    }
    o += n;
    return;
  }
  uint32_t n = 1 + (u >= 0x80) + (u >= 0x800);
  if (Write) {
    uint32_t one = u;
    uint32_t two = (0xC0 | (u >> 6)) | ((0x80 | (u & 0x3F)) << 8);
    uint32_t three = (0xE0 | (u >> 12)) | ((0x80 | ((u >> 6) & 0x3F)) << 8) | ((0x80 | (u & 0x3F)) << 16);
    uint32_t v = n == 1 ? one : n == 2 ? two : three;
    __builtin_memcpy(d + o, &v, 4);
  }
  o += n;
  ++p;
}

// The SSE2 stretch routines: ASCII runs 16 bytes (8 units) a step, the
// rest one character at a time. Their vector loads stay inside the input, so
// the same code runs under AddressSanitizer. The AVX2 form falls back on them
// where faults or four-byte characters come too close together for its blocks.
struct Sse2 {
  // (A branch-free form of the scalar loop was slower: each character's
  // length then waits on the load of its lead.)
  template <bool Write>
  static void decodeStretch(const uint8_t*& p, const uint8_t* stop, char16_t* d, size_t& o, bool* invalid) {
    const __m128i zero = _mm_setzero_si128();
    while (p < stop) {
      if (stop - p >= 13) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned m = (unsigned)_mm_movemask_epi8(v);
        // Sixteen bytes lie inside the stretch, so sixteen units fit even when
        // only the first k of them are kept.
        if (Write) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), _mm_unpacklo_epi8(v, zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o + 8), _mm_unpackhi_epi8(v, zero));
        }
        unsigned k = m ? (unsigned)__builtin_ctz(m) : 16;
        o += k;
        p += k;
        if (k == 16 || p >= stop) continue;
      }
      for (;;) {
        decodeOneFast<Write>(p, stop, d, o, invalid);
        if (p >= stop) return;
        if (p[0] < 0x80 && p[1] < 0x80 && stop - p >= 13) break;  // an ASCII run: the vector step again
      }
    }
  }

  template <bool Write>
  static void encodeStretch(const char16_t*& p, const char16_t* stop, const char16_t* e, char* d, size_t& o,
                            bool* invalid) {
    const __m128i high = _mm_set1_epi16((short)0xFF80);
    const __m128i zero = _mm_setzero_si128();
    while (p < stop) {
      if (stop - p >= 7) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero));
        if (Write) _mm_storel_epi64(reinterpret_cast<__m128i*>(d + o), _mm_packus_epi16(v, v));
        unsigned k = m == 0xFFFF ? 8 : (unsigned)__builtin_ctz(~m) >> 1;
        o += k;
        p += k;
        if (k == 8 || p >= stop) continue;
      }
      const char16_t* chunkEnd = stop - p > 8 ? p + 8 : stop;
      while (p < chunkEnd) encodeOneFast<Write>(p, e, d, o, invalid);
    }
  }
};

// Bytes of the character at p (p < e), stepping over it; a lone surrogate is U+FFFD.
inline size_t utf8Size(const char16_t*& p, const char16_t* e, uint32_t* cp, bool* invalid) {
  uint32_t u = *p++;
  *cp = u;
  if (u < 0x80) return 1;
  if (u < 0x800) return 2;
  if ((u & 0xF800) != 0xD800) return 3;
  if (u <= 0xDBFF && p < e && *p >= 0xDC00 && *p <= 0xDFFF) {
    *cp = 0x10000 + ((u - 0xD800) << 10) + (*p++ - 0xDC00);
    return 4;
  }
  *invalid = true;
  *cp = 0xFFFD;
  return 3;
}

// The whole conversion around S::encodeStretch<Write>(p, stop, e, d, o,
// invalid), which encodes the units that start before `stop`; the unit at
// stop is readable and the output has room for three bytes per unit up to
// stop + 1, and one byte more.
template <bool Write, class S>
int64_t encode(const char16_t* p, const char16_t* e, char* d, size_t cap, bool* invalid) {
  size_t o = 0;
  while (p < e) {
    const char16_t* limit = e;
    if (Write && (size_t)(e - p) > (cap - o - (cap > o)) / 3) limit = p + (cap - o - (cap > o)) / 3;
    if (limit - p >= 4) {
      S::template encodeStretch<Write>(p, limit - 1, e, d, o, invalid);
      continue;
    }
    uint32_t cp;
    size_t n = utf8Size(p, e, &cp, invalid);
    if (Write) {
      if (cap - o < n) return -1;
      switch (n) {
        case 1: d[o] = (char)cp; break;
        case 2:
          d[o] = (char)(0xC0 | (cp >> 6));
          d[o + 1] = (char)(0x80 | (cp & 0x3F));
          break;
        case 3:
          d[o] = (char)(0xE0 | (cp >> 12));
          d[o + 1] = (char)(0x80 | ((cp >> 6) & 0x3F));
          d[o + 2] = (char)(0x80 | (cp & 0x3F));
          break;
        default:
          d[o] = (char)(0xF0 | (cp >> 18));
          d[o + 1] = (char)(0x80 | ((cp >> 12) & 0x3F));
          d[o + 2] = (char)(0x80 | ((cp >> 6) & 0x3F));
          d[o + 3] = (char)(0x80 | (cp & 0x3F));
      }
    }
    o += n;
  }
  return (int64_t)o;
}

// A form's entry points: they write into `dst`, or measure when it is null.
template <class S>
int64_t decodeInto(const uint8_t* src, size_t n, char16_t* dst, size_t cap, bool* invalid) {
  return dst ? decode<true, S>(src, src + n, dst, cap, invalid) : decode<false, S>(src, src + n, nullptr, 0, invalid);
}

template <class S>
int64_t encodeInto(const char16_t* src, size_t n, char* dst, size_t cap, bool* invalid) {
  return dst ? encode<true, S>(src, src + n, dst, cap, invalid) : encode<false, S>(src, src + n, nullptr, 0, invalid);
}

}  // namespace
}  // namespace platform::cp::utf
