// Percent-encoding and decoding of 1 MiB against libcurl's escape and unescape,
// on text with a realistic share of bytes to escape, and on raw binary.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"
#include "net/random_data.h"

#include "vessa/core/utf8str.h"
#include "vessa/net/url.h"

#include <curl/curl.h>

#include <random>
#include <string>

namespace {

constexpr size_t kSize = 1 << 20;

// Form text: mostly letters, some spaces and punctuation, a few UTF-8 pairs.
std::string formText() {
  std::mt19937 rng(4);
  const char pool[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789       -._~&=/?:,;\xC3\xA9";
  std::string s(kSize, 'a');
  for (char& c : s) c = pool[rng() % (sizeof pool - 1)];
  return s;
}
std::string binary() { return randomData<std::string>(kSize, 5); }

struct Curl {
  CURL* h = curl_easy_init();
  ~Curl() { curl_easy_cleanup(h); }
};

// Level 2 copies exactly the unreserved bytes, as curl's escape does.
template <bool Ours, bool Binary> void encode(benchmark::State& state) {
  const std::string in = Binary ? binary() : formText();
  Curl curl;
  for (auto _ : state) {
    if (Ours) {
      UTF8STR_* out = nullptr;
      Url_Encode(in.data(), (int32_t)in.size(), &out, 2);
      benchmark::DoNotOptimize(out);
      Utf8Str_Release(&out);
    } else {
      char* out = curl_easy_escape(curl.h, in.data(), (int)in.size());
      benchmark::DoNotOptimize(out);
      curl_free(out);
    }
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kSize);
}
BENCHMARK(encode<true, false>)->Name("encode_text/vessa");
BENCHMARK(encode<false, false>)->Name("encode_text/curl");
BENCHMARK(encode<true, true>)->Name("encode_binary/vessa");
BENCHMARK(encode<false, true>)->Name("encode_binary/curl");

template <bool Ours, bool Binary> void decode(benchmark::State& state) {
  const std::string raw = Binary ? binary() : formText();
  Curl curl;
  char* escaped = curl_easy_escape(curl.h, raw.data(), (int)raw.size());
  const std::string in = escaped;
  curl_free(escaped);
  for (auto _ : state) {
    if (Ours) {
      UTF8STR_* out = nullptr;
      Url_Decode(in.data(), (int32_t)in.size(), &out);
      benchmark::DoNotOptimize(out);
      Utf8Str_Release(&out);
    } else {
      int n = 0;
      char* out = curl_easy_unescape(curl.h, in.data(), (int)in.size(), &n);
      benchmark::DoNotOptimize(out);
      curl_free(out);
    }
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}
BENCHMARK(decode<true, false>)->Name("decode_text/vessa");
BENCHMARK(decode<false, false>)->Name("decode_text/curl");
BENCHMARK(decode<true, true>)->Name("decode_binary/vessa");
BENCHMARK(decode<false, true>)->Name("decode_binary/curl");

}  // namespace

VESSA_BENCH_MAIN_WARM_HEAPS()
