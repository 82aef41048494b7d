#include "imaging_fixture.h"

#include <cstring>

using namespace imgtest;

namespace {

TEST(BitmapPixels, EntryChecksInOrder) {
  Bmp ddb(BitmapKindDdb), emptyDdb(BitmapKindDdb), empty;
  ASSERT_TRUE(Bitmap_CreateDdb(&ddb, 2, 2));
  uint8_t px[4] = {1, 2, 3, 4};
  for (BITMAP_* b : {&ddb, &emptyDdb, &empty}) {
    std::u16string expect = b->kind == BitmapKindDdb ? u"Not supports DDB." : u"Invalid Bitmap handle.";
    Bitmap_FillRect(b, 0, nullptr);
    EXPECT_EQ(message(), expect);
    Bitmap_FillRectPixel(b, px, nullptr);
    EXPECT_EQ(message(), expect);
    Bitmap_SetAlphaRect(b, 0, nullptr);
    EXPECT_EQ(message(), expect);
    EXPECT_EQ(Bitmap_GetPixel(b, 0, 0), 0u);
    EXPECT_EQ(message(), expect);
    Bitmap_SetPixel(b, 0, 0, 0);
    EXPECT_EQ(message(), expect);
    EXPECT_EQ(Err_GetCode(), 1);
  }
  Bmp rgb(2, 2, 24);
  Bitmap_SetAlphaRect(&rgb, 9, nullptr);
  EXPECT_EQ(message(), u"Supports only 32bpp bitmap.");
  EXPECT_EQ(*rgb.px(0, 0), 0);
}

TEST(BitmapPixels, FillClipsIn64Bits) {
  Bmp b(100, 100, 24);
  BitmapRect r{-5, -5, 10, 10};
  dirty();
  Bitmap_FillRect(&b, 0x00FFFFFF, &r);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(Bitmap_GetPixel(&b, 4, 4), 0x00FFFFFFu);
  EXPECT_EQ(Bitmap_GetPixel(&b, 5, 4), 0u);
  EXPECT_EQ(Bitmap_GetPixel(&b, 4, 5), 0u);
  // x + width beyond 2^31 must not wrap into a write.
  BitmapRect huge[] = {{50, 0, INT32_MAX, 1}, {INT32_MAX, 0, INT32_MAX, 1}, {100, 0, 5, 5}, {0, 0, 0, 5},
                       {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};
  for (const BitmapRect& h : huge) {
    dirty();
    Bitmap_FillRect(&b, 0x000000FF, &h);
    EXPECT_EQ(Err_GetCode(), 0);
  }
  EXPECT_EQ(Bitmap_GetPixel(&b, 99, 0), 0x000000FFu);
  EXPECT_EQ(Bitmap_GetPixel(&b, 49, 0), 0u);
  EXPECT_EQ(Bitmap_GetPixel(&b, 50, 1), 0u);
}

TEST(BitmapPixels, FillsPerFormat) {
  // 32 bpp: FillRect keeps alpha, FillRectPixel writes it.
  Bmp a(3, 1, 32);
  Bitmap_FillRect(&a, 0x00FFFFFF, nullptr);
  EXPECT_EQ(a.px(1, 0)[3], 0);
  uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  Bitmap_FillRectPixel(&a, white, nullptr);
  EXPECT_EQ(a.px(2, 0)[3], 0xFF);
  // 24 bpp in groups of four and a tail.
  Bmp c(7, 2, 24);
  uint8_t bgr[3] = {1, 2, 3};
  Bitmap_FillRectPixel(&c, bgr, nullptr);
  for (int x = 0; x < 7; ++x) EXPECT_EQ(Bitmap_GetPixel(&c, x, 1), 0x00010203u);
  EXPECT_EQ(Bitmap_ScanLine(&c, 0)[21], 0);  // padding
  // 16 bpp from pixel bytes B, G, R.
  Bmp w(2, 1, 16);
  Bitmap_FillRectPixel(&w, bgr, nullptr);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(w.px(0, 0)), 0u);
  uint8_t bright[3] = {0xFF, 0x80, 0x08};
  Bitmap_FillRectPixel(&w, bright, nullptr);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(w.px(1, 0)), (1u << 10) | (16u << 5) | 31u);
  // 1 bpp: exactly the bits inside.
  Bmp m(20, 1, 1);
  std::memset(Bitmap_ScanLine(&m, 0), 0, 4);
  BitmapRect r1{3, 0, 10, 1}, r2{9, 0, 2, 1};
  Bitmap_FillRect(&m, 0x00FFFFFF, &r1);
  uint8_t* row = Bitmap_ScanLine(&m, 0);
  EXPECT_EQ(row[0], 0x1F);
  EXPECT_EQ(row[1], 0xF8);
  EXPECT_EQ(row[2], 0x00);
  std::memset(row, 0, 4);
  Bitmap_FillRect(&m, 0x00FFFFFF, &r2);
  EXPECT_EQ(row[0], 0x00);
  EXPECT_EQ(row[1], 0x60);
  // 4 bpp: an odd x starts at the low nibble; a last odd pixel is a high nibble.
  Bmp n(6, 1, 4);
  uint8_t* nrow = Bitmap_ScanLine(&n, 0);
  std::memset(nrow, 0x77, 4);
  BitmapRect r3{1, 0, 2, 1};
  Bitmap_FillRect(&n, 0x00FFFFFF, &r3);  // white is entry 15
  EXPECT_EQ(nrow[0], 0x7F);
  EXPECT_EQ(nrow[1], 0xF7);
  EXPECT_EQ(nrow[2], 0x77);
  // 8 bpp: nearest entry of the whole table.
  Bmp e(3, 1, -8);
  Bitmap_FillRect(&e, RGB(10, 10, 12), nullptr);
  EXPECT_EQ(Bitmap_ScanLine(&e, 0)[2], 11);
}

TEST(BitmapPixels, ColourFillOf32BppRunsKeepsEveryAlphaByte) {
  // Every run length from 1 to 20 at four starting columns: the wide steps and
  // the tail alike write exactly the colour bytes of the run.
  Bmp b(24, 1, 32);
  uint8_t* row = Bitmap_ScanLine(&b, 0);
  for (int x = 0; x < 4; ++x) {
    for (int w = 1; w <= 20; ++w) {
      for (int i = 0; i < 96; ++i) row[i] = (uint8_t)(i * 7 + 1);
      BitmapRect r{x, 0, w, 1};
      Bitmap_FillRect(&b, RGB(0x10, 0x20, 0x30), &r);
      for (int p = 0; p < 24; ++p) {
        bool inside = p >= x && p < x + w;
        for (int k = 0; k < 4; ++k) {
          uint8_t expect = inside && k < 3 ? (uint8_t)(0x30 - 0x10 * k) : (uint8_t)((4 * p + k) * 7 + 1);
          ASSERT_EQ(row[4 * p + k], expect) << "x " << x << " w " << w << " pixel " << p << " byte " << k;
        }
      }
    }
  }
}

TEST(BitmapPixels, AlphaRectClamps) {
  Bmp a(2, 2, 32);
  BitmapRect r{1, 1, 5, 5};
  Bitmap_SetAlphaRect(&a, 300, &r);
  EXPECT_EQ(a.px(1, 1)[3], 255);
  EXPECT_EQ(a.px(0, 0)[3], 0);
  Bitmap_SetAlphaRect(&a, -4, nullptr);
  EXPECT_EQ(a.px(1, 1)[3], 0);
}

TEST(BitmapPixels, GetAndSetPixelPerFormat) {
  Bmp w(2, 2, 16);
  Bitmap_SetPixel(&w, 1, 1, RGB(255, 128, 8));
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(w.px(1, 1)), 0x7E01u);
  EXPECT_EQ(Bitmap_GetPixel(&w, 1, 1), RGB(248, 128, 8));
  Bmp a(1, 1, 32);
  a.px(0, 0)[3] = 0x55;
  Bitmap_SetPixel(&a, 0, 0, RGB(1, 2, 3));
  EXPECT_EQ(a.px(0, 0)[3], 0x55);
  EXPECT_EQ(Bitmap_GetPixel(&a, 0, 0), RGB(1, 2, 3));
  Bmp n(3, 1, 4);
  Bitmap_SetPixel(&n, 1, 0, RGB(255, 0, 0));  // entry 9
  Bitmap_SetPixel(&n, 2, 0, RGB(255, 255, 255));
  EXPECT_EQ(Bitmap_ScanLine(&n, 0)[0], 0x09);
  EXPECT_EQ(Bitmap_ScanLine(&n, 0)[1], 0xF0);
  EXPECT_EQ(Bitmap_GetPixel(&n, 1, 0), RGB(255, 0, 0));
  Bmp m(9, 1, 1);
  Bitmap_SetPixel(&m, 8, 0, RGB(200, 200, 200));
  EXPECT_EQ(Bitmap_ScanLine(&m, 0)[1], 0x80);
  EXPECT_EQ(Bitmap_GetPixel(&m, 8, 0), RGB(255, 255, 255));
  // Success leaves the record alone; coordinates outside touch nothing and record 87.
  dirty();
  EXPECT_EQ(Bitmap_GetPixel(&m, 0, 0), 0u);
  EXPECT_EQ(Err_GetCode(), 77);
  for (auto xy : {std::pair{-1, 0}, {9, 0}, {0, 1}, {0, -1}, {INT32_MIN, INT32_MAX}}) {
    dirty();
    EXPECT_EQ(Bitmap_GetPixel(&m, xy.first, xy.second), 0u);
    EXPECT_EQ(Err_GetCode(), 87);
    dirty();
    Bitmap_SetPixel(&m, xy.first, xy.second, 0xFFFFFF);
    EXPECT_EQ(Err_GetCode(), 87);
  }
}

}  // namespace
