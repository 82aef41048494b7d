#include "gdi_fixture.h"

using namespace gditest;

namespace {

TEST(GdiObjects, BadAndStaleHandlesFailWithInvalidHandle) {
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  ASSERT_NE(brush, nullptr);
  EXPECT_TRUE(DeleteObject(brush));
  SetLastError(0);
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  // The slot is reused with a new generation: the old handle stays dead.
  HBRUSH again = CreateSolidBrush(RGB(4, 5, 6));
  EXPECT_NE(again, brush);
  LOGBRUSH lb;
  SetLastError(0);
  EXPECT_EQ(GetObjectW(brush, sizeof lb, &lb), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  for (HGDIOBJ junk : {(HGDIOBJ)(uintptr_t)0x12345678, (HGDIOBJ)&lb, (HGDIOBJ) nullptr}) {
    SetLastError(0);
    EXPECT_EQ(GetObjectType(junk), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  }
  // A brush is not a DC.
  SetLastError(0);
  EXPECT_EQ(SetStretchBltMode((HDC)again, HALFTONE), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  DeleteObject(again);
}

TEST(GdiObjects, MemoryDcDefaultsAndPreviousValues) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetObjectType(dc), (DWORD)OBJ_MEMDC);
  EXPECT_EQ(GetObjectType(screen), (DWORD)OBJ_DC);
  EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
  EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
  EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
  POINT org{-1, -1};
  EXPECT_TRUE(GetBrushOrgEx(dc, &org));
  EXPECT_EQ(org.x, 0);
  EXPECT_EQ(org.y, 0);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));

  // A new memory DC holds a 1x1 monochrome bitmap.
  HGDIOBJ stock = GetCurrentObject(dc, OBJ_BITMAP);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(stock, sizeof bm, &bm), (int)sizeof bm);
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmHeight, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_TRUE(DeleteObject(stock));  // stock objects survive deletion
  EXPECT_EQ(GetObjectType(stock), (DWORD)OBJ_BITMAP);

  EXPECT_EQ(SetStretchBltMode(dc, HALFTONE), BLACKONWHITE);
  EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), HALFTONE);
  SetLastError(0);
  EXPECT_EQ(SetStretchBltMode(dc, 9), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(SetBrushOrgEx(dc, 3, 4, &org));
  EXPECT_TRUE(SetBrushOrgEx(dc, 0, 0, &org));
  EXPECT_EQ(org.x, 3);
  EXPECT_EQ(org.y, 4);
  EXPECT_EQ(SetTextColor(dc, RGB(9, 9, 9)), RGB(0, 0, 0));
  EXPECT_EQ(SetBkColor(dc, RGB(7, 7, 7)), RGB(255, 255, 255));

  // Capabilities: the screen is a virtual 32-bpp 96-dpi display, and a memory DC
  // reports the device it was made compatible with.
  for (HDC d : {screen, dc}) {
    EXPECT_EQ(GetDeviceCaps(d, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(d, PLANES), 1);
    EXPECT_EQ(GetDeviceCaps(d, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(d, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(d, TECHNOLOGY), DT_RASDISPLAY);
    EXPECT_GT(GetDeviceCaps(d, HORZRES), 0);
    EXPECT_TRUE(GetDeviceCaps(d, RASTERCAPS) & RC_STRETCHDIB);
    EXPECT_EQ(GetDeviceCaps(d, PHYSICALWIDTH), 0);
  }
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

TEST(GdiObjects, BitmapDescriptions) {
  HDC screen = GetDC(nullptr);
  HBITMAP ddb = CreateCompatibleBitmap(screen, 3, 5);
  ASSERT_NE(ddb, nullptr);
  BITMAP bm{};
  EXPECT_EQ(GetObjectW(ddb, sizeof bm, &bm), (int)sizeof bm);
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 5);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  EXPECT_EQ(bm.bmWidthBytes, 12);
  EXPECT_EQ(bm.bmBits, nullptr);
  DIBSECTION ds{};
  EXPECT_EQ(GetObjectW(ddb, sizeof ds, &ds), (int)sizeof(BITMAP));  // not a section
  EXPECT_EQ(GetObjectW(ddb, 0, nullptr), (int)sizeof(BITMAP));
  DeleteObject(ddb);

  HBITMAP mono = CreateBitmap(20, 2, 1, 1, nullptr);
  GetObjectW(mono, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmWidthBytes, 4);  // word-aligned rows
  DeleteObject(mono);
  SetLastError(0);
  EXPECT_EQ(CreateBitmap(4, 4, 1, 8, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(CreateCompatibleBitmap(screen, 70000, 70000), nullptr);  // above 2 GiB
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);

  // Sections report the 4-byte-aligned stride and a positive height either way up.
  for (bool topDown : {false, true}) {
    Surface s(3, 7, 24, {}, topDown);
    ASSERT_EQ(GetObjectW(s.bitmap, sizeof ds, &ds), (int)sizeof ds);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 12);
    EXPECT_EQ(ds.dsBm.bmHeight, 7);
    EXPECT_EQ(ds.dsBm.bmBits, s.bits);
    EXPECT_EQ(ds.dsBmih.biHeight, topDown ? -7 : 7);
    EXPECT_EQ(ds.dsBmih.biSizeImage, 84u);
  }
  ReleaseDC(nullptr, screen);
}

TEST(GdiObjects, DeletingASelectedBitmapWaitsForItsDc) {
  Surface s(4, 4, 32);
  HDC other = CreateCompatibleDC(nullptr);
  // One bitmap may sit in two memory DCs at once.
  HGDIOBJ stock = SelectObject(other, s.bitmap);
  ASSERT_NE(stock, nullptr);
  s.set(1, 1, 0x00ABCDEF);
  EXPECT_TRUE(DeleteObject(s.bitmap));
  EXPECT_EQ(GetObjectType(s.bitmap), 0u);  // the handle is gone at once
  // The pixels stay readable through the DCs that hold them (ASan watches this).
  HDC probe = CreateCompatibleDC(nullptr);
  HBITMAP probeBitmap = CreateCompatibleBitmap(probe, 4, 4);
  SelectObject(probe, probeBitmap);
  EXPECT_TRUE(BitBlt(probe, 0, 0, 4, 4, other, 0, 0, SRCCOPY));
  EXPECT_TRUE(BitBlt(probe, 0, 0, 4, 4, s.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(SelectObject(other, stock), nullptr);  // the previous bitmap's handle died
  DeleteDC(other);
  s.bitmap = nullptr;
  DeleteDC(probe);
  DeleteObject(probeBitmap);
}

}  // namespace
