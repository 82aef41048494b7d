// The in-place sort behind Array_Sort, which the value maps call directly.
#pragma once
#include "vessa/core/array.h"

extern "C" {

// Sorts slots 0 to `last` in place. Returns 0 when no working stack could be
// had and the order was left as it was, else 1. Equal elements end in a fixed
// but unstable order that callers may rely on.
int32_t Array_QuickSort(ARRAY_* array, CompareProc compare, int32_t last);

}  // extern "C"
