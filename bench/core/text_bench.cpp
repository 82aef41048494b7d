// The raw text functions against the glibc calls a C programmer would use.
#include "bench_ratio.h"

#include "vessa/core/text.h"

#include <strings.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// Printable text with the searched character and needle only at the very end,
// so every call scans the whole length.
std::string makeText(size_t n) {
  std::mt19937 rng(11);
  std::string s(n, 'a');
  for (char& c : s) c = (char)('a' + rng() % 20);  // never 'x', 'y', 'z'
  if (n >= 4) s.replace(n - 4, 4, "xyzx");
  return s;
}

template <bool Ours> void length(benchmark::State& state) {
  std::string s = makeText((size_t)state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.data());
    size_t n = Ours ? (size_t)CText_Length(s.c_str()) : std::strlen(s.c_str());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(length<true>)->Name("length/vessa")->Arg(1024)->Arg(1 << 20);
BENCHMARK(length<false>)->Name("length/glibc")->Arg(1024)->Arg(1 << 20);

template <bool Ours> void findChar(benchmark::State& state) {
  std::string s = makeText((size_t)state.range(0));
  const int32_t n = (int32_t)s.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.data());
    const char* p = Ours ? CText_FindChar(s.data(), n, 'y') : (const char*)std::memchr(s.data(), 'y', s.size());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(findChar<true>)->Name("find_char/vessa")->Arg(1024)->Arg(1 << 20);
BENCHMARK(findChar<false>)->Name("find_char/glibc")->Arg(1024)->Arg(1 << 20);

// Rare: the needle's first character occurs only at the match. Common: it
// occurs every 20 characters on average, as letters of plain text do.
template <bool Ours, bool Common> void find(benchmark::State& state) {
  std::string s = makeText((size_t)state.range(0));
  const char* needle = Common ? "azx" : "yzx";
  if (Common) s.replace(s.size() - 3, 3, needle);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.data());
    const char* p = Ours ? CText_Find(s.data(), (int32_t)s.size(), needle, 3)
                         : (const char*)memmem(s.data(), s.size(), needle, 3);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(find<true, false>)->Name("find_rare/vessa")->Arg(1024)->Arg(1 << 20);
BENCHMARK(find<false, false>)->Name("find_rare/glibc")->Arg(1024)->Arg(1 << 20);
BENCHMARK(find<true, true>)->Name("find_common/vessa")->Arg(1024)->Arg(1 << 20);
BENCHMARK(find<false, true>)->Name("find_common/glibc")->Arg(1024)->Arg(1 << 20);

template <bool Ours> void compareNoCase(benchmark::State& state) {
  std::string a = makeText((size_t)state.range(0)), b = a;
  for (char& c : b) c = (char)(c - 32);  // the same text upper-cased: equal, scanned to the end
  const int32_t n = (int32_t)a.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    int r = Ours ? CText_CompareNoCase(a.data(), n, b.data(), n) : strncasecmp(a.data(), b.data(), a.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(compareNoCase<true>)->Name("compare_nocase/vessa")->Arg(1024)->Arg(1 << 20);
BENCHMARK(compareNoCase<false>)->Name("compare_nocase/glibc")->Arg(1024)->Arg(1 << 20);

}  // namespace

VESSA_BENCH_MAIN()
