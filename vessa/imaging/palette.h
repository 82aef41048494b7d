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

/* Library-internal (not exported). One colour and how often it occurs; the
 * colour bytes are laid out as a colour-table entry. */
typedef struct ColorCount {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
  uint32_t count;
} ColorCount;

/* Orders by count, most frequent first; used with Util_QuickSortRange, whose
 * order of equal counts decides which colours survive. */
int32_t Bitmap_CompareColorCount(const void* a, const void* b);

/* Library-internal (not exported): the ordering and merging behind
 * Bitmap_MakePalette over a list the caller counted: sorts by count, caps the
 * counts and merges until at most `count` entries are live. Returns how many
 * of the first entries form the table, or -1 when working memory is short. */
int64_t Bitmap_MergeColorCounts(ColorCount* list, int64_t n, int64_t count, int32_t tolerance);

VESSA_END_C

#ifdef __cplusplus
static_assert(sizeof(ColorCount) == 8 && offsetof(ColorCount, count) == 4, "ColorCount layout");
#endif

#endif
