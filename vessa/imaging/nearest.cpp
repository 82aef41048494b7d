// The nearest palette entry to a colour, and the per-operation cache in front
// of it for writers that convert whole pictures into paletted bitmaps.
#include "bitmap_internal.h"

#include "vessa/core/mem.h"

#include <cstring>

namespace {

int32_t nearest(const RGBQUAD_* palette, int32_t first, int32_t count, int b, int g, int r) {
  int32_t best = first;
  int32_t bestDistance = 195075;  // 3 x 255^2: nothing is farther
  // The end in 64 bits: a first index near the top of the range must not wrap.
  const int64_t end = (int64_t)first + count;
  for (int64_t i = first; i < end; ++i) {
    int db = b - palette[i].blue, dg = g - palette[i].green, dr = r - palette[i].red;
    int32_t d = db * db + dg * dg + dr * dr;
    if (d == 0) return (int32_t)i;
    if (d < bestDistance) {
      bestDistance = d;
      best = (int32_t)i;
    }
  }
  return best;
}

}  // namespace

extern "C" {

int32_t Bitmap_NearestPaletteIndex(const RGBQUAD_* palette, int32_t first, int32_t count, const uint8_t* bgr) {
  if (!palette || !bgr || count <= 0) return first;
  return nearest(palette, first, count, bgr[0], bgr[1], bgr[2]);
}

}  // extern "C"

namespace vessa::imaging {

NearestCache::NearestCache(const RGBQUAD_* palette, int32_t count) : palette_(palette), count_(count) {
  cells_ = static_cast<uint32_t*>(Mem_Alloc(262144 * 4));
  if (cells_) std::memset(cells_, 0xFF, 262144 * 4);
}

NearestCache::~NearestCache() { Mem_Free(cells_); }

uint32_t NearestCache::search(uint32_t rgb) const {
  uint8_t bgr[3] = {(uint8_t)rgb, (uint8_t)(rgb >> 8), (uint8_t)(rgb >> 16)};
  return (uint32_t)Bitmap_NearestPaletteIndex(palette_, 0, count_, bgr);
}

}  // namespace vessa::imaging
