// The two walks of the stretched drawing, written once and instantiated per
// pixel-format pair by the stretch copies and the alpha draws: nearest
// sampling hands each visited destination pixel its source pixel, area
// averaging hands it the weighted mean of its source footprint.
#pragma once
#include "geometry_internal.h"
#include "stretch_internal.h"

#include <cstring>
#include <type_traits>

namespace vessa::imaging {

// Columns are handled in slices so that their source positions and footprints
// live on the stack.
inline constexpr int64_t kSlice = 256;

// op(destRow, destX, sourceRow, sourceX) for every visited pixel.
template <class Op>
void walkNearest(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src, int64_t sx,
                 int64_t sy, int64_t sw, int64_t sh, const BitmapRect* clip, Op& op) {
  Area area = drawArea(clip, dx, dy, dw, dh, dst->width, dst->height);
  if (area.empty()) return;
  Span1 cols = walkAxis(dx, dw, sx, sw, src->width, area.x0, area.x1);
  Span1 rows = walkAxis(dy, dh, sy, sh, src->height, area.y0, area.y1);
  if (cols.empty() || rows.empty()) return;
  int64_t xs[kSlice];
  for (int64_t c0 = cols.first; c0 < cols.end; c0 += kSlice) {
    const int64_t n = cols.end - c0 < kSlice ? cols.end - c0 : kSlice;
    for (int64_t k = 0; k < n; ++k) xs[k] = sx + (c0 + k) * sw / dw;
    // Rows advance by whole part and remainder of sh / dh.
    const int64_t step = sh / dh, stepRem = sh % dh;
    int64_t q = rows.first * sh / dh, r = rows.first * sh % dh;
    for (int64_t j = rows.first; j < rows.end; ++j) {
      op.row(row(dst, dy + j), dx + c0, row(src, sy + q), xs, n);
      q += step;
      r += stepRem;
      if (r >= dh) {
        r -= dh;
        ++q;
      }
    }
  }
}

// Channel sums of a source pixel run, 64-bit so that no ratio can wrap them.
struct Sum4 {
  int64_t b = 0, g = 0, r = 0, a = 0;
};

template <int S>
inline void addPixel(Sum4& s, const uint8_t* row, int64_t x, int64_t weight, const uint32_t* palette) {
  uint32_t c = colourAt<S>(row, x, palette);
  s.b += weight * (c & 0xFF);
  s.g += weight * ((c >> 8) & 0xFF);
  s.r += weight * ((c >> 16) & 0xFF);
  if constexpr (S == 32) s.a += weight * (c >> 24);
}

// Weighted channel sum of one source row over a column footprint.
template <int S>
inline Sum4 rowSum(const uint8_t* row, int64_t sx, const Footprint& f, int64_t one, const uint32_t* palette) {
  Sum4 s;
  if (f.first) addPixel<S>(s, row, sx + f.a, f.first, palette);
  if (f.whole) {
    Sum4 w;
    const int64_t from = sx + f.wholeFrom, to = from + f.whole;
    if constexpr (S == 24) {
      const uint8_t* p = row + 3 * from;
      for (int64_t x = from; x < to; ++x, p += 3) {
        w.b += p[0];
        w.g += p[1];
        w.r += p[2];
      }
    } else if constexpr (S == 32) {
      const uint8_t* p = row + 4 * from;
      for (int64_t x = from; x < to; ++x, p += 4) {
        w.b += p[0];
        w.g += p[1];
        w.r += p[2];
        w.a += p[3];
      }
    } else {
      for (int64_t x = from; x < to; ++x) addPixel<S>(w, row, x, 1, palette);
    }
    s.b += w.b * one;
    s.g += w.g * one;
    s.r += w.r * one;
    s.a += w.a * one;
  }
  if (f.last) addPixel<S>(s, row, sx + f.e, f.last, palette);
  return s;
}

inline int64_t channelOf(int64_t total, int64_t weight) {
  int64_t v = weight ? total / weight : total;
  return v < 0 || v > 255 ? 255 : v;
}

// out.put(destRow, destX, 0xAARRGGBB mean) for every visited pixel; the alpha
// byte is the mean alpha of a 32-bpp source and 255 for any other.
template <int S, class Out>
void walkFiltered(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src, int64_t sx,
                  int64_t sy, int64_t sw, int64_t sh, int64_t ratio, const BitmapRect* clip, Out& out) {
  Area area = drawArea(clip, dx, dy, dw, dh, dst->width, dst->height);
  if (area.empty()) return;
  Span1 cols = walkAxis(dx, dw, sx, sw, src->width, area.x0, area.x1);
  Span1 rows = walkAxis(dy, dh, sy, sh, src->height, area.y0, area.y1);
  if (cols.empty() || rows.empty()) return;
  uint32_t palette[256];
  if constexpr (Px<S>::kIndexed) paletteColours(src, palette);
  const int bits = fractionBits(ratio);
  const int64_t one = (int64_t)1 << bits;
  const int64_t limitX = (int64_t)src->width - sx, limitY = (int64_t)src->height - sy;
  Footprint fx[kSlice];
  Sum4 acc[kSlice];
  for (int64_t c0 = cols.first; c0 < cols.end; c0 += kSlice) {
    const int64_t n = cols.end - c0 < kSlice ? cols.end - c0 : kSlice;
    for (int64_t k = 0; k < n; ++k) fx[k] = footprint(c0 + k, sw, dw, limitX, bits);
    for (int64_t j = rows.first; j < rows.end; ++j) {
      const Footprint fy = footprint(j, sh, dh, limitY, bits);
      for (int64_t k = 0; k < n; ++k) acc[k] = Sum4{};
      auto addRow = [&](int64_t y, int64_t weight) {
        const uint8_t* s = row(src, sy + y);
        for (int64_t k = 0; k < n; ++k) {
          Sum4 h = rowSum<S>(s, sx, fx[k], one, palette);
          acc[k].b += weight * h.b;
          acc[k].g += weight * h.g;
          acc[k].r += weight * h.r;
          acc[k].a += weight * h.a;
        }
      };
      if (fy.first) addRow(fy.a, fy.first);
      for (int64_t i = 0; i < fy.whole; ++i) addRow(fy.wholeFrom + i, one);
      if (fy.last) addRow(fy.e, fy.last);
      uint8_t* d = row(dst, dy + j);
      for (int64_t k = 0; k < n; ++k) {
        const int64_t weight = fy.total * fx[k].total;
        uint32_t c = (uint32_t)channelOf(acc[k].b, weight) | (uint32_t)channelOf(acc[k].g, weight) << 8 |
                     (uint32_t)channelOf(acc[k].r, weight) << 16;
        if constexpr (S == 32) c |= (uint32_t)channelOf(acc[k].a, weight) << 24;
        else c |= 0xFF000000u;
        out.put(d, dx + c0 + k, c);
      }
    }
  }
}

// The way into a destination with a colour table: a colour by its 6-6-6 cell
// through the 1 MiB cache, a source index by the index (each searched once).
struct PaletteTarget {
  int32_t count;
  RGBQUAD_ table[256] = {};
  uint32_t byIndex[256];
  NearestCache cache;

  explicit PaletteTarget(const BITMAP_* dst) : count(1 << dst->bitsPerPixel), cache(table, count) {
    Bitmap_GetColorTable(dst, table, 0, count);
    std::memset(byIndex, 0xFF, sizeof byIndex);
  }
  PaletteTarget(const PaletteTarget&) = delete;
  PaletteTarget& operator=(const PaletteTarget&) = delete;
  uint32_t colour(uint32_t c) { return cache.index(c & 0xFFFFFF); }
  uint32_t index(uint32_t i, const uint32_t* palette) {
    uint32_t& v = byIndex[i];
    if (v == 0xFFFFFFFFu) {
      uint32_t c = palette[i];
      uint8_t bgr[3] = {(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16)};
      v = (uint32_t)Bitmap_NearestPaletteIndex(table, 0, count, bgr);
    }
    return v;
  }
};

// What a writer of destination format D keeps: the palette way for paletted
// destinations, nothing for the others.
struct NoTarget {
  explicit NoTarget(const BITMAP_*) {}
};
template <int D>
using TargetOf = std::conditional_t<Px<D>::kIndexed, PaletteTarget, NoTarget>;

}  // namespace vessa::imaging
