// The colour counts behind Bitmap_MakePalette, shared with the GIF encoder,
// which counts its own colours.
#pragma once
#include "vessa/imaging/palette.h"

extern "C" {

// One colour and how often it occurs; the colour bytes are laid out as a
// colour-table entry.
typedef struct ColorCount {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
  uint32_t count;
} ColorCount;

// Orders by count, most frequent first; used with Util_QuickSortRange, whose
// order of equal counts decides which colours survive.
int32_t Bitmap_CompareColorCount(const void* a, const void* b);

// The ordering and merging behind Bitmap_MakePalette over a list the caller
// counted: sorts by count, caps the counts and merges until at most `count`
// entries are live. Returns how many of the first entries form the table, or
// -1 when working memory is short.
int64_t Bitmap_MergeColorCounts(ColorCount* list, int64_t n, int64_t count, int32_t tolerance);

}  // extern "C"

static_assert(sizeof(ColorCount) == 8 && offsetof(ColorCount, count) == 4, "ColorCount layout");
