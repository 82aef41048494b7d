// Page analysis of queue files (sizes, trimming of white margins, the label
// size from the size mapping table or the nearest device paper) and the
// PDFPage document that the print engine and the preview draw from.
#include "Pdfpage.h"

#include "Common.h"
#include "Devicepaper.h"
#include "Sizemapping.h"
#include "platform/pdf_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stikora;

namespace fs = std::filesystem;
using pdftest::Page;

namespace {

constexpr double kPtEps = 1e-4;  // the fixtures write points with 6 decimals

class PdfPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    dir_ = folder_.str();
    SizeMappingList.Clear();
    DevicePaperList.Clear();
    AppSettings::AddMargins = 0;
  }
  void TearDown() override {
    SizeMappingList.Clear();
    DevicePaperList.Clear();
    folder_.remove();
  }

  vessa::UniStr Write(const std::string& name, const std::string& bytes) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return Path(name);
  }
  vessa::UniStr Path(const std::string& name) {
    std::string p = dir_ + "/" + name;
    return vessa::UniStr(std::u16string(p.begin(), p.end()).c_str());
  }
  static void AddPaper(const char16_t* name, double width, double length) {
    int32_t i = DevicePaperList.vessa::ArrayT<DevicePaper>::Add();
    ASSERT_GE(i, 0);
    DevicePaperList[i].name = name;
    DevicePaperList[i].width = width;
    DevicePaperList[i].length = length;
  }
  static std::u16string Text(const vessa::UniStr& s) { return s.IsEmpty() ? u"" : std::u16string(s.CStr()); }

  support::TempFolder folder_{"pdfpage_test"};
  std::string dir_;
};

const bool kNoTrim[4] = {false, false, false, false};
const bool kTrimAll[4] = {true, true, true, true};

TEST_F(PdfPageTest, MeasuresPagesInMillimetres) {
  Page turned = Page::Mm(100, 50);
  turned.rotate = 90;
  vessa::UniStr path =
      Write("sizes.pdf", pdftest::Make({Page::Mm(100, 50), Page::Mm(62, 29), Page::Mm(210, 297), turned}));
  PageInfoArray pages;
  ASSERT_EQ(AnalysePdfFile(path, pages, kNoTrim), 4);
  ASSERT_EQ(pages.Count(), 4);
  const double sizes[][2] = {{100, 50}, {62, 29}, {210, 297}, {50, 100}};
  for (int i = 0; i < 4; ++i) {
    const PageInfo& p = pages[i];
    EXPECT_NEAR(p.pageWidth, sizes[i][0], kPtEps) << i;
    EXPECT_NEAR(p.pageHeight, sizes[i][1], kPtEps) << i;
    // Untrimmed, the content is the page.
    EXPECT_EQ(p.x0, 0);
    EXPECT_EQ(p.y0, 0);
    EXPECT_EQ(p.x1, p.pageWidth);
    EXPECT_EQ(p.y1, p.pageHeight);
    // No size mapping and no device papers: no label size.
    EXPECT_EQ(p.labelWidth, 0);
    EXPECT_EQ(p.labelHeight, 0);
    EXPECT_EQ(Text(p.labelName), u"");
  }
}

TEST_F(PdfPageTest, LabelSizeFromTheMappingElseTheNearestPaper) {
  SizeMappingList.Add(50, 100, 1, 52, 104);
  SizeMappingList.Add(60, 60, 1, 50, 70);
  AddPaper(u"Small", 40, 60);
  AddPaper(u"Wide", 54, 124);
  AppSettings::AddMargins = 2;
  std::vector<Page> contents = {Page::Mm(100, 50), Page::Mm(50, 100), Page::Mm(60, 60), Page::Mm(120, 50),
                                Page::Mm(36, 56)};
  vessa::UniStr path = Write("labels.pdf", pdftest::Make(contents));
  struct Expect {
    const char16_t* name;
    double width, height;
  } expect[] = {
      {u"52.0 x 104.0", 104, 52},  // mapped; wider than high, so the sides swap
      {u"52.0 x 104.0", 52, 104},
      {u"50.0 x 70.0", 50, 70},    // square: no swap
      {u"Wide", 124, 54},          // 124 x 54 with the margins: nearest paper, swapped
      {u"Small", 40, 60},          // 40 x 60 with the margins
  };
  PageInfoArray pages;
  ASSERT_EQ(AnalysePdfFile(path, pages, kNoTrim), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Text(pages[i].labelName), expect[i].name) << i;
    EXPECT_EQ(pages[i].labelWidth, expect[i].width) << i;
    EXPECT_EQ(pages[i].labelHeight, expect[i].height) << i;
  }

  // Elements left by an earlier call are reused and overwritten: with the
  // table and the papers gone the same array ends with no label size.
  SizeMappingList.Clear();
  DevicePaperList.Clear();
  vessa::UniStr one = Write("one.pdf", pdftest::Make({Page::Mm(100, 50)}));
  ASSERT_EQ(AnalysePdfFile(one, pages, kNoTrim), 1);
  ASSERT_EQ(pages.Count(), 1);
  EXPECT_EQ(Text(pages[0].labelName), u"");
  EXPECT_EQ(pages[0].labelWidth, 0);
}

// Marks on the 0.1 mm grid render to whole pixels at 10 px/mm: the edges
// land exactly, the right and bottom ones one past the last dark pixel.
TEST_F(PdfPageTest, TrimsTheChosenEdges) {
  Page p = Page::Mm(100, 80);
  p.RectMm(12.5, 12.5, 57.5, 27.5);  // columns 125..699, rows 125..399
  p.RectMm(80, 60, 10, 10, 0.97);    // light grey (247): not dark
  p.RectMm(3, 70, 1, 1, 0.95);       // grey 242: dark, in the lower left
  vessa::UniStr path = Write("trim.pdf", pdftest::Make({p}));
  struct Case {
    bool edges[4];
    double x0, y0, x1, y1;
  } cases[] = {
      {{false, true, false, false}, 0, 12.5, 100, 80},
      {{false, false, true, false}, 0, 0, 70.0, 80},
      {{true, false, false, false}, 3.0, 0, 100, 80},
      {{false, false, false, true}, 0, 0, 100, 71.0},
      {{true, true, true, true}, 3.0, 12.5, 70.0, 71.0},
  };
  for (const Case& c : cases) {
    PageInfoArray pages;
    ASSERT_EQ(AnalysePdfFile(path, pages, c.edges), 1);
    const PageInfo& info = pages[0];
    EXPECT_NEAR(info.x0, c.x0, 1e-9) << c.edges[0] << c.edges[1] << c.edges[2] << c.edges[3];
    EXPECT_NEAR(info.y0, c.y0, 1e-9) << c.edges[0] << c.edges[1] << c.edges[2] << c.edges[3];
    EXPECT_NEAR(info.x1, c.x1, 1e-9) << c.edges[0] << c.edges[1] << c.edges[2] << c.edges[3];
    EXPECT_NEAR(info.y1, c.y1, 1e-9) << c.edges[0] << c.edges[1] << c.edges[2] << c.edges[3];
  }
}

// An edge that is not trimmed lies at the page border cut down to whole
// tenths of a millimetre; a trimmed blank page has no content. This page is
// squeezed into 623 x 290 pixels, so its mark at 10 mm starts in pixel 99.
TEST_F(PdfPageTest, UntrimmedEdgesAndBlankPages) {
  Page p = Page::Mm(62.37, 29.05);
  p.RectMm(10, 10, 5, 5);
  vessa::UniStr path = Write("edges.pdf", pdftest::Make({p, Page::Mm(100, 50)}));
  const bool topOnly[4] = {false, true, false, false};
  PageInfoArray pages;
  ASSERT_EQ(AnalysePdfFile(path, pages, topOnly), 2);
  EXPECT_NEAR(pages[0].pageWidth, 62.37, kPtEps);
  EXPECT_NEAR(pages[0].x1, 62.3, 1e-9);
  EXPECT_NEAR(pages[0].y0, 9.9, 1e-9);
  EXPECT_NEAR(pages[0].y1, 29.0, 1e-9);
  // Blank, top trimmed: no rows at all, the full width.
  EXPECT_EQ(pages[1].y0, 0);
  EXPECT_EQ(pages[1].y1, 0);
  EXPECT_NEAR(pages[1].x1, 100, 1e-9);

  ASSERT_EQ(AnalysePdfFile(path, pages, kTrimAll), 2);
  EXPECT_NEAR(pages[0].x0, 9.9, 1e-9);
  EXPECT_NEAR(pages[0].x1, 15, 1e-9);
  EXPECT_NEAR(pages[0].y1, 15, 1e-9);
  for (double v : {pages[1].x0, pages[1].y0, pages[1].x1, pages[1].y1}) EXPECT_EQ(v, 0);
}

// Points become millimetres as pt x 25.4 / 72, in that order: a page of
// 2.5 x 5 inches (180 x 360 points) is exactly 63.5 x 127 mm, and its
// untrimmed edges keep their last tenth of a millimetre (multiplying by a
// rounded 25.4 / 72 would make it 634 pixels wide).
TEST_F(PdfPageTest, InchSizedPagesKeepTheirLastTenth) {
  Page p;
  p.width = 180;
  p.height = 360;
  p.RectPt(36, 36, 36, 36);  // from 12.7 mm
  vessa::UniStr path = Write("inches.pdf", pdftest::Make({p}));
  PageInfoArray pages;
  ASSERT_EQ(AnalysePdfFile(path, pages, kNoTrim), 1);
  EXPECT_EQ(pages[0].pageWidth, 63.5);
  EXPECT_EQ(pages[0].pageHeight, 127.0);
  const bool topOnly[4] = {false, true, false, false};
  ASSERT_EQ(AnalysePdfFile(path, pages, topOnly), 1);
  EXPECT_NEAR(pages[0].x1, 63.5, 1e-9);
  EXPECT_NEAR(pages[0].y1, 127.0, 1e-9);
  EXPECT_NEAR(pages[0].y0, 12.7, 1e-9);

  PDFPage doc;
  doc.OpenPage(path, 0);
  EXPECT_EQ(doc.pageWidthMm, 63.5);
  EXPECT_EQ(doc.pageHeightMm, 127.0);
}

TEST_F(PdfPageTest, UnreadableDocumentsGiveZero) {
  Page broken;
  broken.broken = true;
  PageInfoArray pages;
  vessa::UniStr third = Write("third.pdf", pdftest::Make({Page::Mm(50, 50), Page::Mm(50, 50), broken}));
  EXPECT_EQ(AnalysePdfFile(third, pages, kNoTrim), 0);
  EXPECT_EQ(AnalysePdfFile(third, pages, kTrimAll), 0);
  EXPECT_EQ(AnalysePdfFile(Path("missing.pdf"), pages, kNoTrim), 0);
  EXPECT_EQ(AnalysePdfFile(Write("garbage.pdf", "%PDF-1.4\nnot really\n"), pages, kNoTrim), 0);
  EXPECT_EQ(AnalysePdfFile(Write("empty.pdf", ""), pages, kNoTrim), 0);
  EXPECT_EQ(AnalysePdfFile(Write("nopages.pdf", pdftest::Make({})), pages, kNoTrim), 0);
}

// A page far too large for 10 px/mm is trimmed at a coarser scale (within a
// pixel of that scale) instead of needing gigabytes; a long page after a wide
// one does not grow the bitmap to both extents at once.
TEST_F(PdfPageTest, HugePagesAreTrimmedAtACoarserScale) {
  Page huge = Page::Mm(5000, 2000);
  huge.RectMm(1000, 500, 1000, 500);
  Page wide = Page::Mm(1500, 100);
  wide.RectMm(1200, 20, 100, 50);
  Page tall = Page::Mm(100, 1500);
  tall.RectMm(20, 1200, 50, 100);
  vessa::UniStr path = Write("huge.pdf", pdftest::Make({huge, wide, tall}));
  auto start = std::chrono::steady_clock::now();
  PageInfoArray pages;
  ASSERT_EQ(AnalysePdfFile(path, pages, kTrimAll), 3);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0);
  // 5000 x 2000 mm at 10 px/mm would be 10^9 pixels; the cap gives about
  // 1.3 px/mm, so each edge is within a pixel of that scale.
  double pixel = std::sqrt(5000.0 * 2000.0 / (double)kTrimMaxPixels);
  EXPECT_NEAR(pages[0].x0, 1000, pixel);
  EXPECT_NEAR(pages[0].y0, 500, pixel);
  EXPECT_NEAR(pages[0].x1, 2000, pixel);
  EXPECT_NEAR(pages[0].y1, 1000, pixel);
  // 1500 x 100 mm fits the cap at 10 px/mm: exact.
  EXPECT_NEAR(pages[1].x0, 1200, 1e-6);
  EXPECT_NEAR(pages[1].x1, 1300, 1e-6);
  EXPECT_NEAR(pages[1].y0, 20, 1e-6);
  EXPECT_NEAR(pages[1].y1, 70, 1e-6);
  EXPECT_NEAR(pages[2].x0, 20, 1e-6);
  EXPECT_NEAR(pages[2].y0, 1200, 1e-6);
  EXPECT_NEAR(pages[2].y1, 1300, 1e-6);
}

TEST_F(PdfPageTest, DocumentOpensSelectsAndDraws) {
  Page p = Page::Mm(30, 20);
  p.RectMm(0, 0, 10, 5);  // top-left mark
  vessa::UniStr first = Write("doc.pdf", pdftest::Make({p, Page::Mm(62, 29)}));
  PDFPage doc;
  EXPECT_EQ(doc.currentPage, -1);
  EXPECT_EQ(doc.document, nullptr);
  doc.OpenPage(first, 1);
  EXPECT_EQ(doc.currentPage, 1);
  EXPECT_NEAR(doc.pageWidthMm, 62, kPtEps);
  EXPECT_NEAR(doc.pageHeightMm, 29, kPtEps);
  doc.SelectPage(0);
  EXPECT_NEAR(doc.pageWidthMm, 30, kPtEps);
  EXPECT_NEAR(doc.pageHeightMm, 20, kPtEps);

  // Rotation code 1 (a quarter turn to the left) with printing: the top-left
  // mark lands in the bottom-left corner of the turned 20 x 30 page.
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 20, 30, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const int stride = (20 * 3 + 3) & ~3;
  std::memset(bits, 0xFF, (size_t)stride * 30);
  auto dark = [&](int x, int y) { return static_cast<uint8_t*>(bits)[(29 - y) * stride + 3 * x + 1] < 128; };
  EXPECT_GE(doc.Draw(dc, {0, 0, 20, 30}, {0, 0, 20, 30}, 1, true), 0);
  EXPECT_TRUE(dark(2, 28));   // mark: 5 wide, 10 high at the bottom left
  EXPECT_TRUE(dark(4, 20));
  EXPECT_FALSE(dark(6, 28));
  EXPECT_FALSE(dark(2, 18));
  EXPECT_FALSE(dark(2, 2));

  // Every open reads the file anew.
  Write("doc.pdf", pdftest::Make({Page::Mm(40, 40)}));
  doc.OpenPage(first, 0);
  EXPECT_NEAR(doc.pageWidthMm, 40, kPtEps);

  doc.Close();
  EXPECT_EQ(doc.document, nullptr);
  EXPECT_EQ(doc.currentPage, -1);
  EXPECT_EQ(doc.pageWidthMm, 0);
  // Drawing without a document reports a failure and touches nothing.
  std::memset(bits, 0xFF, (size_t)stride * 30);
  EXPECT_LT(doc.Draw(dc, {0, 0, 20, 30}, {0, 0, 20, 30}, 0, false), 0);
  EXPECT_FALSE(dark(2, 28));
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(PdfPageTest, OpenRaisesForFilesThatAreNoPdf) {
  PDFPage doc;
  doc.Open(Write("good.pdf", pdftest::Make({Page::Mm(10, 10)})));
  for (const vessa::UniStr& path : {Path("missing.pdf"), Write("bad.pdf", "no pdf"), Write("empty.pdf", "")}) {
    try {
      doc.Open(path);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("PDF 파일을 읽을 수 없습니다. (PDFPage::OpenDoc)"));
    }
    // The old document is gone and no half-open one is left.
    EXPECT_EQ(doc.document, nullptr);
    EXPECT_EQ(doc.currentPage, -1);
  }
}

// The print engine opens a row's file again by its name, and anything may
// stand there by then: a pipe must not hold the run (opening one to read
// waits for a writer), while a link to a document beside it still opens.
TEST_F(PdfPageTest, OpenReadsOnlyARegularFile) {
  Write("good.pdf", pdftest::Make({Page::Mm(10, 20)}));
  fs::create_symlink("good.pdf", dir_ + "/link.label");
  ASSERT_EQ(mkfifo((dir_ + "/pipe.label").c_str(), 0600), 0);
  // A run held by the pipe is let go after a while, so that the test ends.
  std::atomic<bool> done{false};
  std::thread release([&] {
    for (int i = 0; i < 200 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i < 100) continue;
      int fd = ::open((dir_ + "/pipe.label").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  });
  PDFPage doc;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(doc.Open(Path("pipe.label")), Exception);
  auto elapsed = std::chrono::steady_clock::now() - start;
  done = true;
  release.join();
  EXPECT_LT(elapsed, std::chrono::seconds(2));
  EXPECT_EQ(doc.document, nullptr);

  doc.OpenPage(Path("link.label"), 0);
  EXPECT_NE(doc.document, nullptr);
  EXPECT_NEAR(doc.pageHeightMm, 20, 0.01);
}

}  // namespace
