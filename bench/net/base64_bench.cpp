// Base64 encoding and decoding against OpenSSL's block coder (one line, no
// breaks, as EVP_EncodeBlock writes).
#include "bench_ratio.h"
#include "net/random_data.h"

#include "vessa/net/crypto/base64.h"

#include <openssl/evp.h>

#include <vector>

namespace {

template <bool Ours> void encode(benchmark::State& state) {
  const std::vector<uint8_t> buf = randomData((size_t)state.range(0), 3);
  std::vector<char> out(buf.size() / 3 * 4 + 8);
  for (auto _ : state) {
    int n = Ours ? Base64_Encode(buf.data(), (int32_t)buf.size(), out.data(), (int32_t)out.size(), 0)
                 : EVP_EncodeBlock((unsigned char*)out.data(), buf.data(), (int)buf.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(encode<true>)->Name("encode/vessa")->Arg(64)->Arg(1 << 20);
BENCHMARK(encode<false>)->Name("encode/openssl")->Arg(64)->Arg(1 << 20);

template <bool Ours> void decode(benchmark::State& state) {
  const std::vector<uint8_t> buf = randomData((size_t)state.range(0), 3);
  std::vector<char> text(buf.size() / 3 * 4 + 8);
  int len = EVP_EncodeBlock((unsigned char*)text.data(), buf.data(), (int)buf.size());
  std::vector<uint8_t> out(buf.size() + 8);
  for (auto _ : state) {
    int n = Ours ? Base64_Decode(text.data(), len, out.data(), (int32_t)out.size())
                 : EVP_DecodeBlock(out.data(), (const unsigned char*)text.data(), len);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(decode<true>)->Name("decode/vessa")->Arg(64)->Arg(1 << 20);
BENCHMARK(decode<false>)->Name("decode/openssl")->Arg(64)->Arg(1 << 20);

}  // namespace

VESSA_BENCH_MAIN()
