// Uncompressed BMP files over the library's streams and file paths. Reading
// trusts nothing in the file: every field is checked before it sizes memory or
// moves the stream, the header the section is made from is our own, and rows
// a short file does not supply are reported instead of left undefined.
#include "vessa/imaging/bmp.h"

#include "bitmap_internal.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/fileinfo.h"
#include "vessa/core/mem.h"
#include "vessa/imaging/alpha.h"

#include "platform/errors.h"
#include "platform/file.h"

#include <cstring>
#include <string>

namespace {

using namespace vessa;
using namespace vessa::imaging;

constexpr const char16_t* kMsgNotBmp = u"Not BMP file format.";
constexpr const char16_t* kMsgInvalidBmp = u"Invalid BMP file.";
constexpr const char16_t* kMsgCompressed = u"Supports only uncompressed bitmap.";
constexpr const char16_t* kMsgGetBits = u"Failed to get bits of Bitmap.";
constexpr const char16_t* kMsgSetBits = u"Failed to set bits of Bitmap.";

constexpr int64_t kFileHeader = 14, kInfoHeader = 40;
// Rows exchanged with a device-dependent bitmap go in bands of at most this.
constexpr int64_t kBand = 1 << 20;
// A single stream call moves at most this much.
constexpr int64_t kChunk = 1 << 30;

uint32_t u32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
int32_t s32(const uint8_t* p) { return (int32_t)u32(p); }
uint16_t u16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

int32_t dpiFromPpm(int32_t ppm) { return (int32_t)(((int64_t)ppm * 254 + 5000) / 10000); }
int32_t ppmFromDpi(int32_t dpi) { return (int32_t)((int64_t)dpi * 10000 / 254); }

int64_t strideOf(int64_t width, int64_t bpp) { return ((width * bpp + 31) >> 3) & ~(int64_t)3; }

bool streamFailed() { return Err_GetCode() != 0; }

// Reads up to n bytes; the count delivered (short at the end of the stream, or
// when the stream recorded an error, which the caller then sees).
int64_t readAll(STREAM_* s, void* buffer, int64_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < n) {
    int32_t want = (int32_t)(n - done < kChunk ? n - done : kChunk);
    int32_t got = s->procs.read(s, p + done, want);
    if (got <= 0 || streamFailed()) break;
    done += got;
  }
  return done;
}

// Writes n bytes; false when the stream recorded an error or took fewer.
bool writeAll(STREAM_* s, const void* buffer, int64_t n) {
  auto* p = static_cast<const uint8_t*>(buffer);
  for (int64_t done = 0; done < n;) {
    int32_t want = (int32_t)(n - done < kChunk ? n - done : kChunk);
    int32_t put = s->procs.write(s, p + done, want);
    if (streamFailed()) return false;
    if (put != want) {
      SetLastError(ERROR_WRITE_FAULT);
      err::os();
      return false;
    }
    done += want;
  }
  return true;
}

bool seekTo(STREAM_* s, int64_t position) {
  int64_t at = s->procs.seek(s, position);
  return !streamFailed() && at == position && s->procs.getPosition(s) == position;
}

// What the two headers say, checked.
struct Header {
  int64_t start;
  uint32_t offset, infoSize, compression, coloursUsed;
  int32_t width, height, bpp, dpiX, dpiY;
  bool topDown;
};

bool validDepth(int32_t bpp) {
  return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Reads and checks both headers; false with the error recorded.
bool readHeaders(STREAM_* s, Header& h) {
  uint8_t b[kFileHeader + kInfoHeader];
  h.start = s->procs.getPosition(s);
  if (streamFailed()) return false;
  int64_t got = readAll(s, b, kFileHeader);
  if (streamFailed()) return false;
  if (got < kFileHeader || b[0] != 'B' || b[1] != 'M') {
    err::lib(kMsgNotBmp);
    return false;
  }
  got = readAll(s, b + kFileHeader, kInfoHeader);
  if (streamFailed()) return false;
  const uint8_t* i = b + kFileHeader;
  h.offset = u32(b + 10);
  h.infoSize = u32(i);
  h.width = s32(i + 4);
  int32_t height = s32(i + 8);
  h.bpp = u16(i + 14);
  h.compression = u32(i + 16);
  h.dpiX = dpiFromPpm(s32(i + 24));
  h.dpiY = dpiFromPpm(s32(i + 28));
  h.coloursUsed = u32(i + 32);
  // A shorter information header would have its fields read from what follows it.
  if (got < kInfoHeader || h.infoSize < kInfoHeader || height == INT32_MIN) {
    err::lib(kMsgInvalidBmp);
    return false;
  }
  h.topDown = height < 0;
  h.height = height < 0 ? -height : height;
  return true;
}

// The section or band header we build ourselves, with its palette.
struct Info {
  BITMAPINFOHEADER header;
  RGBQUAD_ palette[256];
};

void buildInfo(Info& info, int32_t width, int32_t height, int32_t bpp) {
  std::memset(&info.header, 0, sizeof info.header);
  info.header.biSize = sizeof info.header;
  info.header.biWidth = width;
  info.header.biHeight = height;
  info.header.biPlanes = 1;
  info.header.biBitCount = (WORD)bpp;
  info.header.biCompression = BI_RGB;
  if (bpp <= 8) info.header.biClrUsed = info.header.biClrImportant = 1u << bpp;
}

// File row order to picture rows, through a section of `band` rows that is
// copied into a device-dependent bitmap after each band.
bool loadDdbRows(BITMAP_* bmp, STREAM_* s, const Header& h, const Info& info, int64_t stride) {
  int64_t band = stride * h.height <= kBand ? h.height : kBand / stride;
  if (band < 1) band = 1;
  BITMAP_ part;
  Bitmap_Init(&part, BitmapKindDib);
  part.width = h.width;
  part.height = (int32_t)band;
  part.bitsPerPixel = h.bpp;
  part.stride = (int32_t)stride;
  Info partInfo = info;
  partInfo.header.biHeight = (int32_t)band;
  if (!Bitmap_CreateSection(&part, reinterpret_cast<const BITMAPINFO*>(&partInfo)) || !Bitmap_FetchInfo(&part)) {
    Bitmap_Release(&part);
    return false;
  }
  HDC screen = GetDC(nullptr);
  HBITMAP target = screen ? CreateCompatibleBitmap(screen, h.width, h.height) : nullptr;
  if (screen) ReleaseDC(nullptr, screen);
  bool ok = target != nullptr;
  if (!ok) err::lib(kMsgNoResources);
  HDC to = ok ? CreateCompatibleDC(nullptr) : nullptr;
  HDC from = ok ? CreateCompatibleDC(nullptr) : nullptr;
  if (ok && (!to || !from)) {
    err::lib(kMsgNoDc);
    ok = false;
  }
  if (ok) {
    SelectObject(to, target);
    SelectObject(from, part.bitmap);
  }
  auto* bits = static_cast<uint8_t*>(part.bits);
  for (int64_t f0 = 0; ok && f0 < h.height; f0 += band) {
    int64_t n = h.height - f0 < band ? h.height - f0 : band;
    int64_t got;
    if (h.topDown) {
      // File row i is band row i, which lies at bits + (band - 1 - i) x stride.
      got = 0;
      for (int64_t i = 0; i < n; ++i) got += readAll(s, bits + (band - 1 - i) * stride, stride);
    } else {
      got = readAll(s, bits, n * stride);
    }
    if (streamFailed()) {
      ok = false;
      break;
    }
    if (got < n * stride) {
      err::lib(kMsgInvalidBmp);
      ok = false;
      break;
    }
    BOOL done = h.topDown ? BitBlt(to, 0, (int)f0, h.width, (int)n, from, 0, 0, SRCCOPY)
                          : BitBlt(to, 0, (int)(h.height - f0 - n), h.width, (int)n, from, 0, (int)(band - n), SRCCOPY);
    if (!done) {
      err::lib(kMsgSetBits);
      ok = false;
    }
  }
  if (to) DeleteDC(to);
  if (from) DeleteDC(from);
  Bitmap_Release(&part);
  if (!ok) {
    if (target) DeleteObject(target);
    return false;
  }
  bmp->kind = BitmapKindDdb;
  bmp->bitmap = target;
  return Bitmap_FetchInfo(bmp);
}

bool loadSectionRows(BITMAP_* bmp, STREAM_* s, const Header& h, const Info& info, int64_t stride) {
  bmp->width = h.width;
  bmp->height = h.height;
  bmp->bitsPerPixel = h.bpp;
  bmp->stride = (int32_t)stride;
  if (!Bitmap_CreateSection(bmp, reinterpret_cast<const BITMAPINFO*>(&info)) || !Bitmap_FetchInfo(bmp)) return false;
  // A file-backed section that fell back to memory is still a good section.
  err::clear();
  auto* bits = static_cast<uint8_t*>(bmp->bits);
  if (!h.topDown) {
    int64_t got = readAll(s, bits, stride * h.height);
    if (streamFailed()) return false;
    if (got < stride * h.height) {
      err::lib(kMsgInvalidBmp);
      return false;
    }
    return true;
  }
  for (int64_t i = 0; i < h.height; ++i) {
    int64_t got = readAll(s, bits + (h.height - 1 - i) * stride, stride);
    if (streamFailed()) return false;
    if (got < stride) {
      err::lib(kMsgInvalidBmp);
      return false;
    }
  }
  return true;
}

bool load(BITMAP_* bmp, STREAM_* s) {
  Header h;
  if (!readHeaders(s, h)) return false;
  if (h.compression != 0) {
    err::lib(kMsgCompressed);
    return false;
  }
  if (!validDepth(h.bpp) || h.width < 1 || h.height < 1) {
    err::lib(kMsgInvalidBmp);
    return false;
  }
  Info info;
  buildInfo(info, h.width, h.height, h.bpp);
  std::memset(info.palette, 0, sizeof info.palette);
  int64_t dataAt = h.start + kFileHeader + h.infoSize;
  if (h.bpp <= 8) {
    if (!seekTo(s, dataAt)) {
      if (!streamFailed()) err::lib(kMsgInvalidBmp);
      return false;
    }
    // The stated number of entries (0: all); entries the file leaves out stay 0.
    uint32_t all = 1u << h.bpp;
    uint32_t count = h.coloursUsed == 0 || h.coloursUsed > all ? all : h.coloursUsed;
    int64_t got = readAll(s, info.palette, 4 * (int64_t)count);
    if (streamFailed()) return false;
    if (got < 4 * (int64_t)count) {
      err::lib(kMsgNotBmp);
      return false;
    }
    for (auto& q : info.palette) q.reserved = 0;
    dataAt += 4 * (int64_t)count;
    if (h.bpp == 8 && bmp->kind == BitmapKindDib) {
      bool grey = true;
      for (int i = 0; i < 256 && grey; ++i)
        grey = info.palette[i].blue == i && info.palette[i].green == i && info.palette[i].red == i;
      bmp->greyPalette = grey;
    }
  }
  if (h.offset != 0) dataAt = h.start + (int64_t)h.offset;
  if (!seekTo(s, dataAt)) {
    if (!streamFailed()) err::lib(kMsgInvalidBmp);
    return false;
  }
  // Width and depth are 32-bit, so the stride fits in 64 bits; its product with
  // the height may not, and is checked as it is made.
  const int64_t stride = strideOf(h.width, h.bpp);
  int64_t pixelBytes = 0;
  const bool representable = imageBytes(stride, h.height, INT64_MAX, pixelBytes);
  // Pixels the stream cannot hold are refused before any memory is made for them.
  int64_t size = s->procs.getSize(s);
  if (streamFailed()) return false;
  if (size >= 0 && (!representable || pixelBytes > size - dataAt)) {
    err::lib(kMsgInvalidBmp);
    return false;
  }
  if (!representable || pixelBytes > INT32_MAX) {
    err::lib(kMsgNoResources);
    return false;
  }
  bmp->dpiX = h.dpiX;
  bmp->dpiY = h.dpiY;
  if (bmp->kind != BitmapKindDib) return loadDdbRows(bmp, s, h, info, stride);
  if (!loadSectionRows(bmp, s, h, info, stride)) return false;
  // 32-bpp files whose alpha bytes are all 0 carry no transparency.
  if (bmp->bitsPerPixel == 32 && Bitmap_UniformAlpha(bmp) == 0) {
    Bitmap_SetAlphaRect(bmp, 255, nullptr);
    err::clear();
  }
  return true;
}

bool saveRowsOfDdb(const BITMAP_* bmp, STREAM_* s, int64_t stride) {
  const int64_t h = bmp->height;
  int64_t band = stride * h <= kBand ? h : kBand / stride;
  if (band < 1) band = 1;
  void* buffer = Mem_Alloc((uint32_t)(band * stride));
  if (!buffer) {
    err::lib(kMsgNoResources);
    return false;
  }
  Info info;
  buildInfo(info, bmp->width, bmp->height, bmp->bitsPerPixel);
  if (bmp->bitsPerPixel <= 8) Bitmap_DefaultPalette(bmp->bitsPerPixel, false, info.palette);
  HDC screen = GetDC(nullptr);
  bool ok = true;
  for (int64_t line = 0; ok && line < h; line += band) {
    int64_t n = h - line < band ? h - line : band;
    if (GetDIBits(screen, (HBITMAP)bmp->bitmap, (UINT)line, (UINT)n, buffer, reinterpret_cast<BITMAPINFO*>(&info),
                  DIB_RGB_COLORS) == 0) {
      err::lib(kMsgGetBits);
      ok = false;
    } else {
      ok = writeAll(s, buffer, n * stride);
    }
  }
  if (screen) ReleaseDC(nullptr, screen);
  Mem_Free(buffer);
  return ok;
}

void save(const BITMAP_* bmp, STREAM_* s) {
  const int32_t bpp = bmp->bitsPerPixel;
  const int64_t stride = strideOf(bmp->width, bpp);
  const uint32_t colours = bpp <= 8 ? 1u << bpp : 0;
  const int64_t paletteBytes = 4 * (int64_t)colours;
  uint8_t head[kFileHeader + kInfoHeader] = {'B', 'M'};
  put32(head + 2, (uint32_t)(kFileHeader + kInfoHeader + paletteBytes + stride * bmp->height));
  put32(head + 10, (uint32_t)(kFileHeader + kInfoHeader + paletteBytes));
  uint8_t* i = head + kFileHeader;
  put32(i, kInfoHeader);
  put32(i + 4, (uint32_t)bmp->width);
  put32(i + 8, (uint32_t)bmp->height);
  put16(i + 12, 1);
  put16(i + 14, (uint16_t)bpp);
  put32(i + 24, (uint32_t)ppmFromDpi(bmp->dpiX));
  put32(i + 28, (uint32_t)ppmFromDpi(bmp->dpiY));
  put32(i + 32, colours);
  put32(i + 36, colours);
  if (!writeAll(s, head, sizeof head)) return;
  if (colours) {
    RGBQUAD_ palette[256];
    if (bmp->kind == BitmapKindDib) Bitmap_GetColorTable(bmp, palette, 0, (int32_t)colours);
    else Bitmap_DefaultPalette(bpp, false, palette);
    if (!writeAll(s, palette, paletteBytes)) return;
  }
  if (bmp->kind == BitmapKindDib) writeAll(s, bmp->bits, (int64_t)bmp->stride * bmp->height);
  else saveRowsOfDdb(bmp, s, stride);
}

// Opens a file for reading as the loaders do; false with the open's error.
bool openForReading(STREAM_* s, const char16_t* path) {
  FileStream_Init(s);
  FileStream_OpenEx(s, path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  if (Err_GetCode() == 0) return true;
  s->procs.close(s);
  return false;
}

}  // namespace

extern "C" {

void Bitmap_SaveBmpStream(const BITMAP_* bmp, STREAM_* stream) {
  if (!bmp->bitmap || (bmp->kind == BitmapKindDib && !bmp->bits)) {
    err::lib(kMsgInvalidBitmap);
    return;
  }
  err::clear();
  save(bmp, stream);
}

void Bitmap_SaveBmpFile(const BITMAP_* bmp, const char16_t* path) {
  // Checked first, so that a call that cannot write never touches the file.
  if (!bmp->bitmap || (bmp->kind == BitmapKindDib && !bmp->bits)) {
    err::lib(kMsgInvalidBitmap);
    return;
  }
  err::clear();
  FILE_STREAM_ file;
  STREAM_* s = &file.stream;
  FileStream_Init(s);
  FileStream_Open(s, path, "w");
  if (Err_GetCode() != 0) {
    // Not opened: the file (if any) is not ours to delete.
    s->procs.close(s);
    return;
  }
  save(bmp, s);
  FileStream_Flush(s);
  int32_t failed = Err_GetCode();
  s->procs.close(s);
  if (!failed) failed = Err_GetCode();
  if (!failed) return;
  // This call created or truncated the file: leave no partial picture, and keep
  // the error of the step that failed.
  int32_t code = Err_GetCode();
  std::u16string message = Err_GetMessage();
  File_Delete(path);
  Err_Set(code, message.c_str(), -1);
}

void Bitmap_LoadBmpStream(BITMAP_* bmp, STREAM_* stream) {
  Bitmap_Release(bmp);
  err::clear();
  if (!load(bmp, stream)) Bitmap_Release(bmp);
}

void Bitmap_LoadBmpFile(BITMAP_* bmp, const char16_t* path) {
  err::clear();
  FILE_STREAM_ file;
  if (!openForReading(&file.stream, path)) return;
  Bitmap_LoadBmpStream(bmp, &file.stream);
  file.stream.procs.close(&file.stream);
}

void Bitmap_ReadBmpInfoStream(STREAM_* stream, ImageInfo* info) {
  err::clear();
  Header h;
  int64_t at = stream->procs.getPosition(stream);
  if (readHeaders(stream, h)) {
    info->width = h.width;
    info->height = h.height;
    info->bitsPerPixel = h.bpp;
    info->dpiX = h.dpiX;
    info->dpiY = h.dpiY;
  }
  // The position is restored in every case, without hiding an earlier error.
  int32_t code = Err_GetCode();
  std::u16string message = code ? Err_GetMessage() : u"";
  stream->procs.seek(stream, at);
  if (code) Err_Set(code, message.c_str(), -1);
}

void Bitmap_ReadBmpInfoFile(const char16_t* path, ImageInfo* info) {
  err::clear();
  FILE_STREAM_ file;
  if (!openForReading(&file.stream, path)) return;
  Bitmap_ReadBmpInfoStream(&file.stream, info);
  file.stream.procs.close(&file.stream);
}

}  // extern "C"
