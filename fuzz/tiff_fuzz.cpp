// TIFF reading of arbitrary bytes through the one-shot loads, the thumbnail
// and the handle's page reads, and the saver on a bitmap whose depth, size,
// palette, pixels and compression come from the input: a saved page must load
// back at its size, and a lossless 24-bit one with its pixels.
#include "vessa/codecs/tiff.h"
#include "vessa/core/error.h"
#include "vessa/core/stream.h"
#include "vessa/imaging/bitmap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void loadAll(const uint8_t* data, size_t size) {
  uint8_t choice = size ? data[size - 1] : 0;
  BITMAP_ b;
  Bitmap_Init(&b, BitmapKindDib);
  TIFFFILE_ d;
  for (int form = 0; form < 4; ++form) {
    BUF_STREAM_ s;
    BufStream_Init(&s.stream, data, (int64_t)size);
    Tiff_Init(&d);
    Err_Set(0, nullptr, 0);
    switch (form) {
      case 0: Tiff_LoadPageStream(&b, &s.stream, 0, &d); break;
      case 1: Tiff_LoadPageStream(nullptr, &s.stream, choice % 3, &d); break;
      case 2: Tiff_ThumbnailStream(&b, &s.stream, choice % 2, &d, choice % 64 + 1, choice / 4 + 1, choice % 3, choice & 1); break;
      default: {
        TIFFFILE_ f;
        Tiff_Init(&f);
        if (Tiff_Open(&f, &s.stream, "r")) {
          for (int32_t page = 0; page < f.pageCount && page < 4; ++page) {
            TiffPageInfo info;
            Tiff_GetPageInfo(&f, page, &info);
            Tiff_ReadPage(&f, page, &b);
            Tiff_ReadPageThumbnail(&f, page, &b, choice % 50 + 1, choice % 30 + 1, ResizeFit, 0);
            int32_t line = Tiff_ScanlineSize(&f);
            if (line > 0 && line < (1 << 20)) {
              std::vector<uint8_t> row((size_t)line);
              Tiff_ReadScanline(&f, 0, row.data());
            }
          }
        }
        Tiff_Destroy(&f);
      }
    }
    s.stream.procs.close(&s.stream);
  }
  Bitmap_Destroy(&b);
}

void saveAndReload(const uint8_t* data, size_t size) {
  if (size < 5) return;
  static const int kDepths[] = {1, 4, 8, 16, 24, 32};
  static const int kCompressions[] = {1, 5, 8, 32773, 32946, 7, 4, 3};
  int depth = kDepths[data[0] % 6];
  int width = data[1] % 40 + 1, height = data[2] % 40 + 1;
  int compression = kCompressions[data[3] % 8];
  BITMAP_ b, back;
  Bitmap_Init(&b, BitmapKindDib);
  Bitmap_Init(&back, BitmapKindDib);
  if (Bitmap_CreateDib(&b, width, height, depth, 0, 0)) {
    uint8_t* bits = static_cast<uint8_t*>(b.bits);
    for (int64_t i = 0; i < (int64_t)b.stride * height; ++i) bits[i] = data[4 + i % (int64_t)(size - 4)];
    if (depth <= 8) {
      RGBQUAD_ table[256];
      for (int i = 0; i < 256; ++i) table[i] = {data[(4 + i) % size], data[(5 + i) % size], data[(6 + i) % size], 0};
      Bitmap_SetColorTable(&b, table, 0, 1 << depth);
    }
    bool refused = ((compression == 3 || compression == 4) && depth != 1) || (compression == 7 && depth < 16);
    MEM_STREAM_ m;
    MemStream_Init(&m.stream);
    Tiff_SaveStream(&b, &m.stream, compression, 1);
    if ((Err_GetCode() != 0) != refused) std::abort();
    if (!refused) {
      m.stream.procs.seek(&m.stream, 0);
      Err_Set(0, nullptr, 0);
      Tiff_LoadPageStream(&back, &m.stream, 0, nullptr);
      if (Err_GetCode() != 0 || back.width != width || back.height != height) std::abort();
      if (depth == 24 && compression != 7) {
        for (int y = 0; y < height; ++y)
          if (std::memcmp(Bitmap_ScanLine(&b, y), Bitmap_ScanLine(&back, y), (size_t)width * 3) != 0) std::abort();
      }
    }
    m.stream.procs.close(&m.stream);
  }
  Bitmap_Destroy(&back);
  Bitmap_Destroy(&b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  loadAll(data, size);
  saveAndReload(data, size);
  return 0;
}
