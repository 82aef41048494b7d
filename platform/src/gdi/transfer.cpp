// Blits and stretches into a raster: every transfer (BitBlt, StretchBlt, the
// DIB transfers) is one walk over the destination rectangle. A destination
// pixel is drawn only when its source sample lies inside the source surface,
// so uncovered pixels keep their values. Colours travel as 0xAARRGGBB spans;
// the raster operation is applied to the destination's raw pixel values.
#include "pixel_formats.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::gdi {

namespace {

uint32_t rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  switch (code) {
    case 0xCC: return s;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFFFF;
    case 0xF0: return p;
    case 0x55: return ~d;
    case 0x33: return ~s;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x66: return s ^ d;
    case 0x5A: return p ^ d;
    case 0xC0: return p & s;
    default: break;
  }
  uint32_t r = 0;
  for (int k = 0; k < 8; ++k)
    if ((code >> k) & 1) r |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
  return r;
}

// Which source pixels one destination index takes on one axis.
struct Axis {
  int64_t first = 0, last = 0;   // destination indices [first, last) relative to the rectangle
  std::vector<int64_t> nearest;  // source coordinate sampled by each index
  std::vector<int64_t> spanBegin, spanEnd;  // source pixels dropped into the index (AND/OR)
  std::vector<int64_t> tapBegin;            // HALFTONE footprint: first source pixel
  std::vector<int32_t> tapOffset;           // into weights, one more entry than indices
  std::vector<int64_t> weights;             // overlap of each footprint pixel, in 1/d units
  int64_t srcMin = 0, srcMax = -1;          // source range touched
  bool empty() const { return last <= first; }
};

// d, s: destination and source extents (positive); dpos, spos: positions; dlimit,
// slimit: surface sizes. `kind`: 0 nearest, 1 dropped spans, 2 area footprint.
Axis buildAxis(int64_t dpos, int64_t d, int64_t spos, int64_t s, bool mirror, int64_t dlimit, int64_t slimit,
               int kind) {
  Axis a;
  int64_t lo = std::max<int64_t>(0, -dpos), hi = std::min<int64_t>(d, dlimit - dpos);
  if (hi <= lo) return a;
  auto sample = [&](int64_t j) {
    int64_t m = mirror ? d - 1 - j : j;
    return spos + (m * s) / d;
  };
  // The samples are monotonic in j, so the indices inside the source form one
  // run: m in [mLo, mHi) samples inside [0, slimit).
  auto ceilDiv = [](int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
  // Products stay below 2^62: a bound at or beyond s already covers every m < d.
  int64_t mLo = spos >= 0 ? 0 : -spos >= s ? d : ceilDiv(-spos * d, s);
  int64_t mHi = slimit - spos <= 0 ? 0 : slimit - spos >= s ? d : ceilDiv((slimit - spos) * d, s);
  if (mirror) {
    lo = std::max(lo, d - mHi);
    hi = std::min(hi, d - mLo);
  } else {
    lo = std::max(lo, mLo);
    hi = std::min(hi, mHi);
  }
  while (lo < hi && (sample(lo) < 0 || sample(lo) >= slimit)) ++lo;
  while (hi > lo && (sample(hi - 1) < 0 || sample(hi - 1) >= slimit)) --hi;
  if (hi <= lo) return a;
  a.first = lo;
  a.last = hi;
  int64_t n = hi - lo;
  a.nearest.resize((size_t)n);
  a.srcMin = INT64_MAX;
  a.srcMax = INT64_MIN;
  if (kind == 2) a.tapOffset.reserve((size_t)n + 1);
  for (int64_t j = lo; j < hi; ++j) {
    int64_t m = mirror ? d - 1 - j : j;
    int64_t x = sample(j);
    a.nearest[(size_t)(j - lo)] = x;
    int64_t b = x, e = x + 1;
    if (kind == 1 && s > d) {
      e = std::min<int64_t>(spos + ((m + 1) * s) / d, slimit);
      if (e <= b) e = b + 1;
      a.spanBegin.push_back(b);
      a.spanEnd.push_back(e);
    } else if (kind == 1) {
      a.spanBegin.push_back(b);
      a.spanEnd.push_back(e);
    } else if (kind == 2) {
      // Footprint [m*s, (m+1)*s) against source pixel r: [r*d, (r+1)*d).
      int64_t f0 = m * s, f1 = (m + 1) * s;
      int64_t r0 = f0 / d, r1 = (f1 + d - 1) / d;
      if (spos + r0 < 0) r0 = -spos;
      if (spos + r1 > slimit) r1 = slimit - spos;
      a.tapOffset.push_back((int32_t)a.weights.size());
      a.tapBegin.push_back(spos + r0);
      for (int64_t r = r0; r < r1; ++r) a.weights.push_back(std::min(f1, (r + 1) * d) - std::max(f0, r * d));
      b = spos + r0;
      e = spos + r1;
    }
    a.srcMin = std::min(a.srcMin, b);
    a.srcMax = std::max(a.srcMax, e - 1);
  }
  if (kind == 2) a.tapOffset.push_back((int32_t)a.weights.size());
  return a;
}

bool samePalette(const Raster& a, const Raster& b) {
  if (a.bpp != b.bpp) return false;
  if (a.bpp > 8) return true;
  if (a.mono || b.mono) return a.mono && b.mono;
  return std::memcmp(a.palette, b.palette, sizeof(RGBQUAD) << a.bpp) == 0;
}

// A copy of the rows [y0, y1) of a raster, for transfers whose source and
// destination share pixel memory.
struct Snapshot {
  Raster raster;
  std::vector<uint8_t> bytes;
  int64_t y0 = 0;
};

template <class Acc>
void halftoneRow(const Axis& ax, const std::vector<uint64_t>& acc, int64_t totalY, uint32_t* out) {
  int64_t n = ax.last - ax.first;
  for (int64_t j = 0; j < n; ++j) {
    int32_t t0 = ax.tapOffset[(size_t)j], t1 = ax.tapOffset[(size_t)j + 1];
    int64_t base = ax.tapBegin[(size_t)j] - ax.srcMin;
    Acc sum[4] = {0, 0, 0, 0};
    Acc wx = 0;
    for (int32_t t = t0; t < t1; ++t) {
      Acc w = (Acc)ax.weights[(size_t)t];
      const uint64_t* p = &acc[(size_t)(base + (t - t0)) * 4];
      sum[0] += w * p[0];
      sum[1] += w * p[1];
      sum[2] += w * p[2];
      sum[3] += w * p[3];
      wx += w;
    }
    Acc total = wx * (Acc)totalY;
    uint32_t c = 0;
    if (total > 0)
      for (int k = 0; k < 4; ++k) c |= (uint32_t)((sum[k] + total / 2) / total) << (8 * k);
    out[j] = c;
  }
}

}  // namespace

void transferCoverage(const Transfer& t, int64_t dstWidth, int64_t dstHeight, Span& x, Span& y) {
  x = Span();
  y = Span();
  if (!t.src.raster || t.dw <= 0 || t.dh <= 0 || t.sw <= 0 || t.sh <= 0) return;
  // Which pixels are written depends only on where the nearest samples fall.
  Axis ax = buildAxis(t.dx, t.dw, t.sx, t.sw, t.mirrorX, dstWidth, t.src.raster->width, 0);
  Axis ay = buildAxis(t.dy, t.dh, t.sy, t.sh, t.mirrorY, dstHeight, t.src.raster->height, 0);
  if (ax.empty() || ay.empty()) return;
  x = Span{ax.first, ax.last, ax.srcMin, ax.srcMax};
  y = Span{ay.first, ay.last, ay.srcMin, ay.srcMax};
}

BOOL rasterTransfer(Raster& dst, const Dc& dc, const Transfer& t) {
  uint8_t code = (uint8_t)((t.rop >> 16) & 0xFF);
  bool needS = (((code >> 2) ^ code) & 0x33) != 0;
  bool needD = (((code >> 1) ^ code) & 0x55) != 0;
  if (t.dw <= 0 || t.dh <= 0) return TRUE;
  if (needS && (!t.src.raster || t.sw <= 0 || t.sh <= 0)) return fail(ERROR_INVALID_PARAMETER);

  ColorMap dstMap(dst, dc.textColor, t.src.bkColor);
  uint32_t mask = maskOf(dst.bpp);
  uint32_t pattern = 0;
  if (dc.brush && dc.brush->style == BS_SOLID) pattern = dstMap.toRaw(colorrefToBgra(dc.brush->color));

  if (!needS) {
    int64_t x0 = std::max<int64_t>(t.dx, 0), x1 = std::min<int64_t>(t.dx + t.dw, dst.width);
    int64_t y0 = std::max<int64_t>(t.dy, 0), y1 = std::min<int64_t>(t.dy + t.dh, dst.height);
    if (x1 <= x0 || y1 <= y0) return TRUE;
    std::vector<uint32_t> row((size_t)(x1 - x0));
    for (int64_t y = y0; y < y1; ++y) {
      if (needD) fetchRaw(dst, y, x0, x1 - x0, row.data());
      for (auto& v : row) v = rop3(code, pattern, 0, v) & mask;
      storeRaw(dst, y, x0, x1 - x0, row.data());
    }
    return TRUE;
  }

  const Raster* src = t.src.raster;
  int mode = t.mode;
  bool shrinkX = t.sw > t.dw, shrinkY = t.sh > t.dh;
  bool identity = t.sw == t.dw && t.sh == t.dh;
  if (identity || mode == COLORONCOLOR || (mode != HALFTONE && !shrinkX && !shrinkY)) mode = COLORONCOLOR;
  int kind = mode == HALFTONE ? 2 : mode == COLORONCOLOR ? 0 : 1;
  Axis ax = buildAxis(t.dx, t.dw, t.sx, t.sw, t.mirrorX, dst.width, src->width, kind);
  Axis ay = buildAxis(t.dy, t.dh, t.sy, t.sh, t.mirrorY, dst.height, src->height, kind);
  if (ax.empty() || ay.empty()) return TRUE;

  // Source and destination in one pixel memory: read from a copy of the rows used.
  Snapshot snap;
  if (src->bits == dst.bits) {
    snap.raster = *src;
    snap.y0 = ay.srcMin;
    int64_t rows = ay.srcMax - ay.srcMin + 1;
    snap.bytes.resize((size_t)(rows * src->stride));
    for (int64_t y = 0; y < rows; ++y)
      std::memcpy(&snap.bytes[(size_t)(y * src->stride)], src->row((int32_t)(ay.srcMin + y)), (size_t)src->stride);
    snap.raster.bits = snap.bytes.data();
    snap.raster.height = (int32_t)rows;
    snap.raster.topDown = true;
    src = &snap.raster;
  }
  auto srcRow = [&](int64_t y) { return y - snap.y0; };

  bool raw = mode == COLORONCOLOR && samePalette(*src, dst);
  ColorMap srcMap(*src, dc.textColor, dc.bkColor);
  int64_t n = ax.last - ax.first;
  int64_t span = ax.srcMax - ax.srcMin + 1;
  std::vector<uint32_t> line((size_t)span), out((size_t)n), dest((size_t)n);
  bool contiguous = !t.mirrorX && t.sw == t.dw;  // sources follow destinations one to one

  std::vector<uint64_t> acc;
  bool wide = false;
  if (kind == 2) {
    acc.resize((size_t)span * 4);
    wide = 255.0 * (double)t.sw * (double)t.sh >= 9.0e18;
  }

  for (int64_t i = ay.first; i < ay.last; ++i) {
    size_t ii = (size_t)(i - ay.first);
    int64_t y = t.dy + i;
    if (kind == 0) {
      int64_t sy = srcRow(ay.nearest[ii]);
      if (contiguous) {
        fetchRaw(*src, sy, ax.nearest[0], n, out.data());
        if (!raw) srcMap.toColors(out.data(), n, out.data());
      } else {
        fetchRaw(*src, sy, ax.srcMin, span, line.data());
        if (!raw) srcMap.toColors(line.data(), span, line.data());
        for (int64_t j = 0; j < n; ++j) out[(size_t)j] = line[(size_t)(ax.nearest[(size_t)j] - ax.srcMin)];
      }
    } else if (kind == 1) {
      // Dropped pixels are kept by AND (black wins) or OR (white wins).
      bool andMode = mode == BLACKONWHITE;
      int64_t y0 = ay.spanBegin[ii], y1 = ay.spanEnd[ii];
      for (int64_t sy = y0; sy < y1; ++sy) {
        fetchRaw(*src, srcRow(sy), ax.srcMin, span, line.data());
        srcMap.toColors(line.data(), span, line.data());
        for (int64_t j = 0; j < n; ++j) {
          int64_t b = ax.spanBegin[(size_t)j] - ax.srcMin, e = ax.spanEnd[(size_t)j] - ax.srcMin;
          uint32_t c = line[(size_t)b];
          for (int64_t k = b + 1; k < e; ++k) c = andMode ? (c & line[(size_t)k]) : (c | line[(size_t)k]);
          uint32_t& o = out[(size_t)j];
          o = sy == y0 ? c : andMode ? (o & c) : (o | c);
        }
      }
    } else {
      std::fill(acc.begin(), acc.end(), 0);
      int32_t t0 = ay.tapOffset[ii], t1 = ay.tapOffset[ii + 1];
      int64_t totalY = 0;
      for (int32_t tap = t0; tap < t1; ++tap) {
        uint64_t w = (uint64_t)ay.weights[(size_t)tap];
        totalY += (int64_t)w;
        fetchRaw(*src, srcRow(ay.tapBegin[ii] + (tap - t0)), ax.srcMin, span, line.data());
        srcMap.toColors(line.data(), span, line.data());
        uint64_t* a = acc.data();
        for (int64_t k = 0; k < span; ++k, a += 4) {
          uint32_t c = line[(size_t)k];
          a[0] += w * (c & 0xFF);
          a[1] += w * ((c >> 8) & 0xFF);
          a[2] += w * ((c >> 16) & 0xFF);
          a[3] += w * (c >> 24);
        }
      }
      if (wide) halftoneRow<unsigned __int128>(ax, acc, totalY, out.data());
      else halftoneRow<uint64_t>(ax, acc, totalY, out.data());
    }
    if (!raw) dstMap.toRaws(out.data(), n, out.data());
    int64_t x = t.dx + ax.first;
    if (code != 0xCC) {
      if (needD) fetchRaw(dst, y, x, n, dest.data());
      for (int64_t j = 0; j < n; ++j) out[(size_t)j] = rop3(code, pattern, out[(size_t)j], dest[(size_t)j]) & mask;
    } else if (mask != 0xFFFFFFFF) {
      for (int64_t j = 0; j < n; ++j) out[(size_t)j] &= mask;
    }
    storeRaw(dst, y, x, n, out.data());
  }
  return TRUE;
}

BOOL rasterFill(Raster& dst, const Dc& dc, const RECT& r, COLORREF color) {
  int64_t x0 = std::max<int64_t>(r.left, 0), x1 = std::min<int64_t>(r.right, dst.width);
  int64_t y0 = std::max<int64_t>(r.top, 0), y1 = std::min<int64_t>(r.bottom, dst.height);
  if (x1 <= x0 || y1 <= y0) return TRUE;
  ColorMap map(dst, dc.textColor, dc.bkColor);
  uint32_t value = map.toRaw(colorrefToBgra(color));
  int64_t n = x1 - x0;
  std::vector<uint32_t> row((size_t)n, value);
  storeRaw(dst, y0, x0, n, row.data());
  if (dst.bpp >= 8) {
    // Whole bytes: the first row is the pattern of every other.
    size_t bytes = (size_t)(n * dst.bpp / 8), offset = (size_t)(x0 * dst.bpp / 8);
    const uint8_t* first = dst.row((int32_t)y0) + offset;
    for (int64_t y = y0 + 1; y < y1; ++y) std::memcpy(dst.row((int32_t)y) + offset, first, bytes);
  } else {
    for (int64_t y = y0 + 1; y < y1; ++y) storeRaw(dst, y, x0, n, row.data());
  }
  return TRUE;
}

// The DC and the view of the caller's bits for a transfer from a DIB; null
// with the last error set for a bad DC or a DIB that cannot be read.
Dc* dibTransferTarget(HDC handle, const BITMAPINFO* info, const void* bits, UINT usage, Raster& dib) {
  Dc* dc = lookupDc(handle);
  if (!dc) return nullptr;
  if (usage != DIB_RGB_COLORS || !dibView(info, bits, dib)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return dc;
}

}  // namespace platform::gdi

using namespace platform::gdi;

namespace {

// Extents of a stretch: a negative extent mirrors and counts back from its origin.
void normalise(int64_t& pos, int64_t& extent, bool& mirror) {
  if (extent < 0) {
    pos = pos + extent + 1;
    extent = -extent;
    mirror = !mirror;
  }
}

BOOL stretchFromDc(HDC dstHandle, int x, int y, int w, int h, HDC srcHandle, int sx, int sy, int sw, int sh,
                   DWORD rop, bool stretch) {
  Dc* dc = lookupDc(dstHandle);
  if (!dc) return FALSE;
  uint8_t code = (uint8_t)((rop >> 16) & 0xFF);
  bool needS = (((code >> 2) ^ code) & 0x33) != 0;
  Transfer t;
  t.rop = rop;
  t.mode = stretch ? dc->stretchMode : COLORONCOLOR;
  t.dx = x;
  t.dy = y;
  t.dw = w;
  t.dh = h;
  t.sx = sx;
  t.sy = sy;
  t.sw = stretch ? sw : w;
  t.sh = stretch ? sh : h;
  if (!stretch && (w <= 0 || h <= 0)) return TRUE;
  normalise(t.dx, t.dw, t.mirrorX);
  normalise(t.dy, t.dh, t.mirrorY);
  normalise(t.sx, t.sw, t.mirrorX);
  normalise(t.sy, t.sh, t.mirrorY);
  if (needS) {
    Dc* src = lookupDc(srcHandle);
    if (!src) return FALSE;
    Raster* r = src->device->raster(*src);
    if (!r) return fail(ERROR_INVALID_PARAMETER);
    t.src.raster = r;
    t.src.bkColor = src->bkColor;
    if (t.sw == 0 || t.sh == 0) return fail(ERROR_INVALID_PARAMETER);
  }
  return dc->device->transfer(*dc, t);
}

}  // namespace

extern "C" {

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop) {
  return stretchFromDc(dst, x, y, width, height, src, sx, sy, width, height, rop, false);
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, int sw, int sh,
                DWORD rop) {
  return stretchFromDc(dst, x, y, width, height, src, sx, sy, sw, sh, rop, true);
}

int SetDIBitsToDevice(HDC handle, int x, int y, DWORD width, DWORD height, int sx, int sy, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  Raster dib;
  Dc* dc = dibTransferTarget(handle, info, bits, usage, dib);
  if (!dc) return 0;
  if ((int64_t)startScan >= dib.height || lines == 0) return 0;
  int64_t band = std::min<int64_t>(lines, (int64_t)dib.height - startScan);
  // The caller's bits hold scan lines startScan .. startScan + band - 1; make the
  // view cover exactly those rows so that nothing outside them is read.
  bool topDown = dib.topDown;
  dib.height = (int32_t)band;
  Transfer t;
  t.src.raster = &dib;
  t.mode = COLORONCOLOR;
  t.dx = x;
  t.dy = y;
  t.dw = t.sw = width;
  t.dh = t.sh = height;
  t.sx = sx;
  // ySrc counts from the bottom of a bottom-up DIB (its first scan line).
  t.sy = topDown ? (int64_t)sy - startScan : (int64_t)startScan + band - sy - (int64_t)height;
  if (t.dw > INT32_MAX || t.dh > INT32_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (t.dw == 0 || t.dh == 0) return (int)band;
  if (!dc->device->transfer(*dc, t)) return 0;
  return (int)band;
}

int StretchDIBits(HDC handle, int x, int y, int width, int height, int sx, int sy, int sw, int sh,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  Raster dib;
  Dc* dc = dibTransferTarget(handle, info, bits, usage, dib);
  if (!dc) return 0;
  Transfer t;
  t.src.raster = &dib;
  t.rop = rop;
  t.mode = dc->stretchMode;
  t.dx = x;
  t.dy = y;
  t.dw = width;
  t.dh = height;
  t.sx = sx;
  t.sy = sy;
  t.sw = sw;
  t.sh = sh;
  normalise(t.dx, t.dw, t.mirrorX);
  normalise(t.dy, t.dh, t.mirrorY);
  normalise(t.sx, t.sw, t.mirrorX);
  normalise(t.sy, t.sh, t.mirrorY);
  if (t.sw == 0 || t.sh == 0 || t.dw == 0 || t.dh == 0) return 0;
  // ySrc counts from the bottom of a bottom-up DIB.
  if (!dib.topDown) t.sy = (int64_t)dib.height - t.sy - t.sh;
  if (!dc->device->transfer(*dc, t)) return 0;
  return (int)std::min<int64_t>(t.sh, INT32_MAX);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto* b = new BrushObject();
  b->type = OBJ_BRUSH;
  b->color = color & 0xFFFFFF;
  return (HBRUSH)insert(b);
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
  Dc* dc = lookupDc(handle);
  if (!dc) return 0;
  auto* brush = static_cast<BrushObject*>(lookup(brushHandle, OBJ_BRUSH));
  if (!brush) return 0;
  if (!rect) return fail(ERROR_INVALID_PARAMETER);
  if (brush->style == BS_NULL) return TRUE;
  return dc->device->fill(*dc, *rect, brush->color);
}

}  // extern "C"
