/* Black and white (1 bpp, bit 1 white) by a clustered-dot halftone of 8x8
 * patterns chosen by grey level. Destination null (or the source itself): the
 * source becomes the result. */
#ifndef VESSA_IMAGING_HALFTONE_H
#define VESSA_IMAGING_HALFTONE_H

#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

VESSA_API void Bitmap_Halftone(BITMAP_* source, BITMAP_* destination, int32_t invert);
VESSA_API void Bitmap_HalftoneGamma(BITMAP_* source, BITMAP_* destination, double gamma, int32_t invert);

VESSA_END_C

#endif
