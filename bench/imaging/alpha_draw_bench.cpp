// Same-size alpha draw of a 1920 x 1080 32-bpp picture with its own alpha over
// a 24-bpp and a 32-bpp one, against pixman's OVER on the same pixels; and of a
// 256 x 128 one, whose two pictures stay in the second-level cache, so that
// the time is the blend's own work rather than the memory's.
#include "bench_ratio.h"

#include "vessa/imaging/alpha_draw.h"
#include "vessa/imaging/bitmap.h"

#include <pixman.h>

namespace {

constexpr int kW = 1920, kH = 1080;

struct Pic {
  BITMAP_ b;
  Pic(int w, int h, int bpp, uint32_t seed) {
    Bitmap_Init(&b, BitmapKindDib);
    Bitmap_CreateDib(&b, w, h, bpp, 96, 96);
    auto* p = static_cast<uint8_t*>(b.bits);
    for (int64_t i = 0; i < (int64_t)b.stride * h; ++i) p[i] = (uint8_t)((i + seed) * 131 + (i >> 9));
  }
  ~Pic() { Bitmap_Destroy(&b); }
  pixman_image_t* image(pixman_format_code_t format) const {
    return pixman_image_create_bits(format, b.width, b.height, static_cast<uint32_t*>(b.bits), b.stride);
  }
};

// The usual picture: a 32-bpp target that is opaque everywhere.
template <bool OpaqueTarget> void target(Pic& p) {
  if (!OpaqueTarget || p.b.bitsPerPixel != 32) return;
  auto* q = static_cast<uint8_t*>(p.b.bits);
  for (int64_t i = 3; i < (int64_t)p.b.stride * p.b.height; i += 4) q[i] = 255;
}

template <bool OpaqueTarget = false, int W = kW, int H = kH> void Over_vessa(benchmark::State& s) {
  Pic a(W, H, 32, 1), d(W, H, (int)s.range(0), 7);
  target<OpaqueTarget>(d);
  for (auto _ : s) Bitmap_AlphaDraw(&d.b, 0, 0, W, H, &a.b, 0, 0, W, H, (int)s.range(1), 0);
}

template <bool OpaqueTarget = false, int W = kW, int H = kH> void Over_pixman(benchmark::State& s) {
  Pic a(W, H, 32, 1), d(W, H, (int)s.range(0), 7);
  target<OpaqueTarget>(d);
  pixman_image_t* src = a.image(PIXMAN_a8r8g8b8);
  pixman_image_t* dst = d.image(s.range(0) == 32 ? PIXMAN_a8r8g8b8 : PIXMAN_r8g8b8);
  pixman_image_t* mask = nullptr;
  if (s.range(1) != 255) {
    pixman_color_t c{0, 0, 0, (uint16_t)(s.range(1) * 257)};
    mask = pixman_image_create_solid_fill(&c);
  }
  for (auto _ : s) pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, W, H);
  if (mask) pixman_image_unref(mask);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

BENCHMARK(Over_vessa<>)->Name("AlphaOver24/vessa")->Args({24, 255})->Args({24, 128})->Unit(benchmark::kMillisecond);
BENCHMARK(Over_pixman<>)->Name("AlphaOver24/pixman")->Args({24, 255})->Args({24, 128})->Unit(benchmark::kMillisecond);
BENCHMARK(Over_vessa<>)->Name("AlphaOver32/vessa")->Args({32, 255})->Args({32, 128})->Unit(benchmark::kMillisecond);
BENCHMARK(Over_pixman<>)->Name("AlphaOver32/pixman")->Args({32, 255})->Args({32, 128})->Unit(benchmark::kMillisecond);
BENCHMARK(Over_vessa<true>)->Name("AlphaOverOpaque32/vessa")->Args({32, 255})->Args({32, 128})->Unit(benchmark::kMillisecond);
BENCHMARK(Over_pixman<true>)->Name("AlphaOverOpaque32/pixman")->Args({32, 255})->Args({32, 128})->Unit(benchmark::kMillisecond);
BENCHMARK(Over_vessa<false, 256, 128>)->Name("AlphaOver32Cached/vessa")->Args({32, 255})->Args({32, 128});
BENCHMARK(Over_pixman<false, 256, 128>)->Name("AlphaOver32Cached/pixman")->Args({32, 255})->Args({32, 128});

}  // namespace

VESSA_BENCH_MAIN()
