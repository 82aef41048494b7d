// Resize of a whole section to a new size (and depth), by nearest sampling or
// by area averaging, and the two scalers it stands on, which also draw the
// fit-resize. One loop per method over the format policies, instantiated per
// pair of depths.
#include "geometry_internal.h"

#include "vessa/core/error_internal.h"

#include <cstring>

namespace vessa::imaging {
namespace {

// The destination columns (or rows) of a rectangle that lie inside the bitmap.
struct Visible {
  int64_t first, end;  // indices into the rectangle, [first, end)
  bool empty() const { return end <= first; }
};

Visible visible(int64_t at, int64_t extent, int64_t limit) {
  Visible v{at < 0 ? -at : 0, extent};
  if (at + v.end > limit) v.end = limit - at;
  return v;
}

template <int S, int D>
void nearestRows(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dh, const BITMAP_* src, const Visible& cols,
                 const Visible& rows, const int64_t* xs) {
  uint32_t palette[256];
  if constexpr (Px<S>::kIndexed) paletteColours(src, palette);
  if constexpr (S == D && S >= 24) {
    // Same whole-byte format: straight copies from byte offsets made once
    // (a row's bytes fit in 31 bits).
    constexpr int64_t B = S / 8;
    const int64_t n = cols.end - cols.first;
    Work<uint32_t> offsets((uint64_t)n);
    if (offsets) {
      for (int64_t i = 0; i < n; ++i) offsets[(uint64_t)i] = (uint32_t)(xs[cols.first + i] * B);
      const uint32_t* off = offsets.get();
      for (int64_t j = rows.first; j < rows.end; ++j) {
        const uint8_t* s = row(src, j * src->height / dh);
        uint8_t* out = row(dst, dy + j) + (dx + cols.first) * B;
        for (int64_t i = 0; i < n; ++i) std::memcpy(out + i * B, s + off[i], B);
      }
      return;
    }
  }
  for (int64_t j = rows.first; j < rows.end; ++j) {
    const uint8_t* s = row(src, j * src->height / dh);
    uint8_t* d = row(dst, dy + j);
    for (int64_t i = cols.first; i < cols.end; ++i) putSampled<S, D>(d, dx + i, s, xs[i], palette);
  }
}

// Which pairs the scalers write: an index destination only from an index
// source of at most its depth; any colour destination.
bool writable(int32_t s, int32_t d) { return d >= 16 || (s <= 8 && s <= d); }

// One destination index along an axis: `count` source indices from `first`
// with their weights (at `weights` in the axis's weight table).
struct Tap {
  int64_t first;
  uint32_t count;
  uint32_t total;
  uint64_t weights;
};

// The weighted walk along one axis of n source pixels onto d destination
// pixels: destination i starts at i x n / d (whole part and remainder over d)
// and ends where i + 1 starts. Partial pixels at both ends weigh their covered
// share in p fraction bits; a share that truncates to 0 makes the first pixel
// whole and drops the last. Inside one source pixel: that pixel alone.
bool buildAxis(Work<Tap>& taps, Work<uint32_t>& weights, int64_t n, int64_t d, const Visible& v, int p) {
  if (!taps || !weights) return false;
  const uint32_t one = 1u << p;
  uint64_t w = 0;
  for (int64_t i = v.first; i < v.end; ++i) {
    int64_t pos = i * n;
    int64_t a0 = pos / d, e0 = pos % d;
    int64_t t = n + e0, cnt = t / d, e1 = t % d;
    Tap& tap = taps[i - v.first];
    tap.first = a0;
    tap.weights = w;
    if (cnt == 0) {
      weights[w++] = one;
      tap.count = 1;
      tap.total = one;
      continue;
    }
    uint32_t wt = e0 ? (uint32_t)(((d - e0) << p) / d) : 0;
    uint32_t wb = e1 ? (uint32_t)((e1 << p) / d) : 0;
    uint32_t total = 0, count = 0;
    if (wt) {
      weights[w++] = wt;
      total += wt;
      ++count;
    }
    for (int64_t k = wt ? 1 : 0; k < cnt; ++k, ++count) {
      weights[w++] = one;
      total += one;
    }
    if (wb) {
      weights[w++] = wb;
      total += wb;
      ++count;
    }
    tap.count = count;
    tap.total = total;
  }
  return true;
}

struct Acc {
  uint64_t b, g, r, a;
};

// Channels that enter the means: bytes, a 16-bpp pixel's 5-bit fields.
template <int S>
inline uint32_t channels(const uint8_t* s, int64_t x, const uint32_t* palette) {
  uint32_t v = colourAt<S>(s, x, palette);
  if constexpr (S == 16) return (v >> 3) & 0x1F1F1F;
  else return v;
}

inline uint32_t clamp255(uint64_t v) { return v > 255 ? 255 : (uint32_t)v; }

template <int S, int D>
inline void putSmooth(uint8_t* d, int64_t x, uint64_t b, uint64_t g, uint64_t r, uint64_t a) {
  if constexpr (S == 16) {
    if constexpr (D == 16) {
      uint32_t v = (uint32_t)(b > 31 ? 31 : b) | (uint32_t)(g > 31 ? 31 : g) << 5 | (uint32_t)(r > 31 ? 31 : r) << 10;
      d[2 * x] = (uint8_t)v;
      d[2 * x + 1] = (uint8_t)(v >> 8);
    } else {
      auto widen = [](uint64_t c) { return c >= 32 ? 255u : (uint32_t)c * 8; };
      Px<D>::set(d, x, 0xFF000000u | widen(b) | widen(g) << 8 | widen(r) << 16);
    }
  } else if constexpr (S == 32 && D == 24) {
    uint32_t al = clamp255(a);
    if (al == 0) return;
    uint8_t* q = d + 3 * x;
    uint32_t m[3] = {clamp255(b), clamp255(g), clamp255(r)};
    for (int k = 0; k < 3; ++k) q[k] = al == 255 ? (uint8_t)m[k] : (uint8_t)((q[k] * (256 - al) + al * m[k]) >> 8);
  } else {
    uint32_t alpha = S == 32 ? clamp255(a) : 255u;
    Px<D>::set(d, x, alpha << 24 | clamp255(b) | clamp255(g) << 8 | clamp255(r) << 16);
  }
}

template <int S, int D>
bool smoothRows(BITMAP_* dst, int64_t dx, int64_t dy, const BITMAP_* src, const Visible& cols, const Visible& rows,
                const Tap* xt, const uint32_t* xw, const Tap* yt, const uint32_t* yw) {
  uint32_t palette[256];
  if constexpr (Px<S>::kIndexed) paletteColours(src, palette);
  const int64_t width = cols.end - cols.first;
  Work<Acc> acc((uint64_t)width);
  if (!acc) return false;
  for (int64_t j = rows.first; j < rows.end; ++j) {
    const Tap& ry = yt[j - rows.first];
    std::memset(acc.get(), 0, (size_t)width * sizeof(Acc));
    for (uint32_t k = 0; k < ry.count; ++k) {
      const uint8_t* s = row(src, ry.first + k);
      const uint64_t rw = yw[ry.weights + k];
      for (int64_t i = 0; i < width; ++i) {
        const Tap& cx = xt[i];
        const uint32_t* w = xw + cx.weights;
        uint64_t b = 0, g = 0, r = 0, a = 0;
        for (uint32_t m = 0; m < cx.count; ++m) {
          uint32_t v = channels<S>(s, cx.first + m, palette);
          uint64_t cw = w[m];
          b += (v & 0xFF) * cw;
          g += ((v >> 8) & 0xFF) * cw;
          r += ((v >> 16) & 0xFF) * cw;
          if constexpr (S == 32) a += (v >> 24) * cw;
        }
        Acc& t = acc[(uint64_t)i];
        t.b += b * rw;
        t.g += g * rw;
        t.r += r * rw;
        t.a += a * rw;
      }
    }
    uint8_t* d = row(dst, dy + j);
    for (int64_t i = 0; i < width; ++i) {
      const Acc& t = acc[(uint64_t)i];
      uint64_t den = (uint64_t)xt[i].total * ry.total;
      if (den == 0) putSmooth<S, D>(d, dx + cols.first + i, 0, 0, 0, 0);
      else putSmooth<S, D>(d, dx + cols.first + i, t.b / den, t.g / den, t.r / den, t.a / den);
    }
  }
  return true;
}

int precisionFor(int64_t ratio) { return ratio <= 4 ? 8 : ratio <= 11 ? (int)(12 - ratio) : 0; }

}  // namespace

bool scaleNearest(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src) {
  if (dw < 1 || dh < 1 || src->width < 1 || src->height < 1) return true;
  Visible cols = visible(dx, dw, dst->width), rows = visible(dy, dh, dst->height);
  if (cols.empty() || rows.empty() || !writable(src->bitsPerPixel, dst->bitsPerPixel)) return true;
  Work<int64_t> xs((uint64_t)cols.end);
  if (!xs) return false;
  for (int64_t i = cols.first; i < cols.end; ++i) xs[(uint64_t)i] = i * src->width / dw;
  withDepth(src->bitsPerPixel, [&]<int S>() {
    withDepth(dst->bitsPerPixel, [&]<int D>() { nearestRows<S, D>(dst, dx, dy, dh, src, cols, rows, xs.get()); });
  });
  return true;
}

bool scaleSmooth(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src,
                 int64_t ratio) {
  if (dw < 1 || dh < 1 || src->width < 1 || src->height < 1) return true;
  Visible cols = visible(dx, dw, dst->width), rows = visible(dy, dh, dst->height);
  if (cols.empty() || rows.empty() || dst->bitsPerPixel < 16) return true;
  const int p = precisionFor(ratio);
  const uint64_t nc = (uint64_t)(cols.end - cols.first), nr = (uint64_t)(rows.end - rows.first);
  Work<Tap> xt(nc), yt(nr);
  Work<uint32_t> xw(nc * (uint64_t)(src->width / dw + 3)), yw(nr * (uint64_t)(src->height / dh + 3));
  if (!buildAxis(xt, xw, src->width, dw, cols, p) || !buildAxis(yt, yw, src->height, dh, rows, p)) return false;
  bool ok = true;
  withDepth(src->bitsPerPixel, [&]<int S>() {
    withDepth(dst->bitsPerPixel, [&]<int D>() {
      if constexpr (!Px<D>::kIndexed)
        ok = smoothRows<S, D>(dst, dx, dy, src, cols, rows, xt.get(), xw.get(), yt.get(), yw.get());
    });
  });
  return ok;
}

}  // namespace vessa::imaging

using namespace vessa;
using namespace vessa::imaging;

extern "C" {

void Bitmap_Resize(BITMAP_* source, BITMAP_* destination, int32_t width, int32_t height, int32_t bitsPerPixel,
                   int32_t smooth) {
  if (!source->bitmap || width < 1 || height < 1) {
    emptyResult(source, destination);
    return;
  }
  if (source->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return;
  }
  Target target(source, destination);
  BITMAP_* dst = target.get();
  const int64_t sw = source->width, sh = source->height;
  const int64_t ratio = sw / width > sh / height ? sw / width : sh / height;
  if (smooth && ratio > 100) {
    // A large reduction is first cut by an exact box shrink, by 64 unless a side
    // is too short for that; the weighted walk then sees a moderate ratio.
    int64_t f = 64;
    if (sw < 64 || sh < 64) {
      f = sw / width < sh / height ? sw / width : sh / height;
      if (f > 64) f = 64;
    }
    if (f >= 2) {
      BITMAP_ shrunk;
      Bitmap_Init(&shrunk, BitmapKindDib);
      Bitmap_Shrink(source, &shrunk, (int32_t)f);
      if (shrunk.bitmap) Bitmap_Resize(&shrunk, dst, width, height, bitsPerPixel, smooth);
      else Bitmap_Release(dst);
      Bitmap_Destroy(&shrunk);
      return;
    }
  }
  err::clear();
  const int32_t sbpp = source->bitsPerPixel;
  int32_t depth = bitsPerPixel ? bitsPerPixel : sbpp;
  if (!smooth && depth < sbpp && depth < 24) depth = sbpp;
  if (smooth && depth < 16) depth = 24;
  bool reused = dst->bitmap && dst->kind == BitmapKindDib && dst->bits && dst->width == width &&
                dst->height == height && dst->bitsPerPixel == depth;
  if (!prepareTarget(dst, source, width, height, depth)) return;
  if (!reused && sbpp == 32 && depth == 24) {
    // 32-bpp sources are composited onto a 24-bpp result: start from white.
    uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    Bitmap_FillRectPixel(dst, white, nullptr);
    err::clear();
  }
  if (sbpp <= 8 && depth <= 8) {
    RGBQUAD_ table[256];
    Bitmap_GetColorTable(source, table, 0, 1 << sbpp);
    Bitmap_SetColorTable(dst, table, 0, 1 << sbpp);
  }
  bool ok = smooth ? scaleSmooth(dst, 0, 0, width, height, source, ratio)
                   : scaleNearest(dst, 0, 0, width, height, source);
  if (!ok) {
    Bitmap_Release(dst);
    err::lib(kMsgNoResources);
  }
}

}  // extern "C"
