#include "imaging_fixture.h"

using namespace imgtest;

namespace {

struct Target {
  Bmp bmp;
  HDC dc;
  Target(int w, int h) : bmp(w, h, 24), dc((HDC)Bitmap_GetDC(&bmp)) {}
  ~Target() { Bitmap_ReleaseDC(&bmp, dc); }
};

TEST(BitmapDcDraw, StretchToDcCountsSourceRowsFromTheTop) {
  Bmp src(2, 20, 24);
  for (int y = 0; y < 20; ++y) Bitmap_SetPixel(&src, 0, y, RGB(y, 0, 0));
  Target t(2, 10);
  dirty();
  EXPECT_TRUE(Bitmap_StretchToDC(&src, t.dc, 0, 0, 2, 10, 0, 0, 2, 10, SRCCOPY, StretchModeColorOnColor));
  EXPECT_EQ(Err_GetCode(), 77);
  for (int y = 0; y < 10; ++y) EXPECT_EQ(Bitmap_GetPixel(&t.bmp, 0, y), RGB(y, 0, 0));
  EXPECT_TRUE(Bitmap_StretchToDC(&src, t.dc, 0, 0, 2, 10, 0, 5, 2, 10, SRCCOPY, StretchModeColorOnColor));
  EXPECT_EQ(Bitmap_GetPixel(&t.bmp, 0, 0), RGB(5, 0, 0));
}

TEST(BitmapDcDraw, ModesAreSetAndRestored) {
  Bmp src(4, 1, 24);
  Bitmap_FillRect(&src, RGB(255, 255, 255), nullptr);
  Bitmap_SetPixel(&src, 0, 0, 0);
  Target t(2, 1);
  SetStretchBltMode(t.dc, WHITEONBLACK);
  SetBrushOrgEx(t.dc, 5, 6, nullptr);
  EXPECT_TRUE(Bitmap_StretchToDC(&src, t.dc, 0, 0, 2, 1, 0, 0, 4, 1, SRCCOPY, StretchModeHalftone));
  EXPECT_EQ(Bitmap_GetPixel(&t.bmp, 0, 0), RGB(128, 128, 128));
  EXPECT_EQ(GetStretchBltMode(t.dc), WHITEONBLACK);
  POINT org;
  GetBrushOrgEx(t.dc, &org);
  EXPECT_EQ(org.x, 5);
  EXPECT_EQ(org.y, 6);
  // Mode 2 draws in the context's own mode (OR keeps white) and leaves it so.
  EXPECT_TRUE(Bitmap_StretchBltHBitmap(src->bitmap, t.dc, 0, 0, 2, 1, 0, 0, 4, 1, SRCCOPY, 2));
  EXPECT_EQ(Bitmap_GetPixel(&t.bmp, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetStretchBltMode(t.dc), WHITEONBLACK);
  EXPECT_TRUE(Bitmap_StretchBltHBitmap(src->bitmap, t.dc, 0, 0, 2, 1, 0, 0, 4, 1, SRCCOPY, 0));
  EXPECT_EQ(Bitmap_GetPixel(&t.bmp, 0, 0), 0u);
  EXPECT_EQ(GetStretchBltMode(t.dc), WHITEONBLACK);
}

TEST(BitmapDcDraw, HandleBridgesAndAlphaClamp) {
  Bmp src(1, 1, 24);
  Bitmap_SetPixel(&src, 0, 0, RGB(200, 100, 50));
  Target t(2, 1);
  EXPECT_TRUE(Bitmap_BitBltHBitmap(src->bitmap, t.dc, 1, 0, 1, 1, 0, 0, SRCCOPY));
  EXPECT_EQ(Bitmap_GetPixel(&t.bmp, 1, 0), RGB(200, 100, 50));
  EXPECT_TRUE(Bitmap_AlphaBlendHBitmap(src->bitmap, t.dc, 0, 0, 1, 1, 0, 0, 1, 1, -1, 0));
  EXPECT_EQ(Bitmap_GetPixel(&t.bmp, 0, 0), 0u);
  EXPECT_TRUE(Bitmap_AlphaBlendHBitmap(src->bitmap, t.dc, 0, 0, 1, 1, 0, 0, 1, 1, 300, 0));
  EXPECT_EQ(Bitmap_GetPixel(&t.bmp, 0, 0), RGB(200, 100, 50));
  EXPECT_FALSE(Bitmap_BitBltHBitmap(src->bitmap, (void*)(uintptr_t)0x999, 0, 0, 1, 1, 0, 0, SRCCOPY));
}

TEST(BitmapDcDraw, DrawToDcAndCopyFromDc) {
  Bmp p(3, 2, 4);
  Bitmap_SetPixel(&p, 2, 1, RGB(255, 0, 0));
  Target t(3, 2);
  EXPECT_TRUE(Bitmap_DrawToDC(&p, t.dc, 0, 0));
  EXPECT_EQ(Bitmap_GetPixel(&t.bmp, 2, 1), RGB(255, 0, 0));
  EXPECT_EQ(Bitmap_GetPixel(&t.bmp, 2, 0), 0u);
  // Into a device-dependent record works; drawing from one is refused.
  Bmp d(BitmapKindDdb);
  ASSERT_TRUE(Bitmap_CreateDdb(&d, 3, 2));
  Bitmap_CopyFromDC(&d, 0, 0, 3, 2, t.dc, 0, 0);
  Bmp back(3, 2, 24);
  Bitmap_CopyRect(&back, 0, 0, 3, 2, &d, 0, 0);
  EXPECT_EQ(Bitmap_GetPixel(&back, 2, 1), RGB(255, 0, 0));
  EXPECT_FALSE(Bitmap_DrawToDC(&d, t.dc, 0, 0));
  EXPECT_EQ(message(), u"Not supports DDB.");
  EXPECT_FALSE(Bitmap_StretchToDC(&d, t.dc, 0, 0, 1, 1, 0, 0, 1, 1, SRCCOPY, 0));
  EXPECT_EQ(message(), u"Not supports DDB.");
}

}  // namespace
