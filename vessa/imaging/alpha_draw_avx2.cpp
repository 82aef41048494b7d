// The AVX2 forms of the same-size draw of a 32-bpp source, eight pixels a
// step. The whole file is built for AVX2 and reached only through the forms
// alpha_draw_samesize.cpp picks when the processor has it; it uses no inline
// code shared with files built for the baseline.
#include "alpha_over32.h"

#include <immintrin.h>

namespace vessa::imaging {

// Eight 32-bpp source pixels a step onto 32-bpp pixels, the same arithmetic as
// blendAlphaReciprocal in 32-bit lanes; returns how many pixels it did.
int64_t over32Avx2Row(uint8_t* d, const uint8_t* s, int64_t n, uint32_t opacity) {
  const __m256i zero = _mm256_setzero_si256(), ff = _mm256_set1_epi32(0xFF), c255 = _mm256_set1_epi32(255),
                c256 = _mm256_set1_epi32(256), op1 = _mm256_set1_epi32((int)opacity + 1),
                colourMask = _mm256_set1_epi32(0x00FFFFFF), opaque = _mm256_set1_epi32((int)0xFF000000u),
                shifts[3] = {_mm256_set1_epi32(0), _mm256_set1_epi32(8), _mm256_set1_epi32(16)};
  const __m256 recipNumerator = _mm256_set1_ps(16384.0f);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i sp = _mm256_loadu_si256((const __m256i*)(s + 4 * i));
    __m256i sa = _mm256_srli_epi32(sp, 24);
    __m256i clear = _mm256_cmpeq_epi32(sa, zero);
    if (_mm256_movemask_epi8(clear) == -1) continue;
    __m256i dp = _mm256_loadu_si256((const __m256i*)(d + 4 * i));
    __m256i a = _mm256_srli_epi32(_mm256_mullo_epi32(op1, sa), 8);
    __m256i full = _mm256_cmpeq_epi32(a, c255);
    __m256i out;
    if (_mm256_movemask_epi8(full) == -1) {
      out = _mm256_or_si256(sp, opaque);
    } else {
      __m256i t = _mm256_mullo_epi32(_mm256_sub_epi32(c256, a), _mm256_srli_epi32(dp, 24));
      __m256i na = _mm256_add_epi32(_mm256_srli_epi32(t, 8), a);
      // floor(16384 / na) from a single-precision quotient: exact for na up to
      // 255, since no such quotient lies within a rounding step of a whole number.
      __m256i r = _mm256_cvttps_epi32(_mm256_div_ps(recipNumerator, _mm256_cvtepi32_ps(na)));
      out = _mm256_slli_epi32(na, 24);
      for (int k = 0; k < 3; ++k) {
        __m256i cd = _mm256_and_si256(_mm256_srlv_epi32(dp, shifts[k]), ff);
        __m256i cs = _mm256_and_si256(_mm256_srlv_epi32(sp, shifts[k]), ff);
        __m256i v = _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(cd, t), 8), _mm256_mullo_epi32(cs, a));
        v = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(v, r), 14), c255);
        out = _mm256_or_si256(out, _mm256_sllv_epi32(v, shifts[k]));
      }
      out = _mm256_blendv_epi8(out, _mm256_and_si256(dp, colourMask), _mm256_cmpeq_epi32(na, zero));
      out = _mm256_blendv_epi8(out, _mm256_or_si256(sp, opaque), full);
    }
    out = _mm256_blendv_epi8(out, dp, clear);
    _mm256_storeu_si256((__m256i*)(d + 4 * i), out);
  }
  return i;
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
