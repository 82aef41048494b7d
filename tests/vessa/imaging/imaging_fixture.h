// Bitmap records for the imaging tests, released at scope end, the pixel
// writers and readers several suites share, and readers of the error record.
#pragma once
#include "vessa/core/vessa.h"
#include "vessa/imaging/bitmap.h"

#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

// Every byte of the pixel rows, reproducibly from the seed.
inline void randomise(Bmp& b, uint32_t seed) {
  std::mt19937 rng(seed);
  auto* p = static_cast<uint8_t*>(b->bits);
  for (int64_t i = 0; i < (int64_t)b->stride * b->height; ++i) p[i] = (uint8_t)rng();
}

// Every pixel as Bitmap_GetPixel reads it, row by row.
inline std::vector<uint32_t> pixels(Bmp& b) {
  std::vector<uint32_t> v;
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) v.push_back(Bitmap_GetPixel(&b, x, y));
  return v;
}

// One pixel of a 24- or 32-bit picture; the alpha byte only where there is one.
inline void put(Bmp& b, int x, int y, uint8_t r, uint8_t g, uint8_t bl, uint8_t a = 255) {
  uint8_t* p = b.px(x, y);
  p[0] = bl;
  p[1] = g;
  p[2] = r;
  if (b->bitsPerPixel == 32) p[3] = a;
}

// Whether the colour table is the 256-step grey ramp.
inline bool isRamp(BITMAP_* b) {
  RGBQUAD_ t[256];
  Bitmap_GetColorTable(b, t, 0, 256);
  for (int i = 0; i < 256; ++i)
    if (t[i].red != i || t[i].green != i || t[i].blue != i) return false;
  return true;
}

inline std::u16string message() { return Err_GetMessage(); }
inline void dirty() { Err_Set(77, u"earlier", -1); }

}  // namespace imgtest
