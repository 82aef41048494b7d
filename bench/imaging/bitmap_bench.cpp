// Bitmap fills, format conversion, gamma and the GDI halftone stretch and alpha
// blend on full-HD pictures, each against the routine a user would otherwise
// pick: a plain fill or table loop, or pixman.
#include "bench_ratio.h"
#include "imaging/noise_picture.h"

#include "vessa/imaging/bitmap.h"

#include "platform/gdi.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kW = 1920, kH = 1080;

void FillRect_vessa(benchmark::State& s) {
  Pic p(kW, kH, (int)s.range(0));
  for (auto _ : s) Bitmap_FillRect(&p.b, 0x00336699, nullptr);
}
void FillRect_memset(benchmark::State& s) {
  Pic p(kW, kH, (int)s.range(0));
  int bytes = kW * (int)s.range(0) / 8;
  for (auto _ : s)
    for (int y = 0; y < kH; ++y) std::memset(static_cast<uint8_t*>(p.b.bits) + (int64_t)y * p.b.stride, 0x66, bytes);
}
void FillRect_pixman(benchmark::State& s) {
  Pic p(kW, kH, 32);
  for (auto _ : s)
    pixman_fill(static_cast<uint32_t*>(p.b.bits), p.b.stride / 4, 32, 0, 0, kW, kH, 0x00336699);
}

void CopyRect_vessa(benchmark::State& s, int from, int to) {
  Pic a(kW, kH, from), b(kW, kH, to);
  for (auto _ : s) Bitmap_CopyRect(&b.b, 0, 0, kW, kH, &a.b, 0, 0);
}
void CopyRect_pixman(benchmark::State& s, int from, int to) {
  Pic a(kW, kH, from), b(kW, kH, to);
  auto fmt = [](int bpp) {
    return bpp == 32 ? PIXMAN_a8r8g8b8 : bpp == 24 ? PIXMAN_r8g8b8 : bpp == 16 ? PIXMAN_x1r5g5b5 : PIXMAN_c8;
  };
  pixman_image_t* src = a.image(fmt(from));
  pixman_image_t* dst = b.image(fmt(to));
  pixman_indexed_t indexed;
  if (to == 8) {
    // pixman's own nearest-colour table for the target palette.
    RGBQUAD_ table[256];
    Bitmap_GetColorTable(&b.b, table, 0, 256);
    std::memset(&indexed, 0, sizeof indexed);
    for (int i = 0; i < 256; ++i)
      indexed.rgba[i] = 0xFF000000u | ((uint32_t)table[i].red << 16) | ((uint32_t)table[i].green << 8) | table[i].blue;
    for (int c = 0; c < 32768; ++c) {
      uint8_t bgr[3] = {(uint8_t)((c & 31) << 3), (uint8_t)(((c >> 5) & 31) << 3), (uint8_t)(((c >> 10) & 31) << 3)};
      indexed.ent[c] = (pixman_index_type)Bitmap_NearestPaletteIndex(table, 0, 256, bgr);
    }
    pixman_image_set_indexed(dst, &indexed);
  }
  for (auto _ : s) pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

void Gamma_vessa(benchmark::State& s) {
  Pic p(kW, kH, 24);
  for (auto _ : s) Bitmap_Gamma(&p.b, nullptr, 1.8);
}
void Gamma_lut(benchmark::State& s) {
  Pic p(kW, kH, 24);
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = (uint8_t)(255.0 * std::pow(i / 255.0, 1 / 1.8));
  for (auto _ : s) {
    // The plain loop rebuilds its table as the operation does.
    for (int i = 0; i < 256; ++i) table[i] = (uint8_t)(255.0 * std::pow(i / 255.0, 1 / 1.8));
    auto* q = static_cast<uint8_t*>(p.b.bits);
    for (int y = 0; y < kH; ++y, q += p.b.stride)
      for (int x = 0; x < kW * 3; ++x) q[x] = table[q[x]];
  }
}

// Halftone stretch of a 1920 x 1080 picture to 1280 x 720 (a 1.5 box).
void Halftone_vessa(benchmark::State& s) {
  Pic a(kW, kH, 32), b(1280, 720, 32);
  void* sdc = Bitmap_GetDC(&a.b);
  void* ddc = Bitmap_GetDC(&b.b);
  SetStretchBltMode((HDC)ddc, HALFTONE);
  for (auto _ : s) StretchBlt((HDC)ddc, 0, 0, 1280, 720, (HDC)sdc, 0, 0, kW, kH, SRCCOPY);
  Bitmap_ReleaseDC(&a.b, sdc);
  Bitmap_ReleaseDC(&b.b, ddc);
}
void Halftone_pixman(benchmark::State& s) {
  Pic a(kW, kH, 32), b(1280, 720, 32);
  pixman_image_t* src = a.image(PIXMAN_x8r8g8b8);
  pixman_image_t* dst = b.image(PIXMAN_x8r8g8b8);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(1.5), pixman_double_to_fixed(1.5));
  pixman_image_set_transform(src, &t);
  int n = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_double_to_fixed(1.5), pixman_double_to_fixed(1.5), PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX,
      PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 0, 0);
  pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  free(params);
  for (auto _ : s) pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, 1280, 720);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

// Premultiplied per-pixel alpha over a 1920 x 1080 picture.
void AlphaBlend_vessa(benchmark::State& s) {
  Pic a(kW, kH, 32), b(kW, kH, 32);
  void* sdc = Bitmap_GetDC(&a.b);
  void* ddc = Bitmap_GetDC(&b.b);
  BLENDFUNCTION fn{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  for (auto _ : s) AlphaBlend((HDC)ddc, 0, 0, kW, kH, (HDC)sdc, 0, 0, kW, kH, fn);
  Bitmap_ReleaseDC(&a.b, sdc);
  Bitmap_ReleaseDC(&b.b, ddc);
}
void AlphaBlend_pixman(benchmark::State& s) {
  Pic a(kW, kH, 32), b(kW, kH, 32);
  pixman_image_t* src = a.image(PIXMAN_a8r8g8b8);
  pixman_image_t* dst = b.image(PIXMAN_a8r8g8b8);
  for (auto _ : s) pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

BENCHMARK(FillRect_vessa)->Name("FillRect/vessa")->Arg(24)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(FillRect_memset)->Name("FillRect/memset")->Arg(24)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(FillRect_pixman)->Name("FillRect32/pixman")->Unit(benchmark::kMicrosecond);
BENCHMARK(FillRect_vessa)->Name("FillRect32/vessa")->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CopyRect_vessa, 24to32, 24, 32)->Name("CopyRect24to32/vessa")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CopyRect_pixman, 24to32, 24, 32)->Name("CopyRect24to32/pixman")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CopyRect_vessa, 32to24, 32, 24)->Name("CopyRect32to24/vessa")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CopyRect_pixman, 32to24, 32, 24)->Name("CopyRect32to24/pixman")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CopyRect_vessa, 24to8, 24, 8)->Name("CopyRect24to8/vessa")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CopyRect_pixman, 24to8, 24, 8)->Name("CopyRect24to8/pixman")->Unit(benchmark::kMicrosecond);
BENCHMARK(Gamma_vessa)->Name("Gamma24/vessa")->Unit(benchmark::kMicrosecond);
BENCHMARK(Gamma_lut)->Name("Gamma24/lut")->Unit(benchmark::kMicrosecond);
BENCHMARK(Halftone_vessa)->Name("HalftoneStretchBlt/vessa")->Unit(benchmark::kMicrosecond);
BENCHMARK(Halftone_pixman)->Name("HalftoneStretchBlt/pixman")->Unit(benchmark::kMicrosecond);
BENCHMARK(AlphaBlend_vessa)->Name("AlphaBlend/vessa")->Unit(benchmark::kMicrosecond);
BENCHMARK(AlphaBlend_pixman)->Name("AlphaBlend/pixman")->Unit(benchmark::kMicrosecond);

}  // namespace

VESSA_BENCH_MAIN()
