// Writing TIFF pages: the layout chosen from the bitmap's depth, the tags of
// every page, the bitmap rows turned into TIFF rows, and the one-page save.
#include "tiff_internal.h"

#include "vessa/codecs/frame_internal.h"
#include "vessa/core/mem.h"

#include <cstring>

namespace {

using namespace vessa;
using codecs::rowAddress;

constexpr const char16_t* kMsgCompression = u"Invalid compression type.";

inline TIFF* handleOf(const TIFFFILE_* file) { return static_cast<TIFF*>(file->tiff); }

bool checkOpen(const TIFFFILE_* file) {
  if (file && file->tiff) return true;
  err::lib(kMsgTiffNotOpen);
  return false;
}

struct Layout {
  uint16_t spp, bps, photometric;
  bool invert;
};

inline bool isColour(const RGBQUAD_& e, uint8_t v) { return e.blue == v && e.green == v && e.red == v; }

bool layoutOf(int32_t depth, const RGBQUAD_* table, Layout& out) {
  switch (depth) {
    case 1:
      out = {1, 1, PHOTOMETRIC_PALETTE, false};
      if (table && isColour(table[0], 255) && isColour(table[1], 0)) out.photometric = PHOTOMETRIC_MINISWHITE;
      else if (table && isColour(table[0], 0) && isColour(table[1], 255)) out = {1, 1, PHOTOMETRIC_MINISWHITE, true};
      return true;
    case 4: out = {1, 4, PHOTOMETRIC_PALETTE, false}; return true;
    case 8: out = {1, 8, PHOTOMETRIC_PALETTE, false}; return true;
    case 16:
    case 24: out = {3, 8, PHOTOMETRIC_RGB, false}; return true;
    case 32: out = {4, 8, PHOTOMETRIC_RGB, false}; return true;
    default: return false;
  }
}

// Heap block freed at scope end.
struct Buffer {
  uint8_t* p = nullptr;
  ~Buffer() { Mem_Free(p); }
  bool get(uint64_t size) {
    if (size > UINT32_MAX) return false;
    p = static_cast<uint8_t*>(Mem_AllocZero((uint32_t)(size ? size : 1)));
    return p != nullptr;
  }
};

// One bitmap row in the file's form, into `out` (never changing the bitmap).
void convertRow(const uint8_t* in, uint8_t* out, int32_t depth, int32_t width, int32_t stride, bool invert) {
  switch (depth) {
    case 16:
      for (int32_t x = 0; x < width; ++x, out += 3) {
        uint32_t v = (uint32_t)in[2 * x] | (uint32_t)in[2 * x + 1] << 8;
        out[0] = (uint8_t)(((v >> 10) & 31) * 8);
        out[1] = (uint8_t)(((v >> 5) & 31) * 8);
        out[2] = (uint8_t)((v & 31) * 8);
      }
      break;
    case 24:
      for (int32_t x = 0; x < width; ++x, in += 3, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
      break;
    case 32:
      for (int32_t x = 0; x < width; ++x, in += 4, out += 4)
        out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
      break;
    default:
      if (depth == 1 && invert) {
        for (int32_t i = 0; i < stride; ++i) out[i] = (uint8_t)~in[i];
      } else {
        std::memcpy(out, in, (size_t)stride);
      }
  }
}

}  // namespace

extern "C" {

uint8_t Tiff_BeginPage(TIFFFILE_* file, int32_t width, int32_t height, int32_t depth, const RGBQUAD_* table,
                       int32_t dpiX, int32_t dpiY, int32_t compression, int32_t orientation) {
  if (!checkOpen(file)) return 0;
  file->rowCounter = 0;
  file->invert = 0;
  file->height = height;
  Layout layout{};
  if (!layoutOf(depth, table, layout)) {
    err::lib(kMsgBitsPerSample);
    return 0;
  }
  if (depth <= 8 && !table) {
    err::lib(kMsgPaletteSize);
    return 0;
  }
  if (((compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
        compression == COMPRESSION_CCITTFAX4) && depth != 1) ||
      (compression == COMPRESSION_JPEG && depth < 16)) {
    err::lib(kMsgCompression);
    return 0;
  }
  file->invert = layout.invert ? 1 : 0;
  ++file->pageCount;
  TIFF* tif = handleOf(file);
  const uint16_t n = (uint16_t)file->pageCount;
  bool ok = TIFFSetField(tif, TIFFTAG_SUBFILETYPE, (uint32_t)FILETYPE_PAGE) &&
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, n, n) && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)width) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)height) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.spp) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bps) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, (uint16_t)orientation) &&
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, (uint16_t)RESUNIT_INCH) &&
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, (double)(float)dpiX) &&
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, (double)(float)dpiY) &&
            TIFFSetField(tif, TIFFTAG_FILLORDER, (uint16_t)FILLORDER_MSB2LSB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, (uint16_t)PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, (uint16_t)compression) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  if (!ok) return 0;
  if (compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 75);
  if (compression == COMPRESSION_LZW)
    TIFFSetField(tif, TIFFTAG_PREDICTOR, (uint16_t)(depth >= 16 ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE));
  if (layout.photometric != PHOTOMETRIC_PALETTE) return 1;
  const int32_t entries = 1 << depth;
  uint16_t map[3 * 256];
  for (int32_t i = 0; i < entries; ++i) {
    map[i] = (uint16_t)(table[i].red * 257);
    map[entries + i] = (uint16_t)(table[i].green * 257);
    map[2 * entries + i] = (uint16_t)(table[i].blue * 257);
  }
  return TIFFSetField(tif, TIFFTAG_COLORMAP, map, map + entries, map + 2 * entries) ? 1 : 0;
}

uint8_t Tiff_WriteScanline(TIFFFILE_* file, const void* row) {
  if (!checkOpen(file)) return 0;
  if (TIFFWriteScanline(handleOf(file), const_cast<void*>(row), (uint32_t)file->rowCounter, 0) == -1) return 0;
  ++file->rowCounter;
  return 1;
}

uint8_t Tiff_WriteRows(TIFFFILE_* file, const BITMAP_* bitmap) {
  if (!checkOpen(file) || !codecs::checkSource(bitmap)) return 0;
  int64_t rows = (int64_t)file->height - file->rowCounter;
  if (rows > bitmap->height) rows = bitmap->height;
  if (rows <= 0) return 1;
  TIFF* tif = handleOf(file);
  const int32_t depth = bitmap->bitsPerPixel;
  // The row buffer holds a whole row of the page as libtiff will read it, also
  // when the bitmap's rows are narrower than the page's.
  uint64_t size = depth == 16 ? (uint64_t)bitmap->width * 3 + 4 : (uint64_t)bitmap->stride;
  uint64_t scanline = TIFFScanlineSize64(tif);
  if (scanline > size) size = scanline;
  Buffer buffer;
  if (!buffer.get(size)) {
    err::lib(kMsgNoMemory);
    return 0;
  }
  for (int64_t i = 0; i < rows; ++i) {
    convertRow(rowAddress(bitmap, i), buffer.p, depth, bitmap->width, bitmap->stride, file->invert != 0);
    if (TIFFWriteScanline(tif, buffer.p, (uint32_t)(file->rowCounter + i), 0) == -1) return 0;
  }
  file->rowCounter += (int32_t)rows;
  return 1;
}

uint8_t Tiff_EndPage(TIFFFILE_* file) {
  if (!checkOpen(file)) return 0;
  return TIFFWriteDirectory(handleOf(file)) ? 1 : 0;
}

uint8_t Tiff_WritePage(TIFFFILE_* file, const BITMAP_* bitmap, int32_t compression, int32_t orientation) {
  if (!codecs::checkSource(bitmap)) return 0;
  RGBQUAD_ table[256];
  std::memset(table, 0, sizeof table);
  const int32_t depth = bitmap->bitsPerPixel;
  if (depth <= 8) Bitmap_GetColorTable(bitmap, table, 0, 1 << depth);
  return Tiff_BeginPage(file, bitmap->width, bitmap->height, depth, table, bitmap->dpiX, bitmap->dpiY, compression,
                        orientation) &&
                 Tiff_WriteRows(file, bitmap) && Tiff_EndPage(file)
             ? 1
             : 0;
}

void Tiff_SaveStream(const BITMAP_* bitmap, STREAM_* stream, int32_t compression, int32_t orientation) {
  TIFFFILE_ file;
  std::memset(&file, 0, sizeof file);
  err::clear();
  file.tiff = codecs::tiff::open(stream, "w");
  if (!file.tiff) return;
  if (Err_GetCode() == 0) Tiff_WritePage(&file, bitmap, compression, orientation);
  // The first failure stands; what the closing adds does not replace it.
  codecs::KeptError kept;
  kept.keep();
  Tiff_Close(&file);
  kept.restore();
}

void Tiff_SaveFile(const BITMAP_* bitmap, const char16_t* path, int32_t compression, int32_t orientation) {
  codecs::writePath(path, [&](STREAM_* s) { Tiff_SaveStream(bitmap, s, compression, orientation); });
}

}  // extern "C"
