// Grey, inversion and conversion between bit depths.
#include "vessa/imaging/grey.h"

#include "colour_internal.h"

#include "vessa/imaging/palette.h"

#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#define VESSA_GREY_SSSE3 1
#endif

namespace vessa::imaging {

#ifdef VESSA_GREY_SSSE3
// grey_ssse3.cpp: whole steps of 16 pixels of 3 or 4 bytes; each returns how
// many pixels it did.
int64_t greySsse3Bytes(const uint8_t* src, int step, int64_t n, uint8_t* out);
int64_t greySsse3InPlace(uint8_t* src, int step, int64_t n);
#endif

namespace {

#ifdef VESSA_GREY_SSSE3
const bool kHaveSsse3 = platform::cpuHas(PLATFORM_CPU_SSSE3);
#endif

}  // namespace

void greyBytes(const uint8_t* src, int32_t bpp, int64_t n, uint8_t* out) {
  int64_t i = 0;
  const int step = bpp / 8;
#ifdef VESSA_GREY_SSSE3
  if (kHaveSsse3) i = greySsse3Bytes(src, step, n, out);
#endif
  for (const uint8_t* p = src + i * step; i < n; ++i, p += step)
    out[i] = (uint8_t)((weighted(p[2], p[1], p[0]) + 8192) >> 14);
}

void greyInPlaceRow(uint8_t* src, int32_t bpp, int64_t n) {
  int64_t i = 0;
  const int step = bpp / 8;
#ifdef VESSA_GREY_SSSE3
  if (kHaveSsse3) i = greySsse3InPlace(src, step, n);
#endif
  for (uint8_t* p = src + i * step; i < n; ++i, p += step)
    p[0] = p[1] = p[2] = (uint8_t)((weighted(p[2], p[1], p[0]) + 8192) >> 14);
}

}  // namespace vessa::imaging

namespace {

using namespace vessa;
using namespace vessa::imaging;

// 16-bpp pixels keep bit 15 through greying and inversion, so they are read
// and written as raw words.
template <int B>
void greyInPlaceRows(BITMAP_* b) {
  for (int64_t y = 0; y < b->height; ++y) {
    uint8_t* p = row(b, y);
    if constexpr (B == 16) {
      for (int64_t x = 0; x < b->width; ++x) {
        uint32_t w = word16(p, x);
        setWord16(p, x, (w & 0x8000) | grey5Of(w) * 0x421);
      }
    } else {
      greyInPlaceRow(p, B, b->width);
    }
  }
}

// Grey of every colour-table entry; the indices stay.
void greyTable(BITMAP_* b) {
  int32_t n = 1 << b->bitsPerPixel;
  RGBQUAD_ table[256];
  Bitmap_GetColorTable(b, table, 0, n);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t g = (uint8_t)greyOf(entryColor(table[i]));
    table[i].blue = table[i].green = table[i].red = g;
  }
  Bitmap_SetColorTable(b, table, 0, n);
}

void greyInPlace(BITMAP_* b) {
  switch (b->bitsPerPixel) {
    case 32: greyInPlaceRows<32>(b); break;
    case 24: greyInPlaceRows<24>(b); break;
    case 16: greyInPlaceRows<16>(b); break;
    case 8:
    case 4:
    case 1: greyTable(b); break;
    default: break;
  }
}

// A colour source into a new grey destination. 5-bit sources and 16-bpp
// destinations keep the precision of the weighted sum their own way: each
// shift below is the one that lands the sum in the destination's range.
template <int S, int D>
void greyRows(BITMAP_* dst, const BITMAP_* src) {
  constexpr bool five = S == 16;
  for (int64_t y = 0; y < src->height; ++y) {
    const uint8_t* s = row(src, y);
    uint8_t* d = row(dst, y);
    if constexpr (D == 8 && !five) {
      greyBytes(s, S, src->width, d);
      continue;
    }
    for (int64_t x = 0; x < src->width; ++x) {
      uint32_t c = Px<S>::get(s, x);
      uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      if constexpr (five) r >>= 3, g >>= 3, b >>= 3;
      uint32_t sum = weighted(r, g, b) + 8192;
      if constexpr (D == 8) {
        Px<8>::set(d, x, five ? (sum >> 14) << 3 : sum >> 14);
      } else if constexpr (D == 16) {
        uint32_t g5 = five ? sum >> 14 : sum >> 17;
        Px<16>::set(d, x, (g5 << 3) * 0x010101u);
      } else {
        Px<D>::set(d, x, (five ? sum >> 11 : sum >> 14) * 0x010101u);
      }
    }
  }
}

template <int B>
void invertRows(BITMAP_* dst, const BITMAP_* src) {
  for (int64_t y = 0; y < src->height; ++y) {
    const uint8_t* s = row(src, y);
    uint8_t* d = row(dst, y);
    for (int64_t x = 0; x < src->width; ++x) {
      if constexpr (B == 16) setWord16(d, x, (word16(d, x) & 0x8000) | (~word16(s, x) & 0x7FFF));
      else Px<B>::set(d, x, Px<B>::get(s, x) ^ 0xFFFFFFu);
    }
  }
}

// The destination of a same-size, same-depth result: reused when it matches,
// else recreated. False when it could not be made (the creation has recorded why).
bool prepareMatching(BITMAP_* dst, const BITMAP_* src, int32_t depth) {
  if (dst->kind == BitmapKindDib && dst->bitmap && dst->width == src->width && dst->height == src->height &&
      dst->bitsPerPixel == depth) {
    dst->dpiX = src->dpiX;
    dst->dpiY = src->dpiY;
    return true;
  }
  return Bitmap_CreateDib(dst, src->width, src->height, depth, src->dpiX, src->dpiY) != 0;
}

// Converts into a separate destination; false when it could not be made.
bool convertInto(BITMAP_* dst, const BITMAP_* src, int32_t depth) {
  if (!prepareMatching(dst, src, depth)) return false;
  if (depth <= 8) {
    // Entries past the colours the palette found are black, never left over.
    RGBQUAD_ table[256] = {};
    int32_t n = 1 << depth;
    Bitmap_MakePalette(src, table, n, 0, 0, 0, 0, 0);
    Bitmap_SetColorTable(dst, table, 0, n);
  }
  Bitmap_CopyRect(dst, 0, 0, src->width, src->height, src, 0, 0);
  return true;
}

}  // namespace

extern "C" {

void Bitmap_ToGrey(BITMAP_* source, BITMAP_* destination, int32_t bitsPerPixel) {
  if (!checkKindThenHandle(source)) return;
  err::clear();
  destination = separateDestination(source, destination);
  if (!destination) {
    greyInPlace(source);
    return;
  }
  int64_t target = bitsPerPixel == 0 ? source->bitsPerPixel : bitsPerPixel < 0 ? -(int64_t)bitsPerPixel : bitsPerPixel;
  if (target < 8) target = 8;
  // A depth no section can have is passed on for the creation to refuse.
  int32_t depth = target > 32 ? 0 : (int32_t)target;
  const int32_t sb = source->bitsPerPixel;
  if (sb >= 16) {
    if (!Bitmap_CreateDib(destination, source->width, source->height, depth == 8 ? -8 : depth, source->dpiX,
                          source->dpiY))
      return;
    withDepth(sb, [&]<int S>() {
      if constexpr (!Px<S>::kIndexed) {
        withDepth(depth, [&]<int D>() {
          if constexpr (D >= 8) greyRows<S, D>(destination, source);
        });
      }
    });
    return;
  }
  if (sb == depth) {
    // The copy is made a section whatever kind the record had: only a
    // section's table can be greyed.
    Bitmap_AssignWithKind(destination, source);
  } else {
    if (!Bitmap_CreateDib(destination, source->width, source->height, depth, source->dpiX, source->dpiY)) return;
    Bitmap_CopyColorTable(destination, source);
    Bitmap_CopyRect(destination, 0, 0, source->width, source->height, source, 0, 0);
  }
  if (destination->bitmap) greyInPlace(destination);
}

void Bitmap_Invert(BITMAP_* source, BITMAP_* destination) {
  if (!checkKindThenHandle(source)) return;
  err::clear();
  destination = separateDestination(source, destination);
  const int32_t bpp = source->bitsPerPixel;
  if (bpp >= 16) {
    BITMAP_* dst = destination ? destination : source;
    if (destination && !prepareMatching(destination, source, bpp)) return;
    withDepth(bpp, [&]<int B>() {
      if constexpr (!Px<B>::kIndexed) invertRows<B>(dst, source);
    });
    return;
  }
  int32_t n = 1 << bpp;
  RGBQUAD_ table[256];
  Bitmap_GetColorTable(source, table, 0, n);
  for (int32_t i = 0; i < n; ++i) {
    table[i].blue = (uint8_t)~table[i].blue;
    table[i].green = (uint8_t)~table[i].green;
    table[i].red = (uint8_t)~table[i].red;
  }
  BITMAP_* target = source;
  if (destination) {
    Bitmap_Assign(destination, source);
    target = destination;
  }
  if (target->bitmap && target->bitsPerPixel <= 8) Bitmap_SetColorTable(target, table, 0, n);
}

void Bitmap_ConvertDepth(BITMAP_* source, BITMAP_* destination, int32_t bitsPerPixel) {
  if (source->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return;
  }
  destination = separateDestination(source, destination);
  if (!source->bitmap) {
    if (destination) Bitmap_Release(destination);
    return;
  }
  // Not a depth any section has: the creation refuses it and records why.
  int32_t depth = bitsPerPixel == INT32_MIN ? 0 : bitsPerPixel < 0 ? -bitsPerPixel : bitsPerPixel;
  if (depth == source->bitsPerPixel) {
    if (destination) Bitmap_Assign(destination, source);
    return;
  }
  if (destination) {
    convertInto(destination, source, depth);
    return;
  }
  // In place: the picture is replaced only once its conversion exists, so a
  // failure leaves the source as it was with the reason in the error record.
  BITMAP_ temp;
  Bitmap_Init(&temp, BitmapKindDib);
  if (!convertInto(&temp, source, depth)) {
    Bitmap_Release(&temp);
    return;
  }
  Bitmap_MoveAssign(source, &temp);
}

}  // extern "C"
