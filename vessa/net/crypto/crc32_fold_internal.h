// The carry-less multiply folding steps both folding forms of CRC-32 share:
// the constants (powers of x modulo the bit-reflected polynomial) and the tail
// that folds four 128-bit lanes into one, takes the remaining 16-byte blocks
// and reduces to the 32-bit register. Everything here has internal linkage, so
// each file compiles it for its own instruction set.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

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

inline __m128i foldLane(__m128i lane, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

inline __m128i loadLane(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Four consecutive lanes folded into one, then the whole 16-byte blocks left
// at p (n bytes, a multiple of 16), then the reduction to the register.
inline uint32_t foldTail(__m128i x1, __m128i x2, __m128i x3, __m128i x4, const uint8_t* p, size_t n) {
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  x1 = foldLane(x1, k, x2);
  x1 = foldLane(x1, k, x3);
  x1 = foldLane(x1, k, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = foldLane(x1, k, loadLane(p));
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

}  // namespace
