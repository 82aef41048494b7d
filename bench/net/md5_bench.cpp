// MD5 against OpenSSL's MD5 digest on short and long buffers.
#include "bench_ratio.h"
#include "net/random_data.h"

#include "vessa/net/crypto/md5.h"

#include <openssl/evp.h>

#include <vector>

namespace {

template <bool Ours> void md5(benchmark::State& state) {
  const std::vector<uint8_t> buf = randomData((size_t)state.range(0), 2);
  uint8_t digest[16];
  for (auto _ : state) {
    if (Ours) {
      Md5_Compute(buf.data(), (int32_t)buf.size(), digest);
    } else {
      unsigned int n = 0;
      EVP_Digest(buf.data(), buf.size(), digest, &n, EVP_md5(), nullptr);
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(md5<true>)->Name("md5/vessa")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(md5<false>)->Name("md5/openssl")->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace

VESSA_BENCH_MAIN()
