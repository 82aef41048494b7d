// Resize into a target of fixed size that keeps the aspect ratio by covering
// it (the overflow cut off) or by fitting inside it (bands left as they are),
// or stretches to it. The codecs make their thumbnails with it.
#include "geometry_internal.h"
#include "stretch_internal.h"

#include "vessa/core/error_internal.h"
#include "vessa/imaging/alpha_draw.h"
#include "vessa/imaging/stretch.h"

namespace {

using namespace vessa;
using namespace vessa::imaging;

struct Placement {
  int64_t x, y, w, h;
};

Placement place(int64_t sw, int64_t sh, int64_t w, int64_t h, ResizeMode mode) {
  if (mode == ResizeStretch) return {0, 0, w, h};
  if (mode != ResizeFill && mode != ResizeFit) return {w, w, w, w};  // outside the target: nothing drawn
  double rx = (double)sw / (double)w, ry = (double)sh / (double)h;
  if ((mode == ResizeFill && rx >= ry) || (mode == ResizeFit && ry >= rx)) {
    int64_t dw = sw * h / sh;
    return {(w - dw) / 2, 0, dw, h};
  }
  int64_t dh = sh * w / sw;
  return {0, (h - dh) / 2, w, dh};
}

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The whole of `from` onto the placement: alpha-drawn at full opacity (its
// pixels' own alpha counting) or stretch-copied, both cut to the destination.
void draw(BITMAP_* dst, const Placement& p, BITMAP_* from, bool alpha, bool smooth) {
  const int32_t sw = from->width, sh = from->height;
  if (fits32(p.x) && fits32(p.y) && fits32(p.w) && fits32(p.h)) {
    if (alpha)
      Bitmap_AlphaDraw(dst, (int32_t)p.x, (int32_t)p.y, (int32_t)p.w, (int32_t)p.h, from, 0, 0, sw, sh, 255, smooth);
    else Bitmap_StretchCopy(dst, (int32_t)p.x, (int32_t)p.y, (int32_t)p.w, (int32_t)p.h, from, 0, 0, sw, sh, smooth);
    return;
  }
  // Covering with a picture of an extreme aspect draws a rectangle longer than
  // 32 bits hold, of which only the middle lands in the destination. Such a
  // rectangle only comes from enlarging on both axes (it is longer than any
  // picture, and the target's other side exceeds the picture's), so there is no
  // same-size copy or reduction to choose and the draw goes straight to the
  // stretching walks.
  err::clear();
  if (!alpha) stretchCopy(dst, p.x, p.y, p.w, p.h, from, 0, 0, sw, sh, smooth);
  else if (smooth) alphaFiltered(dst, p.x, p.y, p.w, p.h, from, 0, 0, sw, sh, 255, 0, nullptr);
  else alphaNearest(dst, p.x, p.y, p.w, p.h, from, 0, 0, sw, sh, 255, nullptr);
}

}  // namespace

extern "C" {

void Bitmap_FitResize(BITMAP_* source, BITMAP_* destination, int32_t width, int32_t height, ResizeMode mode,
                      int32_t smooth) {
  // Nothing to place (or nowhere to place it): the result is empty.
  if (width < 1 || height < 1 || !source->bitmap || source->width < 1 || source->height < 1) {
    emptyResult(source, destination);
    return;
  }
  err::clear();
  const int32_t depth = source->bitsPerPixel > 24 ? source->bitsPerPixel : 24;
  const bool device = source->kind != BitmapKindDib;
  int32_t f = 0;
  if (smooth) {
    // Let the exact box shrink do the bulk; the averaging after it reduces by less than 2.
    f = source->width / width < source->height / height ? source->width / width : source->height / height;
    if (source->bitsPerPixel == 1) f -= f % 8;
    // The box shrink reads section pixels only. Refused before anything is
    // made, so an in-place call keeps its picture.
    if (f > 1 && device) {
      err::lib(kMsgNoDdb);
      return;
    }
  }
  Target target(source, destination);
  BITMAP_* dst = target.get();
  if (!(dst->bitmap && dst->kind == BitmapKindDib && dst->bits && dst->width == width && dst->height == height &&
        dst->bitsPerPixel >= 24)) {
    if (!Bitmap_CreateDib(dst, width, height, depth, source->dpiX, source->dpiY)) return;
  } else {
    dst->dpiX = source->dpiX;
    dst->dpiY = source->dpiY;
  }
  BITMAP_ work;
  Bitmap_Init(&work, BitmapKindDib);
  BITMAP_* from = source;
  if (f > 1) {
    Bitmap_Shrink(source, &work, f);
    from = &work;
  } else if (smooth || device) {
    // The alpha draw reads section pixels only: a device-dependent source is
    // copied into one, also without smoothing.
    Bitmap_Assign(&work, source);
    from = &work;
  }
  // A device's bitmap keeps no alpha of its own (its fourth byte is left over
  // from whatever drew there), so its pixels are copied, not alpha-drawn.
  if (from->bitmap) draw(dst, place(from->width, from->height, width, height, mode), from, depth == 32 && !device,
                         smooth != 0);
  Bitmap_Destroy(&work);
}

}  // extern "C"
