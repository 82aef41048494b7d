// GIF loading of arbitrary bytes through every entry (a frame by index, the
// info alone, the enumeration, the thumbnail), and the saver on a bitmap whose
// depth, size, palette and pixels come from the input: a saved picture must
// load back at its size, and an 8-bit one with its indices.
#include "vessa/codecs/gif.h"
#include "vessa/core/error.h"
#include "vessa/core/stream.h"
#include "vessa/imaging/bitmap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int32_t countFrames(int32_t index, BITMAP_* bitmap, GifFrameInfo* info, void* user) {
  if (!bitmap->bitmap || info->width != bitmap->width || info->height != bitmap->height) std::abort();
  return ++*static_cast<int*>(user) < 1000 && index < 1000;
}

void loadAll(const uint8_t* data, size_t size) {
  uint8_t choice = size ? data[size - 1] : 0;
  BITMAP_ b;
  Bitmap_Init(&b, BitmapKindDib);
  GifFrameInfo info;
  for (int form = 0; form < 5; ++form) {
    BUF_STREAM_ s;
    BufStream_Init(&s.stream, data, (int64_t)size);
    Err_Set(0, nullptr, 0);
    int frames = 0;
    switch (form) {
      case 0: Gif_LoadFrameStream(&b, &s.stream, 0, &info); break;
      case 1: Gif_LoadFrameStream(&b, &s.stream, choice % 4 - 1, &info); break;
      case 2: Gif_LoadFrameStream(nullptr, &s.stream, choice % 3, &info); break;
      case 3: Gif_EnumFramesStream(&s.stream, countFrames, &frames); break;
      default:
        Gif_ThumbnailStream(&b, &s.stream, &info, choice % 64 + 1, choice / 4 + 1, choice % 3, choice & 1);
    }
    s.stream.procs.close(&s.stream);
  }
  Bitmap_Destroy(&b);
}

void saveAndReload(const uint8_t* data, size_t size) {
  if (size < 5) return;
  static const int kDepths[] = {1, 4, 8, 16, 24, 32};
  int depth = kDepths[data[0] % 6];
  int width = data[1] % 40 + 1, height = data[2] % 40 + 1;
  int32_t transparency = depth == 32 ? (int32_t)(data[3] * 0x010203u) : (int32_t)data[3] - 20;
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
    MEM_STREAM_ m;
    MemStream_Init(&m.stream);
    Err_Set(0, nullptr, 0);
    Gif_SaveStream(&b, &m.stream, transparency);
    if (Err_GetCode() != 0) std::abort();
    m.stream.procs.seek(&m.stream, 0);
    Gif_LoadFrameStream(&back, &m.stream, 0, nullptr);
    if (Err_GetCode() != 0 || back.width != width || back.height != height) std::abort();
    if (depth == 8 && back.bitsPerPixel == 8) {
      for (int y = 0; y < height; ++y)
        if (std::memcmp(Bitmap_ScanLine(&b, y), Bitmap_ScanLine(&back, y), (size_t)width) != 0) std::abort();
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
