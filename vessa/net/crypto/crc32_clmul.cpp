// CRC-32 by carry-less multiply folding: four 128-bit lanes are folded forward
// over 64 bytes a step, then into one lane, then reduced to 32 bits with a
// Barrett step. The constants are powers of x modulo the (bit-reflected)
// polynomial. Compiled with -mpclmul -msse4.1 and only called when the
// processor has both.
#include "vessa/net/crypto/crc32.h"

#include <immintrin.h>

namespace {

// x^(8*128+32), x^(8*128-32) mod P: fold a lane across 128 bytes.
alignas(16) const uint64_t kFold8[2] = {0x1e88ef372ull, 0x14a7fe880ull};
// x^(4*128+32), x^(4*128-32) mod P: fold a lane across 64 bytes.
alignas(16) const uint64_t kFold4[2] = {0x154442bd4ull, 0x1c6e41596ull};
// x^(128+32), x^(128-32) mod P: fold a lane across 16 bytes.
alignas(16) const uint64_t kFold1[2] = {0x1751997d0ull, 0x0ccaa009eull};
// x^64 mod P: 64 bits down to 32 + 32.
alignas(16) const uint64_t kFold64[2] = {0x163cd6124ull, 0};
// The polynomial and its Barrett quotient floor(x^64 / P), reflected.
alignas(16) const uint64_t kBarrett[2] = {0x1db710641ull, 0x1f7011641ull};

inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

uint32_t Crc32_ClmulUpdate(uint32_t state, const uint8_t* p, size_t n) {
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128((int)state));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  n -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  if (n >= 128) {
    // Eight lanes while long runs last: more multiplies in flight at once.
    __m128i x5 = load(p), x6 = load(p + 16), x7 = load(p + 32), x8 = load(p + 48);
    p += 64;
    n -= 64;
    __m128i k8 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold8));
    while (n >= 128) {
      x1 = fold(x1, k8, load(p));
      x2 = fold(x2, k8, load(p + 16));
      x3 = fold(x3, k8, load(p + 32));
      x4 = fold(x4, k8, load(p + 48));
      x5 = fold(x5, k8, load(p + 64));
      x6 = fold(x6, k8, load(p + 80));
      x7 = fold(x7, k8, load(p + 96));
      x8 = fold(x8, k8, load(p + 112));
      p += 128;
      n -= 128;
    }
    x1 = fold(x1, k, x5);
    x2 = fold(x2, k, x6);
    x3 = fold(x3, k, x7);
    x4 = fold(x4, k, x8);
  }
  while (n >= 64) {
    x1 = fold(x1, k, load(p));
    x2 = fold(x2, k, load(p + 16));
    x3 = fold(x3, k, load(p + 32));
    x4 = fold(x4, k, load(p + 48));
    p += 64;
    n -= 64;
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  while (n >= 16) {
    x1 = fold(x1, k, load(p));
    p += 16;
    n -= 16;
  }
  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  // 64 bits to 32 + 32.
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), t);
  // Barrett reduction to the 32-bit register.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  t = _mm_and_si128(x1, low32);
  t = _mm_clmulepi64_si128(t, k, 0x10);
  t = _mm_and_si128(t, low32);
  t = _mm_clmulepi64_si128(t, k, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return (uint32_t)_mm_extract_epi32(x1, 1);
}
