// Stretched alpha draw by nearest sampling: the nearest walk of the stretch
// copy with a compositing writer, per source format onto 24 or 32 bpp.
#include "alpha_rules_internal.h"
#include "stretch_walk_internal.h"

namespace {

using namespace vessa::imaging;

template <int S, int D>
struct CompositePixels {
  uint32_t palette[256];
  uint32_t opacity;
  CompositePixels(const BITMAP_* src, int32_t alpha) : opacity((uint32_t)alpha) {
    if constexpr (Px<S>::kIndexed) paletteColours(src, palette);
  }
  void row(uint8_t* d, int64_t x0, const uint8_t* s, const int64_t* xs, int64_t n) {
    uint8_t* p = d + x0 * (D / 8);
    for (int64_t k = 0; k < n; ++k) composite<S, D, true>(p + k * (D / 8), colourAt<S>(s, xs[k], palette), opacity);
  }
};

}  // namespace

namespace vessa::imaging {

void alphaNearest(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src, int64_t sx,
                  int64_t sy, int64_t sw, int64_t sh, int32_t opacity, const BitmapRect* clip) {
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1 || !dst->bits || !src->bits) return;
  if (dst->bitsPerPixel != 24 && dst->bitsPerPixel != 32) return;
  withDepth(src->bitsPerPixel, [&]<int S>() {
    if (dst->bitsPerPixel == 24) {
      CompositePixels<S, 24> op(src, opacity);
      walkNearest(dst, dx, dy, dw, dh, src, sx, sy, sw, sh, clip, op);
    } else {
      CompositePixels<S, 32> op(src, opacity);
      walkNearest(dst, dx, dy, dw, dh, src, sx, sy, sw, sh, clip, op);
    }
  });
}

}  // namespace vessa::imaging
