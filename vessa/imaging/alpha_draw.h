/* Alpha drawing of a source bitmap with a constant opacity (above 255 counts
 * as 255; below 1 draws nothing) and, for 32-bpp sources, each pixel's own
 * alpha: onto a 24- or 32-bpp section with plain coordinates or with
 * rectangles and a clip, onto a device context through a temporary section, and
 * onto a device context through the system's alpha blending. Rectangles are
 * stretched when their sizes differ (smooth: area averaging). */
#ifndef VESSA_IMAGING_ALPHA_DRAW_H
#define VESSA_IMAGING_ALPHA_DRAW_H

#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

VESSA_API void Bitmap_AlphaDraw(BITMAP_* target, int32_t dx, int32_t dy, int32_t dw, int32_t dh, BITMAP_* source,
                                int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t opacity, int32_t smooth);
VESSA_API void Bitmap_AlphaBlendToDC(void* dc, int32_t dx, int32_t dy, int32_t dw, int32_t dh, BITMAP_* source,
                                     int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t opacity,
                                     int32_t perPixelAlpha);
/* Null target rectangle: the whole target; null clip: the target rectangle;
 * null source rectangle: the whole source. */
VESSA_API void Bitmap_AlphaDrawRects(BITMAP_* target, const BitmapRect* targetRect, const BitmapRect* clip,
                                     BITMAP_* source, const BitmapRect* sourceRect, int32_t opacity, int32_t smooth);
/* Null target rectangle: the device's size (or up to the clip's far corner). */
VESSA_API void Bitmap_AlphaDrawToDC(void* dc, const BitmapRect* targetRect, const BitmapRect* clip, BITMAP_* source,
                                    const BitmapRect* sourceRect, int32_t opacity, int32_t smooth);

VESSA_END_C

#endif
