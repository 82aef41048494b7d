/* Single channels between a colour bitmap and 8-bpp grey "plane" bitmaps.
 * Rectangles are clipped to the bitmap; null means the whole bitmap. */
#ifndef VESSA_IMAGING_PLANES_H
#define VESSA_IMAGING_PLANES_H

#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

VESSA_API void Bitmap_GetRedPlane(BITMAP_* source, BITMAP_* plane, const BitmapRect* rect);
VESSA_API void Bitmap_SetRedPlane(BITMAP_* target, BITMAP_* plane, const BitmapRect* rect);
VESSA_API void Bitmap_GetGreenPlane(BITMAP_* source, BITMAP_* plane, const BitmapRect* rect);
VESSA_API void Bitmap_SetGreenPlane(BITMAP_* target, BITMAP_* plane, const BitmapRect* rect);
VESSA_API void Bitmap_GetBluePlane(BITMAP_* source, BITMAP_* plane, const BitmapRect* rect);
VESSA_API void Bitmap_SetBluePlane(BITMAP_* target, BITMAP_* plane, const BitmapRect* rect);
VESSA_API void Bitmap_GetAlphaPlane(BITMAP_* source, BITMAP_* plane, const BitmapRect* rect);
VESSA_API void Bitmap_SetAlphaPlane(BITMAP_* target, BITMAP_* plane, const BitmapRect* rect);
/* Every plane given is extracted (red, green, blue, alpha) or written (alpha,
 * red, green, blue); the first failure is the one reported. */
VESSA_API void Bitmap_SplitPlanes(BITMAP_* source, BITMAP_* red, BITMAP_* green, BITMAP_* blue, BITMAP_* alpha,
                                  const BitmapRect* rect);
VESSA_API void Bitmap_MergePlanes(BITMAP_* target, BITMAP_* red, BITMAP_* green, BITMAP_* blue, BITMAP_* alpha,
                                  const BitmapRect* rect);

VESSA_END_C

#endif
