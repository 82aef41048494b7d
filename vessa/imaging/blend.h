/* Darkness-weighted blends over a random share of the pixels: a pixel's weight
 * grows with 255 minus its smallest channel; coverage (percent) decides pixel
 * by pixel whether it takes part. */
#ifndef VESSA_IMAGING_BLEND_H
#define VESSA_IMAGING_BLEND_H

#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

/* Blends the source rectangle onto the destination rectangle (scaled by
 * nearest sampling when the sizes differ); both bitmaps 24 or 32 bpp. */
VESSA_API void Bitmap_RandomBlend(const BITMAP_* source, BITMAP_* destination, int32_t dx, int32_t dy,
                                  int32_t dw, int32_t dh, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                                  int32_t strength, int32_t coverage);
/* Turns the darkness into the bitmap's own alpha (brought to 32 bpp first). */
VESSA_API void Bitmap_RandomAlpha(BITMAP_* bmp, int32_t strength, int32_t coverage);

VESSA_END_C

#endif
