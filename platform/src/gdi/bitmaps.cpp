// Bitmaps: device-dependent (32 bpp, or monochrome), DIB sections of 1 to 32
// bpp in memory or over a file mapping, their colour tables, and reading any
// bitmap out as a DIB of any depth.
#include "pixel_formats.h"
#include "platform/file.h"

#include <cstdlib>
#include <cstring>

namespace platform::gdi {

namespace {

constexpr int64_t kMaxImage = INT32_MAX;

BitmapObject* newDdb(int width, int height, int bpp) {
  int64_t stride = dibStride(width, bpp), size = 0;
  if (!imageBytes(stride, height, kMaxImage, size)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* memory = std::calloc((size_t)size, 1);
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* b = new BitmapObject();
  b->type = OBJ_BITMAP;
  b->memory = memory;
  Raster& r = b->raster;
  r.width = width;
  r.height = height;
  r.bpp = bpp;
  r.stride = (int32_t)stride;
  r.bits = static_cast<uint8_t*>(memory);
  r.topDown = true;
  r.mono = bpp == 1;
  if (r.mono) {
    r.paletteSize = 2;
    defaultPalette(1, r.palette);
  }
  return b;
}

// Checks the parts of a header that every DIB reader here relies on.
bool checkHeader(const BITMAPINFOHEADER& h) {
  return h.biSize >= sizeof(BITMAPINFOHEADER) && h.biPlanes == 1 && validDibDepth(h.biBitCount) &&
         h.biCompression == BI_RGB && h.biWidth > 0 && h.biHeight != 0 && h.biHeight != INT32_MIN;
}

void readPalette(const BITMAPINFO* info, Raster& r) {
  if (r.bpp > 8) return;
  int entries = 1 << r.bpp;
  DWORD used = info->bmiHeader.biClrUsed;
  int n = used == 0 || used > (DWORD)entries ? entries : (int)used;
  std::memset(r.palette, 0, sizeof r.palette);
  // The table follows the header, whatever size the header declares.
  const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) +
                                                      info->bmiHeader.biSize);
  std::memcpy(r.palette, table, (size_t)n * sizeof(RGBQUAD));
  r.paletteSize = entries;
}

BitmapObject* selectedSection(HDC handle) {
  Dc* dc = lookupDc(handle);
  if (!dc) return nullptr;
  BitmapObject* b = dc->bitmap;
  if (!b || !b->section || b->raster.bpp > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return b;
}

// The entries [start, start + count) of the colour table of the paletted
// section selected into `dc`, count cut at the table's end; null with the last
// error set when there is no such section, no colours or start is past the end.
RGBQUAD* colorTableRange(HDC dc, UINT start, UINT& count, const void* colors) {
  BitmapObject* b = selectedSection(dc);
  if (!b) return nullptr;
  UINT entries = 1u << b->raster.bpp;
  if (!colors || start >= entries) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (count > entries - start) count = entries - start;
  return b->raster.palette + start;
}

}  // namespace

BitmapObject::~BitmapObject() {
  std::free(memory);
  if (view) UnmapViewOfFile(view);
}

bool dibView(const BITMAPINFO* info, const void* bits, Raster& out) {
  if (!info || !bits || !checkHeader(info->bmiHeader)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int64_t height = h.biHeight < 0 ? -(int64_t)h.biHeight : h.biHeight;
  int64_t stride = dibStride(h.biWidth, h.biBitCount), size = 0;
  if (!imageBytes(stride, height, kMaxImage, size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  out.width = h.biWidth;
  out.height = (int32_t)height;
  out.bpp = h.biBitCount;
  out.stride = (int32_t)stride;
  out.bits = static_cast<uint8_t*>(const_cast<void*>(bits));
  out.topDown = h.biHeight < 0;
  out.mono = false;
  out.paletteSize = 0;
  readPalette(info, out);
  return true;
}

}  // namespace platform::gdi

using namespace platform::gdi;

extern "C" {

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (!lookupDc(dc)) return nullptr;
  if (width == 0 || height == 0) return (HBITMAP)stockBitmap()->handle;
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  BitmapObject* b = newDdb(width, height, 32);
  return b ? (HBITMAP)insert(b) : nullptr;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bpp, const void* bits) {
  if (width == 0 || height == 0) return (HBITMAP)stockBitmap()->handle;
  if (width < 0 || height < 0 || planes != 1 || (bpp != 1 && bpp != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  BitmapObject* b = newDdb(width, height, (int)bpp);
  if (!b) return nullptr;
  if (bits) {
    // The caller's rows are top-down and padded to 16 bits.
    int64_t inStride = (((int64_t)width * bpp + 15) >> 4) << 1;
    size_t rowBytes = (size_t)(((int64_t)width * bpp + 7) >> 3);
    for (int y = 0; y < height; ++y)
      std::memcpy(b->raster.row(y), static_cast<const uint8_t*>(bits) + y * inStride, rowBytes);
  }
  return (HBITMAP)insert(b);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bitsOut, HANDLE section,
                         DWORD offset) {
  if (bitsOut) *bitsOut = nullptr;
  if (!info || usage != DIB_RGB_COLORS || !checkHeader(info->bmiHeader) || (offset & 3)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int64_t height = h.biHeight < 0 ? -(int64_t)h.biHeight : h.biHeight;
  int64_t stride = dibStride(h.biWidth, h.biBitCount), size = 0;
  if (!imageBytes(stride, height, kMaxImage, size)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* memory = nullptr;
  void* view = nullptr;
  uint8_t* bits;
  if (section) {
    // Views start on an allocation boundary; the pixels start at the offset within it.
    DWORD base = offset & ~0xFFFFu;
    view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, base, (SIZE_T)(size + (offset - base)));
    if (!view) {
      if (GetLastError() != ERROR_INVALID_HANDLE) SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    bits = static_cast<uint8_t*>(view) + (offset - base);
  } else {
    memory = std::calloc((size_t)size, 1);
    if (!memory) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    bits = static_cast<uint8_t*>(memory);
  }
  auto* b = new BitmapObject();
  b->type = OBJ_BITMAP;
  b->section = true;
  b->memory = memory;
  b->view = view;
  b->sectionHandle = section;
  b->sectionOffset = offset;
  b->header = h;
  b->header.biSize = sizeof(BITMAPINFOHEADER);
  b->header.biSizeImage = (DWORD)size;
  Raster& r = b->raster;
  r.width = h.biWidth;
  r.height = (int32_t)height;
  r.bpp = h.biBitCount;
  r.stride = (int32_t)stride;
  r.bits = bits;
  r.topDown = h.biHeight < 0;
  readPalette(info, r);
  HBITMAP handle = (HBITMAP)insert(b);
  if (handle && bitsOut) *bitsOut = bits;
  return handle;
}

UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors) {
  RGBQUAD* table = colorTableRange(dc, start, count, colors);
  if (!table) return 0;
  std::memcpy(colors, table, count * sizeof(RGBQUAD));
  return count;
}

UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors) {
  RGBQUAD* table = colorTableRange(dc, start, count, colors);
  if (!table) return 0;
  std::memcpy(table, colors, count * sizeof(RGBQUAD));
  return count;
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage) {
  if (!lookupDc(dc)) return 0;
  auto* b = static_cast<BitmapObject*>(lookup(bitmap, OBJ_BITMAP));
  if (!b) return 0;
  if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS)
    return fail(ERROR_INVALID_PARAMETER);
  const Raster& src = b->raster;
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (!bits && h.biBitCount == 0) {
    // Describe the bitmap only.
    h.biWidth = src.width;
    h.biHeight = src.height;
    h.biPlanes = 1;
    h.biBitCount = (WORD)src.bpp;
    h.biCompression = BI_RGB;
    h.biSizeImage = (DWORD)(dibStride(src.width, src.bpp) * src.height);
    h.biClrUsed = h.biClrImportant = 0;
    return 1;
  }
  if (!checkHeader(h)) return fail(ERROR_INVALID_PARAMETER);
  int bpp = h.biBitCount;
  int64_t dibHeight = h.biHeight < 0 ? -(int64_t)h.biHeight : h.biHeight;
  int64_t stride = dibStride(h.biWidth, bpp), size = 0;
  if (!imageBytes(stride, dibHeight, kMaxImage, size)) return fail(ERROR_INVALID_PARAMETER);

  // The destination table: the bitmap's own at its own depth, else the default one.
  Raster dst;
  dst.bpp = bpp;
  if (bpp <= 8) {
    dst.paletteSize = 1 << bpp;
    if (src.bpp == bpp && !src.mono) std::memcpy(dst.palette, src.palette, sizeof dst.palette);
    else defaultPalette(bpp, dst.palette);
    std::memcpy(info->bmiColors, dst.palette, (size_t)dst.paletteSize * sizeof(RGBQUAD));
  }
  h.biSizeImage = (DWORD)size;
  if (!bits) return 1;

  int64_t n = lines;
  if (start >= (UINT)src.height || (int64_t)start >= dibHeight) return 0;
  if (n > src.height - (int64_t)start) n = src.height - (int64_t)start;
  if (n > dibHeight - (int64_t)start) n = dibHeight - (int64_t)start;
  if (n <= 0) return 0;
  // Buffer row k holds scan line start + k; scan lines count from the bottom
  // row of a bottom-up DIB and from the top row of a top-down one.
  dst.width = h.biWidth;
  dst.height = (int32_t)n;
  dst.stride = (int32_t)stride;
  dst.bits = static_cast<uint8_t*>(bits);
  dst.topDown = h.biHeight < 0;
  int64_t columns = src.width < dst.width ? src.width : dst.width;
  ColorMap in(src, RGB(0, 0, 0), RGB(255, 255, 255));
  ColorMap out(dst, RGB(0, 0, 0), RGB(255, 255, 255));
  uint32_t* buffer = static_cast<uint32_t*>(std::malloc((size_t)columns * 4));
  if (!buffer) return fail(ERROR_NOT_ENOUGH_MEMORY);
  for (int64_t t = 0; t < n; ++t) {
    int64_t scan = h.biHeight < 0 ? start + t : start + (n - 1 - t);
    int64_t srcRow = h.biHeight < 0 ? scan : src.height - 1 - scan;
    fetchRaw(src, srcRow, 0, columns, buffer);
    in.toColors(buffer, columns, buffer);
    out.toRaws(buffer, columns, buffer);
    storeRaw(dst, t, 0, columns, buffer);
  }
  std::free(buffer);
  return (int)n;
}

}  // extern "C"
