// The PDF page renderer: documents from files and memory, page sizes with
// /Rotate, and drawing into DIB sections (turns, scaling, clipping, off-device
// page rectangles, the printing mode) and into a printer's PDF page.
#include "platform/pdfview.h"

#include "gdi/gdi_fixture.h"
#include "pdf_fixture.h"
#include "platform/file.h"
#include "platform/print.h"

#include "support/file_io.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using gditest::Surface;
using pdftest::Page;

namespace {

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class TempDir : public support::TempFolder {
 public:
  TempDir() : support::TempFolder("pdfview_test") {}
  std::string File(const std::string& name, const std::string& bytes) const {
    std::string p = at(name);
    support::writeFile(p, bytes);
    return p;
  }
  const std::string& Path() const { return str(); }
};

// One document handle, deleted at the end of the scope. A document opened
// from memory reads the caller's bytes in place for as long as it lives, so
// the handle keeps its own copy of every buffer it was given: callers pass
// temporaries.
struct Doc {
  HPDFVIEW h = nullptr;
  std::deque<std::string> kept;
  Doc() { EXPECT_EQ(PdfView_Create(&h), PDFVIEW_OK); }
  ~Doc() { PdfView_Delete(h); }
  LONG OpenFile(const std::string& path) { return PdfView_OpenFile(h, U16(path).c_str(), nullptr); }
  LONG OpenMemory(const std::string& bytes) {
    return OpenInPlace(kept.emplace_back(bytes));
  }
  // The caller's own bytes, which must outlive the document.
  LONG OpenInPlace(const std::string& bytes) {
    return PdfView_OpenMemory(h, bytes.data(), (DWORD)bytes.size(), nullptr);
  }
  LONG Count() {
    LONG n = -99;
    LONG r = PdfView_GetPageCount(h, &n);
    return r < 0 ? r : n;
  }
  LONG Draw(HDC dc, LONG page, RECT pageRect, RECT clip, LONG flags = 0, LONG mode = 0) {
    PDFVIEW_DRAW d{&pageRect, &clip, flags, mode};
    return PdfView_DrawPage(h, page, dc, &d);
  }
};

bool Dark(uint32_t bgr) {
  return ((bgr & 0xFF) + ((bgr >> 8) & 0xFF) + ((bgr >> 16) & 0xFF)) < 3 * 128;
}

// Every pixel of the surface: dark inside one of `rects`, light elsewhere.
// Returns the first pixel that disagrees, as text; empty when all agree.
std::string Mismatch(const Surface& s, std::initializer_list<RECT> rects) {
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      bool inside = false;
      for (const RECT& r : rects) inside |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      uint32_t v = s.bpp == 16 ? ((s.get(x, y) & 0x1F) << 3) * 0x010101u : s.get(x, y);
      if (Dark(v) != inside) {
        std::ostringstream out;
        out << "pixel " << x << "," << y << " is " << std::hex << s.get(x, y);
        return out.str();
      }
    }
  return "";
}

// A 100 x 50 point page: a 20 x 10 mark in its top-left corner.
Page MarkedPage(int rotate = 0) {
  Page p;
  p.width = 100;
  p.height = 50;
  p.rotate = rotate;
  p.RectPt(0, 0, 20, 10);
  return p;
}

TEST(PdfViewDocument, PageCountAndSizesFollowRotate) {
  std::vector<Page> pages;
  for (int rotate : {0, 90, 180, 270, -90, 450}) {
    pages.push_back(Page::Mm(100, 50));
    pages.back().rotate = rotate;
  }
  std::string pdf = pdftest::Make(pages);
  TempDir dir;
  std::string path = dir.File("sizes.pdf", pdf);
  for (bool fromMemory : {false, true}) {
    Doc doc;
    ASSERT_EQ(fromMemory ? doc.OpenMemory(pdf) : doc.OpenFile(path), PDFVIEW_OK);
    ASSERT_EQ(doc.Count(), 6);
    const bool across[] = {false, true, false, true, true, true};
    for (LONG i = 0; i < 6; ++i) {
      double w = 0, h = 0;
      ASSERT_EQ(PdfView_GetPageSize(doc.h, i, &w, &h), PDFVIEW_OK) << i;
      EXPECT_NEAR(w, across[i] ? pdftest::Pt(50) : pdftest::Pt(100), 1e-4) << i << " memory " << fromMemory;
      EXPECT_NEAR(h, across[i] ? pdftest::Pt(100) : pdftest::Pt(50), 1e-4) << i << " memory " << fromMemory;
    }
  }
}

TEST(PdfViewDocument, FailuresAreNegative) {
  TempDir dir;
  std::string good = pdftest::Make({MarkedPage(), MarkedPage()});
  std::string garbage = dir.File("garbage.pdf", "this is no PDF at all\n");
  std::string empty = dir.File("empty.pdf", "");
  Surface s(4, 4, 32);
  RECT r{0, 0, 4, 4};
  PDFVIEW_DRAW draw{&r, &r, 0, 0};
  double w, h;
  LONG n;

  EXPECT_EQ(PdfView_Create(nullptr), PDFVIEW_E_INVALIDARG);
  EXPECT_EQ(PdfView_OpenFile(nullptr, u"x.pdf", nullptr), PDFVIEW_E_INVALIDARG);
  EXPECT_EQ(PdfView_GetPageCount(nullptr, &n), PDFVIEW_E_INVALIDARG);
  EXPECT_EQ(PdfView_Delete(nullptr), PDFVIEW_OK);

  Doc doc;
  // Nothing opened yet.
  EXPECT_EQ(PdfView_GetPageCount(doc.h, &n), PDFVIEW_E_NODOCUMENT);
  EXPECT_EQ(PdfView_GetPageSize(doc.h, 0, &w, &h), PDFVIEW_E_NODOCUMENT);
  EXPECT_EQ(PdfView_DrawPage(doc.h, 0, s.dc, &draw), PDFVIEW_E_NODOCUMENT);
  // Files and bytes that hold no PDF.
  EXPECT_EQ(doc.OpenFile(dir.Path() + "/missing.pdf"), PDFVIEW_E_OPEN);
  EXPECT_EQ(doc.OpenFile(garbage), PDFVIEW_E_OPEN);
  EXPECT_EQ(doc.OpenFile(empty), PDFVIEW_E_OPEN);
  EXPECT_EQ(doc.OpenFile(dir.Path()), PDFVIEW_E_OPEN);
  EXPECT_EQ(doc.OpenMemory(""), PDFVIEW_E_OPEN);
  EXPECT_EQ(doc.OpenMemory(good.substr(0, 40)), PDFVIEW_E_OPEN);
  EXPECT_EQ(PdfView_OpenMemory(doc.h, nullptr, 10, nullptr), PDFVIEW_E_INVALIDARG);
  // Pages that are not there, and bad arguments on a good document.
  ASSERT_EQ(doc.OpenMemory(good), PDFVIEW_OK);
  EXPECT_EQ(PdfView_GetPageSize(doc.h, -1, &w, &h), PDFVIEW_E_PAGE);
  EXPECT_EQ(PdfView_GetPageSize(doc.h, 2, &w, &h), PDFVIEW_E_PAGE);
  EXPECT_EQ(PdfView_GetPageSize(doc.h, 0, nullptr, &h), PDFVIEW_E_INVALIDARG);
  EXPECT_EQ(PdfView_DrawPage(doc.h, 2, s.dc, &draw), PDFVIEW_E_PAGE);
  EXPECT_EQ(PdfView_DrawPage(doc.h, 0, s.dc, nullptr), PDFVIEW_E_INVALIDARG);
  EXPECT_EQ(PdfView_DrawPage(doc.h, 0, (HDC)(intptr_t)0x7777, &draw), PDFVIEW_E_DC);
  // A failed open leaves the handle empty rather than with the old document.
  EXPECT_EQ(doc.OpenFile(garbage), PDFVIEW_E_OPEN);
  EXPECT_EQ(doc.Count(), PDFVIEW_E_NODOCUMENT);

  // A deleted handle is refused, not followed.
  HPDFVIEW gone = nullptr;
  ASSERT_EQ(PdfView_Create(&gone), PDFVIEW_OK);
  ASSERT_EQ(PdfView_Delete(gone), PDFVIEW_OK);
  EXPECT_EQ(PdfView_GetPageCount(gone, &n), PDFVIEW_E_INVALIDARG);
  EXPECT_EQ(PdfView_Delete(gone), PDFVIEW_E_INVALIDARG);
}

TEST(PdfViewDocument, APageThatCannotBeReadHasNoSize) {
  Page broken;
  broken.broken = true;
  std::string pdf = pdftest::Make({MarkedPage(), MarkedPage(), broken});
  Doc doc;
  ASSERT_EQ(doc.OpenMemory(pdf), PDFVIEW_OK);
  double w, h;
  EXPECT_EQ(PdfView_GetPageSize(doc.h, 1, &w, &h), PDFVIEW_OK);
  ASSERT_EQ(doc.Count(), 3);
  EXPECT_EQ(PdfView_GetPageSize(doc.h, 2, &w, &h), PDFVIEW_E_PAGE);
}

TEST(PdfViewDocument, OpeningAgainReplacesTheDocumentAndReadsTheBytesInPlace) {
  std::string one = pdftest::Make({MarkedPage()});
  std::string three = pdftest::Make({MarkedPage(), MarkedPage(), MarkedPage()});
  Doc doc;
  ASSERT_EQ(doc.OpenMemory(three), PDFVIEW_OK);
  EXPECT_EQ(doc.Count(), 3);
  ASSERT_EQ(doc.OpenMemory(one), PDFVIEW_OK);
  EXPECT_EQ(doc.Count(), 1);
  Surface s(100, 50, 32);
  s.fill(0xFFFFFF);
  EXPECT_EQ(doc.Draw(s.dc, 0, {0, 0, 100, 50}, {0, 0, 100, 50}), PDFVIEW_OK);
  EXPECT_EQ(Mismatch(s, {{0, 0, 20, 10}}), "");

  // The bytes stay the caller's: the document reads them where they are, so
  // a change made after the open (the mark turned white, same length) shows.
  std::string pdf = pdftest::Make({MarkedPage()});
  ASSERT_EQ(doc.OpenInPlace(pdf), PDFVIEW_OK);
  size_t at = pdf.find("0.000000 g");
  ASSERT_NE(at, std::string::npos);
  pdf[at] = '1';
  s.fill(0xFFFFFF);
  EXPECT_EQ(doc.Draw(s.dc, 0, {0, 0, 100, 50}, {0, 0, 100, 50}), PDFVIEW_OK);
  EXPECT_EQ(Mismatch(s, {}), "");
}

// Turns by the flags and by the page's own /Rotate, on bottom-up and top-down
// 24- and 32-bit DIBs and on a 16-bit one (drawn through the GDI canvas).
TEST(PdfViewDraw, TurnsThePageClockwiseByQuarterTurns) {
  struct Case {
    int rotate;
    LONG flags;
    RECT mark;  // where the top-left mark lands
  } cases[] = {
      {0, 0, {0, 0, 20, 10}},     {0, 1, {40, 0, 50, 20}},      {0, 2, {80, 40, 100, 50}},
      {0, 3, {0, 80, 10, 100}},   {90, 0, {40, 0, 50, 20}},     {90, 3, {0, 0, 20, 10}},
      {270, 0, {0, 80, 10, 100}}, {180, 2, {0, 0, 20, 10}},     {0, 0x17, {0, 80, 10, 100}},
  };
  struct Target {
    int bpp;
    bool topDown;
  } targets[] = {{32, false}, {24, false}, {32, true}, {24, true}, {16, false}};
  for (const Case& c : cases) {
    Doc doc;
    ASSERT_EQ(doc.OpenMemory(pdftest::Make({MarkedPage(c.rotate)})), PDFVIEW_OK);
    double w = 0, h = 0;
    ASSERT_EQ(PdfView_GetPageSize(doc.h, 0, &w, &h), PDFVIEW_OK);
    bool across = (c.flags & 1) != 0;
    int width = (int)(across ? h : w), height = (int)(across ? w : h);
    for (const Target& t : targets) {
      Surface s(width, height, t.bpp, {}, t.topDown);
      s.fill(t.bpp == 16 ? 0x7FFF : 0xFFFFFF);
      RECT all{0, 0, width, height};
      EXPECT_EQ(doc.Draw(s.dc, 0, all, all, c.flags, (c.flags & 0x14) ? 1 : 0), PDFVIEW_OK);
      EXPECT_EQ(Mismatch(s, {c.mark}), "") << "rotate " << c.rotate << " flags " << c.flags << " bpp " << t.bpp
                                           << " top-down " << t.topDown;
    }
  }
}

// The page rectangle scales the whole page and may lie partly off the
// device, on either side.
TEST(PdfViewDraw, ScalesThePageIntoARectangleThatMayLeaveTheDevice) {
  Page p = MarkedPage();
  p.RectPt(80, 40, 20, 10);  // a second mark in the bottom-right corner
  Doc doc;
  ASSERT_EQ(doc.OpenMemory(pdftest::Make({p})), PDFVIEW_OK);
  struct Case {
    RECT page;
    std::vector<RECT> marks;
  } cases[] = {
      {{0, 0, 100, 50}, {{0, 0, 20, 10}, {80, 40, 100, 50}}},
      {{-100, -50, 100, 50}, {{60, 30, 100, 50}}},     // twice the size, from the negative side
      {{50, 25, 250, 125}, {{50, 25, 90, 45}}},        // twice the size, past the device
      {{0, 0, 50, 25}, {{0, 0, 10, 5}, {40, 20, 50, 25}}},  // half the size
      {{10, 10, 10, 60}, {}},                           // empty: nothing drawn
  };
  for (const Case& c : cases) {
    Surface s(100, 50, 32);
    s.fill(0xFFFFFF);
    EXPECT_EQ(doc.Draw(s.dc, 0, c.page, {0, 0, 100, 50}), PDFVIEW_OK);
    std::string bad;
    if (c.marks.empty()) bad = Mismatch(s, {});
    else if (c.marks.size() == 1) bad = Mismatch(s, {c.marks[0]});
    else bad = Mismatch(s, {c.marks[0], c.marks[1]});
    EXPECT_EQ(bad, "") << c.page.left << "," << c.page.top << "," << c.page.right << "," << c.page.bottom;
  }
}

// Page rectangles far larger than the device (a preview zoomed far in) show
// the right part of the page; at the ends of the 32-bit range they neither
// overflow nor hang (what lands on the device there is cairo's affair: its
// coordinates end near 2^23 pixels), and a rectangle turned inside out or
// lying far off the device draws nothing.
TEST(PdfViewDraw, HugePageRectanglesStayWithinTheDevice) {
  Page p = MarkedPage();
  p.RectPt(40, 20, 20, 10);  // a mark in the middle
  Doc doc;
  ASSERT_EQ(doc.OpenMemory(pdftest::Make({p})), PDFVIEW_OK);
  const LONG big = 0x7FFFFFFF, small = -0x7FFFFFFF - 1;
  struct Case {
    RECT page;
    int middle;  // 1 dark, 0 light, -1 not checked
  } cases[] = {
      {{-4000000, -2000000, 4000100, 2000050}, 1},  // 80001 times the page: the device sees its middle
      {{-4000000, 0, 4000100, 50}, 1},              // stretched one way only
      {{small, small, big, big}, -1},
      {{small, 0, big, 50}, -1},
      {{big, big, small, small}, 0},  // inside out
      {{big - 10, big - 10, big, big}, 0},
      {{small, small, small + 10, small + 10}, 0},
  };
  for (int flags : {0, 1, 0x17}) {
    for (const Case& c : cases) {
      Surface s(100, 50, 32);
      s.fill(0xFFFFFF);
      LONG r = doc.Draw(s.dc, 0, c.page, {0, 0, 100, 50}, flags, (flags & 0x14) ? 1 : 0);
      EXPECT_GE(r, 0) << c.page.left << "," << c.page.top << " flags " << flags;
      if (c.middle >= 0) {
        EXPECT_EQ(Dark(s.get(50, 25)), c.middle == 1) << c.page.left << "," << c.page.top << " flags " << flags;
      }
    }
  }
}

// The page is composited over what the bitmap holds, inside the clip only;
// what it paints is opaque.
TEST(PdfViewDraw, TouchesOnlyTheClip) {
  Doc doc;
  ASSERT_EQ(doc.OpenMemory(pdftest::Make({MarkedPage()})), PDFVIEW_OK);
  Surface s(100, 50, 32);
  s.fill(0x80FF0000);  // red, half transparent
  EXPECT_EQ(doc.Draw(s.dc, 0, {0, 0, 100, 50}, {10, 5, 60, 30}), PDFVIEW_OK);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      bool mark = x >= 10 && x < 20 && y >= 5 && y < 10;
      ASSERT_EQ(s.get(x, y), mark ? 0xFF000000u : 0x80FF0000u) << x << "," << y;
    }
  // A clip beside the page rectangle, or off the device, draws nothing.
  EXPECT_EQ(doc.Draw(s.dc, 0, {0, 0, 50, 25}, {50, 25, 100, 50}), PDFVIEW_OK);
  EXPECT_EQ(doc.Draw(s.dc, 0, {-200, -100, 0, 0}, {-200, -100, 0, 0}), PDFVIEW_OK);
  EXPECT_EQ(s.get(15, 7), 0xFF000000u);
  EXPECT_EQ(s.get(40, 20), 0x80FF0000u);
}

// An annotation meant for the screen only is left out when printing; one
// with the print flag is drawn both ways.
TEST(PdfViewDraw, PrintingModeDrawsWhatIsMeantForPaper) {
  Page p;
  p.width = 100;
  p.height = 50;
  p.AnnotPt(0, 0, 20, 10, 4);
  p.AnnotPt(80, 40, 20, 10, 0);
  Doc doc;
  ASSERT_EQ(doc.OpenMemory(pdftest::Make({p})), PDFVIEW_OK);
  struct Case {
    LONG flags, mode;
    bool screenOnlyShown;
  } cases[] = {{0, 0, true}, {0x14, 1, false}, {0x10, 0, false}, {0x04, 0, false}, {0, 1, false}};
  for (const Case& c : cases) {
    Surface s(100, 50, 24);
    s.fill(0xFFFFFF);
    EXPECT_EQ(doc.Draw(s.dc, 0, {0, 0, 100, 50}, {0, 0, 100, 50}, c.flags, c.mode), PDFVIEW_OK);
    std::string bad = c.screenOnlyShown ? Mismatch(s, {{0, 0, 20, 10}, {80, 40, 100, 50}})
                                        : Mismatch(s, {{0, 0, 20, 10}});
    EXPECT_EQ(bad, "") << "flags " << c.flags << " mode " << c.mode;
  }
}

// A printer DC gets the page as vector drawing on its PDF page: the printed
// document holds no image, and reads back with the mark in place.
TEST(PdfViewDraw, PrinterPagesStayVector) {
  TempDir dir;
  setenv("VESSA_PRINTERS", (dir.Path() + "/printers").c_str(), 1);
  setenv("CUPS_SERVER", (dir.Path() + "/no-cups.sock").c_str(), 1);
  setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);

  Page p = Page::Mm(100, 50);
  p.RectMm(0, 0, 20, 10);
  Doc doc;
  ASSERT_EQ(doc.OpenMemory(pdftest::Make({p})), PDFVIEW_OK);

  HDC dc = CreateDCW(u"WINSPOOL", PLATFORM_DEFAULT_FILE_PRINTER, nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  int dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  ASSERT_GT(dpiX, 0);
  double offX = GetDeviceCaps(dc, PHYSICALOFFSETX) * 25.4 / dpiX;
  double offY = GetDeviceCaps(dc, PHYSICALOFFSETY) * 25.4 / dpiY;
  // The page lands 100 x 50 mm large, 10 mm from the printable area's corner.
  RECT page{(LONG)(10 * dpiX / 25.4), (LONG)(10 * dpiY / 25.4), (LONG)(110 * dpiX / 25.4),
            (LONG)(60 * dpiY / 25.4)};
  std::u16string output = U16(dir.Path() + "/out.pdf");
  DOCINFOW info{(int)sizeof(DOCINFOW), u"vector", output.c_str(), nullptr, 0};
  ASSERT_GT(StartDocW(dc, &info), 0) << GetLastError();
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_EQ(doc.Draw(dc, 0, page, page, 0x14, 1), PDFVIEW_OK);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);

  std::string printed = support::readFile(dir.Path() + "/out.pdf");
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.find("/Image"), std::string::npos);

  // Read back at 1 px/mm: the mark's corner sits 10 mm in from the printable
  // area, which starts PHYSICALOFFSET pixels inside the paper.
  Doc back;
  ASSERT_EQ(back.OpenMemory(printed), PDFVIEW_OK);
  double w = 0, h = 0;
  ASSERT_EQ(PdfView_GetPageSize(back.h, 0, &w, &h), PDFVIEW_OK);
  int pw = (int)(w * 25.4 / 72 + 0.5), ph = (int)(h * 25.4 / 72 + 0.5);
  Surface s(pw, ph, 32);
  s.fill(0xFFFFFF);
  EXPECT_EQ(back.Draw(s.dc, 0, {0, 0, pw, ph}, {0, 0, pw, ph}), PDFVIEW_OK);
  int x = (int)(offX + 10), y = (int)(offY + 10);
  EXPECT_TRUE(Dark(s.get(x + 10, y + 5)));
  EXPECT_TRUE(Dark(s.get(x + 1, y + 1)));
  EXPECT_TRUE(Dark(s.get(x + 18, y + 8)));
  EXPECT_FALSE(Dark(s.get(x + 22, y + 5)));
  EXPECT_FALSE(Dark(s.get(x + 10, y + 12)));
  EXPECT_FALSE(Dark(s.get(x - 2, y + 5)));
  unsetenv("VESSA_PRINTERS");
  unsetenv("CUPS_SERVER");
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
