// Resize into a target of fixed size that keeps the aspect ratio by covering
// it (the overflow cut off) or by fitting inside it (bands left as they are),
// or stretches to it. The codecs make their thumbnails with it.
#include "geometry.h"

#include "vessa/core/error_internal.h"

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
  int32_t depth = source->bitsPerPixel > 24 ? source->bitsPerPixel : 24;
  if (source->kind != BitmapKindDib) depth = 32;  // what the screen's bitmaps hold
  BITMAP_ work;
  Bitmap_Init(&work, BitmapKindDib);
  const BITMAP_* from = source;
  int32_t f = 0;
  if (smooth) {
    // Let the exact box shrink do the bulk; the averaging after it reduces by less than 2.
    f = source->width / width < source->height / height ? source->width / width : source->height / height;
    if (source->bitsPerPixel == 1) f -= f % 8;
    if (f > 1 && source->kind != BitmapKindDib) {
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
  if (f > 1) {
    Bitmap_Shrink(source, &work, f);
    from = &work;
  } else if (smooth || source->kind != BitmapKindDib) {
    // The scalers read section pixels: a device-dependent source is copied into one.
    Bitmap_Assign(&work, source);
    from = &work;
  }
  if (from->bitmap) {
    Placement p = place(from->width, from->height, width, height, mode);
    int64_t ratio = 0;
    if (p.w > 0 && p.h > 0) ratio = from->width / p.w > from->height / p.h ? from->width / p.w : from->height / p.h;
    bool ok = smooth ? scaleSmooth(dst, p.x, p.y, p.w, p.h, from, ratio) : scaleNearest(dst, p.x, p.y, p.w, p.h, from);
    if (!ok) err::lib(kMsgNoResources);
  }
  Bitmap_Destroy(&work);
}

}  // extern "C"
