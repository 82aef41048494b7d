// Shared set-up of the print suites: a private printer store whose embedded
// file printer writes every printed document as a PDF (with a sidecar ini of
// what the job asked for), device modes made to measure, label PDFs, and the
// printed documents read back with poppler (page count and size, text and
// where it stands, pixels of a rendering at 1 pixel per millimetre).
#pragma once
#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Common.h"
#include "platform/file.h"
#include "platform/pdf_fixture.h"
#include "platform/pdf_read.h"
#include "platform/print.h"
#include "stikora_fixture.h"
#include "support/file_io.h"
#include "vessa/MemBuf.h"

using namespace stikora;

namespace printtest {

namespace fs = std::filesystem;

constexpr double kPtPerMm = 72.0 / 25.4;

inline std::vector<uint8_t> MakeDevMode(short widthMm10, short lengthMm10, short dpi = 300,
                                        short orientation = DMORIENT_PORTRAIT, int driverExtra = 0) {
  std::vector<uint8_t> bytes(sizeof(DEVMODEW) + driverExtra, 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(bytes.data());
  const char16_t name[] = u"PDF File Printer";
  std::copy(std::begin(name), std::end(name), dm->dmDeviceName);
  dm->dmSpecVersion = DM_SPECVERSION;
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmDriverExtra = (WORD)driverExtra;
  dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_PRINTQUALITY | DM_YRESOLUTION;
  dm->dmOrientation = orientation;
  dm->dmPaperSize = DMPAPER_USER;
  dm->dmPaperWidth = widthMm10;
  dm->dmPaperLength = lengthMm10;
  dm->dmPrintQuality = dpi;
  dm->dmYResolution = dpi;
  dm->dmCopies = 1;
  return bytes;
}

inline void SetBuffer(vessa::MemBuf& buffer, const std::vector<uint8_t>& bytes) {
  buffer.SetLength((int32_t)bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.GetBuffer());
}

inline const DEVMODEW* DmOf(const vessa::MemBuf& buffer) {
  return reinterpret_cast<const DEVMODEW*>(MemBuf_Data(buffer.Handle()));
}

// The message of the program's exception `run` raises; empty when it raises none.
inline QString Raised(const std::function<void()>& run) {
  try {
    run();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

inline constexpr auto& ReadAll = support::readFile;
inline constexpr auto& ReadIni = support::readIni;

inline vessa::UniStr Drive(const fs::path& posix) {
  std::u16string text = platform::fromPosixPath(posix.string());
  return vessa::UniStr(text.c_str());
}

// One printed document and what its job asked for.
struct Printed {
  fs::path pdf;
  std::map<std::string, std::string> ini;
  int JobId() const { return std::atoi(ini.count("JobId") ? ini.at("JobId").c_str() : "0"); }
};

// Every document the file printer wrote into `folder`, in print order.
inline std::vector<Printed> PrintedDocuments(const fs::path& folder) {
  std::vector<Printed> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".pdf") out.push_back({entry.path(), ReadIni(entry.path().string() + ".ini")});
  std::sort(out.begin(), out.end(), [](const Printed& a, const Printed& b) { return a.JobId() < b.JobId(); });
  return out;
}

using Pdf = pdftest::Document;

struct PdfPage {
  PopplerPage* page = nullptr;
  PdfPage(const Pdf& pdf, int index) : page(pdf.doc ? poppler_document_get_page(pdf.doc, index) : nullptr) {
    EXPECT_NE(page, nullptr);
  }
  PdfPage(const PdfPage&) = delete;
  PdfPage& operator=(const PdfPage&) = delete;
  ~PdfPage() {
    if (page) g_object_unref(page);
  }
  // Millimetres.
  std::pair<double, double> SizeMm() const {
    double w = 0, h = 0;
    if (page) poppler_page_get_size(page, &w, &h);
    return {w / kPtPerMm, h / kPtPerMm};
  }
  std::string Text() const {
    if (!page) return {};
    gchar* t = poppler_page_get_text(page);
    std::string s = t ? t : "";
    g_free(t);
    return s;
  }
  // The box of the characters of `word`, in millimetres from the top-left corner.
  bool WordBoxMm(const std::string& word, double& left, double& top, double& right, double& bottom) const {
    std::string all = Text();
    size_t at = all.find(word);
    if (at == std::string::npos) return false;
    PopplerRectangle* rects = nullptr;
    guint n = 0;
    if (!poppler_page_get_text_layout(page, &rects, &n)) return false;
    left = top = 1e9;
    right = bottom = -1e9;
    for (size_t i = at; i < at + word.size() && i < n; ++i) {
      left = std::min(left, rects[i].x1);
      top = std::min(top, rects[i].y1);
      right = std::max(right, rects[i].x2);
      bottom = std::max(bottom, rects[i].y2);
    }
    g_free(rects);
    left /= kPtPerMm;
    top /= kPtPerMm;
    right /= kPtPerMm;
    bottom /= kPtPerMm;
    return true;
  }
  int Images() const {
    if (!page) return 0;
    GList* list = poppler_page_get_image_mapping(page);
    int n = (int)g_list_length(list);
    poppler_page_free_image_mapping(list);
    return n;
  }
};

// The page rendered on white at `perMm` pixels per millimetre; grey levels 0..255.
struct Raster {
  int width = 0, height = 0, perMm = 1;
  std::vector<uint8_t> grey;
  Raster(const PdfPage& p, int pixelsPerMm = 1) : perMm(pixelsPerMm) {
    auto [w, h] = p.SizeMm();
    width = (int)std::ceil(w * perMm);
    height = (int)std::ceil(h * perMm);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, perMm / kPtPerMm, perMm / kPtPerMm);
    if (p.page) poppler_page_render_for_printing(p.page, cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    grey.resize((size_t)width * height);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint32_t px = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
        grey[(size_t)y * width + x] = (uint8_t)((((px >> 16) & 0xFF) + ((px >> 8) & 0xFF) + (px & 0xFF)) / 3);
      }
    cairo_surface_destroy(s);
  }
  // The grey level at (xMm, yMm), the pixel whose area holds that point.
  int At(double xMm, double yMm) const {
    int x = (int)std::floor(xMm * perMm), y = (int)std::floor(yMm * perMm);
    if (x < 0 || y < 0 || x >= width || y >= height) return -1;
    return grey[(size_t)y * width + x];
  }
  bool Dark(double xMm, double yMm) const {
    int v = At(xMm, yMm);
    return v >= 0 && v < 64;
  }
  bool White(double xMm, double yMm) const { return At(xMm, yMm) > 240; }
};

// A private world with a printer store and the program's globals reset.
class PrintWorld : public stikora_test::World {
 protected:
  void SetUp() override {
    World::SetUp();
    UsePrivatePrinters();
    fs::create_directories(root + "/c/Stikora/queue");
  }
  void TearDown() override { World::TearDown(); }

  fs::path OutputFolder() const { return fs::path(root) / "printers" / "output" / "PDF File Printer"; }
  fs::path QueueFolder() const { return fs::path(root) / "c" / "Stikora" / "queue"; }
  std::vector<Printed> Documents() const { return PrintedDocuments(OutputFolder()); }

  // A PDF written where the tests say, made old enough for timed scans.
  static void WritePdf(const fs::path& path, const std::vector<pdftest::Page>& pages) {
    std::ofstream(path, std::ios::binary) << pdftest::Make(pages);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
};

}  // namespace printtest
