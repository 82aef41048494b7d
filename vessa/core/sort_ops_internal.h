// The one quicksort scheme behind Array_Sort and the Util sorts. Callers rely
// on where it puts equal elements, so the scheme itself never changes: the
// pivot is the middle element, taken once per partition before anything
// moves; the scans swap and step past each pair; the parts are then sorted on
// their own. The element kind is a policy:
//
//   void takePivot(int64_t i)       remember element i as the pivot
//   int32_t vsPivot(int64_t i)      compare(element i, pivot)
//   void swap(int64_t i, int64_t j)
#pragma once
#include "vessa/core/mem.h"

#include <cstdint>

namespace vessa::sort {

struct Range {
  int64_t low, high;
};

// The larger part is pushed first and the smaller one sorted next, so at most
// one pending range per halving exists: 64 levels cover any 64-bit index, and
// the stack never has to grow. The two parts are disjoint and sorted on their
// own, so the order they are taken in does not change the result.
constexpr int kStackRanges = 128;

// Sorts elements 0..last. False (nothing moved) when the working stack cannot
// be had. The scans stop at the range's ends: a comparison that is not a
// strict order (an overflowing a - b) must not walk them off the block; for a
// sound one they never get there.
template <typename Policy> bool quickSort(Policy& p, int64_t last) {
  if (last < 1) return true;
  Range* stack = static_cast<Range*>(Mem_Alloc(kStackRanges * sizeof(Range)));
  if (!stack) return false;
  int top = 0;
  stack[top++] = {0, last};
  while (top > 0) {
    Range r = stack[--top];
    int64_t low = r.low, high = r.high;
    p.takePivot(low + (high - low) / 2);
    int64_t i = low, j = high;
    while (i <= j) {
      while (p.vsPivot(i) < 0 && i < high) ++i;
      while (p.vsPivot(j) > 0 && j > low) --j;
      if (i < j) {
        p.swap(i, j);
        ++i;
        --j;
      } else if (i == j) {
        ++i;
        --j;
      }
    }
    bool right = i < high, left = low < j;
    if (right && left && high - i > j - low) {
      stack[top++] = {i, high};
      stack[top++] = {low, j};
    } else {
      if (left) stack[top++] = {low, j};
      if (right) stack[top++] = {i, high};
    }
  }
  Mem_Free(stack);
  return true;
}

}  // namespace vessa::sort
