// A slow, plain model of the stretch copies and the stretched and same-size
// alpha draws, written pixel by pixel from their formulas in 64-bit
// arithmetic: every destination pixel is decided on its own (no running sums,
// no slices), so the fast families can be compared with it on any input.
#pragma once
#include "vessa/imaging/bitmap.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace refmodel {

struct Pic {
  const BITMAP_* b;
  std::vector<RGBQUAD_> table;
  explicit Pic(const BITMAP_* bmp) : b(bmp) {
    if (b->bitsPerPixel <= 8) {
      table.resize(1u << b->bitsPerPixel);
      Bitmap_GetColorTable(b, table.data(), 0, (int32_t)table.size());
    }
  }
  uint8_t* rowOf(int64_t y) const { return static_cast<uint8_t*>(b->bits) + (b->height - 1 - y) * (int64_t)b->stride; }
  uint32_t index(int64_t x, int64_t y) const {
    const uint8_t* r = rowOf(y);
    switch (b->bitsPerPixel) {
      case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
      case 4: return x % 2 ? r[x / 2] & 15 : r[x / 2] >> 4;
      default: return r[x];
    }
  }
  // Blue, green, red, alpha (255 where the format has none).
  void colour(int64_t x, int64_t y, int64_t c[4]) const {
    const uint8_t* r = rowOf(y);
    int bpp = b->bitsPerPixel;
    if (bpp <= 8) {
      const RGBQUAD_& q = table[index(x, y)];
      c[0] = q.blue, c[1] = q.green, c[2] = q.red, c[3] = 255;
    } else if (bpp == 16) {
      int64_t v = r[2 * x] | r[2 * x + 1] << 8;
      c[0] = (v & 31) << 3, c[1] = ((v >> 5) & 31) << 3, c[2] = ((v >> 10) & 31) << 3, c[3] = 255;
    } else {
      const uint8_t* p = r + x * (bpp / 8);
      c[0] = p[0], c[1] = p[1], c[2] = p[2], c[3] = bpp == 32 ? p[3] : 255;
    }
  }
  void setIndex(int64_t x, int64_t y, uint32_t v) const {
    uint8_t* r = rowOf(y);
    switch (b->bitsPerPixel) {
      case 1:
        if (v) r[x / 8] |= (uint8_t)(0x80 >> (x % 8));
        else r[x / 8] &= (uint8_t) ~(0x80 >> (x % 8));
        break;
      case 4: r[x / 2] = x % 2 ? (uint8_t)((r[x / 2] & 0xF0) | v) : (uint8_t)((r[x / 2] & 0x0F) | v << 4); break;
      default: r[x] = (uint8_t)v;
    }
  }
  uint32_t nearest(int64_t b0, int64_t g, int64_t r) const {
    uint8_t bgr[3] = {(uint8_t)b0, (uint8_t)g, (uint8_t)r};
    return (uint32_t)Bitmap_NearestPaletteIndex(table.data(), 0, (int32_t)table.size(), bgr);
  }
  uint8_t* at(int64_t x, int64_t y) const { return rowOf(y) + x * (b->bitsPerPixel / 8); }
};

// The pixels a stretched draw may write and the source pixel each samples.
struct Geometry {
  int64_t dx, dy, dw, dh, sx, sy, sw, sh;
  const BitmapRect* clip;
  int64_t cx0, cy0, cx1, cy1;
  bool any;
  Geometry(int64_t dx_, int64_t dy_, int64_t dw_, int64_t dh_, int64_t sx_, int64_t sy_, int64_t sw_, int64_t sh_,
           const BitmapRect* clip_, int64_t limitW, int64_t limitH)
      : dx(dx_), dy(dy_), dw(dw_), dh(dh_), sx(sx_), sy(sy_), sw(sw_), sh(sh_), clip(clip_) {
    int64_t cx = clip ? clip->x : dx, cy = clip ? clip->y : dy, cw = clip ? clip->width : dw,
            ch = clip ? clip->height : dh;
    if (cx < 0) cw += cx, cx = 0;
    if (cy < 0) ch += cy, cy = 0;
    if (cx < dx) cw -= dx - cx, cx = dx;
    if (cy < dy) ch -= dy - cy, cy = dy;
    if (cx + cw > limitW) cw = limitW - cx;
    if (cy + ch > limitH) ch = limitH - cy;
    any = cw >= 1 && ch >= 1;
    cx0 = cx, cy0 = cy, cx1 = cx + cw, cy1 = cy + ch;
  }
  // Destination (dx + i, dy + j) is visited and samples (sourceX, sourceY).
  bool visits(int64_t i, int64_t j, int64_t srcW, int64_t srcH, int64_t& sourceX, int64_t& sourceY) const {
    if (!any || i < 0 || i >= dw || j < 0 || j >= dh) return false;
    int64_t X = dx + i, Y = dy + j;
    if (X < cx0 || X >= cx1 || Y < cy0 || Y >= cy1) return false;
    sourceX = sx + i * sw / dw;
    sourceY = sy + j * sh / dh;
    return sourceX >= 0 && sourceX < srcW && sourceY >= 0 && sourceY < srcH;
  }
};

// One axis of an averaging footprint: (index, weight) pairs, relative to the
// source origin, following the weight rules literally.
inline std::vector<std::pair<int64_t, int64_t>> taps(int64_t k, int64_t sn, int64_t dn, int64_t origin,
                                                    int64_t srcSize, int bits, bool& single) {
  int64_t a = k * sn / dn, ra = k * sn % dn;
  int64_t e = (k + 1) * sn / dn, re = (k + 1) * sn % dn;
  if (origin + e >= srcSize) e = srcSize - origin, re = 0;
  std::vector<std::pair<int64_t, int64_t>> out;
  single = a == e;
  if (single) {
    out.push_back({a, 1LL << bits});
    return out;
  }
  int64_t wl = ra != 0 ? ((dn - ra) << bits) / dn : 0;
  int64_t wr = re != 0 ? (re << bits) / dn : 0;
  int64_t n = wl == 0 ? e - a : e - a - 1;
  if (wl) out.push_back({a, wl});
  for (int64_t m = 0; m < n; ++m) out.push_back({(wl ? a + 1 : a) + m, 1LL << bits});
  if (wr) out.push_back({e, wr});
  return out;
}

inline int bitsFor(int64_t ratio) { return ratio <= 4 ? 8 : ratio <= 11 ? (int)(12 - ratio) : 0; }

// The averaged B, G, R, A of destination (dx + i, dy + j) by the value rules.
inline void average(const Pic& s, const Geometry& g, int64_t i, int64_t j, int bits, int64_t out[4]) {
  bool oneCol, oneRow;
  auto cols = taps(i, g.sw, g.dw, g.sx, s.b->width, bits, oneCol);
  auto rows = taps(j, g.sh, g.dh, g.sy, s.b->height, bits, oneRow);
  int64_t c[4];
  if (oneRow && oneCol) {
    s.colour(g.sx + cols[0].first, g.sy + rows[0].first, out);
    return;
  }
  auto rowSum = [&](int64_t y, int64_t h[4], int64_t& hw) {
    h[0] = h[1] = h[2] = h[3] = 0;
    hw = 0;
    for (auto [x, w] : cols) {
      s.colour(g.sx + x, g.sy + y, c);
      for (int k = 0; k < 4; ++k) h[k] += w * c[k];
      hw += w;
    }
  };
  int64_t h[4], hw;
  if (oneRow) {
    rowSum(rows[0].first, h, hw);
    for (int k = 0; k < 4; ++k) out[k] = h[k] / hw;
  } else {
    int64_t total[4] = {}, weight = 0;
    for (auto [y, w] : rows) {
      rowSum(y, h, hw);
      for (int k = 0; k < 4; ++k) total[k] += w * h[k];
      weight += w * hw;
    }
    for (int k = 0; k < 4; ++k) out[k] = weight ? total[k] / weight : total[k];
  }
  for (int k = 0; k < 4; ++k)
    if (out[k] < 0 || out[k] > 255) out[k] = 255;
}

// Writes B, G, R, A into destination pixel (x, y) as the stretch copies do.
inline void writeCopy(const Pic& d, int64_t x, int64_t y, const int64_t c[4], bool keepAlpha, bool averaged) {
  int bpp = d.b->bitsPerPixel;
  if (bpp <= 8) {
    d.setIndex(x, y, d.nearest(c[0] & 0xFC, c[1] & 0xFC, c[2] & 0xFC));
    (void)averaged;
    return;
  }
  uint8_t* p = d.at(x, y);
  if (bpp == 16) {
    int64_t v = ((c[2] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[0] >> 3);
    p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8);
    return;
  }
  for (int k = 0; k < 3; ++k) p[k] = (uint8_t)c[k];
  if (bpp == 32) p[3] = keepAlpha ? (uint8_t)c[3] : 255;
}

inline void nearestCopy(const BITMAP_* dst, const BITMAP_* src, const Geometry& g) {
  Pic d(dst), s(src);
  int sb = src->bitsPerPixel, db = dst->bitsPerPixel;
  for (int64_t j = 0; j < g.dh; ++j)
    for (int64_t i = 0; i < g.dw; ++i) {
      int64_t X, Y;
      if (!g.visits(i, j, src->width, src->height, X, Y)) continue;
      if (sb == db && sb >= 16) {  // the pixel moves unchanged
        std::copy_n(s.at(X, Y), sb / 8, d.at(g.dx + i, g.dy + j));
        continue;
      }
      if (sb <= 8 && db <= 8) {  // keyed by the source index, searched on its full colour
        const RGBQUAD_& q = s.table[s.index(X, Y)];
        d.setIndex(g.dx + i, g.dy + j, d.nearest(q.blue, q.green, q.red));
        continue;
      }
      int64_t c[4];
      s.colour(X, Y, c);
      writeCopy(d, g.dx + i, g.dy + j, c, false, false);
    }
}

inline void filteredCopy(const BITMAP_* dst, const BITMAP_* src, const Geometry& g, int64_t ratio) {
  Pic d(dst), s(src);
  int bits = bitsFor(ratio);
  for (int64_t j = 0; j < g.dh; ++j)
    for (int64_t i = 0; i < g.dw; ++i) {
      int64_t X, Y;
      if (!g.visits(i, j, src->width, src->height, X, Y)) continue;
      int64_t c[4];
      average(s, g, i, j, bits, c);
      writeCopy(d, g.dx + i, g.dy + j, c, src->bitsPerPixel == 32, true);
    }
}

// The compositing rules onto a 24- or 32-bpp pixel p; c is B, G, R, A.
inline void composite(uint8_t* p, int dstBpp, const int64_t c[4], bool sourceAlpha, int64_t op, bool division) {
  static const auto recip = [](int64_t n) { return n ? 16384 / n : 0; };
  auto reciprocal = [&](int64_t a) {
    int64_t t = (256 - a) * p[3], na = (t >> 8) + a;
    if (na == 0) {
      p[3] = 0;
      return;
    }
    for (int k = 0; k < 3; ++k) p[k] = (uint8_t)std::min<int64_t>(255, ((((p[k] * t) >> 8) + c[k] * a) * recip(na)) >> 14);
    p[3] = (uint8_t)na;
  };
  if (dstBpp == 24) {
    if (!sourceAlpha) {
      for (int k = 0; k < 3; ++k) p[k] = (uint8_t)((c[k] * (op + 1) + p[k] * (255 - op)) >> 8);
    } else if (c[3] != 0) {
      int64_t a = ((c[3] + 1) * (op + 1)) >> 8;
      for (int k = 0; k < 3; ++k) p[k] = (uint8_t)((c[k] * a + p[k] * (256 - a)) >> 8);
    }
    return;
  }
  if (!sourceAlpha) return reciprocal(op);
  if (c[3] == 0) return;
  int64_t a = division ? c[3] * op / 255 : ((op + 1) * c[3]) >> 8;
  if (a == 255) {
    for (int k = 0; k < 3; ++k) p[k] = (uint8_t)c[k];
    p[3] = 255;
    return;
  }
  if (!division) return reciprocal(a);
  int64_t t = p[3] * (255 - a), na = (t + 127) / 255 + a;
  if (na == 0) {
    p[3] = 0;
    return;
  }
  for (int k = 0; k < 3; ++k) p[k] = (uint8_t)std::min<int64_t>(255, (p[k] * t / 255 + c[k] * a) / na);
  p[3] = (uint8_t)na;
}

inline void alphaStretch(const BITMAP_* dst, const BITMAP_* src, const Geometry& g, int64_t op, bool smooth,
                         int64_t ratio) {
  Pic d(dst), s(src);
  int db = dst->bitsPerPixel;
  if (db != 24 && db != 32) return;
  for (int64_t j = 0; j < g.dh; ++j)
    for (int64_t i = 0; i < g.dw; ++i) {
      int64_t X, Y, c[4];
      if (!g.visits(i, j, src->width, src->height, X, Y)) continue;
      if (smooth) average(s, g, i, j, bitsFor(ratio), c);
      else s.colour(X, Y, c);
      composite(d.at(g.dx + i, g.dy + j), db, c, src->bitsPerPixel == 32, op, true);
    }
}

inline void alphaSame(const BITMAP_* dst, int64_t dx, int64_t dy, int64_t w, int64_t h, const BITMAP_* src,
                      int64_t sx, int64_t sy, int64_t op) {
  Pic d(dst), s(src);
  for (int64_t j = 0; j < h; ++j)
    for (int64_t i = 0; i < w; ++i) {
      int64_t c[4];
      s.colour(sx + i, sy + j, c);
      composite(d.at(dx + i, dy + j), dst->bitsPerPixel, c, src->bitsPerPixel == 32, op, false);
    }
}

}  // namespace refmodel
