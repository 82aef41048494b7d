// Stretch copy by nearest sampling between any two of the six pixel formats:
// one walk, one pixel conversion per (source, destination) pair.
#include "stretch_walk_internal.h"

#include <cstring>

namespace {

using namespace vessa::imaging;

// Source pixel sx of a row written as destination pixel x. The same direct
// format moves unchanged (a 32-bpp alpha and a 16-bpp bit 15 included); a
// paletted destination takes the entry nearest to the colour, searched once per
// 6-6-6 cell or, from a paletted source, once per source index.
template <int S, int D>
struct CopyPixels {
  uint32_t palette[256];
  TargetOf<D> target;

  CopyPixels(const BITMAP_* dst, const BITMAP_* src) : target(dst) {
    if constexpr (Px<S>::kIndexed) paletteColours(src, palette);
  }

  void row(uint8_t* d, int64_t x0, const uint8_t* s, const int64_t* xs, int64_t n) {
    for (int64_t k = 0; k < n; ++k) {
      const int64_t x = x0 + k, sx = xs[k];
      if constexpr (S == D && S >= 16) {
        std::memcpy(d + x * (D / 8), s + sx * (S / 8), D / 8);
      } else if constexpr (Px<D>::kIndexed) {
        if constexpr (Px<S>::kIndexed) Px<D>::set(d, x, target.index(Px<S>::get(s, sx), palette));
        else Px<D>::set(d, x, target.colour(Px<S>::get(s, sx)));
      } else {
        Px<D>::set(d, x, colourAt<S>(s, sx, palette));
      }
    }
  }
};

}  // namespace

namespace vessa::imaging {

void stretchNearest(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src, int64_t sx,
                    int64_t sy, int64_t sw, int64_t sh, const BitmapRect* clip) {
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1 || !dst->bits || !src->bits) return;
  if (drawArea(clip, dx, dy, dw, dh, dst->width, dst->height).empty()) return;
  withDepth(src->bitsPerPixel, [&]<int S>() {
    withDepth(dst->bitsPerPixel, [&]<int D>() {
      CopyPixels<S, D> op(dst, src);
      walkNearest(dst, dx, dy, dw, dh, src, sx, sy, sw, sh, clip, op);
    });
  });
}

}  // namespace vessa::imaging
