// Geometry on large pictures against the routine a user would otherwise pick:
// resize 4000 x 3000 to 800 x 600 against pixman's nearest and box filters,
// quarter turns and flips against straightforward transpose and reverse loops.
#include "bench_ratio.h"
#include "imaging/noise_picture.h"

#include "vessa/imaging/bitmap.h"

#include <pixman.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kW = 4000, kH = 3000, kToW = 800, kToH = 600;

void Resize_vessa(benchmark::State& s) {
  Pic a(kW, kH, (int)s.range(0)), d(kToW, kToH, (int)s.range(0));
  for (auto _ : s) Bitmap_Resize(&a.b, &d.b, kToW, kToH, 0, (int)s.range(1));
}

void Resize_pixman(benchmark::State& s) {
  int bpp = (int)s.range(0);
  Pic a(kW, kH, bpp), d(kToW, kToH, bpp);
  pixman_format_code_t f = bpp == 32 ? PIXMAN_a8r8g8b8 : PIXMAN_r8g8b8;
  pixman_image_t* src = a.image(f);
  pixman_image_t* dst = d.image(f);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(5.0), pixman_double_to_fixed(5.0));
  pixman_image_set_transform(src, &t);
  if (s.range(1)) {
    // Area averaging: a box over each destination pixel's footprint.
    int n = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(5.0), pixman_double_to_fixed(5.0), PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX,
        PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 0, 0);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    free(params);
  } else {
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  }
  for (auto _ : s) pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kToW, kToH);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

void Rotate90_vessa(benchmark::State& s) {
  Pic a(kW, kH, (int)s.range(0)), d(kH, kW, (int)s.range(0));
  for (auto _ : s) Bitmap_Rotate(&a.b, &d.b, 90, 0, nullptr, nullptr);
}

// The straightforward quarter turn: destination (x, y) = source (W - 1 - y, x), row by row.
void Rotate90_loop(benchmark::State& s) {
  Pic a(kW, kH, (int)s.range(0)), d(kH, kW, (int)s.range(0));
  const int bytes = (int)s.range(0) / 8;
  for (auto _ : s) {
    for (int y = 0; y < kW; ++y) {
      uint8_t* dr = Bitmap_ScanLine(&d.b, y);
      for (int x = 0; x < kH; ++x) std::memcpy(dr + x * bytes, Bitmap_ScanLine(&a.b, x) + (kW - 1 - y) * bytes, bytes);
    }
    benchmark::ClobberMemory();
  }
}

void Mirror_vessa(benchmark::State& s) {
  Pic a(kW, kH, (int)s.range(0)), d(kW, kH, (int)s.range(0));
  for (auto _ : s) Bitmap_Mirror(&a.b, &d.b);
}

void Mirror_loop(benchmark::State& s) {
  Pic a(kW, kH, (int)s.range(0)), d(kW, kH, (int)s.range(0));
  const int bytes = (int)s.range(0) / 8;
  for (auto _ : s) {
    for (int y = 0; y < kH; ++y) {
      const uint8_t* sr = Bitmap_ScanLine(&a.b, y);
      uint8_t* dr = Bitmap_ScanLine(&d.b, y);
      for (int x = 0; x < kW; ++x) std::memcpy(dr + x * bytes, sr + (kW - 1 - x) * bytes, bytes);
    }
    benchmark::ClobberMemory();
  }
}

void Flip_vessa(benchmark::State& s) {
  Pic a(kW, kH, (int)s.range(0)), d(kW, kH, (int)s.range(0));
  for (auto _ : s) Bitmap_FlipVertical(&a.b, &d.b);
}

void Flip_loop(benchmark::State& s) {
  Pic a(kW, kH, (int)s.range(0)), d(kW, kH, (int)s.range(0));
  const int bytes = (int)s.range(0) / 8;
  for (auto _ : s) {
    for (int y = 0; y < kH; ++y) {
      const uint8_t* sr = Bitmap_ScanLine(&a.b, kH - 1 - y);
      uint8_t* dr = Bitmap_ScanLine(&d.b, y);
      for (int x = 0; x < kW * bytes; ++x) dr[x] = sr[x];
    }
    benchmark::ClobberMemory();
  }
}

#define PAIR(fn, name, peer)                                                                      \
  BENCHMARK(fn##_vessa)->Name(name "/vessa")->Args({24, 0})->Args({32, 0})->Unit(benchmark::kMillisecond); \
  BENCHMARK(fn##_##peer)->Name(name "/" #peer)->Args({24, 0})->Args({32, 0})->Unit(benchmark::kMillisecond)

BENCHMARK(Resize_vessa)->Name("ResizeNearest/vessa")->Args({24, 0})->Args({32, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(Resize_pixman)->Name("ResizeNearest/pixman")->Args({24, 0})->Args({32, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(Resize_vessa)->Name("ResizeSmooth/vessa")->Args({24, 1})->Args({32, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(Resize_pixman)->Name("ResizeSmooth/pixman")->Args({24, 1})->Args({32, 1})->Unit(benchmark::kMillisecond);
PAIR(Rotate90, "Rotate90", loop);
PAIR(Mirror, "Mirror", loop);
PAIR(Flip, "Flip", loop);

}  // namespace

VESSA_BENCH_MAIN()
