// Extreme rectangles and coordinates through the bitmap fills, pixel access and
// the copy with conversion, over sections of every depth.
#include "vessa/imaging/bitmap.h"

#include "bitmap_fuzz_input.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  BITMAP_ a, b;
  Bitmap_Init(&a, BitmapKindDib);
  Bitmap_Init(&b, in.byte() < 230 ? BitmapKindDib : BitmapKindDdb);
  Bitmap_CreateDib(&a, 1 + in.byte() % 40, 1 + in.byte() % 20, kDepths[in.byte() % 7], 0, 0);
  if (b.kind == BitmapKindDib) Bitmap_CreateDib(&b, 1 + in.byte() % 40, 1 + in.byte() % 20, kDepths[in.byte() % 7], 0, 0);
  else Bitmap_CreateDdb(&b, 1 + in.byte() % 40, 1 + in.byte() % 20);
  int ops = 1 + in.byte() % 8;
  for (int op = 0; op < ops && in.n; ++op) {
    BitmapRect r{in.value(), in.value(), in.value(), in.value()};
    BitmapRect* rect = in.byte() < 20 ? nullptr : &r;
    BITMAP_* t = in.byte() & 1 ? &a : &b;
    uint8_t pixel[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
    switch (in.byte() % 7) {
      case 0: Bitmap_FillRect(t, pixel[0] | (pixel[1] << 8) | (pixel[2] << 16), rect); break;
      case 1: Bitmap_FillRectPixel(t, pixel, rect); break;
      case 2: Bitmap_SetAlphaRect(t, in.value(), rect); break;
      case 3: Bitmap_SetPixel(t, r.x, r.y, 0x00FFFFFF); break;
      case 4: (void)Bitmap_GetPixel(t, r.x, r.y); break;
      case 5: Bitmap_CopyRect(t, r.x, r.y, r.width, r.height, in.byte() & 1 ? &a : &b, in.value(), in.value()); break;
      default: Bitmap_Gamma(t, in.byte() & 1 ? nullptr : (t == &a ? &b : &a), in.byte() / 64.0); break;
    }
  }
  Bitmap_Destroy(&a);
  Bitmap_Destroy(&b);
  return 0;
}
