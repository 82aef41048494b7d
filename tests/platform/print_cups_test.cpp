// The CUPS road, against a private cupsd this suite starts itself: its own
// configuration and spool folders, a Unix socket as its only listener, and
// one queue "Label" whose device is a small backend that keeps every document
// it receives beside what the job asked for. Skipped, with the reason, when
// cupsd cannot be started here.
#include "platform/print.h"

#include "platform/errors.h"
#include "platform/gdi.h"

#include "cups_server.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <poppler.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using cups_harness::CupsServer;
using support::readFile;
using support::writeFile;

std::u16string U(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

CupsServer* g_server = nullptr;
std::string g_skip;

class PrintCups : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_server = new CupsServer();
    if (!g_server->start(g_skip)) {
      g_server->stop();
      delete g_server;
      g_server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (g_server) g_server->stop();
    delete g_server;
    g_server = nullptr;
  }
  void SetUp() override {
    if (!g_server) GTEST_SKIP() << "no private cupsd: " << g_skip;
    setenv("CUPS_SERVER", g_server->socketPath.c_str(), 1);
    setenv("HOME", (g_server->dir + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_server->dir + "/data").c_str(), 1);
    unsetenv("VESSA_PRINTERS");
    unsetenv("LPDEST");
    unsetenv("PRINTER");
  }

  std::vector<BYTE> devModeOf(const char16_t* name) {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(name), &h, nullptr));
    LONG size = DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), nullptr, nullptr, 0);
    std::vector<BYTE> dm(size_t(size > 0 ? size : 0));
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), reinterpret_cast<DEVMODEW*>(dm.data()),
                                  nullptr, DM_OUT_BUFFER),
              IDOK);
    ClosePrinter(h);
    return dm;
  }

  WORD paperId(const char16_t* name, const std::u16string& paper, POINT* size = nullptr) {
    int n = DeviceCapabilitiesW(name, nullptr, DC_PAPERS, nullptr, nullptr);
    EXPECT_GT(n, 0);
    if (n <= 0) return 0;
    std::vector<WORD> ids(static_cast<size_t>(n));
    std::vector<POINT> sizes(static_cast<size_t>(n));
    std::vector<WCHAR> names(static_cast<size_t>(n) * 64);
    DeviceCapabilitiesW(name, nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()), nullptr);
    DeviceCapabilitiesW(name, nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), nullptr);
    DeviceCapabilitiesW(name, nullptr, DC_PAPERNAMES, names.data(), nullptr);
    for (int i = 0; i < n; ++i)
      if (U(names.data() + i * 64) == paper) {
        if (size) *size = sizes[size_t(i)];
        return ids[size_t(i)];
      }
    return 0;
  }
};

DEVMODEW* DM(std::vector<BYTE>& b) { return reinterpret_cast<DEVMODEW*>(b.data()); }

TEST_F(PrintCups, QueueListsBesideStorePrintersWithItsPapers) {
  DWORD needed = 0, count = 0;
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count));
  std::vector<uint64_t> buf((needed + 7) / 8);
  ASSERT_TRUE(EnumPrintersW(6, nullptr, 2, reinterpret_cast<BYTE*>(buf.data()), needed, &needed, &count));
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  bool found = false;
  for (DWORD i = 0; i < count; ++i)
    if (U(info[i].pPrinterName) == u"Label") {
      found = true;
      EXPECT_EQ(U(info[i].pDriverName), u"Test Label/Keeper 1");
      ASSERT_NE(info[i].pDevMode, nullptr);
      EXPECT_EQ(info[i].pDevMode->dmPaperSize, DMPAPER_A4);  // the queue's default media
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(count, 3u);  // with the store's file and virtual printers

  POINT a4{}, label{};
  EXPECT_EQ(paperId(u"Label", u"A4", &a4), DMPAPER_A4);
  EXPECT_EQ(a4.x, 2100);
  EXPECT_EQ(a4.y, 2970);
  EXPECT_EQ(paperId(u"Label", u"Letter"), DMPAPER_LETTER);
  // The queue's own size gets a stored id above the standard ones.
  WORD labelId = 0;
  int n = DeviceCapabilitiesW(u"Label", nullptr, DC_PAPERS, nullptr, nullptr);
  std::vector<WORD> ids(static_cast<size_t>(n));
  std::vector<POINT> sizes(static_cast<size_t>(n));
  DeviceCapabilitiesW(u"Label", nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()), nullptr);
  DeviceCapabilitiesW(u"Label", nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), nullptr);
  for (int i = 0; i < n; ++i)
    if (ids[size_t(i)] > DMPAPER_USER) labelId = ids[size_t(i)], label = sizes[size_t(i)];
  EXPECT_GT(labelId, DMPAPER_USER);
  EXPECT_NEAR(label.x, 621, 1);
  EXPECT_NEAR(label.y, 998, 1);
  EXPECT_EQ(DeviceCapabilitiesW(u"Label", nullptr, DC_PAPERS, nullptr, nullptr), n);  // the same list again

  PLATFORM_PAGE_SETUP setup;
  ASSERT_TRUE(Platform_GetPageSetup(u"Label", nullptr, &setup));
  EXPECT_EQ(setup.width, 21000);
  EXPECT_NEAR(setup.marginLeft, 635, 1);
  EXPECT_NEAR(setup.marginBottom, 1270, 1);
  EXPECT_STREQ(setup.media, "iso_a4_210x297mm");
}

TEST_F(PrintCups, DocumentGoesOutWithCopiesMediaAndNoScaling) {
  std::string pdf = g_server->dir + "/in.pdf";
  writeFile(pdf, "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>"
                 "endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
  std::vector<BYTE> dm = devModeOf(u"Label");
  DM(dm)->dmFields = DM_COPIES | DM_COLLATE | DM_PAPERSIZE | DM_PRINTQUALITY;
  DM(dm)->dmCopies = 2;
  DM(dm)->dmCollate = 1;
  DM(dm)->dmPaperSize = DMPAPER_LETTER;
  DM(dm)->dmPrintQuality = 600;
  DWORD id = Platform_PrintDocumentFile(u"Label", pdf.c_str(), DM(dm), u"Label Job");
  ASSERT_GT(id, 0u) << GetLastError();
  std::string txt = g_server->dir + "/out/job-" + std::to_string(id) + ".txt";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!fs::exists(txt) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(txt)) << readFile(g_server->dir + "/log/error_log");
  std::string asked = readFile(txt);
  EXPECT_NE(asked.find("copies=2\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("print-scaling=none"), std::string::npos) << asked;
  EXPECT_NE(asked.find("media=na_letter_8.5x11in"), std::string::npos) << asked;
  EXPECT_NE(asked.find("multiple-document-handling=separate-documents-collated-copies"), std::string::npos) << asked;
  EXPECT_NE(asked.find("title=Label Job"), std::string::npos) << asked;
  EXPECT_EQ(readFile(g_server->dir + "/out/job-" + std::to_string(id) + ".pdf"), readFile(pdf));
}

// The whole road of a printed page: a printer DC on the queue, its page the
// device mode's paper with the queue's margins as the printable area, the
// finished PDF submitted with the job's copies and media and no scaling.
TEST_F(PrintCups, PrinterDcPageGoesOutFromThePrintableCorner) {
  std::vector<BYTE> dm = devModeOf(u"Label");
  DM(dm)->dmFields |= DM_PAPERSIZE | DM_PRINTQUALITY | DM_YRESOLUTION | DM_COPIES;
  DM(dm)->dmPaperSize = DMPAPER_LETTER;
  DM(dm)->dmPrintQuality = 300;
  DM(dm)->dmYResolution = 300;
  DM(dm)->dmCopies = 3;
  HDC dc = CreateDCW(u"WINSPOOL", u"Label", nullptr, DM(dm));
  ASSERT_NE(dc, nullptr) << GetLastError();
  // US Letter at 300 dpi; the queue keeps 18 pt left and right, 36 pt top and bottom.
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 300);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 2550);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), 3300);
  EXPECT_NEAR(GetDeviceCaps(dc, PHYSICALOFFSETX), 75, 1);
  EXPECT_NEAR(GetDeviceCaps(dc, PHYSICALOFFSETY), 150, 1);
  EXPECT_NEAR(GetDeviceCaps(dc, HORZRES), 2550 - 2 * 75, 2);
  EXPECT_NEAR(GetDeviceCaps(dc, VERTRES), 3300 - 2 * 150, 2);

  DOCINFOW di = {};
  di.cbSize = sizeof di;
  di.lpszDocName = u"Label Page";
  ASSERT_GT(StartDocW(dc, &di), 0) << GetLastError();
  ASSERT_GT(StartPage(dc), 0);
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  RECT box = {0, 0, 300, 150};  // one inch by half an inch at the printable corner
  EXPECT_TRUE(FillRect(dc, &box, black));
  DeleteObject(black);
  ASSERT_GT(EndPage(dc), 0);
  int job = EndDoc(dc);
  DeleteDC(dc);
  ASSERT_GT(job, 0) << GetLastError();

  std::string kept = g_server->dir + "/out/job-" + std::to_string(job);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!fs::exists(kept + ".txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(kept + ".txt")) << readFile(g_server->dir + "/log/error_log");
  std::string asked = readFile(kept + ".txt");
  EXPECT_NE(asked.find("copies=3\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("print-scaling=none"), std::string::npos) << asked;
  EXPECT_NE(asked.find("media=na_letter_8.5x11in"), std::string::npos) << asked;
  EXPECT_NE(asked.find("title=Label Page"), std::string::npos) << asked;

  // One page of the paper's size (the queue makes the copies), the box where the DC drew it.
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri((kept + ".pdf").c_str(), nullptr, nullptr);
  PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, &error);
  g_free(uri);
  if (error) g_error_free(error);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(poppler_document_get_n_pages(doc), 1);
  PopplerPage* page = poppler_document_get_page(doc, 0);
  double w = 0, h = 0;
  poppler_page_get_size(page, &w, &h);
  EXPECT_NEAR(w, 612, 0.5);
  EXPECT_NEAR(h, 792, 0.5);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 612, 792);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  poppler_page_render_for_printing(page, cr);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  auto at = [&](int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFFu;
  };
  EXPECT_EQ(at(18 + 36, 36 + 18), 0u);               // inside the box, one inch by half from the corner
  EXPECT_EQ(at(18 + 70, 36 + 34), 0u);
  EXPECT_EQ(at(10, 10), 0xFFFFFFu);                  // the margin stays white
  EXPECT_EQ(at(18 + 36, 30), 0xFFFFFFu);
  EXPECT_EQ(at(18 + 76, 36 + 18), 0xFFFFFFu);        // right of the box
  cairo_surface_destroy(image);
  g_object_unref(page);
  g_object_unref(doc);
}

TEST_F(PrintCups, WaitingJobsListAndTheQueueIsNotOursToChange) {
  ASSERT_EQ(g_server->run("cupsdisable Label"), 0);
  std::string pdf = g_server->dir + "/wait.pdf";
  writeFile(pdf, "%PDF-1.4\n%%EOF\n");
  ASSERT_GT(Platform_PrintDocumentFile(u"Label", pdf.c_str(), nullptr, u"Waiting One"), 0u);
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Label"), &h, &all));
  DWORD needed = 0, count = 0;
  EXPECT_FALSE(EnumJobsW(h, 0, 1, 1, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<uint64_t> buf((needed + 7) / 8);
  ASSERT_TRUE(EnumJobsW(h, 0, 1, 1, reinterpret_cast<BYTE*>(buf.data()), needed, &needed, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(U(reinterpret_cast<JOB_INFO_1W*>(buf.data())->pDocument), u"Waiting One");
  g_server->run("cancel -a Label");
  g_server->run("cupsenable Label");

  // Renames and deletes touch only our own printers; device modes are kept on our side.
  std::vector<BYTE> l2(4096);
  ASSERT_TRUE(GetPrinterW(h, 2, l2.data(), DWORD(l2.size()), &needed));
  reinterpret_cast<PRINTER_INFO_2W*>(l2.data())->pPrinterName = const_cast<LPWSTR>(u"Renamed");
  EXPECT_FALSE(SetPrinterW(h, 2, l2.data(), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeletePrinter(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  std::vector<BYTE> dm = devModeOf(u"Label");
  DM(dm)->dmOrientation = DMORIENT_LANDSCAPE;
  PRINTER_INFO_9W user{DM(dm)};
  ASSERT_TRUE(SetPrinterW(h, 9, reinterpret_cast<BYTE*>(&user), 0));
  EXPECT_EQ(DM(dm = devModeOf(u"Label"))->dmOrientation, DMORIENT_LANDSCAPE);
  ClosePrinter(h);
}

TEST_F(PrintCups, CupsDefaultIsTheSystemDefault) {
  ASSERT_EQ(g_server->run("lpadmin -d Label"), 0);
  WCHAR name[255];
  DWORD size = 255;
  ASSERT_TRUE(GetDefaultPrinterW(name, &size));
  EXPECT_EQ(U(name), u"Label");
}

}  // namespace
