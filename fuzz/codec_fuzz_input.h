// What the codec fuzz targets share: each target reads the input through its
// loaders (`loadAll`) and saves a bitmap built from the input, then loads it
// back (`saveAndReload`); the helpers here build the streams and that bitmap.
#pragma once
#include "vessa/core/error.h"
#include "vessa/core/stream.h"
#include "vessa/imaging/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace codecfuzz {

void loadAll(const uint8_t* data, size_t size);
void saveAndReload(const uint8_t* data, size_t size);

// Calls `read(form, stream, bitmap)` for form 0 .. forms-1, each time on a fresh
// stream over the input and with the error cleared; the bitmap is kept across
// forms so a load into an already filled one is tried too.
template <class Read>
void eachForm(const uint8_t* data, size_t size, int forms, Read read) {
  BITMAP_ b;
  Bitmap_Init(&b, BitmapKindDib);
  for (int form = 0; form < forms; ++form) {
    BUF_STREAM_ s;
    BufStream_Init(&s.stream, data, (int64_t)size);
    Err_Set(0, nullptr, 0);
    read(form, &s.stream, &b);
    s.stream.procs.close(&s.stream);
  }
  Bitmap_Destroy(&b);
}

// The byte chosen for sizes and flags of the loads: the input's last.
inline uint8_t choice(const uint8_t* data, size_t size) { return size ? data[size - 1] : 0; }

// Makes `b` a DIB of the given shape whose bits repeat the input from `skip`
// on (size must exceed skip); false when the shape cannot be made.
inline bool inputBitmap(BITMAP_* b, const uint8_t* data, size_t size, size_t skip, int width, int height,
                        int depth) {
  if (!Bitmap_CreateDib(b, width, height, depth, 0, 0)) return false;
  uint8_t* bits = static_cast<uint8_t*>(b->bits);
  for (int64_t i = 0; i < (int64_t)b->stride * height; ++i) bits[i] = data[skip + i % (int64_t)(size - skip)];
  return true;
}

// Gives a bitmap of 8 bits or fewer a colour table taken from the input.
inline void inputPalette(BITMAP_* b, const uint8_t* data, size_t size, int depth) {
  if (depth > 8) return;
  RGBQUAD_ table[256];
  for (int i = 0; i < 256; ++i) table[i] = {data[(4 + i) % size], data[(5 + i) % size], data[(6 + i) % size], 0};
  Bitmap_SetColorTable(b, table, 0, 1 << depth);
}

// Stops the run when the first `bytes` of any row differ between the two.
inline void sameRows(const BITMAP_* a, const BITMAP_* b, int height, size_t bytes) {
  for (int y = 0; y < height; ++y)
    if (std::memcmp(Bitmap_ScanLine(a, y), Bitmap_ScanLine(b, y), bytes) != 0) std::abort();
}

}  // namespace codecfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  codecfuzz::loadAll(data, size);
  codecfuzz::saveAndReload(data, size);
  return 0;
}
