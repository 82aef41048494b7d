/* Stretch copy of a source rectangle onto a destination rectangle between any
 * two bitmaps, by nearest sampling or (smooth) by area averaging; the part of
 * the destination rectangle outside the destination bitmap is not written. */
#ifndef VESSA_IMAGING_STRETCH_H
#define VESSA_IMAGING_STRETCH_H

#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

VESSA_API void Bitmap_StretchCopy(BITMAP_* destination, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
                                  BITMAP_* source, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t smooth);

VESSA_END_C

#endif
