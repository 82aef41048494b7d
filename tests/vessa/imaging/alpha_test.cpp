#include "imaging_fixture.h"

#include "vessa/imaging/alpha.h"

using namespace imgtest;

namespace {

void fillAlpha(Bmp& b, uint8_t a) {
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) b.px(x, y)[3] = a;
}

}  // namespace

TEST(BitmapAlpha, UniformAlphaFindsTheSharedValueOrNone) {
  struct Case {
    const char* what;
    int w, h;
    uint8_t fill;
    int oddX, oddY;  // -1: every pixel the same
    int expected;
  } cases[] = {
      {"all opaque", 5, 3, 255, -1, -1, 255},
      {"all clear", 1, 1, 0, -1, -1, 0},
      {"one differing pixel last", 7, 4, 200, 6, 3, -1},
      {"one differing pixel first", 7, 4, 200, 0, 0, -1},
      {"differing in the bottom row", 3, 9, 17, 1, 8, -1},
  };
  for (const Case& c : cases) {
    Bmp b(c.w, c.h, 32);
    fillAlpha(b, c.fill);
    // Colour bytes must not matter.
    b.px(0, 0)[0] = 0x12;
    b.px(c.w - 1, c.h - 1)[2] = 0xEE;
    if (c.oddX >= 0) b.px(c.oddX, c.oddY)[3] = (uint8_t)(c.fill ^ 1);
    dirty();
    EXPECT_EQ(Bitmap_UniformAlpha(&b), c.expected) << c.what;
    EXPECT_EQ(Err_GetCode(), 0) << c.what;
  }
}

TEST(BitmapAlpha, UniformAlphaRefusals) {
  Bmp ddb(BitmapKindDdb), empty, b24(2, 2, 24), b16(2, 2, 16);
  Bitmap_CreateDdb(&ddb, 2, 2);
  struct Case {
    const char* what;
    BITMAP_* b;
    const char16_t* msg;
  } cases[] = {
      {"ddb", &ddb, u"Not supports DDB."},
      {"empty section", &empty, u"Invalid Bitmap handle."},
      {"24 bpp", &b24, u"Supports only 32bpp bitmap."},
      {"16 bpp", &b16, u"Supports only 32bpp bitmap."},
  };
  for (const Case& c : cases) {
    Err_Set(0, nullptr, 0);
    EXPECT_EQ(Bitmap_UniformAlpha(c.b), -1) << c.what;
    EXPECT_EQ(Err_GetCode(), 1) << c.what;
    EXPECT_EQ(message(), c.msg) << c.what;
  }
  // An empty record of the device-dependent kind is refused for its kind first.
  Bmp emptyDdb(BitmapKindDdb);
  EXPECT_EQ(Bitmap_UniformAlpha(&emptyDdb), -1);
  EXPECT_EQ(message(), u"Not supports DDB.");
}

TEST(BitmapAlpha, SetAlphaCoversTheWholeBitmapAndClamps) {
  for (auto [in, out] : {std::pair{128, 128}, {-4, 0}, {999, 255}}) {
    Bmp b(3, 2, 32);
    b.px(1, 1)[0] = 9;
    Bitmap_SetAlpha(&b, in);
    EXPECT_EQ(Bitmap_UniformAlpha(&b), out);
    EXPECT_EQ(b.px(1, 1)[0], 9);
  }
  Bmp b24(2, 2, 24);
  Bitmap_SetAlpha(&b24, 1);
  EXPECT_EQ(message(), u"Supports only 32bpp bitmap.");
}

TEST(BitmapAlpha, ScaleAlpha) {
  struct Case {
    int percent;
    uint8_t in, out;
  } cases[] = {{50, 255, 127}, {50, 1, 0}, {50, 0, 0},   {-5, 255, 0},
               {150, 77, 77},  {100, 3, 3}, {99, 100, 99}, {1, 255, 2}};
  for (const Case& c : cases) {
    Bmp b(2, 1, 32);
    b.px(1, 0)[3] = c.in;
    b.px(1, 0)[1] = 44;
    dirty();
    Bitmap_ScaleAlpha(&b, c.percent);
    EXPECT_EQ(Err_GetCode(), 0);
    EXPECT_EQ(b.px(1, 0)[3], c.out) << c.percent << " of " << (int)c.in;
    EXPECT_EQ(b.px(1, 0)[1], 44);
  }
  // Other depths come back as 32-bit pictures (opaque after conversion).
  Bmp b24(3, 2, 24);
  b24.px(2, 1)[2] = 200;
  Bitmap_ScaleAlpha(&b24, 50);
  ASSERT_EQ(b24->bitsPerPixel, 32);
  EXPECT_EQ(b24.px(2, 1)[2], 200);
  EXPECT_EQ(Bitmap_UniformAlpha(&b24), 127);
}

TEST(BitmapAlpha, ColorRangeToAlpha) {
  // Pixels: black, mid grey, white, red, a colour outside the box.
  struct Pixel {
    uint8_t r, g, b;
  } pixels[] = {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}, {255, 0, 0}, {10, 20, 30}};
  struct Case {
    const char* what;
    uint32_t first;
    int firstAlpha;
    uint32_t second;
    int secondAlpha;
    int expected[5];  // -1: keeps its alpha (33)
  } cases[] = {
      {"black to white", 0x000000, 0, 0xFFFFFF, 255, {0, 64, 255, 85, 1}},
      {"equal corners give the first alpha", 0x0000FF, 90, 0x0000FF, 10, {-1, -1, -1, 90, -1}},
      {"first alpha 300 wraps to 44", 0x1E140A, 300, 0x1E140A, 0, {-1, -1, -1, -1, 44}},
      {"reversed red makes the box empty", 0x0000FF, 0, 0x000000, 255, {-1, -1, -1, -1, -1}},
      // 195075 x (2^30 - 0) overflows 32 bits; 64 bits give 0 + 2^30 x 65536 / 195075 for grey.
      {"wide alpha span", 0x000000, 0, 0xFFFFFF, 1 << 30, {0, (int)((49152LL << 30) / 195075 & 0xFF), 0, -2, -2}},
      // White: 195075 x 20000 passes 2^31; the stored value is 20000 mod 256.
      {"span past 32-bit products", 0x000000, 0, 0xFFFFFF, 20000,
       {0, 49152 * 20000 / 195075 % 256, 20000 % 256, 65025 * 20000 / 195075 % 256, 1400 * 20000 / 195075 % 256}},
      {"negative span truncates toward zero", 0x000000, 255, 0xFFFFFF, 0, {255, 191, 0, 170, 254}},
  };
  for (const Case& c : cases) {
    Bmp b(5, 1, 32);
    for (int i = 0; i < 5; ++i) {
      uint8_t* p = b.px(i, 0);
      p[0] = pixels[i].b;
      p[1] = pixels[i].g;
      p[2] = pixels[i].r;
      p[3] = 33;
    }
    dirty();
    Bitmap_ColorRangeToAlpha(&b, c.first, c.firstAlpha, c.second, c.secondAlpha);
    EXPECT_EQ(Err_GetCode(), 0);
    for (int i = 0; i < 5; ++i) {
      if (c.expected[i] == -2) continue;
      int want = c.expected[i] < 0 ? 33 : c.expected[i];
      EXPECT_EQ(b.px(i, 0)[3], want) << c.what << " pixel " << i;
      EXPECT_EQ(b.px(i, 0)[2], pixels[i].r) << "colours stay";
    }
  }
  Bmp b24(2, 2, 24);
  Bitmap_ColorRangeToAlpha(&b24, 0, 5, 0, 5);
  ASSERT_EQ(b24->bitsPerPixel, 32);
  EXPECT_EQ(Bitmap_UniformAlpha(&b24), 5);
}

TEST(BitmapAlpha, ChangingOperationsRefuse) {
  Bmp ddb(BitmapKindDdb), empty;
  Bitmap_CreateDdb(&ddb, 2, 2);
  for (auto op : {+[](BITMAP_* b) { Bitmap_ScaleAlpha(b, 50); },
                  +[](BITMAP_* b) { Bitmap_ColorRangeToAlpha(b, 0, 0, 0xFFFFFF, 255); }}) {
    op(&ddb);
    EXPECT_EQ(message(), u"Not supports DDB.");
    op(&empty);
    EXPECT_EQ(message(), u"Invalid Bitmap handle.");
    EXPECT_EQ(empty->bitmap, nullptr);
  }
}

TEST(BitmapAlpha, FailedConversionIsReportedNotErased) {
  // A 1-bpp picture whose 32-bpp form would pass the size limit of a section:
  // the conversion fails, the picture stays and the failure stays recorded.
  Bmp big(40000, 20000, 1);
  ASSERT_NE(big->bitmap, nullptr);
  Bitmap_ScanLine(&big, 7)[3] = 0x5A;
  for (auto op : {+[](BITMAP_* b) { Bitmap_ScaleAlpha(b, 50); },
                  +[](BITMAP_* b) { Bitmap_ColorRangeToAlpha(b, 0, 0, 0xFFFFFF, 255); }}) {
    Err_Set(0, nullptr, 0);
    op(&big);
    EXPECT_EQ(big->bitsPerPixel, 1);
    EXPECT_EQ(Bitmap_ScanLine(&big, 7)[3], 0x5A);
    EXPECT_EQ(Err_GetCode(), 1);
    EXPECT_EQ(message(), u"Not enough resources.");
  }
}
