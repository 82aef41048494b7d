// The 512-bit bounded 8-bit search, chosen at load when the processor has
// AVX-512BW; the other routines of that table are the AVX2 ones. The whole
// file is built for AVX-512 and reached only through the table prim.cpp makes
// when the processor has it; the templates it shares with the other forms are
// private to each file (prim_vec_internal.h), so none of its code serves them.
//
// A byte stops the scan when it is the character (either case for the
// case-insensitive form) or a NUL: the unsigned minimum of v ^ c and v is zero
// just there, and one test of each block finds both. The first block is read
// unaligned from the text's first byte when it stays inside that byte's page;
// after it every read is an aligned block, four at a time when the four share
// a page. An aligned block never straddles a page, so no read reaches a page
// that holds no byte of the text up to its first stop.
#include "vessa/core/prim_vec_internal.h"

#include <immintrin.h>

namespace vessa::prim {

#if VESSA_PRIM_VECTOR
namespace detail {
namespace {

template <bool NoCase> inline __m512i stopKey(__m512i v, __m512i va, __m512i vb) {
  const __m512i k = _mm512_min_epu8(_mm512_xor_si512(v, va), v);
  return NoCase ? _mm512_min_epu8(k, _mm512_xor_si512(v, vb)) : k;
}

inline uint64_t zeros(__m512i k) { return _mm512_testn_epi8_mask(k, k); }

// One read per block, shared by both uses in the key.
inline __m512i load(const char* p) {
  __m512i v = _mm512_load_si512(p);
  __asm__("" : "+v"(v));
  return v;
}
inline __m512i loadu(const char* p) {
  __m512i v = _mm512_loadu_si512(p);
  __asm__("" : "+v"(v));
  return v;
}

// The first stop (bit j of m for byte p + j); past the range it ends the
// search without a hit.
inline const char* resolve(const char* p, uint64_t m, const char* end, uint8_t a, uint8_t b) {
  const char* q = p + __builtin_ctzll(m);
  if (q >= end) return nullptr;
  const uint8_t x = (uint8_t)*q;
  return (x == a || x == b) ? q : nullptr;
}

template <bool NoCase> const char* nchr512(const char* t, uint32_t n, char c) {
  if (n == 0) return nullptr;
  const uint8_t a = (uint8_t)c, b = otherCase<char>(a, NoCase);
  const __m512i va = _mm512_set1_epi8((char)a), vb = _mm512_set1_epi8((char)b);
  const char* const end = t + n;
  const char* p;
  uint64_t m;
  if (((uintptr_t)t & 4095) <= 4096 - 64) {
    p = t;
    m = zeros(stopKey<NoCase>(loadu(t), va, vb));
  } else {
    p = (const char*)((uintptr_t)t & ~(uintptr_t)63);
    const uint32_t shift = (uint32_t)(t - p);
    m = zeros(stopKey<NoCase>(load(p), va, vb)) >> shift << shift;
  }
  if (!m) {
    // The first aligned block not wholly checked yet.
    p = (const char*)(((uintptr_t)t + 64) & ~(uintptr_t)63);
    for (;;) {
      for (; p < end && ((uintptr_t)p & 4095) <= 4096 - 256; p += 256) {
        const __m512i k0 = stopKey<NoCase>(load(p), va, vb), k1 = stopKey<NoCase>(load(p + 64), va, vb);
        const __m512i k2 = stopKey<NoCase>(load(p + 128), va, vb), k3 = stopKey<NoCase>(load(p + 192), va, vb);
        if (zeros(_mm512_min_epu8(_mm512_min_epu8(k0, k1), _mm512_min_epu8(k2, k3)))) {
          if ((m = zeros(k0))) return resolve(p, m, end, a, b);
          if ((m = zeros(k1))) return resolve(p + 64, m, end, a, b);
          if ((m = zeros(k2))) return resolve(p + 128, m, end, a, b);
          return resolve(p + 192, zeros(k3), end, a, b);
        }
      }
      if (p >= end) return nullptr;
      // A block at a page's end, one at a time.
      if ((m = zeros(stopKey<NoCase>(load(p), va, vb)))) break;
      p += 64;
    }
  }
  return resolve(p, m, end, a, b);
}

}  // namespace

const char* strNChr512(const char* t, uint32_t n, char c) { return nchr512<false>(t, n, c); }
const char* strNChrNoCase512(const char* t, uint32_t n, char c) { return nchr512<true>(t, n, c); }

}  // namespace detail
#endif

}  // namespace vessa::prim
