// The buffered file stream's small reads and writes against stdio's fread and
// fwrite on the same file.
#include "bench_ratio.h"

#include "vessa/core/stream.h"

#include "platform/file.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int kTotal = 4 << 20;

std::string tempPath() {
  const char* t = getenv("TMPDIR");
  return std::string(t ? t : "/tmp") + "/vessa_stream_bench_" + std::to_string(getpid()) + ".bin";
}
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

template <bool Ours> void smallWrites(benchmark::State& state) {
  const int piece = (int)state.range(0);
  std::string path = tempPath();
  std::string data((size_t)piece, 'x');
  for (auto _ : state) {
    if (Ours) {
      FILE_STREAM_ f;
      FileStream_Init(&f.stream);
      FileStream_Open(&f.stream, widen(path).c_str(), "w");
      for (int done = 0; done < kTotal; done += piece) FileStream_Write(&f.stream, data.data(), piece);
      f.stream.procs.close(&f.stream);
    } else {
      FILE* f = std::fopen(path.c_str(), "wb");
      for (int done = 0; done < kTotal; done += piece) std::fwrite(data.data(), 1, (size_t)piece, f);
      std::fclose(f);
    }
  }
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * (int64_t)kTotal);
}
BENCHMARK(smallWrites<true>)->Name("small_writes/vessa")->Arg(16)->Arg(100);
BENCHMARK(smallWrites<false>)->Name("small_writes/fwrite")->Arg(16)->Arg(100);

template <bool Ours> void smallReads(benchmark::State& state) {
  const int piece = (int)state.range(0);
  std::string path = tempPath();
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::string block(1 << 20, 'y');
    for (int k = 0; k < kTotal >> 20; ++k) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  char buf[4096];
  int64_t sum = 0;
  for (auto _ : state) {
    if (Ours) {
      FILE_STREAM_ f;
      FileStream_Init(&f.stream);
      FileStream_Open(&f.stream, widen(path).c_str(), "r");
      while (FileStream_Read(&f.stream, buf, piece) > 0) sum += buf[0];
      f.stream.procs.close(&f.stream);
    } else {
      FILE* f = std::fopen(path.c_str(), "rb");
      while (std::fread(buf, 1, (size_t)piece, f) > 0) sum += buf[0];
      std::fclose(f);
    }
  }
  benchmark::DoNotOptimize(sum);
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * (int64_t)kTotal);
}
BENCHMARK(smallReads<true>)->Name("small_reads/vessa")->Arg(16)->Arg(100);
BENCHMARK(smallReads<false>)->Name("small_reads/fread")->Arg(16)->Arg(100);

}  // namespace

VESSA_BENCH_MAIN()
