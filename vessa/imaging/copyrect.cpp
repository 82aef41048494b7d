// Copy of a rectangle between two bitmaps with conversion between any two of
// the six pixel formats. Sections are converted here, one loop over the format
// policies instantiated per pair; a device-dependent side goes through BitBlt.
#include "bitmap_internal.h"
#include "pixel_formats_internal.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"

#include <cstring>
#include <optional>

namespace {

using namespace vessa;
using namespace vessa::imaging;

struct Rect64 {
  int64_t dx, dy, w, h, sx, sy;
};

// What a conversion needs besides the pixels: the source colours of a
// paletted source and the way to a target index.
struct Convert {
  uint32_t sourceColour[256];  // 0xFFRRGGBB per source index
  uint32_t indexMap[256];      // source index -> target index, all ones: not searched yet
  RGBQUAD_ targetTable[256];
  int32_t targetCount = 0;
  NearestCache* cache = nullptr;

  uint32_t mapIndex(uint32_t index) {
    uint32_t& v = indexMap[index];
    if (v == 0xFFFFFFFFu) {
      uint32_t c = sourceColour[index];
      uint8_t bgr[3] = {(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16)};
      v = (uint32_t)Bitmap_NearestPaletteIndex(targetTable, 0, targetCount, bgr);
    }
    return v;
  }
};

template <int S, int D>
void convertRows(BITMAP_* dst, const BITMAP_* src, const Rect64& r, Convert& cv) {
  for (int64_t i = 0; i < r.h; ++i) {
    const uint8_t* s = row(src, r.sy + i);
    uint8_t* d = row(dst, r.dy + i);
    int64_t j = 0;
    if constexpr (S == 24 && D == 32) {
      // Four-byte loads of three-byte pixels, all but the last one of the row.
      const uint8_t* sp = s + 3 * r.sx;
      uint8_t* dp = d + 4 * r.dx;
      for (; j + 1 < r.w; ++j) {
        uint32_t v;
        std::memcpy(&v, sp + 3 * j, 4);
        v = (v & 0xFFFFFFu) | 0xFF000000u;
        std::memcpy(dp + 4 * j, &v, 4);
      }
    }
    for (; j < r.w; ++j) {
      if constexpr (Px<S>::kIndexed) {
        uint32_t index = Px<S>::get(s, r.sx + j);
        if constexpr (Px<D>::kIndexed) Px<D>::set(d, r.dx + j, cv.mapIndex(index));
        else Px<D>::set(d, r.dx + j, cv.sourceColour[index]);
      } else {
        uint32_t c = Px<S>::get(s, r.sx + j);
        if constexpr (Px<D>::kIndexed) Px<D>::set(d, r.dx + j, cv.cache->index(c & 0xFFFFFF));
        else Px<D>::set(d, r.dx + j, c);
      }
    }
  }
}

void copyThroughDcs(BITMAP_* dst, const BITMAP_* src, const Rect64& r) {
  void* ddc = Bitmap_GetDC(dst);
  void* sdc = Bitmap_GetDC(const_cast<BITMAP_*>(src));
  if (ddc && sdc)
    BitBlt((HDC)ddc, (int)r.dx, (int)r.dy, (int)r.w, (int)r.h, (HDC)sdc, (int)r.sx, (int)r.sy, SRCCOPY);
  if (sdc) Bitmap_ReleaseDC(const_cast<BITMAP_*>(src), sdc);
  if (ddc) Bitmap_ReleaseDC(dst, ddc);
}

// Same format of 16 bpp and more: row copies. Within one pixel memory the rows
// go in the order that reads each source row before it is overwritten.
void copyRows(BITMAP_* dst, const BITMAP_* src, const Rect64& r) {
  int64_t bytesPerPixel = src->bitsPerPixel / 8;
  size_t n = (size_t)(r.w * bytesPerPixel);
  bool backwards = src->bits == dst->bits && r.dy > r.sy;
  for (int64_t k = 0; k < r.h; ++k) {
    int64_t i = backwards ? r.h - 1 - k : k;
    std::memmove(row(dst, r.dy + i) + r.dx * bytesPerPixel, row(src, r.sy + i) + r.sx * bytesPerPixel, n);
  }
}

}  // namespace

extern "C" {

void Bitmap_CopyRect(BITMAP_* target, int32_t x, int32_t y, int32_t width, int32_t height, const BITMAP_* source,
                     int32_t sx, int32_t sy) {
  err::clear();
  Rect64 r{x, y, width, height, sx, sy};
  if (r.sx < 0) {
    r.dx -= r.sx;
    r.w += r.sx;
    r.sx = 0;
  }
  if (r.dx < 0) {
    r.sx -= r.dx;
    r.w += r.dx;
    r.dx = 0;
  }
  if (r.sy < 0) {
    r.dy -= r.sy;
    r.h += r.sy;
    r.sy = 0;
  }
  if (r.dy < 0) {
    r.sy -= r.dy;
    r.h += r.dy;
    r.dy = 0;
  }
  if (r.sx + r.w > source->width) r.w = source->width - r.sx;
  if (r.dx + r.w > target->width) r.w = target->width - r.dx;
  if (r.sy + r.h > source->height) r.h = source->height - r.sy;
  if (r.dy + r.h > target->height) r.h = target->height - r.dy;
  if (r.w < 1 || r.h < 1 || !target->bitmap || !source->bitmap) return;

  if (target->kind == BitmapKindDdb || source->kind == BitmapKindDdb) {
    copyThroughDcs(target, source, r);
    return;
  }
  if (!target->bits || !source->bits) return;
  int32_t sb = source->bitsPerPixel, db = target->bitsPerPixel;
  if (sb == db && sb >= 16) {
    copyRows(target, source, r);
    return;
  }

  // One pixel memory and overlapping rectangles: convert from a copy of the source rows.
  BITMAP_ view = *source;
  void* copy = nullptr;
  if (source->bits == target->bits && r.dx < r.sx + r.w && r.sx < r.dx + r.w && r.dy < r.sy + r.h &&
      r.sy < r.dy + r.h) {
    uint64_t bytes = (uint64_t)r.h * (uint64_t)source->stride;
    copy = bytes <= UINT32_MAX ? Mem_Alloc((uint32_t)bytes) : nullptr;
    if (copy) {
      for (int64_t i = 0; i < r.h; ++i)
        std::memcpy(static_cast<uint8_t*>(copy) + (r.h - 1 - i) * source->stride, row(source, r.sy + i),
                    (size_t)source->stride);
      view.bits = copy;
      view.height = (int32_t)r.h;
      r.sy = 0;
    }
  }

  Convert cv;
  if (sb <= 8) {
    RGBQUAD_ table[256];
    Bitmap_GetColorTable(source, table, 0, 1 << sb);
    for (int i = 0; i < (1 << sb); ++i) cv.sourceColour[i] = 0xFF000000u | entryColor(table[i]);
  }
  std::memset(cv.indexMap, 0xFF, sizeof cv.indexMap);
  std::optional<NearestCache> cache;
  if (db <= 8) {
    cv.targetCount = 1 << db;
    Bitmap_GetColorTable(target, cv.targetTable, 0, cv.targetCount);
    if (sb > 8) cv.cache = &cache.emplace(cv.targetTable, cv.targetCount);
  }
  withDepth(sb, [&]<int S>() {
    withDepth(db, [&]<int D>() { convertRows<S, D>(target, &view, r, cv); });
  });
  Mem_Free(copy);
}

}  // extern "C"
