// Sort and search over fixed-size elements, the WELL1024a generator, random
// text, and the program's arguments and path.
#include "vessa/core/util.h"
#include "vessa/core/util_internal.h"

#include "vessa/core/mem.h"
#include "vessa/core/sort_ops_internal.h"
#include "vessa/core/unistr.h"

#include "platform/file.h"
#include "platform/heap.h"
#include "platform/shell.h"
#include "platform/thread.h"

#include <cstring>

namespace {

// ---- sort -----------------------------------------------------------------------

// Element size known at compile time (4, 8, 16) or taken at run time (0), so
// that the common sizes copy and swap without a loop.
template <uint32_t K> struct Elem {
  uint32_t runtime;
  uint32_t size() const { return K ? K : runtime; }
};

// Four bytes at a time, then the rest one at a time.
template <uint32_t K> inline void swapBytes(uint8_t* a, uint8_t* b, uint32_t size) {
  if (K) size = K;
  uint32_t words = size / 4;
  for (uint32_t w = 0; w < words; ++w, a += 4, b += 4) {
    uint32_t t, u;
    std::memcpy(&t, a, 4);
    std::memcpy(&u, b, 4);
    std::memcpy(a, &u, 4);
    std::memcpy(b, &t, 4);
  }
  for (uint32_t r = size % 4; r > 0; --r, ++a, ++b) {
    uint8_t t = *a;
    *a = *b;
    *b = t;
  }
}

// Elements of `size` bytes in one block; the comparison gets their addresses.
// The pivot is a copy of the middle element, since the element itself moves.
template <uint32_t K> struct BlockElements {
  uint8_t* base;
  uint64_t size;
  CompareProc compare;
  uint8_t* pivot;
  uint8_t* at(int64_t i) const { return base + (uint64_t)i * size; }
  void takePivot(int64_t i) { std::memcpy(pivot, at(i), size); }
  int32_t vsPivot(int64_t i) const { return compare(at(i), pivot); }
  void swap(int64_t i, int64_t j) { swapBytes<K>(at(i), at(j), (uint32_t)size); }
};

template <uint32_t K> bool quickSort(uint8_t* base, int64_t last, Elem<K> e, CompareProc compare) {
  if (last < 1) return true;
  uint8_t* pivot = static_cast<uint8_t*>(Mem_Alloc(e.size()));
  if (!pivot) return false;
  BlockElements<K> elements{base, e.size(), compare, pivot};
  bool sorted = vessa::sort::quickSort(elements, last);
  Mem_Free(pivot);
  return sorted;
}

void sortRange(void* base, int64_t last, uint32_t size, CompareProc compare) {
  if (!base || !compare || size == 0 || last < 1) return;
  uint8_t* b = static_cast<uint8_t*>(base);
  switch (size) {
    case 4: quickSort<4>(b, last, {4}, compare); break;
    case 8: quickSort<8>(b, last, {8}, compare); break;
    case 16: quickSort<16>(b, last, {16}, compare); break;
    default: quickSort<0>(b, last, {size}, compare); break;
  }
}

// ---- random numbers ----------------------------------------------------------------

// WELL1024a (M1 = 3, M2 = 24, M3 = 10). The words are read and written through
// relaxed atomics: the default state is stepped by several threads without a
// lock, which may mix their steps but must not be undefined behaviour.
inline uint32_t load(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline void store(uint32_t* p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

uint32_t step(RandomState* s) {
  uint32_t i = load(&s->index) & 31;
  uint32_t* w = s->state;
  uint32_t z0 = load(&w[(i + 31) & 31]);
  uint32_t m1 = load(&w[(i + 3) & 31]);
  uint32_t m2 = load(&w[(i + 24) & 31]);
  uint32_t m3 = load(&w[(i + 10) & 31]);
  uint32_t z1 = load(&w[i]) ^ m1 ^ (m1 >> 8);
  uint32_t z2 = m2 ^ (m2 << 19) ^ m3 ^ (m3 << 14);
  store(&w[i], z1 ^ z2);
  uint32_t v = z0 ^ (z0 << 11) ^ z1 ^ (z1 << 7) ^ z2 ^ (z2 << 13);
  i = (i + 31) & 31;
  store(&w[i], v);
  store(&s->index, i);
  return v;
}

RandomState g_default;
uint8_t g_seeded;
LONG g_lastValue;

void seed(RandomState* s, uint32_t value) {
  store(&s->index, 0);
  if (value != 0) {
    for (uint32_t& w : s->state) store(&w, value);
    return;
  }
  LARGE_INTEGER counter{};
  uint32_t x = QueryPerformanceCounter(&counter) ? (uint32_t)counter.QuadPart : GetTickCount();
  for (uint32_t& w : s->state) {
    x = x * 1103515245u + 12345u;
    store(&w, x);
  }
}

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

template <typename T> void randomText(T* buffer, int32_t length) {
  if (!buffer) return;
  if (length > 0) {
    RandomState local;
    seed(&local, 0);
    uint32_t v = 0;
    for (int32_t k = 0; k < length; ++k) {
      if (v == 0) v = step(&local);
      buffer[k] = (T)kAlphabet[v % 62];
      v /= 62;
    }
  }
  buffer[length > 0 ? length : 0] = 0;
}

// A zeroed block from the library heap, freed at scope end.
struct WideBlock {
  char16_t* p = nullptr;
  ~WideBlock() { Mem_Free(p); }
  bool alloc(uint32_t units) {
    Mem_Free(p);
    p = static_cast<char16_t*>(Mem_AllocZero(units * (uint32_t)sizeof(char16_t)));
    return p != nullptr;
  }
};

}  // namespace

extern "C" {

void Util_QuickSortRange(void* base, int32_t last, uint32_t size, CompareProc compare) {
  sortRange(base, last, size, compare);
}

void Util_Sort(void* base, uint32_t count, uint32_t size, CompareProc compare) {
  if (count < 2) return;
  sortRange(base, (int64_t)count - 1, size, compare);
}

void* Util_BinarySearch(const void* key, const void* base, uint32_t count, uint32_t size, CompareProc compare) {
  if (count == 0 || !base || !compare) return nullptr;
  const uint8_t* b = static_cast<const uint8_t*>(base);
  // The range is [low, end): end stands for high + 1, so that every index
  // stays unsigned and the middle is still (low + high) / 2.
  uint64_t low = 0, end = count;
  while (low < end) {
    uint64_t middle = (low + end - 1) / 2;
    const uint8_t* element = b + middle * size;
    int32_t r = compare(key, element);
    if (r == 0) return const_cast<uint8_t*>(element);
    if (r < 0) end = middle;
    else low = middle + 1;
  }
  return nullptr;
}

void Util_RandomSeed(RandomState* state, uint32_t value) {
  if (state) {
    seed(state, value);
    return;
  }
  seed(&g_default, value);
  __atomic_store_n(&g_seeded, 1, __ATOMIC_RELEASE);
}

uint32_t Util_Random(RandomState* state) {
  if (state) return step(state);
  if (!__atomic_load_n(&g_seeded, __ATOMIC_ACQUIRE)) Util_RandomSeed(nullptr, 0);
  // Two threads that step the shared state at once could be handed the same
  // value; the one whose publication loses steps again.
  for (;;) {
    LONG last = __atomic_load_n(&g_lastValue, __ATOMIC_RELAXED);
    uint32_t v = step(&g_default);
    if (InterlockedCompareExchange(&g_lastValue, (LONG)v, last) == last) return v;
  }
}

double Util_RandomDouble(RandomState* state) { return Util_Random(state) * (1.0 / 4294967296.0); }

void Util_RandomText(char* buffer, int32_t length) { randomText(buffer, length); }
void Util_RandomTextWide(char16_t* buffer, int32_t length) { randomText(buffer, length); }

void Util_CommandLineArgs(ARRAY_* array) {
  if (!array) return;
  Array_Clear(array);
  INT n = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!args) return;
  if (n > 0) {
    Array_SetCount(array, n);
    for (int32_t i = 0; i < array->count && i < n; ++i) {
      UNISTR_** slot = static_cast<UNISTR_**>(array->items[i]);
      if (!slot) continue;
      UNISTR_* copy = nullptr;
      UniStr_InitWide(&copy, args[i], -1);
      UniStr_Release(slot);
      *slot = copy;
    }
  }
  LocalFree(args);
}

void Util_ModulePath(UNISTR_** handle) {
  if (!handle) return;
  // The buffers grow until the path fits, so that a long path is never cut and
  // never read past its end.
  WideBlock module, full;
  uint32_t size = 260;
  for (;;) {
    if (!module.alloc(size)) return;
    DWORD n = GetModuleFileNameW(nullptr, module.p, size);
    if (n < size) break;
    if (size >= 1u << 20) break;
    size *= 2;
  }
  const char16_t* path = module.p;
  DWORD need = GetFullPathNameW(module.p, 0, nullptr, nullptr);
  if (need > 0 && full.alloc(need + 1)) {
    DWORD got = GetFullPathNameW(module.p, need + 1, full.p, nullptr);
    if (got > 0 && got <= need) path = full.p;
  }
  UNISTR_* copy = nullptr;
  UniStr_InitWide(&copy, path, -1);
  UniStr_Release(handle);
  *handle = copy;
}

}  // extern "C"
