// Alpha draws: the compositing rules on single pixels, every source format onto
// 24 and 32 bpp against the plain model, the checks of each export in their
// order, the pre-shrink, and drawing onto a device through a temporary section.
#include "vessa/imaging/alpha_draw.h"

#include "imaging_fixture.h"
#include "stretch_reference.h"
#include "vessa/core/error.h"
#include "vessa/imaging/stretch_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

using imgtest::Bmp;

namespace {

void put(Bmp& b, int x, std::vector<int> v) {
  for (size_t k = 0; k < v.size(); ++k) b.px(x, 0)[k] = (uint8_t)v[k];
}
std::vector<int> get(Bmp& b, int x) {
  std::vector<int> v;
  for (int k = 0; k < b->bitsPerPixel / 8; ++k) v.push_back(b.px(x, 0)[k]);
  return v;
}

// One source pixel onto one target pixel through the exported same-size draw.
TEST(AlphaDraw, CompositingRulesOnSinglePixels) {
  struct Row {
    int sbpp;
    std::vector<int> s;
    int dbpp;
    std::vector<int> d;
    int opacity;
    std::vector<int> want;
  } rows[] = {
      {24, {255, 255, 255}, 24, {0, 0, 0}, 128, {128, 128, 128}},
      {24, {0, 0, 0}, 24, {255, 255, 255}, 128, {126, 126, 126}},
      {32, {10, 20, 30, 255}, 24, {200, 200, 200}, 255, {10, 20, 30}},
      {32, {10, 20, 30, 0}, 24, {200, 201, 202}, 255, {200, 201, 202}},
      {32, {10, 20, 30, 0}, 32, {200, 201, 202, 7}, 255, {200, 201, 202, 7}},
      {32, {10, 20, 30, 255}, 32, {200, 201, 202, 7}, 255, {10, 20, 30, 255}},
      {32, {255, 255, 255, 128}, 32, {0, 0, 0, 255}, 255, {127, 127, 127, 255}},
      {32, {0, 0, 0, 128}, 32, {255, 255, 255, 255}, 255, {127, 127, 127, 255}},
      {32, {9, 9, 9, 1}, 32, {50, 60, 70, 0}, 10, {50, 60, 70, 0}},
      {24, {10, 20, 30}, 32, {50, 60, 70, 0}, 128, {10, 20, 30, 128}},
      {24, {255, 255, 255}, 32, {255, 255, 255, 1}, 1, {255, 255, 255, 1}},
      {16, {0xFF, 0x7F}, 24, {0, 100, 255}, 254, {247, 247, 248}},
      {24, {10, 20, 30}, 24, {200, 200, 200}, 300, {10, 20, 30}},
  };
  for (auto& r : rows) {
    Bmp src(1, 1, r.sbpp), dst(1, 1, r.dbpp);
    put(src, 0, r.s);
    put(dst, 0, r.d);
    Bitmap_AlphaDraw(&dst, 0, 0, 1, 1, &src, 0, 0, 1, 1, r.opacity, 0);
    EXPECT_EQ(get(dst, 0), r.want) << r.sbpp << " onto " << r.dbpp << " at " << r.opacity;
  }
}

// Stretched draws of a 32-bpp source onto 32 bpp divide; averaging composites
// the mean colour and the mean alpha.
TEST(AlphaDraw, StretchedDrawsUseTheDivisionBlendAndTheMean) {
  Bmp one(1, 1, 32), two(2, 1, 32);
  put(one, 0, {255, 255, 255, 128});
  put(two, 0, {0, 0, 0, 255});
  put(two, 1, {0, 0, 0, 255});
  Bitmap_AlphaDraw(&two, 0, 0, 2, 1, &one, 0, 0, 1, 1, 255, 0);
  EXPECT_EQ(get(two, 1), (std::vector<int>{128, 128, 128, 255}));

  Bmp pair(2, 1, 32), target(1, 1, 32);
  put(pair, 0, {255, 255, 255, 255});
  put(pair, 1, {0, 0, 0, 0});
  put(target, 0, {0, 0, 0, 255});
  Bitmap_AlphaDraw(&target, 0, 0, 1, 1, &pair, 0, 0, 2, 1, 255, 1);
  EXPECT_EQ(get(target, 0), (std::vector<int>{63, 63, 63, 255}));

  // A row [0, 90, 180, 255] onto two black pixels; a column onto three rows.
  Bmp row(4, 1, 24), black(2, 1, 24);
  int v[4] = {0, 90, 180, 255};
  for (int x = 0; x < 4; ++x) std::memset(row.px(x, 0), v[x], 3);
  Bitmap_AlphaDraw(&black, 0, 0, 2, 1, &row, 0, 0, 4, 1, 254, 1);
  EXPECT_EQ(black.px(0, 0)[0], 44);
  EXPECT_EQ(black.px(1, 0)[0], 216);
  Bmp column(1, 7, 24), three(1, 3, 24);
  std::memset(column.px(0, 2), 255, 3);
  Bitmap_AlphaDraw(&three, 0, 0, 1, 3, &column, 0, 0, 1, 7, 254, 1);
  EXPECT_EQ(three.px(0, 0)[0], 35);
  EXPECT_EQ(three.px(0, 1)[0], 71);
  EXPECT_EQ(three.px(0, 2)[0], 0);
}

const int kDepths[] = {1, 4, 8, 16, 24, 32};

void randomFill(Bmp& b, std::mt19937& rng) {
  auto* p = static_cast<uint8_t*>(b->bits);
  for (int64_t i = 0; i < (int64_t)b->stride * b->height; ++i) p[i] = (uint8_t)rng();
  // Some pixels fully opaque or transparent, where the rules take shortcuts.
  if (b->bitsPerPixel == 32)
    for (int64_t i = 3; i < (int64_t)b->stride * b->height; i += 4)
      if (rng() % 4 == 0) p[i] = rng() % 2 ? 255 : 0;
  if (b->bitsPerPixel <= 8) {
    std::vector<RGBQUAD_> t(1u << b->bitsPerPixel);
    for (auto& q : t) q = {(uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng(), 0};
    Bitmap_SetColorTable(&b, t.data(), 0, (int32_t)t.size());
  }
}

bool samePixels(Bmp& a, Bmp& b) { return std::memcmp(a->bits, b->bits, (size_t)a->stride * a->height) == 0; }

TEST(AlphaDrawReference, EverySourceFormatOntoBothTargetsMatchesTheModel) {
  std::mt19937 rng(23);
  auto in = [&](int lo, int hi) { return lo + (int)(rng() % (uint32_t)(hi - lo + 1)); };
  for (int s : kDepths)
    for (int d : {24, 32})
      for (int n = 0; n < 90; ++n) {
        Bmp src(in(2, 9), in(2, 9), s), dst(in(2, 9), in(2, 9), d);
        randomFill(src, rng);
        randomFill(dst, rng);
        Bmp want(dst->width, dst->height, d);
        std::memcpy(want->bits, dst->bits, (size_t)dst->stride * dst->height);
        int opacity = n % 5 == 0 ? 255 : in(1, 255);
        int kind = n % 3;  // same size, nearest, averaging
        if (kind == 0) {
          int w = in(1, 9), h = in(1, 9), dx = in(0, dst->width - 1), dy = in(0, dst->height - 1);
          w = std::min({w, dst->width - dx, src->width}), h = std::min({h, dst->height - dy, src->height});
          int sx = in(0, src->width - w), sy = in(0, src->height - h);
          vessa::imaging::alphaSameSize(&dst, dx, dy, w, h, &src, sx, sy, opacity);
          refmodel::alphaSame(&want, dx, dy, w, h, &src, sx, sy, opacity);
        } else {
          int dx = in(-2, 3), dy = in(-2, 3), dw = in(1, 12), dh = in(1, 12), sx = in(-2, 3), sy = in(-2, 3),
              sw = in(1, 16), sh = in(1, 16);
          BitmapRect clip{in(-3, 5), in(-3, 5), in(-1, 10), in(-1, 10)};
          const BitmapRect* c = rng() % 4 == 0 ? &clip : nullptr;
          int64_t ratio = vessa::imaging::reductionRatio(dw, dh, sw, sh);
          refmodel::Geometry g(dx, dy, dw, dh, sx, sy, sw, sh, c, dst->width, dst->height);
          if (kind == 1) vessa::imaging::alphaNearest(&dst, dx, dy, dw, dh, &src, sx, sy, sw, sh, opacity, c);
          else vessa::imaging::alphaFiltered(&dst, dx, dy, dw, dh, &src, sx, sy, sw, sh, opacity, ratio, c);
          refmodel::alphaStretch(&want, &src, g, opacity, kind == 2, ratio);
        }
        ASSERT_TRUE(samePixels(dst, want)) << s << " onto " << d << " case " << n << " kind " << kind;
      }
}

// Long rows of 32-bpp pixels, where the draw takes eight pixels a step: runs of
// transparent and opaque pixels, mixed runs and every tail length.
TEST(AlphaDrawReference, LongSameSizeRowsMatchTheModel) {
  std::mt19937 rng(8);
  for (int d : {24, 32})
    for (int w = 1; w <= 41; ++w)
      for (int opacity : {1, 77, 254, 255}) {
        Bmp src(w + 3, 3, 32), dst(w + 2, 3, d);
        randomFill(src, rng);
        randomFill(dst, rng);
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < w + 3; ++x) {
            int run = (x / 8 + y) % 4;  // transparent, opaque, mixed, mixed
            if (run < 2) src.px(x, y)[3] = run ? 255 : 0;
          }
        Bmp want(dst->width, dst->height, d);
        std::memcpy(want->bits, dst->bits, (size_t)dst->stride * dst->height);
        int sx = w % 3, dx = w % 2;
        vessa::imaging::alphaSameSize(&dst, dx, 0, w, 3, &src, sx, 0, opacity);
        refmodel::alphaSame(&want, dx, 0, w, 3, &src, sx, 0, opacity);
        ASSERT_TRUE(samePixels(dst, want)) << "onto " << d << " width " << w << " opacity " << opacity;
      }
}

// A section drawn onto itself a few rows up or down: each row reads the source
// row as the rows drawn before it left it, top row first. Wide enough for the
// vector steps, with opacities of the plain and the per-pixel rules.
TEST(AlphaDrawReference, ASectionOntoItselfDrawsItsRowsTopDown) {
  std::mt19937 rng(41);
  struct Shift {
    int dy, sy, dx, sx;
  } shifts[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 3, 0}, {0, 3, 0, 5}};
  for (int d : {24, 32})
    for (const Shift& sh : shifts)
      for (int opacity : {128, 255}) {
        Bmp a(53, 9, d), want(53, 9, d);
        randomFill(a, rng);
        std::memcpy(want->bits, a->bits, (size_t)a->stride * a->height);
        const int w = 53 - std::max(sh.dx, sh.sx), h = 9 - std::max(sh.dy, sh.sy);
        vessa::imaging::alphaSameSize(&a, sh.dx, sh.dy, w, h, &a, sh.sx, sh.sy, opacity);
        refmodel::alphaSame(&want, sh.dx, sh.dy, w, h, &want, sh.sx, sh.sy, opacity);
        ASSERT_TRUE(samePixels(a, want)) << d << " bpp, rows " << sh.sy << " onto " << sh.dy << ", opacity "
                                         << opacity;
      }
}

// Each export checks in its own order: what is recorded, and whether an
// earlier record survives.
TEST(AlphaDraw, ChecksInTheOrderOfEachExport) {
  const std::u16string ddb = u"Not supports DDB.", invalid = u"Invalid Bitmap handle.",
                       trueColour = u"Supports only true color(24bpp or 32bpp) bitmap.", kept = u"earlier", none;
  enum Op { Draw, Rects, ToDc };
  struct Row {
    Op op;
    int targetBpp;  // 0: device-dependent target
    bool sourceDdb, sourceEmpty;
    int opacity;
    std::u16string want;  // none: the record was cleared
  } rows[] = {
      {Draw, 0, false, false, 255, ddb},       {Draw, 24, true, false, 255, ddb},
      {Draw, 24, false, true, 255, invalid},   {Draw, 8, false, false, 0, trueColour},
      {Draw, 24, false, false, 0, kept},       {Draw, 24, false, false, 300, none},
      {Rects, 8, false, false, 0, kept},       {Rects, 8, false, false, 200, trueColour},
      {Rects, 8, false, false, 255, none},     {Rects, 24, true, false, 255, ddb},
      {Rects, 24, false, true, 0, invalid},    {ToDc, 24, true, false, 255, ddb},
      {ToDc, 24, false, true, 0, invalid},     {ToDc, 24, false, false, -5, kept},
      {ToDc, 24, false, false, 999, none},
  };
  for (auto& r : rows) {
    Bmp target(BitmapKindDdb), source(r.sourceDdb ? BitmapKindDdb : BitmapKindDib);
    if (r.targetBpp) {
      Bitmap_Init(&target, BitmapKindDib);
      Bitmap_CreateDib(&target, 4, 4, r.targetBpp, 0, 0);
    } else {
      Bitmap_CreateDdb(&target, 4, 4);
    }
    if (!r.sourceEmpty) {
      if (r.sourceDdb) Bitmap_CreateDdb(&source, 4, 4);
      else Bitmap_CreateDib(&source, 4, 4, 24, 0, 0);
    }
    void* dc = r.op == ToDc ? Bitmap_GetDC(&target) : nullptr;
    imgtest::dirty();
    if (r.op == Draw) Bitmap_AlphaDraw(&target, 0, 0, 4, 4, &source, 0, 0, 4, 4, r.opacity, 0);
    else if (r.op == Rects) Bitmap_AlphaDrawRects(&target, nullptr, nullptr, &source, nullptr, r.opacity, 0);
    else {
      Bitmap_AlphaDrawToDC(dc, nullptr, nullptr, &source, nullptr, r.opacity, 0);
      Bitmap_ReleaseDC(&target, dc);
    }
    EXPECT_EQ(imgtest::message(), r.want) << "export " << r.op << " target " << r.targetBpp << " opacity " << r.opacity;
  }
  // A device-dependent source is accepted by the system blend.
  Bmp ddbSource(BitmapKindDdb), target(4, 4, 24);
  Bitmap_CreateDdb(&ddbSource, 4, 4);
  void* dc = Bitmap_GetDC(&target);
  imgtest::dirty();
  Bitmap_AlphaBlendToDC(dc, 0, 0, 4, 4, &ddbSource, 0, 0, 4, 4, 128, 1);
  EXPECT_EQ(Err_GetCode(), 0);
  Bitmap_ReleaseDC(&target, dc);
}

TEST(AlphaDraw, RectsDefaultsAndPalettedTargetsAtFullOpacity) {
  Bmp src(3, 2, 24), dst(3, 2, 8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) std::memset(src.px(x, y), 255, 3);
  Bitmap_AlphaDrawRects(&dst, nullptr, nullptr, &src, nullptr, 255, 0);
  EXPECT_EQ(Err_GetCode(), 0);
  RGBQUAD_ t[256];
  Bitmap_GetColorTable(&dst, t, 0, 256);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(t[dst.px(x, y)[0]].red, 255);
}

// The clip cuts a same-size rectangle and moves its source position with it;
// a stretched draw keeps its sampling under a narrower clip.
TEST(AlphaDraw, RectsClipWithoutShiftingTheSource) {
  struct Row {
    BitmapRect target, clip;
    int sw;
    std::vector<int> want;  // blue of target columns 0..7, 0 untouched
  } rows[] = {
      {{0, 0, 4, 1}, {2, 0, 10, 1}, 4, {0, 0, 30, 40, 0, 0, 0, 0}},
      {{0, 0, 4, 1}, {-1, 0, 2, 1}, 4, {10, 0, 0, 0, 0, 0, 0, 0}},
      {{1, 0, 4, 1}, {0, 0, 3, 1}, 4, {0, 10, 20, 0, 0, 0, 0, 0}},
      {{0, 0, 8, 1}, {4, 0, 4, 1}, 4, {0, 0, 0, 0, 30, 30, 40, 40}},
      {{0, 0, 8, 1}, {4, 0, 40, 1}, 4, {0, 0, 0, 0, 30, 30, 40, 40}},
      {{0, 0, 8, 1}, {-20, 0, 10, 1}, 4, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (auto& r : rows)
    for (int opacity : {255, 254}) {
      Bmp src(4, 1, 24), dst(8, 1, 24);
      for (int x = 0; x < 4; ++x) std::memset(src.px(x, 0), 10 * (x + 1), 3);
      BitmapRect s{0, 0, r.sw, 1};
      Bitmap_AlphaDrawRects(&dst, &r.target, &r.clip, &src, &s, opacity, 0);
      std::vector<int> got, want;
      for (int x = 0; x < 8; ++x) got.push_back(dst.px(x, 0)[0]);
      for (int v : r.want) want.push_back(opacity == 255 ? v : (v * 255) >> 8);
      EXPECT_EQ(got, want) << "clip " << r.clip.x << "," << r.clip.width << " opacity " << opacity;
    }
}

// Large smooth reductions shrink first; where a side is too short for 64 the
// reduction still lands. Negative and zero sizes draw nothing.
TEST(AlphaDraw, PreShrinkAndDegenerateSizes) {
  struct Row {
    int sw, sh, dw, dh;
  } rows[] = {{6464, 64, 50, 1}, {10000, 50, 50, 1}, {300, 1, 1, 1}};
  for (auto& r : rows) {
    Bmp src(r.sw, r.sh, 32), dst(r.dw, r.dh, 24);
    uint8_t px[4] = {40, 80, 120, 255};
    Bitmap_FillRectPixel(&src, px, nullptr);
    Bitmap_AlphaDraw(&dst, 0, 0, r.dw, r.dh, &src, 0, 0, r.sw, r.sh, 255, 1);
    EXPECT_EQ(dst.px(r.dw - 1, r.dh - 1)[2], 120) << r.sw << "x" << r.sh;
    Bmp dst2(r.dw, r.dh, 32);
    BitmapRect sr{0, 0, r.sw, r.sh};
    Bitmap_AlphaDrawRects(&dst2, nullptr, nullptr, &src, &sr, 255, 1);
    EXPECT_EQ(dst2.px(0, 0)[1], 80) << r.sw << "x" << r.sh;
  }
  Bmp src(4, 4, 32), dst(4, 4, 24);
  uint8_t px[4] = {1, 2, 3, 255};
  Bitmap_FillRectPixel(&src, px, nullptr);
  struct Sizes {
    int dw, dh, sw, sh;
  } bad[] = {{-4, 4, 4, 4}, {4, 4, -4, 4}, {0, 4, 4, 4}, {4, -1, INT_MIN, 4}, {-1, -1, INT_MIN, INT_MIN}};
  void* dc = Bitmap_GetDC(&dst);
  for (auto& b : bad)
    for (int smooth = 0; smooth < 2; ++smooth) {
      BitmapRect t{0, 0, b.dw, b.dh}, s{0, 0, b.sw, b.sh};
      Bitmap_AlphaDraw(&dst, 0, 0, b.dw, b.dh, &src, 0, 0, b.sw, b.sh, 200, smooth);
      Bitmap_AlphaDrawRects(&dst, &t, nullptr, &src, &s, 200, smooth);
      Bitmap_AlphaDrawToDC(dc, &t, nullptr, &src, &s, 200, smooth);
      Bitmap_AlphaBlendToDC(dc, 0, 0, b.dw, b.dh, &src, 0, 0, b.sw, b.sh, 200, 1);
      EXPECT_EQ(Err_GetCode(), 0);
    }
  Bitmap_ReleaseDC(&dst, dc);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.px(x, y)[2], 0);
}

// Drawing onto a device context of a 24-bpp section gives what the rectangle
// draw gives on the section itself.
TEST(AlphaDraw, OntoADeviceAsOntoTheSection) {
  std::mt19937 rng(5);
  auto in = [&](int lo, int hi) { return lo + (int)(rng() % (uint32_t)(hi - lo + 1)); };
  for (int n = 0; n < 200; ++n) {
    int sbpp = kDepths[n % 6];
    Bmp src(in(2, 9), in(2, 9), sbpp), a(in(3, 10), in(3, 10), 24), b(a->width, a->height, 24);
    randomFill(src, rng);
    randomFill(a, rng);
    std::memcpy(b->bits, a->bits, (size_t)a->stride * a->height);
    BitmapRect t{in(-2, 4), in(-2, 4), in(1, 10), in(1, 10)};
    BitmapRect s{in(-2, 3), in(-2, 3), in(1, 12), in(1, 12)};
    if (n % 4 == 0) s.width = t.width, s.height = t.height;
    BitmapRect c{in(-2, 4), in(-2, 4), in(1, 10), in(1, 10)};
    const BitmapRect* clip = n % 3 == 0 ? &c : nullptr;
    int opacity = n % 5 == 0 ? 255 : in(1, 254);
    int smooth = n % 2;
    Bitmap_AlphaDrawRects(&a, &t, clip, &src, &s, opacity, smooth);
    void* dc = Bitmap_GetDC(&b);
    Bitmap_AlphaDrawToDC(dc, &t, clip, &src, &s, opacity, smooth);
    Bitmap_ReleaseDC(&b, dc);
    ASSERT_TRUE(samePixels(a, b)) << "case " << n << " source " << sbpp;
  }
}

TEST(AlphaDraw, SystemBlendConvertsReducesAndPremultiplies) {
  // A 24-bpp source is converted and drawn without per-pixel alpha.
  Bmp src24(6, 4, 24), target(2, 2, 24);
  uint8_t px[3] = {30, 60, 90};
  Bitmap_FillRectPixel(&src24, px, nullptr);
  void* dc = Bitmap_GetDC(&target);
  Bitmap_AlphaBlendToDC(dc, 0, 0, 2, 2, &src24, 0, 0, 6, 4, 255, 1);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_NEAR(target.px(1, 1)[2], 90, 1);
  // Per-pixel alpha: the colour weighs by its alpha onto black.
  Bmp src32(1, 1, 32), black(1, 1, 24);
  uint8_t p32[4] = {200, 100, 50, 128};
  std::memcpy(src32.px(0, 0), p32, 4);
  void* dc2 = Bitmap_GetDC(&black);
  Bitmap_AlphaBlendToDC(dc2, 0, 0, 1, 1, &src32, 0, 0, 1, 1, 255, 1);
  EXPECT_NEAR(black.px(0, 0)[0], 100, 1);
  EXPECT_NEAR(black.px(0, 0)[2], 25, 1);
  EXPECT_EQ(0, std::memcmp(src32.px(0, 0), p32, 4));  // the caller's pixels stay
  Bitmap_ReleaseDC(&black, dc2);
  Bitmap_ReleaseDC(&target, dc);
}

}  // namespace
