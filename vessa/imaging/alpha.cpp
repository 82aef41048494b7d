// Alpha operations on 32-bpp sections.
#include "vessa/imaging/alpha.h"

#include "colour_internal.h"

#include "vessa/imaging/grey.h"

#include <cstring>

namespace {

using namespace vessa;
using namespace vessa::imaging;

// Brings a section to 32 bpp in place. False when the conversion failed: the
// bitmap is then as it was and the error record tells why, which must not be
// cleared afterwards as if all had gone well.
bool to32(BITMAP_* bmp) {
  if (bmp->bitsPerPixel == 32) return true;
  Bitmap_ConvertDepth(bmp, nullptr, 32);
  return bmp->bitsPerPixel == 32 && bmp->bitmap;
}

template <class Fn>
void eachPixel(BITMAP_* bmp, Fn&& fn) {
  for (int64_t y = 0; y < bmp->height; ++y) {
    uint8_t* p = row(bmp, y);
    for (int64_t x = 0; x < bmp->width; ++x, p += 4) fn(p);
  }
}

}  // namespace

extern "C" {

int32_t Bitmap_UniformAlpha(const BITMAP_* bmp) {
  if (!checkKindThenHandle(bmp)) return -1;
  if (bmp->bitsPerPixel <= 24) {
    err::lib(kMsg32Only);
    return -1;
  }
  err::clear();
  if (bmp->width < 1 || bmp->height < 1 || !bmp->bits) return -1;
  const uint32_t alpha = row(bmp, 0)[3];
  const uint32_t want = alpha << 24;
  for (int64_t y = 0; y < bmp->height; ++y) {
    const uint8_t* p = row(bmp, y);
    // The whole row is tested before the branch: a mismatch is rare and a
    // branch per pixel would cost more than the extra words read.
    uint32_t differ = 0;
    for (int64_t x = 0; x < bmp->width; ++x) {
      uint32_t v;
      std::memcpy(&v, p + 4 * x, 4);
      differ |= (v & 0xFF000000u) ^ want;
    }
    if (differ) return -1;
  }
  return (int32_t)alpha;
}

void Bitmap_SetAlpha(BITMAP_* bmp, int32_t alpha) { Bitmap_SetAlphaRect(bmp, alpha, nullptr); }

void Bitmap_ScaleAlpha(BITMAP_* bmp, int32_t percent) {
  if (!checkKindThenHandle(bmp)) return;
  if (!to32(bmp)) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  err::clear();
  if (percent == 100) return;
  const uint32_t scale = (uint32_t)percent;
  eachPixel(bmp, [scale](uint8_t* p) { p[3] = (uint8_t)(p[3] * scale / 100); });
}

void Bitmap_ColorRangeToAlpha(BITMAP_* bmp, uint32_t first, int32_t firstAlpha, uint32_t second,
                              int32_t secondAlpha) {
  if (!checkKindThenHandle(bmp)) return;
  err::clear();
  const int32_t r1 = first & 0xFF, g1 = (first >> 8) & 0xFF, b1 = (first >> 16) & 0xFF;
  const int32_t r2 = second & 0xFF, g2 = (second >> 8) & 0xFF, b2 = (second >> 16) & 0xFF;
  int64_t range = (int64_t)(r2 - r1) * (r2 - r1) + (int64_t)(g2 - g1) * (g2 - g1) + (int64_t)(b2 - b1) * (b2 - b1);
  if (range == 0) range = 1;
  if (!to32(bmp)) return;
  // 64 bits: distance (up to 195075) times the alpha span overflows 32 bits
  // long before the alphas reach their limits. The low 8 bits are stored, so
  // alphas outside 0..255 wrap as they always did.
  const int64_t base = firstAlpha, span = (int64_t)secondAlpha - firstAlpha;
  eachPixel(bmp, [&](uint8_t* p) {
    int32_t b = p[0], g = p[1], r = p[2];
    if (r < r1 || r > r2 || g < g1 || g > g2 || b < b1 || b > b2) return;
    int64_t d = (int64_t)(r - r1) * (r - r1) + (int64_t)(g - g1) * (g - g1) + (int64_t)(b - b1) * (b - b1);
    p[3] = (uint8_t)(base + d * span / range);
  });
}

}  // extern "C"
