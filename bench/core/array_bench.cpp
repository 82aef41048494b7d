// Array sort and sorted search against qsort, std::sort and bsearch over the
// same element pointers and the same comparison callback.
#include "bench_ratio.h"

#include "vessa/core/array.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

int32_t byValue(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y;
}
int byValueIndirect(const void* a, const void* b) {
  return byValue(*static_cast<void* const*>(a), *static_cast<void* const*>(b));
}

struct Data {
  std::vector<int> keys;
  std::vector<void*> shuffled;
  explicit Data(size_t n, int distinct) : keys(n) {
    std::mt19937 rng(1);
    for (int& k : keys) k = (int)(rng() % (uint32_t)distinct);
    for (int& k : keys) shuffled.push_back(&k);
  }
};

enum Side { kOurs, kQsort, kStdSort };

template <Side S> void sortPointers(benchmark::State& state) {
  const size_t n = 100000;  // distinct keys: all (0) or a few (many equal runs)
  Data data(n, state.range(0) ? (int)state.range(0) : INT32_MAX);
  ARRAY_ a;
  Array_Init(&a, nullptr, nullptr);
  Array_SetCapacity(&a, (int32_t)data.shuffled.size());
  std::vector<void*> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = data.shuffled;
    if (S == kOurs) {
      std::copy(v.begin(), v.end(), a.items);
      a.count = (int32_t)v.size();
      a.sorted = 0;
    }
    state.ResumeTiming();
    if (S == kOurs) Array_Sort(&a, byValue);
    else if (S == kQsort) std::qsort(v.data(), v.size(), sizeof(void*), byValueIndirect);
    else std::sort(v.begin(), v.end(), [](void* x, void* y) { return byValue(x, y) < 0; });
    benchmark::DoNotOptimize(a.items);
    benchmark::DoNotOptimize(v.data());
  }
  a.count = 0;
  Array_Destroy(&a);
  state.SetItemsProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(sortPointers<kOurs>)->Name("sort/vessa")->Arg(0)->Arg(16);
BENCHMARK(sortPointers<kQsort>)->Name("sort/qsort")->Arg(0)->Arg(16);
BENCHMARK(sortPointers<kStdSort>)->Name("sort/std_sort")->Arg(0)->Arg(16);

template <bool Ours> void sortedFind(benchmark::State& state) {
  const size_t n = (size_t)state.range(0);
  std::vector<int> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = (int)(i * 2);
  ARRAY_ a;
  Array_Init(&a, nullptr, nullptr);
  Array_SetCount(&a, (int32_t)n);
  for (size_t i = 0; i < n; ++i) a.items[i] = &keys[i];
  a.sorted = 1;
  std::mt19937 rng(2);
  std::vector<int> probes(4096);
  for (int& p : probes) p = (int)(rng() % (2 * n));
  int64_t found = 0;
  for (auto _ : state) {
    for (int& p : probes) {
      if (Ours) {
        found += Array_Find(&a, &p, byValue) >= 0;
      } else {
        void* key = &p;
        found += std::bsearch(&key, a.items, n, sizeof(void*), byValueIndirect) != nullptr;
      }
    }
  }
  benchmark::DoNotOptimize(found);
  a.count = 0;
  Array_Destroy(&a);
  state.SetItemsProcessed(state.iterations() * (int64_t)probes.size());
}
BENCHMARK(sortedFind<true>)->Name("sorted_find/vessa")->Arg(1 << 16);
BENCHMARK(sortedFind<false>)->Name("sorted_find/bsearch")->Arg(1 << 16);

}  // namespace

VESSA_BENCH_MAIN()
