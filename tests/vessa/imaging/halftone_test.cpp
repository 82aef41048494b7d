#include "onebit_fixture.h"

#include "vessa/imaging/halftone.h"

using namespace imgtest;

namespace {

// White pixels of each level's 8x8 pattern: two more per level, save that
// levels 31 and 32 are the same pattern.
int whitesOfLevel(int level) { return level == 33 ? 64 : level == 32 ? 62 : 2 * level; }

}  // namespace

TEST(BitmapHalftone, LevelOfEveryGrey) {
  Bmp src(8, 8, 24);
  for (int g = 0; g < 256; ++g) {
    fillGrey(src, (uint8_t)g);
    Bmp dst;
    Bitmap_Halftone(&src, &dst, 0);
    int level = g * 34 >> 8;
    ASSERT_EQ(whites(&dst, 0, 0, 8, 8), whitesOfLevel(level)) << "grey " << g;
  }
}

TEST(BitmapHalftone, PatternsAndTiling) {
  struct Case {
    int grey;
    int whitesPerBlock;
    uint8_t firstRow;
  } cases[] = {{128, 34, 0xE1}, {7, 0, 0x00}, {8, 2, 0x00}, {248, 62, 0xFF}, {249, 64, 0xFF}, {200, 52, 0xFB}};
  for (const Case& c : cases) {
    Bmp src(21, 19, 24), dst;
    fillGrey(src, (uint8_t)c.grey);
    Bitmap_Halftone(&src, &dst, 0);
    EXPECT_EQ(whites(&dst, 0, 0, 8, 8), c.whitesPerBlock) << c.grey;
    EXPECT_EQ(Bitmap_ScanLine(&dst, 0)[0], c.firstRow) << c.grey;
    // The same pattern every 8 pixels across and down, from the top-left pixel.
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 21; ++x) ASSERT_EQ(bit(&dst, x, y), bit(&dst, x % 8, y % 8)) << c.grey;
  }
  // Levels 31 and 32 (greys 234 and 241) give the same bits.
  Bmp a(8, 8, 24), b(8, 8, 24), da, db;
  fillGrey(a, 234);
  fillGrey(b, 241);
  Bitmap_Halftone(&a, &da, 0);
  Bitmap_Halftone(&b, &db, 0);
  EXPECT_EQ(std::memcmp(da->bits, db->bits, da->stride * 8), 0);
}

TEST(BitmapHalftone, GreyOfSources) {
  // A grey-ramp picture reads its index as grey; another 8-bit picture reads
  // its entry's grey; 16-bit white is 252, all white.
  Bmp ramp(16, 8, -8), pal(16, 8, 8), rgb(16, 8, 24);
  RGBQUAD_ red = {0, 0, 255, 0};  // grey 54
  Bitmap_SetColorTable(&pal, &red, 100, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      ramp.px(x, y)[0] = (uint8_t)(x * 16 + y);
      greyPixel(rgb, x, y, (uint8_t)(x * 16 + y));
      pal.px(x, y)[0] = 100;
    }
  Bmp d1, d2, d3;
  Bitmap_Halftone(&ramp, &d1, 0);
  Bitmap_Halftone(&rgb, &d2, 0);
  EXPECT_EQ(std::memcmp(d1->bits, d2->bits, d1->stride * 8), 0);
  Bitmap_Halftone(&pal, &d3, 0);
  EXPECT_EQ(whites(&d3, 0, 0, 8, 8), whitesOfLevel(54 * 34 >> 8));

  Bmp w16(9, 9, 16), d16;
  Bitmap_FillRect(&w16, 0xFFFFFF, nullptr);
  Bitmap_Halftone(&w16, &d16, 0);
  EXPECT_EQ(whites(&d16, 0, 0, 9, 9), 81);
}

TEST(BitmapHalftone, GammaInvertAndFrame) {
  Bmp src(10, 8, 24, 300);
  fillGrey(src, 128);
  Bmp plain, g1, g2, inv;
  Bitmap_Halftone(&src, &plain, 0);
  Bitmap_HalftoneGamma(&src, &g1, 1.0, 0);
  Bitmap_HalftoneGamma(&src, &g2, 0.5, 0);
  Bitmap_Halftone(&src, &inv, 1);
  EXPECT_EQ(std::memcmp(plain->bits, g1->bits, plain->stride * 8), 0);
  // Gamma 0.5: 255 (128 / 255)^2 = 64, level 8.
  EXPECT_EQ(whites(&g2, 0, 0, 8, 8), 16);
  for (int y = 0; y < 8; ++y) {
    const uint8_t* p = Bitmap_ScanLine(&plain, y);
    const uint8_t* q = Bitmap_ScanLine(&inv, y);
    for (int i = 0; i < plain->stride; ++i) ASSERT_EQ(q[i], (uint8_t)~p[i]) << "fill bits too";
  }
  EXPECT_EQ(plain->dpiX, 300);

  Bitmap_Halftone(&src, nullptr, 0);
  EXPECT_EQ(src->bitsPerPixel, 1);
  EXPECT_EQ(std::memcmp(src->bits, plain->bits, plain->stride * 8), 0);

  Bmp empty(BitmapKindDdb), ddb(BitmapKindDdb);
  Bitmap_CreateDdb(&ddb, 2, 2);
  Bitmap_HalftoneGamma(&empty, nullptr, 1.0, 0);
  EXPECT_EQ(message(), u"Invalid Bitmap handle.");
  Bitmap_Halftone(&ddb, nullptr, 0);
  EXPECT_EQ(message(), u"Not supports DDB.");
  EXPECT_EQ(ddb->bitsPerPixel, 32);
}
