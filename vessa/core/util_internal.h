// The range sort behind the palettes and the colour counts.
#pragma once
#include "vessa/core/util.h"

extern "C" {

// Sorts elements 0 to `last`. Elements that compare equal end in a fixed order
// that callers (palettes, colour counts) rely on, so the partition scheme must
// not change.
void Util_QuickSortRange(void* base, int32_t last, uint32_t size, CompareProc compare);

}  // extern "C"
