#include "gdi_fixture.h"

using namespace gditest;

namespace {

constexpr uint32_t kRed = 0x00FF0000, kGreen = 0x0000FF00, kBlue = 0x000000FF, kWhite = 0x00FFFFFF;

TEST(GdiBitBlt, ClipsBothSurfacesAndKeepsUncoveredPixels) {
  Surface src(4, 4, 32), dst(6, 6, 32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.set(x, y, (uint32_t)(y * 4 + x + 1));
  dst.fill(0xEE);
  // Source origin (-1, -1): destination pixels whose source would be outside stay.
  EXPECT_TRUE(BitBlt(dst.dc, 3, 3, 5, 5, src.dc, -1, -1, SRCCOPY));
  EXPECT_EQ(dst.get(3, 3), 0xEEu);
  EXPECT_EQ(dst.get(4, 3), 0xEEu);
  EXPECT_EQ(dst.get(4, 4), 1u);
  EXPECT_EQ(dst.get(5, 5), 6u);
  EXPECT_EQ(dst.get(2, 2), 0xEEu);
  // Extreme rectangles neither crash nor write.
  EXPECT_TRUE(BitBlt(dst.dc, INT32_MAX - 1, INT32_MIN, INT32_MAX, INT32_MAX, src.dc, INT32_MIN, 0, SRCCOPY));
  EXPECT_TRUE(BitBlt(dst.dc, -INT32_MAX, -INT32_MAX, INT32_MAX, INT32_MAX, src.dc, INT32_MAX, INT32_MAX, SRCCOPY));
  EXPECT_EQ(dst.get(0, 0), 0xEEu);
}

TEST(GdiBitBlt, RasterOperationsApplyBitwise) {
  struct Case {
    DWORD rop;
    uint32_t expect;  // source 0x0F0F0F, destination 0x3C3C3C, brush 0x555555
  } cases[] = {
      {SRCCOPY, 0x0F0F0F}, {SRCAND, 0x0C0C0C}, {SRCPAINT, 0x3F3F3F}, {SRCINVERT, 0x333333},
      {NOTSRCCOPY, 0xF0F0F0}, {DSTINVERT, 0xC3C3C3}, {BLACKNESS, 0}, {WHITENESS, 0xFFFFFF},
      {PATCOPY, 0x555555}, {PATINVERT, 0x696969}, {MERGECOPY, 0x050505},
      {0x00E20746, 0x353535},  // DSPDxax, from its truth table: (P & S) | (~S & D)
  };
  Surface src(1, 1, 24), dst(1, 1, 24);
  HBRUSH brush = CreateSolidBrush(RGB(0x55, 0x55, 0x55));
  SelectObject(dst.dc, brush);
  for (const Case& c : cases) {
    src.set(0, 0, 0x0F0F0F);
    dst.set(0, 0, 0x3C3C3C);
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, c.rop));
    EXPECT_EQ(dst.get(0, 0), c.expect) << std::hex << c.rop;
  }
  // Operations without a source take no source DC.
  EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, nullptr, 0, 0, WHITENESS));
  EXPECT_EQ(dst.get(0, 0), 0xFFFFFFu);
  SetLastError(0);
  EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  SelectObject(dst.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
}

TEST(GdiBitBlt, ConversionsFollowColourTables) {
  // Paletted source to true colour and back by nearest colour.
  std::vector<RGBQUAD> pal = {quad(0x000000), quad(0xFF0000), quad(0x00FF00), quad(0x0000FF)};
  Surface p4(4, 1, 4, pal), rgb(4, 1, 24), p8(4, 1, 8, {quad(0x0000F0), quad(0xF00000), quad(0xFFFFFF)});
  for (int x = 0; x < 4; ++x) p4.set(x, 0, (uint32_t)x);
  EXPECT_TRUE(BitBlt(rgb.dc, 0, 0, 4, 1, p4.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(rgb.get(0, 0), 0u);
  EXPECT_EQ(rgb.get(1, 0), kRed);
  EXPECT_EQ(rgb.get(2, 0), kGreen);
  EXPECT_EQ(rgb.get(3, 0), kBlue);
  EXPECT_TRUE(BitBlt(p8.dc, 0, 0, 4, 1, rgb.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(p8.get(1, 0), 1u);  // red -> 0xF00000
  EXPECT_EQ(p8.get(3, 0), 0u);  // blue -> 0x0000F0

  // 16 bpp widens 5-bit channels as value x 8.
  Surface w16(1, 1, 16), t32(1, 1, 32);
  w16.set(0, 0, 0x7FFF);
  BitBlt(t32.dc, 0, 0, 1, 1, w16.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(t32.get(0, 0) & 0xFFFFFF, 0xF8F8F8u);
  t32.set(0, 0, 0x00FF8008);
  BitBlt(w16.dc, 0, 0, 1, 1, t32.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(w16.get(0, 0), (0x1Fu << 10) | (0x10u << 5) | 0x01u);
}

TEST(GdiBitBlt, MonochromeBitmapsFollowTheDcColours) {
  uint16_t rows[2] = {0x0080, 0x0000};  // top row: pixel 0 set (bytes 80 00)
  HBITMAP mono = CreateBitmap(2, 2, 1, 1, rows);
  HDC mdc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mdc, mono);
  Surface rgb(2, 2, 24);
  SetTextColor(rgb.dc, RGB(255, 0, 0));
  SetBkColor(rgb.dc, RGB(0, 0, 255));
  EXPECT_TRUE(BitBlt(rgb.dc, 0, 0, 2, 2, mdc, 0, 0, SRCCOPY));
  EXPECT_EQ(rgb.get(0, 0), kBlue);  // bit 1 -> background
  EXPECT_EQ(rgb.get(1, 0), kRed);   // bit 0 -> text colour
  EXPECT_EQ(rgb.get(0, 1), kRed);
  // Colour to mono: the source DC's background colour becomes 1, all else 0.
  rgb.set(0, 0, kGreen);
  rgb.set(1, 0, kWhite);
  SetBkColor(rgb.dc, RGB(0, 255, 0));
  EXPECT_TRUE(BitBlt(mdc, 0, 0, 2, 1, rgb.dc, 0, 0, SRCCOPY));
  Surface out(2, 1, 24);
  EXPECT_TRUE(BitBlt(out.dc, 0, 0, 2, 1, mdc, 0, 0, SRCCOPY));
  EXPECT_EQ(out.get(0, 0), kWhite);
  EXPECT_EQ(out.get(1, 0), 0u);
  SelectObject(mdc, old);
  DeleteDC(mdc);
  DeleteObject(mono);
}

TEST(GdiBitBlt, OverlappingCopyWithinOneSurface) {
  Surface s(5, 5, 8, {quad(0)});
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) s.set(x, y, (uint32_t)(10 * y + x));
  EXPECT_TRUE(BitBlt(s.dc, 1, 1, 4, 4, s.dc, 0, 0, SRCCOPY));
  for (int y = 1; y < 5; ++y)
    for (int x = 1; x < 5; ++x) EXPECT_EQ(s.get(x, y), (uint32_t)(10 * (y - 1) + x - 1)) << x << "," << y;
}

TEST(GdiStretchBlt, ModesSampleAverageAndDrop) {
  // A 4x1 row: black, white, white, white shrunk to 2x1.
  Surface src(4, 1, 24), dst(2, 1, 24);
  src.set(0, 0, 0);
  src.set(1, 0, kWhite);
  src.set(2, 0, kWhite);
  src.set(3, 0, 0x00808080);
  struct Case {
    int mode;
    uint32_t left, right;
  } cases[] = {
      {COLORONCOLOR, 0, kWhite},                     // samples (j*sw) div dw: 0 and 2
      {HALFTONE, 0x00808080, 0x00C0C0C0},            // (0+255)/2 rounds to 128, (255+128)/2 to 192
      {BLACKONWHITE, 0, 0x00808080},                 // AND keeps black
      {WHITEONBLACK, kWhite, kWhite},                // OR keeps white
  };
  for (const Case& c : cases) {
    dst.fill(0x123456);
    SetStretchBltMode(dst.dc, c.mode);
    EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(dst.get(0, 0), c.left) << c.mode;
    EXPECT_EQ(dst.get(1, 0), c.right) << c.mode;
  }
}

TEST(GdiStretchBlt, HalftoneIsAnExactAreaAverage) {
  // 3 -> 2 columns: each destination pixel covers 1.5 source pixels.
  Surface src(3, 1, 32), dst(2, 1, 32);
  src.set(0, 0, 0);
  src.set(1, 0, 0x00969696);  // 150
  src.set(2, 0, 0x00FFFFFF);
  SetStretchBltMode(dst.dc, HALFTONE);
  EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 3, 1, SRCCOPY));
  // left: (0*2 + 150*1) / 3 = 50; right: (150*1 + 255*2) / 3 = 220
  EXPECT_EQ(dst.get(0, 0) & 0xFF, 50u);
  EXPECT_EQ(dst.get(1, 0) & 0xFF, 220u);
  // Enlarging a single pixel copies it.
  Surface one(1, 1, 24), big(3, 3, 24);
  one.set(0, 0, 0x00102030);
  SetStretchBltMode(big.dc, HALFTONE);
  EXPECT_TRUE(StretchBlt(big.dc, 0, 0, 3, 3, one.dc, 0, 0, 1, 1, SRCCOPY));
  EXPECT_EQ(big.get(2, 2), 0x102030u);
}

TEST(GdiStretchBlt, NegativeExtentsMirror) {
  Surface src(3, 2, 24), dst(3, 2, 24);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) src.set(x, y, (uint32_t)(10 * y + x + 1));
  SetStretchBltMode(dst.dc, COLORONCOLOR);
  // Destination counted back from x = 2: a left-right mirror of the whole picture.
  EXPECT_TRUE(StretchBlt(dst.dc, 2, 0, -3, 2, src.dc, 0, 0, 3, 2, SRCCOPY));
  EXPECT_EQ(dst.get(0, 0), 3u);
  EXPECT_EQ(dst.get(2, 0), 1u);
  EXPECT_EQ(dst.get(0, 1), 13u);
  // Both negative: no mirror.
  EXPECT_TRUE(StretchBlt(dst.dc, 2, 1, -3, -2, src.dc, 2, 1, -3, -2, SRCCOPY));
  EXPECT_EQ(dst.get(0, 0), 1u);
  // Upside down through the source.
  EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 3, 2, src.dc, 0, 1, 3, -2, SRCCOPY));
  EXPECT_EQ(dst.get(0, 0), 11u);
  EXPECT_EQ(dst.get(0, 1), 1u);
}

TEST(GdiStretchBlt, NearestSamplingAndSourceEdges) {
  Surface src(2, 1, 8, {quad(0)}), dst(5, 1, 8, {quad(0)});
  src.set(0, 0, 7);
  src.set(1, 0, 9);
  dst.fill(1);
  SetStretchBltMode(dst.dc, COLORONCOLOR);
  // 2 -> 5: column j takes (j*2) div 5 = 0,0,0,1,1.
  EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 5, 1, src.dc, 0, 0, 2, 1, SRCCOPY));
  uint32_t expect[5] = {7, 7, 7, 9, 9};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.get(x, 0), expect[x]);
  // A source rectangle reaching past the right edge leaves those columns alone.
  dst.fill(1);
  EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 1, src.dc, 1, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(dst.get(0, 0), 9u);
  EXPECT_EQ(dst.get(1, 0), 9u);
  EXPECT_EQ(dst.get(2, 0), 1u);
  // Huge ratios stay bounded in time and memory.
  EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 5, 1, src.dc, -INT32_MAX, 0, INT32_MAX, 1, SRCCOPY));
  SetStretchBltMode(dst.dc, HALFTONE);
  EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 5, 1, src.dc, -1000000000, 0, 2000000000, 1, SRCCOPY));
  EXPECT_TRUE(StretchBlt(dst.dc, -INT32_MAX, 0, INT32_MAX, 1, src.dc, 0, 0, 2, 1, SRCCOPY));
}

}  // namespace
