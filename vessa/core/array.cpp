// The growable array of element pointers. Elements are made and destroyed only
// through the record's callbacks; the array itself moves pointers and nothing else.
#include "vessa/core/array.h"
#include "vessa/core/array_internal.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/sort_ops_internal.h"

#include <cstring>

namespace {

// The block size is a 32-bit byte count: more slots than this cannot be asked of
// the allocator, so such a growth fails like any other shortage.
constexpr int64_t kMaxSlots = UINT32_MAX / sizeof(void*);

inline void destroyRange(ARRAY_* a, int32_t from, int32_t to) {
  if (!a->destroy) return;
  for (int32_t i = from; i < to; ++i) a->destroy(a->items[i]);
}

// A failed growth leaves the array empty; the elements it held go to the destroy
// callback and the old block back to the allocator, so nothing is lost to a leak.
void failGrowth(ARRAY_* a) {
  destroyRange(a, 0, a->count);
  Mem_Free(a->items);
  a->items = nullptr;
  a->capacity = 0;
  a->count = 0;
  a->sorted = 0;
  vessa::err::lib(vessa::kMsgNoMemory);
}

bool grow(ARRAY_* a, int64_t capacity) {
  if (capacity <= a->capacity) return true;
  if (capacity > kMaxSlots) {
    failGrowth(a);
    return false;
  }
  void* block = Mem_Realloc(a->items, (uint32_t)(capacity * (int64_t)sizeof(void*)));
  if (!block) {
    failGrowth(a);
    return false;
  }
  a->items = static_cast<void**>(block);
  a->capacity = (int32_t)capacity;
  vessa::err::clear();
  return true;
}

// Small arrays double (one doubling run may carry them well past 1024); from
// 1024 slots on they grow in steps of 1024 so large ones do not overshoot by half.
int64_t grownCapacity(int64_t capacity, int64_t needed) {
  if (capacity < 1024) {
    if (capacity == 0) capacity = 8;
    while (capacity < needed) capacity *= 2;
  } else if (capacity < needed) {
    capacity += (needed - capacity + 1023) / 1024 * 1024;
  }
  return capacity;
}

// The array's elements are the pointers themselves: the comparison gets them
// as they are, and a swap moves two pointers.
struct PointerElements {
  void** items;
  CompareProc compare;
  void* pivot = nullptr;
  void takePivot(int64_t i) { pivot = items[i]; }
  int32_t vsPivot(int64_t i) const { return compare(items[i], pivot); }
  void swap(int64_t i, int64_t j) {
    void* t = items[i];
    items[i] = items[j];
    items[j] = t;
  }
};

}  // namespace

extern "C" {

void Array_Init(ARRAY_* array, ArrayElemCtorProc create, ArrayElemDtorProc destroy) {
  array->items = nullptr;
  array->capacity = 0;
  array->count = 0;
  array->sorted = 0;
  array->create = create;
  array->destroy = destroy;
}

void Array_InitMove(ARRAY_* target, ARRAY_* source) {
  if (target == source) return;
  *target = *source;
  source->items = nullptr;
  source->capacity = 0;
  source->count = 0;
  source->sorted = 0;
}

void Array_Destroy(ARRAY_* array) {
  destroyRange(array, 0, array->count);
  array->count = 0;
  array->sorted = 0;
  Mem_Free(array->items);
  array->items = nullptr;
  array->capacity = 0;
}

void Array_SetCapacity(ARRAY_* array, int32_t capacity) { grow(array, capacity); }

void Array_SetCount(ARRAY_* array, int32_t count) {
  if (count < 0) count = 0;
  int32_t old = array->count;
  if (count == old) return;
  if (count > array->capacity && !grow(array, grownCapacity(array->capacity, count))) return;
  if (count > old) {
    for (int32_t i = old; i < count; ++i) array->items[i] = array->create ? array->create() : nullptr;
  } else {
    destroyRange(array, count, old);
  }
  array->count = count;
  array->sorted = 0;
}

void Array_Clear(ARRAY_* array) {
  destroyRange(array, 0, array->count);
  array->count = 0;
  array->sorted = 0;
}

int32_t Array_Add(ARRAY_* array) {
  Array_SetCount(array, array->count + 1);
  return array->count - 1;
}

int32_t Array_Insert(ARRAY_* array, int32_t index) {
  int32_t old = array->count;
  if (index < 0) index = 0;
  if (index > old) index = old;
  Array_SetCount(array, old + 1);
  if (array->count != old + 1) return -1;
  if (index < old) {
    void* element = array->items[old];
    std::memmove(array->items + index + 1, array->items + index, (size_t)(old - index) * sizeof(void*));
    array->items[index] = element;
  }
  return index;
}

void Array_Delete(ARRAY_* array, int32_t index) {
  if (index < 0 || index >= array->count) return;
  if (array->destroy) array->destroy(array->items[index]);
  std::memmove(array->items + index, array->items + index + 1,
               (size_t)(array->count - index - 1) * sizeof(void*));
  --array->count;
}

int32_t Array_DeleteRange(ARRAY_* array, int32_t start, int32_t number) {
  int64_t first = start, n = number;
  if (first < 0) {
    n += first;
    first = 0;
  }
  if (n > array->count - first) n = array->count - first;
  if (n <= 0) return 0;
  int32_t s = (int32_t)first, k = (int32_t)n;
  destroyRange(array, s, s + k);
  std::memmove(array->items + s, array->items + s + k, (size_t)(array->count - s - k) * sizeof(void*));
  array->count -= k;
  return k;
}

void Array_Sort(ARRAY_* array, CompareProc compare) {
  if (array->sorted) return;
  if (array->count >= 2 && !Array_QuickSort(array, compare, array->count - 1)) return;
  array->sorted = 1;
}

int32_t Array_Find(const ARRAY_* array, const void* key, CompareProc compare) {
  int32_t count = array->count;
  void* const* items = array->items;
  if (!array->sorted) {
    for (int32_t i = 0; i < count; ++i)
      if (compare(key, items[i]) == 0) return i;
    return -1;
  }
  int32_t low = 0, high = count - 1;
  while (low <= high) {
    int32_t middle = low + (high - low) / 2;
    int32_t r = compare(key, items[middle]);
    if (r == 0) return middle;
    if (r < 0) high = middle - 1;
    else low = middle + 1;
  }
  return -1;
}

int32_t Array_FindInsertPos(const ARRAY_* array, const void* key, CompareProc compare) {
  int32_t count = array->count;
  if (!array->sorted || count == 0) return count;
  void* const* items = array->items;
  int32_t low = 0, high = count - 1, middle = 0;
  while (low <= high) {
    middle = low + (high - low) / 2;
    int32_t r = compare(key, items[middle]);
    if (r == 0) break;
    if (r < 0) high = middle - 1;
    else low = middle + 1;
  }
  int32_t pos = middle;
  while (pos < count && compare(key, items[pos]) >= 0) ++pos;
  return pos;
}

int32_t Array_QuickSort(ARRAY_* array, CompareProc compare, int32_t last) {
  if (last < 1) return 1;
  PointerElements elements{array->items, compare};
  return vessa::sort::quickSort(elements, last) ? 1 : 0;
}

}  // extern "C"
