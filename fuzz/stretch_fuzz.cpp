// Extreme rectangles, opacities and flags through the stretch copy and the
// alpha draws, over bitmaps of every depth pair (and device-dependent ones):
// nothing may be read or written outside a bitmap.
#include "vessa/imaging/alpha_draw.h"
#include "vessa/imaging/bitmap.h"
#include "vessa/imaging/stretch.h"

#include "bitmap_fuzz_input.h"

#include <cstdint>

namespace {

// Mostly small coordinates, some 16-bit ones, sometimes any 32-bit value.
int32_t coord(Input& in) {
  uint8_t k = in.byte();
  if (k < 150) return (int32_t)(int8_t)in.byte();
  if (k < 200) return (int32_t)(int16_t)(in.byte() | in.byte() << 8);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= (uint32_t)in.byte() << (8 * i);
  return (int32_t)v;
}

// An extent for drawing onto a device: the temporary section covers it, and
// every pixel of it is averaged from the source, so it is kept within 256
// pixels, ten times the pictures' sides: clipping at every edge is still
// reached, without an input costing a section of millions of pixels.
int32_t extent(Input& in) {
  int32_t v = coord(in);
  return v > 256 ? 256 : v < -256 ? -256 : v;
}

BitmapRect rect(Input& in, bool bounded) {
  BitmapRect r{coord(in), coord(in), bounded ? extent(in) : coord(in), bounded ? extent(in) : coord(in)};
  return r;
}

void make(BITMAP_* b, Input& in) {
  bool ddb = in.byte() >= 230;
  Bitmap_Init(b, ddb ? BitmapKindDdb : BitmapKindDib);
  int w = 1 + in.byte() % 24, h = 1 + in.byte() % 24;
  if (ddb) Bitmap_CreateDdb(b, w, h);
  else Bitmap_CreateDib(b, w, h, kDepths[in.byte() % 7], 0, 0);
  if (b->bits)
    for (int64_t i = 0; i < (int64_t)b->stride * b->height; ++i) static_cast<uint8_t*>(b->bits)[i] = in.byte();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  BITMAP_ a, b;
  make(&a, in);
  make(&b, in);
  int ops = 1 + in.byte() % 6;
  for (int op = 0; op < ops && in.n; ++op) {
    BITMAP_* t = in.byte() & 1 ? &a : &b;
    BITMAP_* s = in.byte() & 1 ? &a : &b;
    int32_t opacity = in.byte() < 200 ? in.byte() : coord(in);
    int32_t flag = in.byte() & 1;
    uint8_t which = in.byte() % 5;
    bool bounded = which == 4;
    BitmapRect tr = rect(in, bounded), cr = rect(in, bounded), sr = rect(in, false);
    const BitmapRect* trp = in.byte() < 40 ? nullptr : &tr;
    const BitmapRect* crp = in.byte() < 128 ? nullptr : &cr;
    const BitmapRect* srp = in.byte() < 40 ? nullptr : &sr;
    // A draw onto a device with neither a target nor a clip covers the whole
    // device (the screen's size), a temporary section of millions of pixels
    // each averaged from the source: such a draw is given the bounded clip.
    if (which == 4 && !trp) crp = &cr;
    switch (which) {
      case 0: Bitmap_StretchCopy(t, tr.x, tr.y, tr.width, tr.height, s, sr.x, sr.y, sr.width, sr.height, flag); break;
      case 1:
        Bitmap_AlphaDraw(t, tr.x, tr.y, tr.width, tr.height, s, sr.x, sr.y, sr.width, sr.height, opacity, flag);
        break;
      case 2: Bitmap_AlphaDrawRects(t, trp, crp, s, srp, opacity, flag); break;
      case 3: {
        void* dc = Bitmap_GetDC(t);
        if (dc) {
          Bitmap_AlphaBlendToDC(dc, tr.x, tr.y, tr.width, tr.height, s, sr.x, sr.y, sr.width, sr.height, opacity,
                                flag);
          Bitmap_ReleaseDC(t, dc);
        }
        break;
      }
      default: {
        void* dc = Bitmap_GetDC(t);
        if (dc) {
          Bitmap_AlphaDrawToDC(dc, trp, crp, s, srp, opacity, flag);
          Bitmap_ReleaseDC(t, dc);
        }
        break;
      }
    }
  }
  Bitmap_Destroy(&a);
  Bitmap_Destroy(&b);
  return 0;
}
