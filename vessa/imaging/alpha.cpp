// Alpha operations on 32-bpp sections.
#include "vessa/imaging/alpha.h"

#include "colour_internal.h"

#include <cstring>

namespace {

using namespace vessa;
using namespace vessa::imaging;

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

}  // extern "C"
