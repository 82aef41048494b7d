#include "imaging_fixture.h"

#include <cstring>
#include <vector>

using namespace imgtest;

namespace {

TEST(BitmapFlip, FlipRowsInPlaceAndIntoADestination) {
  for (int h : {1, 2, 3, 6}) {
    Bmp s(5, h, 24);
    randomise(s, (uint32_t)h);
    std::vector<uint32_t> before = pixels(s);
    Bmp d;
    Bitmap_FlipVertical(&s, &d);
    ASSERT_EQ(d->height, h);
    for (int y = 0; y < h; ++y)
      EXPECT_EQ(0, std::memcmp(Bitmap_ScanLine(&d, y), Bitmap_ScanLine(&s, h - 1 - y), (size_t)s->stride));
    Bitmap_FlipVertical(&s, nullptr);
    for (int y = 0; y < h; ++y)
      EXPECT_EQ(0, std::memcmp(Bitmap_ScanLine(&d, y), Bitmap_ScanLine(&s, y), (size_t)s->stride));
    Bitmap_FlipVertical(&s, &s.b);
    EXPECT_EQ(pixels(s), before);
  }
}

TEST(BitmapFlip, MirrorRowsOfTheSpec) {
  Bmp s(3, 1, 24), d;
  for (int i = 0; i < 9; ++i) Bitmap_ScanLine(&s, 0)[i] = (uint8_t)(i + 1);
  Bitmap_Mirror(&s, &d);
  const uint8_t want[9] = {7, 8, 9, 4, 5, 6, 1, 2, 3};
  EXPECT_EQ(0, std::memcmp(Bitmap_ScanLine(&d, 0), want, 9));
  EXPECT_EQ(Bitmap_ScanLine(&s, 0)[0], 1);
  // 4 bpp, 3 pixels 1, 2, 3 -> 3, 2, 1; 1 bpp, 10 pixels 1100000000 -> 0000000011.
  Bmp n(3, 1, 4), b(10, 1, 1);
  Bitmap_ScanLine(&n, 0)[0] = 0x12;
  Bitmap_ScanLine(&n, 0)[1] = 0x30;
  Bitmap_ScanLine(&b, 0)[0] = 0xC0;
  Bitmap_ScanLine(&b, 0)[1] = 0x3F;  // padding bits set: they must come out 0
  for (int inPlace = 0; inPlace < 2; ++inPlace) {
    Bmp dn, db;
    Bmp nc(3, 1, 4), bc(10, 1, 1);
    std::memcpy(nc->bits, n->bits, 4);
    std::memcpy(bc->bits, b->bits, 4);
    BITMAP_* on = inPlace ? &nc.b : &dn.b;
    BITMAP_* ob = inPlace ? &bc.b : &db.b;
    Bitmap_Mirror(&nc, inPlace ? nullptr : on);
    Bitmap_Mirror(&bc, inPlace ? nullptr : ob);
    EXPECT_EQ(Bitmap_ScanLine(on, 0)[0], 0x32);
    EXPECT_EQ(Bitmap_ScanLine(on, 0)[1], 0x10);
    EXPECT_EQ(Bitmap_ScanLine(ob, 0)[0], 0x00);
    EXPECT_EQ(Bitmap_ScanLine(ob, 0)[1], 0xC0);
  }
}

TEST(BitmapFlip, MirrorEveryDepthAndWidth) {
  for (int bpp : {1, 4, 8, 16, 24, 32})
    for (int w = 1; w <= 19; ++w) {
      Bmp s(w, 2, bpp), d;
      randomise(s, (uint32_t)(bpp * 100 + w));
      std::vector<uint32_t> before = pixels(s);
      Bitmap_Mirror(&s, &d);
      ASSERT_EQ(d->bitsPerPixel, bpp);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(Bitmap_GetPixel(&d, x, y), before[(size_t)y * w + (w - 1 - x)]) << bpp << " w " << w << " x " << x;
      Bitmap_Mirror(&s, nullptr);
      EXPECT_EQ(pixels(s), pixels(d));
      Bitmap_Mirror(&s, nullptr);
      EXPECT_EQ(pixels(s), before);
    }
}

TEST(BitmapFlip, ChecksInOrder) {
  Bmp ddb(BitmapKindDdb), empty, d;
  ASSERT_TRUE(Bitmap_CreateDdb(&ddb, 2, 2));
  Bitmap_FlipVertical(&ddb, &d);
  EXPECT_EQ(message(), u"Not supports DDB.");
  Bitmap_Mirror(&ddb, nullptr);
  EXPECT_EQ(message(), u"Not supports DDB.");
  Bitmap_Mirror(&empty, &d);
  EXPECT_EQ(message(), u"Invalid Bitmap handle.");
  Bitmap_FlipVertical(&empty, nullptr);
  EXPECT_EQ(message(), u"Invalid Bitmap handle.");
  Bitmap_Crop(&empty, &d, 0, 0, 1, 1);
  EXPECT_EQ(message(), u"Invalid Bitmap handle.");
  Bmp s(2, 2, 8);
  dirty();
  Bitmap_Mirror(&s, &d);
  EXPECT_EQ(Err_GetCode(), 0);
}

TEST(BitmapCrop, ClippedRectangles) {
  Bmp s(100, 100, 24, 300);
  randomise(s, 5);
  struct Case {
    BitmapRect r;
    int w, h, sx, sy;
  } cases[] = {{{-10, -10, 20, 20}, 10, 10, 0, 0},
               {{95, 0, 10, 10}, 5, 10, 95, 0},
               {{100, 0, 5, 5}, 0, 0, 0, 0},
               {{3, 4, 5, 6}, 5, 6, 3, 4},
               {{50, 90, INT32_MAX, INT32_MAX}, 50, 10, 50, 90},
               {{INT32_MIN, 0, INT32_MAX, 10}, 0, 0, 0, 0},
               {{0, 0, 0, 5}, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    Bmp d(1, 1, 8);
    Bitmap_Crop(&s, &d, c.r.x, c.r.y, c.r.width, c.r.height);
    if (c.w == 0) {
      EXPECT_EQ(d->bitmap, nullptr) << c.r.x;
      continue;
    }
    ASSERT_EQ(d->width, c.w);
    ASSERT_EQ(d->height, c.h);
    EXPECT_EQ(d->dpiX, 300);
    for (int y = 0; y < c.h; ++y)
      EXPECT_EQ(0, std::memcmp(d.px(0, y), s.px(c.sx, c.sy + y), (size_t)c.w * 3)) << c.r.x << "," << y;
  }
}

TEST(BitmapCrop, PaletteReuseAndInPlace) {
  Bmp s(10, 10, 8);
  RGBQUAD_ grey[256];
  for (int i = 0; i < 256; ++i) grey[i] = {(uint8_t)(255 - i), (uint8_t)(255 - i), (uint8_t)(255 - i), 0};
  Bitmap_SetColorTable(&s, grey, 0, 256);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) *s.px(x, y) = (uint8_t)(y * 10 + x);
  Bmp d(4, 4, 8);
  void* bits = d->bits;
  Bitmap_Crop(&s, &d, 2, 3, 4, 4);
  EXPECT_EQ(d->bits, bits);
  RGBQUAD_ got[256];
  Bitmap_GetColorTable(&d, got, 0, 256);
  EXPECT_EQ(0, std::memcmp(got, grey, sizeof grey));
  EXPECT_EQ(*d.px(0, 0), 32);
  EXPECT_EQ(*d.px(3, 3), 65);
  for (int self = 0; self < 2; ++self) {
    Bmp t(10, 10, 32);
    Bitmap_Crop(&t, self ? &t.b : nullptr, 1, 1, 3, 2);
    EXPECT_EQ(t->width, 3);
    EXPECT_EQ(t->height, 2);
    Bitmap_Crop(&t, self ? &t.b : nullptr, 5, 5, 3, 2);
    EXPECT_EQ(t->bitmap, nullptr);
  }
}

}  // namespace
