// Device contexts: the screen's (a virtual 32-bpp 96-dpi surface) and memory
// DCs that draw into the bitmap selected into them. Drawing reaches the
// surface through the DC's Device.
#include "gdi_internal.h"

#include <cstdlib>
#include <mutex>

namespace platform::gdi {

namespace {

struct MemoryDevice : Device {
  Raster* raster(Dc& dc) override { return dc.bitmap ? &dc.bitmap->raster : nullptr; }
};

struct ScreenDevice : Device {
  Raster* raster(Dc&) override { return &screenRaster(); }
};

Dc* newDc(bool memory, const DeviceCaps& caps) {
  if (memory) return makeDc(caps, std::make_unique<MemoryDevice>(), true);
  return makeDc(caps, std::make_unique<ScreenDevice>(), false);
}

// Sets one of a DC's colours (the top byte dropped) and returns the one before.
COLORREF setColor(HDC handle, COLORREF Dc::*field, COLORREF color) {
  Dc* dc = lookupDc(handle);
  if (!dc) return CLR_INVALID;
  COLORREF previous = dc->*field;
  dc->*field = color & 0xFFFFFF;
  return previous;
}

}  // namespace

Dc* makeDc(const DeviceCaps& caps, std::unique_ptr<Device> device, bool memory) {
  auto* dc = new Dc();
  dc->type = memory ? OBJ_MEMDC : OBJ_DC;
  dc->memory = memory;
  dc->caps = caps;
  dc->device = std::move(device);
  dc->brush = stockBrush(WHITE_BRUSH);
  select(dc->brush);
  dc->font = stockFont();
  select(dc->font);
  if (memory) {
    dc->bitmap = stockBitmap();
    select(dc->bitmap);
  }
  return dc;
}

Raster& screenRaster() {
  static Raster* screen = [] {
    DeviceCaps caps;
    auto* r = new Raster();
    r->width = caps.horzRes;
    r->height = caps.vertRes;
    r->bpp = 32;
    r->stride = caps.horzRes * 4;
    r->bits = static_cast<uint8_t*>(std::calloc((size_t)r->stride * r->height, 1));
    return r;
  }();
  return *screen;
}

BOOL Device::transfer(Dc& dc, const Transfer& t) {
  Raster* r = raster(dc);
  if (!r) return fail(ERROR_INVALID_HANDLE);
  return rasterTransfer(*r, dc, t);
}

BOOL Device::fill(Dc& dc, const RECT& rect, COLORREF color) {
  Raster* r = raster(dc);
  if (!r) return fail(ERROR_INVALID_HANDLE);
  return rasterFill(*r, dc, rect, color);
}

BOOL Device::blend(Dc& dc, const Blend& b) {
  Raster* r = raster(dc);
  if (!r) return fail(ERROR_INVALID_HANDLE);
  return rasterBlend(*r, b);
}

Dc::~Dc() {
  deselect(bitmap);
  deselect(brush);
  deselect(font);
}

int setDcMode(HDC handle, int Dc::*field, int mode, bool valid) {
  Dc* dc = lookupDc(handle);
  if (!dc) return 0;
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int previous = dc->*field;
  dc->*field = mode;
  return previous;
}

}  // namespace platform::gdi

using namespace platform::gdi;

extern "C" {

HDC GetDC(HWND window) {
  // Windows other than the screen have no surface of their own here.
  if (window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return (HDC)insert(newDc(false, DeviceCaps()));
}

int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc); }

HDC CreateCompatibleDC(HDC reference) {
  DeviceCaps caps;
  if (reference) {
    Dc* ref = lookupDc(reference);
    if (!ref) return nullptr;
    caps = ref->caps;
  }
  return (HDC)insert(newDc(true, caps));
}

BOOL DeleteDC(HDC handle) {
  Dc* dc = lookupDc(handle);
  if (!dc) return FALSE;
  return retire(dc) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

int GetDeviceCaps(HDC handle, int index) {
  Dc* dc = lookupDc(handle);
  if (!dc) return 0;
  const DeviceCaps& c = dc->caps;
  bool printer = c.technology == DT_RASPRINTER;
  switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return c.technology;
    case HORZSIZE: return (int)((int64_t)c.horzRes * 254 / ((int64_t)c.logPixelsX * 10));
    case VERTSIZE: return (int)((int64_t)c.vertRes * 254 / ((int64_t)c.logPixelsY * 10));
    case HORZRES: return c.horzRes;
    case VERTRES: return c.vertRes;
    case DESKTOPHORZRES: return c.horzRes;
    case DESKTOPVERTRES: return c.vertRes;
    case BITSPIXEL: return c.bitsPixel;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case NUMBRUSHES: return -1;
    case NUMPENS: return -1;
    case NUMFONTS: return 0;
    case ASPECTX: return 36;
    case ASPECTY: return 36;
    case ASPECTXY: return 51;
    case LOGPIXELSX: return c.logPixelsX;
    case LOGPIXELSY: return c.logPixelsY;
    case SIZEPALETTE: return 0;
    case NUMRESERVED: return 20;
    case COLORRES: return 24;
    case RASTERCAPS:
      if (printer) return RC_BITBLT | RC_BITMAP64 | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case SHADEBLENDCAPS: return printer ? 0 : SB_CONST_ALPHA | SB_PIXEL_ALPHA;
    case PHYSICALWIDTH: return printer ? c.physicalWidth : 0;
    case PHYSICALHEIGHT: return printer ? c.physicalHeight : 0;
    case PHYSICALOFFSETX: return printer ? c.physicalOffsetX : 0;
    case PHYSICALOFFSETY: return printer ? c.physicalOffsetY : 0;
    case VREFRESH: return printer ? 0 : 60;
    default: return 0;
  }
}

int SetStretchBltMode(HDC handle, int mode) {
  return setDcMode(handle, &Dc::stretchMode, mode, mode >= BLACKONWHITE && mode <= HALFTONE);
}

int GetStretchBltMode(HDC handle) {
  Dc* dc = lookupDc(handle);
  return dc ? dc->stretchMode : 0;
}

BOOL SetBrushOrgEx(HDC handle, int x, int y, POINT* previous) {
  Dc* dc = lookupDc(handle);
  if (!dc) return FALSE;
  if (previous) *previous = dc->brushOrg;
  dc->brushOrg = POINT{x, y};
  return TRUE;
}

BOOL GetBrushOrgEx(HDC handle, POINT* origin) {
  Dc* dc = lookupDc(handle);
  if (!dc) return FALSE;
  if (!origin) return fail(ERROR_INVALID_PARAMETER);
  *origin = dc->brushOrg;
  return TRUE;
}

COLORREF SetTextColor(HDC handle, COLORREF color) { return setColor(handle, &Dc::textColor, color); }

COLORREF GetTextColor(HDC handle) {
  Dc* dc = lookupDc(handle);
  return dc ? dc->textColor : CLR_INVALID;
}

COLORREF SetBkColor(HDC handle, COLORREF color) { return setColor(handle, &Dc::bkColor, color); }

COLORREF GetBkColor(HDC handle) {
  Dc* dc = lookupDc(handle);
  return dc ? dc->bkColor : CLR_INVALID;
}

}  // extern "C"
