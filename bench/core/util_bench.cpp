// Sort, binary search and random numbers against the C library's qsort,
// bsearch and random_r, over the same elements and comparison callback.
#include "bench_ratio.h"

#include "vessa/core/util.h"

#include <cstdlib>
#include <random>
#include <vector>

namespace {

int32_t byInt(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y;
}
int byIntC(const void* a, const void* b) { return byInt(a, b); }

struct Rec16 {
  int key;
  int payload[3];
};
int32_t byRec(const void* a, const void* b) {
  int x = static_cast<const Rec16*>(a)->key, y = static_cast<const Rec16*>(b)->key;
  return x < y ? -1 : x > y;
}
int byRecC(const void* a, const void* b) { return byRec(a, b); }

template <typename T> std::vector<T> randomData(size_t n, int distinct) {
  std::mt19937 rng(1);
  std::vector<T> v(n);
  for (auto& e : v) *reinterpret_cast<int*>(&e) = (int)(rng() % (uint32_t)distinct);
  return v;
}

template <typename T, bool Ours> void sortBench(benchmark::State& state) {
  const size_t n = 1 << 20;
  auto data = randomData<T>(n, state.range(0) ? (int)state.range(0) : INT32_MAX);
  std::vector<T> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = data;
    state.ResumeTiming();
    if (Ours) Util_Sort(v.data(), (uint32_t)n, sizeof(T), sizeof(T) == 4 ? byInt : byRec);
    else std::qsort(v.data(), n, sizeof(T), sizeof(T) == 4 ? byIntC : byRecC);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(sortBench<int, true>)->Name("sort_int/vessa")->Arg(0)->Arg(16);
BENCHMARK(sortBench<int, false>)->Name("sort_int/qsort")->Arg(0)->Arg(16);
BENCHMARK(sortBench<Rec16, true>)->Name("sort_rec16/vessa")->Arg(0);
BENCHMARK(sortBench<Rec16, false>)->Name("sort_rec16/qsort")->Arg(0);

template <bool Ours> void searchBench(benchmark::State& state) {
  const size_t n = 1 << 16;
  std::vector<int> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = (int)(i * 2);
  std::mt19937 rng(2);
  std::vector<int> probes(4096);
  for (int& p : probes) p = (int)(rng() % (2 * n));
  int64_t found = 0;
  for (auto _ : state) {
    for (int& p : probes) {
      if (Ours) found += Util_BinarySearch(&p, keys.data(), (uint32_t)n, 4, byInt) != nullptr;
      else found += std::bsearch(&p, keys.data(), n, 4, byIntC) != nullptr;
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * (int64_t)probes.size());
}
BENCHMARK(searchBench<true>)->Name("binary_search/vessa");
BENCHMARK(searchBench<false>)->Name("binary_search/bsearch");

void randomOurs(benchmark::State& state) {
  RandomState st;
  Util_RandomSeed(&st, 5);
  uint32_t sum = 0;
  for (auto _ : state)
    for (int k = 0; k < 1024; ++k) sum += Util_Random(&st);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 1024);
}
void randomLibc(benchmark::State& state) {
  char stateBuf[128];
  random_data data{};
  initstate_r(5, stateBuf, sizeof stateBuf, &data);
  uint32_t sum = 0;
  for (auto _ : state)
    for (int k = 0; k < 1024; ++k) {
      int32_t r;
      random_r(&data, &r);
      sum += (uint32_t)r;
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(randomOurs)->Name("random/vessa");
BENCHMARK(randomLibc)->Name("random/random_r");

}  // namespace

VESSA_BENCH_MAIN()
