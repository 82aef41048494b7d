// TIFF reading of arbitrary bytes through the one-shot loads, the thumbnail
// and the handle's page reads, and the saver on a bitmap whose depth, size,
// palette, pixels and compression come from the input: a saved page must load
// back at its size, and a lossless 24-bit one with its pixels.
#include "vessa/codecs/tiff.h"

#include "codec_fuzz_input.h"

#include <vector>

void codecfuzz::loadAll(const uint8_t* data, size_t size) {
  uint8_t choice = codecfuzz::choice(data, size);
  TIFFFILE_ d;
  eachForm(data, size, 4, [&](int form, STREAM_* s, BITMAP_* b) {
    Tiff_Init(&d);
    switch (form) {
      case 0: Tiff_LoadPageStream(b, s, 0, &d); break;
      case 1: Tiff_LoadPageStream(nullptr, s, choice % 3, &d); break;
      case 2: Tiff_ThumbnailStream(b, s, choice % 2, &d, choice % 64 + 1, choice / 4 + 1, choice % 3, choice & 1); break;
      default: {
        TIFFFILE_ f;
        Tiff_Init(&f);
        if (Tiff_Open(&f, s, "r")) {
          for (int32_t page = 0; page < f.pageCount && page < 4; ++page) {
            TiffPageInfo info;
            Tiff_GetPageInfo(&f, page, &info);
            Tiff_ReadPage(&f, page, b);
            Tiff_ReadPageThumbnail(&f, page, b, choice % 50 + 1, choice % 30 + 1, ResizeFit, 0);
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
  });
}

void codecfuzz::saveAndReload(const uint8_t* data, size_t size) {
  if (size < 5) return;
  static const int kDepths[] = {1, 4, 8, 16, 24, 32};
  static const int kCompressions[] = {1, 5, 8, 32773, 32946, 7, 4, 3};
  int depth = kDepths[data[0] % 6];
  int width = data[1] % 40 + 1, height = data[2] % 40 + 1;
  int compression = kCompressions[data[3] % 8];
  BITMAP_ b, back;
  Bitmap_Init(&b, BitmapKindDib);
  Bitmap_Init(&back, BitmapKindDib);
  if (inputBitmap(&b, data, size, 4, width, height, depth)) {
    inputPalette(&b, data, size, depth);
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
      if (depth == 24 && compression != 7) sameRows(&b, &back, height, (size_t)width * 3);
    }
    m.stream.procs.close(&m.stream);
  }
  Bitmap_Destroy(&back);
  Bitmap_Destroy(&b);
}
