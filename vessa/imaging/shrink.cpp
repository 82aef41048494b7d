// Exact box shrink of a section by a whole-number factor: every result pixel
// is the truncated mean of a factor x factor block. It is also the cheap first
// stage of the smooth reductions by large ratios.
#include "geometry_internal.h"

#include "vessa/core/error_internal.h"

#include "platform/errors.h"

#include <cstring>

namespace {

using namespace vessa;
using namespace vessa::imaging;

// Per-channel sums of one result row, 64 bits wide so that no block size can
// wrap them.
struct Sums {
  uint64_t b, g, r, a;
};

template <int S>
void addBlockRow(const uint8_t* s, Sums* sums, int64_t width, int64_t f, const uint32_t* palette) {
  if constexpr (S == 1) {
    if (f % 8 == 0) {
      // Whole bytes: n set bits add n x entry 1 and 8 - n x entry 0.
      const uint32_t c0 = palette[0], c1 = palette[1];
      const int64_t bytesPerBlock = f / 8;
      for (int64_t c = 0; c < width; ++c) {
        uint64_t ones = 0;
        for (int64_t k = 0; k < bytesPerBlock; ++k) ones += (uint64_t)__builtin_popcount(s[c * bytesPerBlock + k]);
        uint64_t zeros = (uint64_t)f - ones;
        sums[c].b += ones * (c1 & 0xFF) + zeros * (c0 & 0xFF);
        sums[c].g += ones * ((c1 >> 8) & 0xFF) + zeros * ((c0 >> 8) & 0xFF);
        sums[c].r += ones * ((c1 >> 16) & 0xFF) + zeros * ((c0 >> 16) & 0xFF);
      }
      return;
    }
  }
  int64_t x = 0;
  for (int64_t c = 0; c < width; ++c) {
    Sums& t = sums[c];
    for (int64_t k = 0; k < f; ++k, ++x) {
      uint32_t v = colourAt<S>(s, x, palette);
      t.b += v & 0xFF;
      t.g += (v >> 8) & 0xFF;
      t.r += (v >> 16) & 0xFF;
      if constexpr (S == 32) t.a += v >> 24;
    }
  }
}

template <int S>
bool shrinkRows(BITMAP_* dst, const BITMAP_* src, int64_t f) {
  uint32_t palette[256];
  if constexpr (Px<S>::kIndexed) paletteColours(src, palette);
  const int64_t w = dst->width, h = dst->height;
  Work<Sums> work((uint64_t)w);
  Sums* sums = work.get();
  if (!sums) return false;
  const size_t bytes = (size_t)w * sizeof(Sums);
  const uint64_t area = (uint64_t)f * (uint64_t)f;
  for (int64_t r = 0; r < h; ++r) {
    std::memset(sums, 0, bytes);
    for (int64_t k = 0; k < f; ++k) addBlockRow<S>(row(src, r * f + k), sums, w, f, palette);
    uint8_t* d = row(dst, r);
    for (int64_t c = 0; c < w; ++c) {
      // A 16-bpp pixel reads as its 5-bit fields x 8, so its mean is (sum x 8) / f^2.
      uint32_t v = (uint32_t)(sums[c].b / area) | (uint32_t)(sums[c].g / area) << 8 |
                   (uint32_t)(sums[c].r / area) << 16;
      if constexpr (S == 32) {
        v |= (uint32_t)(sums[c].a / area) << 24;
        Px<32>::set(d, c, v);
      } else {
        Px<24>::set(d, c, v);
      }
    }
  }
  return true;
}

}  // namespace

extern "C" {

void Bitmap_Shrink(BITMAP_* source, BITMAP_* destination, int32_t factor) {
  if (factor < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    err::os();
    return;
  }
  int32_t w = source->width / factor, h = source->height / factor;
  if (w == 0 || h == 0 || !source->bitmap) {
    emptyResult(source, destination);
    return;
  }
  if (source->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return;
  }
  Target target(source, destination);
  BITMAP_* dst = target.get();
  err::clear();
  int32_t depth = source->bitsPerPixel == 32 ? 32 : 24;
  if (!prepareTarget(dst, source, w, h, depth)) return;
  bool done = false;
  withDepth(source->bitsPerPixel, [&]<int S>() { done = shrinkRows<S>(dst, source, factor); });
  if (!done) {
    err::lib(kMsgNoResources);
    Bitmap_Release(dst);
  }
}

}  // extern "C"
