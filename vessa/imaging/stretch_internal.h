// What the stretch copies and the alpha draws share: the drawing area, the walk
// over destination rows and columns, the area-averaging footprints, and the
// internal dispatchers that the exported operations call. Positions are 64-bit
// so that no sum of a coordinate and an extent can wrap.
#pragma once
#include "bitmap_internal.h"
#include "pixel_formats_internal.h"

#include <cstdint>

namespace vessa::imaging {

// The destination pixels a stretched draw may write: the clip (or the
// destination rectangle) moved inside the destination rectangle's top-left
// corner and cut at the limit (the destination bitmap's size).
struct Area {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

inline Area drawArea(const BitmapRect* clip, int64_t dx, int64_t dy, int64_t dw, int64_t dh, int64_t limitW,
                     int64_t limitH) {
  int64_t cx = clip ? clip->x : dx, cy = clip ? clip->y : dy;
  int64_t cw = clip ? clip->width : dw, ch = clip ? clip->height : dh;
  if (cx < 0) {
    cw += cx;
    cx = 0;
  }
  if (cy < 0) {
    ch += cy;
    cy = 0;
  }
  if (cx < dx) {
    cw -= dx - cx;
    cx = dx;
  }
  if (cy < dy) {
    ch -= dy - cy;
    cy = dy;
  }
  if (cx + cw > limitW) cw = limitW - cx;
  if (cy + ch > limitH) ch = limitH - cy;
  if (cw < 1 || ch < 1) return {};
  return {cx, cy, cx + cw, cy + ch};
}

// The destination indices [first, end) of one axis that a walk visits: index k
// (destination d + k, 0 <= k < dn) samples source s + floor(k x sn / dn); it is
// visited from the first index inside the area whose source position is not
// negative, up to the first that leaves the area or reaches the source limit.
struct Span1 {
  int64_t first = 0, end = 0;
  bool empty() const { return end <= first; }
};

// Smallest k >= 0 with floor(k x sn / dn) >= m (sn, dn >= 1; m may be large).
inline int64_t firstReaching(int64_t m, int64_t sn, int64_t dn) {
  if (m <= 0) return 0;
  if (m >= sn) return dn;  // never below dn: the positions stay under sn
  return (m * dn + sn - 1) / sn;
}

inline Span1 walkAxis(int64_t d, int64_t dn, int64_t s, int64_t sn, int64_t sourceLimit, int64_t lo, int64_t hi) {
  Span1 r;
  r.first = lo - d > 0 ? lo - d : 0;
  int64_t f = firstReaching(-s, sn, dn);
  if (f > r.first) r.first = f;
  r.end = dn;
  if (hi - d < r.end) r.end = hi - d;
  int64_t e = firstReaching(sourceLimit - s, sn, dn);
  if (e < r.end) r.end = e;
  if (r.end < r.first) r.end = r.first;
  return r;
}

// Fraction bits of the area averaging for a reduction ratio.
inline int fractionBits(int64_t ratio) {
  if (ratio <= 4) return 8;
  if (ratio <= 11) return (int)(12 - ratio);
  return 0;
}

// The area-averaging footprint of destination index k along one axis: source
// indices (relative to the source origin) with their fixed-point weights.
// first/last carry the partial edge weights (0: not used), whole the count of
// indices of full weight starting at wholeFrom.
struct Footprint {
  int64_t a = 0;          // first source index
  int64_t wholeFrom = 0;  // first index of full weight
  int64_t whole = 0;      // number of full-weight indices
  int64_t e = 0;          // last source index (weight `last`)
  int64_t first = 0, last = 0;
  int64_t total = 0;  // sum of the weights
};

// Footprint of index k: from (k x sn) / dn to ((k + 1) x sn) / dn, the end cut
// at the source limit (limit = source extent - source origin).
inline Footprint footprint(int64_t k, int64_t sn, int64_t dn, int64_t limit, int bits) {
  Footprint f;
  const int64_t one = (int64_t)1 << bits;
  int64_t p0 = k * sn, p1 = p0 + sn;
  int64_t a = p0 / dn, ra = p0 % dn, e = p1 / dn, re = p1 % dn;
  if (e >= limit) {
    e = limit;
    re = 0;
  }
  f.a = a;
  f.e = e;
  if (a == e) {
    f.wholeFrom = a;
    f.whole = 1;
    f.total = one;
    return f;
  }
  int64_t wl = ra ? ((dn - ra) << bits) / dn : 0;
  int64_t wr = re ? (re << bits) / dn : 0;
  f.first = wl;
  f.last = wr;
  f.wholeFrom = wl ? a + 1 : a;
  f.whole = wl ? e - a - 1 : e - a;
  f.total = wl + wr + f.whole * one;
  return f;
}

// The stretch families and the alpha draws. Callers guarantee positive dw, dh,
// sw, sh and sections with pixel memory; each member writes only inside the
// drawing area and never reads outside the source.
void stretchNearest(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src, int64_t sx,
                    int64_t sy, int64_t sw, int64_t sh, const BitmapRect* clip);
void stretchFiltered(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src, int64_t sx,
                     int64_t sy, int64_t sw, int64_t sh, int64_t ratio, const BitmapRect* clip);

// Same-size alpha draw of a rectangle already inside both bitmaps.
void alphaSameSize(BITMAP_* dst, int64_t dx, int64_t dy, int64_t w, int64_t h, const BITMAP_* src, int64_t sx,
                   int64_t sy, int32_t opacity);
void alphaNearest(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src, int64_t sx,
                  int64_t sy, int64_t sw, int64_t sh, int32_t opacity, const BitmapRect* clip);
void alphaFiltered(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src, int64_t sx,
                   int64_t sy, int64_t sw, int64_t sh, int32_t opacity, int64_t ratio, const BitmapRect* clip);

// The stretch copy between any two bitmaps without touching the error record
// first (a pre-shrink's failure stays recorded).
void stretchCopy(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, BITMAP_* src, int64_t sx, int64_t sy,
                 int64_t sw, int64_t sh, bool smooth);

// The larger of sw / dw and sh / dh (all positive).
inline int64_t reductionRatio(int64_t dw, int64_t dh, int64_t sw, int64_t sh) {
  int64_t rx = sw / dw, ry = sh / dh;
  return rx > ry ? rx : ry;
}

// The factor of the box shrink in front of a smooth reduction by more than 100:
// 64, or where the shrunk source or a divided extent would vanish the smaller
// reduction when it is at least 2; 0 when the averaging must do it all.
inline int64_t preShrinkFactor(const BITMAP_* src, int64_t dw, int64_t dh, int64_t sw, int64_t sh) {
  int64_t f = 64;
  if (src->width / f == 0 || src->height / f == 0 || sw / f == 0 || sh / f == 0) {
    int64_t rx = sw / dw, ry = sh / dh;
    f = rx < ry ? rx : ry;
    if (f > 64) f = 64;
  }
  if (f < 2 || src->width / f == 0 || src->height / f == 0) return 0;
  return f;
}

}  // namespace vessa::imaging
