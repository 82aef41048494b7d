// Grey conversion, black and white by error diffusion, and the popularity
// palette on a 4000 x 3000 photo-like picture, against straightforward C loops
// of the same formulas.
#include "bench_ratio.h"

#include "vessa/imaging/grey.h"
#include "vessa/imaging/mono.h"
#include "vessa/imaging/palette.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kW = 4000, kH = 3000;

// Smooth gradients with some noise: the diffusion's branches behave as on a photo.
void paint(BITMAP_* b) {
  uint32_t seed = 12345;
  for (int y = 0; y < b->height; ++y) {
    uint8_t* p = Bitmap_ScanLine(b, y);
    for (int x = 0; x < b->width; ++x, p += b->bitsPerPixel / 8) {
      seed = seed * 1664525u + 1013904223u;
      int n = (int)(seed >> 28) - 8;
      p[0] = (uint8_t)std::clamp((x * 255 / b->width) + n, 0, 255);
      p[1] = (uint8_t)std::clamp((y * 255 / b->height) + n, 0, 255);
      p[2] = (uint8_t)std::clamp(((x + y) * 127 / (b->width + b->height)) + 64 + n, 0, 255);
    }
  }
}

struct Pic {
  BITMAP_ b;
  explicit Pic(int bpp, int w = kW, int h = kH) {
    Bitmap_Init(&b, BitmapKindDib);
    Bitmap_CreateDib(&b, w, h, bpp, 96, 96);
    paint(&b);
  }
  ~Pic() { Bitmap_Destroy(&b); }
};

inline int greyOf(const uint8_t* p) { return (3483 * p[2] + 11718 * p[1] + 1183 * p[0] + 8192) >> 14; }

void ToGrey_vessa(benchmark::State& s) {
  Pic p(24);
  for (auto _ : s) Bitmap_ToGrey(&p.b, nullptr, 0);
}
void ToGrey_loop(benchmark::State& s) {
  Pic p(24);
  for (auto _ : s) {
    for (int y = 0; y < kH; ++y) {
      uint8_t* q = Bitmap_ScanLine(&p.b, y);
      for (int x = 0; x < kW; ++x, q += 3) q[0] = q[1] = q[2] = (uint8_t)greyOf(q);
    }
    benchmark::ClobberMemory();
  }
}

void ToGrey8_vessa(benchmark::State& s) {
  Pic p(24);
  BITMAP_ d;
  Bitmap_Init(&d, BitmapKindDib);
  for (auto _ : s) Bitmap_ToGrey(&p.b, &d, 8);
  Bitmap_Destroy(&d);
}
void ToGrey8_loop(benchmark::State& s) {
  Pic p(24);
  std::vector<uint8_t> out((size_t)kW * kH);
  for (auto _ : s) {
    for (int y = 0; y < kH; ++y) {
      const uint8_t* q = Bitmap_ScanLine(&p.b, y);
      uint8_t* o = out.data() + (size_t)y * kW;
      for (int x = 0; x < kW; ++x, q += 3) o[x] = (uint8_t)greyOf(q);
    }
    benchmark::ClobberMemory();
  }
}

void FloydSteinberg_vessa(benchmark::State& s) {
  Pic p(24);
  BITMAP_ d;
  Bitmap_Init(&d, BitmapKindDib);
  for (auto _ : s) Bitmap_ToMonochrome(&p.b, &d, DitherFloydSteinberg, 0);
  Bitmap_Destroy(&d);
}
// The same diffusion written plainly: grey rows by the formula, serpentine
// rows, shares e k / 16 clamped at once, one bit set per white pixel.
void FloydSteinberg_loop(benchmark::State& s) {
  Pic p(24);
  const int stride = ((kW + 31) / 32) * 4;
  std::vector<uint8_t> out((size_t)stride * kH), a(kW), b(kW);
  auto greyRow = [&](int y, uint8_t* g) {
    const uint8_t* q = Bitmap_ScanLine(&p.b, y);
    for (int x = 0; x < kW; ++x, q += 3) g[x] = (uint8_t)greyOf(q);
  };
  auto add = [](uint8_t& v, int share) { v = (uint8_t)std::clamp(v + share, 0, 255); };
  for (auto _ : s) {
    uint8_t *cur = a.data(), *below = b.data();
    greyRow(0, cur);
    for (int y = 0; y < kH; ++y) {
      bool last = y == kH - 1;
      if (!last) greyRow(y + 1, below);
      uint8_t* o = out.data() + (size_t)y * stride;
      std::memset(o, 0, stride);
      int dir = y % 2 == 0 ? -1 : 1;
      for (int k = 0; k < kW; ++k) {
        int x = dir < 0 ? kW - 1 - k : k;
        int v = cur[x];
        bool white = v >= 128;
        int e = white ? v - 255 : v;
        if (white) o[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
        if (e == 0) continue;
        int ahead = x + dir, behind = x - dir;
        bool hasAhead = ahead >= 0 && ahead < kW;
        if (hasAhead) add(cur[ahead], e * 7 / 16);
        if (last) continue;
        if (behind >= 0 && behind < kW) add(below[behind], e * 3 / 16);
        add(below[x], e * 5 / 16);
        if (hasAhead) add(below[ahead], e / 16);
      }
      std::swap(cur, below);
    }
    benchmark::ClobberMemory();
  }
}

// Worst case of the popularity palette: every one of the 262144 colour keys
// once, tolerance 1, 256 entries wanted. Reported on its own (no peer).
void PaletteWorstCase(benchmark::State& s) {
  Pic p(24, 512, 512);
  for (int i = 0; i < 512 * 512; ++i) {
    uint8_t* q = Bitmap_ScanLine(&p.b, i / 512) + (i % 512) * 3;
    q[2] = (uint8_t)((i >> 12) << 2);
    q[1] = (uint8_t)(((i >> 6) & 63) << 2);
    q[0] = (uint8_t)((i & 63) << 2);
  }
  RGBQUAD_ out[256];
  int32_t n = 0;
  for (auto _ : s) n = Bitmap_MakePalette(&p.b, out, (int32_t)s.range(0), 0, 0, 0, 0, (int32_t)s.range(1));
  s.counters["entries"] = n;
}

}  // namespace

BENCHMARK(ToGrey_vessa)->Name("ToGrey24/vessa")->Unit(benchmark::kMillisecond);
BENCHMARK(ToGrey_loop)->Name("ToGrey24/loop")->Unit(benchmark::kMillisecond);
BENCHMARK(ToGrey8_vessa)->Name("ToGrey24to8/vessa")->Unit(benchmark::kMillisecond);
BENCHMARK(ToGrey8_loop)->Name("ToGrey24to8/loop")->Unit(benchmark::kMillisecond);
BENCHMARK(FloydSteinberg_vessa)->Name("FloydSteinberg24/vessa")->Unit(benchmark::kMillisecond);
BENCHMARK(FloydSteinberg_loop)->Name("FloydSteinberg24/loop")->Unit(benchmark::kMillisecond);
BENCHMARK(PaletteWorstCase)
    ->Name("MakePaletteAllKeys")
    ->Args({256, 1})
    ->Args({256, 128})
    ->Args({16, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

VESSA_BENCH_MAIN()
