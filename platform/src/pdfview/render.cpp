// Drawing a page of the PDF page renderer into a device context: the page,
// turned by quarter turns, scaled into the page rectangle; only the clip
// rectangle is touched. Printer pages get poppler's vector drawing on their
// PDF surface; 32-bit bitmaps are drawn in their own memory, 24-bit ones
// through an image of the clipped region written back into their rows.
#include "pdfview_internal.h"

#include <cairo.h>

#include <algorithm>

namespace platform::pdfview {

namespace {

// Page points (x right, y down, the page's /Rotate applied) to device pixels:
// `turns` clockwise quarter turns, then the turned page's box scaled onto the
// page rectangle.
cairo_matrix_t placement(const RECT& r, double w, double h, int turns) {
  bool across = turns & 1;
  double sx = ((double)r.right - r.left) / (across ? h : w);
  double sy = ((double)r.bottom - r.top) / (across ? w : h);
  double l = r.left, t = r.top;
  cairo_matrix_t m;
  switch (turns) {
    case 1:  // (x, y) -> (h - y, x)
      cairo_matrix_init(&m, 0, sy, -sx, 0, l + sx * h, t);
      break;
    case 2:  // (x, y) -> (w - x, h - y)
      cairo_matrix_init(&m, -sx, 0, 0, -sy, l + sx * w, t + sy * h);
      break;
    case 3:  // (x, y) -> (y, w - x)
      cairo_matrix_init(&m, 0, -sy, sx, 0, l, t + sy * w);
      break;
    default:
      cairo_matrix_init(&m, sx, 0, 0, sy, l, t);
      break;
  }
  return m;
}

bool render(cairo_t* cr, const cairo_matrix_t& m, PopplerPage* page, bool printing) {
  cairo_save(cr);
  cairo_transform(cr, &m);
  if (printing) poppler_page_render_for_printing(page, cr);
  else poppler_page_render(page, cr);
  cairo_restore(cr);
  return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

uint8_t* rowOf(const PLATFORM_DC_TARGET& t, int64_t y) {
  int64_t memoryRow = t.topDown ? y : (int64_t)t.height - 1 - y;
  return static_cast<uint8_t*>(t.bits) + memoryRow * (int64_t)t.stride;
}

// 32-bit rows are already cairo's RGB24 pixels: the page is drawn straight
// into the bitmap's memory (a bottom-up bitmap as an image with a negative
// stride from its top row), over what is there.
LONG drawInPlace(const PLATFORM_DC_TARGET& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                 const cairo_matrix_t& m, PopplerPage* page, bool printing) {
  int w = (int)(x1 - x0), h = (int)(y1 - y0);
  int stride = t.topDown ? (int)t.stride : -(int)t.stride;
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(rowOf(t, y0) + x0 * 4, CAIRO_FORMAT_RGB24, w, h, stride);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return PDFVIEW_E_MEMORY;
  }
  cairo_surface_set_device_offset(surface, (double)-x0, (double)-y0);
  cairo_t* cr = cairo_create(surface);
  bool ok = render(cr, m, page, printing);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return ok ? PDFVIEW_OK : PDFVIEW_E_MEMORY;
}

// 24-bit rows are widened into an RGB24 image of the region, drawn over and
// narrowed back.
LONG drawCopy(const PLATFORM_DC_TARGET& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
              const cairo_matrix_t& m, PopplerPage* page, bool printing) {
  int w = (int)(x1 - x0), h = (int)(y1 - y0);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return PDFVIEW_E_MEMORY;
  }
  uint8_t* image = cairo_image_surface_get_data(surface);
  int64_t stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = rowOf(t, y0 + y) + x0 * 3;
    uint8_t* dst = image + y * stride;
    for (int x = 0; x < w; ++x, src += 3, dst += 4) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = 0xFF;
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_surface_set_device_offset(surface, (double)-x0, (double)-y0);
  cairo_t* cr = cairo_create(surface);
  bool ok = render(cr, m, page, printing);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  if (ok) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = image + y * stride;
      uint8_t* dst = rowOf(t, y0 + y) + x0 * 3;
      for (int x = 0; x < w; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
    }
  }
  cairo_surface_destroy(surface);
  return ok ? PDFVIEW_OK : PDFVIEW_E_MEMORY;
}

}  // namespace

}  // namespace platform::pdfview

using namespace platform::pdfview;

extern "C" {

LONG PdfView_DrawPage(HPDFVIEW document, LONG index, HDC dc, const PDFVIEW_DRAW* draw) {
  PdfViewDocument_* doc = lookup(document);
  if (!doc || !draw || !draw->page || !draw->clip) return PDFVIEW_E_INVALIDARG;
  if (!doc->document) return PDFVIEW_E_NODOCUMENT;
  PopplerPage* p = page(*doc, index);
  double w = 0, h = 0;
  if (!p || !pageSize(p, w, h)) return PDFVIEW_E_PAGE;
  PLATFORM_DC_TARGET target;
  if (!Platform_GetDcTarget(dc, &target)) return PDFVIEW_E_DC;

  const RECT& r = *draw->page;
  const RECT& c = *draw->clip;
  RECT area{std::max(r.left, c.left), std::max(r.top, c.top), std::min(r.right, c.right),
            std::min(r.bottom, c.bottom)};
  if (r.right <= r.left || r.bottom <= r.top || area.right <= area.left || area.bottom <= area.top)
    return PDFVIEW_OK;
  cairo_matrix_t m = placement(r, w, h, draw->flags & PDFVIEW_FLAG_ROTATE_MASK);
  bool printing = (draw->flags & PDFVIEW_FLAG_PRINTING) != 0 || draw->mode == PDFVIEW_MODE_PRINT;

  bool direct = target.bitsPerPixel == 24 || target.bitsPerPixel == 32;
  if (target.kind == PLATFORM_DC_RASTER && target.bits && direct) {
    int64_t x0 = std::max<int64_t>(area.left, 0), y0 = std::max<int64_t>(area.top, 0);
    int64_t x1 = std::min<int64_t>(area.right, target.width);
    int64_t y1 = std::min<int64_t>(area.bottom, target.height);
    if (x1 <= x0 || y1 <= y0) return PDFVIEW_OK;
    return target.bitsPerPixel == 32 ? drawInPlace(target, x0, y0, x1, y1, m, p, printing)
                                     : drawCopy(target, x0, y0, x1, y1, m, p, printing);
  }
  cairo_t* cr = static_cast<cairo_t*>(Platform_BeginDcCairo(dc, &area));
  if (!cr) return PDFVIEW_E_DC;
  bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS && render(cr, m, p, printing);
  if (!Platform_EndDcCairo(dc, cr)) return PDFVIEW_E_DC;
  return ok ? PDFVIEW_OK : PDFVIEW_E_MEMORY;
}

}  // extern "C"
