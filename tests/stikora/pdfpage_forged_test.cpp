// Page analysis of PDFs that no well-behaved program writes: page boxes of
// absurd size, a pages tree that repeats one page a great many times, a
// missing or looping pages tree, and a file far larger than its document.
// Each gives a clear answer (0 for a document it cannot measure) in bounded
// time and memory.
#include "Pdfpage.h"

#include "Common.h"
#include "Devicepaper.h"
#include "Sizemapping.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

using namespace stikora;

namespace {

// A PDF of the objects (object i + 1 is objects[i]; object 1 is the
// catalogue) with a correct cross-reference table.
std::string RawPdf(const std::vector<std::string>& objects) {
  std::string body = "%PDF-1.4\n", table;
  for (size_t i = 0; i < objects.size(); ++i) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", body.size());
    table += entry;
    body += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::string count = std::to_string(objects.size() + 1);
  return body + "xref\n0 " + count + "\n0000000000 65535 f \n" + table + "trailer\n<< /Size " + count +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(body.size()) + "\n%%EOF\n";
}

// One page with the media box `box` and a black square 10 to 30 points from
// its lower left corner.
std::string OnePage(const std::string& box) {
  return RawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                 "<< /Type /Page /Parent 2 0 R /MediaBox " + box + " /Contents 4 0 R >>",
                 "<< /Length 20 >>\nstream\n0 g 10 10 20 20 re f\nendstream"});
}

class ForgedPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    SizeMappingList.Clear();
    DevicePaperList.Clear();
    AppSettings::AddMargins = 0;
  }
  void TearDown() override { folder_.remove(); }

  vessa::UniStr Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Posix(name), std::ios::binary) << bytes;
    return Path(name);
  }
  std::string Posix(const std::string& name) { return folder_.str() + "/" + name; }
  vessa::UniStr Path(const std::string& name) {
    std::string p = Posix(name);
    return vessa::UniStr(std::u16string(p.begin(), p.end()).c_str());
  }
  // The analysis with every edge trimmed (the costly way), and its time.
  int32_t Analyse(const vessa::UniStr& path, PageInfoArray& pages, double* seconds = nullptr) {
    static const bool all[4] = {true, true, true, true};
    auto start = std::chrono::steady_clock::now();
    int32_t n = AnalysePdfFile(path, pages, all);
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return n;
  }

  support::TempFolder folder_{"pdfpage_forged_test"};
};

// Boxes that are empty, inverted, unreadable or astronomically large: the
// renderer falls back to a letter page for a box it cannot use, and every
// measure that comes out is a finite page with its content on it.
TEST_F(ForgedPdf, AbsurdPageBoxesGiveFiniteMeasures) {
  const char* boxes[] = {
      "[0 0 100 100]",     "[0 0 0 0]",        "[0 0 -100 -100]",       "[100 100 0 0]",
      "[0 0 1e308 1e308]", "[0 0 1e20 10]",    "[0 0 100000000 100000000]", "[0 0 1 0.000001]",
      "[0 0 /a /b]",       "[0 0]",            "7",                     "[0 0 100 100 100 100]",
  };
  auto start = std::chrono::steady_clock::now();
  for (const char* box : boxes) {
    SCOPED_TRACE(box);
    PageInfoArray pages;
    ASSERT_EQ(Analyse(Write("box.pdf", OnePage(box)), pages), 1);
    const PageInfo& p = pages[0];
    EXPECT_TRUE(std::isfinite(p.pageWidth) && std::isfinite(p.pageHeight));
    EXPECT_GT(p.pageWidth, 0);
    EXPECT_GT(p.pageHeight, 0);
    EXPECT_TRUE(0 <= p.x0 && p.x0 <= p.x1 && p.x1 <= p.pageWidth) << p.x0 << " " << p.x1;
    EXPECT_TRUE(0 <= p.y0 && p.y0 <= p.y1 && p.y1 <= p.pageHeight) << p.y0 << " " << p.y1;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// The objects of a document of `count` square pages `side` points wide, each
// drawing one mark 10 to 30 points from the left and from the bottom.
std::vector<std::string> MarkedSquarePages(int count, int side) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Length 20 >>\nstream\n0 g 10 10 20 20 re f\nendstream"};
  std::string kids;
  const std::string box = std::to_string(side);
  for (int i = 0; i < count; ++i) {
    kids += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + box + " " + box + "] /Contents 3 0 R >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
  return objects;
}

// One small file listing a thousand pages of 5 x 5 metres: trimming renders
// each page, and at full scale that would take the window for a minute. The first
// pages keep that scale; the rest are trimmed coarsely (within a pixel of
// their scale), and the whole takes seconds.
TEST_F(ForgedPdf, ThousandsOfHugePagesAreTrimmedInBoundedTime) {
  const int count = 1000;
  const std::vector<std::string> objects = MarkedSquarePages(count, 14400);
  PageInfoArray pages;
  double seconds = 0;
  ASSERT_EQ(Analyse(Write("many.pdf", RawPdf(objects)), pages, &seconds), count);
  EXPECT_LT(seconds, 20.0);
  // The mark: 10 to 30 points from the left and from the bottom.
  const double side = 14400 * 25.4 / 72, left = 10 * 25.4 / 72, right = 30 * 25.4 / 72;
  const double fine = side / std::sqrt((double)kTrimMaxPixels), coarse = side / std::sqrt((double)kTrimLatePixels);
  for (int i : {0, count - 1}) {
    SCOPED_TRACE(i);
    const double pixel = i == 0 ? fine : coarse;
    EXPECT_NEAR(pages[i].x0, left, pixel);
    EXPECT_NEAR(pages[i].x1, right, pixel);
    EXPECT_NEAR(pages[i].y0, side - right, pixel);
    EXPECT_NEAR(pages[i].y1, side - left, pixel);
  }
}

// Pages that fit the full scale never draw on the document's share: a long
// job of large labels keeps its last page's trim as fine as its first.
TEST_F(ForgedPdf, PagesThatFitTheFullScaleKeepItInALongDocument) {
  const int count = 80;  // 80 pages of about 16 million pixels: past the share
  const std::vector<std::string> objects = MarkedSquarePages(count, 1130);
  const double side = 1130 * 25.4 / 72;
  ASSERT_LT(side * side * 100, (double)kTrimMaxPixels);
  ASSERT_GT(side * side * 100 * count, (double)kTrimDocumentPixels);
  PageInfoArray pages;
  double seconds = 0;
  ASSERT_EQ(Analyse(Write("large-labels.pdf", RawPdf(objects)), pages, &seconds), count);
  const double left = 10 * 25.4 / 72, right = 30 * 25.4 / 72;
  for (int i : {0, count - 1}) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(pages[i].x0, left, 0.1);
    EXPECT_NEAR(pages[i].x1, right, 0.1);
    EXPECT_NEAR(pages[i].y0, side - right, 0.1);
    EXPECT_NEAR(pages[i].y1, side - left, 0.1);
  }
}

TEST_F(ForgedPdf, BrokenPageTreesGiveZero) {
  const std::vector<std::vector<std::string>> docs = {
      // no pages tree
      {"<< /Type /Catalog >>"},
      // a pages tree that is its own kid
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"},
      // two trees that hold each other
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"},
      // a count far beyond the kids
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2147483647 >>",
       "<< /Type /Pages /Parent 2 0 R /Kids [] /Count 2147483647 >>"},
  };
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < docs.size(); ++i) {
    PageInfoArray pages;
    EXPECT_EQ(Analyse(Write("tree.pdf", RawPdf(docs[i])), pages), 0) << i;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A file of gigabytes costs nothing to make when it is sparse; it was read
// into memory whole and then searched byte by byte for its objects.
TEST_F(ForgedPdf, AFileOfGigabytesIsRefusedAtOnce) {
  std::string path = Posix("sparse.pdf");
  std::ofstream(path, std::ios::binary) << OnePage("[0 0 100 100]");
  ASSERT_EQ(truncate(path.c_str(), (off_t)2 << 30), 0);
  PageInfoArray pages;
  double seconds = 0;
  EXPECT_EQ(Analyse(Path("sparse.pdf"), pages, &seconds), 0);
  EXPECT_LT(seconds, 2.0);
}

}  // namespace
