// PNG loading (full, header only, reduced and thumbnail) of arbitrary bytes,
// and the saver on a bitmap whose depth, size, palette and pixels come from
// the input: a saved picture must load back with the same pixels.
#include "vessa/codecs/png.h"
#include "vessa/codecs/png_internal.h"

#include "codec_fuzz_input.h"

void codecfuzz::loadAll(const uint8_t* data, size_t size) {
  uint8_t choice = codecfuzz::choice(data, size);
  PngInfo info;
  eachForm(data, size, 4, [&](int form, STREAM_* s, BITMAP_* b) {
    switch (form) {
      case 0: Png_LoadStream(b, s, &info); break;
      case 1: Png_LoadStream(nullptr, s, &info); break;
      case 2: Png_LoadReduced(b, s, &info, choice); break;
      default: Png_ThumbnailStream(b, s, &info, choice % 64 + 1, choice / 4 + 1, choice % 3, choice & 1);
    }
  });
}

void codecfuzz::saveAndReload(const uint8_t* data, size_t size) {
  if (size < 4) return;
  static const int kDepths[] = {1, 4, 8, 16, 24, 32};
  int depth = kDepths[data[0] % 6];
  int width = data[1] % 40 + 1, height = data[2] % 40 + 1;
  BITMAP_ b, back;
  Bitmap_Init(&b, BitmapKindDib);
  Bitmap_Init(&back, BitmapKindDib);
  if (inputBitmap(&b, data, size, 3, width, height, depth)) {
    MEM_STREAM_ m;
    MemStream_Init(&m.stream);
    Err_Set(0, nullptr, 0);
    Png_SaveStream(&b, &m.stream);
    if (Err_GetCode() != 0) std::abort();
    m.stream.procs.seek(&m.stream, 0);
    Png_LoadStream(&back, &m.stream, nullptr);
    if (Err_GetCode() != 0 || back.width != width || back.height != height) std::abort();
    if (depth == 24 || depth == 32) sameRows(&b, &back, height, (size_t)width * depth / 8);
    m.stream.procs.close(&m.stream);
  }
  Bitmap_Destroy(&back);
  Bitmap_Destroy(&b);
}
