// Tone operations through a 256-entry table per channel: gamma (also on the
// colour table of paletted bitmaps), multiplication by a factor, brightness.
#include "bitmap_internal.h"

#include "vessa/core/error_internal.h"

#include <cmath>
#include <cstring>

namespace vessa::imaging {

void gammaTable(double gamma, uint8_t table[256]) {
  // NaN passes every comparison; it is read as the identity.
  if (std::isnan(gamma)) gamma = 1.0;
  if (gamma < 0.001) gamma = 0.001;
  if (gamma > 100) gamma = 100;
  double e = 1.0 / gamma;
  for (int i = 0; i < 256; ++i) table[i] = (uint8_t)(int)(255.0 * std::pow(i / 255.0, e));
}

}  // namespace vessa::imaging

namespace {

using namespace vessa;
using namespace vessa::imaging;

enum class Accept { Palette, TrueColour };

bool checkSource(const BITMAP_* src, Accept accept) {
  if (!src->bitmap) {
    err::lib(kMsgInvalidBitmap);
    return false;
  }
  if (src->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return false;
  }
  int32_t bpp = src->bitsPerPixel;
  bool ok = accept == Accept::Palette ? bpp != 16 : bpp >= 24;
  if (!ok) {
    err::lib(kMsgTrueColour);
    return false;
  }
  return true;
}

// The rows of a 24- or 32-bpp source through the table into the destination
// (the source itself when null, reused when it matches, else recreated).
void mapPixels(BITMAP_* src, BITMAP_* dst, const uint8_t table[256]) {
  if (!dst) dst = src;
  if (dst != src) {
    bool reuse = dst->bitmap && dst->kind == BitmapKindDib && dst->width == src->width &&
                 dst->height == src->height && dst->bitsPerPixel == src->bitsPerPixel;
    if (reuse) {
      dst->dpiX = src->dpiX;
      dst->dpiY = src->dpiY;
    } else if (!Bitmap_CreateDib(dst, src->width, src->height, src->bitsPerPixel, src->dpiX, src->dpiY)) {
      return;
    }
  }
  int step = src->bitsPerPixel / 8;
  for (int64_t y = 0; y < src->height; ++y) {
    const uint8_t* s = row(src, y);
    uint8_t* d = row(dst, y);
    if (step == 3) {
      for (int64_t i = 0, n = (int64_t)src->width * 3; i < n; ++i) d[i] = table[s[i]];
    } else {
      for (int64_t x = 0; x < src->width; ++x, s += 4, d += 4) {
        d[0] = table[s[0]];
        d[1] = table[s[1]];
        d[2] = table[s[2]];
        d[3] = s[3];
      }
    }
  }
}

}  // namespace

extern "C" {

void Bitmap_Gamma(BITMAP_* source, BITMAP_* destination, double gamma) {
  if (!checkSource(source, Accept::Palette)) return;
  uint8_t table[256];
  gammaTable(gamma, table);
  if (source->bitsPerPixel > 8) {
    mapPixels(source, destination, table);
    return;
  }
  // Paletted: only the colour table changes.
  int32_t n = 1 << source->bitsPerPixel;
  RGBQUAD_ entries[256];
  Bitmap_GetColorTable(source, entries, 0, n);
  for (int32_t i = 0; i < n; ++i) {
    entries[i].blue = table[entries[i].blue];
    entries[i].green = table[entries[i].green];
    entries[i].red = table[entries[i].red];
  }
  BITMAP_* target = source;
  if (destination) {
    Bitmap_Assign(destination, source);
    target = destination;
  }
  if (target->bitmap && target->bitsPerPixel <= 8) Bitmap_SetColorTable(target, entries, 0, n);
}

void Bitmap_Multiply(BITMAP_* source, BITMAP_* destination, double factor) {
  if (!checkSource(source, Accept::TrueColour)) return;
  if (std::isnan(factor)) factor = 1.0;
  if (factor < 0.1) factor = 0.1;
  if (factor > 10) factor = 10;
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) {
    int v = (int)(i * factor + 0.5);
    table[i] = (uint8_t)(v > 255 ? 255 : v);
  }
  mapPixels(source, destination, table);
}

void Bitmap_Brightness(BITMAP_* source, BITMAP_* destination, int32_t percent) {
  if (!checkSource(source, Accept::TrueColour)) return;
  if (percent < -100) percent = -100;
  if (percent > 100) percent = 100;
  int d = percent * 255 / 100;
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) {
    int v = i + d;
    table[i] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  mapPixels(source, destination, table);
}

}  // extern "C"
