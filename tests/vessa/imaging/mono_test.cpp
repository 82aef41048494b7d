#include "onebit_fixture.h"

#include "vessa/imaging/mono.h"

#include <random>
#include <vector>

using namespace imgtest;

namespace {

// The threshold matrix as the ordered dither shows it: the least grey that
// turns position (x, y) white is 256 - M[y][x].
std::vector<int> recoverMatrix(DitherMethod method, int n) {
  std::vector<int> m(n * n, 0);
  for (int g = 255; g >= 0; --g) {
    Bmp src(n, n, 24), dst;
    fillGrey(src, (uint8_t)g);
    Bitmap_ToMonochrome(&src, &dst, method, 0);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (bit(&dst, x, y)) m[y * n + x] = 256 - g;
  }
  return m;
}

// Serpentine diffusion as written: shares e x k / 16 toward zero, each sum
// clamped at once, nothing below the last row.
std::vector<int> referenceDiffusion(const std::vector<int>& grey, int w, int h) {
  std::vector<int> g = grey, out(w * h);
  auto add = [&](int x, int y, int share) {
    if (x < 0 || x >= w || y >= h) return;
    int& v = g[y * w + x];
    v = std::clamp(v + share, 0, 255);
  };
  for (int y = 0; y < h; ++y) {
    int dir = y % 2 == 0 ? -1 : 1;
    for (int k = 0; k < w; ++k) {
      int x = dir < 0 ? w - 1 - k : k;
      int v = g[y * w + x];
      bool white = v >= 128;
      int e = white ? v - 255 : v;
      out[y * w + x] = white;
      if (!e) continue;
      add(x + dir, y, e * 7 / 16);
      if (y == h - 1) continue;
      add(x - dir, y + 1, e * 3 / 16);
      add(x, y + 1, e * 5 / 16);
      add(x + dir, y + 1, e * 1 / 16);
    }
  }
  return out;
}

}  // namespace

TEST(BitmapMonochrome, ThresholdMatricesFollowTheBayerRule) {
  const int m4[16] = {1, 136, 35, 170, 204, 69, 238, 103, 52, 187, 18, 153, 255, 120, 221, 86};
  EXPECT_EQ(recoverMatrix(DitherOrdered4x4, 4), std::vector<int>(m4, m4 + 16));
  const int m8[64] = {1,   130, 33,  162, 9,   138, 41,  170, 195, 66,  227, 98,  203, 74,  235, 106,
                      49,  178, 17,  146, 57,  186, 25,  154, 243, 114, 211, 82,  251, 122, 219, 90,
                      13,  142, 45,  174, 5,   134, 37,  166, 207, 78,  239, 110, 199, 70,  231, 102,
                      61,  190, 29,  158, 53,  182, 21,  150, 255, 126, 223, 94,  247, 118, 215, 86};
  EXPECT_EQ(recoverMatrix(DitherOrdered8x8, 8), std::vector<int>(m8, m8 + 64));
  auto m16 = recoverMatrix(DitherOrdered16x16, 16);
  const int first[16] = {1, 128, 33, 160, 9, 136, 41, 168, 3, 130, 35, 162, 11, 138, 43, 170};
  EXPECT_EQ(std::vector<int>(m16.begin(), m16.begin() + 16), std::vector<int>(first, first + 16));
  EXPECT_EQ(std::vector<int>(m16.begin() + 240, m16.begin() + 244), (std::vector<int>{255, 128, 223, 96}));
}

TEST(BitmapMonochrome, OrderedDitherPositionsAndDepths) {
  // Grey 120 at (0, 0): 120 + 1 is not above 255, black; at (1, 0): 120 + 136 is, white.
  Bmp rgb(2, 1, 24), pal(2, 1, 8), d1, d2;
  fillGrey(rgb, 120);
  RGBQUAD_ grey120 = {120, 120, 120, 0};
  Bitmap_SetColorTable(&pal, &grey120, 9, 1);
  pal.px(0, 0)[0] = pal.px(1, 0)[0] = 9;
  Bitmap_ToMonochrome(&rgb, &d1, DitherOrdered4x4, 0);
  Bitmap_ToMonochrome(&pal, &d2, DitherOrdered4x4, 0);
  for (BITMAP_* d : {&d1.b, &d2.b}) {
    EXPECT_EQ(bit(d, 0, 0), 0);
    EXPECT_EQ(bit(d, 1, 0), 1);
  }
  // The matrix row follows the image row from the top: grey 52 lights the
  // threshold 204 of row 1 only.
  Bmp tall(1, 2, 24), d3;
  fillGrey(tall, 52);
  Bitmap_ToMonochrome(&tall, &d3, DitherOrdered4x4, 0);
  EXPECT_EQ(bit(&d3, 0, 0), 0);
  EXPECT_EQ(bit(&d3, 0, 1), 1);
}

TEST(BitmapMonochrome, ErrorDiffusionOrder) {
  // One row of two greys of 100: row 0 runs right to left, so pixel 1 is
  // decided first (black) and pixel 0 receives 100 + 43 = 143 (white).
  Bmp two(2, 1, 24), d;
  fillGrey(two, 100);
  Bitmap_ToMonochrome(&two, &d, DitherFloydSteinberg, 0);
  EXPECT_EQ(bit(&d, 1, 0), 0);
  EXPECT_EQ(bit(&d, 0, 0), 1);

  // Random pictures of several widths (1: only the share straight below),
  // held against the plain rules.
  std::mt19937 rng(11);
  for (auto [w, h] : {std::pair{1, 9}, {2, 2}, {7, 5}, {8, 3}, {17, 13}, {64, 2}, {3, 1}}) {
    Bmp src(w, h, 24), dst;
    std::vector<int> grey(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        grey[y * w + x] = (int)(rng() % 256);
        greyPixel(src, x, y, (uint8_t)grey[y * w + x]);
      }
    Bitmap_ToMonochrome(&src, &dst, DitherFloydSteinberg, 0);
    auto want = referenceDiffusion(grey, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(bit(&dst, x, y), want[y * w + x]) << w << "x" << h << " at " << x << "," << y;
  }
}

TEST(BitmapMonochrome, GreyOfEveryDepthAndGamma) {
  // The same greys reached through each source format give the same bits.
  std::mt19937 rng(5);
  const int w = 13, h = 6;
  std::vector<uint8_t> grey(w * h);
  for (auto& g : grey) g = (uint8_t)(rng() % 32 * 8);  // multiples of 8: exact in 5 bits too
  Bmp s24(w, h, 24), s32(w, h, 32), s8(w, h, 8), s16(w, h, 16);
  RGBQUAD_ ramp[256];
  for (int i = 0; i < 256; ++i) ramp[i] = {(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
  Bitmap_SetColorTable(&s8, ramp, 0, 256);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t g = grey[y * w + x];
      greyPixel(s24, x, y, g);
      greyPixel(s32, x, y, g);
      s32.px(x, y)[3] = (uint8_t)rng();
      s8.px(x, y)[0] = g;
      uint16_t v = (uint16_t)((g >> 3) * 0x421);
      std::memcpy(s16.px(x, y), &v, 2);
    }
  for (DitherMethod m : {DitherFloydSteinberg, DitherOrdered8x8}) {
    Bmp r24, r32, r8;
    Bitmap_ToMonochrome(&s24, &r24, m, 0);
    Bitmap_ToMonochrome(&s32, &r32, m, 0);
    Bitmap_ToMonochrome(&s8, &r8, m, 0);
    EXPECT_EQ(std::memcmp(r24->bits, r32->bits, r24->stride * h), 0) << m;
    EXPECT_EQ(std::memcmp(r24->bits, r8->bits, r24->stride * h), 0) << m;
    // Gamma 1 is the identity; gamma 3 brightens.
    Bmp g1, g3;
    Bitmap_ToMonochromeGamma(&s24, &g1, m, 1.0, 0);
    Bitmap_ToMonochromeGamma(&s24, &g3, m, 3.0, 0);
    EXPECT_EQ(std::memcmp(r24->bits, g1->bits, r24->stride * h), 0) << m;
    EXPECT_GT(whites(&g3, 0, 0, w, h), whites(&r24, 0, 0, w, h)) << m;
  }
  // A 16-bpp white pixel has grey 252: white under diffusion.
  Bmp white16(1, 1, 16), d16;
  uint16_t v = 0x7FFF;
  std::memcpy(white16.px(0, 0), &v, 2);
  Bitmap_ToMonochrome(&white16, &d16, DitherFloydSteinberg, 0);
  EXPECT_EQ(bit(&d16, 0, 0), 1);
}

TEST(BitmapMonochrome, ExtremesMethodsAndInvert) {
  const int w = 11, h = 3;  // 11 pixels: five fill bits per row
  for (DitherMethod m : {0, 1, 2, 3, 7, -1}) {
    for (int g : {0, 255}) {
      for (int invert : {0, 1, 0x100, 0x1FF}) {
        Bmp src(w, h, 24), dst;
        fillGrey(src, (uint8_t)g);
        dirty();
        Bitmap_ToMonochrome(&src, &dst, m, invert);
        EXPECT_EQ(Err_GetCode(), 0);
        bool known = m >= 0 && m <= 3;
        int white = known && g == 255;
        if (invert & 0xFF) white = !white;
        for (int y = 0; y < h; ++y) {
          const uint8_t* r = Bitmap_ScanLine(&dst, y);
          EXPECT_EQ(r[0], white ? 0xFF : 0) << m << " " << g << " " << invert;
          // Fill bits are 0, or 1 once inverted.
          EXPECT_EQ(r[1], white ? (invert & 0xFF ? 0xFF : 0xE0) : (invert & 0xFF ? 0x1F : 0)) << m << " " << invert;
        }
      }
    }
  }
}

TEST(BitmapMonochrome, DestinationsAndRefusals) {
  Bmp src(5, 4, 24, 203), dst(2, 2, 32);
  fillGrey(src, 255);
  Bitmap_ToMonochrome(&src, &dst, DitherOrdered4x4, 0);
  EXPECT_EQ(dst->bitsPerPixel, 1);
  EXPECT_EQ(dst->width, 5);
  EXPECT_EQ(dst->height, 4);
  EXPECT_EQ(dst->dpiX, 203);
  RGBQUAD_ t[2];
  Bitmap_GetColorTable(&dst, t, 0, 2);
  EXPECT_TRUE(t[0].red == 0 && t[1].red == 255);
  EXPECT_EQ(src->bitsPerPixel, 24);

  // No destination, or the source itself: the source becomes the result.
  for (bool self : {false, true}) {
    Bmp s(9, 2, 24, 150);
    fillGrey(s, 255);
    Bitmap_ToMonochrome(&s, self ? &s.b : nullptr, DitherFloydSteinberg, 0);
    EXPECT_EQ(s->bitsPerPixel, 1);
    EXPECT_EQ(s->dpiY, 150);
    EXPECT_EQ(whites(&s, 0, 0, 9, 2), 18);
  }

  // An empty record is refused before its kind is looked at.
  Bmp empty, emptyDdb(BitmapKindDdb), ddb(BitmapKindDdb), out(3, 3, 24);
  Bitmap_CreateDdb(&ddb, 2, 2);
  Bitmap_ToMonochrome(&emptyDdb, &out, 0, 0);
  EXPECT_EQ(message(), u"Invalid Bitmap handle.");
  Bitmap_ToMonochromeGamma(&empty, nullptr, 0, 2.0, 0);
  EXPECT_EQ(message(), u"Invalid Bitmap handle.");
  Bitmap_ToMonochrome(&ddb, &out, 0, 0);
  EXPECT_EQ(message(), u"Not supports DDB.");
  EXPECT_EQ(ddb->bitsPerPixel, 32);
  EXPECT_EQ(out->bitsPerPixel, 24);
}
