// TIFF pages into bitmaps: the tags every reader takes, the page's colour
// table, the pixels by page kind (RGBA reader, tiles, strips), the orientation
// correction, the reduced decoding of thumbnails and the one-shot exports.
#include "tiff_internal.h"

#include "vessa/codecs/frame_internal.h"
#include "vessa/core/mem.h"

#include <climits>
#include <cstring>
#include <utility>

namespace {

using namespace vessa;
using codecs::rowAddress;

constexpr const char16_t* kMsgSamplesPerPixel = u"Invalid samples per pixel.";
constexpr const char16_t* kMsgColorSpace = u"Invalid color space.";

struct Page {
  uint32_t width = 0, height = 0;
  uint16_t bps = 1, spp = 1, compression = 1, photometric = 0, orientation = 1, unit = 2, planar = 1;
  float xres = 0, yres = 0;
  uint32_t tileWidth = 0, tileLength = 0;
  bool tiled = false;
  int32_t dpiX = 0, dpiY = 0;

  bool turned() const { return orientation >= 5 && orientation <= 8; }
  // Pages the RGBA reader takes: grey or colour with alpha in two samples,
  // pages whose samples lie in separate planes, and YCbCr pages in any
  // compression but JPEG (whose codec gives RGB itself), which it converts.
  bool viaRgba() const {
    return spp == 2 || (planar == PLANARCONFIG_SEPARATE && spp > 1) ||
           (photometric == PHOTOMETRIC_YCBCR && compression != COMPRESSION_JPEG);
  }
  // The depth of the bitmap the page decodes to.
  int32_t depth() const {
    if (viaRgba()) return 32;
    if (bps > 8) return 8 * spp;
    return bps * spp;
  }
};

int32_t dotsPerInch(float resolution, uint16_t unit) {
  double v = unit == RESUNIT_CENTIMETER ? (double)resolution * 2.54 : (double)resolution;
  v += 0.5;
  if (!(v > -2147483648.0 && v < 2147483647.0)) return 0;
  return (int32_t)v;
}

// The name of the handle's mark of a failed page selection.
constexpr const char* kBrokenPage = "vessa.brokenpage";

// Selects the page. libtiff finds a page by walking the chain of pages from
// the first, so a caller reading every page of a file in turn would make it
// walk the chain once a page, in time that grows with the square of the page
// count. The page after the current one and the current one itself are
// reached from where the handle stands, when it stands on a page that read.
int selectPage(TIFF* tif, int32_t page) {
  if (page < 0) return 0;
  const tdir_t current = TIFFCurrentDirectory(tif);
  if (TIFFGetClientInfo(tif, kBrokenPage) == nullptr && current != (tdir_t)-1 &&
      ((tdir_t)page == current || (tdir_t)page == current + 1)) {
    const int read = (tdir_t)page == current ? TIFFSetSubDirectory(tif, TIFFCurrentDirOffset(tif))
                                             : TIFFReadDirectory(tif);
    // A page libtiff numbers otherwise is looked for from the first.
    if (!read || TIFFCurrentDirectory(tif) == (tdir_t)page) return read;
  }
  return TIFFSetDirectory(tif, (tdir_t)page);
}

// The name of the handle's mark that its rows are to start afresh.
constexpr const char* kStaleRows = "vessa.stalerows";

// The common start: select the page, read its tags, describe it.
bool start(TIFF* tif, int32_t page, Page& p, TIFFFILE_* record) {
  int selected = selectPage(tif, page);
  // The page's pixels are about to be read whole (or were just described):
  // the caller's row reads that follow start afresh.
  codecs::tiff::staleRows(tif);
  // A directory that failed to read has replaced the current one with what it
  // read before failing.
  const bool broken = !selected || Err_GetCode() != 0;
  TIFFSetClientInfo(tif, broken ? const_cast<char*>(kBrokenPage) : nullptr, kBrokenPage);
  if (Err_GetCode() != 0) return false;
  if (!selected) {
    err::lib(kMsgInvalidPage);
    return false;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &p.orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &p.unit);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.xres);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.yres);
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &p.tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &p.tileLength);
  p.tiled = TIFFIsTiled(tif) && p.tileWidth && p.tileLength;
  p.dpiX = dotsPerInch(p.xres, p.unit);
  p.dpiY = dotsPerInch(p.yres, p.unit);
  if (record) {
    record->width = (int32_t)(p.turned() ? p.height : p.width);
    record->height = (int32_t)(p.turned() ? p.width : p.height);
    record->bitsPerPixel = p.bps * p.spp;
    record->bitsPerSample = p.bps;
    record->samplesPerPixel = p.spp;
    record->dpiX = p.turned() ? p.dpiY : p.dpiX;
    record->dpiY = p.turned() ? p.dpiX : p.dpiY;
    record->photometric = p.photometric;
    record->compression = p.compression;
  }
  return true;
}

bool checkSamples(const Page& p) {
  if (p.bps == 0 || p.bps > 16) {
    err::lib(kMsgBitsPerSample);
    return false;
  }
  if (p.spp == 0 || p.spp > 4) {
    err::lib(kMsgSamplesPerPixel);
    return false;
  }
  return true;
}

// What a bitmap reader refuses beyond the description's checks: samples of 9
// to 15 bits (no conversion is defined for them), palette pages with more
// than one sample per pixel or more than 8 bits, and separated (CMYK) pages.
bool checkDecodable(const Page& p) {
  if (p.bps > 8 && p.bps < 16) {
    err::lib(kMsgBitsPerSample);
    return false;
  }
  if (p.photometric == PHOTOMETRIC_PALETTE && p.spp != 1) {
    err::lib(kMsgSamplesPerPixel);
    return false;
  }
  if (p.photometric == PHOTOMETRIC_SEPARATED) {
    err::lib(kMsgColorSpace);
    return false;
  }
  if (p.photometric == PHOTOMETRIC_PALETTE && p.bps > 8) {
    err::lib(kMsgPaletteSize);
    return false;
  }
  if (p.width > (uint32_t)INT32_MAX || p.height > (uint32_t)INT32_MAX) {
    err::lib(kMsgTooLarge);
    return false;
  }
  return true;
}

// A page's striles (strips or tiles) as decoded can come to far more than the
// file: every strile may name the same few compressed bytes, and a file of a
// few kilobytes could make a reader take and fill a gigabyte and decode it
// all. Each compression can make only so much of one byte of a real file:
// stored bytes one, PackBits 64 (128 bytes from a run of two), Deflate 1,032,
// LZW 2,560 (a code of 12 bits stands for one string of the table, and the
// longest is one byte for each of its 3,838 entries), JPEG 512 with Huffman codes
// (a block of 64 samples costs at least one bit; the colour conversion to RGB
// doubles it for subsampled chroma), and the fax codes a row for each bit (a
// blank row is one code of one bit). Pages whose decoded size is beyond twice
// that for the bytes the file holds are refused before their memory is made.
// Measured, real encoders stay well inside: tiffcp, Pillow and ImageMagick
// reach about 1,000 with Deflate and LZW on flat pages, 60 with PackBits, 175
// with JPEG and 4 rows a byte with Group 4. The compressions not named (ZSTD,
// LZMA, JBIG and the rare ones) are left alone: their real files can reach ten
// thousand to one and more. The first 16 MiB are always allowed, as they cost
// little whatever the file.
constexpr uint64_t kFreeDecodedBytes = uint64_t(16) << 20;

// The most decoded bytes one byte of the file can give a page of this
// compression, margin included; 0 when there is no bound.
uint64_t maxExpansion(uint16_t compression, uint64_t scanline) {
  switch (compression) {
    case COMPRESSION_NONE: return 2;
    case COMPRESSION_PACKBITS: return 2 * 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 2 * 1032;
    case COMPRESSION_LZW: return 2 * 2560;
    case COMPRESSION_JPEG: return 2 * 1024;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return 2 * 8 * (scanline ? scanline : 1);
    default: return 0;
  }
}

// False, with the message, when the page decodes to more than its file could
// hold; sizes libtiff cannot make are left to the reading, which reports them.
bool withinFile(TIFF* tif, const Page& p) {
  const bool tiles = TIFFIsTiled(tif) != 0;
  const uint64_t strile = tiles ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  const uint64_t count = tiles ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t decoded = 0;
  if (strile == 0 || __builtin_mul_overflow(strile, count, &decoded)) return true;
  if (decoded <= kFreeDecodedBytes) return true;
  const uint64_t ratio = maxExpansion(p.compression, TIFFScanlineSize64(tif));
  if (ratio == 0) return true;
  const toff_t size = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
  if ((int64_t)size < 0 || decoded / ratio <= (uint64_t)size) return true;
  err::lib(u"The TIFF file is too short for its picture size.");
  return false;
}

// A JBIG strip is a whole picture of its own, and the JBIG decoder makes room
// for all of it, as its header declares, before it decodes a byte; it ends the
// process when that room cannot be had. So a strip of a few bytes declaring a
// picture of 2^31 x 2^31 would end the program. libtiff refuses afterwards a
// strip that decodes to more than the strip holds, so one whose header
// declares more (planes, width in bytes and rows) is refused here, before the
// decoder sees it. A strip too short for its header is left to the decoder,
// which reports it.
bool jbigWithinStrips(TIFF* tif, const Page& p) {
  if (p.compression != COMPRESSION_JBIG) return true;
  const uint64_t stripSize = TIFFStripSize64(tif);
  const uint32_t strips = TIFFNumberOfStrips(tif);
  // libtiff hands the decoder the strip's bytes reversed bit by bit when the
  // page's fill order is the default one, as its writer reverses them.
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  for (uint32_t s = 0; s < strips; ++s) {
    // Planes at 2, width at 4 and rows at 8, big-endian.
    uint8_t h[20];
    if (TIFFReadRawStrip(tif, s, h, sizeof h) != (tmsize_t)sizeof h) {
      err::clear();  // a short strip's failure is the decoder's to report
      continue;
    }
    if (fillOrder & FILLORDER_MSB2LSB) TIFFReverseBits(h, sizeof h);
    const uint64_t planes = h[2];
    const uint64_t width = (uint64_t)h[4] << 24 | (uint64_t)h[5] << 16 | (uint64_t)h[6] << 8 | h[7];
    const uint64_t rows = (uint64_t)h[8] << 24 | (uint64_t)h[9] << 16 | (uint64_t)h[10] << 8 | h[11];
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(planes * ((width + 7) / 8), rows, &bytes) || bytes > stripSize) {
      err::lib(u"The TIFF page's JBIG data declares a larger picture than the page.");
      return false;
    }
  }
  return true;
}

// Every check a page passes before its pixels are decoded: a kind the
// readers take, a size the file could hold, and compressed data whose decoder
// would not reserve more than the page needs.
bool decodable(TIFF* tif, const Page& p) {
  return checkDecodable(p) && withinFile(tif, p) && jbigWithinStrips(tif, p) && codecs::tiff::lzmaWithinPage(tif);
}

// Writes blue, green and red of the entries the page defines; returns how
// many (0: none). Entries it does not define are left as they were.
int32_t pageTable(TIFF* tif, const Page& p, RGBQUAD_* table) {
  const int32_t d = p.depth();
  if (d > 8 || d < 1) return 0;
  const int32_t n = 1 << d;
  auto grey = [&](int32_t i, uint8_t v) { table[i].blue = table[i].green = table[i].red = v; };
  switch (p.photometric) {
    case PHOTOMETRIC_MINISWHITE:
      for (int32_t i = 0; i < n; ++i) grey(i, p.bps == 1 ? (i ? 0 : 255) : (uint8_t)(255 - i * 255 / (n - 1)));
      return n;
    case PHOTOMETRIC_MINISBLACK:
      for (int32_t i = 0; i < n; ++i) grey(i, p.bps == 1 ? (i ? 255 : 0) : (uint8_t)(i * 255 / (n - 1)));
      return n;
    case PHOTOMETRIC_PALETTE: {
      uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (p.bps > 8 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return 0;
      // The map holds 2^bits-per-sample entries; a palette page has one sample.
      const int32_t count = p.spp == 1 ? n : 0;
      for (int32_t i = 0; i < count; ++i) {
        table[i].red = (uint8_t)(r[i] * 255u / 65535u);
        table[i].green = (uint8_t)(g[i] * 255u / 65535u);
        table[i].blue = (uint8_t)(b[i] * 255u / 65535u);
      }
      return count;
    }
    default:
      return 0;
  }
}

// Heap block of one read, freed at scope end.
struct Buffer {
  uint8_t* p = nullptr;
  ~Buffer() { Mem_Free(p); }
  bool get(uint64_t size) {
    if (size == 0 || size > (uint64_t)codecs::kMaxPixelBytes) {
      err::lib(size ? kMsgTooLarge.wide : kMsgNoMemory.wide);
      return false;
    }
    p = static_cast<uint8_t*>(Mem_Alloc((uint32_t)size));
    if (!p) err::lib(kMsgNoMemory);
    return p != nullptr;
  }
};

inline void narrow16(const uint8_t* in, uint64_t samples, uint8_t* out) {
  const auto* v = reinterpret_cast<const uint16_t*>(in);
  for (uint64_t i = 0; i < samples; ++i) out[i] = (uint8_t)((uint32_t)v[i] * 255u / 65535u);
}

// libtiff's row or tile size; 0 (with a message) when it overflows.
uint64_t checkedSize(uint64_t size) {
  if (size == 0 && Err_GetCode() == 0) codecs::tiff::recordMessage("Integer arithmetic overflow");
  return size;
}

// The stored rows of a page in strips, one at a time. libtiff decodes most
// compressions a row at a time, but refuses to for JBIG, whose strip is one
// picture decoded whole: such strips are decoded into a buffer of their own
// and their rows handed out from it.
class StripRows {
 public:
  bool begin(TIFF* tif, const Page& p, uint64_t scanline) {
    tif_ = tif;
    scanline_ = scanline;
    if (p.compression != COMPRESSION_JBIG) return true;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &perStrip_);
    if (perStrip_ == 0 || perStrip_ > p.height) perStrip_ = p.height;
    stripBytes_ = checkedSize(TIFFStripSize64(tif));
    return stripBytes_ != 0 && strip_.get(stripBytes_);
  }
  bool read(uint32_t row, uint8_t* into) {
    bool ok = true;
    if (!strip_.p) {
      ok = TIFFReadScanline(tif_, into, row, 0) >= 0;
    } else {
      const uint32_t index = row / perStrip_;
      if (index != held_) {
        held_ = UINT32_MAX;
        // A strip that decodes short is only warned about, its tail left as
        // it was: it is cleared so that no earlier bytes show through.
        std::memset(strip_.p, 0, (size_t)stripBytes_);
        ok = TIFFReadEncodedStrip(tif_, index, strip_.p, (tmsize_t)stripBytes_) >= 0;
        if (ok) held_ = index;
      }
      const uint64_t at = (uint64_t)(row - index * perStrip_) * scanline_;
      ok = ok && at + scanline_ <= stripBytes_;
      if (ok) std::memcpy(into, strip_.p + at, (size_t)scanline_);
    }
    if (!ok || Err_GetCode() != 0) {
      if (Err_GetCode() == 0) codecs::tiff::recordMessage(vessa::kMsgReadError);
      return false;
    }
    return true;
  }

 private:
  TIFF* tif_ = nullptr;
  Buffer strip_;
  uint64_t scanline_ = 0, stripBytes_ = 0;
  uint32_t perStrip_ = 0, held_ = UINT32_MAX;
};

// One stored row into a bitmap row: straight, or through `buffer` when the
// samples are 16 bits or libtiff's row is wider than the bitmap's.
bool readRow(StripRows& rows, const Page& p, uint32_t row, uint8_t* out, int32_t stride, uint8_t* buffer,
             uint64_t scanline) {
  uint8_t* into = buffer ? buffer : out;
  if (!rows.read(row, into)) return false;
  if (!buffer) return true;
  if (p.bps == 16) {
    uint64_t samples = (uint64_t)p.width * p.spp;
    if (samples > scanline / 2) samples = scanline / 2;
    if (samples > (uint64_t)stride) samples = (uint64_t)stride;
    narrow16(buffer, samples, out);
  } else {
    std::memcpy(out, buffer, (size_t)(scanline < (uint64_t)stride ? scanline : (uint64_t)stride));
  }
  return true;
}

// libtiff's RGBA reader on the current page, stopping at the first error,
// ended with the object.
struct RgbaImage {
  TIFFRGBAImage image;
  bool begun = false;
  // False with the reader's message (or a read error) recorded.
  bool begin(TIFF* tif) {
    char message[1024] = "";  // the size the reader's messages are made for
    begun = TIFFRGBAImageBegin(&image, tif, 1, message) != 0;
    if (!begun && Err_GetCode() == 0) codecs::tiff::recordMessage(message[0] ? message : vessa::kMsgReadError);
    return begun;
  }
  ~RgbaImage() {
    if (begun) TIFFRGBAImageEnd(&image);
  }
};

// A tiled page for the RGBA reader. The reader's own tile loop lets libtiff
// size the raw buffer of its first tile, rounded up to whole kilobytes, and
// then refuses an uncompressed tile of any other length. So the tiles are read
// here into our own buffers and handed to the reader's conversion (its put
// routine), which leaves the pixels as the reader makes them: stored row 0
// first in memory, nothing turned. The conversion gets one row at a time:
// several of its routines step over a clipped tile's right part by pixels
// where they should step by samples, and a single row needs no step at all.
bool readRgbaTiles(TIFF* tif, const Page& p, BITMAP_* b) {
  const uint32_t w = (uint32_t)b->width, h = (uint32_t)b->height, tw = p.tileWidth, th = p.tileLength;
  if ((int64_t)b->stride != (int64_t)w * 4) {
    codecs::tiff::recordMessage(vessa::kMsgReadError);
    return false;
  }
  const uint64_t tileSize = checkedSize(TIFFTileSize64(tif));
  if (!tileSize) return false;
  const uint64_t rowSize = tileSize / th;
  if (tileSize > (uint64_t)codecs::kMaxPixelBytes) {
    err::lib(kMsgTooLarge);
    return false;
  }
  RgbaImage reader;
  if (!reader.begin(tif)) return false;
  TIFFRGBAImage& image = reader.image;
  if (!image.put.any) {
    codecs::tiff::recordMessage(vessa::kMsgReadError);
    return false;
  }
  // Separate planes: one tile per plane, a single colour plane standing for
  // all three as the conversion expects; alpha, when present, is the plane
  // after the colours.
  const bool grey = image.photometric == PHOTOMETRIC_MINISWHITE || image.photometric == PHOTOMETRIC_MINISBLACK ||
                    image.photometric == PHOTOMETRIC_PALETTE;
  const uint16_t colours = image.isContig || grey ? 1 : 3;
  const uint16_t planes = (uint16_t)(colours + (!image.isContig && image.alpha ? 1 : 0));
  Buffer tiles;
  if (!tiles.get(tileSize * planes)) return false;
  uint8_t* plane[4] = {};
  for (uint16_t i = 0; i < planes; ++i) plane[i] = tiles.p + tileSize * i;
  uint8_t* red = plane[0];
  uint8_t* green = colours == 3 ? plane[1] : red;
  uint8_t* blue = colours == 3 ? plane[2] : red;
  uint8_t* alpha = planes > colours ? plane[colours] : nullptr;

  auto* raster = static_cast<uint32_t*>(b->bits);
  for (uint32_t y = 0; y < h; y += th) {
    const uint32_t rows = th < h - y ? th : h - y;
    for (uint32_t x = 0; x < w; x += tw) {
      const uint32_t cols = tw < w - x ? tw : w - x;
      for (uint16_t i = 0; i < planes; ++i) {
        if (TIFFReadTile(tif, plane[i], x, y, 0, image.isContig ? 0 : i) < 0 || Err_GetCode() != 0) {
          if (Err_GetCode() == 0) codecs::tiff::recordMessage(vessa::kMsgReadError);
          return false;
        }
      }
      if (image.isContig && image.photometric == PHOTOMETRIC_YCBCR) {
        // YCbCr samples come in blocks of as many rows as the chroma is
        // subsampled by, which the conversion takes whole: the tile is given
        // at once, its clipped part stepped over in blocks.
        image.put.contig(&image, raster + (uint64_t)y * w + x, x, y, cols, rows, (int32_t)(tw - cols),
                         (int32_t)(w - cols), red);
        continue;
      }
      for (uint32_t r = 0; r < rows; ++r) {
        uint32_t* at = raster + (uint64_t)(y + r) * w + x;
        const uint64_t in = r * rowSize;
        if (image.isContig) image.put.contig(&image, at, x, y + r, cols, 1, 0, 0, red + in);
        else image.put.separate(&image, at, x, y + r, cols, 1, 0, 0, red + in, green + in, blue + in,
                                alpha ? alpha + in : nullptr);
      }
    }
  }
  return Err_GetCode() == 0;
}

// The whole page through the RGBA reader, asked for the page's own
// orientation so that it turns nothing: stored row 0 lands first in memory,
// which the flip puts at the top.
bool readRgba(TIFF* tif, const Page& p, BITMAP_* b) {
  if (p.tiled) {
    if (!readRgbaTiles(tif, p, b)) return false;
  } else {
    uint16_t orientation = p.orientation >= 1 && p.orientation <= 8 ? p.orientation : ORIENTATION_TOPLEFT;
    int ok = TIFFReadRGBAImageOriented(tif, (uint32_t)b->width, (uint32_t)b->height,
                                       static_cast<uint32_t*>(b->bits), orientation, 1);
    if (!ok || Err_GetCode() != 0) {
      if (Err_GetCode() == 0) codecs::tiff::recordMessage(vessa::kMsgReadError);
      return false;
    }
  }
  Bitmap_FlipVertical(b, nullptr);
  return Err_GetCode() == 0;
}

// A page the RGBA reader takes, in strips, reduced by d: the reader is given
// one strip's rows at a time (asked for the page's own orientation, as for the
// whole page, so stored rows come first in memory, unturned), and those rows
// are gathered d at a time into the band that is averaged into a destination
// row. Each strip is decoded once and the page is never held whole.
bool reduceRgbaStrips(TIFF* tif, const Page& p, BITMAP_* destination, uint32_t d, const RGBQUAD_* table) {
  uint32_t perStrip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &perStrip);
  const uint32_t w = p.width, chunk = perStrip && perStrip < p.height ? perStrip : p.height;
  const uint64_t rowBytes = (uint64_t)w * 4;
  Buffer strip, band;
  if (!codecs::withinBound(w, chunk, 32) || !codecs::withinBound(w, d, 32) || !strip.get(rowBytes * chunk) ||
      !band.get(rowBytes * d))
    return false;
  RgbaImage reader;
  if (!reader.begin(tif)) return false;
  TIFFRGBAImage& image = reader.image;
  image.req_orientation = p.orientation >= 1 && p.orientation <= 8 ? p.orientation : ORIENTATION_TOPLEFT;
  uint32_t row = 0, held = UINT32_MAX;
  for (uint32_t y = 0; y < p.height / d; ++y) {
    for (uint32_t r = 0; r < d; ++r, ++row) {
      const uint32_t top = row - row % chunk;
      if (top != held) {
        image.row_offset = (int)top;
        const uint32_t rows = chunk < p.height - top ? chunk : p.height - top;
        if (!TIFFRGBAImageGet(&image, reinterpret_cast<uint32_t*>(strip.p), w, rows) || Err_GetCode() != 0) {
          if (Err_GetCode() == 0) codecs::tiff::recordMessage(vessa::kMsgReadError);
          return false;
        }
        held = top;
      }
      std::memcpy(band.p + r * rowBytes, strip.p + (row - top) * rowBytes, (size_t)rowBytes);
    }
    codecs::reduceRows(band.p, (int64_t)rowBytes, 32, destination, (int32_t)y, (int32_t)d, (int64_t)d * d, table);
  }
  return true;
}

// A tile buffer and the bytes of one of its rows.
struct TileBuffer {
  Buffer buffer;
  uint64_t rowBytes = 0;
  bool get(TIFF* tif, const Page& p) {
    const uint64_t size = checkedSize(TIFFTileSize64(tif));
    if (!size || !buffer.get(size)) return false;
    rowBytes = size / p.tileLength;
    return true;
  }
};

// Copies `count` pixels of e bits (1, 2 or 4) from the start of `in` to pixel
// `first` of `out`, a row that holds at least first + count of them.
void copyPixelBits(uint8_t* out, uint64_t first, const uint8_t* in, uint64_t count, int32_t e) {
  const unsigned mask = (1u << e) - 1;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t from = i * (uint64_t)e, to = (first + i) * (uint64_t)e;
    const unsigned value = (unsigned)in[from / 8] >> (8 - e - from % 8) & mask;
    const unsigned shift = (unsigned)(8 - e - to % 8);
    out[to / 8] = (uint8_t)((out[to / 8] & ~(mask << shift)) | value << shift);
  }
}

// The row of tiles that holds stored rows y .. y + tile length - 1 (as many as
// the page has) into rows `first` onwards of b, a bitmap of the page's width.
bool readTileRow(TIFF* tif, const Page& p, BITMAP_* b, int32_t e, uint32_t y, uint32_t first, TileBuffer& tile) {
  const uint32_t w = p.width, rows = p.tileLength < p.height - y ? p.tileLength : p.height - y;
  const uint64_t stride = (uint64_t)b->stride, rowBytes = tile.rowBytes;
  for (uint32_t x = 0; x < w; x += p.tileWidth) {
    if (TIFFReadTile(tif, tile.buffer.p, x, y, 0, 0) < 0 || Err_GetCode() != 0) {
      if (Err_GetCode() == 0) codecs::tiff::recordMessage(vessa::kMsgReadError);
      return false;
    }
    const uint64_t cols = p.tileWidth < w - x ? p.tileWidth : w - x;
    const uint64_t at = (uint64_t)x * (uint64_t)e / 8;
    if (at >= stride) continue;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* in = tile.buffer.p + r * rowBytes;
      uint8_t* out = rowAddress(b, first + r) + at;
      if (p.bps == 16) {
        uint64_t samples = cols * p.spp;
        if (samples > rowBytes / 2) samples = rowBytes / 2;
        if (samples > stride - at) samples = stride - at;
        narrow16(in, samples, out);
      } else if (e < 8 && 8 % e == 0 && (uint64_t)x * (uint64_t)e % 8 != 0) {
        // A tile width that is not a multiple of 16 (as writers keep to) can
        // leave a tile of pixels under 8 bits starting part-way into a byte.
        copyPixelBits(rowAddress(b, first + r), x, in, cols, e);
      } else {
        uint64_t bytes = (cols * (uint64_t)e + 7) / 8;
        if (bytes > rowBytes) bytes = rowBytes;
        if (bytes > stride - at) bytes = stride - at;
        std::memcpy(out, in, (size_t)bytes);
      }
    }
  }
  return true;
}

bool readTiles(TIFF* tif, const Page& p, BITMAP_* b, int32_t e) {
  TileBuffer tile;
  if (!tile.get(tif, p)) return false;
  for (uint32_t y = 0; y < p.height; y += p.tileLength)
    if (!readTileRow(tif, p, b, e, y, y, tile)) return false;
  return true;
}

bool readStrips(TIFF* tif, const Page& p, BITMAP_* b) {
  uint64_t scanline = checkedSize(TIFFScanlineSize64(tif));
  if (!scanline) return false;
  Buffer buffer;
  if ((p.bps == 16 || scanline > (uint64_t)b->stride) && !buffer.get(scanline)) return false;
  StripRows rows;
  if (!rows.begin(tif, p, scanline)) return false;
  for (uint32_t r = 0; r < (uint32_t)b->height; ++r)
    if (!readRow(rows, p, r, rowAddress(b, r), b->stride, buffer.p, scanline)) return false;
  return true;
}

bool readPixels(TIFF* tif, const Page& p, BITMAP_* b, int32_t e) {
  if (p.viaRgba()) return readRgba(tif, p, b);
  if (p.tiled) return readTiles(tif, p, b, e);
  return readStrips(tif, p, b);
}

// The photometric step: the swap flag, JPEG's colour mode; false for CMYK.
bool photometric(TIFF* tif, const Page& p, bool& swap) {
  swap = p.viaRgba();
  switch (p.photometric) {
    case PHOTOMETRIC_RGB:
      swap = true;
      return true;
    case PHOTOMETRIC_YCBCR:
      if (p.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        swap = true;
      }
      return true;
    case PHOTOMETRIC_SEPARATED:
      err::lib(kMsgColorSpace);
      return false;
    default:
      return true;
  }
}

void swapRedBlue(BITMAP_* b, int32_t e) {
  if (e != 24 && e != 32) return;
  const int32_t step = e / 8;
  for (int32_t y = 0; y < b->height; ++y) {
    uint8_t* p = rowAddress(b, y);
    for (int32_t x = 0; x < b->width; ++x, p += step) std::swap(p[0], p[2]);
  }
}

// Turns the bitmap so that the page shows as its Orientation tag defines.
void orient(BITMAP_* b, uint16_t orientation) {
  switch (orientation) {
    case 2: Bitmap_Mirror(b, nullptr); break;
    case 3: Bitmap_FlipVertical(b, nullptr); Bitmap_Mirror(b, nullptr); break;
    case 4: Bitmap_FlipVertical(b, nullptr); break;
    case 5: Bitmap_Rotate(b, nullptr, 270, 0, nullptr, nullptr); Bitmap_Mirror(b, nullptr); break;
    case 6: Bitmap_Rotate(b, nullptr, 270, 0, nullptr, nullptr); break;
    case 7: Bitmap_Rotate(b, nullptr, 90, 0, nullptr, nullptr); Bitmap_Mirror(b, nullptr); break;
    case 8: Bitmap_Rotate(b, nullptr, 90, 0, nullptr, nullptr); break;
    default: break;
  }
}

// A bitmap released at scope end.
struct Local {
  BITMAP_ b;
  Local() { Bitmap_Init(&b, BitmapKindDib); }
  ~Local() { Bitmap_Destroy(&b); }
};

// The pixels, colours and orientation of a page into a bitmap made for it;
// true when no failure is recorded.
bool decodeInto(TIFF* tif, const Page& p, BITMAP_* bitmap, int32_t e) {
  bool swap = false;
  if (!photometric(tif, p, swap)) return false;
  if (!readPixels(tif, p, bitmap, e)) return false;
  if (e <= 8) {
    RGBQUAD_ table[256];
    std::memset(table, 0, sizeof table);
    pageTable(tif, p, table);
    Bitmap_SetColorTable(bitmap, table, 0, 1 << e);
  }
  if (swap) swapRedBlue(bitmap, e);
  orient(bitmap, p.orientation);
  return Err_GetCode() == 0;
}

}  // namespace

namespace vessa::codecs::tiff {

bool pageReadable(TIFF* tif) { return TIFFGetClientInfo(tif, kBrokenPage) == nullptr; }

void staleRows(TIFF* tif) { TIFFSetClientInfo(tif, const_cast<char*>(kStaleRows), kStaleRows); }

bool freshRows(TIFF* tif) {
  if (TIFFGetClientInfo(tif, kStaleRows) == nullptr) return true;
  TIFFSetClientInfo(tif, nullptr, kStaleRows);
  // The row readers only add failures to the record: one already there is
  // kept aside while the directory is read, and stays when it reads.
  KeptError earlier;
  earlier.keep();
  err::clear();
  const int selected = selectPage(tif, (int32_t)TIFFCurrentDirectory(tif));
  if (selected && Err_GetCode() == 0) {
    earlier.restore();
    return true;
  }
  TIFFSetClientInfo(tif, const_cast<char*>(kBrokenPage), kBrokenPage);
  if (Err_GetCode() == 0) err::lib(kMsgInvalidPage);
  return false;
}

bool readPageInfo(TIFF* tif, int32_t page, TIFFFILE_* record, TiffPageInfo* info) {
  Page p;
  if (!start(tif, page, p, record)) return false;
  if (info) {
    info->width = p.width;
    info->height = p.height;
    info->bitsPerPixel = p.bps * p.spp;
    info->bitsPerSample = p.bps;
    info->samplesPerPixel = p.spp;
    info->dpiX = p.dpiX;
    info->dpiY = p.dpiY;
    info->photometric = p.photometric;
    info->compression = p.compression;
    info->orientation = p.orientation;
    info->tiled = p.tiled ? 1 : 0;
    info->tileWidth = p.tileWidth;
    info->tileLength = p.tileLength;
    const int32_t d = p.depth();
    info->paletteSize = d >= 1 && d <= 8 ? 1 << d : 0;
    if (d <= 8) {
      if (p.photometric == PHOTOMETRIC_PALETTE && p.bps > 8) {
        err::lib(kMsgPaletteSize);
        return false;
      }
      pageTable(tif, p, info->palette);
    }
  }
  if (!checkSamples(p)) return false;
  return Err_GetCode() == 0;
}

bool readPageBitmap(TIFF* tif, BITMAP_* bitmap, int32_t page, TIFFFILE_* record) {
  Page p;
  if (!start(tif, page, p, record) || !checkSamples(p)) return false;
  if (!bitmap) return true;
  if (!decodable(tif, p)) return false;
  const int32_t e = p.depth();
  if (!codecs::prepareTarget(bitmap, (int32_t)p.width, (int32_t)p.height, e, p.dpiX, p.dpiY)) return false;
  // From here the caller's record holds this page's rows: a read that fails
  // part-way empties it rather than hand back a half-read page.
  if (!decodeInto(tif, p, bitmap, e)) {
    Bitmap_Release(bitmap);
    return false;
  }
  return true;
}

bool readPageReduced(TIFF* tif, BITMAP_* bitmap, int32_t page, TIFFFILE_* record, uint32_t limit) {
  Page p;
  if (!start(tif, page, p, record) || !checkSamples(p) || !decodable(tif, p)) return false;
  const int32_t e = p.depth();
  const int32_t outDepth = e == 32 ? 32 : 24;
  // The largest whole factor that keeps both reduced sides above the limit.
  uint32_t d = 1;
  if (p.width > limit && p.height > limit) {
    uint32_t dw = p.width / (limit + 1), dh = p.height / (limit + 1);
    d = dw < dh ? dw : dh;
    if (d < 1) d = 1;
  }
  if (e == 1 && d > 8) d -= d % 8;
  if (!codecs::prepareTarget(bitmap, (int32_t)(p.width / d), (int32_t)(p.height / d), outDepth, p.dpiX, p.dpiY))
    return false;
  RGBQUAD_ table[256];
  std::memset(table, 0, sizeof table);
  if (e <= 8) pageTable(tif, p, table);
  bool swap = false;
  if (!photometric(tif, p, swap)) return false;

  Local work;
  if (p.viaRgba() && !p.tiled) {
    if (!reduceRgbaStrips(tif, p, bitmap, d, table)) return false;
  } else if (p.viaRgba()) {
    // Read whole, then averaged down.
    if (!codecs::withinBound(p.width, p.height, e) ||
        !Bitmap_CreateDib(&work.b, (int32_t)p.width, (int32_t)p.height, e, 0, 0))
      return false;
    if (e <= 8) Bitmap_SetColorTable(&work.b, table, 0, 1 << e);
    if (!readPixels(tif, p, &work.b, e)) return false;
    Bitmap_Shrink(&work.b, bitmap, (int32_t)d);
    if (Err_GetCode() != 0) return false;
    bitmap->dpiX = p.dpiX;
    bitmap->dpiY = p.dpiY;
  } else if (p.tiled) {
    // One row of tiles held at a time, its rows gathered d at a time into a
    // band as the strips' are: the page is never held whole.
    const uint32_t tileRows = p.tileLength < p.height ? p.tileLength : p.height;
    Local tiles;
    TileBuffer tile;
    if (!codecs::withinBound(p.width, d, e) || !Bitmap_CreateDib(&work.b, (int32_t)p.width, (int32_t)d, e, 0, 0) ||
        !codecs::withinBound(p.width, tileRows, e) ||
        !Bitmap_CreateDib(&tiles.b, (int32_t)p.width, (int32_t)tileRows, e, 0, 0) || !tile.get(tif, p))
      return false;
    const size_t rowBytes = (size_t)work.b.stride;
    uint32_t row = 0, held = UINT32_MAX;
    for (uint32_t y = 0; y < p.height / d; ++y) {
      for (uint32_t r = 0; r < d; ++r, ++row) {
        const uint32_t top = row - row % p.tileLength;
        if (top != held) {
          if (!readTileRow(tif, p, &tiles.b, e, top, 0, tile)) return false;
          held = top;
        }
        std::memcpy(rowAddress(&work.b, r), rowAddress(&tiles.b, row - top), rowBytes);
      }
      Bitmap_ReduceRows(&work.b, bitmap, (int32_t)y, (int32_t)d, (int64_t)d * d, table);
    }
  } else {
    // d stored rows at a time.
    if (!codecs::withinBound(p.width, d, e) || !Bitmap_CreateDib(&work.b, (int32_t)p.width, (int32_t)d, e, 0, 0))
      return false;
    uint64_t scanline = checkedSize(TIFFScanlineSize64(tif));
    if (!scanline) return false;
    Buffer buffer;
    if ((p.bps == 16 || scanline > (uint64_t)work.b.stride) && !buffer.get(scanline)) return false;
    StripRows rows;
    if (!rows.begin(tif, p, scanline)) return false;
    uint32_t row = 0;
    for (uint32_t y = 0; y < p.height / d; ++y) {
      for (uint32_t r = 0; r < d; ++r, ++row)
        if (!readRow(rows, p, row, rowAddress(&work.b, r), work.b.stride, buffer.p, scanline)) return false;
      Bitmap_ReduceRows(&work.b, bitmap, (int32_t)y, (int32_t)d, (int64_t)d * d, table);
    }
  }
  if (swap) swapRedBlue(bitmap, e);
  orient(bitmap, p.orientation);
  return Err_GetCode() == 0;
}

}  // namespace vessa::codecs::tiff

namespace {

using namespace vessa::codecs;
// libtiff's own record is a global `struct tiff`: our namespace is named in full.
namespace tio = vessa::codecs::tiff;

// The one-shot start: open for reading, count the pages, check the index.
// Returns the open TIFF (to be closed by the caller) or null.
TIFF* openPage(STREAM_* stream, int32_t page, int32_t* count) {
  TIFF* tif = tio::open(stream, "r");
  if (!tif) return nullptr;
  if (Err_GetCode() != 0) {
    tio::close(tif);
    return nullptr;
  }
  err::clear();
  *count = tio::pageCount(tif);
  if (Err_GetCode() != 0) {
    tio::close(tif);
    return nullptr;
  }
  if (page < 0 || page >= *count) {
    err::lib(kMsgInvalidPage);
    tio::close(tif);
    return nullptr;
  }
  return tif;
}

}  // namespace

extern "C" {

const char* Tiff_CompressionName(uint32_t code) {
  switch (code) {
    case 1: return "None";
    case 2: return "CCITT Huffman RLE";
    case 3: return "CCITT Group 3 Fax (T.4)";
    case 4: return "CCITT Group 4 Fax (T.6)";
    case 5: return "LZW";
    case 6: return "Old-style JPEG";
    case 7: return "JPEG";
    case 8: return "AdobeDeflate";
    case 9: return "T.85";
    case 10: return "T.43";
    case 32766: return "NeXT";
    case 32771: return "CCITT RLE/W";
    case 32773: return "PackBits";
    case 32895: return "IT8 CT w/padding";
    case 32896: return "IT8 Linework RLE";
    case 32897: return "IT8 Monochrome picture";
    case 32898: return "IT8 Binary line art";
    case 32908: return "Pixar companded 10bit LZW";
    case 32909: return "Pixar companded 11bit ZIP";
    case 32946: return "Deflate";
    case 32947: return "Kodak DCS";
    case 34661: return "ISO JBIG";
    case 34676: return "SGI Log Luminance RLE";
    case 34677: return "SGI Log 24-bit packed";
    case 34712: return "JPEG2000";
    case 34925: return "LZMA";
    default: return "Unknown";
  }
}

void Tiff_LoadPageStream(BITMAP_* bitmap, STREAM_* stream, int32_t page, TIFFFILE_* description) {
  int32_t count = 0;
  TIFF* tif = openPage(stream, page, &count);
  if (!tif) return;
  if (description) description->pageCount = count;
  tio::readPageBitmap(tif, bitmap, page, description);
  tio::close(tif);
}

void Tiff_LoadPageFile(BITMAP_* bitmap, const char16_t* path, int32_t page, TIFFFILE_* description) {
  readPath(path, [&](STREAM_* s) { Tiff_LoadPageStream(bitmap, s, page, description); });
}

void Tiff_ThumbnailStream(BITMAP_* bitmap, STREAM_* stream, int32_t page, TIFFFILE_* description, int32_t width,
                          int32_t height, int32_t mode, int32_t smooth) {
  int32_t count = 0;
  TIFF* tif = openPage(stream, page, &count);
  if (!tif) return;
  BITMAP_ work;
  Bitmap_Init(&work, BitmapKindDib);
  tio::readPageReduced(tif, &work, page, description, (uint32_t)(width > height ? width : height));
  finishThumbnail(bitmap, &work, width, height, mode, smooth);
  tio::close(tif);
}

void Tiff_ThumbnailFile(BITMAP_* bitmap, const char16_t* path, int32_t page, TIFFFILE_* description, int32_t width,
                        int32_t height, int32_t mode, int32_t smooth) {
  readPath(path, [&](STREAM_* s) { Tiff_ThumbnailStream(bitmap, s, page, description, width, height, mode, smooth); });
}

}  // extern "C"
