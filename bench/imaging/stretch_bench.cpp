// The stretch copy of a 4000 x 3000 24-bpp picture to 400 x 300, by nearest
// sampling, by area averaging and into an 8-bpp paletted destination, against
// pixman's nearest and box filters on the same pixels.
#include "bench_ratio.h"
#include "imaging/noise_picture.h"

#include "vessa/imaging/bitmap.h"
#include "vessa/imaging/stretch.h"

#include <pixman.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kW = 4000, kH = 3000, kToW = 400, kToH = 300;

void Stretch_vessa(benchmark::State& s) {
  Pic a(kW, kH, 24), d(kToW, kToH, (int)s.range(0));
  for (auto _ : s) Bitmap_StretchCopy(&d.b, 0, 0, kToW, kToH, &a.b, 0, 0, kW, kH, (int)s.range(1));
}

void scaleDown(pixman_image_t* src, bool smooth) {
  const double f = (double)kW / kToW;
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(f), pixman_double_to_fixed(f));
  pixman_image_set_transform(src, &t);
  if (smooth) {
    int n = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(f), pixman_double_to_fixed(f), PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX,
        PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 0, 0);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    free(params);
  } else {
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  }
}

void Stretch_pixman(benchmark::State& s) {
  const int bpp = (int)s.range(0);
  Pic a(kW, kH, 24), d(kToW, kToH, bpp);
  pixman_image_t* src = a.image(PIXMAN_r8g8b8);
  pixman_image_t* dst = d.image(bpp == 8 ? PIXMAN_c8 : PIXMAN_r8g8b8);
  static pixman_indexed_t indexed;  // the destination's palette and its 15-bit colour lookup
  if (bpp == 8) {
    RGBQUAD_ table[256];
    Bitmap_GetColorTable(&d.b, table, 0, 256);
    for (int i = 0; i < 256; ++i)
      indexed.rgba[i] = 0xFF000000u | (uint32_t)table[i].red << 16 | (uint32_t)table[i].green << 8 | table[i].blue;
    for (int c = 0; c < 32768; ++c) {
      uint8_t bgr[3] = {(uint8_t)((c & 31) << 3), (uint8_t)(((c >> 5) & 31) << 3), (uint8_t)(((c >> 10) & 31) << 3)};
      indexed.ent[c] = (pixman_index_type)Bitmap_NearestPaletteIndex(table, 0, 256, bgr);
    }
    pixman_image_set_indexed(dst, &indexed);
  }
  scaleDown(src, s.range(1) != 0);
  for (auto _ : s) pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kToW, kToH);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

BENCHMARK(Stretch_vessa)->Name("StretchNearest/vessa")->Args({24, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(Stretch_pixman)->Name("StretchNearest/pixman")->Args({24, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(Stretch_vessa)->Name("StretchSmooth/vessa")->Args({24, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(Stretch_pixman)->Name("StretchSmooth/pixman")->Args({24, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(Stretch_vessa)->Name("StretchPaletted/vessa")->Args({8, 0})->Args({8, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(Stretch_pixman)->Name("StretchPaletted/pixman")->Args({8, 0})->Args({8, 1})->Unit(benchmark::kMillisecond);

}  // namespace

VESSA_BENCH_MAIN()
