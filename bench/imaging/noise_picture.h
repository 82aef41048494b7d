// A section filled with a fixed byte pattern that no filter can shortcut, and a
// pixman image over the same bits for the peer's side of a comparison.
#pragma once

#include "vessa/imaging/bitmap.h"

#include <pixman.h>

#include <cstdint>

struct Pic {
  BITMAP_ b;
  Pic(int w, int h, int bpp) {
    Bitmap_Init(&b, BitmapKindDib);
    Bitmap_CreateDib(&b, w, h, bpp, 96, 96);
    auto* p = static_cast<uint8_t*>(b.bits);
    for (int64_t i = 0; i < (int64_t)b.stride * h; ++i) p[i] = (uint8_t)(i * 131 + (i >> 9));
  }
  ~Pic() { Bitmap_Destroy(&b); }
  Pic(const Pic&) = delete;
  Pic& operator=(const Pic&) = delete;
  // pixman counts rows from the top and takes no negative stride, so the
  // bottom-up memory reads as an upside-down picture; the work per pixel is
  // the same.
  pixman_image_t* image(pixman_format_code_t format) const {
    return pixman_image_create_bits(format, b.width, b.height, static_cast<uint32_t*>(b.bits), b.stride);
  }
};
