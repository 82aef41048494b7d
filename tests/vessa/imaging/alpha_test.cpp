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
