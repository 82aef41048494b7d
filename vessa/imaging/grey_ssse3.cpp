// The SSSE3 form of the grey conversion of 24- and 32-bpp pixels, 16 a step.
// The whole file is built for SSSE3 and reached only where grey.cpp found the
// processor has it; everything it defines besides its two entry points is
// private to it, so none of its code serves files built for the baseline.
#include "colour_internal.h"

#include <tmmintrin.h>

namespace vessa::imaging {

namespace {

// Shuffle masks that gather one channel of 16 pixels from the 3 (24 bpp) or 4
// (32 bpp) vectors they span, and that spread 16 greys back over them.
template <int V>
struct Masks {
  int8_t gather[V][3][16];
  int8_t spread[V][16];
  constexpr Masks() : gather(), spread() {
    for (int v = 0; v < V; ++v) {
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i) {
          int at = V * i + c - 16 * v;
          gather[v][c][i] = (int8_t)(at >= 0 && at < 16 ? at : -128);
        }
      for (int j = 0; j < 16; ++j) spread[v][j] = (int8_t)(V == 4 && j % 4 == 3 ? -128 : (16 * v + j) / V);
    }
  }
};
template <int V>
constexpr Masks<V> kMasks;

inline __m128i load(const int8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// (3483 r + 11718 g + 1183 b + 8192) >> 14 of 16 pixels, exact in 32-bit lanes.
inline __m128i grey16(__m128i b, __m128i g, __m128i r) {
  const __m128i z = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  const __m128i wrg = _mm_set1_epi32((int)((kWeightGreen << 16) | kWeightRed));
  const __m128i wb = _mm_set1_epi32((int)((8192u << 16) | kWeightBlue));
  __m128i half[2];
  for (int h = 0; h < 2; ++h) {
    __m128i r16 = h ? _mm_unpackhi_epi8(r, z) : _mm_unpacklo_epi8(r, z);
    __m128i g16 = h ? _mm_unpackhi_epi8(g, z) : _mm_unpacklo_epi8(g, z);
    __m128i b16 = h ? _mm_unpackhi_epi8(b, z) : _mm_unpacklo_epi8(b, z);
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r16, g16), wrg),
                               _mm_madd_epi16(_mm_unpacklo_epi16(b16, one), wb));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r16, g16), wrg),
                               _mm_madd_epi16(_mm_unpackhi_epi16(b16, one), wb));
    half[h] = _mm_packs_epi32(_mm_srli_epi32(lo, 14), _mm_srli_epi32(hi, 14));
  }
  return _mm_packus_epi16(half[0], half[1]);
}

// Whole steps of 16 pixels; returns how many pixels were done.
template <int V, bool Replace>
int64_t greySsse3(uint8_t* src, int64_t n, uint8_t* out) {
  const Masks<V>& m = kMasks<V>;
  const __m128i alpha = _mm_set1_epi32((int)0xFF000000u);
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint8_t* p = src + i * V;
    __m128i v[V], ch[3];
    for (int k = 0; k < V; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    for (int c = 0; c < 3; ++c) {
      ch[c] = _mm_shuffle_epi8(v[0], load(m.gather[0][c]));
      for (int k = 1; k < V; ++k) ch[c] = _mm_or_si128(ch[c], _mm_shuffle_epi8(v[k], load(m.gather[k][c])));
    }
    __m128i y = grey16(ch[0], ch[1], ch[2]);
    if constexpr (Replace) {
      for (int k = 0; k < V; ++k) {
        __m128i spread = _mm_shuffle_epi8(y, load(m.spread[k]));
        if constexpr (V == 4) spread = _mm_or_si128(spread, _mm_and_si128(v[k], alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * k), spread);
      }
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), y);
    }
  }
  return i;
}

}  // namespace

int64_t greySsse3Bytes(const uint8_t* src, int step, int64_t n, uint8_t* out) {
  return step == 3 ? greySsse3<3, false>(const_cast<uint8_t*>(src), n, out)
                   : greySsse3<4, false>(const_cast<uint8_t*>(src), n, out);
}

int64_t greySsse3InPlace(uint8_t* src, int step, int64_t n) {
  return step == 3 ? greySsse3<3, true>(src, n, nullptr) : greySsse3<4, true>(src, n, nullptr);
}

}  // namespace vessa::imaging
