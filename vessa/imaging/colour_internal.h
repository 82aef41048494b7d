// What the colour operations share: their argument checks, the grey weights,
// and the in-place rule for a destination that is the source itself.
#pragma once
#include "bitmap_internal.h"
#include "pixel_formats.h"

#include "vessa/core/error_internal.h"

namespace vessa::imaging {

// A section that holds a bitmap; the kind is looked at first.
inline bool checkKindThenHandle(const BITMAP_* b) {
  if (b->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return false;
  }
  if (!b->bitmap) {
    err::lib(kMsgInvalidHandle);
    return false;
  }
  return true;
}

// The same checks in the other order: an empty record is reported as such
// whatever kind it was initialised with.
inline bool checkHandleThenKind(const BITMAP_* b) {
  if (!b->bitmap) {
    err::lib(kMsgInvalidHandle);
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

inline uint32_t word16(const uint8_t* row, int64_t x) {
  return (uint32_t)row[2 * x] | ((uint32_t)row[2 * x + 1] << 8);
}
inline void setWord16(uint8_t* row, int64_t x, uint32_t v) {
  row[2 * x] = (uint8_t)v;
  row[2 * x + 1] = (uint8_t)(v >> 8);
}

}  // namespace vessa::imaging
