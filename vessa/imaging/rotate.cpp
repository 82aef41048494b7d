// Turning a section by whole degrees, counterclockwise on the screen. Quarter
// turns move pixels unchanged; other angles sample through the inverse mapping
// in 12-bit fixed point, by nearest neighbour in the source's format or
// bilinearly into 32 bpp whose alpha shows where the picture is.
#include "geometry_internal.h"

#include "vessa/core/error_internal.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstring>

namespace {

using namespace vessa;
using namespace vessa::imaging;

struct Turn {
  int64_t degrees;       // 0 to 359
  int64_t s = 0, c = 0;  // sine and cosine x 4096, general angles only
  int64_t w, h;          // turned size
  int64_t xmin = 0, ymax = 0;
  int32_t corners[8];  // top-left, bottom-left, top-right, bottom-right
};

Turn turnOf(const BITMAP_* src, int32_t degrees) {
  Turn t;
  // In 64 bits: the most negative angle has no 32-bit negation.
  int64_t d = (int64_t)degrees % 360;
  t.degrees = d < 0 ? d + 360 : d;
  const int64_t W = src->width, H = src->height;
  auto set = [&](std::initializer_list<int64_t> v) {
    int k = 0;
    for (int64_t x : v) t.corners[k++] = (int32_t)x;
  };
  switch (t.degrees) {
    case 0:
      t.w = W, t.h = H;
      set({0, 0, 0, H - 1, W - 1, 0, W - 1, H - 1});
      return t;
    case 90:
      t.w = H, t.h = W;
      set({0, W - 1, H - 1, W - 1, 0, 0, H - 1, 0});
      return t;
    case 180:
      t.w = W, t.h = H;
      set({W - 1, H - 1, W - 1, 0, 0, H - 1, 0, 0});
      return t;
    case 270:
      t.w = H, t.h = W;
      set({H - 1, 0, 0, 0, H - 1, W - 1, 0, W - 1});
      return t;
    default: break;
  }
  double theta = (double)t.degrees * M_PI / 180.0;
  t.s = (int64_t)std::trunc(std::sin(theta) * 4096 + 0.5);
  t.c = (int64_t)std::trunc(std::cos(theta) * 4096 + 0.5);
  const int64_t s = t.s, c = t.c;
  // Corners with the bottom-left pixel at (0, 0), y upwards; >> floors.
  int64_t px[4] = {0, (2048 - s * (H - 1)) >> 12, (c * (W - 1) + 2048) >> 12, (c * (W - 1) - s * (H - 1) + 2048) >> 12};
  int64_t py[4] = {0, (c * (H - 1) + 2048) >> 12, (s * (W - 1) + 2048) >> 12, (s * (W - 1) + c * (H - 1) + 2048) >> 12};
  int64_t xmin = px[0], xmax = px[0], ymin = py[0], ymax = py[0];
  for (int k = 1; k < 4; ++k) {
    xmin = std::min(xmin, px[k]);
    xmax = std::max(xmax, px[k]);
    ymin = std::min(ymin, py[k]);
    ymax = std::max(ymax, py[k]);
  }
  t.w = xmax - xmin + 1;
  t.h = ymax - ymin + 1;
  t.xmin = xmin;
  t.ymax = ymax;
  const int order[4] = {1, 0, 3, 2};  // P1 top-left, P0 bottom-left, P3 top-right, P2 bottom-right
  for (int k = 0; k < 4; ++k) {
    t.corners[2 * k] = (int32_t)(px[order[k]] - xmin);
    t.corners[2 * k + 1] = (int32_t)(ymax - py[order[k]]);
  }
  return t;
}

// Quarter turns, walked in tiles so that the column-wise side stays in cache.
template <int S, int D>
void quarterTurn(BITMAP_* dst, const BITMAP_* src, int64_t degrees) {
  uint32_t palette[256];
  if constexpr (Px<S>::kIndexed && !Px<D>::kIndexed) paletteColours(src, palette);
  const int64_t W = src->width, H = src->height, dw = dst->width, dh = dst->height;
  if (degrees == 180) {
    for (int64_t y = 0; y < dh; ++y) {
      const uint8_t* s = row(src, H - 1 - y);
      uint8_t* d = row(dst, y);
      for (int64_t x = 0; x < dw; ++x) putSampled<S, D>(d, x, s, W - 1 - x, palette);
    }
    return;
  }
  constexpr int64_t kTile = 64;
  const int64_t stride = src->stride;
  for (int64_t ty = 0; ty < dh; ty += kTile) {
    const int64_t ye = std::min(dh, ty + kTile);
    for (int64_t tx = 0; tx < dw; tx += kTile) {
      const int64_t xe = std::min(dw, tx + kTile);
      for (int64_t y = ty; y < ye; ++y) {
        uint8_t* d = row(dst, y);
        if (degrees == 90) {
          // Destination (x, y) = source (W - 1 - y, x): down the source column.
          const uint8_t* s = row(src, tx);
          for (int64_t x = tx; x < xe; ++x, s -= stride) putSampled<S, D>(d, x, s, W - 1 - y, palette);
        } else {
          // 270: destination (x, y) = source (y, H - 1 - x): up the source column.
          const uint8_t* s = row(src, H - 1 - tx);
          for (int64_t x = tx; x < xe; ++x, s += stride) putSampled<S, D>(d, x, s, y, palette);
        }
      }
    }
  }
}

// The background in the destination's format, or null for untouched pixels.
struct Fill {
  bool given = false;
  uint32_t value = 0;  // colour 0xAARRGGBB, or a palette index
};

Fill fillOf(const BITMAP_* dst, const uint8_t* background) {
  Fill f;
  if (!background) return f;
  f.given = true;
  uint32_t c = (uint32_t)background[0] | (uint32_t)background[1] << 8 | (uint32_t)background[2] << 16;
  if (dst->bitsPerPixel <= 8) {
    RGBQUAD_ table[256];
    int32_t n = 1 << dst->bitsPerPixel;
    Bitmap_GetColorTable(dst, table, 0, n);
    f.value = (uint32_t)Bitmap_NearestPaletteIndex(table, 0, n, background);
  } else {
    f.value = c | (uint32_t)background[3] << 24;
  }
  return f;
}

template <int S>
void nearestTurn(BITMAP_* dst, const BITMAP_* src, const Turn& t, const Fill& fill) {
  const int64_t W = src->width, H = src->height, s = t.s, c = t.c;
  for (int64_t y = 0; y < t.h; ++y) {
    const int64_t j = t.ymax - y, i0 = t.xmin;
    uint8_t* d = row(dst, y);
    int64_t xn = i0 * c + j * s + 2048, yn = j * c - i0 * s + 2048;
    for (int64_t x = 0; x < t.w; ++x, xn += c, yn -= s) {
      int64_t X = xn >> 12, Y = H - 1 - (yn >> 12);
      if (X >= 0 && X < W && Y >= 0 && Y < H) {
        if constexpr (S >= 8) std::memcpy(d + x * (S / 8), row(src, Y) + X * (S / 8), S / 8);
        else Px<S>::set(d, x, Px<S>::get(row(src, Y), X));
      } else if (fill.given) {
        Px<S>::set(d, x, fill.value);
      }
    }
  }
}

template <int S>
void bilinearTurn(BITMAP_* dst, const BITMAP_* src, const Turn& t, const uint8_t* background) {
  const int64_t W = src->width, H = src->height, s8 = 8 * t.s, c8 = 8 * t.c;
  uint32_t outside = 0;
  if (background) std::memcpy(&outside, background, 4);
  auto at = [&](int64_t x, int64_t y) -> uint32_t {
    if (x < 0 || y < 0 || x >= W || y >= H) return outside;
    return Px<S>::get(row(src, y), x);
  };
  for (int64_t y = 0; y < t.h; ++y) {
    const int64_t j = t.ymax - y, i0 = t.xmin;
    uint8_t* d = row(dst, y);
    int64_t xn = i0 * c8 + j * s8 + 16384, yn = j * c8 - i0 * s8 + 16384;
    for (int64_t x = 0; x < t.w; ++x, xn += c8, yn -= s8) {
      int64_t X8 = xn >> 12, Y8 = 8 * (H - 1) - (yn >> 12);
      if (X8 < -7 || Y8 < -7 || X8 >= 8 * W || Y8 >= 8 * H) {
        if (background) std::memcpy(d + 4 * x, background, 4);
        continue;
      }
      int64_t x0 = X8 >> 3, y0 = Y8 >> 3;
      uint32_t fx = (uint32_t)(X8 & 7), fy = (uint32_t)(Y8 & 7);
      uint32_t p00 = at(x0, y0), p10 = at(x0 + 1, y0), p01 = at(x0, y0 + 1), p11 = at(x0 + 1, y0 + 1);
      uint32_t out = 0;
      for (int k = 0; k < 32; k += 8) {
        uint32_t a = (p00 >> k) & 0xFF, b = (p10 >> k) & 0xFF, e = (p01 >> k) & 0xFF, g = (p11 >> k) & 0xFF;
        uint32_t v = ((a * (8 - fy) + e * fy) * (8 - fx) + (b * (8 - fy) + g * fy) * fx) >> 6;
        out |= v << k;
      }
      std::memcpy(d + 4 * x, &out, 4);
    }
  }
}

bool prepare(BITMAP_* dst, const BITMAP_* src, const Turn& t, int32_t depth) {
  if (t.w > INT32_MAX || t.h > INT32_MAX) {
    Bitmap_Release(dst);
    err::lib(kMsgNoResources);
    return false;
  }
  if (!prepareTarget(dst, src, (int32_t)t.w, (int32_t)t.h, depth)) return false;
  if (depth <= 8) Bitmap_CopyColorTable(dst, src);
  return true;
}

void rotateNearest(const BITMAP_* src, BITMAP_* dst, const Turn& t, const uint8_t* background) {
  if (t.degrees == 0) {
    Bitmap_Assign(dst, src);
    return;
  }
  if (!prepare(dst, src, t, src->bitsPerPixel)) return;
  if (t.degrees % 90 == 0) {
    withDepth(src->bitsPerPixel, [&]<int S>() { quarterTurn<S, S>(dst, src, t.degrees); });
    return;
  }
  Fill fill = fillOf(dst, background);
  withDepth(src->bitsPerPixel, [&]<int S>() { nearestTurn<S>(dst, src, t, fill); });
}

void rotateBilinear(const BITMAP_* src, BITMAP_* dst, const Turn& t, const uint8_t* background) {
  if (t.degrees == 0 && src->bitsPerPixel == 32) {
    Bitmap_Assign(dst, src);
    return;
  }
  if (!prepare(dst, src, t, 32)) return;
  if (t.degrees % 90 == 0) {
    withDepth(src->bitsPerPixel, [&]<int S>() {
      if constexpr (S >= 24) {
        if (t.degrees == 0) Bitmap_CopyRect(dst, 0, 0, src->width, src->height, src, 0, 0);
        else quarterTurn<S, 32>(dst, src, t.degrees);
      }
    });
    return;
  }
  if (src->bitsPerPixel == 32) bilinearTurn<32>(dst, src, t, background);
  else bilinearTurn<24>(dst, src, t, background);
}

}  // namespace

extern "C" {

void Bitmap_Rotate(BITMAP_* source, BITMAP_* destination, int32_t degrees, int32_t smooth,
                   const uint8_t* background, int32_t* corners) {
  if (source->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return;
  }
  if (!source->bitmap || !source->bits) {
    emptyResult(source, destination);
    return;
  }
  Target target(source, destination);
  BITMAP_* dst = target.get();
  Turn t = turnOf(source, degrees);
  if (corners) std::memcpy(corners, t.corners, sizeof t.corners);
  if (!smooth) {
    rotateNearest(source, dst, t, background);
  } else if (source->bitsPerPixel >= 24) {
    rotateBilinear(source, dst, t, background);
  } else {
    BITMAP_ wide;
    Bitmap_Init(&wide, BitmapKindDib);
    if (Bitmap_CreateDib(&wide, source->width, source->height, 24, source->dpiX, source->dpiY)) {
      Bitmap_CopyRect(&wide, 0, 0, source->width, source->height, source, 0, 0);
      rotateBilinear(&wide, dst, t, background);
    } else {
      Bitmap_Release(dst);
    }
    Bitmap_Destroy(&wide);
  }
}

}  // extern "C"
