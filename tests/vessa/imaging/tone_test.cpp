#include "imaging_fixture.h"

#include <cmath>
#include <limits>

using namespace imgtest;

namespace {

// A 256 x 1 picture whose pixel i has every channel i (and alpha 255 - i at 32 bpp).
void ramp(Bmp& b) {
  for (int i = 0; i < 256 && i < b->width; ++i) {
    uint8_t* p = b.px(i, 0);
    p[0] = p[1] = p[2] = (uint8_t)i;
    if (b->bitsPerPixel == 32) p[3] = (uint8_t)(255 - i);
  }
}

TEST(BitmapTone, TablesAtTheirLimits) {
  struct Case {
    const char* what;
    void (*op)(BITMAP_*);
    int in, out;
  } cases[] = {
      {"gamma 1", [](BITMAP_* b) { Bitmap_Gamma(b, nullptr, 1.0); }, 77, 77},
      {"gamma 0.001", [](BITMAP_* b) { Bitmap_Gamma(b, nullptr, 0.0001); }, 253, 0},
      {"gamma 0.001 at 254", [](BITMAP_* b) { Bitmap_Gamma(b, nullptr, 0.001); }, 254, 5},
      {"gamma 0.001 keeps 255", [](BITMAP_* b) { Bitmap_Gamma(b, nullptr, -3); }, 255, 255},
      {"gamma 100 at 1", [](BITMAP_* b) { Bitmap_Gamma(b, nullptr, 1e9); }, 1, 241},
      {"gamma NaN", [](BITMAP_* b) { Bitmap_Gamma(b, nullptr, std::nan("")); }, 100, 100},
      {"factor 1", [](BITMAP_* b) { Bitmap_Multiply(b, nullptr, 1.0); }, 200, 200},
      {"factor 10", [](BITMAP_* b) { Bitmap_Multiply(b, nullptr, 10); }, 26, 255},
      {"factor 10 at 25", [](BITMAP_* b) { Bitmap_Multiply(b, nullptr, 10); }, 25, 250},
      {"factor 0.05", [](BITMAP_* b) { Bitmap_Multiply(b, nullptr, 0.05); }, 200, 20},
      {"factor rounds", [](BITMAP_* b) { Bitmap_Multiply(b, nullptr, 0.5); }, 3, 2},
      {"factor NaN", [](BITMAP_* b) { Bitmap_Multiply(b, nullptr, std::nan("")); }, 100, 100},
      {"factor inf", [](BITMAP_* b) { Bitmap_Multiply(b, nullptr, std::numeric_limits<double>::infinity()); }, 100, 255},
      {"brightness 0", [](BITMAP_* b) { Bitmap_Brightness(b, nullptr, 0); }, 9, 9},
      {"brightness 1", [](BITMAP_* b) { Bitmap_Brightness(b, nullptr, 1); }, 9, 11},
      {"brightness -1", [](BITMAP_* b) { Bitmap_Brightness(b, nullptr, -1); }, 9, 7},
      {"brightness 50", [](BITMAP_* b) { Bitmap_Brightness(b, nullptr, 50); }, 9, 136},
      {"brightness 150", [](BITMAP_* b) { Bitmap_Brightness(b, nullptr, 150); }, 0, 255},
      {"brightness -100", [](BITMAP_* b) { Bitmap_Brightness(b, nullptr, -100); }, 255, 0},
  };
  for (int bpp : {24, 32}) {
    for (const Case& c : cases) {
      Bmp b(256, 1, bpp);
      ramp(b);
      dirty();
      c.op(&b);
      EXPECT_EQ(Err_GetCode(), 77) << c.what;  // success leaves the record alone
      EXPECT_EQ(b.px(c.in, 0)[0], c.out) << c.what << " " << bpp;
      EXPECT_EQ(b.px(c.in, 0)[2], c.out) << c.what << " " << bpp;
      if (bpp == 32) {
        EXPECT_EQ(b.px(c.in, 0)[3], 255 - c.in) << c.what;
      }
    }
  }
}

TEST(BitmapTone, RefusalsInOrder) {
  Bmp empty(BitmapKindDdb), ddb(BitmapKindDdb), w16(2, 2, 16), p8(2, 2, 8);
  Bitmap_CreateDdb(&ddb, 2, 2);
  Bitmap_Gamma(&empty, nullptr, 2);
  EXPECT_EQ(message(), u"Invalid Bitmap handle.");
  Bitmap_Multiply(&ddb, nullptr, 2);
  EXPECT_EQ(message(), u"Not supports DDB.");
  for (auto op : {+[](BITMAP_* b) { Bitmap_Gamma(b, nullptr, 2); }, +[](BITMAP_* b) { Bitmap_Multiply(b, nullptr, 2); },
                  +[](BITMAP_* b) { Bitmap_Brightness(b, nullptr, 2); }}) {
    Err_Set(0, nullptr, 0);
    op(&w16);
    EXPECT_EQ(message(), u"Supports only true color(24bpp or 32bpp) bitmap.");
  }
  Bitmap_Brightness(&p8, nullptr, 5);
  EXPECT_EQ(message(), u"Supports only true color(24bpp or 32bpp) bitmap.");
}

TEST(BitmapTone, Destinations) {
  Bmp src(4, 2, 24, 150);
  ramp(src);
  Bmp other(9, 9, 8);
  Bitmap_Multiply(&src, &other, 2);
  EXPECT_EQ(other->width, 4);
  EXPECT_EQ(other->bitsPerPixel, 24);
  EXPECT_EQ(other->dpiX, 150);
  EXPECT_EQ(other.px(3, 0)[1], 6);
  EXPECT_EQ(src.px(3, 0)[1], 3);
  void* keep = other->bits;
  src->dpiX = 600;
  Bitmap_Brightness(&src, &other, 100);
  EXPECT_EQ(other->bits, keep);  // a matching destination keeps its memory
  EXPECT_EQ(other->dpiX, 600);
  EXPECT_EQ(other.px(0, 0)[0], 255);
  Bitmap_Gamma(&src, &src, 1.0);  // the destination may be the source itself
  EXPECT_EQ(src.px(2, 0)[0], 2);
}

TEST(BitmapTone, GammaOnPalettesChangesOnlyTheTable) {
  Bmp p(2, 1, -8);
  Bitmap_ScanLine(&p, 0)[0] = 64;
  Bmp copy;
  Bitmap_Gamma(&p, &copy, 0.5);
  RGBQUAD_ t[256];
  Bitmap_GetColorTable(&copy, t, 0, 0);
  EXPECT_EQ(t[64].red, (uint8_t)(int)(255.0 * std::pow(64 / 255.0, 2.0)));
  EXPECT_EQ(Bitmap_ScanLine(&copy, 0)[0], 64);
  Bitmap_GetColorTable(&p, t, 0, 0);
  EXPECT_EQ(t[64].red, 64);  // the source keeps its table
  // In place, also through a destination that is the source.
  Bitmap_Gamma(&p, &p, 0.5);
  Bitmap_GetColorTable(&p, t, 0, 0);
  EXPECT_EQ(t[64].red, 16);
  EXPECT_EQ(Bitmap_ScanLine(&p, 0)[0], 64);
  ASSERT_NE(p->bitmap, nullptr);
  Bmp ddb(BitmapKindDdb);
  Bitmap_Gamma(&p, &ddb, 0.5);  // a device-dependent copy stays uncorrected
  EXPECT_EQ(ddb->bitsPerPixel, 32);
}

}  // namespace
