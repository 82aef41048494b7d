// The same-size draw of a 32-bpp source onto a 32-bpp target, sixteen pixels a
// step in 512-bit registers. The three colour channels of four pixels share a
// register of 16-bit lanes, so every product of the rule is one instruction:
//  - (Cd x t) >> 8 is the high half of (Cd << 8) x t, with t <= 65280;
//  - Cd x t >> 8 + Cs x a stays below 255 x 256, so the sum fits 16 bits;
//  - x R[na] >> 14 is the high half of the sum x (R[na] << 2), which fits 16
//    bits for na >= 2; the result stays below 384, so the saturating pack to
//    bytes is the rule's clamp to 255.
// R[na] comes from a single-precision quotient, floor(16384 / na) exactly for
// every na up to 255. Steps with a pixel whose new alpha is 0 or 1 (rare: a
// nearly transparent pixel over a nearly transparent one) take the plain rule,
// called out of this file: the whole file is built for AVX-512, and the rule's
// inline code built here could serve files built for the baseline;
// steps onto opaque targets, the usual picture, need no quotient at all.
// GCC 12's 512-bit intrinsics start some results from a deliberately
// undefined register, which its own warnings then flag.
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "alpha_over32.h"

namespace vessa::imaging {

namespace {

// The colour channels of sixteen pixels: ((Cd x t) >> 8 + Cs x a) x R[na] >> 14,
// clamped to 255, from each pixel's t, a and R[na] << 2 (the low 16 bits of its
// 32-bit lanes); the alpha bytes are left for the caller. With Shift, every
// na is 255 and the last step is a shift by 8.
template <bool Shift>
inline __m512i blendChannels(__m512i dp, __m512i sp, __m512i t, __m512i a, __m512i r4, __m512i spreadLo,
                                          __m512i spreadHi) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i half[2];
  for (int h = 0; h < 2; ++h) {
    const __m512i spread = h ? spreadHi : spreadLo;
    const __m512i cd = h ? _mm512_unpackhi_epi8(zero, dp) : _mm512_unpacklo_epi8(zero, dp);
    const __m512i cs = h ? _mm512_unpackhi_epi8(sp, zero) : _mm512_unpacklo_epi8(sp, zero);
    const __m512i x = _mm512_add_epi16(_mm512_mulhi_epu16(cd, _mm512_shuffle_epi8(t, spread)),
                                       _mm512_mullo_epi16(cs, _mm512_shuffle_epi8(a, spread)));
    half[h] = Shift ? _mm512_srli_epi16(x, 8) : _mm512_mulhi_epu16(x, _mm512_shuffle_epi8(r4, spread));
  }
  return _mm512_packus_epi16(half[0], half[1]);
}

template <bool Opaque>
int64_t over32Rows(uint8_t* d, const uint8_t* s, int64_t n, uint32_t opacity) {
  const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1), c255 = _mm512_set1_epi32(255),
                c256 = _mm512_set1_epi32(256), op1 = _mm512_set1_epi32((int)opacity + 1),
                opaque = _mm512_set1_epi32((int)0xFF000000u);
  const __m512 numerator = _mm512_set1_ps(16384.0f);
  // The low 16 bits of pixel k's 32-bit lane into the four 16-bit lanes of its
  // channels, for the pixels that the byte unpacks put in the low and high halves.
  const __m512i spreadLo = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5));
  const __m512i spreadHi =
      _mm512_broadcast_i32x4(_mm_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13));
  const __mmask64 alphaBytes = 0x8888888888888888ull;
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i sp = _mm512_loadu_si512(s + 4 * i);
    const __m512i sa = _mm512_srli_epi32(sp, 24);
    const __mmask16 clear = _mm512_cmpeq_epi32_mask(sa, zero);
    if (clear == 0xFFFF) continue;
    const __m512i dp = _mm512_loadu_si512(d + 4 * i);
    // sa, op + 1 and 256 - a all fit 16 bits, and so do their products: the
    // 16-bit multiply gives the 32-bit product in every lane.
    const __m512i a = Opaque ? sa : _mm512_srli_epi32(_mm512_mullo_epi16(sa, op1), 8);
    const __m512i ad = _mm512_srli_epi32(dp, 24);
    const __m512i t = _mm512_mullo_epi16(_mm512_sub_epi32(c256, a), ad);
    __m512i out;
    if (!_mm512_mask_cmpneq_epi32_mask(~clear, ad, c255)) {
      // Every target pixel opaque: the new alpha is 255 whatever a is, and
      // the division by it through R[255] = 64 is a shift by 8.
      out = _mm512_or_si512(blendChannels<true>(dp, sp, t, a, zero, spreadLo, spreadHi), opaque);
    } else {
      const __m512i na = _mm512_add_epi32(_mm512_srli_epi32(t, 8), a);
      if (_mm512_mask_cmple_epu32_mask(~clear, na, one)) {
        over32Plain(d + 4 * i, s + 4 * i, 16, opacity);
        continue;
      }
      const __m512i r = _mm512_cvttps_epi32(_mm512_div_ps(numerator, _mm512_cvtepi32_ps(na)));
      out = blendChannels<false>(dp, sp, t, a, _mm512_slli_epi32(r, 2), spreadLo, spreadHi);
      out = _mm512_mask_mov_epi8(out, alphaBytes, _mm512_slli_epi32(na, 24));
    }
    out = _mm512_mask_mov_epi32(out, _mm512_cmpeq_epi32_mask(a, c255), _mm512_or_si512(sp, opaque));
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
