// The bitmap record: initialise, create (device-dependent or section, in memory
// or over a temporary file), copy, move, convert kind, release, and the memory
// device context through which the system draws into a bitmap.
#include "bitmap_internal.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/file.h"
#include "vessa/core/mem.h"

#include "platform/file.h"
#include "platform/random.h"
#include "platform/thread.h"

#include <cstring>

namespace {

using namespace vessa;

constexpr int64_t kMaxImage = INT32_MAX;

bool validDepth(int32_t bpp) {
  return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Empties the fields without releasing anything; kind and fileBacked stay.
void resetFields(BITMAP_* bmp) {
  bmp->bitmap = nullptr;
  bmp->bitsPerPixel = 24;
  bmp->width = bmp->height = bmp->stride = 0;
  bmp->bits = nullptr;
  bmp->dpiX = bmp->dpiY = 0;
  bmp->greyPalette = 0;
  bmp->tempFile = INVALID_HANDLE_VALUE;
  bmp->mapping = nullptr;
}

// The temporary file and its mapping behind a file-backed section. Any failure
// leaves the mapping null: the section is then made in ordinary memory.
void makeBacking(BITMAP_* bmp) {
  // "VES<n>.tmp" in the system's temporary folder, private to its creator and
  // gone with its handle, counting from a number drawn at random.
  uint32_t first = 0;
  if (!Platform_Random(&first, sizeof first)) {
    err::os();
    return;
  }
  void* file = VESSA_NO_FILE;
  File_CreateTemp(&file, nullptr, u"VES", first, 0, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  if (file == VESSA_NO_FILE) return;
  bmp->tempFile = file;
  LARGE_INTEGER size;
  size.QuadPart = (int64_t)bmp->stride * bmp->height;
  if (SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file)) {
    err::clear();
  } else {
    // A file that cannot hold the pixels would fault on first touch: use memory.
    err::os();
    return;
  }
  bmp->mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (!bmp->mapping) err::os();
}

}  // namespace

bool Bitmap_FetchInfo(BITMAP_* bmp) {
  BITMAP bm;
  if (!bmp->bitmap || GetObjectW(bmp->bitmap, sizeof bm, &bm) < (int)sizeof bm) {
    err::lib(kMsgNoInfo);
    return false;
  }
  bmp->width = bm.bmWidth;
  bmp->height = bm.bmHeight;
  bmp->bitsPerPixel = bm.bmBitsPixel;
  bmp->stride = bm.bmWidthBytes;
  bmp->bits = bm.bmBits;
  return true;
}

bool Bitmap_CreateSection(BITMAP_* bmp, const BITMAPINFO* info) {
  err::clear();
  if (bmp->fileBacked) makeBacking(bmp);
  void* bits = nullptr;
  HBITMAP h = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, bmp->mapping, 0);
  if (!h && bmp->mapping) {
    // The mapping could not carry the pixels; memory still can.
    CloseHandle(bmp->mapping);
    bmp->mapping = nullptr;
    h = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0);
  }
  if (!h) {
    err::lib(kMsgNoResources);
    Bitmap_Release(bmp);
    return false;
  }
  bmp->bitmap = h;
  bmp->bits = bits;
  return true;
}

BITMAPINFO* Bitmap_BuildBitmapInfo(const BITMAP_* bmp, void* storage) {
  std::memset(storage, 0, sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  auto* info = static_cast<BITMAPINFO*>(storage);
  BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = sizeof h;
  h.biWidth = bmp->width;
  h.biHeight = bmp->height;
  h.biPlanes = 1;
  h.biBitCount = (WORD)bmp->bitsPerPixel;
  h.biCompression = BI_RGB;
  if (bmp->bitsPerPixel <= 8) {
    h.biClrUsed = h.biClrImportant = 1u << bmp->bitsPerPixel;
    Bitmap_GetColorTable(bmp, reinterpret_cast<RGBQUAD_*>(info->bmiColors), 0, 1 << bmp->bitsPerPixel);
  }
  return info;
}

extern "C" {

void Bitmap_Init(BITMAP_* bmp, BitmapKind kind) {
  bmp->kind = kind;
  bmp->fileBacked = 0;
  resetFields(bmp);
}

void Bitmap_Release(BITMAP_* bmp) {
  if (bmp->bitmap) DeleteObject(bmp->bitmap);
  if (bmp->mapping) CloseHandle(bmp->mapping);
  if (bmp->tempFile != INVALID_HANDLE_VALUE && bmp->tempFile) CloseHandle(bmp->tempFile);
  resetFields(bmp);
}

void Bitmap_Destroy(BITMAP_* bmp) { Bitmap_Release(bmp); }

void Bitmap_InitCopy(BITMAP_* bmp, const BITMAP_* source) {
  if (bmp == source) {
    Bitmap_Init(bmp, BitmapKindDib);
    return;
  }
  Bitmap_Init(bmp, source->kind);
  Bitmap_Assign(bmp, source);
}

void Bitmap_InitMove(BITMAP_* bmp, BITMAP_* source) {
  if (bmp == source) {
    Bitmap_Init(bmp, BitmapKindDib);
    return;
  }
  *bmp = *source;
  resetFields(source);
}

void Bitmap_MoveAssign(BITMAP_* target, BITMAP_* source) {
  Bitmap_Release(target);
  if (target == source) return;
  *target = *source;
  resetFields(source);
}

int32_t Bitmap_CreateDdb(BITMAP_* bmp, int32_t width, int32_t height) {
  Bitmap_Release(bmp);
  err::clear();
  // The system bitmap holds 4 bytes a pixel; its size must fit in 31 bits.
  int64_t size = 0;
  if (width < 1 || height < 1 || !vessa::imaging::imageBytes((int64_t)width * 4, height, kMaxImage, size)) {
    err::lib(kMsgNoResources);
    return 0;
  }
  HDC screen = GetDC(nullptr);
  HBITMAP h = screen ? CreateCompatibleBitmap(screen, width, height) : nullptr;
  if (screen) ReleaseDC(nullptr, screen);
  if (!h) {
    err::lib(kMsgNoResources);
    Bitmap_Release(bmp);
    return 0;
  }
  bmp->kind = BitmapKindDdb;
  bmp->bitmap = h;
  if (!Bitmap_FetchInfo(bmp)) {
    Bitmap_Release(bmp);
    return 0;
  }
  return 1;
}

int32_t Bitmap_CreateDib(BITMAP_* bmp, int32_t width, int32_t height, int32_t bitsPerPixel, int32_t dpiX,
                         int32_t dpiY) {
  Bitmap_Release(bmp);
  err::clear();
  bmp->kind = BitmapKindDib;
  if (bitsPerPixel < 0) {
    bmp->greyPalette = 1;
    bitsPerPixel = bitsPerPixel == INT32_MIN ? 0 : -bitsPerPixel;
  }
  // Both factors are 32-bit, so the stride fits in 64 bits; its product with
  // the height may not.
  int64_t stride = ((((int64_t)width * bitsPerPixel + 31) >> 3)) & ~(int64_t)3, size = 0;
  if (width < 1 || height < 1 || !validDepth(bitsPerPixel) ||
      !vessa::imaging::imageBytes(stride, height, kMaxImage, size)) {
    err::lib(kMsgNoResources);
    Bitmap_Release(bmp);
    return 0;
  }
  bmp->width = width;
  bmp->height = height;
  bmp->bitsPerPixel = bitsPerPixel;
  bmp->stride = (int32_t)stride;
  bmp->dpiX = dpiX;
  bmp->dpiY = dpiY;
  alignas(8) uint8_t storage[sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)] = {};
  auto* info = reinterpret_cast<BITMAPINFO*>(storage);
  BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = (WORD)bitsPerPixel;
  h.biCompression = BI_RGB;
  if (bitsPerPixel <= 8) {
    h.biClrUsed = h.biClrImportant = 1u << bitsPerPixel;
    Bitmap_DefaultPalette(bitsPerPixel, bmp->greyPalette != 0, reinterpret_cast<RGBQUAD_*>(info->bmiColors));
  }
  if (!Bitmap_CreateSection(bmp, info)) return 0;
  if (!Bitmap_FetchInfo(bmp)) {
    Bitmap_Release(bmp);
    return 0;
  }
  return 1;
}

void Bitmap_Assign(BITMAP_* target, const BITMAP_* source) {
  // Copying a record onto itself must not release the picture first.
  if (target == source) return;
  Bitmap_Release(target);
  if (!source->bitmap) {
    target->kind = source->kind;
    return;
  }
  if (target->kind == BitmapKindDib) {
    int32_t depth = source->bitsPerPixel == 8 && source->greyPalette ? -8 : source->bitsPerPixel;
    Bitmap_CreateDib(target, source->width, source->height, depth, source->dpiX, source->dpiY);
  } else {
    Bitmap_CreateDdb(target, source->width, source->height);
  }
  if (!target->bitmap) return;
  if (target->bitsPerPixel <= 8) Bitmap_CopyColorTable(target, source);
  if (target->kind == BitmapKindDib && source->kind == BitmapKindDib && source->bits &&
      target->stride == source->stride && target->height == source->height) {
    std::memcpy(target->bits, source->bits, (size_t)target->stride * (size_t)target->height);
    return;
  }
  void* tdc = Bitmap_GetDC(target);
  void* sdc = Bitmap_GetDC(const_cast<BITMAP_*>(source));
  if (tdc && sdc) BitBlt((HDC)tdc, 0, 0, source->width, source->height, (HDC)sdc, 0, 0, SRCCOPY);
  if (sdc) Bitmap_ReleaseDC(const_cast<BITMAP_*>(source), sdc);
  if (tdc) Bitmap_ReleaseDC(target, tdc);
}

void Bitmap_AssignWithKind(BITMAP_* target, const BITMAP_* source) {
  if (target == source) return;
  Bitmap_Release(target);
  target->kind = source->kind;
  Bitmap_Assign(target, source);
}

void Bitmap_SetKind(BITMAP_* bmp, BitmapKind kind) {
  if (bmp->kind == kind) return;
  if (!bmp->bitmap) {
    bmp->kind = kind;
    return;
  }
  BITMAP_ temp;
  Bitmap_Init(&temp, kind);
  Bitmap_Assign(&temp, bmp);
  // A conversion that could not be made keeps the picture as it was.
  if (!temp.bitmap) return;
  Bitmap_Release(bmp);
  *bmp = temp;
  bmp->fileBacked = 0;
  if (kind == BitmapKindDdb) bmp->dpiX = bmp->dpiY = 0;
}

void Bitmap_FromHBitmap(BITMAP_* bmp, void* handle) {
  Bitmap_Release(bmp);
  if (!handle) return;
  BITMAP bm;
  if (GetObjectW(handle, sizeof bm, &bm) < (int)sizeof bm) {
    err::os();
    return;
  }
  int32_t height = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
  if (bmp->kind == BitmapKindDib) {
    int32_t depth = bm.bmBitsPixel < 16 ? 16 : bm.bmBitsPixel;
    Bitmap_CreateDib(bmp, bm.bmWidth, height, depth, 0, 0);
  } else {
    Bitmap_CreateDdb(bmp, bm.bmWidth, height);
  }
  if (!bmp->bitmap) return;
  if (bmp->kind == BitmapKindDib) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = bmp->width;
    info.bmiHeader.biHeight = bmp->height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = (WORD)bmp->bitsPerPixel;
    HDC screen = GetDC(nullptr);
    if (GetDIBits(screen, (HBITMAP)handle, 0, (UINT)bmp->height, bmp->bits, &info, DIB_RGB_COLORS) == 0)
      err::os();
    ReleaseDC(nullptr, screen);
  } else {
    void* dc = Bitmap_GetDC(bmp);
    if (dc) {
      Bitmap_BitBltHBitmap(handle, dc, 0, 0, bmp->width, bmp->height, 0, 0, SRCCOPY);
      Bitmap_ReleaseDC(bmp, dc);
    }
  }
}

void* Bitmap_GetDC(BITMAP_* bmp) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) {
    err::lib(kMsgNoDc);
    return nullptr;
  }
  SelectObject(dc, bmp->bitmap);
  err::clear();
  return dc;
}

void Bitmap_ReleaseDC(BITMAP_*, void* dc) {
  if (dc) DeleteDC((HDC)dc);
}

uint8_t* Bitmap_ScanLine(const BITMAP_* bmp, int32_t y) {
  return static_cast<uint8_t*>(bmp->bits) + ((int64_t)bmp->height - y - 1) * (int64_t)bmp->stride;
}

int32_t Bitmap_PaletteSize(const BITMAP_* bmp) {
  return bmp->bitsPerPixel <= 8 && bmp->bitsPerPixel > 0 ? 1 << bmp->bitsPerPixel : 0;
}

void Bitmap_GetColorTable(const BITMAP_* bmp, RGBQUAD_* entries, int32_t first, int32_t count) {
  if (bmp->bitsPerPixel > 8 || bmp->bitsPerPixel < 1 || !entries) return;
  if (count < 1) count = 1 << bmp->bitsPerPixel;
  UINT got = 0;
  if (bmp->bitmap && first >= 0) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc) {
      HGDIOBJ old = SelectObject(dc, bmp->bitmap);
      got = GetDIBColorTable(dc, (UINT)first, (UINT)count, reinterpret_cast<RGBQUAD*>(entries));
      if (old) SelectObject(dc, old);
      DeleteDC(dc);
    }
  }
  // Entries that could not be read are zero, never left uninitialised.
  if ((int64_t)got < count) std::memset(entries + got, 0, (size_t)(count - (int32_t)got) * sizeof(RGBQUAD_));
}

void Bitmap_SetColorTable(BITMAP_* bmp, const RGBQUAD_* entries, int32_t first, int32_t count) {
  if (bmp->bitsPerPixel > 8 || bmp->bitsPerPixel < 1 || !entries || !bmp->bitmap || first < 0) return;
  if (count < 1) count = 1 << bmp->bitsPerPixel;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return;
  HGDIOBJ old = SelectObject(dc, bmp->bitmap);
  SetDIBColorTable(dc, (UINT)first, (UINT)count, reinterpret_cast<const RGBQUAD*>(entries));
  // The grey flag promises the ramp; a table that is no longer the ramp must not keep it.
  if (bmp->greyPalette && bmp->bitsPerPixel == 8) {
    RGBQUAD table[256];
    UINT got = GetDIBColorTable(dc, 0, 256, table);
    bool ramp = got == 256;
    for (UINT i = 0; ramp && i < 256; ++i)
      ramp = table[i].rgbBlue == i && table[i].rgbGreen == i && table[i].rgbRed == i;
    if (!ramp) bmp->greyPalette = 0;
  }
  if (old) SelectObject(dc, old);
  DeleteDC(dc);
}

void Bitmap_CopyColorTable(BITMAP_* target, const BITMAP_* source) {
  if (target->bitsPerPixel > 8 || source->bitsPerPixel > 8 || target->bitsPerPixel < 1 ||
      source->bitsPerPixel < 1)
    return;
  int32_t n = 1 << (target->bitsPerPixel < source->bitsPerPixel ? target->bitsPerPixel : source->bitsPerPixel);
  RGBQUAD_ table[256];
  Bitmap_GetColorTable(source, table, 0, n);
  Bitmap_SetColorTable(target, table, 0, n);
}

}  // extern "C"
