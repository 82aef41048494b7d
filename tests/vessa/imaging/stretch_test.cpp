// Stretch copies: every depth pair of both families against the plain model,
// the sampling and averaging values worked by hand, the pre-shrink of large
// reductions, the device-dependent route and hostile rectangles.
#include "vessa/imaging/stretch.h"

#include "imaging_fixture.h"
#include "stretch_reference.h"
#include "vessa/core/error.h"
#include "vessa/imaging/stretch_internal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

using imgtest::Bmp;

namespace {

const int kDepths[] = {1, 4, 8, 16, 24, 32};

void randomFill(Bmp& b, std::mt19937& rng) {
  auto* p = static_cast<uint8_t*>(b->bits);
  for (int64_t i = 0; i < (int64_t)b->stride * b->height; ++i) p[i] = (uint8_t)rng();
  if (b->bitsPerPixel <= 8) {
    std::vector<RGBQUAD_> t(1u << b->bitsPerPixel);
    for (auto& q : t) q = {(uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng(), 0};
    if (t.size() > 4) t[3] = t[1];  // a repeated colour: the first of them is chosen
    Bitmap_SetColorTable(&b, t.data(), 0, (int32_t)t.size());
  }
}

void copyPicture(Bmp& to, Bmp& from) {
  std::memcpy(to->bits, from->bits, (size_t)from->stride * from->height);
  if (from->bitsPerPixel <= 8) Bitmap_CopyColorTable(&to, &from);
}

bool samePixels(Bmp& a, Bmp& b) { return std::memcmp(a->bits, b->bits, (size_t)a->stride * a->height) == 0; }

struct Case {
  int dx, dy, dw, dh, sx, sy, sw, sh;
  BitmapRect clip;
  bool useClip;
};

Case randomCase(std::mt19937& rng) {
  auto in = [&](int lo, int hi) { return lo + (int)(rng() % (uint32_t)(hi - lo + 1)); };
  Case c{in(-2, 3), in(-2, 3), in(1, 12), in(1, 12), in(-2, 3), in(-2, 3), in(1, 16), in(1, 16), {}, false};
  c.useClip = rng() % 4 == 0;
  c.clip = {in(-4, 6), in(-4, 6), in(-2, 12), in(-2, 12)};
  return c;
}

// Every pair of depths, random pictures and rectangles, the fast member and
// the model from the same start.
template <class Fast, class Model>
void comparePairs(Fast&& fast, Model&& model, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int s : kDepths)
    for (int d : kDepths) {
      int drawn = 0;  // the comparison must not pass on empty draws alone
      for (int n = 0; n < 60; ++n) {
        Bmp src(2 + rng() % 8, 2 + rng() % 8, s), dst(2 + rng() % 8, 2 + rng() % 8, d);
        randomFill(src, rng);
        randomFill(dst, rng);
        Bmp want(dst->width, dst->height, d), before(dst->width, dst->height, d);
        copyPicture(want, dst);
        copyPicture(before, dst);
        Case c = randomCase(rng);
        fast(&dst, &src, c);
        model(&want, &src, c);

        ASSERT_TRUE(samePixels(dst, want)) << "source " << s << " bpp, destination " << d << " bpp, case " << n
                                           << ": dst " << c.dx << "," << c.dy << " " << c.dw << "x" << c.dh
                                           << " src " << c.sx << "," << c.sy << " " << c.sw << "x" << c.sh
                                           << (c.useClip ? " clipped" : "");
        drawn += !samePixels(dst, before);
      }
      EXPECT_GT(drawn, 10) << "source " << s << " bpp, destination " << d << " bpp";
    }
}

refmodel::Geometry geometry(const BITMAP_* dst, const Case& c) {
  return {c.dx, c.dy, c.dw, c.dh, c.sx, c.sy, c.sw, c.sh, c.useClip ? &c.clip : nullptr, dst->width, dst->height};
}

TEST(StretchReference, NearestEveryDepthPairMatchesTheModel) {
  comparePairs(
      [](BITMAP_* d, BITMAP_* s, const Case& c) {
        vessa::imaging::stretchNearest(d, c.dx, c.dy, c.dw, c.dh, s, c.sx, c.sy, c.sw, c.sh,
                                       c.useClip ? &c.clip : nullptr);
      },
      [](BITMAP_* d, BITMAP_* s, const Case& c) { refmodel::nearestCopy(d, s, geometry(d, c)); }, 11);
}

TEST(StretchReference, FilteredEveryDepthPairMatchesTheModel) {
  // The ratio as the callers give it, and now and then a large one (no
  // fraction bits) to cover every precision.
  auto ratioOf = [](const Case& c) {
    int64_t r = vessa::imaging::reductionRatio(c.dw, c.dh, c.sw, c.sh);
    return (c.dx & 3) == 0 ? r + 7 * (c.sy & 3) : r;
  };
  comparePairs(
      [&](BITMAP_* d, BITMAP_* s, const Case& c) {
        vessa::imaging::stretchFiltered(d, c.dx, c.dy, c.dw, c.dh, s, c.sx, c.sy, c.sw, c.sh, ratioOf(c),
                                        c.useClip ? &c.clip : nullptr);
      },
      [&](BITMAP_* d, BITMAP_* s, const Case& c) { refmodel::filteredCopy(d, s, geometry(d, c), ratioOf(c)); },
      12);
}

// A grey 24-bpp row or column of the given values.
Bmp greyLine(const std::vector<int>& v, bool column) {
  Bmp b(column ? 1 : (int)v.size(), column ? (int)v.size() : 1, 24);
  for (size_t i = 0; i < v.size(); ++i) std::memset(b.px(column ? 0 : (int)i, column ? (int)i : 0), v[i], 3);
  return b;
}

std::vector<int> blues(Bmp& b, bool column) {
  std::vector<int> out;
  int n = column ? b->height : b->width;
  for (int i = 0; i < n; ++i) out.push_back(b.px(column ? 0 : i, column ? i : 0)[0]);
  return out;
}

TEST(StretchCopy, AveragesTheFootprintAsWorkedByHand) {
  struct Row {
    std::vector<int> in;
    int to;
    bool column;
    std::vector<int> want;
  } rows[] = {
      {{0, 90, 180, 255}, 2, false, {45, 217}},
      {{0, 90, 180, 255}, 3, false, {22, 135, 236}},
      {{0, 255}, 3, false, {0, 127, 255}},
      {{0, 255}, 4, false, {0, 0, 255, 255}},
      {{0, 100, 200, 100, 0}, 2, true, {80, 80}},
      {{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, 1, false, {60}},
      {{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200, 210, 220,
        230, 240},
       2,
       false,
       {55, 180}},
      {{0, 255, 0, 255}, 2, false, {127, 127}},
  };
  for (auto& r : rows) {
    Bmp src = greyLine(r.in, r.column);
    Bmp dst(r.column ? 1 : r.to, r.column ? r.to : 1, 24);
    Bitmap_StretchCopy(&dst, 0, 0, dst->width, dst->height, &src, 0, 0, src->width, src->height, 1);
    EXPECT_EQ(blues(dst, r.column), r.want) << r.in.size() << " -> " << r.to;
  }
}

TEST(StretchCopy, NearestTakesTheTopLeftOfEachFootprint) {
  struct Row {
    int sx, sw, dw;
    std::vector<int> want;  // source column per destination column, -1 untouched
  } rows[] = {
      {0, 2, 3, {0, 0, 1}}, {0, 3, 2, {0, 1}}, {0, 5, 2, {0, 2}}, {-2, 4, 4, {-1, -1, 0, 1}}, {3, 4, 4, {3, 4, -1, -1}},
  };
  for (auto& r : rows) {
    Bmp src = greyLine({10, 20, 30, 40, 50}, false);
    Bmp dst((int)r.want.size(), 1, 24);
    std::memset(dst->bits, 7, (size_t)dst->stride);
    Bitmap_StretchCopy(&dst, 0, 0, r.dw, 1, &src, r.sx, 0, r.sw, 1, 0);
    std::vector<int> want;
    for (int c : r.want) want.push_back(c < 0 ? 7 : 10 * (c + 1));
    EXPECT_EQ(blues(dst, false), want) << "sx " << r.sx << " sw " << r.sw << " dw " << r.dw;
  }
}

TEST(StretchCopy, NegativeSourceXLeavesColumnsBeforeTheSource) {
  Bmp src = greyLine({0, 40, 80, 120}, false);
  Bmp dst(2, 1, 24);
  std::memset(dst->bits, 9, (size_t)dst->stride);
  Bitmap_StretchCopy(&dst, 0, 0, 2, 1, &src, -1, 0, 4, 1, 1);
  EXPECT_EQ(blues(dst, false), (std::vector<int>{9, 60}));
}

// What the copies keep of a pixel: alpha and bit 15 when nearest moves it
// unchanged; averaging carries alpha and writes bit 15 clear.
TEST(StretchCopy, AlphaAndTheSpareBitByFamily) {
  Bmp s32(2, 1, 32), d32(4, 1, 32);
  uint8_t p0[4] = {10, 20, 30, 40}, p1[4] = {50, 60, 70, 200};
  std::memcpy(s32.px(0, 0), p0, 4);
  std::memcpy(s32.px(1, 0), p1, 4);
  Bitmap_StretchCopy(&d32, 0, 0, 4, 1, &s32, 0, 0, 2, 1, 0);
  EXPECT_EQ(0, std::memcmp(d32.px(1, 0), p0, 4));
  EXPECT_EQ(0, std::memcmp(d32.px(2, 0), p1, 4));
  Bmp one32(1, 1, 32);
  Bitmap_StretchCopy(&one32, 0, 0, 1, 1, &s32, 0, 0, 2, 1, 1);
  EXPECT_EQ(one32.px(0, 0)[3], 120);
  EXPECT_EQ(one32.px(0, 0)[0], 30);

  Bmp s16(1, 1, 16), n16(2, 1, 16), f16(2, 1, 16);
  s16.px(0, 0)[0] = 0xFF, s16.px(0, 0)[1] = 0xFF;  // 0x7FFF with bit 15 set
  Bitmap_StretchCopy(&n16, 0, 0, 2, 1, &s16, 0, 0, 1, 1, 0);
  Bitmap_StretchCopy(&f16, 0, 0, 2, 1, &s16, 0, 0, 1, 1, 1);
  EXPECT_EQ(n16.px(1, 0)[1], 0xFF);
  EXPECT_EQ(f16.px(1, 0)[1], 0x7F);

  Bmp to32(1, 1, 32), from24(1, 1, 24);
  Bitmap_StretchCopy(&to32, 0, 0, 1, 1, &from24, 0, 0, 1, 1, 0);
  EXPECT_EQ(to32.px(0, 0)[3], 255);
}

// Paletted to paletted goes by each source index's colour, to the first
// destination entry of that colour.
TEST(StretchCopy, PalettedSourceIsRemappedByColour) {
  Bmp src(2, 1, 8), dst(2, 1, 8);
  RGBQUAD_ st[2] = {{1, 2, 3, 0}, {200, 100, 50, 0}};
  Bitmap_SetColorTable(&src, st, 0, 2);
  std::vector<RGBQUAD_> dt(256, RGBQUAD_{0, 0, 0, 0});
  dt[9] = {200, 100, 50, 0};
  dt[12] = {200, 100, 50, 0};
  dt[4] = {1, 2, 3, 0};
  Bitmap_SetColorTable(&dst, dt.data(), 0, 256);
  src.px(0, 0)[0] = 1, src.px(1, 0)[0] = 0;
  for (int smooth = 0; smooth < 2; ++smooth) {
    Bitmap_StretchCopy(&dst, 0, 0, 2, 1, &src, 0, 0, 2, 1, smooth);
    EXPECT_EQ(dst.px(0, 0)[0], 9);
    // Averaging searches the colour cut to 6 bits a channel: (0, 0, 0).
    EXPECT_EQ(dst.px(1, 0)[0], smooth ? 0 : 4);
  }
}

Bmp uniform(int w, int h, int bpp, uint8_t b, uint8_t g, uint8_t r) {
  Bmp p(w, h, bpp);
  uint8_t px[4] = {b, g, r, 255};
  Bitmap_FillRectPixel(&p, px, nullptr);
  return p;
}

// Reductions by more than 100: shrunk by 64 first; where a side is too short
// for that, by the smaller reduction, or averaged whole in wide sums.
TEST(StretchCopy, LargeSmoothReductionsKeepTheColour) {
  struct Row {
    int sw, sh, dw, dh;
  } rows[] = {{10000, 100, 50, 50}, {10000, 50, 50, 1}, {6464, 64, 50, 1}, {300, 1, 1, 1}, {150, 3, 1, 1}};
  for (auto& r : rows) {
    Bmp src = uniform(r.sw, r.sh, 24, 10, 20, 30);
    Bmp dst(r.dw, r.dh, 24);
    imgtest::dirty();
    Bitmap_StretchCopy(&dst, 0, 0, r.dw, r.dh, &src, 0, 0, r.sw, r.sh, 1);
    EXPECT_EQ(Err_GetCode(), 0);
    for (int y = 0; y < r.dh; ++y)
      for (int x = 0; x < r.dw; ++x)
        ASSERT_EQ(dst.px(x, y)[2], 30) << r.sw << "x" << r.sh << " at " << x << "," << y;
  }
  // No fraction bits at ratio 300: all 300 whole pixels count.
  Bmp stripes(300, 1, 24), one(1, 1, 24);
  for (int x = 0; x < 300; ++x) std::memset(stripes.px(x, 0), x % 2 ? 255 : 0, 3);
  Bitmap_StretchCopy(&one, 0, 0, 1, 1, &stripes, 0, 0, 300, 1, 1);
  EXPECT_EQ(one.px(0, 0)[0], 127);
}

TEST(StretchCopy, DeviceDependentDestinationUsesTheSystemStretchByMode) {
  Bmp src = greyLine({0, 255, 0, 255}, false);
  for (int smooth = 0; smooth < 2; ++smooth) {
    Bmp ddb(BitmapKindDdb);
    ASSERT_TRUE(Bitmap_CreateDdb(&ddb, 2, 1));
    Bitmap_StretchCopy(&ddb, 0, 0, 2, 1, &src, 0, 0, 4, 1, smooth);
    Bmp back(2, 1, 24);
    Bitmap_CopyRect(&back, 0, 0, 2, 1, &ddb, 0, 0);
    if (smooth) EXPECT_NEAR(back.px(0, 0)[0], 127, 1);
    else EXPECT_EQ(back.px(0, 0)[0], 0);
  }
}

// Nothing is drawn, nothing faults, and the record is left cleared.
TEST(StretchCopy, EmptyNegativeAndExtremeRectanglesDrawNothingOutside) {
  Bmp src = uniform(6, 6, 24, 1, 2, 3);
  struct Row {
    int dx, dy, dw, dh, sx, sy, sw, sh;
  } rows[] = {
      {0, 0, 0, 4, 0, 0, 4, 4},
      {0, 0, 4, 4, 0, 0, -4, 4},
      {0, 0, -1, 4, 0, 0, INT_MIN, 4},
      {0, 0, 4, -4, 0, 0, 4, 4},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0, 0, 6, 6},
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MAX},
      {-3, -3, INT_MAX, 7, INT_MAX, 0, INT_MAX, 6},
      {2, 2, 3, 3, 20, 20, 3, 3},
  };
  for (int smooth = 0; smooth < 2; ++smooth)
    for (auto& r : rows) {
      Bmp dst(4, 4, 24);
      imgtest::dirty();
      Bitmap_StretchCopy(&dst, r.dx, r.dy, r.dw, r.dh, &src, r.sx, r.sy, r.sw, r.sh, smooth);
      EXPECT_EQ(Err_GetCode(), 0);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_NE(dst.px(x, y)[2], 3) << r.dx << "," << r.sx << " at " << x << "," << y;
    }
  // A source without a system bitmap, and a depth outside the six.
  Bmp empty, dst(4, 4, 24);
  Bitmap_StretchCopy(&dst, 0, 0, 4, 4, &empty, 0, 0, 4, 4, 1);
  BITMAP_ twoBit = src.b;
  twoBit.bitsPerPixel = 2;
  vessa::imaging::stretchNearest(&dst, 0, 0, 4, 4, &twoBit, 0, 0, 4, 4, nullptr);
  vessa::imaging::stretchFiltered(&dst, 0, 0, 4, 4, &twoBit, 0, 0, 4, 4, 1, nullptr);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(dst.px(0, y)[2], 0);
}

}  // namespace
