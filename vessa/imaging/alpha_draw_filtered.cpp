// Stretched alpha draw by area averaging: the averaging walk of the stretch
// copy with a compositing writer, per source format onto 24 or 32 bpp.
#include "alpha_rules_internal.h"
#include "stretch_walk_internal.h"

namespace {

using namespace vessa::imaging;

template <int S, int D>
struct CompositeMean {
  uint32_t opacity;
  void put(uint8_t* d, int64_t x, uint32_t c) { composite<S, D, true>(d + x * (D / 8), c, opacity); }
};

}  // namespace

namespace vessa::imaging {

void alphaFiltered(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src, int64_t sx,
                   int64_t sy, int64_t sw, int64_t sh, int32_t opacity, int64_t ratio, const BitmapRect* clip) {
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1 || !dst->bits || !src->bits) return;
  if (dst->bitsPerPixel != 24 && dst->bitsPerPixel != 32) return;
  withDepth(src->bitsPerPixel, [&]<int S>() {
    if (dst->bitsPerPixel == 24) {
      CompositeMean<S, 24> out{(uint32_t)opacity};
      walkFiltered<S>(dst, dx, dy, dw, dh, src, sx, sy, sw, sh, ratio, clip, out);
    } else {
      CompositeMean<S, 32> out{(uint32_t)opacity};
      walkFiltered<S>(dst, dx, dy, dw, dh, src, sx, sy, sw, sh, ratio, clip, out);
    }
  });
}

}  // namespace vessa::imaging
