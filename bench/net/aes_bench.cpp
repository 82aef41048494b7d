// AES-128 CBC encryption and decryption and CTR against OpenSSL's EVP ciphers
// on the same buffers, with the AES instructions (once Aes_HasAesNi has found
// them) and on the table-driven path. Each of our calls expands its key, as
// the interface demands; OpenSSL's context is set up once outside the loop.
//
// Every call takes the table-driven path until Aes_HasAesNi has probed the
// processor, so the software cases are registered, and run, first; under
// VESSA_CPU_DISABLE=aes every case runs on that path.
#include "bench_ratio.h"
#include "net/random_data.h"

#include "vessa/net/crypto/aes.h"
#include "vessa/net/crypto/aes_internal.h"

#include <openssl/evp.h>

#include <vector>

namespace {

enum Mode { kCbcEncrypt, kCbcDecrypt, kCtr };

template <Mode M> void ours(benchmark::State& state) {
  const size_t n = (size_t)state.range(0);
  const std::vector<uint8_t> in = randomData(n, 6), key = randomData(16, 7), iv = randomData(16, 8);
  std::vector<uint8_t> out(n);
  for (auto _ : state) {
    int32_t ok = M == kCbcEncrypt ? Aes_CbcEncrypt(in.data(), out.data(), (int32_t)n, key.data(), 16, iv.data())
                 : M == kCbcDecrypt ? Aes_CbcDecrypt(in.data(), out.data(), (int32_t)n, key.data(), 16, iv.data())
                                    : Aes_Ctr(in.data(), out.data(), (int32_t)n, key.data(), 16, nullptr, 0);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)n);
}

template <Mode M> void openssl(benchmark::State& state) {
  const size_t n = (size_t)state.range(0);
  const std::vector<uint8_t> in = randomData(n, 6), key = randomData(16, 7), iv = randomData(16, 8);
  std::vector<uint8_t> out(n + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = M == kCtr ? EVP_aes_128_ctr() : EVP_aes_128_cbc();
  for (auto _ : state) {
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), M == kCbcDecrypt ? 0 : 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0;
    EVP_CipherUpdate(ctx, out.data(), &len, in.data(), (int)n);
    benchmark::DoNotOptimize(len);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * (int64_t)n);
}

template <Mode M> void ni(benchmark::State& s) {
  Aes_HasAesNi();
  ours<M>(s);
}

template <Mode M> void soft(benchmark::State& s) {
  if (vessa::aes::flag() == 1) {
    s.SkipWithError("the processor was probed before this case: it would time the AES instructions");
    return;
  }
  ours<M>(s);
}

BENCHMARK(soft<kCbcEncrypt>)->Name("software_cbc_encrypt/vessa")->Arg(1 << 20);
BENCHMARK(openssl<kCbcEncrypt>)->Name("software_cbc_encrypt/openssl")->Arg(1 << 20);
BENCHMARK(soft<kCbcDecrypt>)->Name("software_cbc_decrypt/vessa")->Arg(1 << 20);
BENCHMARK(openssl<kCbcDecrypt>)->Name("software_cbc_decrypt/openssl")->Arg(1 << 20);
BENCHMARK(soft<kCtr>)->Name("software_ctr/vessa")->Arg(1 << 20);
BENCHMARK(openssl<kCtr>)->Name("software_ctr/openssl")->Arg(1 << 20);
BENCHMARK(ni<kCbcEncrypt>)->Name("cbc_encrypt/vessa")->Arg(1024)->Arg(1 << 20);
BENCHMARK(openssl<kCbcEncrypt>)->Name("cbc_encrypt/openssl")->Arg(1024)->Arg(1 << 20);
BENCHMARK(ni<kCbcDecrypt>)->Name("cbc_decrypt/vessa")->Arg(1024)->Arg(1 << 20);
BENCHMARK(openssl<kCbcDecrypt>)->Name("cbc_decrypt/openssl")->Arg(1024)->Arg(1 << 20);
BENCHMARK(ni<kCtr>)->Name("ctr/vessa")->Arg(1024)->Arg(1 << 20);
BENCHMARK(openssl<kCtr>)->Name("ctr/openssl")->Arg(1024)->Arg(1 << 20);

}  // namespace

VESSA_BENCH_MAIN()
