#include "imaging_fixture.h"

#include <cstring>

using namespace imgtest;

namespace {

void fillBytes(Bmp& b, uint8_t v) { std::memset(b->bits, v, (size_t)b->stride * b->height); }

TEST(BitmapShrink, FiveByFiveByTwoIgnoresTheLastRowAndColumn) {
  Bmp src(5, 5, 24), dst(7, 7, 8);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) src.px(x, y)[2] = (uint8_t)(x == 4 || y == 4 ? 200 : 10 * x + y);
  dirty();
  Bitmap_Shrink(&src, &dst, 2);
  EXPECT_EQ(Err_GetCode(), 0);
  ASSERT_EQ(dst->width, 2);
  ASSERT_EQ(dst->height, 2);
  EXPECT_EQ(dst->bitsPerPixel, 24);
  // Blocks of red 10x + y: means truncated.
  EXPECT_EQ(dst.px(0, 0)[2], (0 + 10 + 1 + 11) / 4);
  EXPECT_EQ(dst.px(1, 0)[2], (20 + 30 + 21 + 31) / 4);
  EXPECT_EQ(dst.px(1, 1)[2], (22 + 32 + 23 + 33) / 4);
  // A factor larger than the picture releases the destination silently.
  dirty();
  Bitmap_Shrink(&src, &dst, 6);
  EXPECT_EQ(dst->bitmap, nullptr);
  EXPECT_EQ(Err_GetCode(), 77);
}

TEST(BitmapShrink, ChannelsPerSourceDepth) {
  {  // 24 bpp: red 0, 1, 2, 2 gives 5 / 4 truncated.
    Bmp s(2, 2, 24), d;
    s.px(0, 0)[2] = 0;
    s.px(1, 0)[2] = 1;
    s.px(0, 1)[2] = 2;
    s.px(1, 1)[2] = 2;
    Bitmap_Shrink(&s, &d, 2);
    EXPECT_EQ(d.px(0, 0)[2], 1);
  }
  {  // 16 bpp: the red field 31 gives 248 at 24 bpp.
    Bmp s(2, 2, 16), d;
    for (int i = 0; i < 4; ++i) {
      s.px(i & 1, i >> 1)[0] = 0x00;
      s.px(i & 1, i >> 1)[1] = 0x7C;
    }
    Bitmap_Shrink(&s, &d, 2);
    EXPECT_EQ(d->bitsPerPixel, 24);
    EXPECT_EQ(d.px(0, 0)[2], 248);
    EXPECT_EQ(d.px(0, 0)[0], 0);
  }
  {  // 32 bpp keeps 32 and averages alpha.
    Bmp s(2, 1, 32), d;
    uint8_t a[4] = {10, 20, 30, 100}, b[4] = {20, 40, 61, 201};
    std::memcpy(s.px(0, 0), a, 4);
    std::memcpy(s.px(1, 0), b, 4);
    Bmp t(2, 2, 32);
    std::memcpy(t.px(0, 0), a, 4);
    std::memcpy(t.px(1, 0), b, 4);
    std::memcpy(t.px(0, 1), a, 4);
    std::memcpy(t.px(1, 1), b, 4);
    Bitmap_Shrink(&t, &d, 2);
    ASSERT_EQ(d->bitsPerPixel, 32);
    uint8_t want[4] = {15, 30, 45, 150};
    EXPECT_EQ(0, std::memcmp(d.px(0, 0), want, 4));
  }
  {  // 8 bpp: the palette colours of the indices.
    Bmp s(2, 2, -8), d;
    *s.px(0, 0) = 0;
    *s.px(1, 0) = 100;
    *s.px(0, 1) = 200;
    *s.px(1, 1) = 255;
    Bitmap_Shrink(&s, &d, 2);
    EXPECT_EQ(d->bitsPerPixel, 24);
    EXPECT_EQ(d.px(0, 0)[1], (0 + 100 + 200 + 255) / 4);
  }
}

TEST(BitmapShrink, OneBitBlocksByteWiseAndBitWise) {
  // 16 x 8 by 8: grey 255 x (set bits) / 64; the same mean bit by bit for factor 4.
  Bmp s(16, 8, 1);
  int setLeft = 0, setRight = 0;
  for (int y = 0; y < 8; ++y) {
    uint8_t* r = Bitmap_ScanLine(&s, y);
    r[0] = (uint8_t)(0x5A ^ (y * 37));
    r[1] = (uint8_t)(0xF0 | y);
    setLeft += __builtin_popcount(r[0]);
    setRight += __builtin_popcount(r[1]);
  }
  Bmp d;
  Bitmap_Shrink(&s, &d, 8);
  ASSERT_EQ(d->width, 2);
  ASSERT_EQ(d->height, 1);
  EXPECT_EQ(d.px(0, 0)[0], 255 * setLeft / 64);
  EXPECT_EQ(d.px(1, 0)[1], 255 * setRight / 64);
  Bitmap_Shrink(&s, &d, 4);
  ASSERT_EQ(d->width, 4);
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      int n = 0;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) n += Bitmap_GetPixel(&s, bx * 4 + x, by * 4 + y) != 0;
      EXPECT_EQ(d.px(bx, by)[2], 255 * n / 16) << bx << "," << by;
    }
}

TEST(BitmapShrink, SumsDoNotWrapForLargeBlocks) {
  // 4201^2 white pixels sum to more than 2^32 per channel.
  for (int side : {4200, 4201}) {
    Bmp s(side, side, 1), d;
    fillBytes(s, 0xFF);
    Bitmap_Shrink(&s, &d, side);
    ASSERT_EQ(d->width, 1);
    EXPECT_EQ(d.px(0, 0)[0], 255) << side;
  }
}

TEST(BitmapShrink, RefusalsKeepTheSource) {
  Bmp s(4, 4, 24), d(3, 3, 24);
  fillBytes(s, 9);
  for (int factor : {0, -1, INT32_MIN}) {
    dirty();
    Bitmap_Shrink(&s, nullptr, factor);
    EXPECT_NE(Err_GetCode(), 0);
    EXPECT_NE(Err_GetCode(), 77);
    ASSERT_NE(s->bitmap, nullptr);
    EXPECT_EQ(s->width, 4);
    Bitmap_Shrink(&s, &d, factor);
    EXPECT_EQ(d->width, 3);
  }
  Bmp ddb(BitmapKindDdb);
  ASSERT_TRUE(Bitmap_CreateDdb(&ddb, 4, 4));
  Bitmap_Shrink(&ddb, nullptr, 2);
  EXPECT_EQ(message(), u"Not supports DDB.");
  EXPECT_NE(ddb->bitmap, nullptr);
  EXPECT_EQ(ddb->width, 4);
}

TEST(BitmapShrink, InPlaceAndReuse) {
  // Null destination and the source itself both mean in place.
  for (int self = 0; self < 2; ++self) {
    Bmp s(4, 4, 8);
    s->fileBacked = 1;
    fillBytes(s, 12);
    Bitmap_Shrink(&s, self ? &s.b : nullptr, 2);
    ASSERT_NE(s->bitmap, nullptr);
    EXPECT_EQ(s->width, 2);
    EXPECT_EQ(s->bitsPerPixel, 24);
    EXPECT_EQ(s->fileBacked, 0);
    EXPECT_EQ(s->kind, BitmapKindDib);
  }
  // An empty result in place empties the source.
  Bmp s(4, 4, 24, 300);
  Bitmap_Shrink(&s, nullptr, 5);
  EXPECT_EQ(s->bitmap, nullptr);
  // A destination of the exact size and depth keeps its memory and takes the resolution.
  Bmp t(8, 8, 24, 300), d(4, 4, 24);
  void* bits = d->bits;
  Bitmap_Shrink(&t, &d, 2);
  EXPECT_EQ(d->bits, bits);
  EXPECT_EQ(d->dpiX, 300);
}

}  // namespace
