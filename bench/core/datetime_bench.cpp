// Date formatting and RFC 1123 parsing against strftime and strptime.
#include "bench_ratio.h"

#include "vessa/core/datetime.h"
#include "vessa/core/utf8str.h"

#include <ctime>

namespace {

const DATETIME_ kValue = DateTime_Pack(2024, 1, 31, 3, 14, 25, 30, 42);

void formatOurs(benchmark::State& state) {
  UTF8STR_* out = nullptr;
  for (auto _ : state) {
    DateTime_Format(kValue, "yyyy-mm-dd hh:nn:ss", -1, &out);
    benchmark::DoNotOptimize(Utf8Str_CStr(&out));
  }
  Utf8Str_Release(&out);
}
BENCHMARK(formatOurs)->Name("format/vessa");

void formatStrftime(benchmark::State& state) {
  struct tm tm {};
  tm.tm_year = 124, tm.tm_mon = 0, tm.tm_mday = 31, tm.tm_hour = 14, tm.tm_min = 25, tm.tm_sec = 30;
  char buf[64];
  for (auto _ : state) {
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(formatStrftime)->Name("format/strftime");

void formatNamesOurs(benchmark::State& state) {
  UTF8STR_* out = nullptr;
  for (auto _ : state) {
    DateTime_FormatRfc1123(kValue, &out);
    benchmark::DoNotOptimize(Utf8Str_CStr(&out));
  }
  Utf8Str_Release(&out);
}
BENCHMARK(formatNamesOurs)->Name("rfc1123_format/vessa");

void formatNamesStrftime(benchmark::State& state) {
  struct tm tm {};
  tm.tm_year = 124, tm.tm_mon = 0, tm.tm_mday = 31, tm.tm_wday = 3, tm.tm_hour = 14, tm.tm_min = 25;
  char buf[64];
  for (auto _ : state) {
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(formatNamesStrftime)->Name("rfc1123_format/strftime");

const char* kText = "Wed, 31 Jan 2024 14:25:30 GMT";

void parseOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DateTime_ParseRfc1123(kText, -1));
}
BENCHMARK(parseOurs)->Name("rfc1123_parse/vessa");

void parseStrptime(benchmark::State& state) {
  for (auto _ : state) {
    struct tm tm {};
    benchmark::DoNotOptimize(strptime(kText, "%a, %d %b %Y %H:%M:%S GMT", &tm));
    benchmark::DoNotOptimize(tm);
  }
}
BENCHMARK(parseStrptime)->Name("rfc1123_parse/strptime");

}  // namespace

VESSA_BENCH_MAIN()
