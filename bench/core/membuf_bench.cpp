// Byte-buffer appends against std::vector<uint8_t>. Growth is exact by design,
// so a builder that appends often sets the capacity first; both ways are timed.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"

#include "vessa/core/membuf.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int kBytes = 1 << 16;

template <bool Ours, bool Reserve> void appendBytes(benchmark::State& state) {
  const int chunk = (int)state.range(0);
  std::vector<uint8_t> src((size_t)chunk, 0x5A);
  for (auto _ : state) {
    if (Ours) {
      MEMBUF_* h = nullptr;
      if (Reserve) MemBuf_SetCapacity(&h, kBytes);
      for (int n = 0; n < kBytes; n += chunk) MemBuf_AppendBytes(&h, src.data(), chunk);
      benchmark::DoNotOptimize(MemBuf_Data(&h));
      MemBuf_SetCapacity(&h, -1);
    } else {
      std::vector<uint8_t> v;
      if (Reserve) v.reserve(kBytes);
      for (int n = 0; n < kBytes; n += chunk) v.insert(v.end(), src.begin(), src.end());
      benchmark::DoNotOptimize(v.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(appendBytes<true, true>)->Name("append_reserved/vessa")->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(appendBytes<false, true>)->Name("append_reserved/std_vector")->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(appendBytes<true, false>)->Name("append_exact_growth/vessa")->Arg(16)->Arg(256);
BENCHMARK(appendBytes<false, false>)->Name("append_exact_growth/std_vector")->Arg(16)->Arg(256);

template <bool Ours> void appendByte(benchmark::State& state) {
  for (auto _ : state) {
    if (Ours) {
      MEMBUF_* h = nullptr;
      MemBuf_SetCapacity(&h, kBytes * 3);
      for (int n = 0; n < kBytes; ++n) {
        MemBuf_AppendByte(&h, (uint8_t)n);
        MemBuf_AppendUInt16(&h, (uint16_t)n);
      }
      benchmark::DoNotOptimize(MemBuf_Data(&h));
      MemBuf_SetCapacity(&h, -1);
    } else {
      std::vector<uint8_t> v;
      v.reserve(kBytes * 3);
      for (int n = 0; n < kBytes; ++n) {
        v.push_back((uint8_t)n);
        v.push_back((uint8_t)n);
        v.push_back((uint8_t)(n >> 8));
      }
      benchmark::DoNotOptimize(v.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes * 3);
}
BENCHMARK(appendByte<true>)->Name("append_byte_uint16/vessa");
BENCHMARK(appendByte<false>)->Name("append_byte_uint16/std_vector");

}  // namespace

VESSA_BENCH_MAIN_WARM_HEAPS()
