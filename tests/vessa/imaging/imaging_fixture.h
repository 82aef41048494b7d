// Bitmap records for the imaging tests, released at scope end, and readers of
// the error record.
#pragma once
#include "vessa/core/vessa.h"
#include "vessa/imaging/bitmap.h"

#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <string>

namespace imgtest {

struct Bmp {
  BITMAP_ b;
  explicit Bmp(BitmapKind kind = BitmapKindDib) { Bitmap_Init(&b, kind); }
  Bmp(int w, int h, int bpp, int dpi = 0) {
    Bitmap_Init(&b, BitmapKindDib);
    EXPECT_TRUE(Bitmap_CreateDib(&b, w, h, bpp, dpi, dpi));
  }
  ~Bmp() { Bitmap_Destroy(&b); }
  BITMAP_* operator&() { return &b; }
  BITMAP_* operator->() { return &b; }
  uint8_t* px(int x, int y) { return Bitmap_ScanLine(&b, y) + x * b.bitsPerPixel / 8; }
};

inline std::u16string message() { return Err_GetMessage(); }
inline void dirty() { Err_Set(77, u"earlier", -1); }

}  // namespace imgtest
