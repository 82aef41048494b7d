// JPEG decoding (full, header only, thumbnail) of arbitrary bytes, and the
// encoder on a bitmap whose depth, size and pixels come from the input: a
// saved picture must decode again at its size.
#include "vessa/codecs/jpeg.h"
#include "vessa/core/error.h"
#include "vessa/core/stream.h"
#include "vessa/imaging/bitmap.h"

#include <cstdint>
#include <cstdlib>

namespace {

void loadAll(const uint8_t* data, size_t size) {
  uint8_t choice = size ? data[size - 1] : 0;
  BITMAP_ b;
  Bitmap_Init(&b, BitmapKindDib);
  JpegInfo info;
  for (int form = 0; form < 3; ++form) {
    BUF_STREAM_ s;
    BufStream_Init(&s.stream, data, (int64_t)size);
    Err_Set(0, nullptr, 0);
    switch (form) {
      case 0: Jpeg_LoadStream(&b, &s.stream, &info); break;
      case 1: Jpeg_ReadInfoStream(&s.stream, &info); break;
      default: Jpeg_ThumbnailStream(&b, &s.stream, choice % 64 + 1, choice / 4 + 1, choice % 3, choice & 1);
    }
    s.stream.procs.close(&s.stream);
  }
  Bitmap_Destroy(&b);
}

void saveAndReload(const uint8_t* data, size_t size) {
  if (size < 5) return;
  static const int kDepths[] = {1, 4, 8, -8, 16, 24, 32};
  int depth = kDepths[data[0] % 7];
  int width = data[1] % 40 + 1, height = data[2] % 40 + 1;
  BITMAP_ b, back;
  Bitmap_Init(&b, BitmapKindDib);
  Bitmap_Init(&back, BitmapKindDib);
  if (Bitmap_CreateDib(&b, width, height, depth, 0, 0)) {
    uint8_t* bits = static_cast<uint8_t*>(b.bits);
    for (int64_t i = 0; i < (int64_t)b.stride * height; ++i) bits[i] = data[4 + i % (int64_t)(size - 4)];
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  loadAll(data, size);
  saveAndReload(data, size);
  return 0;
}
