/* A colour table for a region of a bitmap by popularity: colours counted,
 * ordered by count, and similar colours merged into their count-weighted mean
 * until the table fits. */
#ifndef VESSA_IMAGING_PALETTE_H
#define VESSA_IMAGING_PALETTE_H

#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

/* Writes at most `count` entries to `out` and returns how many. Width or height
 * below 1: to the bitmap's edge; tolerance below 1: 128, above 255: 255. */
VESSA_API int32_t Bitmap_MakePalette(const BITMAP_* source, RGBQUAD_* out, int32_t count, int32_t x, int32_t y,
                                     int32_t width, int32_t height, int32_t tolerance);

VESSA_END_C

#endif
