// What the geometry operations (shrink, resize, fit-resize, flip, crop, rotate)
// share: the destination rule, the in-place switch and colour reads of any
// source format.
#pragma once
#include "bitmap_internal.h"
#include "pixel_formats_internal.h"

#include "vessa/core/mem.h"

#include <cstdint>
#include <cstring>

namespace vessa::imaging {

// A destination section of exactly w x h x bpp keeps its pixel memory and takes
// the source's resolution; anything else is recreated. False when it could not
// be made (the error record tells why, the destination is empty).
inline bool prepareTarget(BITMAP_* dst, const BITMAP_* src, int32_t w, int32_t h, int32_t bpp) {
  if (dst->bitmap && dst->kind == BitmapKindDib && dst->bits && dst->width == w && dst->height == h &&
      dst->bitsPerPixel == bpp) {
    dst->dpiX = src->dpiX;
    dst->dpiY = src->dpiY;
    return true;
  }
  return Bitmap_CreateDib(dst, w, h, bpp, src->dpiX, src->dpiY) != 0;
}

// Where an operation writes its result. A null destination, or the source
// record itself, means in place: the result is built in a temporary section
// that replaces the source when the operation ends, so the pixels being read
// are never freed under the reader.
class Target {
 public:
  Target(BITMAP_* source, BITMAP_* destination) : source_(source) {
    Bitmap_Init(&temp_, BitmapKindDib);
    inPlace_ = !destination || destination == source;
    out_ = inPlace_ ? &temp_ : destination;
  }
  ~Target() {
    if (inPlace_) Bitmap_MoveAssign(source_, &temp_);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  BITMAP_* get() const { return out_; }
  bool inPlace() const { return inPlace_; }

 private:
  BITMAP_* source_;
  BITMAP_* out_;
  BITMAP_ temp_;
  bool inPlace_;
};

// Work memory of one call from the library allocator, freed at scope end;
// null when the count does not fit or the allocator refuses.
template <class T>
class Work {
 public:
  explicit Work(uint64_t count) {
    uint64_t bytes = count * sizeof(T);
    p_ = count && bytes / sizeof(T) == count && bytes <= UINT32_MAX ? static_cast<T*>(Mem_Alloc((uint32_t)bytes))
                                                                    : nullptr;
  }
  ~Work() { Mem_Free(p_); }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  T* get() const { return p_; }
  T& operator[](uint64_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_;
};

// An empty result: the destination is released, or the source when in place.
inline void emptyResult(BITMAP_* source, BITMAP_* destination) {
  Target t(source, destination);
  if (!t.inPlace()) Bitmap_Release(destination);
}

// The source's colour table as 0xFFRRGGBB per index (2^bpp entries read).
inline void paletteColours(const BITMAP_* src, uint32_t out[256]) {
  RGBQUAD_ table[256];
  int32_t n = src->bitsPerPixel <= 8 ? 1 << src->bitsPerPixel : 0;
  if (n) Bitmap_GetColorTable(src, table, 0, n);
  for (int32_t i = 0; i < 256; ++i) out[i] = i < n ? 0xFF000000u | entryColor(table[i]) : 0xFF000000u;
}

// Pixel x of a row as 0xAARRGGBB: a paletted pixel through its colour table.
template <int S>
inline uint32_t colourAt(const uint8_t* row, int64_t x, const uint32_t* palette) {
  if constexpr (Px<S>::kIndexed) return palette[Px<S>::get(row, x)];
  else return Px<S>::get(row, x);
}

// Source pixel sx written as destination pixel x: the same format moves
// unchanged, an index stays an index, colours convert; a 32-bpp pixel onto a
// 24-bpp destination is composited by its alpha (0 leaves the destination).
template <int S, int D>
inline void putSampled(uint8_t* d, int64_t x, const uint8_t* s, int64_t sx, const uint32_t* palette) {
  if constexpr (S == D && S >= 8) {
    std::memcpy(d + x * (S / 8), s + sx * (S / 8), S / 8);
  } else if constexpr (Px<D>::kIndexed) {
    if constexpr (Px<S>::kIndexed) Px<D>::set(d, x, Px<S>::get(s, sx));
  } else if constexpr (S == 32 && D == 24) {
    // Composited onto what the destination holds; transparent pixels leave it.
    const uint8_t* p = s + 4 * sx;
    uint32_t a = p[3];
    if (a == 0) return;
    uint8_t* q = d + 3 * x;
    for (int k = 0; k < 3; ++k) q[k] = (uint8_t)((q[k] * (255 - a) + p[k] * a) / 255);
  } else {
    Px<D>::set(d, x, colourAt<S>(s, sx, palette));
  }
}

// The whole of src scaled onto the rectangle (dx, dy, dw, dh) of dst, only the
// part inside dst written. Nearest: destination (c, r) takes source
// (c x W / dw, r x H / dh). Smooth: the coverage-weighted mean of the source
// pixels under each destination pixel, in fixed point whose fraction bits fall
// as `ratio` grows. A 32-bpp source onto a 24-bpp destination is composited.
// Both are sections; false only when work memory could not be had.
bool scaleNearest(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src);
bool scaleSmooth(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const BITMAP_* src,
                 int64_t ratio);

}  // namespace vessa::imaging
