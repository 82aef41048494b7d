// What the colour operations share: their argument checks, the grey weights,
// and the in-place rule for a destination that is the source itself.
#pragma once
#include "bitmap_internal.h"
#include "pixel_formats_internal.h"

#include "vessa/core/error_internal.h"

namespace vessa::imaging {

// A section that holds a bitmap; the kind is looked at first.
inline bool checkKindThenHandle(const BITMAP_* b) {
  if (b->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return false;
  }
  if (!b->bitmap) {
    err::lib(kMsgInvalidBitmap);
    return false;
  }
  return true;
}

// The same checks in the other order: an empty record is reported as such
// whatever kind it was initialised with.
inline bool checkHandleThenKind(const BITMAP_* b) {
  if (!b->bitmap) {
    err::lib(kMsgInvalidBitmap);
    return false;
  }
  if (b->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return false;
  }
  return true;
}

// A destination that is the source is the same as none: work in place. Treating
// it as a separate record would release the pixels while they are being read.
inline BITMAP_* separateDestination(const BITMAP_* source, BITMAP_* destination) {
  return destination == source ? nullptr : destination;
}

// Grey weights of red, green and blue (their sum is 16384), applied to 8-bit
// or 5-bit channels; callers add 8192 and shift as their target needs.
inline constexpr uint32_t kWeightRed = 3483, kWeightGreen = 11718, kWeightBlue = 1183;

inline uint32_t weighted(uint32_t r, uint32_t g, uint32_t b) {
  return kWeightRed * r + kWeightGreen * g + kWeightBlue * b;
}

// Grey of an 8-bit-channel colour 0x..RRGGBB.
inline uint32_t greyOf(uint32_t rgb) {
  return (weighted((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF) + 8192) >> 14;
}

// Grey of a 5-5-5 word's fields, in 5 bits.
inline uint32_t grey5Of(uint32_t word) {
  return (weighted((word >> 10) & 31, (word >> 5) & 31, word & 31) + 8192) >> 14;
}

// Grey of n pixels of a 24- or 32-bpp row into n bytes, and the same written
// back into each pixel's three colour bytes (alpha kept). Sixteen pixels a step
// where the processor has byte shuffles.
void greyBytes(const uint8_t* src, int32_t bpp, int64_t n, uint8_t* out);
void greyInPlaceRow(uint8_t* p, int32_t bpp, int64_t n);

inline uint32_t word16(const uint8_t* row, int64_t x) {
  return (uint32_t)row[2 * x] | ((uint32_t)row[2 * x + 1] << 8);
}
inline void setWord16(uint8_t* row, int64_t x, uint32_t v) {
  row[2 * x] = (uint8_t)v;
  row[2 * x + 1] = (uint8_t)(v >> 8);
}

}  // namespace vessa::imaging

namespace vessa::imaging {

// The grey value of the pixels of one source format: palette formats through a
// per-index table (the colour-table entry's grey, or the index itself for a
// grey-ramp picture where a caller wants that), 5-bit fields scaled to 0..252.
template <int B>
struct GreyReader {
  const uint8_t* indexGrey;  // 2^B entries for palette formats
  uint32_t operator()(const uint8_t* row, int64_t x) const {
    if constexpr (Px<B>::kIndexed) {
      return indexGrey[Px<B>::get(row, x)];
    } else if constexpr (B == 16) {
      uint32_t w = word16(row, x);
      return (weighted((w >> 10) & 31, (w >> 5) & 31, w & 31) + 8192) >> 11;
    } else {
      return greyOf(Px<B>::get(row, x));
    }
  }
};

// Per-index grey of a palette picture, `table` of 256 entries.
inline void indexGreys(const BITMAP_* b, uint8_t table[256]) {
  RGBQUAD_ entries[256] = {};
  int32_t n = b->bitsPerPixel <= 8 ? 1 << b->bitsPerPixel : 0;
  if (n) Bitmap_GetColorTable(b, entries, 0, n);
  for (int i = 0; i < 256; ++i) table[i] = (uint8_t)greyOf(entryColor(entries[i]));
}

// The frame of the conversions to one bit per pixel: checks, the destination
// (a temporary that replaces the source when there is none), the clearing, the
// body, and the optional complement of every byte. `prepare` runs before
// anything changes and may refuse (having recorded why).
template <class Prepare, class Body>
void toOneBit(BITMAP_* source, BITMAP_* destination, int32_t invert, Prepare&& prepare, Body&& body) {
  if (!checkHandleThenKind(source)) return;
  destination = separateDestination(source, destination);
  if (destination && (source->width == 0 || source->height == 0)) {
    Bitmap_Release(destination);
    return;
  }
  if (!prepare()) return;
  BITMAP_ temp;
  Bitmap_Init(&temp, BitmapKindDib);
  BITMAP_* dst = destination ? destination : &temp;
  if (!Bitmap_CreateDib(dst, source->width, source->height, 1, source->dpiX, source->dpiY)) {
    Bitmap_Release(&temp);
    return;
  }
  err::clear();
  body(dst);
  if (invert & 0xFF) {
    auto* p = static_cast<uint8_t*>(dst->bits);
    for (int64_t i = 0, n = (int64_t)dst->stride * dst->height; i < n; ++i) p[i] = (uint8_t)~p[i];
  }
  if (!destination) Bitmap_MoveAssign(source, &temp);
}

}  // namespace vessa::imaging
