// JPEG decoding (full, header only, thumbnail) of arbitrary bytes, and the
// encoder on a bitmap whose depth, size and pixels come from the input: a
// saved picture must decode again at its size.
#include "vessa/codecs/jpeg.h"

#include "codec_fuzz_input.h"

void codecfuzz::loadAll(const uint8_t* data, size_t size) {
  uint8_t choice = codecfuzz::choice(data, size);
  JpegInfo info;
  eachForm(data, size, 3, [&](int form, STREAM_* s, BITMAP_* b) {
    switch (form) {
      case 0: Jpeg_LoadStream(b, s, &info); break;
      case 1: Jpeg_ReadInfoStream(s, &info); break;
      default: Jpeg_ThumbnailStream(b, s, choice % 64 + 1, choice / 4 + 1, choice % 3, choice & 1);
    }
  });
}

void codecfuzz::saveAndReload(const uint8_t* data, size_t size) {
  if (size < 5) return;
  static const int kDepths[] = {1, 4, 8, -8, 16, 24, 32};
  int depth = kDepths[data[0] % 7];
  int width = data[1] % 40 + 1, height = data[2] % 40 + 1;
  BITMAP_ b, back;
  Bitmap_Init(&b, BitmapKindDib);
  Bitmap_Init(&back, BitmapKindDib);
  if (inputBitmap(&b, data, size, 4, width, height, depth)) {
    MEM_STREAM_ m;
    MemStream_Init(&m.stream);
    Err_Set(0, nullptr, 0);
    Jpeg_SaveStream(&b, &m.stream, (int8_t)data[3]);
    if (Err_GetCode() != 0) std::abort();
    m.stream.procs.seek(&m.stream, 0);
    Jpeg_LoadStream(&back, &m.stream, nullptr);
    if (Err_GetCode() != 0 || back.width != width || back.height != height) std::abort();
    m.stream.procs.close(&m.stream);
  }
  Bitmap_Destroy(&back);
  Bitmap_Destroy(&b);
}
