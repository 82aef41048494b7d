#include "text_fixture.h"

#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

using namespace gditest;

namespace {

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new PrivateHome);

constexpr uint32_t kWhite = 0xFFFFFF;

// A white 24-bit surface with one font selected.
struct Page : Surface {
  HGDIOBJ oldFont = nullptr;
  Page(int w, int h, HFONT font, int depth = 24) : Surface(w, h, depth) {
    fill(depth == 24 ? kWhite : 0xFFFFFFFF);
    if (font) oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
  }
  ~Page() {
    if (oldFont) SelectObject(dc, oldFont);
  }
  SIZE extent(const std::u16string& s) {
    SIZE size = {-1, -1};
    EXPECT_TRUE(GetTextExtentPoint32W(dc, s.c_str(), (int)s.size(), &size));
    return size;
  }
};

// Arial's widths and Windows cell (em 2048: winAscent 1854, winDescent 434;
// H 1479, e 1139, l 455, o 1139): the metric-compatible face must keep them.
TEST(GdiText, ArialExtentsKeepArialMetrics) {
  struct Case {
    int height;
    std::u16string text;
    LONG cx, cy;
  } cases[] = {
      {-100, u"Hello", 228, 112},  // 4667 / 2048 em wide, 2288 / 2048 em high
      {-200, u"Hello", 456, 223},
      {112, u"Hello", 228, 112},   // a positive height is the cell
      {-100, u"", 0, 112},
      {-100, u"ll", 44, 112},
  };
  for (const Case& c : cases) {
    Font font(c.height);
    Page page(8, 8, font.handle);
    SIZE size = page.extent(c.text);
    EXPECT_NEAR(size.cx, c.cx, 1) << c.height;
    EXPECT_EQ(size.cy, c.cy) << c.height;
  }
  // A width asks for a narrower average character: the face is squeezed.
  Font narrow(-100, 0, FW_NORMAL, false, false, false, NONANTIALIASED_QUALITY, u"Arial", 22);
  Page page(8, 8, narrow.handle);
  SIZE size = page.extent(u"Hello");
  EXPECT_LT(size.cx, 228 * 0.6);
  EXPECT_EQ(size.cy, 112);
}

TEST(GdiText, TextOutPutsGlyphsInsideTheirCell) {
  Font font(-40);
  Page page(300, 100, font.handle);
  SIZE size = page.extent(u"Hello");
  ASSERT_TRUE(TextOutW(page.dc, 20, 10, u"Hello", 5));
  Ink ink = inkOf(page);
  ASSERT_FALSE(ink.empty());
  EXPECT_GE(ink.box.left, 20);
  EXPECT_GE(ink.box.top, 10);
  EXPECT_LE(ink.box.right, 20 + size.cx);
  EXPECT_LE(ink.box.bottom, 10 + size.cy);
  // The capital H reaches from the cap height to the baseline: ascent - cap = 0.716 - 0.905 em.
  EXPECT_NEAR(ink.box.top, 10 + 36 - 29, 2);
  EXPECT_NEAR(ink.box.bottom, 10 + 36, 1);
  // Without anti-aliasing every pixel is the text colour or untouched.
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      uint32_t v = page.get(x, y);
      ASSERT_TRUE(v == kWhite || v == 0) << x << "," << y << " " << std::hex << v;
    }
}

TEST(GdiText, SmoothTextShadesEdgesAndTakesTheTextColour) {
  Font smooth(-40, 0, FW_NORMAL, false, false, false, ANTIALIASED_QUALITY);
  Page page(300, 100, smooth.handle);
  SetTextColor(page.dc, RGB(255, 0, 0));
  ASSERT_TRUE(TextOutW(page.dc, 10, 10, u"Wave", 4));
  int red = 0, blended = 0;
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      uint32_t v = page.get(x, y);  // B, G, R bytes
      if (v == kWhite) continue;
      EXPECT_EQ(v >> 16, 0xFFu) << "red stays full";
      if (v == 0xFF0000) ++red;
      else ++blended;
    }
  EXPECT_GT(red, 50);
  EXPECT_GT(blended, 20);
}

TEST(GdiText, OpaqueBackgroundFillsTheCell) {
  Font font(-30);
  Page page(200, 80, font.handle);
  SetBkMode(page.dc, OPAQUE);
  SetBkColor(page.dc, RGB(0, 0, 255));
  SetTextColor(page.dc, RGB(0, 255, 0));
  SIZE size = page.extent(u"Ab");
  ASSERT_TRUE(TextOutW(page.dc, 15, 12, u"Ab", 2));
  Ink ink = inkOf(page);
  EXPECT_EQ(ink.box.left, 15);
  EXPECT_EQ(ink.box.top, 12);
  EXPECT_EQ(ink.box.right, 15 + size.cx);
  EXPECT_EQ(ink.box.bottom, 12 + size.cy);
  EXPECT_EQ(ink.count, size.cx * size.cy);
  int text = 0;
  for (int y = 12; y < 12 + size.cy; ++y)
    for (int x = 15; x < 15 + size.cx; ++x) {
      uint32_t v = page.get(x, y);
      ASSERT_TRUE(v == 0x0000FF || v == 0x00FF00) << x << "," << y << " " << std::hex << v;  // blue or green
      text += v == 0x00FF00;
    }
  EXPECT_GT(text, 30);
}

// The reference point is the upper left corner of the upright cell; the text
// turns counter-clockwise about it.
TEST(GdiText, RotatedTextTurnsAboutTheCellCorner) {
  struct Case {
    int escapement;
    int x, y;
    // Where the ink may lie, from the text's extent (cx along the baseline, cy across it).
    RECT (*area)(int x, int y, SIZE s);
  } cases[] = {
      {0, 100, 100, [](int x, int y, SIZE s) { return RECT{x, y, x + s.cx, y + s.cy}; }},
      {900, 100, 200, [](int x, int y, SIZE s) { return RECT{x, y - s.cx, x + s.cy, y}; }},
      {1800, 200, 200, [](int x, int y, SIZE s) { return RECT{x - s.cx, y - s.cy, x, y}; }},
      {2700, 200, 100, [](int x, int y, SIZE s) { return RECT{x - s.cy, y, x, y + s.cx}; }},
  };
  for (const Case& c : cases) {
    Font font(-30, c.escapement);
    Page page(300, 300, font.handle);
    SIZE size = page.extent(u"Label7");
    ASSERT_TRUE(TextOutW(page.dc, c.x, c.y, u"Label7", 6));
    Ink ink = inkOf(page);
    RECT a = c.area(c.x, c.y, size);
    ASSERT_FALSE(ink.empty()) << c.escapement;
    EXPECT_GE(ink.box.left, a.left - 1) << c.escapement;
    EXPECT_GE(ink.box.top, a.top - 1) << c.escapement;
    EXPECT_LE(ink.box.right, a.right + 1) << c.escapement;
    EXPECT_LE(ink.box.bottom, a.bottom + 1) << c.escapement;
    // The ink fills most of the text's length along its direction.
    bool vertical = c.escapement % 1800 != 0;
    LONG length = vertical ? ink.box.bottom - ink.box.top : ink.box.right - ink.box.left;
    EXPECT_GT(length, size.cx * 8 / 10) << c.escapement;
  }
}

TEST(GdiText, DrawTextCalcRectMeasuresLines) {
  Font font(-50);
  Page page(8, 8, font.handle);
  SIZE one = page.extent(u"12345");
  struct Case {
    std::u16string text;
    UINT format;
    LONG width;  // of the widest line
    int lines;
  } cases[] = {
      {u"12345", DT_CALCRECT | DT_SINGLELINE, one.cx, 1},
      {u"12345\r\n1\n123", DT_CALCRECT, one.cx, 3},
      {u"1\r\n12345", DT_CALCRECT, one.cx, 2},
      {u"", DT_CALCRECT | DT_SINGLELINE, 0, 1},
      {u"&&12345", DT_CALCRECT | DT_SINGLELINE, page.extent(u"&12345").cx, 1},
      {u"&12345", DT_CALCRECT | DT_SINGLELINE, one.cx, 1},
      {u"&12345", DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX, page.extent(u"&12345").cx, 1},
  };
  for (const Case& c : cases) {
    RECT r = {7, 11, 7, 11};
    int h = DrawTextW(page.dc, c.text.c_str(), (int)c.text.size(), &r, c.format);
    EXPECT_EQ(h, one.cy * c.lines);
    EXPECT_EQ(r.left, 7);
    EXPECT_EQ(r.top, 11);
    EXPECT_EQ(r.right, 7 + c.width);
    EXPECT_EQ(r.bottom, 11 + one.cy * c.lines);
  }
  // -1 counts up to the terminator; measuring draws nothing.
  RECT r = {0, 0, 0, 0};
  EXPECT_EQ(DrawTextW(page.dc, u"12345", -1, &r, DT_CALCRECT | DT_SINGLELINE), one.cy);
  EXPECT_EQ(r.right, one.cx);
  EXPECT_TRUE(inkOf(page).empty());
  // A turned font measures its upright cell.
  Font turned(-50, 900);
  SelectObject(page.dc, turned.handle);
  RECT t = {0, 0, 0, 0};
  DrawTextW(page.dc, u"12345", -1, &t, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(t.right, one.cx);
  EXPECT_EQ(t.bottom, one.cy);
  SelectObject(page.dc, font.handle);
}

TEST(GdiText, DrawTextAlignsAndClips) {
  Font font(-24);
  struct Case {
    UINT format;
    RECT rect;
  } cases[] = {
      {DT_SINGLELINE, {10, 10, 190, 70}},
      {DT_SINGLELINE | DT_CENTER | DT_VCENTER, {10, 10, 190, 70}},
      {DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, {10, 10, 190, 70}},
  };
  for (const Case& c : cases) {
    Page page(200, 80, font.handle);
    SIZE size = page.extent(u"0042");
    RECT rect = c.rect;
    int h = DrawTextW(page.dc, u"0042", -1, &rect, c.format);
    Ink ink = inkOf(page);
    ASSERT_FALSE(ink.empty());
    LONG cellLeft = (c.format & DT_CENTER)  ? rect.left + (rect.right - rect.left - size.cx) / 2
                    : (c.format & DT_RIGHT) ? rect.right - size.cx
                                            : rect.left;
    LONG cellTop = (c.format & DT_VCENTER)  ? rect.top + (rect.bottom - rect.top - size.cy) / 2
                   : (c.format & DT_BOTTOM) ? rect.bottom - size.cy
                                            : rect.top;
    EXPECT_GE(ink.box.left, cellLeft) << c.format;
    EXPECT_LE(ink.box.right, cellLeft + size.cx) << c.format;
    EXPECT_GE(ink.box.top, cellTop) << c.format;
    EXPECT_LE(ink.box.bottom, cellTop + size.cy) << c.format;
    EXPECT_EQ(h, (c.format & (DT_VCENTER | DT_BOTTOM)) ? cellTop - rect.top + size.cy : size.cy) << c.format;
  }
  // A rectangle narrower than the text cuts it, unless DT_NOCLIP.
  for (UINT noclip : {0u, (UINT)DT_NOCLIP}) {
    Page page(200, 80, font.handle);
    RECT narrow = {10, 10, 30, 70};
    DrawTextW(page.dc, u"0042", -1, &narrow, DT_SINGLELINE | noclip);
    Ink ink = inkOf(page);
    if (noclip) EXPECT_GT(ink.box.right, 30);
    else EXPECT_LE(ink.box.right, 30);
  }
}

TEST(GdiText, StylesChangeTheInk) {
  auto draw = [](int weight, bool italic, bool underline, bool strike) {
    Font font(-40, 0, weight, italic, underline, strike);
    Page page(260, 80, font.handle);
    TextOutW(page.dc, 10, 10, u"nnnn", 4);
    std::vector<int> rows(80);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 260; ++x) rows[y] += page.get(x, y) != kWhite;
    return std::make_pair(inkOf(page), rows);
  };
  auto [plain, plainRows] = draw(FW_NORMAL, false, false, false);
  auto [bold, boldRows] = draw(FW_BOLD, false, false, false);
  auto [italic, italicRows] = draw(FW_NORMAL, true, false, false);
  auto [under, underRows] = draw(FW_NORMAL, false, true, false);
  auto [strike, strikeRows] = draw(FW_NORMAL, false, false, true);
  EXPECT_GT(bold.count, plain.count * 11 / 10);
  EXPECT_NE(italicRows, plainRows);
  // Underline: a full-width row below the baseline (cell top 10 + ascent 36).
  int underRow = -1, strikeRow = -1;
  for (int y = 0; y < 80; ++y) {
    if (underRows[y] >= plain.box.right - plain.box.left && plainRows[y] == 0 && underRow < 0) underRow = y;
    if (strikeRows[y] > plainRows[y] + 40 && strikeRow < 0) strikeRow = y;
  }
  EXPECT_GT(underRow, 10 + 36 - 1);
  EXPECT_LT(underRow, 10 + 36 + 8);
  EXPECT_GT(strikeRow, 10 + 15);  // around half the x-height above the baseline
  EXPECT_LT(strikeRow, 10 + 36);
}

TEST(GdiText, KoreanFacesAndFallbackDrawRealGlyphs) {
  // Distinct characters give distinct ink only when the face has them (a
  // missing glyph draws the same box each time).
  auto inkRows = [](const char16_t* face, const char16_t* text) {
    Font font(-40, 0, FW_NORMAL, false, false, false, NONANTIALIASED_QUALITY, face);
    Page page(120, 70, font.handle);
    TextOutW(page.dc, 10, 10, text, 1);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 120; ++x) pixels.push_back(page.get(x, y));
    return pixels;
  };
  for (const char16_t* face : {u"맑은 고딕", u"Arial", u"NoSuchFace"}) {
    auto ga = inkRows(face, u"가"), na = inkRows(face, u"나");
    EXPECT_NE(ga, na);
  }
  // The Korean face keeps Hangul at its own full width: one em per syllable.
  Font malgun(-40, 0, FW_NORMAL, false, false, false, NONANTIALIASED_QUALITY, u"맑은 고딕");
  Page page(8, 8, malgun.handle);
  SIZE s = page.extent(u"가나다");
  EXPECT_NEAR(s.cx, 3 * 40 * 0.92, 3 * 40 * 0.1);
}

// Text reaches every raster kind: palettes get their nearest entry, 32-bit
// pixels keep their alpha byte, untouched pixels keep their exact values.
TEST(GdiText, EveryDepthTakesText) {
  Font font(-20);
  {
    // Entries 0 and 1 are both white: only drawn pixels may change index.
    Surface s(80, 40, 8, {quad(0xFFFFFF), quad(0xFFFFFF), quad(0x000000), quad(0xFF0000)});
    s.fill(1);
    HGDIOBJ old = SelectObject(s.dc, font.handle);
    SetBkMode(s.dc, TRANSPARENT);
    SetTextColor(s.dc, RGB(250, 0, 0));
    ASSERT_TRUE(TextOutW(s.dc, 5, 5, u"Hi", 2));
    int red = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 80; ++x) {
        uint32_t v = s.get(x, y);
        ASSERT_TRUE(v == 1 || v == 3) << v;
        red += v == 3;
      }
    EXPECT_GT(red, 20);
    SelectObject(s.dc, old);
  }
  {
    Surface s(80, 40, 1, {quad(0x000000), quad(0xFFFFFF)});
    s.fill(1);
    HGDIOBJ old = SelectObject(s.dc, font.handle);
    SetBkMode(s.dc, TRANSPARENT);
    ASSERT_TRUE(TextOutW(s.dc, 5, 5, u"Hi", 2));
    int black = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 80; ++x) black += s.get(x, y) == 0;
    EXPECT_GT(black, 20);
    SelectObject(s.dc, old);
  }
  {
    Surface s(80, 40, 32);
    s.fill(0x80FFFFFF);
    HGDIOBJ old = SelectObject(s.dc, font.handle);
    SetBkMode(s.dc, TRANSPARENT);
    ASSERT_TRUE(TextOutW(s.dc, 5, 5, u"Hi", 2));
    int black = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 80; ++x) {
        uint32_t v = s.get(x, y);
        ASSERT_TRUE(v == 0x80FFFFFF || v == 0x80000000) << std::hex << v;
        black += v == 0x80000000;
      }
    EXPECT_GT(black, 20);
    SelectObject(s.dc, old);
  }
  {
    // Text partly or wholly off the bitmap is cut, never written outside it.
    Page page(40, 20, font.handle);
    EXPECT_TRUE(TextOutW(page.dc, -15, -8, u"Hello", 5));
    EXPECT_TRUE(TextOutW(page.dc, 5000, 5000, u"Hello", 5));
    EXPECT_TRUE(TextOutW(page.dc, INT32_MIN, INT32_MAX, u"Hello", 5));
    EXPECT_FALSE(inkOf(page).empty());
  }
}

TEST(GdiText, FontObjectsSelectDescribeAndDelete) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ stock = GetCurrentObject(dc, OBJ_FONT);
  EXPECT_EQ(stock, GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(GetObjectType(stock), (DWORD)OBJ_FONT);
  HFONT font = CreateFontW(-33, 0, 450, 0, FW_BOLD, TRUE, FALSE, TRUE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH,
                           u"A face name longer than thirty-one characters");
  ASSERT_NE(font, nullptr);
  LOGFONTW lf;
  EXPECT_EQ(GetObjectW(font, sizeof lf, &lf), (int)sizeof lf);
  EXPECT_EQ(lf.lfHeight, -33);
  EXPECT_EQ(lf.lfEscapement, 450);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(lf.lfStrikeOut, 1);
  EXPECT_EQ(lf.lfQuality, NONANTIALIASED_QUALITY);
  EXPECT_EQ(std::u16string((const char16_t*)lf.lfFaceName), u"A face name longer than thirty-");
  EXPECT_EQ(SelectObject(dc, font), stock);
  // Deleted while selected: the handle dies, the DC keeps drawing with it.
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_EQ(GetObjectType(font), 0u);
  SIZE size;
  EXPECT_TRUE(GetTextExtentPoint32W(dc, u"x", 1, &size));
  EXPECT_GT(size.cy, 33);
  // The font it replaces has no handle any more, as with bitmaps and brushes.
  EXPECT_EQ(SelectObject(dc, stock), nullptr);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), stock);
  EXPECT_TRUE(DeleteObject(stock));  // stock objects stay
  EXPECT_EQ(GetObjectType(stock), (DWORD)OBJ_FONT);
  DeleteDC(dc);
}

TEST(GdiText, BadArgumentsFail) {
  Font font(-20);
  Page page(20, 20, font.handle);
  SIZE size;
  RECT r = {0, 0, 10, 10};
  struct Case {
    const char* what;
    bool (*call)(HDC dc, SIZE* size, RECT* r);
    DWORD error;
  } cases[] = {
      {"TextOutW bad dc", [](HDC, SIZE*, RECT*) { return (bool)TextOutW((HDC)(uintptr_t)0x777, 0, 0, u"a", 1); },
       ERROR_INVALID_HANDLE},
      {"TextOutW negative count", [](HDC dc, SIZE*, RECT*) { return (bool)TextOutW(dc, 0, 0, u"a", -1); },
       ERROR_INVALID_PARAMETER},
      {"TextOutW null text", [](HDC dc, SIZE*, RECT*) { return (bool)TextOutW(dc, 0, 0, nullptr, 3); },
       ERROR_INVALID_PARAMETER},
      {"extent null size", [](HDC dc, SIZE*, RECT*) { return (bool)GetTextExtentPoint32W(dc, u"a", 1, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"DrawTextW null rect", [](HDC dc, SIZE*, RECT*) { return DrawTextW(dc, u"a", 1, nullptr, 0) != 0; },
       ERROR_INVALID_PARAMETER},
      {"SetBkMode 3", [](HDC dc, SIZE*, RECT*) { return SetBkMode(dc, 3) != 0; }, ERROR_INVALID_PARAMETER},
      {"SelectObject on a brush", [](HDC, SIZE*, RECT*) {
         HBRUSH b = CreateSolidBrush(0);
         bool ok = SelectObject((HDC)b, GetStockObject(SYSTEM_FONT)) != nullptr;
         DeleteObject(b);
         return ok;
       },
       ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call(page.dc, &size, &r)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_TRUE(TextOutW(page.dc, 0, 0, u"", 0));
  EXPECT_EQ(SetBkMode(page.dc, OPAQUE), TRANSPARENT);
  EXPECT_EQ(GetBkMode(page.dc), OPAQUE);
}

// The outside renderers' road into a bitmap: a cairo context in device pixels
// whose drawing is written back, untouched pixels exactly as they were.
TEST(GdiText, CairoOnAMemoryDcWritesBackOnlyItsDrawing) {
  Surface s(60, 40, 8, {quad(0xFFFFFF), quad(0xFFFFFF), quad(0x000000)});
  s.fill(1);
  PLATFORM_DC_TARGET target;
  ASSERT_TRUE(Platform_GetDcTarget(s.dc, &target));
  EXPECT_EQ(target.kind, (DWORD)PLATFORM_DC_RASTER);
  EXPECT_EQ(target.width, 60);
  EXPECT_EQ(target.height, 40);
  EXPECT_EQ(target.bitsPerPixel, 8);
  EXPECT_EQ(target.bits, s.bits);
  EXPECT_EQ(target.stride, s.stride);
  EXPECT_FALSE(target.topDown);
  EXPECT_EQ(target.cairo, nullptr);

  RECT bounds = {10, 10, 30, 30};
  auto* cr = static_cast<cairo_t*>(Platform_BeginDcCairo(s.dc, &bounds));
  ASSERT_NE(cr, nullptr);
  // User space is the bitmap's pixels; the drawing is cut to the bounds.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, 0, 0, 60, 20);
  cairo_fill(cr);
  EXPECT_TRUE(Platform_EndDcCairo(s.dc, cr));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      bool drawn = x >= 10 && x < 30 && y >= 10 && y < 20;
      ASSERT_EQ(s.get(x, y), drawn ? 2u : 1u) << x << "," << y;
    }
  // Bounds off the bitmap give a context that draws nowhere.
  RECT away = {100, 100, 120, 120};
  cr = static_cast<cairo_t*>(Platform_BeginDcCairo(s.dc, &away));
  ASSERT_NE(cr, nullptr);
  cairo_paint(cr);
  EXPECT_TRUE(Platform_EndDcCairo(s.dc, cr));
  SetLastError(0);
  EXPECT_FALSE(Platform_EndDcCairo(s.dc, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(Platform_BeginDcCairo((HDC)(uintptr_t)0x999, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

}  // namespace
