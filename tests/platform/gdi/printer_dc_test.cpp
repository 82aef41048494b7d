// Printer DCs end to end: pages drawn on the store's file printer (or into a
// given output file) and read back with poppler: page size, text and where it
// stands, embedded image bands, and the pixels of the rendered page.
#include "text_fixture.h"

#include "platform/file.h"
#include "platform/pdf_fixture.h"
#include "platform/pdf_read.h"
#include "platform/print.h"

#include <cairo.h>
#include <poppler.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace gditest;
namespace fs = std::filesystem;

namespace {

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new PrivateHome);

const char16_t* const kPrinter = PLATFORM_DEFAULT_FILE_PRINTER;

std::vector<uint8_t> makeDevMode(short paper, short orientation, short dpi, short width = 0, short length = 0,
                                 short copies = 1) {
  std::vector<uint8_t> bytes(sizeof(DEVMODEW), 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(bytes.data());
  dm->dmSpecVersion = DM_SPECVERSION;
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PRINTQUALITY | DM_YRESOLUTION | DM_COPIES | DM_COLLATE;
  dm->dmOrientation = orientation;
  dm->dmPaperSize = paper;
  dm->dmPrintQuality = dpi;
  dm->dmYResolution = dpi;
  dm->dmCopies = copies;
  if (paper == DMPAPER_USER) {
    dm->dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
    dm->dmPaperWidth = width;
    dm->dmPaperLength = length;
  }
  return bytes;
}

const DEVMODEW* dmOf(const std::vector<uint8_t>& b) { return reinterpret_cast<const DEVMODEW*>(b.data()); }

// The folder the file printer writes its documents into.
fs::path outputFolder() {
  HANDLE h = nullptr;
  std::u16string name = kPrinter;
  if (!OpenPrinterW(name.data(), &h, nullptr)) return {};
  DWORD needed = 0;
  GetPrinterW(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed);
  fs::path out;
  if (GetPrinterW(h, 2, buf.data(), needed, &needed)) {
    std::string posix;
    if (platform::toPosixPath(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pPortName, posix)) out = posix;
  }
  ClosePrinter(h);
  return out;
}

using Pdf = pdftest::Document;

struct PdfPage {
  PopplerPage* page;
  PdfPage(const Pdf& pdf, int index) : page(poppler_document_get_page(pdf.doc, index)) { EXPECT_NE(page, nullptr); }
  ~PdfPage() {
    if (page) g_object_unref(page);
  }
  std::pair<double, double> size() const {
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    return {w, h};
  }
  std::string text() const {
    gchar* t = poppler_page_get_text(page);
    std::string s = t ? t : "";
    g_free(t);
    return s;
  }
  // The box (points, top-left origin) of the characters of `word` in the text layout.
  bool wordBox(const std::string& word, PopplerRectangle& box) const {
    std::string all = text();
    size_t at = all.find(word);
    if (at == std::string::npos) return false;
    PopplerRectangle* rects = nullptr;
    guint n = 0;
    if (!poppler_page_get_text_layout(page, &rects, &n)) return false;
    // Layout rectangles count characters, the text is UTF-8: count the characters before `at`.
    size_t first = 0;
    for (size_t i = 0; i < at; ++i) first += (all[i] & 0xC0) != 0x80;
    box = {1e9, 1e9, -1e9, -1e9};
    for (size_t i = first; i < first + word.size() && i < n; ++i) {
      box.x1 = std::min(box.x1, rects[i].x1);
      box.y1 = std::min(box.y1, rects[i].y1);
      box.x2 = std::max(box.x2, rects[i].x2);
      box.y2 = std::max(box.y2, rects[i].y2);
    }
    g_free(rects);
    return true;
  }
  // The page rendered at `scale` pixels per point on white, as 0xRRGGBB values.
  std::vector<uint32_t> render(double scale, int& width, int& height) const {
    auto [w, h] = size();
    width = (int)std::ceil(w * scale);
    height = (int)std::ceil(h * scale);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    std::vector<uint32_t> px((size_t)width * height);
    int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) px[(size_t)y * width + x] = reinterpret_cast<uint32_t*>(data + y * stride)[x] & 0xFFFFFF;
    cairo_surface_destroy(s);
    return px;
  }
};

struct PrinterDc {
  HDC dc;
  explicit PrinterDc(const std::vector<uint8_t>& devMode, const char16_t* printer = kPrinter)
      : dc(CreateDCW(u"WINSPOOL", printer, nullptr, devMode.empty() ? nullptr : dmOf(devMode))) {}
  ~PrinterDc() {
    if (dc) DeleteDC(dc);
  }
  int caps(int index) const { return GetDeviceCaps(dc, index); }
};

DOCINFOW docInfo(const char16_t* name, const char16_t* output = nullptr, int size = (int)sizeof(DOCINFOW)) {
  DOCINFOW di = {};
  di.cbSize = size;
  di.lpszDocName = name;
  di.lpszOutput = output;
  return di;
}

fs::path tempFile(const std::string& name) { return PrivateHome::root() / name; }

std::u16string drivePath(const fs::path& p) { return platform::fromPosixPath(p.string()); }

// A 24-bit DIB section in a memory DC: the print engine's band bitmap.
struct Band : Surface {
  Band(int w, int h) : Surface(w, h, 24) {}
};

TEST(PrinterDc, PageGeometryFollowsTheDeviceMode) {
  struct Case {
    const char* what;
    std::vector<uint8_t> devMode;
    int dpiX, dpiY;
    double widthMm, heightMm;
  } cases[] = {
      {"A4 portrait 300", makeDevMode(DMPAPER_A4, DMORIENT_PORTRAIT, 300), 300, 300, 210, 297},
      {"A4 landscape 600", makeDevMode(DMPAPER_A4, DMORIENT_LANDSCAPE, 600), 600, 600, 297, 210},
      {"user 100 x 50 mm", makeDevMode(DMPAPER_USER, DMORIENT_PORTRAIT, 300, 1000, 500), 300, 300, 100, 50},
      {"user size turned", makeDevMode(DMPAPER_USER, DMORIENT_LANDSCAPE, 300, 1000, 500), 300, 300, 50, 100},
  };
  for (const Case& c : cases) {
    PrinterDc p(c.devMode);
    ASSERT_NE(p.dc, nullptr) << c.what << " error " << GetLastError();
    EXPECT_EQ(GetObjectType(p.dc), (DWORD)OBJ_DC);
    EXPECT_EQ(p.caps(TECHNOLOGY), DT_RASPRINTER);
    EXPECT_EQ(p.caps(LOGPIXELSX), c.dpiX) << c.what;
    EXPECT_EQ(p.caps(LOGPIXELSY), c.dpiY) << c.what;
    int w = (int)std::lround(c.widthMm / 25.4 * c.dpiX), h = (int)std::lround(c.heightMm / 25.4 * c.dpiY);
    EXPECT_EQ(p.caps(PHYSICALWIDTH), w) << c.what;
    EXPECT_EQ(p.caps(PHYSICALHEIGHT), h) << c.what;
    // A file printer prints the whole sheet.
    EXPECT_EQ(p.caps(HORZRES), w) << c.what;
    EXPECT_EQ(p.caps(VERTRES), h) << c.what;
    EXPECT_EQ(p.caps(PHYSICALOFFSETX), 0) << c.what;
    EXPECT_EQ(p.caps(PHYSICALOFFSETY), 0) << c.what;

    fs::path out = tempFile(std::string("geometry-") + std::to_string(&c - cases) + ".pdf");
    std::u16string output = drivePath(out);
    DOCINFOW di = docInfo(u"geometry", output.c_str());
    ASSERT_GT(StartDocW(p.dc, &di), 0) << c.what;
    ASSERT_GT(StartPage(p.dc), 0);
    RECT r = {0, 0, 10, 10};
    EXPECT_TRUE(FillRect(p.dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH)));
    ASSERT_GT(EndPage(p.dc), 0);
    ASSERT_GT(EndDoc(p.dc), 0) << c.what;
    Pdf pdf(out);
    ASSERT_EQ(pdf.Pages(), 1) << c.what;
    auto [pw, ph] = PdfPage(pdf, 0).size();
    EXPECT_NEAR(pw, c.widthMm / 25.4 * 72, 0.01) << c.what;
    EXPECT_NEAR(ph, c.heightMm / 25.4 * 72, 0.01) << c.what;
  }
}

// The print engine's road: a document on the file printer with text, a fill and
// an image band; the spooler receives the PDF with the device mode.
TEST(PrinterDc, DocumentReachesTheFilePrinterWithTextAndBands) {
  auto devMode = makeDevMode(DMPAPER_A4, DMORIENT_PORTRAIT, 300, 0, 0, 2);
  PrinterDc p(devMode);
  ASSERT_NE(p.dc, nullptr) << GetLastError();
  const double pt = 72.0 / 300;  // points per device pixel

  // The size the print engine passes: 20 bytes.
  DOCINFOW di = docInfo(u"Round trip.label", nullptr, DOCINFOW_SIZE_32);
  ASSERT_GT(StartDocW(p.dc, &di), 0);
  ASSERT_GT(StartPage(p.dc), 0);

  HFONT font = CreateFontW(-50, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           NONANTIALIASED_QUALITY, DEFAULT_PITCH, u"Arial");
  HGDIOBJ old = SelectObject(p.dc, font);
  SetTextColor(p.dc, RGB(0, 0, 0));
  SetBkMode(p.dc, TRANSPARENT);
  RECT calc = {0, 0, 0, 0};
  int textH = DrawTextW(p.dc, u"Stikora 42", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(textH, calc.bottom);
  EXPECT_GT(calc.right, 200);
  ASSERT_TRUE(TextOutW(p.dc, 300, 400, u"Stikora 42", 10));
  ASSERT_TRUE(TextOutW(p.dc, 300, 700, u"라벨 출력", 5));

  Band band(200, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) band.set(x, y, x < 100 ? 0xFF0000 : 0x0000FF);  // red | blue
  ASSERT_TRUE(StretchBlt(p.dc, 600, 900, 200, 100, band.dc, 0, 0, 200, 100, SRCCOPY));
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  RECT cover = {600, 980, 800, 1000};  // a white band over the image's last rows
  EXPECT_TRUE(FillRect(p.dc, &cover, white));
  DeleteObject(white);
  ASSERT_GT(EndPage(p.dc), 0);
  ASSERT_GT(StartPage(p.dc), 0);
  ASSERT_TRUE(TextOutW(p.dc, 100, 100, u"page 2", 6));
  ASSERT_GT(EndPage(p.dc), 0);
  SelectObject(p.dc, old);
  DeleteObject(font);
  ASSERT_GT(EndDoc(p.dc), 0) << GetLastError();

  // No spool file is left behind.
  EXPECT_TRUE(fs::is_empty(PrivateHome::root() / "tmp"));
  fs::path folder = outputFolder();
  ASSERT_FALSE(folder.empty());
  fs::path file = folder / "Round trip.label.pdf";
  ASSERT_TRUE(fs::exists(file)) << file;
  // Two copies, uncollated: each page twice over (1 1 2 2).
  Pdf pdf(file);
  ASSERT_EQ(pdf.Pages(), 4);
  std::ifstream sidecar(file.string() + ".ini");
  std::stringstream ini;
  ini << sidecar.rdbuf();
  EXPECT_NE(ini.str().find("Copies=2"), std::string::npos) << ini.str();

  PdfPage page(pdf, 0);
  EXPECT_NE(page.text().find("Stikora 42"), std::string::npos) << page.text();
  EXPECT_NE(page.text().find("라벨 출력"), std::string::npos) << page.text();
  EXPECT_NE(PdfPage(pdf, 1).text().find("Stikora"), std::string::npos);
  EXPECT_NE(PdfPage(pdf, 2).text().find("page 2"), std::string::npos);

  PopplerRectangle box;
  ASSERT_TRUE(page.wordBox("Stikora", box));
  // The cell's top-left corner is the reference point; the baseline lies an
  // ascent (0.905 em) below it.
  EXPECT_NEAR(box.x1, 300 * pt, 2);
  EXPECT_GT(box.y1, 400 * pt - 2);
  EXPECT_LT(box.y2, (400 + 50 * 1.12) * pt + 2);
  // "Stikora" is most of "Stikora 42", whose extent DrawTextW measured.
  EXPECT_LT(box.x2, (300 + calc.right) * pt);
  EXPECT_GT(box.x2 - box.x1, calc.right * pt * 0.6);

  // The band is an embedded image at its own resolution, where StretchBlt put it.
  GList* images = poppler_page_get_image_mapping(page.page);
  ASSERT_EQ(g_list_length(images), 1u);
  auto* mapping = static_cast<PopplerImageMapping*>(images->data);
  EXPECT_NEAR(mapping->area.x1, 600 * pt, 0.01);
  EXPECT_NEAR(mapping->area.y1, 900 * pt, 0.01);
  EXPECT_NEAR(mapping->area.x2, 800 * pt, 0.01);
  EXPECT_NEAR(mapping->area.y2, 1000 * pt, 0.01);
  cairo_surface_t* image = poppler_page_get_image(page.page, mapping->image_id);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(image), 200);
  EXPECT_EQ(cairo_image_surface_get_height(image), 100);
  cairo_surface_destroy(image);
  poppler_page_free_image_mapping(images);

  // Rendered: red left half, blue right half, the white band over the last rows.
  int w = 0, h = 0;
  std::vector<uint32_t> px = page.render(300.0 / 72, w, h);
  auto at = [&](int x, int y) { return px[(size_t)y * w + x]; };
  EXPECT_EQ(at(650, 950), 0xFF0000u);
  EXPECT_EQ(at(750, 950), 0x0000FFu);
  EXPECT_EQ(at(650, 990), 0xFFFFFFu);
  EXPECT_EQ(at(590, 950), 0xFFFFFFu);
}

TEST(PrinterDc, RotatedTextTurnsOnThePage) {
  auto devMode = makeDevMode(DMPAPER_A4, DMORIENT_PORTRAIT, 300);
  PrinterDc p(devMode);
  ASSERT_NE(p.dc, nullptr);
  fs::path out = tempFile("rotated.pdf");
  std::u16string output = drivePath(out);
  DOCINFOW di = docInfo(u"rotated", output.c_str());
  ASSERT_GT(StartDocW(p.dc, &di), 0);
  ASSERT_GT(StartPage(p.dc), 0);
  HFONT font = CreateFontW(-60, 0, 900, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH, u"Arial");
  HGDIOBJ old = SelectObject(p.dc, font);
  SIZE size;
  ASSERT_TRUE(GetTextExtentPoint32W(p.dc, u"UPWARD", 6, &size));
  ASSERT_TRUE(TextOutW(p.dc, 500, 1500, u"UPWARD", 6));
  SelectObject(p.dc, old);
  DeleteObject(font);
  ASSERT_GT(EndPage(p.dc), 0);
  ASSERT_GT(EndDoc(p.dc), 0);

  Pdf pdf(out);
  ASSERT_EQ(pdf.Pages(), 1);
  PdfPage page(pdf, 0);
  EXPECT_NE(page.text().find("UPWARD"), std::string::npos);
  // The ink of the turned text stands right of x = 500 and above y = 1500.
  int w = 0, h = 0;
  std::vector<uint32_t> px = page.render(300.0 / 72, w, h);
  RECT ink = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px[(size_t)y * w + x] != 0xFFFFFF) {
        ink.left = std::min<LONG>(ink.left, x);
        ink.top = std::min<LONG>(ink.top, y);
        ink.right = std::max<LONG>(ink.right, x + 1);
        ink.bottom = std::max<LONG>(ink.bottom, y + 1);
      }
  EXPECT_GE(ink.left, 500 - 1);
  EXPECT_LE(ink.right, 500 + size.cy + 1);
  EXPECT_GE(ink.top, 1500 - size.cx - 1);
  EXPECT_LE(ink.bottom, 1500 + 1);
  EXPECT_GT(ink.bottom - ink.top, size.cx * 8 / 10);
}

// Bitmaps of every kind reach the page: grown ones embed once at their own
// resolution, mirrored ones turn, memory DC sources work like DIBs.
TEST(PrinterDc, StretchedAndMirroredBitmaps) {
  auto devMode = makeDevMode(DMPAPER_A6, DMORIENT_PORTRAIT, 150);
  PrinterDc p(devMode);
  ASSERT_NE(p.dc, nullptr);
  const double dpi = p.caps(LOGPIXELSX), pt = 72.0 / dpi;
  fs::path out = tempFile("stretch.pdf");
  std::u16string output = drivePath(out);
  DOCINFOW di = docInfo(u"stretch", output.c_str());
  ASSERT_GT(StartDocW(p.dc, &di), 0);
  ASSERT_GT(StartPage(p.dc), 0);
  Surface tiny(4, 2, 8, {quad(0x000000), quad(0xFF0000), quad(0x00FF00), quad(0x0000FF)});
  for (int x = 0; x < 4; ++x) {
    tiny.set(x, 0, (uint32_t)x);
    tiny.set(x, 1, 3);
  }
  ASSERT_TRUE(StretchBlt(p.dc, 10, 10, 40, 20, tiny.dc, 0, 0, 4, 2, SRCCOPY));    // grown 10 x
  ASSERT_TRUE(StretchBlt(p.dc, 109, 10, -40, 20, tiny.dc, 0, 0, 4, 2, SRCCOPY));  // mirrored
  SetStretchBltMode(p.dc, COLORONCOLOR);
  ASSERT_TRUE(StretchBlt(p.dc, 10, 50, 2, 1, tiny.dc, 0, 0, 4, 2, SRCCOPY));      // shrunk
  ASSERT_TRUE(BitBlt(p.dc, 10, 70, 4, 2, tiny.dc, 0, 0, SRCCOPY));
  // A source rectangle partly outside the bitmap draws only what it covers.
  ASSERT_TRUE(StretchBlt(p.dc, 150, 10, 80, 20, tiny.dc, 2, 0, 8, 2, SRCCOPY));
  ASSERT_TRUE(BitBlt(p.dc, 10, 100, 30, 30, nullptr, 0, 0, BLACKNESS));
  // A page keeps no pixels to mix with.
  SetLastError(0);
  EXPECT_FALSE(BitBlt(p.dc, 10, 10, 4, 2, tiny.dc, 0, 0, SRCINVERT));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
  ASSERT_GT(EndPage(p.dc), 0);
  ASSERT_GT(EndDoc(p.dc), 0);

  Pdf pdf(out);
  PdfPage page(pdf, 0);
  GList* images = poppler_page_get_image_mapping(page.page);
  int grown = 0;
  for (GList* l = images; l; l = l->next) {
    auto* m = static_cast<PopplerImageMapping*>(l->data);
    cairo_surface_t* image = poppler_page_get_image(page.page, m->image_id);
    if (std::fabs(m->area.x1 - 10 * pt) < 0.01 && std::fabs(m->area.y1 - 10 * pt) < 0.01) {
      ++grown;
      EXPECT_EQ(cairo_image_surface_get_width(image), 4);
      EXPECT_EQ(cairo_image_surface_get_height(image), 2);
    }
    cairo_surface_destroy(image);
  }
  poppler_page_free_image_mapping(images);
  EXPECT_EQ(grown, 1);
  // Shrunk: embedded at the destination's size; copied: as it is.
  auto pixelsAt = [&](int x, int y) {
    std::vector<uint32_t> out;
    GList* list = poppler_page_get_image_mapping(page.page);
    for (GList* l = list; l; l = l->next) {
      auto* m = static_cast<PopplerImageMapping*>(l->data);
      if (std::fabs(m->area.x1 - x * pt) > 0.01 || std::fabs(m->area.y1 - y * pt) > 0.01) continue;
      cairo_surface_t* image = poppler_page_get_image(page.page, m->image_id);
      cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(image),
                                                        cairo_image_surface_get_height(image));
      cairo_t* cr = cairo_create(rgb);
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(rgb);
      for (int r = 0; r < cairo_image_surface_get_height(rgb); ++r)
        for (int c = 0; c < cairo_image_surface_get_width(rgb); ++c)
          out.push_back(reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(rgb) +
                                                    r * cairo_image_surface_get_stride(rgb))[c] & 0xFFFFFF);
      cairo_surface_destroy(rgb);
      cairo_surface_destroy(image);
    }
    poppler_page_free_image_mapping(list);
    return out;
  };
  EXPECT_EQ(pixelsAt(10, 50), (std::vector<uint32_t>{0x000000, 0x00FF00}));
  EXPECT_EQ(pixelsAt(10, 70),
            (std::vector<uint32_t>{0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF}));

  int w = 0, h = 0;
  std::vector<uint32_t> px = page.render(dpi / 72, w, h);  // one pixel per device pixel
  auto at = [&](int x, int y) { return px[(size_t)y * w + x]; };
  // Grown: columns of 10 pixels black, red, green, blue over a blue row.
  EXPECT_EQ(at(15, 15), 0x000000u);
  EXPECT_EQ(at(25, 15), 0xFF0000u);
  EXPECT_EQ(at(35, 15), 0x00FF00u);
  EXPECT_EQ(at(45, 15), 0x0000FFu);
  EXPECT_EQ(at(15, 25), 0x0000FFu);
  // Mirrored: the same columns from the right.
  EXPECT_EQ(at(104, 15), 0x000000u);
  EXPECT_EQ(at(94, 15), 0xFF0000u);
  EXPECT_EQ(at(74, 15), 0x0000FFu);
  // Partly outside: source columns 2 and 3 only, 10 pixels each.
  EXPECT_EQ(at(155, 15), 0x00FF00u);
  EXPECT_EQ(at(165, 15), 0x0000FFu);
  EXPECT_EQ(at(175, 15), 0xFFFFFFu);
  EXPECT_EQ(at(20, 110), 0x000000u);
}

TEST(PrinterDc, DocumentStatesAndNullHandles) {
  auto devMode = makeDevMode(DMPAPER_A5, DMORIENT_PORTRAIT, 150);
  for (HDC bad : {(HDC) nullptr, (HDC)(uintptr_t)0x4321}) {
    SetLastError(0);
    EXPECT_EQ(AbortDoc(bad), SP_ERROR);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(EndDoc(bad), SP_ERROR);
    EXPECT_EQ(StartPage(bad), SP_ERROR);
    EXPECT_EQ(EndPage(bad), SP_ERROR);
    EXPECT_FALSE(DeleteDC(bad));
  }
  // Memory DCs have no documents.
  HDC memory = CreateCompatibleDC(nullptr);
  DOCINFOW plain = docInfo(u"x");
  EXPECT_EQ(StartDocW(memory, &plain), SP_ERROR);
  DeleteDC(memory);

  PrinterDc p(devMode);
  ASSERT_NE(p.dc, nullptr);
  RECT r = {0, 0, 5, 5};
  EXPECT_EQ(StartPage(p.dc), SP_ERROR);  // no document yet
  EXPECT_EQ(EndDoc(p.dc), SP_ERROR);
  EXPECT_FALSE(FillRect(p.dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH)));  // no page
  EXPECT_FALSE(TextOutW(p.dc, 0, 0, u"x", 1));
  for (int size : {0, 12, (int)sizeof(DOCINFOW) - 1}) {
    DOCINFOW di = docInfo(u"x", nullptr, size);
    SetLastError(0);
    EXPECT_EQ(StartDocW(p.dc, &di), SP_ERROR) << size;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(StartDocW(p.dc, nullptr), SP_ERROR);

  // Aborted: nothing written, the spool file gone; EndDoc after it fails quietly.
  fs::path aborted = tempFile("aborted.pdf");
  std::u16string abortedPath = drivePath(aborted);
  DOCINFOW di = docInfo(u"aborted", abortedPath.c_str());
  int first = StartDocW(p.dc, &di);
  ASSERT_GT(first, 0);
  EXPECT_EQ(StartDocW(p.dc, &di), SP_ERROR);  // one document at a time
  ASSERT_GT(StartPage(p.dc), 0);
  EXPECT_EQ(StartPage(p.dc), SP_ERROR);
  EXPECT_TRUE(FillRect(p.dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH)));
  EXPECT_GT(AbortDoc(p.dc), 0);
  EXPECT_EQ(EndDoc(p.dc), SP_ERROR);
  EXPECT_EQ(AbortDoc(p.dc), SP_ERROR);
  EXPECT_FALSE(fs::exists(aborted));
  EXPECT_TRUE(fs::is_empty(aborted.parent_path() / "tmp"));
  for (const auto& e : fs::directory_iterator(aborted.parent_path()))
    EXPECT_EQ(e.path().filename().string().find("aborted.pdf."), std::string::npos) << e.path();

  // A document without pages prints nothing; the next one gets another number.
  di = docInfo(u"empty", abortedPath.c_str());
  int second = StartDocW(p.dc, &di);
  EXPECT_GT(second, first);
  EXPECT_GT(EndDoc(p.dc), 0);
  EXPECT_FALSE(fs::exists(aborted));

  // EndDoc closes an open page; DeleteDC drops an open document.
  di = docInfo(u"open page", abortedPath.c_str());
  ASSERT_GT(StartDocW(p.dc, &di), 0);
  ASSERT_GT(StartPage(p.dc), 0);
  EXPECT_GT(EndDoc(p.dc), 0);
  EXPECT_EQ(Pdf(aborted).Pages(), 1);
  fs::remove(aborted);
  HDC dropped = CreateDCW(u"WINSPOOL", kPrinter, nullptr, dmOf(devMode));
  ASSERT_GT(StartDocW(dropped, &di), 0);
  ASSERT_GT(StartPage(dropped), 0);
  EXPECT_TRUE(DeleteDC(dropped));
  EXPECT_FALSE(fs::exists(aborted));
  EXPECT_TRUE(fs::is_empty(aborted.parent_path() / "tmp"));
}

TEST(PrinterDc, CreateDcRefusals) {
  auto devMode = makeDevMode(DMPAPER_A4, DMORIENT_PORTRAIT, 300);
  SetLastError(0);
  EXPECT_EQ(CreateDCW(u"WINSPOOL", u"No Such Printer", nullptr, dmOf(devMode)), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  SetLastError(0);
  EXPECT_EQ(CreateDCW(u"WINSPOOL", nullptr, nullptr, dmOf(devMode)), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(CreateDCW(u"SOMEDRIVER", kPrinter, nullptr, dmOf(devMode)), nullptr);
  auto shortMode = devMode;
  reinterpret_cast<DEVMODEW*>(shortMode.data())->dmSize = 40;
  EXPECT_EQ(CreateDCW(u"WINSPOOL", kPrinter, nullptr, dmOf(shortMode)), nullptr);
  // Without a device mode the printer's own is used.
  PrinterDc plain({});
  ASSERT_NE(plain.dc, nullptr);
  EXPECT_GT(plain.caps(HORZRES), 0);
  EXPECT_GT(plain.caps(LOGPIXELSX), 0);
  HDC lower = CreateDCW(u"winspool", kPrinter, nullptr, nullptr);
  EXPECT_NE(lower, nullptr);
  DeleteDC(lower);
}

// A printer page and a bitmap of the same resolution lay text out alike, and a
// renderer reaches the page through its cairo context in device pixels.
TEST(PrinterDc, TextMetricsMatchRasterAndCairoTargetMapsPixelsToPoints) {
  auto devMode = makeDevMode(DMPAPER_A4, DMORIENT_PORTRAIT, 300);
  PrinterDc p(devMode);
  ASSERT_NE(p.dc, nullptr);
  Surface bitmap(10, 10, 24);
  HFONT font = CreateFontW(-42, 0, 0, 0, FW_NORMAL, 1, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH, u"맑은 고딕");
  HGDIOBJ o1 = SelectObject(p.dc, font), o2 = SelectObject(bitmap.dc, font);
  SIZE a, b;
  ASSERT_TRUE(GetTextExtentPoint32W(p.dc, u"번호 0042", 7, &a));
  ASSERT_TRUE(GetTextExtentPoint32W(bitmap.dc, u"번호 0042", 7, &b));
  EXPECT_EQ(a.cx, b.cx);
  EXPECT_EQ(a.cy, b.cy);
  SelectObject(p.dc, o1);
  SelectObject(bitmap.dc, o2);
  DeleteObject(font);

  PLATFORM_DC_TARGET t;
  ASSERT_TRUE(Platform_GetDcTarget(p.dc, &t));
  EXPECT_EQ(t.kind, (DWORD)PLATFORM_DC_VECTOR);
  EXPECT_EQ(t.cairo, nullptr);  // no page yet
  EXPECT_EQ(Platform_BeginDcCairo(p.dc, nullptr), nullptr);
  EXPECT_DOUBLE_EQ(t.xx, 72.0 / 300);
  EXPECT_DOUBLE_EQ(t.yy, 72.0 / 300);
  EXPECT_DOUBLE_EQ(t.x0, 0);
  EXPECT_NEAR(t.pageWidth, 210 / 25.4 * 72, 0.01);
  EXPECT_EQ(t.width, p.caps(HORZRES));
  EXPECT_EQ(t.dpiX, 300);

  fs::path out = tempFile("cairo.pdf");
  std::u16string output = drivePath(out);
  DOCINFOW di = docInfo(u"cairo", output.c_str());
  ASSERT_GT(StartDocW(p.dc, &di), 0);
  ASSERT_GT(StartPage(p.dc), 0);
  ASSERT_TRUE(Platform_GetDcTarget(p.dc, &t));
  ASSERT_NE(t.cairo, nullptr);
  RECT clip = {300, 300, 600, 600};
  auto* cr = static_cast<cairo_t*>(Platform_BeginDcCairo(p.dc, &clip));
  ASSERT_EQ(cr, t.cairo);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 0, 0, 450, 450);  // device pixels, cut by the clip to 300..450
  cairo_fill(cr);
  EXPECT_TRUE(Platform_EndDcCairo(p.dc, cr));
  RECT after = {0, 0, 100, 100};  // the clip is gone after End
  EXPECT_TRUE(FillRect(p.dc, &after, (HBRUSH)GetStockObject(BLACK_BRUSH)));
  ASSERT_GT(EndPage(p.dc), 0);
  ASSERT_GT(EndDoc(p.dc), 0);

  Pdf pdf(out);
  int w = 0, h = 0;
  std::vector<uint32_t> px = PdfPage(pdf, 0).render(300.0 / 72, w, h);
  auto at = [&](int x, int y) { return px[(size_t)y * w + x]; };
  EXPECT_EQ(at(310, 310), 0x0000FFu);
  EXPECT_EQ(at(440, 440), 0x0000FFu);
  EXPECT_EQ(at(290, 310), 0xFFFFFFu);
  EXPECT_EQ(at(460, 440), 0xFFFFFFu);
  EXPECT_EQ(at(50, 50), 0x000000u);
}

// A document printed into a file that exists replaces it the way every
// whole-file write of the platform does: the earlier file keeps its
// permissions, and a document that cannot reach the disk leaves the earlier
// file whole under its name and nothing else in the folder.
TEST(PrinterDc, OutputReplacesTheEarlierFileWholeKeepingItsMode) {
  fs::path dir = tempFile("replaced");
  fs::create_directories(dir);
  fs::path out = dir / "label.pdf";
  std::ofstream(out) << "earlier";
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(out, mode, fs::perm_options::replace);
  std::u16string output = drivePath(out);
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  };
  auto contents = [&] {
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  PrinterDc p(makeDevMode(DMPAPER_A6, DMORIENT_PORTRAIT, 150));
  ASSERT_NE(p.dc, nullptr);
  auto print = [&] {
    DOCINFOW di = docInfo(u"label", output.c_str());
    if (StartDocW(p.dc, &di) <= 0 || StartPage(p.dc) <= 0) return SP_ERROR;
    RECT r = {0, 0, 20, 20};
    FillRect(p.dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH));
    return EndDoc(p.dc);
  };

  Platform_FileFault(PLATFORM_FOP_FLUSH, ERROR_DISK_FULL, u"label.pdf", 0, 1);
  SetLastError(0);
  EXPECT_EQ(print(), SP_ERROR);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
  Platform_FileFaultClear();
  EXPECT_EQ(contents(), "earlier");
  EXPECT_EQ(entries(), std::vector<std::string>{"label.pdf"});

  DOCINFOW di = docInfo(u"label", output.c_str());
  ASSERT_GT(StartDocW(p.dc, &di), 0);
  EXPECT_GT(AbortDoc(p.dc), 0);
  EXPECT_EQ(contents(), "earlier");
  EXPECT_EQ(entries(), std::vector<std::string>{"label.pdf"});

  ASSERT_GT(print(), 0);
  EXPECT_EQ(Pdf(out).Pages(), 1);
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, mode);
  EXPECT_EQ(entries(), std::vector<std::string>{"label.pdf"});
}

}  // namespace
