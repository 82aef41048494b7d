// Number parsing and formatting against the C library and <charconv>.
#include "bench_ratio.h"

#include "vessa/core/number.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBatch = 256;

template <typename Gen> std::vector<std::string> texts(Gen gen) {
  std::vector<std::string> v;
  for (int i = 0; i < kBatch; ++i) v.push_back(gen(i));
  return v;
}

std::mt19937_64 g_rng(5);

const std::vector<std::string>& int32Texts() {
  static auto v = texts([](int) { return std::to_string((int32_t)g_rng()); });
  return v;
}
const std::vector<std::string>& int64Texts() {
  static auto v = texts([](int) { return std::to_string((int64_t)g_rng()); });
  return v;
}
const std::vector<std::string>& doubleTexts() {
  static auto v = texts([](int) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", (double)(int64_t)(g_rng() % 20000000) / 1000.0 - 10000.0);
    return std::string(buf);
  });
  return v;
}

enum Side { kVessa, kLibc, kCharconv };

template <Side S> void toInt32(benchmark::State& state) {
  const auto& v = int32Texts();
  for (auto _ : state) {
    int64_t sum = 0;
    for (const std::string& s : v) {
      if (S == kVessa) sum += CText_ToInt32(s.c_str(), (int32_t)s.size(), nullptr);
      if (S == kLibc) sum += std::strtol(s.c_str(), nullptr, 10);
      if (S == kCharconv) {
        int32_t x = 0;
        std::from_chars(s.data(), s.data() + s.size(), x);
        sum += x;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(toInt32<kVessa>)->Name("to_int32/vessa");
BENCHMARK(toInt32<kLibc>)->Name("to_int32/strtol");
BENCHMARK(toInt32<kCharconv>)->Name("to_int32/from_chars");

template <Side S> void toInt64(benchmark::State& state) {
  const auto& v = int64Texts();
  for (auto _ : state) {
    int64_t sum = 0;
    for (const std::string& s : v) {
      if (S == kVessa) sum += CText_ToInt64(s.c_str(), (int32_t)s.size(), nullptr);
      if (S == kLibc) sum += std::strtoll(s.c_str(), nullptr, 10);
      if (S == kCharconv) {
        int64_t x = 0;
        std::from_chars(s.data(), s.data() + s.size(), x);
        sum += x;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(toInt64<kVessa>)->Name("to_int64/vessa");
BENCHMARK(toInt64<kLibc>)->Name("to_int64/strtoll");
BENCHMARK(toInt64<kCharconv>)->Name("to_int64/from_chars");

template <Side S> void toDouble(benchmark::State& state) {
  const auto& v = doubleTexts();
  for (auto _ : state) {
    double sum = 0;
    for (const std::string& s : v) {
      if (S == kVessa) sum += CText_ToDouble(s.c_str(), (int32_t)s.size(), nullptr);
      if (S == kLibc) sum += std::strtod(s.c_str(), nullptr);
      if (S == kCharconv) {
        double x = 0;
        std::from_chars(s.data(), s.data() + s.size(), x);
        sum += x;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(toDouble<kVessa>)->Name("to_double/vessa");
BENCHMARK(toDouble<kLibc>)->Name("to_double/strtod");
BENCHMARK(toDouble<kCharconv>)->Name("to_double/from_chars");

template <typename V> const std::vector<V>& values() {
  static std::vector<V> v = [] {
    std::vector<V> r;
    for (int i = 0; i < kBatch; ++i) r.push_back((V)g_rng() >> (g_rng() % (sizeof(V) * 8)));
    return r;
  }();
  return v;
}

template <Side S> void fromInt32(benchmark::State& state) {
  const auto& v = values<int32_t>();
  char buf[32];
  for (auto _ : state) {
    for (int32_t x : v) {
      if (S == kVessa) CText_FromInt32(x, buf, sizeof buf, 0);
      if (S == kLibc) std::snprintf(buf, sizeof buf, "%d", x);
      if (S == kCharconv) *std::to_chars(buf, buf + sizeof buf - 1, x).ptr = 0;
      benchmark::DoNotOptimize(buf);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(fromInt32<kVessa>)->Name("from_int32/vessa");
BENCHMARK(fromInt32<kLibc>)->Name("from_int32/snprintf");
BENCHMARK(fromInt32<kCharconv>)->Name("from_int32/to_chars");

template <Side S> void fromUInt64(benchmark::State& state) {
  const auto& v = values<uint64_t>();
  char buf[32];
  for (auto _ : state) {
    for (uint64_t x : v) {
      if (S == kVessa) CText_FromUInt64(x, buf, sizeof buf, 0);
      if (S == kLibc) std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)x);
      if (S == kCharconv) *std::to_chars(buf, buf + sizeof buf - 1, x).ptr = 0;
      benchmark::DoNotOptimize(buf);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(fromUInt64<kVessa>)->Name("from_uint64/vessa");
BENCHMARK(fromUInt64<kLibc>)->Name("from_uint64/snprintf");
BENCHMARK(fromUInt64<kCharconv>)->Name("from_uint64/to_chars");

template <Side S> void fromDouble(benchmark::State& state) {
  static std::vector<double> v = [] {
    std::vector<double> r;
    for (int i = 0; i < kBatch; ++i) r.push_back((double)(int64_t)(g_rng() % 2000000000) / 997.0 - 1e6);
    return r;
  }();
  char buf[64];
  for (auto _ : state) {
    for (double x : v) {
      if (S == kVessa) CText_FromDouble(x, buf, sizeof buf, 2, 0);
      if (S == kLibc) std::snprintf(buf, sizeof buf, "%.2f", x);
      if (S == kCharconv) *std::to_chars(buf, buf + sizeof buf - 1, x, std::chars_format::fixed, 2).ptr = 0;
      benchmark::DoNotOptimize(buf);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(fromDouble<kVessa>)->Name("format_double/vessa");
BENCHMARK(fromDouble<kLibc>)->Name("format_double/snprintf");
BENCHMARK(fromDouble<kCharconv>)->Name("format_double/to_chars");

}  // namespace

VESSA_BENCH_MAIN()
