// The AVX2 forms of the same-size draw of a 32-bpp source, eight pixels a
// step. The whole file is built for AVX2 and reached only through the forms
// alpha_draw_samesize.cpp picks when the processor has it; it uses no inline
// code shared with files built for the baseline.
#include "alpha_over32_internal.h"

#include <immintrin.h>

namespace vessa::imaging {

namespace {

// The layout of the 512-bit form in 256 bits: each pixel's lane as a word of
// blue and red and a word of green and alpha, every per-pixel factor doubled
// into both words, so that a channel never leaves its pixel's lane.
struct Consts {
  __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  __m256i alphaBits = _mm256_set1_epi32((int)0xFF000000u);
  __m256i c256 = _mm256_set1_epi16(256);
  __m256i alphaTwice = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3, -1, 7, -1,
                                        7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
  __m256i alphaTwiceHigh = _mm256_setr_epi8(-1, 3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3,
                                            -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15);
  __m256i lowTwice = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5, 8, 9,
                                      8, 9, 12, 13, 12, 13);
  __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11,
                                        4, 12, 5, 13, 6, 14, 7, 15);
  // 16384 x 65537 over the doubled na (na x 65537, exact in single precision
  // as na < 256) is the very quotient 16384 / na rounds to.
  __m256 numerator = _mm256_set1_ps(16384.0f * 65537.0f);
};

// The words back into pixels, each clamped to 255 by the pack.
inline __m256i pack(__m256i lo, __m256i hi, const Consts& k) {
  return _mm256_shuffle_epi8(_mm256_packus_epi16(lo, hi), k.interleave);
}

template <bool Opaque>
int64_t over32Rows(uint8_t* d, const uint8_t* s, int64_t n, uint32_t opacity) {
  const Consts k;
  const __m256i zero = _mm256_setzero_si256(), op1 = _mm256_set1_epi16((short)(opacity + 1));
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i sp = _mm256_loadu_si256((const __m256i*)(s + 4 * i));
    // Whole steps of clear source pixels, and of opaque ones at full opacity
    // (only there can a be 255: (op + 1) sa >> 8 < 255 below it), need no
    // look at the target.
    if (_mm256_testz_si256(sp, k.alphaBits)) continue;
    if (Opaque && _mm256_testc_si256(sp, k.alphaBits)) {
      _mm256_storeu_si256((__m256i*)(d + 4 * i), sp);
      continue;
    }
    const __m256i sa = _mm256_and_si256(sp, k.alphaBits);
    const __m256i clear = _mm256_cmpeq_epi32(sa, zero);
    const __m256i full = Opaque ? _mm256_cmpeq_epi32(sa, k.alphaBits) : zero;
    const __m256i dp = _mm256_loadu_si256((const __m256i*)(d + 4 * i));
    // a = sa (op + 1) >> 8 is the high half of (sa << 8) x (op + 1).
    const __m256i a = Opaque ? _mm256_shuffle_epi8(sp, k.alphaTwice)
                             : _mm256_mulhi_epu16(_mm256_shuffle_epi8(sp, k.alphaTwiceHigh), op1);
    const __m256i t = _mm256_mullo_epi16(_mm256_sub_epi16(k.c256, a), _mm256_shuffle_epi8(dp, k.alphaTwice));
    // Cd x t >> 8 + Cs x a in every word: (Cd << 8) x t's high half, below 255 x 256.
    const __m256i xLo = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(dp, 8), t),
                                         _mm256_mullo_epi16(_mm256_and_si256(sp, k.lowBytes), a));
    const __m256i xHi = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_andnot_si256(k.lowBytes, dp), t),
                                         _mm256_mullo_epi16(_mm256_srli_epi16(sp, 8), a));
    __m256i out;
    if (_mm256_testc_si256(dp, k.alphaBits)) {
      // Every target pixel opaque: the new alpha is 255, and the division by
      // it through R[255] = 64 is a shift by 8.
      out = _mm256_or_si256(pack(_mm256_srli_epi16(xLo, 8), _mm256_srli_epi16(xHi, 8), k), k.alphaBits);
    } else {
      const __m256i na = _mm256_add_epi16(_mm256_srli_epi16(t, 8), a);
      // floor(16384 / na) from a single-precision quotient: exact for na up to
      // 255, since no such quotient lies within a rounding step of a whole
      // number. Doubled and times 4, it fits a word for na >= 2.
      const __m256i r = _mm256_cvttps_epi32(_mm256_div_ps(k.numerator, _mm256_cvtepi32_ps(na)));
      const __m256i r4 = _mm256_slli_epi16(_mm256_shuffle_epi8(r, k.lowTwice), 2);
      __m256i vLo = _mm256_mulhi_epu16(xLo, r4), vHi = _mm256_mulhi_epu16(xHi, r4);
      // R[na] << 2 is at least 256 for na >= 2 and wraps to 0 for na of 1
      // (16384 << 2) and of 0 (no quotient): those pixels are patched.
      const __m256i tiny = _mm256_cmpeq_epi16(r4, zero);
      const bool anyTiny = _mm256_movemask_epi8(tiny) != 0;
      if (anyTiny) {
        // na of 1 divides by 1; na of 0 keeps the target's colour, below.
        vLo = _mm256_blendv_epi8(vLo, xLo, tiny);
        vHi = _mm256_blendv_epi8(vHi, xHi, tiny);
      }
      out = pack(vLo, _mm256_blend_epi16(vHi, na, 0xAA), k);
      if (anyTiny)
        out = _mm256_blendv_epi8(out, _mm256_andnot_si256(k.alphaBits, dp), _mm256_cmpeq_epi32(na, zero));
    }
    if (Opaque) out = _mm256_blendv_epi8(out, sp, full);
    out = _mm256_blendv_epi8(out, dp, clear);
    _mm256_storeu_si256((__m256i*)(d + 4 * i), out);
  }
  return i;
}

}  // namespace

// Eight 32-bpp source pixels a step onto 32-bpp pixels, the same arithmetic as
// blendAlphaReciprocal; returns how many pixels it did.
int64_t over32Avx2Row(uint8_t* d, const uint8_t* s, int64_t n, uint32_t opacity) {
  return opacity == 255 ? over32Rows<true>(d, s, n, opacity) : over32Rows<false>(d, s, n, opacity);
}

// Eight 32-bpp source pixels a step onto 24-bpp pixels, as blendAlpha24. The
// 24 destination bytes are read as 32, so the last step leaves 8 bytes' room.
int64_t over24Avx2Row(uint8_t* d, const uint8_t* s, int64_t n, uint32_t opacity) {
  const __m256i zero = _mm256_setzero_si256(), ff = _mm256_set1_epi32(0xFF), c256 = _mm256_set1_epi32(256),
                op1 = _mm256_set1_epi32((int)opacity + 1), one = _mm256_set1_epi32(1),
                shifts[3] = {_mm256_set1_epi32(0), _mm256_set1_epi32(8), _mm256_set1_epi32(16)};
  const __m256i spread = _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const __m256i widen = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128, 0, 1, 2, -128,
                                         3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
  const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128, 0, 1, 2, 4,
                                          5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  int64_t i = 0;
  for (; i + 11 <= n; i += 8) {
    __m256i sp = _mm256_loadu_si256((const __m256i*)(s + 4 * i));
    __m256i sa = _mm256_srli_epi32(sp, 24);
    __m256i clear = _mm256_cmpeq_epi32(sa, zero);
    if (_mm256_movemask_epi8(clear) == -1) continue;
    uint8_t* dp3 = d + 3 * i;
    __m256i dp = _mm256_shuffle_epi8(
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i*)dp3), spread), widen);
    __m256i a = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_add_epi32(sa, one), op1), 8);
    a = _mm256_andnot_si256(clear, a);
    __m256i na = _mm256_sub_epi32(c256, a);
    __m256i out = zero;
    for (int k = 0; k < 3; ++k) {
      __m256i cd = _mm256_and_si256(_mm256_srlv_epi32(dp, shifts[k]), ff);
      __m256i cs = _mm256_and_si256(_mm256_srlv_epi32(sp, shifts[k]), ff);
      __m256i v = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cs, a), _mm256_mullo_epi32(cd, na)), 8);
      out = _mm256_or_si256(out, _mm256_sllv_epi32(v, shifts[k]));
    }
    out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(out, narrow), join);
    _mm_storeu_si128((__m128i*)dp3, _mm256_castsi256_si128(out));
    _mm_storel_epi64((__m128i*)(dp3 + 16), _mm256_extracti128_si256(out, 1));
  }
  return i;
}

}  // namespace vessa::imaging
