// The allocator and the memory primitives against glibc.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"

#include "vessa/core/vessa.h"
#include "vessa/core/prim_internal.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <bool Ours> void allocFree(benchmark::State& state) {
  const int batch = 64;
  void* blocks[batch];
  uint32_t sizes[batch];
  for (int i = 0; i < batch; ++i) sizes[i] = 16 + (i * 37) % 240;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) blocks[i] = Ours ? Mem_Alloc(sizes[i]) : std::malloc(sizes[i]);
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < batch; ++i) Ours ? Mem_Free(blocks[i]) : std::free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(allocFree<true>)->Name("alloc_free/vessa")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(allocFree<false>)->Name("alloc_free/glibc")->Threads(1)->Threads(8)->UseRealTime();

// Medium blocks, 600 to 1,200 bytes (a line buffer, a record with a name,
// a small array of pointers), made and freed in batches as alloc_free does.
template <bool Ours> void allocFreeMedium(benchmark::State& state) {
  const int batch = 64;
  void* blocks[batch];
  uint32_t sizes[batch];
  for (int i = 0; i < batch; ++i) sizes[i] = 600 + (uint32_t)(i * 397) % 601;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) blocks[i] = Ours ? Mem_Alloc(sizes[i]) : std::malloc(sizes[i]);
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < batch; ++i) Ours ? Mem_Free(blocks[i]) : std::free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(allocFreeMedium<true>)->Name("alloc_free_medium/vessa")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(allocFreeMedium<false>)->Name("alloc_free_medium/glibc")->Threads(1)->Threads(8)->UseRealTime();

// Many small blocks (16..128 bytes) kept live, then freed in the order they
// were made, as a document tree or a decoded value is built and dropped: the
// frees overflow the thread's bins, so whole batches go to the heap and back.
template <bool Ours> void treeBuildFree(benchmark::State& state) {
  const size_t n = (size_t)state.range(0);
  std::vector<void*> blocks(n);
  std::vector<uint32_t> sizes(n);
  for (size_t i = 0; i < n; ++i) sizes[i] = 16 + (uint32_t)(i * 29 % 113);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      void* p = Ours ? Mem_Alloc(sizes[i]) : std::malloc(sizes[i]);
      *static_cast<uint32_t*>(p) = (uint32_t)i;  // a node is written as it is made
      blocks[i] = p;
    }
    benchmark::DoNotOptimize(blocks.data());
    for (size_t i = 0; i < n; ++i) Ours ? Mem_Free(blocks[i]) : std::free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(treeBuildFree<true>)->Name("tree_build_free/vessa")->Arg(1000)->Arg(100000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(treeBuildFree<false>)->Name("tree_build_free/glibc")->Arg(1000)->Arg(100000)->Threads(1)->Threads(8)->UseRealTime();

struct Buffers {
  std::vector<unsigned char> a, b;
  explicit Buffers(size_t n) : a(n + 64, 'x'), b(n + 64, 'x') {}
};

template <int Which> void copy(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  Buffers buf(n);
  for (auto _ : state) {
    if (Which == 0) Prim_MemCopy(buf.a.data() + 1, buf.b.data(), (uint32_t)n);
    else std::memcpy(buf.a.data() + 1, buf.b.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(copy<0>)->Name("copy/vessa")->Arg(16)->Arg(1024)->Arg(1 << 20);
BENCHMARK(copy<1>)->Name("copy/glibc")->Arg(16)->Arg(1024)->Arg(1 << 20);

template <int Which> void move(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  Buffers buf(n);
  for (auto _ : state) {
    if (Which == 0) Mem_Move(buf.a.data() + 3, (uint32_t)n, buf.a.data(), (uint32_t)n);
    else std::memmove(buf.a.data() + 3, buf.a.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(move<0>)->Name("move_overlap/vessa")->Arg(16)->Arg(1024)->Arg(1 << 20);
BENCHMARK(move<1>)->Name("move_overlap/glibc")->Arg(16)->Arg(1024)->Arg(1 << 20);

template <int Which> void fill(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  Buffers buf(n);
  for (auto _ : state) {
    if (Which == 0) Prim_MemSet(buf.a.data() + 1, 7, (uint32_t)n);
    else std::memset(buf.a.data() + 1, 7, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(fill<0>)->Name("fill/vessa")->Arg(16)->Arg(1024)->Arg(1 << 20);
BENCHMARK(fill<1>)->Name("fill/glibc")->Arg(16)->Arg(1024)->Arg(1 << 20);

template <int Which> void compare(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  Buffers buf(n);
  buf.b[n - 1] = 'y';
  for (auto _ : state) {
    int r = Which == 0 ? Prim_MemCompare(buf.a.data(), buf.b.data(), (uint32_t)n)
                       : std::memcmp(buf.a.data(), buf.b.data(), n);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(compare<0>)->Name("compare/vessa")->Arg(16)->Arg(1024)->Arg(1 << 20);
BENCHMARK(compare<1>)->Name("compare/glibc")->Arg(16)->Arg(1024)->Arg(1 << 20);

template <int Which> void scan(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  std::vector<char> s(n + 1, 'a');
  s[n] = 0;
  for (auto _ : state) {
    const void* r = Which == 0 ? (const void*)Prim_StrNChr(s.data(), (uint32_t)n, 'z')
                               : std::memchr(s.data(), 'z', n);
    benchmark::DoNotOptimize(r);
    uint32_t len = Which == 0 ? Prim_StrLen(s.data()) : (uint32_t)std::strlen(s.data());
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)n * 2);
}
BENCHMARK(scan<0>)->Name("scan/vessa")->Arg(16)->Arg(1024)->Arg(1 << 20);
BENCHMARK(scan<1>)->Name("scan/glibc")->Arg(16)->Arg(1024)->Arg(1 << 20);

}  // namespace

VESSA_BENCH_MAIN_WARM_HEAPS()
