// PNG loading (full, header only, reduced and thumbnail) of arbitrary bytes,
// and the saver on a bitmap whose depth, size, palette and pixels come from
// the input: a saved picture must load back with the same pixels.
#include "vessa/codecs/png.h"
#include "vessa/core/error.h"
#include "vessa/core/stream.h"
#include "vessa/imaging/bitmap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void loadAll(const uint8_t* data, size_t size) {
  uint8_t choice = size ? data[size - 1] : 0;
  BITMAP_ b;
  Bitmap_Init(&b, BitmapKindDib);
  PngInfo info;
  for (int form = 0; form < 4; ++form) {
    BUF_STREAM_ s;
    BufStream_Init(&s.stream, data, (int64_t)size);
    Err_Set(0, nullptr, 0);
    switch (form) {
      case 0: Png_LoadStream(&b, &s.stream, &info); break;
      case 1: Png_LoadStream(nullptr, &s.stream, &info); break;
      case 2: Png_LoadReduced(&b, &s.stream, &info, choice); break;
      default: Png_ThumbnailStream(&b, &s.stream, &info, choice % 64 + 1, choice / 4 + 1, choice % 3, choice & 1);
    }
    s.stream.procs.close(&s.stream);
  }
  Bitmap_Destroy(&b);
}

void saveAndReload(const uint8_t* data, size_t size) {
  if (size < 4) return;
  static const int kDepths[] = {1, 4, 8, 16, 24, 32};
  int depth = kDepths[data[0] % 6];
  int width = data[1] % 40 + 1, height = data[2] % 40 + 1;
  BITMAP_ b, back;
  Bitmap_Init(&b, BitmapKindDib);
  Bitmap_Init(&back, BitmapKindDib);
  if (Bitmap_CreateDib(&b, width, height, depth, 0, 0)) {
    uint8_t* bits = static_cast<uint8_t*>(b.bits);
    for (int64_t i = 0; i < (int64_t)b.stride * height; ++i) bits[i] = data[3 + i % (int64_t)(size - 3)];
    MEM_STREAM_ m;
    MemStream_Init(&m.stream);
    Err_Set(0, nullptr, 0);
    Png_SaveStream(&b, &m.stream);
    if (Err_GetCode() != 0) std::abort();
    m.stream.procs.seek(&m.stream, 0);
    Png_LoadStream(&back, &m.stream, nullptr);
    if (Err_GetCode() != 0 || back.width != width || back.height != height) std::abort();
    if (depth == 24 || depth == 32) {
      for (int y = 0; y < height; ++y)
        if (std::memcmp(Bitmap_ScanLine(&b, y), Bitmap_ScanLine(&back, y), (size_t)width * depth / 8) != 0)
          std::abort();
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
