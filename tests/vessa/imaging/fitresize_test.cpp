#include "imaging_fixture.h"

#include <algorithm>
#include <cstring>

using namespace imgtest;

namespace {

// Source whose red is the column and green the row (both mod 256), blue 1
// marking drawn pixels, alpha (when there is one) 255.
void gradient(Bmp& b) {
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) put(b, x, y, (uint8_t)x, (uint8_t)y, 1);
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

bool allZero(Bmp& b) {
  auto* p = static_cast<const uint8_t*>(b->bits);
  for (int64_t i = 0; i < (int64_t)b->stride * b->height; ++i)
    if (p[i]) return false;
  return true;
}

TEST(BitmapFitResize, PlacementByMode) {
  struct Case {
    int sw, sh, w, h, mode;
    int x, y, dw, dh;  // the rectangle the whole source is drawn onto
    Drawn area;
  } cases[] = {
      {200, 100, 100, 100, ResizeFill, -50, 0, 200, 100, {0, 99, 0, 99}},  // the middle half shows
      {200, 100, 100, 100, ResizeFit, 0, 25, 100, 50, {0, 99, 25, 74}},
      {200, 100, 100, 100, ResizeStretch, 0, 0, 100, 100, {0, 99, 0, 99}},
      {100, 300, 50, 50, ResizeFill, 0, -50, 50, 150, {0, 49, 0, 49}},
      {100, 250, 50, 50, ResizeFit, 15, 0, 20, 50, {15, 34, 0, 49}},  // dw = 100 x 50 / 250
      {100, 300, 50, 50, ResizeFit, 17, 0, 16, 50, {17, 32, 0, 49}},  // dw = 100 x 50 / 300 = 16
      {102, 300, 50, 50, ResizeFit, 16, 0, 17, 50, {16, 32, 0, 49}},  // (50 - 17) / 2 truncated
      {201, 100, 100, 100, ResizeFill, -50, 0, 201, 100, {0, 99, 0, 99}},  // (100 - 201) / 2 toward zero
      {100, 300, 50, 50, 7, 0, 0, 0, 0, {-1, -1, -1, -1}},           // nothing drawn
  };
  for (const Case& c : cases)
    for (int smooth : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " into " << c.w << "x" << c.h << " mode " << c.mode
                                      << " smooth " << smooth);
      Bmp s(c.sw, c.sh, 24), d;
      gradient(s);
      dirty();
      Bitmap_FitResize(&s, &d, c.w, c.h, c.mode, smooth);
      EXPECT_EQ(Err_GetCode(), 0);
      ASSERT_EQ(d->width, c.w);
      ASSERT_EQ(d->height, c.h);
      EXPECT_EQ(d->bitsPerPixel, 24);
      Drawn got = drawn(d);
      EXPECT_EQ(got.x0, c.area.x0);
      EXPECT_EQ(got.x1, c.area.x1);
      EXPECT_EQ(got.y0, c.area.y0);
      EXPECT_EQ(got.y1, c.area.y1);
      if (c.dw == 0) {
        EXPECT_TRUE(allZero(d));  // the new destination as it was made
        continue;
      }
      // Every pixel is the source pixel its place in the drawn rectangle
      // samples (smoothing averages neighbours, so the exact check is nearest's).
      for (int y = 0; y < c.h && !smooth; ++y)
        for (int x = 0; x < c.w; ++x) {
          int i = x - c.x, j = y - c.y;
          uint32_t want = 0;
          if (i >= 0 && i < c.dw && j >= 0 && j < c.dh) want = Bitmap_GetPixel(&s, i * c.sw / c.dw, j * c.sh / c.dh);
          ASSERT_EQ(Bitmap_GetPixel(&d, x, y), want) << x << "," << y;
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

// A 32-bpp picture is drawn by its own alpha: a transparent pixel leaves what
// the destination holds, an opaque one replaces it, a half-transparent one
// blends with it, in the same-size, enlarged and reduced draws alike.
TEST(BitmapFitResize, PictureWithAlphaIsBlendedOntoTheDestination) {
  struct Case {
    int w, h, smooth;
  } cases[] = {{4, 2, 0}, {4, 2, 1}, {8, 4, 0}, {8, 4, 1}, {2, 1, 0}, {2, 1, 1}};
  const uint8_t alphas[4] = {0, 128, 255, 128};
  for (const Case& c : cases)
    for (int dstBpp : {32, 24}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " smooth " << c.smooth << " onto " << dstBpp);
      // Each column of the source has its own alpha; the colour is pure red.
      Bmp s(4, 2, 32), d(c.w, c.h, dstBpp);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) put(s, x, y, 200, 0, 0, alphas[x]);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) put(d, x, y, 0, 0, 100, 255);  // opaque blue
      void* bits = d->bits;
      Bitmap_FitResize(&s, &d, c.w, c.h, ResizeStretch, c.smooth);
      ASSERT_EQ(d->bits, bits);  // reused, not recreated
      ASSERT_EQ(d->bitsPerPixel, dstBpp);
      for (int x = 0; x < c.w; ++x) {
        // The source columns this destination column reads: one when sampled,
        // those its footprint covers when averaged.
        int lo = x * 4 / c.w, hi = c.smooth ? ((x + 1) * 4 - 1) / c.w : lo;
        int a0 = *std::min_element(alphas + lo, alphas + hi + 1), a1 = *std::max_element(alphas + lo, alphas + hi + 1);
        const uint8_t* p = d.px(x, c.h - 1);
        if (a0 == 0 && a1 == 0) {
          EXPECT_EQ(p[0], 100) << x;  // left as it was
          EXPECT_EQ(p[2], 0) << x;
        } else if (a0 == 255 && a1 == 255) {
          EXPECT_EQ(p[0], 0) << x;  // replaced
          EXPECT_EQ(p[2], 200) << x;
        } else {
          EXPECT_GT(p[0], 10) << x;  // both colours show
          EXPECT_LT(p[0], 95) << x;
          EXPECT_GT(p[2], 20) << x;
          EXPECT_LT(p[2], 190) << x;
        }
        if (dstBpp == 32) {
          EXPECT_EQ(p[3], 255) << x;  // opaque under anything stays opaque
        }
      }
    }
  // Into a new destination a transparent pixel stays empty and an opaque one
  // keeps its colour exactly.
  Bmp s(2, 1, 32), d;
  put(s, 0, 0, 10, 20, 30, 0);
  put(s, 1, 0, 10, 20, 30, 255);
  Bitmap_FitResize(&s, &d, 4, 2, ResizeStretch, 0);
  ASSERT_EQ(d->bitsPerPixel, 32);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(std::memcmp(d.px(0, y), "\0\0\0\0", 4), 0);
    EXPECT_EQ(std::memcmp(d.px(1, y), "\0\0\0\0", 4), 0);
    EXPECT_EQ(std::memcmp(d.px(2, y), "\x1e\x14\x0a\xff", 4), 0);
    EXPECT_EQ(std::memcmp(d.px(3, y), "\x1e\x14\x0a\xff", 4), 0);
  }
}

// Covering with a picture of an extreme aspect draws it far wider than the
// target (beyond 32-bit coordinates); the middle column still lands in place.
TEST(BitmapFitResize, ExtremeAspectCoverKeepsTheMiddle) {
  for (int bpp : {24, 32})
    for (int smooth : {0, 1}) {
      Bmp s(70000, 1, bpp), d;
      for (int x = 0; x < 70000; ++x) put(s, x, 0, (uint8_t)x, (uint8_t)(x >> 8), 1);
      // Drawn 4,900,000,000 pixels wide at x = -2,449,999,999: the one column
      // shows source column 2,449,999,999 x 70000 / 4,900,000,000 = 34999.
      Bitmap_FitResize(&s, &d, 1, 70000, ResizeFill, smooth);
      ASSERT_EQ(d->height, 70000);
      for (int y : {0, 35000, 69999}) EXPECT_EQ(Bitmap_GetPixel(&d, 0, y), RGB(34999 & 255, 34999 >> 8, 1)) << bpp;
    }
}

TEST(BitmapFitResize, DestinationsAndEmptyInputs) {
  Bmp s(40, 20, 8);
  Bitmap_FitResize(&s, nullptr, 10, 10, ResizeFit, 1);
  EXPECT_EQ(s->width, 10);
  EXPECT_EQ(s->bitsPerPixel, 24);
  Bitmap_FitResize(&s, &s.b, 0, 10, ResizeFit, 0);
  EXPECT_EQ(s->bitmap, nullptr);
  // A null destination or the source itself: the result replaces the source
  // (read in full before it goes); a size below 1 empties it.
  for (bool self : {false, true}) {
    Bmp p(200, 100, 24), want;
    gradient(p);
    Bitmap_FitResize(&p, &want, 100, 100, ResizeFit, 0);
    dirty();
    Bitmap_FitResize(&p, self ? &p.b : nullptr, 100, 100, ResizeFit, 0);
    EXPECT_EQ(Err_GetCode(), 0);
    ASSERT_EQ(p->width, 100);
    EXPECT_EQ(pixels(p), pixels(want));
    dirty();
    Bitmap_FitResize(&p, self ? &p.b : nullptr, 10, 0, ResizeFit, 0);
    EXPECT_EQ(p->bitmap, nullptr);
    EXPECT_EQ(Err_GetCode(), 77);  // silently
  }
  // An empty source (no division by its zero size) and a size below 1 release the destination.
  Bmp empty, d(5, 5, 24);
  dirty();
  Bitmap_FitResize(&empty, &d, 10, 10, ResizeFill, 1);
  EXPECT_EQ(d->bitmap, nullptr);
  EXPECT_EQ(Err_GetCode(), 77);
  // A destination that cannot be made is left empty with the reason recorded.
  Bmp big(4, 4, 24), huge(5, 5, 24);
  Bitmap_FitResize(&big, &huge, 100000, 100000, ResizeStretch, 0);
  EXPECT_EQ(huge->bitmap, nullptr);
  EXPECT_NE(Err_GetCode(), 0);
  // A 32-bpp destination of the size is reused and its bands left as they were.
  Bmp t(20, 10, 24, 150), r(10, 10, 32);
  std::memset(r->bits, 0xAB, (size_t)r->stride * r->height);
  void* bits = r->bits;
  Bitmap_FitResize(&t, &r, 10, 10, ResizeFit, 0);
  EXPECT_EQ(r->bits, bits);
  EXPECT_EQ(r->dpiX, 150);
  EXPECT_EQ(Bitmap_GetPixel(&r, 0, 0), 0x00ABABABu);
  EXPECT_EQ(r.px(0, 5)[3], 255);
  // A smaller destination or one below 24 bpp is made anew at the result depth.
  for (int bpp : {8, 16}) {
    Bmp low(10, 10, bpp);
    Bitmap_FitResize(&t, &low, 10, 10, ResizeFit, 0);
    EXPECT_EQ(low->bitsPerPixel, 24) << bpp;
  }
  // A device-dependent source: its pixels drawn without smoothing and with a
  // smoothing that needs no shrink; a smooth shrink is refused and changes nothing.
  Bmp ddb(BitmapKindDdb), paint(40, 40, 24);
  ASSERT_TRUE(Bitmap_CreateDdb(&ddb, 40, 40));
  Bitmap_SetPixel(&paint, 20, 20, RGB(1, 2, 3));
  Bitmap_CopyRect(&ddb, 0, 0, 40, 40, &paint, 0, 0);
  for (int smooth : {0, 1}) {
    Bmp out;
    Bitmap_FitResize(&ddb, &out, 40, 40, ResizeStretch, smooth);
    EXPECT_EQ(Err_GetCode(), 0) << smooth;
    ASSERT_NE(out->bitmap, nullptr);
    EXPECT_EQ(Bitmap_GetPixel(&out, 20, 20), RGB(1, 2, 3)) << smooth;
  }
  Bmp kept(3, 3, 24);
  Bitmap_FitResize(&ddb, &kept, 10, 10, ResizeStretch, 1);
  EXPECT_EQ(message(), u"Not supports DDB.");
  EXPECT_EQ(kept->width, 3);
  Bitmap_FitResize(&ddb, nullptr, 10, 10, ResizeStretch, 1);
  EXPECT_EQ(message(), u"Not supports DDB.");
  EXPECT_NE(ddb->bitmap, nullptr);
  EXPECT_EQ(ddb->width, 40);
}

}  // namespace
