// vessa::Bitmap: one library bitmap record, device-independent by default.
#pragma once
#include "vessa/core/vessa.h"
#include "vessa/imaging/bitmap.h"
#include "vessa/imaging/bmp.h"

namespace vessa {

class Bitmap {
 public:
  Bitmap() { Bitmap_Init(&bitmap_, 1); }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap() { Bitmap_Destroy(&bitmap_); }

  // The pixels stay in memory: the record's file-backed flag is cleared first.
  bool CreateDib(int32_t width, int32_t height, int32_t bitsPerPixel) {
    bitmap_.fileBacked = 0;
    return Bitmap_CreateDib(&bitmap_, width, height, bitsPerPixel, 0, 0) != 0;
  }
  void* GetDC() { return Bitmap_GetDC(&bitmap_); }
  void ReleaseDC(void* dc) { Bitmap_ReleaseDC(&bitmap_, dc); }
  uint8_t* ScanLine(int32_t y) const { return Bitmap_ScanLine(&bitmap_, y); }
  void FillRectPixel(const uint8_t* pixel, const BitmapRect& rect) { Bitmap_FillRectPixel(&bitmap_, pixel, &rect); }
  void FillRect(uint32_t color, const BitmapRect& rect) { Bitmap_FillRect(&bitmap_, color, &rect); }
  // In place.
  void Gamma(double gamma) { Bitmap_Gamma(&bitmap_, nullptr, gamma); }
  // A failed save leaves no file; the error record tells why.
  void SaveBmpFile(const char16_t* path) const { Bitmap_SaveBmpFile(&bitmap_, path); }

  int32_t Width() const { return bitmap_.width; }
  int32_t Height() const { return bitmap_.height; }
  BITMAP_& Record() { return bitmap_; }
  const BITMAP_& Record() const { return bitmap_; }

 private:
  BITMAP_ bitmap_;
};

}  // namespace vessa
