#include "gdi_fixture.h"

#include "platform/file.h"
#include "platform/thread.h"

#include <string>

using namespace gditest;

namespace {

struct Info {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(BITMAPINFOHEADER) + 256 * 4);
  BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(bytes.data()); }
  Info(int w, int h, int bpp) {
    auto& b = get()->bmiHeader;
    b.biSize = sizeof(BITMAPINFOHEADER);
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = (WORD)bpp;
  }
};

TEST(GdiDibSection, CreationRulesAndColourTables) {
  Info bad(4, 4, 8);
  void* bits = (void*)1;
  struct Case {
    const char* what;
    void (*mutate)(BITMAPINFOHEADER&);
  } cases[] = {
      {"header size", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
      {"planes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }},
      {"depth", [](BITMAPINFOHEADER& h) { h.biBitCount = 2; }},
      {"compression", [](BITMAPINFOHEADER& h) { h.biCompression = 1; }},
      {"width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
      {"height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
  };
  for (const Case& c : cases) {
    Info i(4, 4, 8);
    c.mutate(i.get()->bmiHeader);
    SetLastError(0);
    EXPECT_EQ(CreateDIBSection(nullptr, i.get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(bits, nullptr);
  }
  // Sizes are computed in 64 bits: 65536 x 65536 x 32 bpp is refused, not wrapped.
  Info huge(65536, 65536, 32);
  SetLastError(0);
  EXPECT_EQ(CreateDIBSection(nullptr, huge.get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);

  // biClrUsed 0 reads 2^bpp entries; fewer entries leave the rest zero.
  Info four(3, 1, 4);
  four.get()->bmiHeader.biClrUsed = 2;
  four.get()->bmiColors[0] = quad(0x112233);
  four.get()->bmiColors[1] = quad(0x445566);
  four.get()->bmiColors[2] = quad(0x778899);  // beyond biClrUsed: not read
  HBITMAP b = CreateDIBSection(nullptr, four.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(bits)[0], 0);  // zero-filled
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, b);
  RGBQUAD table[20];
  std::memset(table, 0xAB, sizeof table);
  EXPECT_EQ(GetDIBColorTable(dc, 0, 20, table), 16u);  // clamped to 2^bpp - start
  EXPECT_EQ(table[1].rgbRed, 0x44);
  EXPECT_EQ(table[2].rgbRed, 0);
  EXPECT_EQ(table[15].rgbBlue, 0);
  EXPECT_EQ(table[16].rgbBlue, 0xAB);  // beyond the count: untouched
  RGBQUAD white = quad(0xFFFFFF);
  EXPECT_EQ(SetDIBColorTable(dc, 15, 5, &white), 1u);
  EXPECT_EQ(GetDIBColorTable(dc, 15, 1, table), 1u);
  EXPECT_EQ(table[0].rgbGreen, 0xFF);
  EXPECT_EQ(GetDIBColorTable(dc, 16, 1, table), 0u);
  DeleteDC(dc);
  DeleteObject(b);
  // True-colour sections and DDBs have no table.
  Surface s(2, 2, 24);
  EXPECT_EQ(GetDIBColorTable(s.dc, 0, 1, table), 0u);
}

// Sides whose stride times height passes 64 bits (or whose stride rounding
// would pass 31): every path that sizes pixels from a caller's sides refuses
// them before any product is made.
TEST(GdiDibSection, SizesThatWrapAreRefusedOnEveryPath) {
  struct Case {
    int32_t w, h;
    int bpp;
  } cases[] = {{0x7FFFFFFF, 0x7FFFFFFF, 32}, {0x7FFFFFFF, -0x7FFFFFFF, 32}, {0x7FFFFFFF, 0x7FFFFFFF, 24},
               {0x7FFFFFFF, 0x7FFFFFFF, 16}, {0x7FFFFFFF, 0x7FFFFFFF, 8},   {0x7FFFFFFF, 0x7FFFFFFF, 1},
               {0x7FFFFFE1, 0x7FFFFFFF, 1},  {0x7FFFFFFF, 2, 32},           {0x40000000, 0x40000000, 32}};
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, nullptr);
  ASSERT_NE(mapping, nullptr);
  HDC screen = GetDC(nullptr);
  Surface dst(2, 2, 32);
  uint8_t pixels[64] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " x " + std::to_string(c.bpp));
    Info info(c.w, c.h, c.bpp);
    for (HANDLE section : {(HANDLE) nullptr, mapping}) {
      void* bits = (void*)1;
      SetLastError(0);
      EXPECT_EQ(CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, section, 0), nullptr);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
      EXPECT_EQ(bits, nullptr);
    }
    SetLastError(0);
    EXPECT_EQ(GetDIBits(screen, dst.bitmap, 0, 1, pixels, info.get(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 1, 1, 0, 0, 0, 1, pixels, info.get(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_EQ(StretchDIBits(dst.dc, 0, 0, 1, 1, 0, 0, 1, 1, pixels, info.get(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // Device-dependent bitmaps: 32 bpp, or monochrome.
    const int32_t h = c.h < 0 ? -c.h : c.h;
    SetLastError(0);
    if (c.bpp == 32) {
      EXPECT_EQ(CreateCompatibleBitmap(screen, c.w, h), nullptr);
    }
    if (c.bpp == 32 || c.bpp == 1) {
      EXPECT_EQ(CreateBitmap(c.w, h, 1, (UINT)c.bpp, nullptr), nullptr);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  ReleaseDC(nullptr, screen);
  CloseHandle(mapping);
}

TEST(GdiDibits, GetDIBitsConvertsAndOrients) {
  Surface s(3, 2, 32);
  s.set(0, 0, 0xFF112233);
  s.set(2, 1, 0x00445566);
  HDC screen = GetDC(nullptr);
  // Describe only.
  Info probe(0, 0, 0);
  EXPECT_NE(GetDIBits(screen, s.bitmap, 0, 0, nullptr, probe.get(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(probe.get()->bmiHeader.biWidth, 3);
  EXPECT_EQ(probe.get()->bmiHeader.biHeight, 2);
  EXPECT_EQ(probe.get()->bmiHeader.biBitCount, 32);
  // Bottom-up 24 bpp: row 0 of the buffer is the bottom row.
  Info bu(3, 2, 24);
  uint8_t buf[2 * 12];
  std::memset(buf, 0xCC, sizeof buf);
  EXPECT_EQ(GetDIBits(screen, s.bitmap, 0, 2, buf, bu.get(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(buf[6], 0x66);       // bottom row, x = 2: B
  EXPECT_EQ(buf[12 + 2], 0x11);  // top row, x = 0: R
  EXPECT_EQ(buf[9], 0xCC);       // padding untouched
  // Top-down 16 bpp: the first row is the top row.
  Info td(3, -2, 16);
  uint16_t words[2 * 4] = {};
  EXPECT_EQ(GetDIBits(screen, s.bitmap, 0, 2, words, td.get(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(words[0], (0x11 >> 3) << 10 | (0x22 >> 3) << 5 | (0x33 >> 3));
  // One scan line from start 1 of a bottom-up DIB is the top row.
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(GetDIBits(screen, s.bitmap, 1, 5, buf, bu.get(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(buf[2], 0x11);
  // Down to 1 bpp with the black-and-white table written out.
  Info mono(3, 2, 1);
  uint8_t bits1[8] = {};
  EXPECT_EQ(GetDIBits(screen, s.bitmap, 0, 2, bits1, mono.get(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(mono.get()->bmiColors[1].rgbRed, 0xFF);
  EXPECT_EQ(bits1[0], 0x00);
  SetLastError(0);
  EXPECT_EQ(GetDIBits(screen, (HBITMAP)screen, 0, 2, buf, bu.get(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  ReleaseDC(nullptr, screen);
}

TEST(GdiDibits, SetDIBitsToDeviceCountsSourceRowsFromTheBottom) {
  // A 2x4 bottom-up 8-bpp DIB whose rows (from the bottom) hold 0, 1, 2, 3.
  Info info(2, 4, 8);
  for (int i = 0; i < 4; ++i) info.get()->bmiColors[i] = quad((uint32_t)(i + 1) * 0x10);
  uint8_t rows[4 * 4] = {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 3, 3, 0, 0};
  Surface dst(2, 4, 24);
  dst.fill(0xEEEEEE);
  // ySrc 1, height 2: the rows 1 and 2 (from the bottom), top row first.
  EXPECT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 2, 2, 0, 1, 0, 4, rows, info.get(), DIB_RGB_COLORS), 4);
  EXPECT_EQ(dst.get(0, 0), 0x30u);
  EXPECT_EQ(dst.get(0, 1), 0x20u);
  EXPECT_EQ(dst.get(0, 2), 0xEEEEEEu);
  // A band of scan lines 2..3 only: rows outside the band are not read.
  dst.fill(0xEEEEEE);
  EXPECT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 2, 4, 0, 0, 2, 2, rows + 8, info.get(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(dst.get(0, 0), 0x40u);
  EXPECT_EQ(dst.get(0, 1), 0x30u);
  EXPECT_EQ(dst.get(0, 2), 0xEEEEEEu);
  // Every malformed call returns 0, never -1.
  Info bad(2, 4, 8);
  bad.get()->bmiHeader.biPlanes = 0;
  EXPECT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 2, 2, 0, 0, 0, 4, rows, bad.get(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 2, 2, 0, 0, 0, 4, nullptr, info.get(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 2, 2, 0, 0, 0, 4, rows, nullptr, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 2, 2, 0, 0, 0, 4, rows, info.get(), DIB_PAL_COLORS), 0);
  EXPECT_EQ(StretchDIBits(dst.dc, 0, 0, 2, 2, 0, 0, 2, 2, rows, bad.get(), DIB_RGB_COLORS, SRCCOPY), 0);
}

TEST(GdiDibits, StretchDIBitsSourceRectangle) {
  Info info(2, 4, 8);
  for (int i = 0; i < 4; ++i) info.get()->bmiColors[i] = quad((uint32_t)(i + 1) * 0x10);
  uint8_t rows[16] = {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 3, 3, 0, 0};
  Surface dst(2, 4, 24);
  // The top row of a bottom-up DIB of height 4 is ySrc = 4 - 0 - 1 = 3.
  EXPECT_NE(StretchDIBits(dst.dc, 0, 0, 2, 4, 0, 3, 2, 1, rows, info.get(), DIB_RGB_COLORS, SRCCOPY), 0);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(dst.get(1, y), 0x40u);
  // Top-down: ySrc counts from the top.
  info.get()->bmiHeader.biHeight = -4;
  EXPECT_NE(StretchDIBits(dst.dc, 0, 0, 2, 4, 0, 3, 2, 1, rows, info.get(), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(dst.get(0, 0), 0x40u);
  EXPECT_NE(StretchDIBits(dst.dc, 0, 0, 2, 1, 0, 1, 2, 1, rows, info.get(), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(dst.get(0, 0), 0x20u);
}

TEST(GdiFill, FillRectClipsAndWritesTheBrushColour) {
  Surface s(4, 3, 32);
  s.fill(0x80000000);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{-5, 1, 2, 100};
  EXPECT_TRUE(FillRect(s.dc, &r, red));
  EXPECT_EQ(s.get(0, 0), 0x80000000u);
  EXPECT_EQ(s.get(1, 2), 0x00FF0000u);
  EXPECT_EQ(s.get(2, 2), 0x80000000u);
  RECT reversed{3, 3, 0, 0};
  EXPECT_TRUE(FillRect(s.dc, &reversed, red));
  EXPECT_EQ(s.get(1, 1), 0x00FF0000u);
  EXPECT_TRUE(FillRect(s.dc, &r, (HBRUSH)GetStockObject(NULL_BRUSH)));
  // Paletted surfaces take the nearest entry; 1 bpp writes exactly the bits inside.
  Surface m(20, 1, 1, {quad(0), quad(0xFFFFFF)});
  RECT bitsRect{3, 0, 13, 1};
  EXPECT_TRUE(FillRect(m.dc, &bitsRect, (HBRUSH)GetStockObject(WHITE_BRUSH)));
  for (int x = 0; x < 20; ++x) EXPECT_EQ(m.get(x, 0), (x >= 3 && x < 13) ? 1u : 0u) << x;
  DeleteObject(red);
}

TEST(GdiDibSection, OverAFileMapping) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536 + 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 16, 16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  // At an offset the view begins on its boundary and the pixels at the offset.
  HBITMAP b = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, mapping, 65536 + 8);
  ASSERT_NE(b, nullptr);
  DIBSECTION ds;
  GetObjectW(b, sizeof ds, &ds);
  EXPECT_EQ(ds.dshSection, mapping);
  EXPECT_EQ(ds.dsOffset, 65536u + 8);
  // A mapping too small for the pixels, or a misaligned offset, is a bad parameter.
  SetLastError(0);
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, mapping, 65536 + 4096 - 512), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, mapping, 2), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, (HANDLE)&info, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  // The view outlives the mapping handle until the bitmap is deleted.
  EXPECT_TRUE(CloseHandle(mapping));
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, b);
  RECT r{0, 0, 16, 16};
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  EXPECT_TRUE(FillRect(dc, &r, brush));
  EXPECT_EQ(static_cast<uint8_t*>(ds.dsBm.bmBits)[16 * 16 * 4 - 2], 1);
  DeleteDC(dc);
  DeleteObject(brush);
  EXPECT_TRUE(DeleteObject(b));
}

}  // namespace
