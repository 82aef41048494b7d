#include "imaging_fixture.h"

using namespace imgtest;

namespace {

RGBQUAD_ q(uint8_t r, uint8_t g, uint8_t b) { return RGBQUAD_{b, g, r, 0}; }

TEST(BitmapNearest, SearchRules) {
  RGBQUAD_ pal[4] = {q(10, 10, 10), q(12, 12, 12), q(100, 0, 0), q(99, 0, 0)};
  struct Case {
    int first, count;
    uint8_t r, g, b;
    int expect;
  } cases[] = {
      {0, 4, 11, 11, 11, 0},   // tie: the lower index
      {0, 4, 99, 0, 0, 3},     // exact match wins over an earlier near one
      {0, 4, 12, 12, 13, 1},
      {2, 2, 0, 0, 0, 3},      // the index is absolute
      {1, 0, 0, 0, 0, 1},      // nothing searched: the first index
      {3, -5, 0, 0, 0, 3},
  };
  for (const Case& c : cases) {
    uint8_t bgr[3] = {c.b, c.g, c.r};
    EXPECT_EQ(Bitmap_NearestPaletteIndex(pal, c.first, c.count, bgr), c.expect);
  }
  RGBQUAD_ white = q(255, 255, 255);
  uint8_t black[3] = {0, 0, 0};
  EXPECT_EQ(Bitmap_NearestPaletteIndex(&white, 0, 1, black), 0);
  Bmp b(1, 1, 8);
  RGBQUAD_ t[256];
  Bitmap_GetColorTable(&b, t, 0, 256);
  uint8_t grey[3] = {0x80, 0x80, 0x80};
  int i = Bitmap_NearestPaletteIndex(t, 16, 16, grey);
  EXPECT_GE(i, 16);
  EXPECT_LE(i, 31);
  dirty();
  Bitmap_NearestPaletteIndex(t, 0, 256, grey);
  EXPECT_EQ(Err_GetCode(), 77);
}

}  // namespace
