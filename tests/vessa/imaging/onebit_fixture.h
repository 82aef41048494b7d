// Pictures of one grey and readers of 1-bpp results for the black-and-white tests.
#pragma once
#include "imaging_fixture.h"

#include <cstring>

namespace imgtest {

inline int bit(BITMAP_* b, int x, int y) { return (Bitmap_ScanLine(b, y)[x >> 3] >> (7 - (x & 7))) & 1; }

inline void greyPixel(Bmp& b, int x, int y, uint8_t g) {
  uint8_t* p = b.px(x, y);
  p[0] = p[1] = p[2] = g;
}

// A 24-bpp picture of one grey (r = g = b gives that grey exactly).
inline void fillGrey(Bmp& b, uint8_t g) {
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) greyPixel(b, x, y, g);
}

inline int whites(BITMAP_* b, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) n += bit(b, x, y);
  return n;
}

}  // namespace imgtest
