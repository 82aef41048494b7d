// CRC-32 against zlib's crc32 on short, page-sized and long buffers, and the
// table form on its own (what runs where the processor lacks carry-less multiply).
#include "bench_ratio.h"
#include "net/random_data.h"

#include "vessa/net/crypto/crc32.h"
#include "vessa/net/crypto/crc32_internal.h"

#include <zlib.h>

#include <vector>

namespace {

enum Side { kOurs, kTable, kZlib };

template <Side S> void crc(benchmark::State& state) {
  const std::vector<uint8_t> buf = randomData((size_t)state.range(0), 1);
  for (auto _ : state) {
    uint32_t c;
    if (S == kOurs) c = Crc32_Compute(buf.data(), (int32_t)buf.size());
    else if (S == kTable) c = Crc32_TableUpdate(0xFFFFFFFFu, buf.data(), buf.size()) ^ 0xFFFFFFFFu;
    else c = (uint32_t)crc32(0, buf.data(), (uInt)buf.size());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(crc<kOurs>)->Name("crc32/vessa")->Arg(64)->Arg(4096)->Arg(16 << 20);
BENCHMARK(crc<kZlib>)->Name("crc32/zlib")->Arg(64)->Arg(4096)->Arg(16 << 20);
BENCHMARK(crc<kTable>)->Name("crc32_table_form/vessa")->Arg(64)->Arg(4096)->Arg(16 << 20);
BENCHMARK(crc<kZlib>)->Name("crc32_table_form/zlib")->Arg(64)->Arg(4096)->Arg(16 << 20);

}  // namespace

VESSA_BENCH_MAIN()
