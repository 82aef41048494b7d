/* Alpha operations on 32-bpp sections: the alpha that every pixel shares, one
 * alpha everywhere, alpha scaled by an opacity, and an alpha graded over an RGB
 * colour box. Other depths are brought to 32 bpp first where an operation
 * changes alpha. */
#ifndef VESSA_IMAGING_ALPHA_H
#define VESSA_IMAGING_ALPHA_H

#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

/* The alpha shared by every pixel (0 to 255), or -1. */
VESSA_API int32_t Bitmap_UniformAlpha(const BITMAP_* bmp);
VESSA_API void Bitmap_SetAlpha(BITMAP_* bmp, int32_t alpha);
/* Every nonzero alpha times percent / 100 (percent clamped to 0..100). */
VESSA_API void Bitmap_ScaleAlpha(BITMAP_* bmp, int32_t percent);
/* Colours are COLORREF (0x00BBGGRR). A pixel inside the box first..second gets
 * first alpha plus its share of the way to second alpha by squared distance
 * from the first corner; the low 8 bits are stored. */
VESSA_API void Bitmap_ColorRangeToAlpha(BITMAP_* bmp, uint32_t first, int32_t firstAlpha, uint32_t second,
                                        int32_t secondAlpha);

VESSA_END_C

#endif
