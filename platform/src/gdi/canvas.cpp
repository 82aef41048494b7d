// Cairo over any DC: a raster region copied into a 32-bit image and written
// back where the drawing changed it, or a printer's page context; and the
// description of a DC's target for renderers outside the GDI layer.
#include "pixel_formats.h"
#include "text_internal.h"

#include <algorithm>
#include <vector>

namespace platform::gdi {

struct RasterCanvas::State {
  Raster* raster = nullptr;
  uint8_t* bits = nullptr;  // the raster's memory when the copy was taken
  COLORREF textColor = 0, bkColor = 0;
  int64_t x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<uint32_t> pixels, original;
  cairo_surface_t* surface = nullptr;

  ~State() {
    if (surface) cairo_surface_destroy(surface);
  }

  void commit() {
    cairo_surface_flush(surface);
    ColorMap map(*raster, textColor, bkColor);
    std::vector<uint32_t> row((size_t)width);
    for (int64_t y = 0; y < height; ++y) {
      const uint32_t* now = &pixels[(size_t)(y * width)];
      const uint32_t* was = &original[(size_t)(y * width)];
      bool touched = false;
      for (int64_t x = 0; x < width && !touched; ++x) touched = ((now[x] ^ was[x]) & 0xFFFFFF) != 0;
      if (!touched) continue;
      fetchRaw(*raster, y0 + y, x0, width, row.data());
      for (int64_t x = 0; x < width; ++x) {
        if (((now[x] ^ was[x]) & 0xFFFFFF) == 0) continue;
        uint32_t c = now[x] & 0xFFFFFF;
        // A 32-bit pixel keeps its own alpha byte: text and pictures only paint colour.
        row[(size_t)x] = raster->bpp == 32 ? (row[(size_t)x] & 0xFF000000u) | c : map.toRaw(c);
      }
      storeRaw(*raster, y0 + y, x0, width, row.data());
    }
    original = pixels;
  }
};

namespace {

cairo_user_data_key_t canvasKey;

void destroyState(void* p) { delete static_cast<RasterCanvas::State*>(p); }

}  // namespace

RasterCanvas::~RasterCanvas() {
  if (cr_) cairo_destroy(cr_);
  delete state_;
}

bool RasterCanvas::begin(Raster& raster, const Dc& dc, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, raster.width);
  y1 = std::min<int64_t>(y1, raster.height);
  if (x1 <= x0 || y1 <= y0) return false;
  auto* s = new State();
  s->raster = &raster;
  s->bits = raster.bits;
  s->textColor = dc.textColor;
  s->bkColor = dc.bkColor;
  s->x0 = x0;
  s->y0 = y0;
  s->width = x1 - x0;
  s->height = y1 - y0;
  s->pixels.resize((size_t)(s->width * s->height));
  ColorMap map(raster, dc.textColor, dc.bkColor);
  for (int64_t y = 0; y < s->height; ++y) {
    uint32_t* row = &s->pixels[(size_t)(y * s->width)];
    fetchRaw(raster, y0 + y, x0, s->width, row);
    map.toColors(row, s->width, row);
    for (int64_t x = 0; x < s->width; ++x) row[x] |= 0xFF000000u;
  }
  s->original = s->pixels;
  s->surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(s->pixels.data()),
                                                   CAIRO_FORMAT_RGB24, (int)s->width, (int)s->height,
                                                   (int)(s->width * 4));
  cairo_surface_set_device_offset(s->surface, (double)-x0, (double)-y0);
  state_ = s;
  cr_ = cairo_create(s->surface);
  return true;
}

void RasterCanvas::commit() {
  if (state_) state_->commit();
}

cairo_t* RasterCanvas::release() {
  cairo_t* cr = cr_;
  cairo_set_user_data(cr, &canvasKey, state_, destroyState);
  cr_ = nullptr;
  state_ = nullptr;
  return cr;
}

}  // namespace platform::gdi

using namespace platform::gdi;

extern "C" {

BOOL Platform_GetDcTarget(HDC handle, PLATFORM_DC_TARGET* target) {
  Dc* dc = lookupDc(handle);
  if (!dc) return FALSE;
  if (!target) return fail(ERROR_INVALID_PARAMETER);
  *target = PLATFORM_DC_TARGET{};
  target->dpiX = dc->caps.logPixelsX;
  target->dpiY = dc->caps.logPixelsY;
  if (Raster* r = dc->device->raster(*dc)) {
    target->kind = PLATFORM_DC_RASTER;
    target->width = r->width;
    target->height = r->height;
    target->bits = r->bits;
    target->stride = r->stride;
    target->bitsPerPixel = (WORD)r->bpp;
    target->topDown = r->topDown ? TRUE : FALSE;
    return TRUE;
  }
  target->kind = PLATFORM_DC_VECTOR;
  target->width = dc->caps.horzRes;
  target->height = dc->caps.vertRes;
  dc->device->target(*dc, *target);
  return TRUE;
}

void* Platform_BeginDcCairo(HDC handle, const RECT* bounds) {
  Dc* dc = lookupDc(handle);
  if (!dc) return nullptr;
  if (cairo_t* cr = dc->device->vector(*dc)) {
    cairo_reference(cr);
    cairo_save(cr);
    if (bounds) {
      cairo_rectangle(cr, bounds->left, bounds->top, (double)bounds->right - bounds->left,
                      (double)bounds->bottom - bounds->top);
      cairo_clip(cr);
    }
    return cr;
  }
  Raster* r = dc->device->raster(*dc);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  int64_t x0 = 0, y0 = 0, x1 = r->width, y1 = r->height;
  if (bounds) {
    x0 = bounds->left;
    y0 = bounds->top;
    x1 = bounds->right;
    y1 = bounds->bottom;
  }
  RasterCanvas canvas;
  if (!canvas.begin(*r, *dc, x0, y0, x1, y1)) {
    // Nothing of the bounds is on the bitmap: drawing goes nowhere.
    cairo_surface_t* none = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 0, 0);
    cairo_t* cr = cairo_create(none);
    cairo_surface_destroy(none);
    return cr;
  }
  cairo_t* cr = canvas.release();
  if (bounds) {
    cairo_rectangle(cr, bounds->left, bounds->top, (double)bounds->right - bounds->left,
                    (double)bounds->bottom - bounds->top);
    cairo_clip(cr);
  }
  return cr;
}

BOOL Platform_EndDcCairo(HDC handle, void* context) {
  auto* cr = static_cast<cairo_t*>(context);
  if (!cr) return fail(ERROR_INVALID_PARAMETER);
  Dc* dc = lookupDc(handle);
  BOOL ok = TRUE;
  if (auto* state = static_cast<RasterCanvas::State*>(cairo_get_user_data(cr, &canvasKey))) {
    // Written back only while the same pixels are still the DC's surface.
    Raster* r = dc ? dc->device->raster(*dc) : nullptr;
    if (r && r == state->raster && r->bits == state->bits) state->commit();
    else ok = fail(ERROR_INVALID_HANDLE);
  } else if (dc && dc->device->vector(*dc) == cr) {
    cairo_restore(cr);
  } else if (dc && cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_IMAGE) {
    ok = fail(ERROR_INVALID_PARAMETER);  // not a context this DC gave out
  }
  cairo_destroy(cr);
  if (!dc) return FALSE;
  return ok;
}

}  // extern "C"
