/* Conversion to black and white (1 bpp, bit 1 white) by error diffusion or by
 * ordered dithering, optionally through a gamma table and inverted.
 * Destination null (or the source itself): the source becomes the result. */
#ifndef VESSA_IMAGING_MONO_H
#define VESSA_IMAGING_MONO_H

#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

typedef int32_t DitherMethod;
#define DitherFloydSteinberg 0
#define DitherOrdered4x4 1
#define DitherOrdered8x8 2
#define DitherOrdered16x16 3

VESSA_API void Bitmap_ToMonochrome(BITMAP_* source, BITMAP_* destination, DitherMethod method, int32_t invert);
VESSA_API void Bitmap_ToMonochromeGamma(BITMAP_* source, BITMAP_* destination, DitherMethod method, double gamma,
                                        int32_t invert);

VESSA_END_C

#endif
