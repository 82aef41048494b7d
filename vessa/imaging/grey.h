/* Grey, inverted colours and conversion to another bit depth. Destination null
 * (or the source itself): in place. */
#ifndef VESSA_IMAGING_GREY_H
#define VESSA_IMAGING_GREY_H

#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

/* bitsPerPixel 0: the source's depth, negative: its magnitude, at least 8; in
 * place the source keeps its own depth. An 8-bpp result carries the grey ramp. */
VESSA_API void Bitmap_ToGrey(BITMAP_* source, BITMAP_* destination, int32_t bitsPerPixel);
/* Colours of 16 bpp and more are complemented, palettes have their table inverted. */
VESSA_API void Bitmap_Invert(BITMAP_* source, BITMAP_* destination);
/* To |bitsPerPixel|; palette depths get a popularity palette of the source. */
VESSA_API void Bitmap_ConvertDepth(BITMAP_* source, BITMAP_* destination, int32_t bitsPerPixel);

VESSA_END_C

#endif
