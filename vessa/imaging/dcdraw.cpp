// Bridges between bitmaps and device contexts: a system bitmap blitted,
// stretched or alpha-blended onto a context through a temporary memory
// context, a section drawn onto a context, a context copied into a bitmap.
#include "bitmap_internal.h"

#include "vessa/core/error_internal.h"

namespace {

using namespace vessa;

// The stretch mode (and for halftone the brush origin) of one call, restored after it.
class ModeScope {
 public:
  ModeScope(HDC dc, StretchMode mode) : dc_(dc), mode_(mode) {
    if (mode == StretchModeColorOnColor) {
      previous_ = SetStretchBltMode(dc, COLORONCOLOR);
    } else if (mode == StretchModeHalftone) {
      previous_ = SetStretchBltMode(dc, HALFTONE);
      SetBrushOrgEx(dc, 0, 0, &origin_);
    }
  }
  ~ModeScope() {
    if (mode_ == StretchModeColorOnColor || mode_ == StretchModeHalftone) {
      if (previous_) SetStretchBltMode(dc_, previous_);
      if (mode_ == StretchModeHalftone) SetBrushOrgEx(dc_, origin_.x, origin_.y, nullptr);
    }
  }

 private:
  HDC dc_;
  StretchMode mode_;
  int previous_ = 0;
  POINT origin_ = {0, 0};
};

// A memory context compatible with the target holding the bitmap for one call.
class SourceDc {
 public:
  SourceDc(void* bitmap, void* target) : dc_(CreateCompatibleDC((HDC)target)) {
    if (dc_) old_ = SelectObject(dc_, bitmap);
  }
  ~SourceDc() {
    if (!dc_) return;
    if (old_) SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  HDC get() const { return dc_; }

 private:
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

}  // namespace

extern "C" {

int32_t Bitmap_BitBltHBitmap(void* bitmap, void* dc, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t sx, int32_t sy, uint32_t rop) {
  SourceDc src(bitmap, dc);
  if (!src.get()) return 0;
  return BitBlt((HDC)dc, x, y, width, height, src.get(), sx, sy, rop) ? 1 : 0;
}

int32_t Bitmap_StretchBltHBitmap(void* bitmap, void* dc, int32_t x, int32_t y, int32_t width, int32_t height,
                                 int32_t sx, int32_t sy, int32_t sw, int32_t sh, uint32_t rop, StretchMode mode) {
  SourceDc src(bitmap, dc);
  if (!src.get()) return 0;
  ModeScope scope((HDC)dc, mode);
  return StretchBlt((HDC)dc, x, y, width, height, src.get(), sx, sy, sw, sh, rop) ? 1 : 0;
}

int32_t Bitmap_AlphaBlendHBitmap(void* bitmap, void* dc, int32_t x, int32_t y, int32_t width, int32_t height,
                                 int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t alpha, int32_t perPixel) {
  SourceDc src(bitmap, dc);
  if (!src.get()) return 0;
  BLENDFUNCTION fn;
  fn.BlendOp = AC_SRC_OVER;
  fn.BlendFlags = 0;
  fn.SourceConstantAlpha = (BYTE)(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha);
  fn.AlphaFormat = perPixel ? AC_SRC_ALPHA : 0;
  return AlphaBlend((HDC)dc, x, y, width, height, src.get(), sx, sy, sw, sh, fn) ? 1 : 0;
}

void Bitmap_CopyFromDC(BITMAP_* bmp, int32_t x, int32_t y, int32_t width, int32_t height, void* dc, int32_t sx,
                       int32_t sy) {
  void* mine = Bitmap_GetDC(bmp);
  if (!mine) return;
  BitBlt((HDC)mine, x, y, width, height, (HDC)dc, sx, sy, SRCCOPY);
  Bitmap_ReleaseDC(bmp, mine);
}

int32_t Bitmap_DrawToDC(BITMAP_* bmp, void* dc, int32_t x, int32_t y) {
  if (bmp->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return 0;
  }
  alignas(8) uint8_t storage[sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)];
  BITMAPINFO* info = Bitmap_BuildBitmapInfo(bmp, storage);
  return SetDIBitsToDevice((HDC)dc, x, y, (DWORD)bmp->width, (DWORD)bmp->height, 0, 0, 0, (UINT)bmp->height,
                           bmp->bits, info, DIB_RGB_COLORS) != 0
             ? 1
             : 0;
}

int32_t Bitmap_StretchToDC(BITMAP_* bmp, void* dc, int32_t x, int32_t y, int32_t width, int32_t height,
                           int32_t sx, int32_t sy, int32_t sw, int32_t sh, uint32_t rop, StretchMode mode) {
  if (bmp->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return 0;
  }
  alignas(8) uint8_t storage[sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)];
  BITMAPINFO* info = Bitmap_BuildBitmapInfo(bmp, storage);
  ModeScope scope((HDC)dc, mode);
  // The system counts source rows of a bottom-up DIB from its bottom.
  int64_t systemY = (int64_t)bmp->height - sy - sh;
  if (systemY < INT32_MIN || systemY > INT32_MAX) return 0;
  return StretchDIBits((HDC)dc, x, y, width, height, sx, (int)systemY, sw, sh, bmp->bits, info, DIB_RGB_COLORS,
                       rop) != 0
             ? 1
             : 0;
}

}  // extern "C"
