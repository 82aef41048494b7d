// The GDI object model: one handle table, the pixel surfaces behind bitmaps and
// DIB transfers, and device contexts whose drawing goes through a Device, so a
// surface that is not a pixel array (a printer page) can stand behind a DC.
#pragma once
#include "platform/errors.h"
#include "platform/gdi.h"
#include "platform/pixels.h"

#include <cstdint>
#include <memory>

typedef struct _cairo cairo_t;

namespace platform::gdi {

// Pixels of one surface. Rows are addressed top-down whatever the memory order.
struct Raster {
  int32_t width = 0, height = 0, bpp = 0;
  int32_t stride = 0;        // bytes from one row to the next, positive
  uint8_t* bits = nullptr;   // lowest address of the pixel memory
  bool topDown = false;      // memory row 0 is the top row
  bool mono = false;         // a monochrome DDB: 0 and 1 follow the DC's text and background colours
  int32_t paletteSize = 0;   // entries of `palette` that are valid (depths of 8 or less)
  RGBQUAD palette[256] = {};

  uint8_t* row(int32_t y) const {
    ptrdiff_t r = topDown ? y : (ptrdiff_t)height - 1 - y;
    return bits + r * (ptrdiff_t)stride;
  }
  bool paletted() const { return bpp <= 8; }
};

// Stride of a DIB row: padded to 4 bytes, in 64 bits so callers can check it.
inline int64_t dibStride(int64_t width, int64_t bpp) { return ((width * bpp + 31) >> 5) << 2; }
using pixels::imageBytes;
inline bool validDibDepth(int bpp) {
  return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

struct GdiObject {
  DWORD type = 0;              // OBJ_*
  bool stock = false;          // never deleted
  int selectCount = 0;         // DCs that hold it; guarded by the table lock
  bool deletePending = false;  // DeleteObject came while it was selected
  HGDIOBJ handle = nullptr;
  virtual ~GdiObject() = default;
};

struct BitmapObject : GdiObject {
  Raster raster;
  bool section = false;
  void* memory = nullptr;  // owned pixel memory (calloc) when not a view
  void* view = nullptr;    // mapped view of a file mapping
  HANDLE sectionHandle = nullptr;
  DWORD sectionOffset = 0;
  BITMAPINFOHEADER header = {};
  ~BitmapObject() override;
};

struct BrushObject : GdiObject {
  UINT style = BS_SOLID;
  COLORREF color = 0;
};

struct FontData;  // the matched faces and metrics (text.cpp), made on first use

struct FontObject : GdiObject {
  LOGFONTW log = {};
  FontData* data = nullptr;  // owned
  ~FontObject() override;
};

struct Dc;

// Source pixels of a transfer and the colours that give a monochrome source its meaning.
struct Source {
  const Raster* raster = nullptr;
  COLORREF bkColor = RGB(255, 255, 255);  // the source DC's background (colour to mono)
};

// One blit or stretch after normalisation: extents positive, mirroring as flags,
// coordinates in 64 bits so that no clipping arithmetic overflows.
struct Transfer {
  Source src;
  int64_t dx = 0, dy = 0, dw = 0, dh = 0;
  int64_t sx = 0, sy = 0, sw = 0, sh = 0;
  bool mirrorX = false, mirrorY = false;
  int mode = COLORONCOLOR;
  DWORD rop = SRCCOPY;
};

struct Blend {
  const Raster* src = nullptr;
  int64_t dx = 0, dy = 0, dw = 0, dh = 0;
  int64_t sx = 0, sy = 0, sw = 0, sh = 0;
  BLENDFUNCTION fn = {};
};

struct DeviceCaps {
  int technology = DT_RASDISPLAY;
  int horzRes = 1920, vertRes = 1080;
  int logPixelsX = 96, logPixelsY = 96;
  int bitsPixel = 32;
  int physicalWidth = 0, physicalHeight = 0, physicalOffsetX = 0, physicalOffsetY = 0;
};

// What a DC draws on. The raster devices (memory, screen) draw into pixels; a
// device without pixels overrides the three drawing operations and gives its
// cairo context (user space = device pixels) to the text and outside renderers.
struct Device {
  virtual ~Device() = default;
  virtual Raster* raster(Dc& dc) = 0;
  virtual cairo_t* vector(Dc&) { return nullptr; }
  virtual BOOL transfer(Dc& dc, const Transfer& t);
  virtual BOOL fill(Dc& dc, const RECT& r, COLORREF color);
  virtual BOOL blend(Dc& dc, const Blend& b);
  virtual void target(Dc&, PLATFORM_DC_TARGET&) {}  // vector devices fill in their part
};

struct Dc : GdiObject {
  bool memory = false;
  DeviceCaps caps;
  std::unique_ptr<Device> device;
  BitmapObject* bitmap = nullptr;  // memory DCs: the selected bitmap
  BrushObject* brush = nullptr;
  FontObject* font = nullptr;
  int bkMode = OPAQUE;
  int stretchMode = BLACKONWHITE;
  POINT brushOrg = {0, 0};
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  ~Dc() override;
};

// A new DC with the stock brush and font (and, for memory DCs, the stock bitmap) selected.
Dc* makeDc(const DeviceCaps& caps, std::unique_ptr<Device> device, bool memory);

// Handle table.
HGDIOBJ insert(GdiObject* object);  // takes ownership; null with ERROR_NOT_ENOUGH_MEMORY when full
GdiObject* lookup(HGDIOBJ handle, DWORD type);  // type 0 = any; null with ERROR_INVALID_HANDLE
Dc* lookupDc(HDC dc);
// Sets one of a DC's modes when `valid` and returns the one before; 0 for a
// bad DC, and 0 with ERROR_INVALID_PARAMETER for a mode that is not valid.
int setDcMode(HDC handle, int Dc::*field, int mode, bool valid);
// Selection bookkeeping: drops one selection and frees an object whose deletion waited for it.
void deselect(GdiObject* object);
void select(GdiObject* object);
// Removes the object's handle and frees it unless a DC still holds it.
bool retire(GdiObject* object);

BitmapObject* stockBitmap();
BrushObject* stockBrush(int index);
FontObject* stockFont();
Raster& screenRaster();

// Colour and pixel helpers shared by the transfer code.
inline uint32_t colorrefToBgra(COLORREF c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF bgraToColorref(uint32_t c) {
  return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
}
int nearestIndex(const RGBQUAD* palette, int count, uint32_t bgra);
void defaultPalette(int bpp, RGBQUAD* out);  // 1, 4 or 8 bpp

// Software drawing into a raster; the raster devices use them, and so can any
// device that renders a band into pixels first.
BOOL rasterTransfer(Raster& dst, const Dc& dc, const Transfer& t);
BOOL rasterFill(Raster& dst, const Dc& dc, const RECT& r, COLORREF color);
BOOL rasterBlend(Raster& dst, const Blend& b);

// The destination pixels a transfer writes, per axis: indices [first, last)
// of the destination rectangle, sampling source pixels [srcMin, srcMax]. A
// transfer writes exactly the rectangle of the two spans (empty: nothing).
struct Span {
  int64_t first = 0, last = 0, srcMin = 0, srcMax = -1;
  bool empty() const { return last <= first; }
};
void transferCoverage(const Transfer& t, int64_t dstWidth, int64_t dstHeight, Span& x, Span& y);

// Cairo drawing into a raster region: an RGB24 image of the region's pixels
// whose user space is the raster's pixels; commit() writes back the pixels the
// drawing changed. begin() is false when the region misses the raster.
class RasterCanvas {
 public:
  struct State;
  RasterCanvas() = default;
  RasterCanvas(const RasterCanvas&) = delete;
  RasterCanvas& operator=(const RasterCanvas&) = delete;
  ~RasterCanvas();
  bool begin(Raster& raster, const Dc& dc, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
  cairo_t* cairo() const { return cr_; }
  void commit();
  // Hands the canvas to its cairo context: committing and freeing happen when
  // the context is destroyed through Platform_EndDcCairo.
  cairo_t* release();

 private:
  State* state_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// A raster view over caller memory described by a BITMAPINFO; false with
// ERROR_INVALID_PARAMETER when the description is not one the layer reads.
bool dibView(const BITMAPINFO* info, const void* bits, Raster& out);

inline BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace platform::gdi
