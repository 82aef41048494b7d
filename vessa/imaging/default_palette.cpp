// The palettes written into every new section of 8 bpp or less.
#include "bitmap_internal.h"

void Bitmap_DefaultPalette(int32_t bpp, bool grey, RGBQUAD_* out) {
  if (bpp == 8 && grey) {
    for (int i = 0; i < 256; ++i) out[i] = RGBQUAD_{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
    return;
  }
  // The system's own tables, so a section made here and one made by the
  // system start with the same colours. Other depths write nothing.
  static_assert(sizeof(RGBQUAD_) == sizeof(RGBQUAD));
  Platform_DefaultPalette((UINT)bpp, reinterpret_cast<RGBQUAD*>(out));
}
