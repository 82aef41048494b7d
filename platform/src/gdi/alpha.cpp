// AlphaBlend: a source rectangle, sampled to the destination's size, over the
// destination with a constant opacity or per-pixel premultiplied alpha.
#include "pixel_formats.h"

#include <algorithm>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace platform::gdi {

namespace {

// Rounded v / 255 for v up to 255 * 255.
inline uint32_t div255(uint32_t v) { return ((v + 128) + ((v + 128) >> 8)) >> 8; }

uint32_t blendPixel(uint32_t sc, uint32_t dc, uint32_t a, bool perPixel) {
  uint32_t r = 0;
  if (perPixel) {
    uint32_t sp[4];
    for (int k = 0; k < 4; ++k) sp[k] = a == 255 ? (sc >> (8 * k)) & 0xFF : div255(((sc >> (8 * k)) & 0xFF) * a);
    uint32_t keep = 255 - sp[3];
    for (int k = 0; k < 4; ++k) {
      uint32_t v = sp[k] + div255(((dc >> (8 * k)) & 0xFF) * keep);
      r |= std::min<uint32_t>(v, 255) << (8 * k);
    }
  } else {
    for (int k = 0; k < 4; ++k)
      r |= div255(((sc >> (8 * k)) & 0xFF) * a + ((dc >> (8 * k)) & 0xFF) * (255 - a)) << (8 * k);
  }
  return r;
}

// 32 bpp onto 32 bpp at the same size: four pixels at a time in 16-bit lanes.
template <bool PerPixel, bool Opaque>
void blendRow32(const uint8_t* s, uint8_t* d, int64_t n, uint32_t a) {
  int64_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128), v255 = _mm_set1_epi16(255);
  const __m128i va = _mm_set1_epi16((short)a), vna = _mm_set1_epi16((short)(255 - a));
  const __m128i v257 = _mm_set1_epi16(257);
  // ((x + 128) * 257) >> 16 is the rounded x / 255 of the scalar path.
  auto div = [&](__m128i x) { return _mm_mulhi_epu16(_mm_add_epi16(x, c128), v257); };
  auto one = [&](__m128i sv, __m128i dv) {
    if constexpr (PerPixel) {
      if constexpr (!Opaque) sv = div(_mm_mullo_epi16(sv, va));
      __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sv, 0xFF), 0xFF);
      return _mm_add_epi16(sv, div(_mm_mullo_epi16(dv, _mm_sub_epi16(v255, alpha))));
    } else {
      return div(_mm_add_epi16(_mm_mullo_epi16(sv, va), _mm_mullo_epi16(dv, vna)));
    }
  };
  for (; i + 4 <= n; i += 4) {
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i));
    __m128i lo = one(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero));
    __m128i hi = one(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) {
    uint32_t sc = Raw<32>::get(s, i), dc = Raw<32>::get(d, i);
    Raw<32>::set(d, i, blendPixel(sc, dc, a, PerPixel));
  }
}

}  // namespace

BOOL rasterBlend(Raster& dst, const Blend& b) {
  const Raster& src = *b.src;
  int64_t x0 = std::max<int64_t>(b.dx, 0), x1 = std::min<int64_t>(b.dx + b.dw, dst.width);
  int64_t y0 = std::max<int64_t>(b.dy, 0), y1 = std::min<int64_t>(b.dy + b.dh, dst.height);
  if (x1 <= x0 || y1 <= y0) return TRUE;
  int64_t n = x1 - x0;
  uint32_t a = b.fn.SourceConstantAlpha;
  bool perPixel = (b.fn.AlphaFormat & AC_SRC_ALPHA) != 0;
  if (src.bpp == 32 && dst.bpp == 32 && b.sw == b.dw && b.sh == b.dh) {
    auto rows = [&](auto kernel) {
      for (int64_t y = y0; y < y1; ++y)
        kernel(src.row((int32_t)(b.sy + y - b.dy)) + 4 * (b.sx + x0 - b.dx), dst.row((int32_t)y) + 4 * x0, n, a);
    };
    if (!perPixel) rows(blendRow32<false, false>);
    else if (a == 255) rows(blendRow32<true, true>);
    else rows(blendRow32<true, false>);
    return TRUE;
  }
  ColorMap srcMap(src, RGB(0, 0, 0), RGB(255, 255, 255));
  ColorMap dstMap(dst, RGB(0, 0, 0), RGB(255, 255, 255));
  std::vector<uint32_t> line((size_t)b.sw), s((size_t)n), d((size_t)n);
  std::vector<int64_t> columns((size_t)n);
  for (int64_t j = 0; j < n; ++j) columns[(size_t)j] = ((x0 - b.dx + j) * b.sw) / b.dw;
  // Only a 32-bpp source carries alpha; any other is opaque.
  uint32_t opaque = src.bpp == 32 ? 0 : 0xFF000000u;
  for (int64_t y = y0; y < y1; ++y) {
    int64_t sy = b.sy + ((y - b.dy) * b.sh) / b.dh;
    fetchRaw(src, sy, b.sx, b.sw, line.data());
    srcMap.toColors(line.data(), b.sw, line.data());
    for (int64_t j = 0; j < n; ++j) s[(size_t)j] = line[(size_t)columns[(size_t)j]] | opaque;
    fetchRaw(dst, y, x0, n, d.data());
    dstMap.toColors(d.data(), n, d.data());
    for (int64_t j = 0; j < n; ++j) d[(size_t)j] = blendPixel(s[(size_t)j], d[(size_t)j], a, perPixel);
    dstMap.toRaws(d.data(), n, d.data());
    storeRaw(dst, y, x0, n, d.data());
  }
  return TRUE;
}

}  // namespace platform::gdi

using namespace platform::gdi;

extern "C" {

BOOL AlphaBlend(HDC dstHandle, int x, int y, int width, int height, HDC srcHandle, int sx, int sy, int sw,
                int sh, BLENDFUNCTION fn) {
  Dc* dc = lookupDc(dstHandle);
  if (!dc) return FALSE;
  Dc* srcDc = lookupDc(srcHandle);
  if (!srcDc) return FALSE;
  if (fn.BlendOp != AC_SRC_OVER || fn.BlendFlags != 0 || (fn.AlphaFormat & ~AC_SRC_ALPHA) != 0)
    return fail(ERROR_INVALID_PARAMETER);
  if (width < 0 || height < 0 || sw < 0 || sh < 0) return fail(ERROR_INVALID_PARAMETER);
  Raster* src = srcDc->device->raster(*srcDc);
  if (!src) return fail(ERROR_INVALID_PARAMETER);
  if (sx < 0 || sy < 0 || (int64_t)sx + sw > src->width || (int64_t)sy + sh > src->height)
    return fail(ERROR_INVALID_PARAMETER);
  if (width == 0 || height == 0 || sw == 0 || sh == 0) return TRUE;
  Raster* dst = dc->device->raster(*dc);
  if (dst && dst->bits == src->bits) {
    // One surface: refuse overlapping rectangles rather than read what was just written.
    bool apart = (int64_t)x + width <= sx || (int64_t)sx + sw <= x || (int64_t)y + height <= sy ||
                 (int64_t)sy + sh <= y;
    if (!apart) return fail(ERROR_INVALID_PARAMETER);
  }
  Blend b;
  b.src = src;
  b.dx = x;
  b.dy = y;
  b.dw = width;
  b.dh = height;
  b.sx = sx;
  b.sy = sy;
  b.sw = sw;
  b.sh = sh;
  b.fn = fn;
  return dc->device->blend(*dc, b);
}

}  // extern "C"
