// Alpha draw of a rectangle onto one of the same size, pixel for pixel, from
// any of the six source formats onto a 24- or 32-bpp section.
#include "alpha_over32_internal.h"
#include "alpha_rules_internal.h"
#include "stretch_walk_internal.h"

#include "platform/cpu_forms.h"

namespace {

using namespace vessa::imaging;

// The vector forms of a 32-bpp source's rows, per target depth; null: pixel by
// pixel only.
constexpr platform::CpuForm<Over32Row> kOver32Forms[] = {
    {PLATFORM_CPU_AVX512, over32Avx512Row}, {PLATFORM_CPU_AVX2, over32Avx2Row}, {0, nullptr}};
constexpr platform::CpuForm<Over32Row> kOver24Forms[] = {{PLATFORM_CPU_AVX2, over24Avx2Row}, {0, nullptr}};

const Over32Row kOver32 = platform::chooseForm(kOver32Forms);
const Over32Row kOver24 = platform::chooseForm(kOver24Forms);

// Whether the pixel memory of two bitmaps is apart, so that the order in which
// rows are drawn cannot change what a row reads.
bool apart(const BITMAP_* a, const BITMAP_* b) {
  const auto pa = reinterpret_cast<uintptr_t>(a->bits), pb = reinterpret_cast<uintptr_t>(b->bits);
  return pa + (uintptr_t)a->stride * (uintptr_t)a->height <= pb ||
         pb + (uintptr_t)b->stride * (uintptr_t)b->height <= pa;
}

template <int S, int D>
void drawRows(BITMAP_* dst, int64_t dx, int64_t dy, int64_t w, int64_t h, const BITMAP_* src, int64_t sx,
              int64_t sy, uint32_t opacity) {
  uint32_t palette[256];
  if constexpr (Px<S>::kIndexed) paletteColours(src, palette);
  // Rows are stored bottom-up: drawing from the rectangle's last row up walks
  // memory upwards, the direction the processor fetches ahead in, and on a
  // large picture that nearly halves the time. A bitmap drawn onto itself keeps the
  // top-down order, where a row written may be a row still to be read.
  const bool upwards = apart(src, dst);
  for (int64_t k = 0; k < h; ++k) {
    const int64_t i = upwards ? h - 1 - k : k;
    const uint8_t* s = row(src, sy + i);
    uint8_t* d = row(dst, dy + i) + dx * (D / 8);
    if constexpr (S == 24 && D == 24) {
      // One run of bytes: every channel takes the same weights.
      const uint8_t* sp = s + 3 * sx;
      const uint32_t ws = opacity + 1, wd = 255 - opacity;
      for (int64_t k = 0, n = 3 * w; k < n; ++k) d[k] = (uint8_t)((sp[k] * ws + d[k] * wd) >> 8);
    } else {
      int64_t j = 0;
      if constexpr (S == 32) {
        if (const Over32Row wide = D == 32 ? kOver32 : kOver24) j = wide(d, s + 4 * sx, w, opacity);
      }
      for (; j < w; ++j) composite<S, D, false>(d + j * (D / 8), colourAt<S>(s, sx + j, palette), opacity);
    }
  }
}

}  // namespace

namespace vessa::imaging {

Over32Row over32Avx2Form() { return platform::usableForm(kOver32Forms, PLATFORM_CPU_AVX2, Over32Row{}); }

Over32Row over32Avx512Form() { return platform::usableForm(kOver32Forms, PLATFORM_CPU_AVX512, Over32Row{}); }

void alphaSameSize(BITMAP_* dst, int64_t dx, int64_t dy, int64_t w, int64_t h, const BITMAP_* src, int64_t sx,
                   int64_t sy, int32_t opacity) {
  if (w < 1 || h < 1 || !dst->bits || !src->bits) return;
  if (dst->bitsPerPixel != 24 && dst->bitsPerPixel != 32) return;
  withDepth(src->bitsPerPixel, [&]<int S>() {
    if (dst->bitsPerPixel == 24) drawRows<S, 24>(dst, dx, dy, w, h, src, sx, sy, (uint32_t)opacity);
    else drawRows<S, 32>(dst, dx, dy, w, h, src, sx, sy, (uint32_t)opacity);
  });
}

}  // namespace vessa::imaging
