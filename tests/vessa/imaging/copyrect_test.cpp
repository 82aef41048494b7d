#include "imaging_fixture.h"

#include <cstring>

using namespace imgtest;

namespace {

TEST(BitmapCopyRect, ClipsTheSourceSideFirst) {
  Bmp src(40, 1, 8), dst(40, 1, 8);
  for (int x = 0; x < 40; ++x) Bitmap_ScanLine(&src, 0)[x] = (uint8_t)(x + 100);
  std::memset(Bitmap_ScanLine(&dst, 0), 7, 40);
  dirty();
  Bitmap_CopyRect(&dst, 10, 0, 20, 1, &src, -3, 0);
  EXPECT_EQ(Err_GetCode(), 0);
  uint8_t* d = Bitmap_ScanLine(&dst, 0);
  EXPECT_EQ(d[12], 7);
  EXPECT_EQ(d[13], 100);  // 17 columns from source column 0 to target column 13
  EXPECT_EQ(d[29], 116);
  EXPECT_EQ(d[30], 7);
  // Rectangles outside either bitmap, and extents that would wrap in 32 bits.
  struct Case {
    int x, y, w, h, sx, sy;
  } outside[] = {{40, 0, 5, 1, 0, 0},          {0, 0, 5, 1, 40, 0},          {0, 1, 5, 1, 0, 0},
                 {30, 0, INT32_MAX, 1, 0, 0}, {0, 0, INT32_MAX, 1, INT32_MAX, 0}, {INT32_MIN, 0, INT32_MAX, 1, 0, 0},
                 {0, 0, 5, 5, INT32_MIN, INT32_MIN}};
  for (const Case& c : outside) {
    std::memset(d, 7, 40);
    dirty();
    Bitmap_CopyRect(&dst, c.x, c.y, c.w, c.h, &src, c.sx, c.sy);
    EXPECT_EQ(Err_GetCode(), 0);
  }
  EXPECT_EQ(d[0], 7);
  Bitmap_CopyRect(&dst, 30, 0, INT32_MAX, 1, &src, 0, 0);  // clipped to the 10 columns left
  EXPECT_EQ(d[29], 7);
  EXPECT_EQ(d[39], 109);
}

TEST(BitmapCopyRect, ConversionTable) {
  Bmp s32(2, 1, 32), s24(2, 1, 24), s16(1, 1, 16), p8(2, 1, 8);
  uint8_t px32[8] = {1, 2, 3, 0x40, 0xFF, 0xFF, 0xFF, 0x80};
  std::memcpy(Bitmap_ScanLine(&s32, 0), px32, 8);
  uint8_t px24[6] = {1, 2, 3, 0, 0, 0};
  std::memcpy(Bitmap_ScanLine(&s24, 0), px24, 6);
  uint16_t white16 = 0x7FFF;
  std::memcpy(Bitmap_ScanLine(&s16, 0), &white16, 2);
  Bitmap_ScanLine(&p8, 0)[0] = 249;  // FF0000 in the default table
  Bitmap_ScanLine(&p8, 0)[1] = 7;

  Bmp t32(2, 1, 32), t24(2, 1, 24), t16(2, 1, 16);
  Bitmap_CopyRect(&t32, 0, 0, 2, 1, &s32, 0, 0);
  EXPECT_EQ(t32.px(0, 0)[3], 0x40);  // 32 -> 32 keeps alpha
  Bitmap_CopyRect(&t32, 0, 0, 2, 1, &s24, 0, 0);
  EXPECT_EQ(t32.px(0, 0)[3], 0xFF);  // 24 -> 32 writes alpha 255
  EXPECT_EQ(t32.px(0, 0)[2], 3);
  Bitmap_CopyRect(&t24, 0, 0, 1, 1, &s16, 0, 0);
  EXPECT_EQ(Bitmap_GetPixel(&t24, 0, 0), RGB(248, 248, 248));
  Bitmap_CopyRect(&t16, 0, 0, 2, 1, &s32, 0, 0);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(t16.px(1, 0)), 0x7FFFu);
  Bitmap_CopyRect(&t32, 0, 0, 2, 1, &p8, 0, 0);
  EXPECT_EQ(Bitmap_GetPixel(&t32, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(t32.px(1, 0)[3], 0xFF);
  Bitmap_CopyRect(&t16, 0, 0, 1, 1, &p8, 0, 0);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(t16.px(0, 0)), 31u << 10);

  // To a colour table through the 6-6-6 cache: (1, 2, 3) and (0, 0, 0) share a cell.
  Bmp t8(2, 1, -8);
  Bitmap_CopyRect(&t8, 0, 0, 2, 1, &s24, 0, 0);
  EXPECT_EQ(Bitmap_ScanLine(&t8, 0)[0], 0);
  EXPECT_EQ(Bitmap_ScanLine(&t8, 0)[1], 0);
  // 16 bpp searches its expanded colour.
  Bitmap_CopyRect(&t8, 0, 0, 1, 1, &s16, 0, 0);
  EXPECT_EQ(Bitmap_ScanLine(&t8, 0)[0], 248);
}

TEST(BitmapCopyRect, PackedPositions) {
  // 1-bit source from x = 5: the first pixel read is bit 0x04 of byte 0.
  Bmp m(16, 1, 1), t(3, 1, 24);
  uint8_t* row = Bitmap_ScanLine(&m, 0);
  row[0] = 0x04;
  Bitmap_CopyRect(&t, 0, 0, 3, 1, &m, 5, 0);
  EXPECT_EQ(Bitmap_GetPixel(&t, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(Bitmap_GetPixel(&t, 1, 0), 0u);
  // 4-bit target at an odd x: the low nibble first, the other nibble kept.
  Bmp n(4, 1, 4), w(2, 1, 24);
  Bitmap_FillRect(&w, RGB(255, 255, 255), nullptr);
  std::memset(Bitmap_ScanLine(&n, 0), 0x33, 2);
  Bitmap_CopyRect(&n, 1, 0, 2, 1, &w, 0, 0);
  EXPECT_EQ(Bitmap_ScanLine(&n, 0)[0], 0x3F);
  EXPECT_EQ(Bitmap_ScanLine(&n, 0)[1], 0xF3);
  // A 4-bit source from an odd x.
  Bitmap_CopyRect(&t, 0, 0, 2, 1, &n, 1, 0);
  EXPECT_EQ(Bitmap_GetPixel(&t, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(Bitmap_GetPixel(&t, 1, 0), RGB(255, 255, 255));
}

TEST(BitmapCopyRect, PaletteToPaletteRemapsByColour) {
  Bmp a(4, 1, 8), b(4, 1, 8);
  RGBQUAD_ ta[256] = {}, tb[256] = {};
  for (int i = 0; i < 4; ++i) {
    ta[i] = RGBQUAD_{(uint8_t)(i * 50), 0, 0, 0};
    tb[3 - i] = ta[i];
  }
  tb[4] = ta[0];  // a duplicate later in the table loses to the first
  Bitmap_SetColorTable(&a, ta, 0, 256);
  Bitmap_SetColorTable(&b, tb, 0, 256);
  for (int i = 0; i < 4; ++i) Bitmap_ScanLine(&a, 0)[i] = (uint8_t)i;
  Bitmap_CopyRect(&b, 0, 0, 4, 1, &a, 0, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bitmap_ScanLine(&b, 0)[i], 3 - i);
}

TEST(BitmapCopyRect, OverlapWithinOneBitmapActsAsMemmove) {
  for (int bpp : {24, 8, 4}) {
    Bmp b(6, 6, bpp == 8 ? -8 : bpp);
    auto colour = [&](int x, int y) -> uint32_t {
      if (bpp == 4) return (x + y) % 2 ? RGB(255, 255, 255) : 0;
      if (bpp == 8) return RGB(x * 10 + y, x * 10 + y, x * 10 + y);  // exact grey entries
      return RGB(x * 10, y * 10, 7);
    };
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) Bitmap_SetPixel(&b, x, y, colour(x, y));
    uint32_t before[6][6];
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) before[y][x] = Bitmap_GetPixel(&b, x, y);
    Bitmap_CopyRect(&b, 1, 2, 5, 4, &b, 0, 0);
    for (int y = 2; y < 6; ++y)
      for (int x = 1; x < 6; ++x) EXPECT_EQ(Bitmap_GetPixel(&b, x, y), before[y - 2][x - 1]) << bpp << " " << x << "," << y;
    Bitmap_CopyRect(&b, 0, 0, 5, 4, &b, 1, 2);  // and back the other way
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(Bitmap_GetPixel(&b, x, y), before[y][x]) << bpp << " " << x << "," << y;
  }
}

TEST(BitmapCopyRect, DeviceDependentSidesGoThroughGdi) {
  Bmp d(BitmapKindDdb), s(3, 3, 24);
  ASSERT_TRUE(Bitmap_CreateDdb(&d, 3, 3));
  Bitmap_SetPixel(&s, 2, 2, RGB(1, 2, 3));
  Bitmap_CopyRect(&d, 0, 0, 3, 3, &s, 0, 0);
  Bmp back(3, 3, 24);
  Bitmap_CopyRect(&back, 0, 0, 3, 3, &d, 0, 0);
  EXPECT_EQ(Bitmap_GetPixel(&back, 2, 2), RGB(1, 2, 3));
}

}  // namespace
