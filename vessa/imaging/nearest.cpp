// The nearest palette entry to a colour, and the per-operation cache in front
// of it for writers that convert whole pictures into paletted bitmaps.
#include "bitmap_internal.h"

#include "vessa/core/mem.h"

#include <cstddef>
#include <cstring>

namespace {

static_assert(sizeof(RGBQUAD_) == 4 && offsetof(RGBQUAD_, blue) == 0 && offsetof(RGBQUAD_, green) == 1 &&
                  offsetof(RGBQUAD_, red) == 2,
              "the shared nearest-entry search reads palettes in the system's byte order");

// The end in 64 bits: a first index near the top of the range must not wrap.
int32_t nearest(const RGBQUAD_* palette, int32_t first, int32_t count, uint32_t rgb) {
  return (int32_t)platform::pixels::nearestEntry(palette, first, (int64_t)first + count, rgb);
}

}  // namespace

extern "C" {

int32_t Bitmap_NearestPaletteIndex(const RGBQUAD_* palette, int32_t first, int32_t count, const uint8_t* bgr) {
  if (!palette || !bgr || count <= 0) return first;
  return nearest(palette, first, count, (uint32_t)bgr[2] << 16 | (uint32_t)bgr[1] << 8 | bgr[0]);
}

}  // extern "C"

namespace vessa::imaging {

NearestCache::NearestCache(const RGBQUAD_* palette, int32_t count) : palette_(palette), count_(count) {
  cells_ = static_cast<uint32_t*>(Mem_Alloc(262144 * 4));
  if (cells_) std::memset(cells_, 0xFF, 262144 * 4);
}

NearestCache::~NearestCache() { Mem_Free(cells_); }

uint32_t NearestCache::search(uint32_t rgb) const {
  return palette_ && count_ > 0 ? (uint32_t)nearest(palette_, 0, count_, rgb) : 0;
}

}  // namespace vessa::imaging
