// The stretch copy between two bitmaps: sections through the library's own
// nearest and averaging families, anything device-dependent through the
// system's StretchBlt; very large smooth reductions are box-shrunk first.
#include "vessa/imaging/stretch.h"

#include "stretch_internal.h"

#include "vessa/core/error_internal.h"

namespace vessa::imaging {

void stretchCopy(BITMAP_* dst, int64_t dx, int64_t dy, int64_t dw, int64_t dh, BITMAP_* src, int64_t sx, int64_t sy,
                 int64_t sw, int64_t sh, bool smooth) {
  if (!src->bitmap || !dst->bitmap || dw < 1 || dh < 1 || sw < 1 || sh < 1) return;
  const int64_t ratio = reductionRatio(dw, dh, sw, sh);
  const bool sections = isSection(src) && isSection(dst);
  if (smooth && ratio > 100 && isSection(src)) {
    if (int64_t f = preShrinkFactor(src, dw, dh, sw, sh)) {
      BITMAP_ shrunk;
      Bitmap_Init(&shrunk, BitmapKindDib);
      Bitmap_Shrink(src, &shrunk, (int32_t)f);
      // A failed shrink keeps its reason in the error record.
      if (shrunk.bitmap) stretchCopy(dst, dx, dy, dw, dh, &shrunk, sx / f, sy / f, sw / f, sh / f, smooth);
      Bitmap_Destroy(&shrunk);
      return;
    }
    // Too small to shrink: the averaging takes the whole reduction, whole
    // pixels only, in sums wide enough for any ratio.
  }
  if (sections) {
    if (smooth) stretchFiltered(dst, dx, dy, dw, dh, src, sx, sy, sw, sh, ratio, nullptr);
    else stretchNearest(dst, dx, dy, dw, dh, src, sx, sy, sw, sh, nullptr);
    return;
  }
  void* ddc = Bitmap_GetDC(dst);
  void* sdc = ddc ? Bitmap_GetDC(src) : nullptr;
  if (ddc && sdc) {
    int old = SetStretchBltMode((HDC)ddc, smooth ? HALFTONE : COLORONCOLOR);
    StretchBlt((HDC)ddc, (int)dx, (int)dy, (int)dw, (int)dh, (HDC)sdc, (int)sx, (int)sy, (int)sw, (int)sh, SRCCOPY);
    SetStretchBltMode((HDC)ddc, old);
  }
  if (sdc) Bitmap_ReleaseDC(src, sdc);
  if (ddc) Bitmap_ReleaseDC(dst, ddc);
}

}  // namespace vessa::imaging

extern "C" {

void Bitmap_StretchCopy(BITMAP_* destination, int32_t dx, int32_t dy, int32_t dw, int32_t dh, BITMAP_* source,
                        int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t smooth) {
  vessa::err::clear();
  vessa::imaging::stretchCopy(destination, dx, dy, dw, dh, source, sx, sy, sw, sh, smooth != 0);
}

}  // extern "C"
