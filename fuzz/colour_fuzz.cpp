// Arguments of the colour operations (grey, invert, depth, palette, black and
// white, halftone, planes, alpha, random blends) over small sections of every
// depth: sizes, rectangles, counts, tolerances, percentages and records that
// are empty, device-dependent or the same record twice.
#include "vessa/imaging/alpha.h"
#include "vessa/imaging/blend.h"
#include "vessa/imaging/grey.h"
#include "vessa/imaging/halftone.h"
#include "vessa/imaging/mono.h"
#include "vessa/imaging/palette.h"
#include "vessa/imaging/planes.h"

#include "bitmap_fuzz_input.h"

#include <cstdint>

namespace {

void make(Input& in, BITMAP_* b) {
  uint8_t kind = in.byte();
  if (kind < 8) return;  // stays empty
  if (kind < 16) {
    Bitmap_CreateDdb(b, 1 + in.byte() % 24, 1 + in.byte() % 12);
    return;
  }
  Bitmap_CreateDib(b, 1 + in.byte() % 40, 1 + in.byte() % 20, kDepths[in.byte() % 7], 0, 0);
  if (b->bits) {
    auto* p = static_cast<uint8_t*>(b->bits);
    for (int64_t i = 0, n = (int64_t)b->stride * b->height; i < n; ++i) p[i] = (uint8_t)(i * 131 + in.byte());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  BITMAP_ bm[4];
  for (BITMAP_& b : bm) {
    Bitmap_Init(&b, BitmapKindDib);
    make(in, &b);
  }
  auto pick = [&]() -> BITMAP_* { return &bm[in.byte() % 4]; };
  auto pickOrNull = [&]() -> BITMAP_* {
    uint8_t k = in.byte();
    return k < 40 ? nullptr : &bm[k % 4];
  };
  int ops = 1 + in.byte() % 6;
  for (int op = 0; op < ops && in.n; ++op) {
    BitmapRect r{in.value(), in.value(), in.value(), in.value()};
    const BitmapRect* rect = in.byte() < 40 ? nullptr : &r;
    BITMAP_* a = pick();
    switch (in.byte() % 19) {
      case 0: Bitmap_ToGrey(a, pickOrNull(), in.value()); break;
      case 1: Bitmap_Invert(a, pickOrNull()); break;
      case 2: {
        // Keep conversions to depths a section can have most of the time.
        int32_t d = in.byte() < 200 ? kDepths[in.byte() % 7] : in.value();
        Bitmap_ConvertDepth(a, pickOrNull(), d);
        break;
      }
      case 3: {
        RGBQUAD_ out[300];
        int32_t count = in.byte() < 200 ? (int32_t)(in.byte() % 300) : in.value() % 300;
        Bitmap_MakePalette(a, out, count, r.x, r.y, r.width, r.height, in.value());
        break;
      }
      case 4: Bitmap_ToMonochrome(a, pickOrNull(), in.value() % 5, in.value()); break;
      case 5: Bitmap_ToMonochromeGamma(a, pickOrNull(), in.byte() % 5, in.real(), in.value()); break;
      case 6: Bitmap_Halftone(a, pickOrNull(), in.value()); break;
      case 7: Bitmap_HalftoneGamma(a, pickOrNull(), in.real(), in.value()); break;
      case 8: {
        using Get = void (*)(BITMAP_*, BITMAP_*, const BitmapRect*);
        static const Get gets[] = {Bitmap_GetRedPlane, Bitmap_GetGreenPlane, Bitmap_GetBluePlane,
                                   Bitmap_GetAlphaPlane};
        gets[in.byte() % 4](a, pick(), rect);
        break;
      }
      case 9: {
        using Set = void (*)(BITMAP_*, BITMAP_*, const BitmapRect*);
        static const Set sets[] = {Bitmap_SetRedPlane, Bitmap_SetGreenPlane, Bitmap_SetBluePlane,
                                   Bitmap_SetAlphaPlane};
        sets[in.byte() % 4](a, pick(), rect);
        break;
      }
      case 10: Bitmap_SplitPlanes(a, pickOrNull(), pickOrNull(), pickOrNull(), pickOrNull(), rect); break;
      case 11: Bitmap_MergePlanes(a, pickOrNull(), pickOrNull(), pickOrNull(), pickOrNull(), rect); break;
      case 12: (void)Bitmap_UniformAlpha(a); break;
      case 13: Bitmap_SetAlpha(a, in.value()); break;
      case 14: Bitmap_ScaleAlpha(a, in.value()); break;
      case 15: {
        uint32_t first = (uint32_t)in.value(), second = (uint32_t)in.value();
        Bitmap_ColorRangeToAlpha(a, first, in.value(), second, in.value());
        break;
      }
      case 16:
        Bitmap_RandomBlend(a, pick(), r.x, r.y, r.width, r.height, in.value(), in.value(), in.value(), in.value(),
                           in.value(), in.value());
        break;
      case 17: {
        // Small rectangles, where the scaled case does real work.
        int32_t v[8];
        for (int32_t& x : v) x = (int8_t)in.byte() / 4;
        Bitmap_RandomBlend(a, pick(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], in.value(), in.byte() % 101);
        break;
      }
      default: Bitmap_RandomAlpha(a, in.value(), in.value()); break;
    }
  }
  for (BITMAP_& b : bm) Bitmap_Destroy(&b);
  return 0;
}
