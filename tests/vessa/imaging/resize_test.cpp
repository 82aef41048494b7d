#include "imaging_fixture.h"

#include <cstring>
#include <vector>

using namespace imgtest;

namespace {

// The area-averaging walk along one axis, stepped incrementally as the
// operation describes it: (source index, weight) per destination index.
std::vector<std::vector<std::pair<int, uint32_t>>> walk(int n, int d, int p) {
  std::vector<std::vector<std::pair<int, uint32_t>>> out(d);
  int y0 = 0, e0 = 0;
  for (int r = 0; r < d; ++r) {
    int t = n + e0, cnt = t / d, e1 = t % d, y1 = y0 + cnt;
    auto& taps = out[r];
    if (y0 == y1) {
      taps.push_back({y0, 1u << p});
    } else {
      uint32_t wt = e0 ? (uint32_t)(((d - e0) << p) / d) : 0;
      uint32_t wb = e1 ? (uint32_t)((e1 << p) / d) : 0;
      if (wt) taps.push_back({y0, wt});
      for (int k = wt ? 1 : 0; k < cnt; ++k) taps.push_back({y0 + k, 1u << p});
      if (wb) taps.push_back({y1, wb});
    }
    y0 = y1;
    e0 = e1;
  }
  return out;
}

int precision(int r) { return r <= 4 ? 8 : r <= 11 ? 12 - r : 0; }

// Slow model of the smooth resize of a 24- or 32-bpp source into the same depth.
std::vector<uint8_t> smoothModel(Bmp& src, int w, int h) {
  int sw = src->width, sh = src->height, bpp = src->bitsPerPixel / 8;
  int r = std::max(sw / w, sh / h);
  auto cols = walk(sw, w, precision(r)), rows = walk(sh, h, precision(r));
  std::vector<uint8_t> out((size_t)w * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bpp; ++c) {
        uint64_t sum = 0, wsum = 0;
        for (auto [sy, wy] : rows[y])
          for (auto [sx, wx] : cols[x]) {
            sum += (uint64_t)src.px(sx, sy)[c] * wx * wy;
            wsum += (uint64_t)wx * wy;
          }
        uint64_t v = wsum ? sum / wsum : 0;
        out[((size_t)y * w + x) * bpp + c] = (uint8_t)(v > 255 ? 255 : v);
      }
  return out;
}

TEST(BitmapResize, NearestColumns) {
  struct Case {
    int from, to;
    std::vector<int> columns;
  } cases[] = {{4, 2, {0, 2}}, {2, 4, {0, 0, 1, 1}}, {3, 2, {0, 1}}, {5, 2, {0, 2}}, {2, 3, {0, 0, 1}}};
  for (const Case& c : cases) {
    Bmp s(c.from, 1, 24), d;
    for (int x = 0; x < c.from; ++x) s.px(x, 0)[0] = (uint8_t)(10 + x);
    Bitmap_Resize(&s, &d, c.to, 1, 0, 0);
    ASSERT_EQ(d->width, c.to);
    for (int x = 0; x < c.to; ++x) EXPECT_EQ(d.px(x, 0)[0], 10 + c.columns[x]) << c.from << "->" << c.to;
  }
}

TEST(BitmapResize, SmoothWeightsOfSmallCases) {
  Bmp s(3, 1, 24), d;
  uint8_t v[3] = {10, 200, 77};
  for (int x = 0; x < 3; ++x) s.px(x, 0)[1] = v[x];
  Bitmap_Resize(&s, &d, 2, 1, 0, 1);
  EXPECT_EQ(d.px(0, 0)[1], (256 * 10 + 128 * 200) / 384);
  EXPECT_EQ(d.px(1, 0)[1], (128 * 200 + 256 * 77) / 384);
  Bmp t(2, 1, 24);
  t.px(0, 0)[1] = 10;
  t.px(1, 0)[1] = 201;
  Bitmap_Resize(&t, &d, 3, 1, 0, 1);
  EXPECT_EQ(d.px(0, 0)[1], 10);
  EXPECT_EQ(d.px(1, 0)[1], (85 * 10 + 85 * 201) / 170);
  EXPECT_EQ(d.px(2, 0)[1], 201);
}

TEST(BitmapResize, SmoothMatchesTheModelAtEveryPrecision) {
  struct Case {
    int sw, sh, w, h, bpp;
  } cases[] = {{37, 23, 11, 7, 24}, {37, 23, 50, 41, 24}, {60, 13, 9, 5, 32},  {120, 30, 10, 3, 24},
               {130, 26, 10, 2, 32}, {97, 89, 8, 7, 24},  {7, 200, 3, 2, 24}, {31, 17, 31, 17, 32}};
  for (const Case& c : cases) {
    Bmp s(c.sw, c.sh, c.bpp), d;
    randomise(s, (uint32_t)(c.sw * 31 + c.h));
    Bitmap_Resize(&s, &d, c.w, c.h, 0, 1);
    ASSERT_EQ(d->bitsPerPixel, c.bpp);
    std::vector<uint8_t> want = smoothModel(s, c.w, c.h);
    int bpp = c.bpp / 8, bad = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        bad += std::memcmp(d.px(x, y), &want[((size_t)y * c.w + x) * bpp], (size_t)bpp) != 0;
    EXPECT_EQ(bad, 0) << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h;
  }
}

TEST(BitmapResize, ResultDepth) {
  struct Case {
    int source, requested, smooth, result;
  } cases[] = {{8, 4, 0, 8},   {32, 24, 0, 24}, {8, 8, 1, 24},  {24, 0, 0, 24}, {1, 8, 0, 8},  {16, 8, 0, 16},
               {24, 32, 0, 32}, {24, 16, 1, 16}, {4, 0, 1, 24},  {16, 0, 1, 16}, {1, 0, 0, 1},  {32, 16, 0, 32}};
  for (const Case& c : cases) {
    Bmp s(6, 4, c.source), d;
    Bitmap_Resize(&s, &d, 3, 2, c.requested, c.smooth);
    EXPECT_EQ(d->bitsPerPixel, c.result) << c.source << " " << c.requested << " " << c.smooth;
  }
}

TEST(BitmapResize, PalettesAndPackedSources) {
  // 1 bpp nearest into 8 bpp: indices 0 and 1, entries 0 and 1 the source's colours.
  Bmp s(8, 1, 1), d;
  RGBQUAD_ two[2] = {{1, 2, 3, 0}, {200, 100, 50, 0}};
  Bitmap_SetColorTable(&s, two, 0, 2);
  *Bitmap_ScanLine(&s, 0) = 0xA5;
  Bitmap_Resize(&s, &d, 16, 1, 8, 0);
  ASSERT_EQ(d->bitsPerPixel, 8);
  RGBQUAD_ got[2];
  Bitmap_GetColorTable(&d, got, 0, 2);
  EXPECT_EQ(0, std::memcmp(got, two, sizeof two));
  for (int x = 0; x < 16; ++x) EXPECT_EQ(*d.px(x, 0), (0xA5 >> (7 - x / 2)) & 1) << x;
  // 4 bpp nearest keeps nibbles; into 24 bpp it writes the palette colours.
  Bmp n(3, 1, 4);
  *Bitmap_ScanLine(&n, 0) = 0x1F;
  Bitmap_ScanLine(&n, 0)[1] = 0x90;
  Bitmap_Resize(&n, &d, 6, 1, 0, 0);
  EXPECT_EQ(Bitmap_ScanLine(&d, 0)[0], 0x11);
  EXPECT_EQ(Bitmap_ScanLine(&d, 0)[1], 0xFF);
  EXPECT_EQ(Bitmap_ScanLine(&d, 0)[2], 0x99);
  Bitmap_Resize(&n, &d, 3, 1, 24, 0);
  EXPECT_EQ(Bitmap_GetPixel(&d, 1, 0), 0x00FFFFFFu);  // entry 15 is white
  EXPECT_EQ(Bitmap_GetPixel(&d, 2, 0), 0x000000FFu);  // entry 9 is red
}

TEST(BitmapResize, SixteenBitsAverageTheFields) {
  Bmp s(2, 1, 16), d;
  // Red fields 1 and 2: the mean field is 1, widened 8 (not the mean of 8 and 16).
  uint16_t a = 1 << 10, b = 2 << 10 | 31;
  std::memcpy(s.px(0, 0), &a, 2);
  std::memcpy(s.px(1, 0), &b, 2);
  Bitmap_Resize(&s, &d, 1, 1, 24, 1);
  EXPECT_EQ(d.px(0, 0)[2], 8);
  EXPECT_EQ(d.px(0, 0)[0], 15 * 8);
  Bitmap_Resize(&s, &d, 1, 1, 0, 1);
  uint16_t w;
  std::memcpy(&w, d.px(0, 0), 2);
  EXPECT_EQ(w, 1 << 10 | 15);
}

TEST(BitmapResize, ThirtyTwoBitsCompositeOntoTwentyFour) {
  Bmp s(3, 1, 32), d;
  uint8_t px[3][4] = {{0, 0, 0, 0}, {10, 20, 30, 255}, {0, 0, 0, 128}};
  for (int x = 0; x < 3; ++x) std::memcpy(s.px(x, 0), px[x], 4);
  Bitmap_Resize(&s, &d, 3, 1, 24, 0);
  ASSERT_EQ(d->bitsPerPixel, 24);
  EXPECT_EQ(Bitmap_GetPixel(&d, 0, 0), 0x00FFFFFFu);  // transparent: the white start
  EXPECT_EQ(Bitmap_GetPixel(&d, 1, 0), 0x000A141Eu);
  EXPECT_EQ(d.px(2, 0)[0], 255 * 127 / 255);
  // Smooth: (destination x (256 - a) + a x mean) >> 8; a reused destination is not whitened.
  Bmp e;
  Bitmap_Resize(&s, &e, 3, 1, 24, 1);
  EXPECT_EQ(Bitmap_GetPixel(&e, 0, 0), 0x00FFFFFFu);
  EXPECT_EQ(e.px(2, 0)[0], (255 * 128) >> 8);
  Bitmap_Resize(&s, &d, 3, 1, 24, 1);
  EXPECT_EQ(d.px(2, 0)[0], (127 * 128) >> 8);
}

TEST(BitmapResize, LargeReductionsShrinkFirst) {
  // Both sides long: shrink by 64; a short side: by the smaller ratio up to 64.
  struct Case {
    int sw, sh, w, h;
  } cases[] = {{12800, 70, 100, 1}, {20000, 40, 100, 1}, {101 * 3, 2, 3, 1}};
  for (const Case& c : cases) {
    Bmp s(c.sw, c.sh, 24), d;
    uint8_t colour[4] = {30, 60, 90, 0};
    Bitmap_FillRectPixel(&s, colour, nullptr);
    dirty();
    Bitmap_Resize(&s, &d, c.w, c.h, 0, 1);
    EXPECT_EQ(Err_GetCode(), 0);
    ASSERT_NE(d->bitmap, nullptr) << c.sw << "x" << c.sh;
    ASSERT_EQ(d->width, c.w);
    for (int x = 0; x < c.w; ++x) EXPECT_EQ(0, std::memcmp(d.px(x, 0), colour, 3));
  }
}

TEST(BitmapResize, DestinationsAndRefusals) {
  // Null destination and the source itself: in place.
  for (int self = 0; self < 2; ++self) {
    Bmp s(4, 4, 24);
    Bitmap_Resize(&s, self ? &s.b : nullptr, 2, 3, 0, self);
    EXPECT_EQ(s->width, 2);
    EXPECT_EQ(s->height, 3);
    Bitmap_Resize(&s, self ? &s.b : nullptr, 0, 3, 0, 0);
    EXPECT_EQ(s->bitmap, nullptr);
  }
  // A refused device-dependent source is kept, in place or not.
  Bmp ddb(BitmapKindDdb), d(2, 2, 24);
  ASSERT_TRUE(Bitmap_CreateDdb(&ddb, 4, 4));
  Bitmap_Resize(&ddb, nullptr, 2, 2, 0, 0);
  EXPECT_EQ(message(), u"Not supports DDB.");
  EXPECT_NE(ddb->bitmap, nullptr);
  Bitmap_Resize(&ddb, &d, 2, 2, 0, 0);
  EXPECT_NE(d->bitmap, nullptr);
  // An empty source empties the destination without an error.
  Bmp empty;
  dirty();
  Bitmap_Resize(&empty, &d, 2, 2, 0, 0);
  EXPECT_EQ(d->bitmap, nullptr);
  EXPECT_EQ(Err_GetCode(), 77);
  // A matching destination keeps its memory.
  Bmp s(8, 8, 24, 200), r(4, 4, 24);
  void* bits = r->bits;
  Bitmap_Resize(&s, &r, 4, 4, 0, 1);
  EXPECT_EQ(r->bits, bits);
  EXPECT_EQ(r->dpiY, 200);
}

}  // namespace
