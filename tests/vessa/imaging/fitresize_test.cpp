#include "imaging_fixture.h"

#include <cstring>

using namespace imgtest;

namespace {

// Source whose red is the column (mod 256) and green the row, blue 1 marking drawn pixels.
void gradient(Bmp& b) {
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) {
      uint8_t* p = b.px(x, y);
      p[0] = 1;
      p[1] = (uint8_t)y;
      p[2] = (uint8_t)x;
    }
}

// Drawn columns and rows of a result: the span of pixels with blue 1.
struct Drawn {
  int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
};
Drawn drawn(Bmp& d) {
  Drawn r;
  for (int y = 0; y < d->height; ++y)
    for (int x = 0; x < d->width; ++x)
      if (d.px(x, y)[0] == 1) {
        if (r.x0 < 0 || x < r.x0) r.x0 = x;
        if (x > r.x1) r.x1 = x;
        if (r.y0 < 0) r.y0 = y;
        r.y1 = y;
      }
  return r;
}

TEST(BitmapFitResize, PlacementByMode) {
  struct Case {
    int sw, sh, w, h, mode;
    Drawn area;
    int firstColumn;  // source column seen at the left of the drawn area
  } cases[] = {
      {200, 100, 100, 100, ResizeFill, {0, 99, 0, 99}, 50},    // 200 x 100 at x = -50
      {200, 100, 100, 100, ResizeFit, {0, 99, 25, 74}, 0},     // 100 x 50 at y = 25
      {200, 100, 100, 100, ResizeStretch, {0, 99, 0, 99}, 0},  // 100 x 100
      {100, 250, 50, 50, ResizeFit, {17, 36, 0, 49}, 0},       // dw = 100 x 50 / 250 = 20, x = 15
      {100, 300, 50, 50, ResizeFit, {17, 32, 0, 49}, 0},       // dw = 16, x = 17
      {100, 300, 50, 50, 7, {-1, -1, -1, -1}, 0},              // nothing drawn
  };
  cases[3].area = {15, 34, 0, 49};
  for (const Case& c : cases) {
    Bmp s(c.sw, c.sh, 24), d;
    gradient(s);
    Bitmap_FitResize(&s, &d, c.w, c.h, c.mode, 0);
    ASSERT_EQ(d->width, c.w);
    ASSERT_EQ(d->height, c.h);
    EXPECT_EQ(d->bitsPerPixel, 24);
    Drawn got = drawn(d);
    EXPECT_EQ(got.x0, c.area.x0) << c.sw << "x" << c.sh << " mode " << c.mode;
    EXPECT_EQ(got.x1, c.area.x1);
    EXPECT_EQ(got.y0, c.area.y0);
    EXPECT_EQ(got.y1, c.area.y1);
    if (got.x0 >= 0) {
      EXPECT_EQ(d.px(got.x0, got.y0)[2], c.firstColumn);
    }
  }
}

TEST(BitmapFitResize, SmoothShrinksAndAverages) {
  // A uniform 1-bpp and 24-bpp source keep their colour through shrink and averaging.
  for (int bpp : {1, 24, 32}) {
    Bmp s(1000, 500, bpp), d;
    uint8_t c[4] = {40, 80, 120, 255};
    if (bpp == 1) std::memset(s->bits, 0xFF, (size_t)s->stride * s->height);
    else Bitmap_FillRectPixel(&s, c, nullptr);
    Bitmap_FitResize(&s, &d, 90, 90, ResizeFit, 1);
    ASSERT_EQ(d->bitsPerPixel, bpp == 32 ? 32 : 24);
    uint32_t want = bpp == 1 ? 0x00FFFFFFu : 0x00285078u;
    EXPECT_EQ(Bitmap_GetPixel(&d, 45, 0), 0u) << bpp;  // the band above stays
    EXPECT_EQ(Bitmap_GetPixel(&d, 45, 45) & 0xFFFFFF, want) << bpp;
    EXPECT_EQ(Bitmap_GetPixel(&d, 0, 23) & 0xFFFFFF, want) << bpp;
    EXPECT_EQ(Bitmap_GetPixel(&d, 89, 66) & 0xFFFFFF, want) << bpp;
  }
}

TEST(BitmapFitResize, DestinationsAndEmptyInputs) {
  Bmp s(40, 20, 8);
  Bitmap_FitResize(&s, nullptr, 10, 10, ResizeFit, 1);
  EXPECT_EQ(s->width, 10);
  EXPECT_EQ(s->bitsPerPixel, 24);
  Bitmap_FitResize(&s, &s.b, 0, 10, ResizeFit, 0);
  EXPECT_EQ(s->bitmap, nullptr);
  // An empty source (no division by its zero size) and a size below 1 release the destination.
  Bmp empty, d(5, 5, 24);
  dirty();
  Bitmap_FitResize(&empty, &d, 10, 10, ResizeFill, 1);
  EXPECT_EQ(d->bitmap, nullptr);
  EXPECT_EQ(Err_GetCode(), 77);
  // A 32-bpp destination of the size is reused and its bands left as they were.
  Bmp t(20, 10, 24, 150), r(10, 10, 32);
  std::memset(r->bits, 0xAB, (size_t)r->stride * r->height);
  void* bits = r->bits;
  Bitmap_FitResize(&t, &r, 10, 10, ResizeFit, 0);
  EXPECT_EQ(r->bits, bits);
  EXPECT_EQ(r->dpiX, 150);
  EXPECT_EQ(Bitmap_GetPixel(&r, 0, 0), 0x00ABABABu);
  EXPECT_EQ(r.px(0, 5)[3], 255);
  // A device-dependent source: drawn without smoothing, refused for a smooth shrink.
  Bmp ddb(BitmapKindDdb), out;
  ASSERT_TRUE(Bitmap_CreateDdb(&ddb, 40, 40));
  Bitmap_FitResize(&ddb, &out, 10, 10, ResizeStretch, 0);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_NE(out->bitmap, nullptr);
  Bitmap_FitResize(&ddb, nullptr, 10, 10, ResizeStretch, 1);
  EXPECT_EQ(message(), u"Not supports DDB.");
  EXPECT_NE(ddb->bitmap, nullptr);
}

}  // namespace
