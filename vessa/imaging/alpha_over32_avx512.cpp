// The same-size draw of a 32-bpp source onto a 32-bpp target, sixteen pixels a
// step in 512-bit registers. Each pixel's 32-bit lane is taken as two 16-bit
// lanes: one holds blue and red, the other green and alpha (each set taken out
// in place by a mask or a shift), and every per-pixel factor of the rule (a, t,
// na and its reciprocal) is kept twice, once in each 16-bit half of the pixel's
// lane. A channel then stays in the lane of its own pixel: the products need
// no byte unpacks and the factors no spreading to each half, so that few
// shuffles remain beside the arithmetic. Every product of the rule is one
// instruction:
//  - (Cd x t) >> 8 is the high half of (Cd << 8) x t, with t <= 65280;
//  - Cd x t >> 8 + Cs x a stays below 255 x 256, so the sum fits 16 bits;
//  - x R[na] >> 14 is the high half of the sum x (R[na] << 2), which fits 16
//    bits for na >= 2; the result stays below 384, so the saturating pack to
//    bytes is the rule's clamp to 255.
// R[na] comes from a single-precision quotient, floor(16384 / na) exactly for
// every na up to 255. The rare steps with a pixel whose new alpha is 0 or 1 (a
// nearly transparent pixel over a nearly transparent one) patch those pixels in
// place; steps onto opaque targets, the usual picture, need no quotient, and
// steps whose source pixels are all clear or all opaque at full opacity do not
// read the target.
// GCC 12's 512-bit intrinsics start some results from a deliberately
// undefined register, which its own warnings then flag.
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "alpha_over32_internal.h"

namespace vessa::imaging {

namespace {

struct Consts {
  __m512i lowBytes = _mm512_set1_epi16(0x00FF);  // blue and red of each pixel
  __m512i alphaBits = _mm512_set1_epi32((int)0xFF000000u);
  __m512i c256 = _mm512_set1_epi16(256);
  // A pixel's alpha byte into both of its 16-bit lanes, as a or as a << 8.
  __m512i alphaTwice =
      _mm512_broadcast_i32x4(_mm_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1));
  __m512i alphaTwiceHigh =
      _mm512_broadcast_i32x4(_mm_setr_epi8(-1, 3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15));
  // After the pack of (blue, red) and (green, alpha) words: back to pixel order.
  __m512i interleave = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
  // The low word of each pixel's lane into both of its words.
  __m512i lowTwice = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13));
  // 16384 x 65537 over the doubled na (na x 65537, exact in single precision
  // as na < 256) is the very quotient 16384 / na rounds to.
  __m512 numerator = _mm512_set1_ps(16384.0f * 65537.0f);
};

// Blue and red words (lo) and green and alpha words (hi) of sixteen pixels,
// the target's scaled by 256 for the high-half multiply.
struct Split {
  __m512i lo, hi;
};
inline Split targetWords(__m512i dp, const Consts& k) {
  return {_mm512_slli_epi16(dp, 8), _mm512_andnot_si512(k.lowBytes, dp)};
}
inline Split sourceWords(__m512i sp, const Consts& k) {
  return {_mm512_and_si512(sp, k.lowBytes), _mm512_srli_epi16(sp, 8)};
}

// Cd x t >> 8 + Cs x a in every word, t and a doubled in each pixel's lane.
inline Split sums(const Split& cd, const Split& cs, __m512i t, __m512i a) {
  return {_mm512_add_epi16(_mm512_mulhi_epu16(cd.lo, t), _mm512_mullo_epi16(cs.lo, a)),
          _mm512_add_epi16(_mm512_mulhi_epu16(cd.hi, t), _mm512_mullo_epi16(cs.hi, a))};
}

// The words back into pixels, each clamped to 255 by the pack.
inline __m512i pack(const Split& v, const Consts& k) {
  return _mm512_shuffle_epi8(_mm512_packus_epi16(v.lo, v.hi), k.interleave);
}

template <bool Opaque>
int64_t over32Rows(uint8_t* d, const uint8_t* s, int64_t n, uint32_t opacity) {
  const Consts k;
  // a = sa (op + 1) >> 8 is the high half of (sa << 8) x (op + 1).
  const __m512i op1 = _mm512_set1_epi16((short)(opacity + 1));
  const __mmask32 alphaWords = 0xAAAAAAAAu;
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i sp = _mm512_loadu_si512(s + 4 * i);
    const __mmask16 clear = _mm512_testn_epi32_mask(sp, k.alphaBits);
    if (clear == 0xFFFF) continue;
    // Only at full opacity can a be 255: (op + 1) sa >> 8 < 255 below it.
    const __mmask16 full = Opaque ? _mm512_cmpge_epu32_mask(sp, k.alphaBits) : 0;
    if (Opaque && full == 0xFFFF) {
      _mm512_storeu_si512(d + 4 * i, sp);
      continue;
    }
    const __m512i dp = _mm512_loadu_si512(d + 4 * i);
    const __m512i a = Opaque ? _mm512_shuffle_epi8(sp, k.alphaTwice)
                             : _mm512_mulhi_epu16(_mm512_shuffle_epi8(sp, k.alphaTwiceHigh), op1);
    const __m512i t = _mm512_mullo_epi16(_mm512_sub_epi16(k.c256, a), _mm512_shuffle_epi8(dp, k.alphaTwice));
    const Split x = sums(targetWords(dp, k), sourceWords(sp, k), t, a);
    __m512i out;
    if (!_mm512_mask_cmplt_epu32_mask(~clear, dp, k.alphaBits)) {
      // Every target pixel opaque: the new alpha is 255 whatever a is, and
      // the division by it through R[255] = 64 is a shift by 8.
      out = _mm512_or_si512(pack({_mm512_srli_epi16(x.lo, 8), _mm512_srli_epi16(x.hi, 8)}, k), k.alphaBits);
    } else {
      const __m512i na = _mm512_add_epi16(_mm512_srli_epi16(t, 8), a);
      const __m512i r = _mm512_cvttps_epi32(_mm512_div_ps(k.numerator, _mm512_cvtepi32_ps(na)));
      const __m512i r4 = _mm512_slli_epi16(_mm512_shuffle_epi8(r, k.lowTwice), 2);
      Split v{_mm512_mulhi_epu16(x.lo, r4), _mm512_mulhi_epu16(x.hi, r4)};
      // R[na] << 2 is at least 256 for na >= 2 and wraps to 0 for na of 1
      // (16384 << 2) and of 0 (no quotient): those pixels are patched.
      const __mmask32 tiny = _mm512_testn_epi16_mask(r4, r4);
      if (tiny) {
        // na of 1 divides by 1; na of 0 keeps the target's colour, below.
        v.lo = _mm512_mask_mov_epi16(v.lo, tiny, x.lo);
        v.hi = _mm512_mask_mov_epi16(v.hi, tiny, x.hi);
      }
      v.hi = _mm512_mask_mov_epi16(v.hi, alphaWords, na);
      out = pack(v, k);
      if (tiny) out = _mm512_mask_mov_epi32(out, _mm512_cmpeq_epi32_mask(na, _mm512_setzero_si512()),
                                            _mm512_andnot_si512(k.alphaBits, dp));
    }
    if (Opaque) out = _mm512_mask_mov_epi32(out, full, _mm512_or_si512(sp, k.alphaBits));
    out = _mm512_mask_mov_epi32(out, clear, dp);
    _mm512_storeu_si512(d + 4 * i, out);
  }
  return i;
}

}  // namespace

int64_t over32Avx512Row(uint8_t* d, const uint8_t* s, int64_t n, uint32_t opacity) {
  return opacity == 255 ? over32Rows<true>(d, s, n, opacity) : over32Rows<false>(d, s, n, opacity);
}

}  // namespace vessa::imaging
