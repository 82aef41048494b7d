// Printer device contexts and documents. The page comes from the spooler's
// reading of the device mode (paper, orientation, margins, resolution); the
// document is drawn into a cairo PDF surface in the page's points, the DC's
// device pixels scaled onto them, so vector drawing stays vector and bitmaps
// are embedded as images. EndDoc hands the finished PDF to the spooler.
#include "pixel_formats.h"
#include "platform/file.h"
#include "platform/print.h"
#include "text_internal.h"

#include <cairo-pdf.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform::gdi {

namespace {

int64_t toPixels(int64_t hundredthsMm, int dpi) { return std::llround((double)hundredthsMm * dpi / 2540.0); }

bool equalsNoCase(const char16_t* a, const char16_t* b) {
  for (; *a && *b; ++a, ++b) {
    if (ascii::upper(*a) != ascii::upper(*b)) return false;
  }
  return *a == *b;
}

std::atomic<int> documentCounter{0};

struct PrinterDevice : Device {
  std::u16string printer;
  std::vector<uint8_t> devMode;  // as the caller gave it; empty: the printer's current one
  double pageWidth = 0, pageHeight = 0;  // points
  int dpiX = 0, dpiY = 0;
  int64_t offsetX = 0, offsetY = 0, horzRes = 0, vertRes = 0;

  cairo_surface_t* surface = nullptr;  // the open document
  cairo_t* page = nullptr;             // the open page
  int pages = 0;
  std::string spoolPath, outputPath;
  std::u16string docName;

  ~PrinterDevice() override { abort(); }

  Raster* raster(Dc&) override { return nullptr; }
  cairo_t* vector(Dc&) override { return page; }

  const DEVMODEW* mode() const {
    return devMode.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(devMode.data());
  }

  void abort() {
    if (page) cairo_destroy(page);
    page = nullptr;
    if (surface) {
      cairo_surface_finish(surface);
      cairo_surface_destroy(surface);
    }
    surface = nullptr;
    if (!spoolPath.empty()) unlink(spoolPath.c_str());
    spoolPath.clear();
    outputPath.clear();
  }

  void setDeviceMatrix(cairo_t* cr) const {
    cairo_identity_matrix(cr);
    cairo_scale(cr, 72.0 / dpiX, 72.0 / dpiY);
    cairo_translate(cr, (double)offsetX, (double)offsetY);
  }

  void target(Dc&, PLATFORM_DC_TARGET& t) override {
    t.cairo = page;
    t.xx = 72.0 / dpiX;
    t.yy = 72.0 / dpiY;
    t.yx = t.xy = 0;
    t.x0 = offsetX * 72.0 / dpiX;
    t.y0 = offsetY * 72.0 / dpiY;
    t.pageWidth = pageWidth;
    t.pageHeight = pageHeight;
  }

  BOOL fill(Dc&, const RECT& r, COLORREF color) override {
    if (!page) return fail(ERROR_INVALID_HANDLE);
    if (r.right <= r.left || r.bottom <= r.top) return TRUE;
    cairo_save(page);
    cairo_set_source_rgb(page, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
    cairo_rectangle(page, r.left, r.top, (double)r.right - r.left, (double)r.bottom - r.top);
    cairo_fill(page);
    cairo_restore(page);
    return TRUE;
  }

  BOOL blend(Dc&, const Blend&) override { return fail(ERROR_NOT_SUPPORTED); }

  BOOL transfer(Dc& dc, const Transfer& t) override;
};

// One axis of the image a transfer onto the page is computed into: its size,
// and where and at what scale it lands. Growing, the image holds the covered
// source pixels once and the page scales them (`u`'s source and destination
// become those pixels); shrinking, it holds the covered destination pixels.
struct ImageAxis {
  int64_t size;
  double scale = 1, origin;
};

ImageAxis imageAxis(const Span& s, bool mirror, int64_t dst, int64_t dstLen, int64_t src, int64_t srcLen,
                    int64_t& uSrc, int64_t& uSrcLen, int64_t& uDst, int64_t& uDstLen) {
  ImageAxis a;
  if (dstLen > srcLen) {
    a.size = s.srcMax - s.srcMin + 1;
    uSrc = s.srcMin;
    uSrcLen = uDstLen = a.size;
    uDst = 0;
    a.scale = (double)dstLen / (double)srcLen;
    a.origin = mirror ? dst + dstLen - (double)(s.srcMax - src + 1) * a.scale
                      : dst + (double)(s.srcMin - src) * a.scale;
  } else {
    a.size = s.last - s.first;
    uDst = -s.first;
    a.origin = (double)(dst + s.first);
  }
  return a;
}

// A transfer onto the page: the pixels it writes are computed by the raster
// code into an image (at the destination's resolution where it shrinks, at the
// source's where it grows, so an enlarged picture is embedded once), then the
// image is placed over the covered rectangle.
BOOL PrinterDevice::transfer(Dc& dc, const Transfer& t) {
  if (!page) return fail(ERROR_INVALID_HANDLE);
  uint8_t code = (uint8_t)((t.rop >> 16) & 0xFF);
  bool needS = (((code >> 2) ^ code) & 0x33) != 0;
  bool needD = (((code >> 1) ^ code) & 0x55) != 0;
  // A page keeps no pixels to combine with.
  if (needD) return fail(ERROR_NOT_SUPPORTED);
  if (t.dw <= 0 || t.dh <= 0) return TRUE;
  if (!needS) {
    uint32_t pixel = 0;
    Raster one;
    one.width = one.height = 1;
    one.bpp = 32;
    one.stride = 4;
    one.topDown = true;
    one.bits = reinterpret_cast<uint8_t*>(&pixel);
    Transfer unit = t;
    unit.dx = unit.dy = 0;
    unit.dw = unit.dh = 1;
    rasterTransfer(one, dc, unit);
    RECT r = {(LONG)std::max<int64_t>(t.dx, INT32_MIN), (LONG)std::max<int64_t>(t.dy, INT32_MIN),
              (LONG)std::min<int64_t>(t.dx + t.dw, INT32_MAX), (LONG)std::min<int64_t>(t.dy + t.dh, INT32_MAX)};
    return fill(dc, r, bgraToColorref(pixel));
  }
  Span sx, sy;
  transferCoverage(t, horzRes, vertRes, sx, sy);
  if (sx.empty() || sy.empty()) return TRUE;
  Transfer u = t;
  const ImageAxis ax = imageAxis(sx, t.mirrorX, t.dx, t.dw, t.sx, t.sw, u.sx, u.sw, u.dx, u.dw);
  const ImageAxis ay = imageAxis(sy, t.mirrorY, t.dy, t.dh, t.sy, t.sh, u.sy, u.sh, u.dy, u.dh);
  const int64_t width = ax.size, height = ay.size;
  if (width > INT32_MAX / 4 || height > INT32_MAX) return fail(ERROR_NOT_ENOUGH_MEMORY);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, (int)width, (int)height);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  cairo_surface_flush(image);
  Raster pixels;
  pixels.width = (int32_t)width;
  pixels.height = (int32_t)height;
  pixels.bpp = 32;
  pixels.stride = cairo_image_surface_get_stride(image);
  pixels.topDown = true;
  pixels.bits = cairo_image_surface_get_data(image);
  BOOL ok = rasterTransfer(pixels, dc, u);
  cairo_surface_mark_dirty(image);
  if (ok) {
    cairo_save(page);
    cairo_rectangle(page, (double)(t.dx + sx.first), (double)(t.dy + sy.first), (double)(sx.last - sx.first),
                    (double)(sy.last - sy.first));
    cairo_clip(page);
    cairo_translate(page, ax.origin, ay.origin);
    cairo_scale(page, ax.scale, ay.scale);
    cairo_set_source_surface(page, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(page), CAIRO_FILTER_NEAREST);
    cairo_paint(page);
    cairo_restore(page);
    if (cairo_status(page) != CAIRO_STATUS_SUCCESS) ok = fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  cairo_surface_destroy(image);
  return ok;
}

PrinterDevice* printerOf(HDC handle) {
  Dc* dc = lookupDc(handle);
  if (!dc) return nullptr;
  auto* p = dynamic_cast<PrinterDevice*>(dc->device.get());
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  return p;
}

int spoolError(DWORD error) {
  SetLastError(error);
  return SP_ERROR;
}

}  // namespace

}  // namespace platform::gdi

using namespace platform::gdi;

extern "C" {

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* devMode) {
  (void)port;
  if (driver && !equalsNoCase(driver, u"WINSPOOL")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!device || !*device) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  auto p = std::make_unique<PrinterDevice>();
  p->printer = device;
  if (devMode) {
    if (devMode->dmSize < offsetof(DEVMODEW, dmFields) + sizeof(DWORD)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    size_t bytes = (size_t)devMode->dmSize + devMode->dmDriverExtra;
    const auto* raw = reinterpret_cast<const uint8_t*>(devMode);
    p->devMode.assign(raw, raw + bytes);
    // The spooler reads the whole public part: a shorter (older) one is padded.
    if (devMode->dmSize < sizeof(DEVMODEW)) {
      std::vector<uint8_t> padded(sizeof(DEVMODEW) + devMode->dmDriverExtra, 0);
      std::memcpy(padded.data(), raw, devMode->dmSize);
      std::memcpy(padded.data() + sizeof(DEVMODEW), raw + devMode->dmSize, devMode->dmDriverExtra);
      reinterpret_cast<DEVMODEW*>(padded.data())->dmSize = sizeof(DEVMODEW);
      p->devMode = std::move(padded);
    }
  }
  PLATFORM_PAGE_SETUP setup = {};
  if (!Platform_GetPageSetup(device, p->mode(), &setup)) return nullptr;
  if (setup.width <= 0 || setup.height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  p->dpiX = setup.dpiX > 0 ? setup.dpiX : 300;
  p->dpiY = setup.dpiY > 0 ? setup.dpiY : p->dpiX;
  p->pageWidth = setup.width * 72.0 / 2540.0;
  p->pageHeight = setup.height * 72.0 / 2540.0;
  int64_t physW = toPixels(setup.width, p->dpiX), physH = toPixels(setup.height, p->dpiY);
  p->offsetX = toPixels(std::max<LONG>(setup.marginLeft, 0), p->dpiX);
  p->offsetY = toPixels(std::max<LONG>(setup.marginTop, 0), p->dpiY);
  p->horzRes = std::max<int64_t>(1, physW - p->offsetX - toPixels(std::max<LONG>(setup.marginRight, 0), p->dpiX));
  p->vertRes = std::max<int64_t>(1, physH - p->offsetY - toPixels(std::max<LONG>(setup.marginBottom, 0), p->dpiY));
  if (physW > INT32_MAX || physH > INT32_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }

  DeviceCaps caps;
  caps.technology = DT_RASPRINTER;
  caps.horzRes = (int)p->horzRes;
  caps.vertRes = (int)p->vertRes;
  caps.logPixelsX = p->dpiX;
  caps.logPixelsY = p->dpiY;
  caps.bitsPixel = 24;
  caps.physicalWidth = (int)physW;
  caps.physicalHeight = (int)physH;
  caps.physicalOffsetX = (int)p->offsetX;
  caps.physicalOffsetY = (int)p->offsetY;
  return (HDC)insert(makeDc(caps, std::move(p), false));
}

int StartDocW(HDC handle, const DOCINFOW* info) {
  PrinterDevice* p = printerOf(handle);
  if (!p) return SP_ERROR;
  if (!info || (info->cbSize != DOCINFOW_SIZE_32 && info->cbSize < (int)sizeof(DOCINFOW)))
    return spoolError(ERROR_INVALID_PARAMETER);
  if (p->surface) return spoolError(ERROR_BUSY);
  std::string output, spool;
  if (info->lpszOutput && *info->lpszOutput) {
    if (!platform::toPosixPath(reinterpret_cast<const char16_t*>(info->lpszOutput), output)) return SP_ERROR;
    // Beside the output, with its permissions, so that EndDoc gives the
    // finished document the output's name in one durable step.
    if (!platform::beginWholeFile(output, spool)) return SP_ERROR;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string prefix = std::string(tmp && *tmp ? tmp : "/tmp") + "/vessa-print-";
    int fd = platform::createTemporaryAt(AT_FDCWD, prefix, "", O_WRONLY, 0600, spool);
    if (fd < 0) return SP_ERROR;
    close(fd);
  }
  cairo_surface_t* surface = cairo_pdf_surface_create(spool.c_str(), p->pageWidth, p->pageHeight);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    unlink(spool.c_str());
    return spoolError(ERROR_OPEN_FAILED);
  }
  p->docName = info->lpszDocName ? info->lpszDocName : u"";
  std::string title = platform::utf16ToUtf8(p->docName);
  if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  p->surface = surface;
  p->spoolPath = spool;
  p->outputPath = output;
  p->pages = 0;
  int id = ++documentCounter;
  if (id <= 0) {
    documentCounter = 1;
    id = 1;
  }
  return id;
}

int StartPage(HDC handle) {
  PrinterDevice* p = printerOf(handle);
  if (!p) return SP_ERROR;
  if (!p->surface) return spoolError(ERROR_INVALID_PARAMETER);
  if (p->page) return spoolError(ERROR_BUSY);
  cairo_t* cr = cairo_create(p->surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    return spoolError(ERROR_NOT_ENOUGH_MEMORY);
  }
  // Device pixels from the corner of the printable area; nothing lands outside it.
  p->setDeviceMatrix(cr);
  cairo_rectangle(cr, 0, 0, (double)p->horzRes, (double)p->vertRes);
  cairo_clip(cr);
  p->page = cr;
  return 1;
}

int EndPage(HDC handle) {
  PrinterDevice* p = printerOf(handle);
  if (!p) return SP_ERROR;
  if (!p->page) return spoolError(ERROR_INVALID_PARAMETER);
  cairo_show_page(p->page);
  cairo_status_t status = cairo_status(p->page);
  cairo_destroy(p->page);
  p->page = nullptr;
  if (status != CAIRO_STATUS_SUCCESS) return spoolError(status == CAIRO_STATUS_NO_MEMORY ? ERROR_NOT_ENOUGH_MEMORY
                                                                                         : ERROR_WRITE_FAULT);
  ++p->pages;
  return 1;
}

int EndDoc(HDC handle) {
  PrinterDevice* p = printerOf(handle);
  if (!p) return SP_ERROR;
  if (!p->surface) return spoolError(ERROR_INVALID_PARAMETER);
  if (p->page && EndPage(handle) <= 0) {
    DWORD error = GetLastError();
    p->abort();
    return spoolError(error);
  }
  cairo_surface_finish(p->surface);
  cairo_status_t status = cairo_surface_status(p->surface);
  cairo_surface_destroy(p->surface);
  p->surface = nullptr;
  if (status != CAIRO_STATUS_SUCCESS) {
    p->abort();
    return spoolError(ERROR_WRITE_FAULT);
  }
  // A document without pages prints nothing.
  if (p->pages == 0) {
    p->abort();
    return 1;
  }
  int result = 1;
  if (!p->outputPath.empty()) {
    // Synced, renamed over the output and the folder synced: a reader or a
    // crash finds the earlier file or the whole document, never a part.
    if (!platform::finishWholeFile(p->spoolPath, p->outputPath))
      result = SP_ERROR;
    else
      p->spoolPath.clear();
  } else {
    DWORD job = Platform_PrintDocumentFile(p->printer.c_str(), p->spoolPath.c_str(), p->mode(), p->docName.c_str());
    result = job == 0 ? SP_ERROR : job > INT32_MAX ? 1 : (int)job;
  }
  DWORD error = GetLastError();
  p->abort();
  if (result == SP_ERROR) SetLastError(error);
  return result;
}

int AbortDoc(HDC handle) {
  PrinterDevice* p = printerOf(handle);
  if (!p) return SP_ERROR;
  if (!p->surface) return spoolError(ERROR_INVALID_PARAMETER);
  p->abort();
  return 1;
}

}  // extern "C"
