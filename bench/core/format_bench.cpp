// The formatted output and input engines against the C library's snprintf and
// sscanf, on the lines the library and the program really format and read.
#include "bench_ratio.h"

#include "vessa/core/format.h"
#include "vessa/core/scan.h"

#include <cstdio>

namespace {

template <bool Ours> void typicalLine(benchmark::State& state) {
  char buf[256];
  unsigned long long size = 1234567890123ull;
  for (auto _ : state) {
    int n = Ours ? CText_Printf(buf, sizeof buf, "%s %15llu %3s %02d  %04d %s", "queue.label", size, "PDF", 7,
                                2024, "printed")
                 : std::snprintf(buf, sizeof buf, "%s %15llu %3s %02d  %04d %s", "queue.label", size, "PDF", 7,
                                 2024, "printed");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
    ++size;
  }
}
BENCHMARK(typicalLine<true>)->Name("printf_line/vessa");
BENCHMARK(typicalLine<false>)->Name("printf_line/snprintf");

template <bool Ours> void dateLine(benchmark::State& state) {
  char buf[64];
  int day = 0;
  for (auto _ : state) {
    int n = Ours ? CText_Printf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", "Sun", day & 31, "Nov",
                                1994, 8, 49, 37)
                 : std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", "Sun", day & 31, "Nov",
                                 1994, 8, 49, 37);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
    ++day;
  }
}
BENCHMARK(dateLine<true>)->Name("printf_date/vessa");
BENCHMARK(dateLine<false>)->Name("printf_date/snprintf");

template <bool Ours> void fixedPoint(benchmark::State& state) {
  char buf[64];
  double v = 1234.5678;
  for (auto _ : state) {
    int n = Ours ? CText_Printf(buf, sizeof buf, "%.2f %d", v, 42) : std::snprintf(buf, sizeof buf, "%.2f %d", v, 42);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
    v += 0.25;
  }
}
BENCHMARK(fixedPoint<true>)->Name("printf_double/vessa");
BENCHMARK(fixedPoint<false>)->Name("printf_double/snprintf");

template <bool Ours> void dateScan(benchmark::State& state) {
  const char* text = "Sun, 06 Nov 1994 08:49:37 GMT";
  char wday[256], month[256];
  int d, y, h, m, s;
  for (auto _ : state) {
    int n = Ours ? CText_Scanf(text, -1, "%s %d %s %d %d:%d:%d", wday, &d, month, &y, &h, &m, &s)
                 : std::sscanf(text, "%s %d %s %d %d:%d:%d", wday, &d, month, &y, &h, &m, &s);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(dateScan<true>)->Name("scanf_date/vessa");
BENCHMARK(dateScan<false>)->Name("scanf_date/sscanf");

}  // namespace

VESSA_BENCH_MAIN()
