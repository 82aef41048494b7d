// Stretch copy by area averaging between any two of the six pixel formats: the
// averaging walk, one writer per destination format.
#include "stretch_walk_internal.h"


namespace {

using namespace vessa::imaging;

// The mean colour written in the destination's format: 32 bpp with the mean
// alpha (255 from sources without one), 16 bpp packed with bit 15 clear,
// paletted through the 6-6-6 cell cache whatever the source.
template <int D>
struct WriteMean {
  TargetOf<D> target;
  explicit WriteMean(const BITMAP_* dst) : target(dst) {}
  void put(uint8_t* d, int64_t x, uint32_t c) {
    if constexpr (Px<D>::kIndexed) Px<D>::set(d, x, target.colour(c));
    else Px<D>::set(d, x, c);
  }
};

}  // namespace

namespace vessa::imaging {

void stretchFiltered(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src, int64_t sx,
                     int64_t sy, int64_t sw, int64_t sh, int64_t ratio, const BitmapRect* clip) {
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1 || !dst->bits || !src->bits) return;
  if (drawArea(clip, dx, dy, dw, dh, dst->width, dst->height).empty()) return;
  withDepth(src->bitsPerPixel, [&]<int S>() {
    withDepth(dst->bitsPerPixel, [&]<int D>() {
      WriteMean<D> out(dst);
      walkFiltered<S>(dst, dx, dy, dw, dh, src, sx, sy, sw, sh, ratio, clip, out);
    });
  });
}

}  // namespace vessa::imaging
