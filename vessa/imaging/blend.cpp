// Darkness-weighted blends over a random share of the pixels.
#include "vessa/imaging/blend.h"

#include "colour_internal.h"

#include "vessa/core/util.h"
#include "vessa/imaging/grey.h"

#include <cmath>

namespace {

using namespace vessa;
using namespace vessa::imaging;

inline uint32_t smallestChannel(uint32_t c) {
  uint32_t b = c & 0xFF, g = (c >> 8) & 0xFF, r = (c >> 16) & 0xFF;
  uint32_t m = b < g ? b : g;
  return m < r ? m : r;
}

// Whether a pixel takes part: every pixel at full coverage, else a draw of the
// call's own generator (seeded from the clock) below the coverage.
class Coverage {
 public:
  explicit Coverage(uint32_t percent) : percent_(percent) {
    if (percent_ < 100) Util_RandomSeed(&state_, 0);
  }
  bool draw() { return percent_ >= 100 || Util_Random(&state_) % 100 < percent_; }

 private:
  uint32_t percent_;
  RandomState state_;
};

// One source pixel onto one destination pixel. A 24-bpp source reads as alpha
// 255, which makes its weight (255 - m) k / 255.
template <int S, int D>
inline void blendPixel(const uint8_t* srow, int64_t sx, uint8_t* drow, int64_t dx, uint32_t k, Coverage& cover) {
  const uint32_t s = Px<S>::get(srow, sx);
  const uint32_t alpha = s >> 24;
  if (alpha == 0 || !cover.draw()) return;
  const uint32_t w = ((255 - smallestChannel(s)) * alpha / 255) * k / 255, keep = 255 - w;
  const uint32_t d = Px<D>::get(drow, dx);
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8)
    out |= ((((d >> shift) & 0xFF) * keep + ((s >> shift) & 0xFF) * w) / 255) << shift;
  if constexpr (D == 32) out |= ((d >> 24) * keep / 255 + w) << 24;
  Px<D>::set(drow, dx, out);
}

template <int S, int D>
void blendSameSize(const BITMAP_* src, BITMAP_* dst, int64_t dx, int64_t dy, int64_t w, int64_t h, int64_t sx,
                   int64_t sy, uint32_t k, Coverage& cover) {
  if (sx < 0) dx -= sx, w += sx, sx = 0;
  if (dx < 0) sx -= dx, w += dx, dx = 0;
  if (sy < 0) dy -= sy, h += sy, sy = 0;
  if (dy < 0) sy -= dy, h += dy, dy = 0;
  if (w > src->width - sx) w = src->width - sx;
  if (w > dst->width - dx) w = dst->width - dx;
  if (h > src->height - sy) h = src->height - sy;
  if (h > dst->height - dy) h = dst->height - dy;
  for (int64_t j = 0; j < h; ++j) {
    const uint8_t* s = row(src, sy + j);
    uint8_t* d = row(dst, dy + j);
    for (int64_t i = 0; i < w; ++i) blendPixel<S, D>(s, sx + i, d, dx + i, k, cover);
  }
}

// Source offset of destination step i when scaling by f: trunc(i f + f / 2).
inline int64_t sample(int64_t i, double f) { return (int64_t)((double)i * f + f / 2); }

// The first step i >= from whose sample lies at or beyond -origin (samples
// never fall as i grows). Estimated, then corrected by single steps.
int64_t firstInside(int64_t from, int64_t origin, double f) {
  int64_t i = from;
  if (origin + sample(i, f) < 0) {
    double guess = std::floor((-(double)origin - f / 2) / f);
    if (guess > (double)i) i = (int64_t)guess;
    while (i > from && origin + sample(i - 1, f) >= 0) --i;
    while (origin + sample(i, f) < 0) ++i;
  }
  return i;
}

template <int S, int D>
void blendScaled(const BITMAP_* src, BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, int64_t sx,
                 int64_t sy, int64_t sw, int64_t sh, uint32_t k, Coverage& cover) {
  const double fx = (double)sw / (double)dw, fy = (double)sh / (double)dh;
  const int64_t i0 = firstInside(dx < 0 ? -dx : 0, sx, fx);
  for (int64_t j = firstInside(dy < 0 ? -dy : 0, sy, fy); j < dh && dy + j < dst->height; ++j) {
    const int64_t srow = sy + sample(j, fy);
    if (srow >= src->height) return;
    const uint8_t* s = row(src, srow);
    uint8_t* d = row(dst, dy + j);
    for (int64_t i = i0; i < dw && dx + i < dst->width; ++i) {
      const int64_t scol = sx + sample(i, fx);
      if (scol >= src->width) break;
      blendPixel<S, D>(s, scol, d, dx + i, k, cover);
    }
  }
}

uint32_t clampPercent(int32_t p) { return (uint32_t)(p < 0 ? 0 : p > 100 ? 100 : p); }

}  // namespace

extern "C" {

void Bitmap_RandomBlend(const BITMAP_* source, BITMAP_* destination, int32_t dx, int32_t dy, int32_t dw,
                        int32_t dh, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t strength,
                        int32_t coverage) {
  if (source->kind != BitmapKindDib || destination->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return;
  }
  if (!source->bitmap || !destination->bitmap) {
    err::lib(kMsgInvalidBitmap);
    return;
  }
  if (source->bitsPerPixel < 24 || destination->bitsPerPixel < 24) {
    err::lib(kMsgTrueColour);
    return;
  }
  const uint32_t power = clampPercent(strength), share = clampPercent(coverage);
  err::clear();
  // Empty rectangles blend nothing; a scale over them has no meaning.
  if (power == 0 || share == 0 || dw < 1 || dh < 1 || sw < 1 || sh < 1) return;
  const uint32_t k = power * 255 / 100;
  Coverage cover(share);
  withDepth(source->bitsPerPixel, [&]<int S>() {
    if constexpr (S >= 24) {
      withDepth(destination->bitsPerPixel, [&]<int D>() {
        if constexpr (D >= 24) {
          if (dw == sw && dh == sh) blendSameSize<S, D>(source, destination, dx, dy, dw, dh, sx, sy, k, cover);
          else blendScaled<S, D>(source, destination, dx, dy, dw, dh, sx, sy, sw, sh, k, cover);
        }
      });
    }
  });
}

void Bitmap_RandomAlpha(BITMAP_* bmp, int32_t strength, int32_t coverage) {
  if (!checkKindThenHandle(bmp)) return;
  if (bmp->bitsPerPixel != 32) {
    Bitmap_ConvertDepth(bmp, nullptr, 32);
    // A failed conversion leaves the picture as it was; its reason stays recorded.
    if (bmp->bitsPerPixel != 32) return;
  }
  const uint32_t power = clampPercent(strength), share = clampPercent(coverage);
  err::clear();
  Coverage cover(share);
  for (int64_t y = 0; y < bmp->height; ++y) {
    uint8_t* p = row(bmp, y);
    for (int64_t x = 0; x < bmp->width; ++x, p += 4) {
      const uint32_t alpha = p[3];
      if (alpha == 0 || !cover.draw()) continue;
      uint32_t m = p[0] < p[1] ? p[0] : p[1];
      if (p[2] < m) m = p[2];
      p[3] = (uint8_t)((255 - m) * alpha * power / (255 * 100));
    }
  }
}

}  // extern "C"
