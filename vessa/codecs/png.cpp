// PNG over libpng: the library's streams and allocator bound into libpng, the
// read transformations that give the bitmap formats, the reduced load of the
// thumbnails and the saver. Every libpng call sequence runs in a function of
// its own under libpng's jump point, with no C++ object alive in it; what the
// caller must clean up after a jump lives in a plain job record.
#include "vessa/codecs/png.h"
#include "vessa/codecs/png_internal.h"

#include "vessa/codecs/frame_internal.h"
#include "vessa/core/mem.h"
#include "vessa/imaging/pixel_formats_internal.h"

#include <png.h>

#include <climits>
#include <cstring>

namespace {

using namespace vessa;
using codecs::rowAddress;

constexpr const char16_t* kMsgNotPng = u"Not PNG file.";
constexpr const char16_t* kMsgNoPngData = u"Faild to create data for PNG.";

// libpng hands over its message in the system ANSI code page; it is kept to
// 255 characters and the load or save is left through the jump point.
[[noreturn]] void Png_ErrorProc(png_structp png, png_const_charp message) {
  codecs::recordAnsi(message, 256);
  png_longjmp(png, 1);
}

void Png_WarningProc(png_structp, png_const_charp) {}

png_voidp Png_Malloc(png_structp, png_alloc_size_t size) {
  if (size == 0 || size > UINT32_MAX) return nullptr;
  return Mem_Alloc((uint32_t)size);
}

void Png_Free(png_structp, png_voidp block) { Mem_Free(block); }

void Png_ReadProc(png_structp png, png_bytep buffer, size_t count) {
  if (!png) return;
  auto* stream = static_cast<STREAM_*>(png_get_io_ptr(png));
  if (count > INT32_MAX || stream->procs.read(stream, buffer, (int32_t)count) != (int32_t)count)
    png_error(png, vessa::kMsgReadError);
}

void Png_WriteProc(png_structp png, png_bytep buffer, size_t count) {
  if (!png) return;
  auto* stream = static_cast<STREAM_*>(png_get_io_ptr(png));
  if (count > INT32_MAX || stream->procs.write(stream, buffer, (int32_t)count) != (int32_t)count)
    png_error(png, "Write error.");
}

// libpng would otherwise flush through the I/O pointer as if it were a FILE.
void Png_FlushProc(png_structp) {}

int32_t dotsPerInch(uint32_t pixelsPerMetre) { return (int32_t)(((int64_t)pixelsPerMetre * 254 + 5000) / 10000); }

struct LoadJob {
  png_structp png;
  png_infop info;
  BITMAP_* target;
  STREAM_* stream;
  PngInfo* pinfo;
  bool reduced;
  uint32_t limit;
  png_bytep* rows;
  BITMAP_ band;
  RGBQUAD_ table[256];
};

// The colour table the transformed picture's indices refer to; returns its
// number of entries (0: none).
int32_t colourTable(LoadJob* j, int type, int depth) {
  std::memset(j->table, 0, sizeof j->table);
  if (type == PNG_COLOR_TYPE_GRAY && depth <= 8) {
    int32_t n = 1 << depth;
    for (int32_t i = 0; i < n; ++i) {
      uint8_t v = (uint8_t)(i * 255 / (n - 1));
      j->table[i] = {v, v, v, 255};
    }
    return n;
  }
  png_colorp palette = nullptr;
  int count = 0;
  if (type == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(j->png, j->info, &palette, &count) && count <= 256) {
    for (int i = 0; i < count; ++i) j->table[i] = {palette[i].blue, palette[i].green, palette[i].red, 255};
    return count;
  }
  return 0;
}

// Header, transformations and target; then the full or the reduced decode.
__attribute__((noinline)) void loadBody(LoadJob* j) {
  png_structp png = j->png;
  png_infop info = j->info;
  png_set_read_fn(png, j->stream, Png_ReadProc);
  png_set_sig_bytes(png, 8);
  // Chunks of any length that no loader reads: libpng would take (and clear) a
  // block of whatever length a chunk claims before reading it, so a short file
  // could make it ask for a gigabyte. Skipped, they are read past in small
  // pieces and a false length ends at the end of the stream.
  // libpng takes the names as five bytes each, the fifth a NUL.
  static const png_byte kUnread[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnread, (int)(sizeof kUnread / 5));
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
  int channels = png_get_channels(png, info);
  uint32_t ppmX = png_get_x_pixels_per_meter(png, info), ppmY = png_get_y_pixels_per_meter(png, info);
  if (j->pinfo) {
    *j->pinfo = {type, (int32_t)width, (int32_t)height, channels * depth, depth, channels, (int32_t)ppmX,
                 (int32_t)ppmY};
  }
  if (!j->target) return;

  if (depth == 2) png_set_expand(png);
  else if (depth == 16) png_set_scale_16(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_expand(png);
    if (type == PNG_COLOR_TYPE_GRAY) png_set_gray_to_rgb(png);
  }
  if (type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (type & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
  bool interlaced = interlace != PNG_INTERLACE_NONE;
  if (!j->reduced || interlaced) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  png_get_IHDR(png, info, &width, &height, &depth, &type, nullptr, nullptr, nullptr);
  channels = png_get_channels(png, info);
  int32_t bpp = channels * depth;
  int32_t dpiX = dotsPerInch(ppmX), dpiY = dotsPerInch(ppmY);
  if (width > INT32_MAX || height > INT32_MAX) {
    err::lib(kMsgTooLarge);
    return;
  }

  if (!j->reduced) {
    if (!codecs::prepareTarget(j->target, (int32_t)width, (int32_t)height, bpp, dpiX, dpiY)) return;
    if (int32_t n = colourTable(j, type, depth)) Bitmap_SetColorTable(j->target, j->table, 0, n);
    if ((uint64_t)height * sizeof(png_bytep) <= UINT32_MAX)
      j->rows = static_cast<png_bytep*>(Mem_Alloc((uint32_t)(height * sizeof(png_bytep))));
    if (!j->rows) {
      err::lib(kMsgNoMemory);
      return;
    }
    for (png_uint_32 i = 0; i < height; ++i) j->rows[i] = rowAddress(j->target, i);
    png_read_image(png, j->rows);
    png_read_end(png, nullptr);
    return;
  }

  // Reduced load: the largest whole factor that keeps both sides above the limit.
  int32_t outBpp = bpp == 32 ? 32 : 24;
  colourTable(j, type, depth);
  uint32_t d = 1;
  if (width / d > j->limit) {
    while (width / d > j->limit && height / d > j->limit) ++d;
  }
  if (d > 1) --d;
  if (bpp == 1 && d > 8) d -= d % 8;
  if (!codecs::prepareTarget(j->target, (int32_t)(width / d), (int32_t)(height / d), outBpp, dpiX, dpiY)) return;
  uint32_t outHeight = height / d;
  // An interlaced file delivers its rows pass by pass, so it is decoded whole
  // and reduced from there; any other holds only d rows at a time.
  uint32_t bandRows = interlaced ? height : d;
  if (!codecs::withinBound(width, bandRows, bpp)) return;
  Bitmap_CreateDib(&j->band, (int32_t)width, (int32_t)bandRows, bpp, 0, 0);
  if (!j->band.bitmap) return;
  int64_t step = -(int64_t)j->band.stride;
  if (interlaced) {
    if ((uint64_t)height * sizeof(png_bytep) <= UINT32_MAX)
      j->rows = static_cast<png_bytep*>(Mem_Alloc((uint32_t)(height * sizeof(png_bytep))));
    if (!j->rows) {
      err::lib(kMsgNoMemory);
      return;
    }
    for (png_uint_32 i = 0; i < height; ++i) j->rows[i] = rowAddress(&j->band, i);
    png_read_image(png, j->rows);
    for (uint32_t y = 0; y < outHeight; ++y)
      codecs::reduceRows(rowAddress(&j->band, (int64_t)y * d), step, bpp, j->target, (int32_t)y, (int32_t)d,
                         (int64_t)d * d, j->table);
  } else {
    for (uint32_t y = 0; y < outHeight; ++y) {
      for (uint32_t r = 0; r < d; ++r) png_read_row(png, rowAddress(&j->band, r), nullptr);
      codecs::reduceRows(rowAddress(&j->band, 0), step, bpp, j->target, (int32_t)y, (int32_t)d, (int64_t)d * d,
                         j->table);
    }
  }
  png_read_end(png, nullptr);
}

bool guardedLoad(LoadJob* j) {
  if (setjmp(png_jmpbuf(j->png))) return false;
  loadBody(j);
  return true;
}

void load(BITMAP_* target, STREAM_* stream, PngInfo* info, bool reduced, uint32_t limit) {
  static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t head[8] = {};
  if (stream->procs.read(stream, head, 8) != 8 || std::memcmp(head, kSignature, 8) != 0) {
    err::lib(kMsgNotPng);
    return;
  }
  LoadJob j;
  std::memset(&j, 0, sizeof j);
  Bitmap_Init(&j.band, BitmapKindDib);
  j.target = target;
  j.stream = stream;
  j.pinfo = info;
  j.reduced = reduced;
  j.limit = limit;
  j.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, Png_ErrorProc, Png_WarningProc, nullptr,
                                   Png_Malloc, Png_Free);
  if (j.png) j.info = png_create_info_struct(j.png);
  if (!j.png || !j.info) {
    err::lib(kMsgNoPngData);
  } else {
    guardedLoad(&j);
  }
  Mem_Free(j.rows);
  Bitmap_Destroy(&j.band);
  if (j.png) png_destroy_read_struct(&j.png, j.info ? &j.info : nullptr, nullptr);
}

struct SaveJob {
  png_structp png;
  png_infop info;
  const BITMAP_* source;
  STREAM_* stream;
  uint8_t* expanded;  // one 5-5-5 row widened to 24 bits
};

__attribute__((noinline)) void saveBody(SaveJob* j) {
  png_structp png = j->png;
  png_infop info = j->info;
  const BITMAP_* b = j->source;
  png_set_write_fn(png, j->stream, Png_WriteProc, Png_FlushProc);
  int bpp = b->bitsPerPixel, type = PNG_COLOR_TYPE_RGB, depth = 8;
  if (bpp == 32) {
    type = PNG_COLOR_TYPE_RGB_ALPHA;
  } else if (bpp <= 8) {
    type = PNG_COLOR_TYPE_PALETTE;
    depth = bpp;
    RGBQUAD_ entries[256];
    png_color palette[256];
    int n = 1 << bpp;
    Bitmap_GetColorTable(b, entries, 0, n);
    for (int i = 0; i < n; ++i) palette[i] = {entries[i].red, entries[i].green, entries[i].blue};
    png_set_PLTE(png, info, palette, n);
  }
  png_set_IHDR(png, info, (png_uint_32)b->width, (png_uint_32)b->height, depth, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  for (int32_t y = 0; y < b->height; ++y) {
    uint8_t* row = rowAddress(b, y);
    if (bpp == 16) {
      uint8_t* out = j->expanded;
      for (int32_t x = 0; x < b->width; ++x, out += 3) {
        uint32_t c = vessa::imaging::Px<16>::get(row, x);
        out[0] = (uint8_t)c;
        out[1] = (uint8_t)(c >> 8);
        out[2] = (uint8_t)(c >> 16);
      }
      row = j->expanded;
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
}

bool guardedSave(SaveJob* j) {
  if (setjmp(png_jmpbuf(j->png))) return false;
  saveBody(j);
  return true;
}

}  // namespace

void Png_LoadReduced(BITMAP_* target, STREAM_* stream, PngInfo* info, uint32_t limit) {
  load(target, stream, info, true, limit);
}

extern "C" {

void Png_LoadStream(BITMAP_* target, STREAM_* stream, PngInfo* info) { load(target, stream, info, false, 0); }

void Png_LoadFile(BITMAP_* target, const char16_t* path, PngInfo* info) {
  codecs::readPath(path, [&](STREAM_* s) { Png_LoadStream(target, s, info); });
}

void Png_ThumbnailStream(BITMAP_* target, STREAM_* stream, PngInfo* info, int32_t width, int32_t height,
                         int32_t mode, int32_t smooth) {
  BITMAP_ local;
  Bitmap_Init(&local, BitmapKindDib);
  Png_LoadReduced(&local, stream, info, (uint32_t)(width > height ? width : height));
  codecs::finishThumbnail(target, &local, width, height, mode, smooth);
}

void Png_ThumbnailFile(BITMAP_* target, const char16_t* path, PngInfo* info, int32_t width, int32_t height,
                       int32_t mode, int32_t smooth) {
  codecs::readPath(path, [&](STREAM_* s) { Png_ThumbnailStream(target, s, info, width, height, mode, smooth); });
}

void Png_SaveStream(const BITMAP_* source, STREAM_* stream) {
  if (!codecs::checkSource(source)) return;
  int bpp = source->bitsPerPixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    err::lib(kMsgInvalidBitmap);
    return;
  }
  SaveJob j;
  std::memset(&j, 0, sizeof j);
  j.source = source;
  j.stream = stream;
  if (bpp == 16) {
    // Three bytes a pixel, counted in 64 bits so that no width can wrap the count.
    const uint64_t expandedBytes = (uint64_t)source->width * 3;
    if (expandedBytes <= UINT32_MAX) j.expanded = static_cast<uint8_t*>(Mem_Alloc((uint32_t)expandedBytes));
    if (!j.expanded) {
      err::lib(kMsgNoMemory);
      return;
    }
  }
  j.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, Png_ErrorProc, Png_WarningProc, nullptr,
                                    Png_Malloc, Png_Free);
  if (j.png) j.info = png_create_info_struct(j.png);
  if (!j.png || !j.info) {
    err::lib(kMsgNoPngData);
  } else {
    guardedSave(&j);
  }
  Mem_Free(j.expanded);
  if (j.png) png_destroy_write_struct(&j.png, j.info ? &j.info : nullptr);
}

void Png_SaveFile(const BITMAP_* source, const char16_t* path) {
  codecs::writePath(path, [&](STREAM_* s) { Png_SaveStream(source, s); });
}

}  // extern "C"
