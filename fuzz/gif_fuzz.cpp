// GIF loading of arbitrary bytes through every entry (a frame by index, the
// info alone, the enumeration, the thumbnail), and the saver on a bitmap whose
// depth, size, palette and pixels come from the input: a saved picture must
// load back at its size, and an 8-bit one with its indices.
#include "vessa/codecs/gif.h"

#include "codec_fuzz_input.h"

namespace {

int32_t countFrames(int32_t index, BITMAP_* bitmap, GifFrameInfo* info, void* user) {
  if (!bitmap->bitmap || info->width != bitmap->width || info->height != bitmap->height) std::abort();
  return ++*static_cast<int*>(user) < 1000 && index < 1000;
}

}  // namespace

void codecfuzz::loadAll(const uint8_t* data, size_t size) {
  uint8_t choice = codecfuzz::choice(data, size);
  GifFrameInfo info;
  eachForm(data, size, 5, [&](int form, STREAM_* s, BITMAP_* b) {
    int frames = 0;
    switch (form) {
      case 0: Gif_LoadFrameStream(b, s, 0, &info); break;
      case 1: Gif_LoadFrameStream(b, s, choice % 4 - 1, &info); break;
      case 2: Gif_LoadFrameStream(nullptr, s, choice % 3, &info); break;
      case 3: Gif_EnumFramesStream(s, countFrames, &frames); break;
      default: Gif_ThumbnailStream(b, s, &info, choice % 64 + 1, choice / 4 + 1, choice % 3, choice & 1);
    }
  });
}

void codecfuzz::saveAndReload(const uint8_t* data, size_t size) {
  if (size < 5) return;
  static const int kDepths[] = {1, 4, 8, 16, 24, 32};
  int depth = kDepths[data[0] % 6];
  // Small pictures keep the saver's work per input low: every distinct colour
  // of a true-colour picture costs a palette search and a share of the
  // merging. A 32-bit one may still hold a few more colours than a palette
  // (up to 300 pixels), so that the reduction merges them.
  int width = data[1] % 16 + 1, height = data[2] % 16 + 1;
  if (depth == 32) {
    width = data[1] % 24 + 1;
    height = data[2] % 24 + 1;
    if (width * height > 300) height = 300 / width;
  }
  int32_t transparency = depth == 32 ? (int32_t)(data[3] * 0x010203u) : (int32_t)data[3] - 20;
  BITMAP_ b, back;
  Bitmap_Init(&b, BitmapKindDib);
  Bitmap_Init(&back, BitmapKindDib);
  if (inputBitmap(&b, data, size, 4, width, height, depth)) {
    inputPalette(&b, data, size, depth);
    MEM_STREAM_ m;
    MemStream_Init(&m.stream);
    Err_Set(0, nullptr, 0);
    Gif_SaveStream(&b, &m.stream, transparency);
    if (Err_GetCode() != 0) std::abort();
    m.stream.procs.seek(&m.stream, 0);
    Gif_LoadFrameStream(&back, &m.stream, 0, nullptr);
    if (Err_GetCode() != 0 || back.width != width || back.height != height) std::abort();
    if (depth == 8 && back.bitsPerPixel == 8) sameRows(&b, &back, height, (size_t)width);
    m.stream.procs.close(&m.stream);
  }
  Bitmap_Destroy(&back);
  Bitmap_Destroy(&b);
}
