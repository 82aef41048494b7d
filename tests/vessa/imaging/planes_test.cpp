#include "imaging_fixture.h"

#include "vessa/imaging/planes.h"

#include <cstring>

using namespace imgtest;

namespace {

void pattern(Bmp& b) {
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) {
      uint8_t* p = b.px(x, y);
      p[0] = (uint8_t)(x * 7 + y);       // blue
      p[1] = (uint8_t)(x * 3 + y * 5);   // green
      p[2] = (uint8_t)(x + y * 11);      // red
      if (b->bitsPerPixel == 32) p[3] = (uint8_t)(x ^ y);
    }
}

using PlaneOp = void (*)(BITMAP_*, BITMAP_*, const BitmapRect*);

}  // namespace

TEST(BitmapPlanes, ExtractEachChannel) {
  struct Case {
    const char* what;
    PlaneOp get;
    int byte;  // channel byte of the source, -1: 255 everywhere
    int srcBpp;
    bool greyFlag;
  } cases[] = {
      {"red 32", Bitmap_GetRedPlane, 2, 32, false},     {"green 32", Bitmap_GetGreenPlane, 1, 32, false},
      {"blue 24", Bitmap_GetBluePlane, 0, 24, false},   {"alpha 32", Bitmap_GetAlphaPlane, 3, 32, true},
      {"alpha of 24 is opaque", Bitmap_GetAlphaPlane, -1, 24, true},
  };
  for (const Case& c : cases) {
    Bmp src(7, 5, c.srcBpp, 96), plane;
    pattern(src);
    BitmapRect r = {2, 1, 4, 3};
    dirty();
    c.get(&src, &plane, &r);
    EXPECT_EQ(Err_GetCode(), 0) << c.what;
    ASSERT_EQ(plane->bitsPerPixel, 8) << c.what;
    EXPECT_EQ(plane->width, 4);
    EXPECT_EQ(plane->height, 3);
    EXPECT_EQ(plane->dpiX, 96);
    EXPECT_EQ(plane->greyPalette != 0, c.greyFlag) << c.what;
    EXPECT_TRUE(isRamp(&plane)) << c.what;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        ASSERT_EQ(plane.px(x, y)[0], c.byte < 0 ? 255 : src.px(x + 2, y + 1)[c.byte]) << c.what << x << "," << y;
  }
}

TEST(BitmapPlanes, ExtractFromOtherDepths) {
  // 16 bpp: red5 << 3.
  Bmp w16(2, 1, 16), p16;
  uint16_t v = (uint16_t)(31 << 10 | 4 << 5 | 1);
  std::memcpy(w16.px(1, 0), &v, 2);
  Bitmap_GetRedPlane(&w16, &p16, nullptr);
  EXPECT_EQ(p16.px(1, 0)[0], 248);
  Bitmap_GetGreenPlane(&w16, &p16, nullptr);
  EXPECT_EQ(p16.px(1, 0)[0], 32);
  // 4 bpp from a low nibble and 1 bpp from an odd x read their table's colour.
  Bmp p4(5, 1, 4), p1(11, 1, 1), out;
  RGBQUAD_ e = {1, 2, 200, 0};
  Bitmap_SetColorTable(&p4, &e, 6, 1);
  Bitmap_ScanLine(&p4, 0)[1] = 0x06;  // x = 3
  BitmapRect r = {3, 0, 2, 1};
  Bitmap_GetRedPlane(&p4, &out, &r);
  ASSERT_EQ(out->width, 2);
  EXPECT_EQ(out.px(0, 0)[0], 200);
  Bitmap_ScanLine(&p1, 0)[1] = 0x20;  // x = 10 white
  BitmapRect r1 = {9, 0, 5, 1};
  Bitmap_GetBluePlane(&p1, &out, &r1);
  ASSERT_EQ(out->width, 2);
  EXPECT_EQ(out.px(0, 0)[0], 0);
  EXPECT_EQ(out.px(1, 0)[0], 255);
  Bitmap_GetAlphaPlane(&p1, &out, nullptr);
  EXPECT_EQ(out.px(3, 0)[0], 255);
}

TEST(BitmapPlanes, ExtractRectanglesAndReuse) {
  Bmp src(100, 4, 24), plane;
  pattern(src);
  BitmapRect left = {-10, 0, 30, 4};
  Bitmap_GetRedPlane(&src, &plane, &left);
  EXPECT_EQ(plane->width, 20);
  EXPECT_EQ(plane.px(19, 3)[0], src.px(19, 3)[2]);
  // A matching 8-bit plane keeps its memory and gets the ramp back.
  void* bits = plane->bits;
  RGBQUAD_ junk = {9, 9, 9, 0};
  Bitmap_SetColorTable(&plane, &junk, 5, 1);
  Bitmap_GetGreenPlane(&src, &plane, &left);
  EXPECT_EQ(plane->bits, bits);
  EXPECT_TRUE(isRamp(&plane));
  // An empty rectangle releases the plane.
  BitmapRect outside = {100, 0, 5, 5};
  Bitmap_GetBluePlane(&src, &plane, &outside);
  EXPECT_EQ(plane->bitmap, nullptr);
  // The source as its own plane becomes that plane.
  Bitmap_GetRedPlane(&src, &src.b, nullptr);
  EXPECT_EQ(src->bitsPerPixel, 8);
  EXPECT_EQ(src->width, 100);
}

TEST(BitmapPlanes, WriteBack) {
  // A red plane taken from one picture and written into another leaves both equal in red.
  Bmp a(6, 4, 24), b(6, 4, 32), plane;
  pattern(a);
  Bitmap_GetRedPlane(&a, &plane, nullptr);
  dirty();
  Bitmap_SetRedPlane(&b, &plane, nullptr);
  EXPECT_EQ(Err_GetCode(), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      ASSERT_EQ(b.px(x, y)[2], a.px(x, y)[2]);
      ASSERT_EQ(b.px(x, y)[1], 0);
    }
  // A 50 x 50 plane into a 100 x 100 target: only the top-left block changes;
  // a rectangle places it.
  Bmp big(100, 100, 24), small(50, 50, -8);
  std::memset(small->bits, 77, small->stride * 50);
  Bitmap_SetBluePlane(&big, &small, nullptr);
  EXPECT_EQ(big.px(49, 49)[0], 77);
  EXPECT_EQ(big.px(50, 49)[0], 0);
  EXPECT_EQ(big.px(49, 50)[0], 0);
  BitmapRect at = {90, -5, 50, 50};
  Bitmap_SetGreenPlane(&big, &small, &at);
  EXPECT_EQ(big.px(95, 0)[1], 77);
  EXPECT_EQ(big.px(99, 44)[1], 77);
  EXPECT_EQ(big.px(99, 45)[1], 0) << "the clipped height is cut to the plane's";
  // A plane's table decides the written value (the blue byte for alpha).
  Bmp tinted(2, 1, 8);
  RGBQUAD_ e = {10, 20, 30, 0};
  Bitmap_SetColorTable(&tinted, &e, 3, 1);
  tinted.px(0, 0)[0] = 3;
  Bmp t32(1, 1, 32);
  Bitmap_SetAlphaPlane(&t32, &tinted, nullptr);
  Bitmap_SetRedPlane(&t32, &tinted, nullptr);
  EXPECT_EQ(t32.px(0, 0)[3], 10);
  EXPECT_EQ(t32.px(0, 0)[2], 30);
}

TEST(BitmapPlanes, WriteConvertsTheTarget) {
  Bmp t24(3, 3, 24), t8(3, 3, 8), alpha(3, 3, -8), red(3, 3, -8);
  std::memset(alpha->bits, 128, alpha->stride * 3);
  std::memset(red->bits, 5, red->stride * 3);
  Bitmap_SetAlphaPlane(&t24, &alpha, nullptr);
  ASSERT_EQ(t24->bitsPerPixel, 32);
  EXPECT_EQ(t24.px(2, 2)[3], 128);
  Bitmap_SetRedPlane(&t8, &red, nullptr);
  ASSERT_EQ(t8->bitsPerPixel, 24);
  EXPECT_EQ(t8.px(1, 1)[2], 5);
  // A plane of 24 bits is refused and the target stays as it was.
  Bmp t(3, 3, 8), wide(3, 3, 24);
  Bitmap_SetRedPlane(&t, &wide, nullptr);
  EXPECT_EQ(message(), u"Supports only 8bits per channel.");
  EXPECT_EQ(t->bitsPerPixel, 8);
  // An 8-bit target that is its own plane is read from a copy taken before it turns 24-bit.
  Bmp self(4, 2, -8);
  std::memset(self->bits, 60, self->stride * 2);
  Bitmap_SetGreenPlane(&self, &self.b, nullptr);
  ASSERT_EQ(self->bitsPerPixel, 24);
  EXPECT_EQ(self.px(3, 1)[1], 60);
  EXPECT_EQ(self.px(3, 1)[0], 60);
}

TEST(BitmapPlanes, SplitAndMerge) {
  Bmp src(5, 3, 32), r, g, b, a;
  pattern(src);
  Bitmap_SplitPlanes(&src, &r, &g, &b, &a, nullptr);
  Bmp dst(5, 3, 24);
  Bitmap_MergePlanes(&dst, &r, &g, &b, &a, nullptr);
  ASSERT_EQ(dst->bitsPerPixel, 32);
  EXPECT_EQ(std::memcmp(dst->bits, src->bits, src->stride * 3), 0);
  // Only an alpha plane: the same as writing the alpha plane.
  Bmp only(5, 3, 24), single(5, 3, 24);
  Bitmap_MergePlanes(&only, nullptr, nullptr, nullptr, &a, nullptr);
  Bitmap_SetAlphaPlane(&single, &a, nullptr);
  EXPECT_EQ(std::memcmp(only->bits, single->bits, single->stride * 3), 0);
}

TEST(BitmapPlanes, FirstFailureIsKept) {
  // The refused red plane comes first; the green and blue writes still run
  // and their success does not hide the refusal.
  Bmp target(2, 2, 24), wide(2, 2, 24), g(2, 2, -8), b(2, 2, -8);
  std::memset(g->bits, 40, g->stride * 2);
  std::memset(b->bits, 50, b->stride * 2);
  Bitmap_MergePlanes(&target, &wide, &g, &b, nullptr, nullptr);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), u"Supports only 8bits per channel.");
  EXPECT_EQ(target.px(1, 1)[1], 40);
  EXPECT_EQ(target.px(1, 1)[0], 50);

  // A split from a device-dependent source fails for every plane.
  Bmp ddb(BitmapKindDdb), p1, p2;
  Bitmap_CreateDdb(&ddb, 2, 2);
  Bitmap_SplitPlanes(&ddb, &p1, nullptr, &p2, nullptr, nullptr);
  EXPECT_EQ(message(), u"Not supports DDB.");
  Bmp empty;
  Bitmap_GetRedPlane(&empty, &p1, nullptr);
  EXPECT_EQ(message(), u"Invalid Bitmap handle.");
  Bitmap_SetRedPlane(&ddb, &g, nullptr);
  EXPECT_EQ(message(), u"Not supports DDB.");
}

TEST(BitmapPlanes, FailedConversionKeepsTheTarget) {
  // Too large for 32 bits a pixel: the write stops with the conversion's reason.
  Bmp big(40000, 20000, 1), alpha(2, 2, -8);
  Bitmap_ScanLine(&big, 3)[2] = 0x3C;
  Err_Set(0, nullptr, 0);
  Bitmap_SetAlphaPlane(&big, &alpha, nullptr);
  EXPECT_EQ(big->bitsPerPixel, 1);
  EXPECT_EQ(Bitmap_ScanLine(&big, 3)[2], 0x3C);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), u"Not enough resources.");
}
