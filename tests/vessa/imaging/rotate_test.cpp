#include "imaging_fixture.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace imgtest;

namespace {

int64_t fixedTrig(double v) { return (int64_t)std::trunc(v * 4096 + 0.5); }

TEST(BitmapRotate, QuarterTurnsMovePixelsExactly) {
  // Sizes beyond one tile and odd, at every depth, against the three mappings.
  for (int bpp : {1, 4, 8, 16, 24, 32}) {
    Bmp s(70, 67, bpp);
    randomise(s, (uint32_t)bpp);
    const int W = 70, H = 67;
    for (int deg : {90, 180, 270}) {
      Bmp d;
      Bitmap_Rotate(&s, &d, deg, 0, nullptr, nullptr);
      ASSERT_EQ(d->bitsPerPixel, bpp);
      ASSERT_EQ(d->width, deg == 180 ? W : H);
      int bad = 0;
      for (int y = 0; y < d->height; ++y)
        for (int x = 0; x < d->width; ++x) {
          int sx = deg == 90 ? W - 1 - y : deg == 180 ? W - 1 - x : y;
          int sy = deg == 90 ? x : deg == 180 ? H - 1 - y : H - 1 - x;
          bad += Bitmap_GetPixel(&d, x, y) != Bitmap_GetPixel(&s, sx, sy);
        }
      EXPECT_EQ(bad, 0) << bpp << " bpp " << deg;
    }
    // Two quarter turns are one half turn, bits and nibbles included.
    Bmp half, twice;
    Bitmap_Rotate(&s, &half, 180, 0, nullptr, nullptr);
    Bitmap_Rotate(&s, &twice, 90, 0, nullptr, nullptr);
    Bitmap_Rotate(&twice, nullptr, 90, 0, nullptr, nullptr);
    EXPECT_EQ(pixels(twice), pixels(half)) << bpp;
  }
}

TEST(BitmapRotate, AnglesNormalise) {
  Bmp s(5, 3, 24);
  randomise(s, 9);
  struct Case {
    int32_t a, b;
  } cases[] = {{-90, 270}, {450, 90}, {-360, 0}, {INT32_MIN, 232}, {INT32_MAX, 127}, {-1, 359}};
  for (const Case& c : cases) {
    Bmp x, y;
    int32_t cx[8], cy[8];
    Bitmap_Rotate(&s, &x, c.a, 0, nullptr, cx);
    Bitmap_Rotate(&s, &y, c.b, 0, nullptr, cy);
    EXPECT_EQ(0, std::memcmp(cx, cy, sizeof cx)) << c.a;
    EXPECT_EQ(pixels(x), pixels(y)) << c.a;
  }
}

TEST(BitmapRotate, SizesAndCorners) {
  Bmp s(3, 2, 24), d;
  s.px(2, 0)[0] = 0x42;
  int32_t corners[8];
  Bitmap_Rotate(&s, &d, 90, 0, nullptr, corners);
  EXPECT_EQ(d->width, 2);
  EXPECT_EQ(d->height, 3);
  EXPECT_EQ(d.px(0, 0)[0], 0x42);
  const int32_t q90[8] = {0, 2, 1, 2, 0, 0, 1, 0};
  EXPECT_EQ(0, std::memcmp(corners, q90, sizeof q90));
  Bmp big(100, 100, 24), t;
  Bitmap_Rotate(&big, &t, 45, 0, nullptr, corners);
  EXPECT_EQ(t->width, 141);
  EXPECT_EQ(t->height, 141);
  const int32_t c45[8] = {0, 70, 70, 140, 70, 0, 140, 70};
  EXPECT_EQ(0, std::memcmp(corners, c45, sizeof c45));
}

TEST(BitmapRotate, NearestMatchesTheMapping) {
  Bmp s(13, 9, 24);
  randomise(s, 3);
  for (int deg : {10, 45, 123, 200, 333}) {
    Bmp d;
    uint8_t bg[4] = {1, 2, 3, 4};
    Bitmap_Rotate(&s, &d, deg, 0, bg, nullptr);
    double th = deg * M_PI / 180;
    int64_t sn = fixedTrig(std::sin(th)), cs = fixedTrig(std::cos(th));
    int64_t W = 13, H = 9;
    int64_t px[4] = {0, (2048 - sn * (H - 1)) >> 12, (cs * (W - 1) + 2048) >> 12, (cs * (W - 1) - sn * (H - 1) + 2048) >> 12};
    int64_t py[4] = {0, (cs * (H - 1) + 2048) >> 12, (sn * (W - 1) + 2048) >> 12, (sn * (W - 1) + cs * (H - 1) + 2048) >> 12};
    int64_t xmin = *std::min_element(px, px + 4), ymax = *std::max_element(py, py + 4);
    int bad = 0;
    for (int y = 0; y < d->height; ++y)
      for (int x = 0; x < d->width; ++x) {
        int64_t i = x + xmin, j = ymax - y;
        int64_t X = (i * cs + j * sn + 2048) >> 12, Y = H - 1 - ((j * cs - i * sn + 2048) >> 12);
        const uint8_t* want = X >= 0 && X < W && Y >= 0 && Y < H ? s.px((int)X, (int)Y) : bg;
        bad += std::memcmp(d.px(x, y), want, 3) != 0;
      }
    EXPECT_EQ(bad, 0) << deg;
  }
}

TEST(BitmapRotate, BilinearBordersAndBackground) {
  Bmp s(20, 10, 24);
  uint8_t grey[4] = {100, 100, 100, 0};
  Bitmap_FillRectPixel(&s, grey, nullptr);
  Bmp d;
  Bitmap_Rotate(&s, &d, 30, 1, nullptr, nullptr);
  ASSERT_EQ(d->bitsPerPixel, 32);
  EXPECT_EQ(Bitmap_GetPixel(&d, 0, 0), 0u);
  EXPECT_EQ(d.px(0, 0)[3], 0);
  int partial = 0, opaque = 0;
  for (int y = 0; y < d->height; ++y)
    for (int x = 0; x < d->width; ++x) {
      uint8_t a = d.px(x, y)[3];
      partial += a > 0 && a < 255;
      opaque += a == 255;
      if (a == 255) {
        EXPECT_EQ(d.px(x, y)[0], 100);
      }
    }
  EXPECT_GT(partial, 0);
  EXPECT_GT(opaque, 100);
  // Opaque white background: the border fades into white, the corners are white.
  uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  Bitmap_Rotate(&s, &d, 30, 1, white, nullptr);
  EXPECT_EQ(0, std::memcmp(d.px(0, 0), white, 4));
  for (int y = 0; y < d->height; ++y)
    for (int x = 0; x < d->width; ++x) ASSERT_EQ(d.px(x, y)[3], 255);
  // A paletted source goes through 24 bpp: same result as its 24-bpp copy.
  Bmp p(20, 10, 8), wide(20, 10, 24), a, b;
  randomise(p, 4);
  Bitmap_CopyRect(&wide, 0, 0, 20, 10, &p, 0, 0);
  Bitmap_Rotate(&p, &a, 77, 1, nullptr, nullptr);
  Bitmap_Rotate(&wide, &b, 77, 1, nullptr, nullptr);
  EXPECT_EQ(pixels(a), pixels(b));
  // Quarter turns of a 24-bpp source by the smooth member land in 32 bpp, alpha 255.
  Bitmap_Rotate(&wide, &a, 90, 1, nullptr, nullptr);
  EXPECT_EQ(a->bitsPerPixel, 32);
  EXPECT_EQ(a.px(3, 4)[3], 255);
  EXPECT_EQ(Bitmap_GetPixel(&a, 3, 4), Bitmap_GetPixel(&wide, 19 - 4, 3));
}

TEST(BitmapRotate, BackgroundPerDepth) {
  // 8 bpp: the palette entry nearest to red; 16 bpp: the packed word.
  Bmp s8(30, 20, 8), d8;
  uint8_t red[4] = {0, 0, 255, 0};
  Bitmap_Rotate(&s8, &d8, 10, 0, red, nullptr);
  RGBQUAD_ table[256];
  Bitmap_GetColorTable(&d8, table, 0, 256);
  EXPECT_EQ(*d8.px(0, 0), Bitmap_NearestPaletteIndex(table, 0, 256, red));
  Bmp s16(30, 20, 16), d16;
  uint8_t bg[4] = {0xF8, 0x80, 0x08, 0};
  Bitmap_Rotate(&s16, &d16, 10, 0, bg, nullptr);
  uint16_t w;
  std::memcpy(&w, d16.px(0, 0), 2);
  EXPECT_EQ(w, 0x061F);
  // Without a background the uncovered pixels keep what a reused destination held.
  Bmp s24(30, 20, 24), d24;
  Bitmap_Rotate(&s24, &d24, 10, 0, nullptr, nullptr);
  std::memset(d24->bits, 0x5A, (size_t)d24->stride * d24->height);
  Bitmap_Rotate(&s24, &d24, 10, 0, nullptr, nullptr);
  EXPECT_EQ(d24.px(0, 0)[0], 0x5A);
  EXPECT_EQ(d24.px(d24->width / 2, d24->height / 2)[0], 0);
}

TEST(BitmapRotate, DestinationsAndRefusals) {
  for (int self = 0; self < 2; ++self) {
    Bmp s(6, 4, 24);
    Bitmap_Rotate(&s, self ? &s.b : nullptr, 90, self, nullptr, nullptr);
    EXPECT_EQ(s->width, 4);
    EXPECT_EQ(s->height, 6);
    EXPECT_EQ(s->bitsPerPixel, self ? 32 : 24);
  }
  Bmp ddb(BitmapKindDdb), d(2, 2, 24);
  ASSERT_TRUE(Bitmap_CreateDdb(&ddb, 4, 4));
  Bitmap_Rotate(&ddb, nullptr, 90, 0, nullptr, nullptr);
  EXPECT_EQ(message(), u"Not supports DDB.");
  EXPECT_NE(ddb->bitmap, nullptr);
  Bmp empty;
  dirty();
  Bitmap_Rotate(&empty, &d, 90, 0, nullptr, nullptr);
  EXPECT_EQ(d->bitmap, nullptr);
  EXPECT_EQ(Err_GetCode(), 77);
}

}  // namespace
