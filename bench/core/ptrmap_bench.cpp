// The paged sorted map against std::map and tsearch with the same comparison
// callback over the same int keys, and the pointer list against std::list.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"

#include "vessa/core/ptrlist.h"
#include "vessa/core/ptrmap.h"

#include <search.h>

#include <algorithm>
#include <list>
#include <map>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr int kKeys = 1000000;

int32_t byValue(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y;
}
int byValueInt(const void* a, const void* b) { return byValue(a, b); }
struct Less {
  bool operator()(const int* a, const int* b) const { return byValue(a, b) < 0; }
};

const std::vector<int>& shuffledKeys() {
  static std::vector<int> keys = [] {
    std::vector<int> k(kKeys);
    std::iota(k.begin(), k.end(), 0);
    std::shuffle(k.begin(), k.end(), std::mt19937(3));
    return k;
  }();
  return keys;
}

// Keys are not copied by the containers: each pair's key element points at the
// caller's key, as a caller would store it through the returned iterator.
void* noElement() { return nullptr; }

enum Side { kOurs, kStdMap, kTsearch };

template <Side S> void insertFindErase(benchmark::State& state) {
  const std::vector<int>& keys = shuffledKeys();
  for (auto _ : state) {
    int64_t found = 0;
    if (S == kOurs) {
      PTRMAP_ map;
      PtrMap_Init(&map, noElement, nullptr, noElement, nullptr, byValue);
      for (const int& k : keys) {
        PTRMAP_ITER_ it;
        PtrMap_Insert(&map, &k, 0, &it);
        map.pages[it.page]->pairs[it.slot].key = const_cast<int*>(&k);
      }
      for (const int& k : keys) found += PtrMap_Find(&map, &k, nullptr);
      for (const int& k : keys) PtrMap_Erase(&map, &k, 0);
      PtrMap_Destroy(&map);
    } else if (S == kStdMap) {
      std::map<const int*, void*, Less> map;
      for (const int& k : keys) map.emplace(&k, nullptr);
      for (const int& k : keys) found += map.count(&k);
      for (const int& k : keys) map.erase(&k);
    } else {
      void* root = nullptr;
      for (const int& k : keys) tsearch(&k, &root, byValueInt);
      for (const int& k : keys) found += tfind(&k, &root, byValueInt) != nullptr;
      for (const int& k : keys) tdelete(&k, &root, byValueInt);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys * 3);
}
BENCHMARK(insertFindErase<kOurs>)->Name("map_1M/vessa")->Unit(benchmark::kMillisecond);
BENCHMARK(insertFindErase<kStdMap>)->Name("map_1M/std_map")->Unit(benchmark::kMillisecond);
BENCHMARK(insertFindErase<kTsearch>)->Name("map_1M/tsearch")->Unit(benchmark::kMillisecond);

template <Side S> void findOnly(benchmark::State& state) {
  const std::vector<int>& keys = shuffledKeys();
  PTRMAP_ map;
  PtrMap_Init(&map, noElement, nullptr, noElement, nullptr, byValue);
  std::map<const int*, void*, Less> smap;
  for (const int& k : keys) {
    if (S == kOurs) {
      PTRMAP_ITER_ it;
      PtrMap_Insert(&map, &k, 0, &it);
      map.pages[it.page]->pairs[it.slot].key = const_cast<int*>(&k);
    } else {
      smap.emplace(&k, nullptr);
    }
  }
  size_t i = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const int* k = &keys[i++ % keys.size()];
    found += S == kOurs ? PtrMap_Find(&map, k, nullptr) : smap.count(k);
  }
  benchmark::DoNotOptimize(found);
  PtrMap_Destroy(&map);
}
BENCHMARK(findOnly<kOurs>)->Name("map_find_1M/vessa");
BENCHMARK(findOnly<kStdMap>)->Name("map_find_1M/std_map");

int g_slot;
void* makeSlot() { return &g_slot; }

template <bool Ours> int64_t listRound(int n) {
  int64_t seen = 0;
  if (Ours) {
    PTRLIST_ list{};
    list.create = makeSlot;
    for (int i = 0; i < n; ++i) PtrList_PushBack(&list, nullptr);
    PTRLIST_ITER_ it;
    for (PtrList_First(&list, &it); it.element; PtrList_Next(&it)) ++seen;
    while (list.count) {
      PtrList_First(&list, &it);
      PtrList_Erase(&list, &it);
    }
  } else {
    std::list<void*> list;
    for (int i = 0; i < n; ++i) list.push_back(&g_slot);
    for (void* p : list) seen += p != nullptr;
    while (!list.empty()) list.erase(list.begin());
  }
  return seen;
}

template <bool Ours> void listPushWalkErase(benchmark::State& state) {
  const int n = 100000;
  // One untimed round first: the C library's heap settles the million blocks
  // the map cases freed on the first small allocations after them, and that
  // bill must not land on whichever side happens to run next.
  bool warmUp = true;
  for (auto _ : state) {
    if (warmUp) {
      state.PauseTiming();
      warmUp = false;
      listRound<Ours>(n);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(listRound<Ours>(n));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(listPushWalkErase<true>)->Name("list_push_walk_erase/vessa");
BENCHMARK(listPushWalkErase<false>)->Name("list_push_walk_erase/std_list");

}  // namespace

VESSA_BENCH_MAIN_WARM_HEAPS()
