// Sorting with a comparison driven by the input, consistent or not: the sort
// must stay inside the block and keep every element pointer exactly once; with
// a consistent comparison it must also order the elements and agree on where
// equal ones go with the plain scheme. Insert, delete and search ride along.
#include "vessa/core/array.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

const uint8_t* g_noise;
size_t g_noiseSize, g_noisePos;

int32_t fromInput(const void*, const void*) {
  if (g_noiseSize == 0) return 0;
  uint8_t b = g_noise[g_noisePos++ % g_noiseSize];
  return (int32_t)(b % 3) - 1;
}
int32_t overflowing(const void* a, const void* b) {
  return (int32_t)((uint32_t) * static_cast<const int32_t*>(a) - (uint32_t) * static_cast<const int32_t*>(b));
}
int32_t sound(const void* a, const void* b) {
  int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  return x < y ? -1 : x > y;
}

void referenceSort(std::vector<int32_t*>& v) {
  std::vector<std::pair<int, int>> stack{{0, (int)v.size() - 1}};
  while (!stack.empty()) {
    auto [low, high] = stack.back();
    stack.pop_back();
    int32_t* pivot = v[(low + high) / 2];
    int i = low, j = high;
    while (i <= j) {
      while (*v[i] < *pivot) ++i;
      while (*v[j] > *pivot) --j;
      if (i < j) std::swap(v[i++], v[j--]);
      else if (i == j) ++i, --j;
    }
    if (i < high) stack.push_back({i, high});
    if (low < j) stack.push_back({low, j});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t mode = data[0] % 3;
  size_t n = std::min<size_t>(data[1] + 1, 256);
  data += 2;
  size -= 2;
  std::vector<int32_t> keys(n);
  for (size_t i = 0; i < n; ++i) {
    int32_t k = 0;
    if (size >= 4 * (i + 1)) std::memcpy(&k, data + 4 * i, 4);
    keys[i] = mode == 2 ? k % 7 : k;
  }
  g_noise = data;
  g_noiseSize = size;
  g_noisePos = 0;

  ARRAY_ a;
  Array_Init(&a, nullptr, nullptr);
  Array_SetCount(&a, (int32_t)n);
  if (a.count != (int32_t)n) abort();
  for (size_t i = 0; i < n; ++i) a.items[i] = &keys[i];
  std::vector<int32_t*> want(reinterpret_cast<int32_t**>(a.items), reinterpret_cast<int32_t**>(a.items) + n);

  Array_Sort(&a, mode == 0 ? fromInput : mode == 1 ? overflowing : sound);
  std::set<void*> seen(a.items, a.items + n);
  if (seen.size() != n) abort();
  for (void* p : seen)
    if (p < (void*)keys.data() || p >= (void*)(keys.data() + n)) abort();

  if (mode == 2) {
    referenceSort(want);
    if (!std::equal(want.begin(), want.end(), reinterpret_cast<int32_t**>(a.items))) abort();
    for (size_t i = 0; i < n; ++i) {
      int32_t pos = Array_FindInsertPos(&a, &keys[i], sound);
      if (pos < 0 || pos > a.count) abort();
      if (pos > 0 && sound(a.items[pos - 1], &keys[i]) > 0) abort();
      if (pos < a.count && sound(a.items[pos], &keys[i]) <= 0) abort();
      int32_t at = Array_Find(&a, &keys[i], sound);
      if (at < 0 || sound(a.items[at], &keys[i]) != 0) abort();
    }
  }
  Array_DeleteRange(&a, (int32_t)(g_noiseSize % 7) - 3, (int32_t)n / 2);
  Array_Insert(&a, (int32_t)n);
  Array_Destroy(&a);
  return 0;
}
