// Direct pixel work on sections: rectangle fills by pixel bytes or by colour,
// the alpha byte of a rectangle, and single pixels.
#include "bitmap_internal.h"
#include "pixel_formats_internal.h"

#include "vessa/core/error_internal.h"

#include "platform/errors.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vessa::imaging {

Span clipRect(const BitmapRect* rect, int32_t width, int32_t height) {
  Span s;
  if (!rect) {
    s.w = width;
    s.h = height;
    return s;
  }
  s.x = rect->x;
  s.y = rect->y;
  s.w = rect->width;
  s.h = rect->height;
  if (s.x < 0) {
    s.w += s.x;
    s.x = 0;
  }
  if (s.y < 0) {
    s.h += s.y;
    s.y = 0;
  }
  if (s.x + s.w > width) s.w = width - s.x;
  if (s.y + s.h > height) s.h = height - s.y;
  return s;
}

}  // namespace vessa::imaging

namespace {

using namespace vessa;
using namespace vessa::imaging;

// The checks every operation here starts with: a section that holds a bitmap.
bool checkSection(const BITMAP_* bmp) {
  if (bmp->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return false;
  }
  if (!bmp->bitmap) {
    err::lib(kMsgInvalidBitmap);
    return false;
  }
  return true;
}

bool inside(const BITMAP_* bmp, int32_t x, int32_t y) {
  if (x >= 0 && y >= 0 && x < bmp->width && y < bmp->height) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  err::os();
  return false;
}

uint32_t nearestOf(const BITMAP_* bmp, uint32_t rgb) {
  RGBQUAD_ table[256];
  int32_t n = 1 << bmp->bitsPerPixel;
  Bitmap_GetColorTable(bmp, table, 0, n);
  uint8_t bgr[3] = {(uint8_t)rgb, (uint8_t)(rgb >> 8), (uint8_t)(rgb >> 16)};
  return (uint32_t)Bitmap_NearestPaletteIndex(table, 0, n, bgr);
}

// Bytes [x*bpp/8 ...) of a packed row: a partial first byte, whole bytes, a partial last one.
void fillPackedRow(uint8_t* row, int64_t x, int64_t w, int32_t bpp, uint32_t index) {
  int perByte = 8 / bpp;
  uint8_t full = bpp == 1 ? (index ? 0xFF : 0x00) : bpp == 4 ? (uint8_t)(index * 17) : (uint8_t)index;
  int64_t end = x + w;
  while (x < end && x % perByte) {
    if (bpp == 1) Px<1>::set(row, x, index);
    else Px<4>::set(row, x, index);
    ++x;
  }
  int64_t wholeEnd = end - end % perByte;
  if (wholeEnd > x) {
    std::memset(row + x / perByte, full, (size_t)((wholeEnd - x) / perByte));
    x = wholeEnd;
  }
  for (; x < end; ++x) {
    if (bpp == 1) Px<1>::set(row, x, index);
    else Px<4>::set(row, x, index);
  }
}

// Colour bytes of a 32-bpp run, the alpha bytes kept: a read-modify-write of
// eight pixels a step. The count is a local so that the vector stores, which
// may alias anything, do not force it to be reloaded every step.
void fillKeepingAlpha(uint32_t* q, int64_t count, uint32_t rgb) {
  int64_t i = 0;
#ifdef __SSE2__
  const __m128i keep = _mm_set1_epi32((int)0xFF000000u), colour = _mm_set1_epi32((int)rgb);
  for (; i + 8 <= count; i += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), _mm_or_si128(_mm_and_si128(a, keep), colour));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i + 4), _mm_or_si128(_mm_and_si128(b, keep), colour));
  }
  if (i + 4 <= count) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), _mm_or_si128(_mm_and_si128(a, keep), colour));
    i += 4;
  }
#endif
  for (; i < count; ++i) q[i] = (q[i] & 0xFF000000u) | rgb;
}

void fillRows(const BITMAP_* bmp, const Span& s, uint32_t rgb, bool writeAlpha, uint8_t alpha) {
  const int32_t bpp = bmp->bitsPerPixel;
  uint32_t index = bpp <= 8 ? nearestOf(bmp, rgb) : 0;
  uint8_t b = (uint8_t)rgb, g = (uint8_t)(rgb >> 8), r = (uint8_t)(rgb >> 16);
  rgb &= 0xFFFFFF;
  // Whole-byte rows are written once and copied; a row that keeps its alpha
  // bytes, or packed rows with partial edge bytes, are written each time.
  bool copyRows = bpp >= 8 && (bpp != 32 || writeAlpha);
  const uint8_t* firstRow = nullptr;
  size_t offset = (size_t)(s.x * bpp / 8), bytes = (size_t)(s.w * bpp / 8);
  for (int64_t y = s.y; y < s.y + s.h; ++y) {
    uint8_t* p = row(bmp, y);
    if (firstRow) {
      std::memcpy(p + offset, firstRow, bytes);
      continue;
    }
    if (copyRows) firstRow = p + offset;
    switch (bpp) {
      case 32: {
        // Rows start on 4-byte boundaries.
        uint32_t* q = reinterpret_cast<uint32_t*>(p) + s.x;
        if (writeAlpha) {
          uint32_t v = rgb | ((uint32_t)alpha << 24);
          for (int64_t i = 0; i < s.w; ++i) q[i] = v;
        } else {
          fillKeepingAlpha(q, s.w, rgb);
        }
        break;
      }
      case 24: {
        // Four pixels are three 32-bit words of the repeated B, G, R pattern.
        uint8_t pattern[12] = {b, g, r, b, g, r, b, g, r, b, g, r};
        uint8_t* q = p + 3 * s.x;
        int64_t i = 0;
        for (; i + 4 <= s.w; i += 4, q += 12) std::memcpy(q, pattern, 12);
        for (; i < s.w; ++i, q += 3) std::memcpy(q, pattern, 3);
        break;
      }
      case 16: {
        uint32_t v = pack555(rgb);
        uint8_t word[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        for (int64_t i = 0; i < s.w; ++i) std::memcpy(p + 2 * (s.x + i), word, 2);
        break;
      }
      case 8:
        std::memset(p + s.x, (int)index, (size_t)s.w);
        break;
      default:
        fillPackedRow(p, s.x, s.w, bpp, index);
        break;
    }
  }
}

}  // namespace

extern "C" {

void Bitmap_FillRect(BITMAP_* bmp, uint32_t color, const BitmapRect* rect) {
  if (!checkSection(bmp)) return;
  err::clear();
  Span s = clipRect(rect, bmp->width, bmp->height);
  if (s.empty()) return;
  uint32_t rgb = ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
  fillRows(bmp, s, rgb, false, 0);
}

void Bitmap_FillRectPixel(BITMAP_* bmp, const uint8_t* pixel, const BitmapRect* rect) {
  if (!checkSection(bmp)) return;
  if (!pixel) {
    err::clear();
    return;
  }
  if (bmp->bitsPerPixel <= 16) {
    Bitmap_FillRect(bmp, ((uint32_t)pixel[0] << 16) | ((uint32_t)pixel[1] << 8) | pixel[2], rect);
    return;
  }
  err::clear();
  Span s = clipRect(rect, bmp->width, bmp->height);
  if (s.empty()) return;
  uint32_t rgb = ((uint32_t)pixel[2] << 16) | ((uint32_t)pixel[1] << 8) | pixel[0];
  fillRows(bmp, s, rgb, bmp->bitsPerPixel == 32, bmp->bitsPerPixel == 32 ? pixel[3] : 0);
}

void Bitmap_SetAlphaRect(BITMAP_* bmp, int32_t alpha, const BitmapRect* rect) {
  if (!checkSection(bmp)) return;
  if (bmp->bitsPerPixel < 25) {
    err::lib(kMsg32Only);
    return;
  }
  err::clear();
  Span s = clipRect(rect, bmp->width, bmp->height);
  if (s.empty()) return;
  uint8_t a = (uint8_t)(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha);
  for (int64_t y = s.y; y < s.y + s.h; ++y) {
    uint8_t* p = row(bmp, y) + 4 * s.x + 3;
    for (int64_t i = 0; i < s.w; ++i) p[4 * i] = a;
  }
}

uint32_t Bitmap_GetPixel(const BITMAP_* bmp, int32_t x, int32_t y) {
  if (!checkSection(bmp) || !inside(bmp, x, y)) return 0;
  const uint8_t* p = row(bmp, y);
  uint32_t rgb = 0;
  int32_t bpp = bmp->bitsPerPixel;
  if (bpp <= 8) {
    uint32_t index = bpp == 8 ? Px<8>::get(p, x) : bpp == 4 ? Px<4>::get(p, x) : Px<1>::get(p, x);
    RGBQUAD_ entry;
    Bitmap_GetColorTable(bmp, &entry, (int32_t)index, 1);
    rgb = entryColor(entry);
  } else {
    withDepth(bpp, [&]<int B>() {
      if constexpr (!Px<B>::kIndexed) rgb = Px<B>::get(p, x) & 0xFFFFFF;
    });
  }
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

void Bitmap_SetPixel(BITMAP_* bmp, int32_t x, int32_t y, uint32_t color) {
  if (!checkSection(bmp) || !inside(bmp, x, y)) return;
  uint32_t rgb = ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
  uint8_t* p = row(bmp, y);
  switch (bmp->bitsPerPixel) {
    case 32:
      p[4 * x] = (uint8_t)rgb;
      p[4 * x + 1] = (uint8_t)(rgb >> 8);
      p[4 * x + 2] = (uint8_t)(rgb >> 16);
      break;
    case 24: Px<24>::set(p, x, rgb); break;
    case 16: Px<16>::set(p, x, rgb); break;
    case 8: Px<8>::set(p, x, nearestOf(bmp, rgb)); break;
    case 4: Px<4>::set(p, x, nearestOf(bmp, rgb)); break;
    case 1: Px<1>::set(p, x, nearestOf(bmp, rgb)); break;
    default: break;
  }
}

}  // extern "C"
