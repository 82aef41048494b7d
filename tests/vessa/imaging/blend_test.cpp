#include "imaging_fixture.h"

#include "vessa/imaging/blend.h"

#include <cstring>

using namespace imgtest;

namespace {

void fill(Bmp& b, uint8_t r, uint8_t g, uint8_t bl, uint8_t a = 255) {
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) put(b, x, y, r, g, bl, a);
}

}  // namespace

TEST(BitmapRandomBlend, WeightsAndMixing) {
  struct Case {
    const char* what;
    int srcBpp, dstBpp;
    uint8_t s[4];  // r, g, b, a
    uint8_t d[4];
    int strength;
    uint8_t out[4];
  } cases[] = {
      {"black opaque at full strength", 32, 32, {0, 0, 0, 255}, {200, 100, 50, 10}, 100, {0, 0, 0, 255}},
      {"white leaves the destination", 32, 32, {255, 255, 255, 255}, {200, 100, 50, 10}, 100, {200, 100, 50, 10}},
      // k = 127: (255 x 128 + 0) / 255 = 128.
      {"half strength black over white", 24, 24, {0, 0, 0, 0}, {255, 255, 255, 0}, 50, {128, 128, 128, 0}},
      // m = 55: w = ((200 x 128) / 255) x 255 / 255 = 100; 10 x 155 / 255 + 100 = 106.
      {"alpha and darkness", 32, 32, {55, 90, 120, 128}, {0, 0, 0, 10}, 100, {21, 35, 47, 106}},
      {"transparent source skipped", 32, 32, {0, 0, 0, 0}, {9, 9, 9, 9}, 100, {9, 9, 9, 9}},
      // 24-bit source weight (255 - m) k / 255 with k = 255: w = 200.
      {"24 onto 32", 24, 32, {55, 60, 70, 0}, {255, 0, 255, 0}, 100, {98, 47, 109, 200}},
      {"strength over 100 clamps", 24, 24, {0, 0, 0, 0}, {90, 90, 90, 0}, 250, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bmp src(1, 1, c.srcBpp), dst(1, 1, c.dstBpp);
    put(src, 0, 0, c.s[0], c.s[1], c.s[2], c.s[3]);
    put(dst, 0, 0, c.d[0], c.d[1], c.d[2], c.d[3]);
    dirty();
    Bitmap_RandomBlend(&src, &dst, 0, 0, 1, 1, 0, 0, 1, 1, c.strength, 100);
    EXPECT_EQ(Err_GetCode(), 0) << c.what;
    const uint8_t* p = dst.px(0, 0);
    EXPECT_EQ(p[2], c.out[0]) << c.what;
    EXPECT_EQ(p[1], c.out[1]) << c.what;
    EXPECT_EQ(p[0], c.out[2]) << c.what;
    if (c.dstBpp == 32) {
      EXPECT_EQ(p[3], c.out[3]) << c.what;
    }
  }
}

TEST(BitmapRandomBlend, NothingToDo) {
  struct Case {
    const char* what;
    int dw, dh, sw, sh, strength, coverage;
  } cases[] = {
      {"strength 0", 2, 2, 2, 2, 0, 100},      {"coverage 0", 2, 2, 2, 2, 100, 0},
      {"negative coverage", 2, 2, 2, 2, 100, -9}, {"empty destination", 0, 2, 2, 2, 100, 100},
      {"negative source width", 2, 2, -2, 2, 100, 100}, {"empty source height", 2, 2, 2, 0, 100, 100},
  };
  for (const Case& c : cases) {
    Bmp src(2, 2, 24), dst(2, 2, 24);
    fill(dst, 200, 200, 200);
    Bitmap_RandomBlend(&src, &dst, 0, 0, c.dw, c.dh, 0, 0, c.sw, c.sh, c.strength, c.coverage);
    EXPECT_EQ(Err_GetCode(), 0) << c.what;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(dst.px(x, y)[0], 200) << c.what;
  }
}

TEST(BitmapRandomBlend, RectanglesSameSize) {
  // Source pixel (sx + i, sy + j) onto destination (dx + i, dy + j), rows from
  // the top; a rectangle hanging off the left moves the source along.
  Bmp src(4, 3, 24), dst(5, 4, 32);
  fill(src, 255, 255, 255);
  put(src, 1, 0, 0, 0, 0);
  put(src, 3, 2, 0, 0, 0);
  fill(dst, 255, 255, 255, 0);
  Bitmap_RandomBlend(&src, &dst, -1, 1, 4, 3, 0, 0, 4, 3, 100, 100);
  EXPECT_EQ(dst.px(0, 1)[0], 0) << "source (1, 0) lands on (0, 1)";
  EXPECT_EQ(dst.px(2, 3)[0], 0) << "source (3, 2) lands on (2, 3)";
  int dark = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) dark += dst.px(x, y)[0] == 0;
  EXPECT_EQ(dark, 2);
  // A negative source origin moves the destination right.
  Bmp dst2(5, 4, 24);
  fill(dst2, 255, 255, 255);
  Bitmap_RandomBlend(&src, &dst2, 0, 0, 4, 3, -1, 0, 4, 3, 100, 100);
  EXPECT_EQ(dst2.px(2, 0)[0], 0) << "source (1, 0) lands on (2, 0)";
  EXPECT_EQ(dst2.px(4, 2)[0], 255) << "source (3, 2) is cut by the shortened width";
}

TEST(BitmapRandomBlend, ScaledByNearestSampling) {
  // One source pixel onto a 4 x 4 rectangle paints all sixteen.
  Bmp one(1, 1, 24), dst(6, 6, 24);
  put(one, 0, 0, 0, 0, 0);
  fill(dst, 255, 255, 255);
  Bitmap_RandomBlend(&one, &dst, 1, 1, 4, 4, 0, 0, 1, 1, 100, 100);
  int dark = 0;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) dark += dst.px(x, y)[0] == 0;
  EXPECT_EQ(dark, 16);
  EXPECT_EQ(dst.px(1, 1)[0], 0);
  EXPECT_EQ(dst.px(4, 4)[0], 0);
  EXPECT_EQ(dst.px(5, 5)[0], 255);

  // 4 columns onto 2 (f = 2): columns sample trunc(2i + 1) = 1 and 3 (grey
  // 100 weighs 155 over white: 160). A
  // destination rectangle off the left edge starts at its first column inside.
  Bmp src(4, 1, 24), d2(3, 1, 24);
  fill(src, 255, 255, 255);
  put(src, 1, 0, 0, 0, 0);
  put(src, 3, 0, 100, 100, 100);
  fill(d2, 255, 255, 255);
  Bitmap_RandomBlend(&src, &d2, 0, 0, 2, 1, 0, 0, 4, 1, 100, 100);
  EXPECT_EQ(d2.px(0, 0)[0], 0);
  EXPECT_EQ(d2.px(1, 0)[0], 160);
  EXPECT_EQ(d2.px(2, 0)[0], 255);
  fill(d2, 255, 255, 255);
  Bitmap_RandomBlend(&src, &d2, -1, 0, 2, 1, 0, 0, 4, 1, 100, 100);
  EXPECT_EQ(d2.px(0, 0)[0], 160) << "column 1 of the rectangle lands on x = 0";
  EXPECT_EQ(d2.px(1, 0)[0], 255);
  // Source columns past the source's edge stop the row; a negative source
  // origin skips the columns that sample before it.
  fill(d2, 255, 255, 255);
  Bitmap_RandomBlend(&src, &d2, 0, 0, 2, 1, -2, 0, 4, 1, 100, 100);
  EXPECT_EQ(d2.px(0, 0)[0], 255) << "samples column -1: skipped";
  EXPECT_EQ(d2.px(1, 0)[0], 0) << "samples column 1";
}

TEST(BitmapRandomBlend, CoverageSelectsAboutItsShare) {
  Bmp src(64, 64, 24), a(64, 64, 24), b(64, 64, 24);
  fill(a, 255, 255, 255);
  fill(b, 255, 255, 255);
  Bitmap_RandomBlend(&src, &a, 0, 0, 64, 64, 0, 0, 64, 64, 100, 50);
  Bitmap_RandomBlend(&src, &b, 0, 0, 64, 64, 0, 0, 64, 64, 100, 50);
  int na = 0, nb = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      na += a.px(x, y)[0] == 0;
      nb += b.px(x, y)[0] == 0;
    }
  EXPECT_GT(na, 4096 * 4 / 10);
  EXPECT_LT(na, 4096 * 6 / 10);
  EXPECT_NE(std::memcmp(a->bits, b->bits, a->stride * 64), 0) << "each call draws its own selection";
}

TEST(BitmapRandomBlend, Refusals) {
  Bmp ddb(BitmapKindDdb), empty, p8(2, 2, 8), ok(2, 2, 24);
  Bitmap_CreateDdb(&ddb, 2, 2);
  struct Case {
    BITMAP_* src;
    BITMAP_* dst;
    const char16_t* msg;
  } cases[] = {
      {&ddb, &ok, u"Not supports DDB."},
      {&ok, &ddb, u"Not supports DDB."},
      {&empty, &ok, u"Invalid Bitmap handle."},
      {&ok, &empty, u"Invalid Bitmap handle."},
      {&p8, &ok, u"Supports only true color(24bpp or 32bpp) bitmap."},
      {&ok, &p8, u"Supports only true color(24bpp or 32bpp) bitmap."},
  };
  for (const Case& c : cases) {
    Err_Set(0, nullptr, 0);
    Bitmap_RandomBlend(c.src, c.dst, 0, 0, 2, 2, 0, 0, 2, 2, 100, 100);
    EXPECT_EQ(message(), c.msg);
  }
}

TEST(BitmapRandomAlpha, DarknessBecomesAlpha) {
  Bmp b(4, 1, 32);
  put(b, 0, 0, 0, 0, 0, 255);        // black keeps 255
  put(b, 1, 0, 255, 255, 255, 255);  // white turns transparent
  put(b, 2, 0, 128, 200, 250, 255);  // m = 128: 127
  put(b, 3, 0, 9, 9, 9, 0);          // transparent stays
  dirty();
  Bitmap_RandomAlpha(&b, 100, 100);
  EXPECT_EQ(Err_GetCode(), 0);
  int want[4] = {255, 0, 127, 0};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(b.px(x, 0)[3], want[x]) << x;
  EXPECT_EQ(b.px(2, 0)[1], 200) << "colours never change";

  // Strength 0 makes every taking part pixel transparent; coverage 0 changes nothing.
  Bmp s0(2, 1, 32), c0(2, 1, 32);
  fill(s0, 0, 0, 0, 200);
  fill(c0, 0, 0, 0, 200);
  Bitmap_RandomAlpha(&s0, 0, 100);
  Bitmap_RandomAlpha(&c0, 100, 0);
  EXPECT_EQ(s0.px(1, 0)[3], 0);
  EXPECT_EQ(c0.px(1, 0)[3], 200);

  // A 24-bit picture comes back with 32 bits.
  Bmp b24(2, 2, 24);
  Bitmap_RandomAlpha(&b24, 50, 100);
  ASSERT_EQ(b24->bitsPerPixel, 32);
  EXPECT_EQ(b24.px(1, 1)[3], 127);
}

TEST(BitmapRandomAlpha, RefusalsAndFailedConversion) {
  Bmp ddb(BitmapKindDdb), empty;
  Bitmap_CreateDdb(&ddb, 2, 2);
  Bitmap_RandomAlpha(&ddb, 50, 50);
  EXPECT_EQ(message(), u"Not supports DDB.");
  Bitmap_RandomAlpha(&empty, 50, 50);
  EXPECT_EQ(message(), u"Invalid Bitmap handle.");
  // Too large for 32 bits a pixel: the picture stays, the failure stays recorded.
  Bmp big(40000, 20000, 1);
  Err_Set(0, nullptr, 0);
  Bitmap_RandomAlpha(&big, 50, 50);
  EXPECT_EQ(big->bitsPerPixel, 1);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), u"Not enough resources.");
}
