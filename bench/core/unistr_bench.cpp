// The text handles against what a user would otherwise reach for: std::u16string
// and std::string, memmem-class search, iconv, std::to_chars, strtol/strtod.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"

#include "vessa/core/ansistr.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"

#include <iconv.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

const bool g_env = [] {
  setenv("VESSA_ACP", "1252", 1);
  return true;
}();

std::u16string sampleWide(size_t n) {
  std::u16string s;
  const char16_t* words[] = {u"label ", u"printer ", u"queue ", u"\uAC00\uB098 ", u"caf\u00E9 ", u"size "};
  for (size_t i = 0; s.size() < n; ++i) s += words[(i * 7) % 6];
  s.resize(n);
  return s;
}
std::string sampleUtf8(size_t n) {
  std::string s;
  const char* words[] = {"label ", "printer ", "queue ", "\xEA\xB0\x80\xEB\x82\x98 ", "caf\xC3\xA9 ", "size "};
  for (size_t i = 0; s.size() < n; ++i) s += words[(i * 7) % 6];
  s.resize(n - n % 8);  // stays on a character boundary for these words
  return s;
}

// --- appends ---------------------------------------------------------------

void appendWords_vessa(benchmark::State& st) {
  for (auto _ : st) {
    UNISTR_* h = nullptr;
    for (int i = 0; i < 1000; ++i) UniStr_AppendWide(&h, u"word ", 5);
    benchmark::DoNotOptimize(h);
    UniStr_Release(&h);
  }
}
void appendWords_std(benchmark::State& st) {
  for (auto _ : st) {
    std::u16string s;
    for (int i = 0; i < 1000; ++i) s.append(u"word ", 5);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(appendWords_vessa)->Name("Append1000/vessa");
BENCHMARK(appendWords_std)->Name("Append1000/std");

void appendReserved_vessa(benchmark::State& st) {
  for (auto _ : st) {
    UNISTR_* h = nullptr;
    UniStr_SetCapacity(&h, 5001);
    for (int i = 0; i < 1000; ++i) UniStr_AppendWide(&h, u"word ", 5);
    benchmark::DoNotOptimize(h);
    UniStr_Release(&h);
  }
}
void appendReserved_std(benchmark::State& st) {
  for (auto _ : st) {
    std::u16string s;
    s.reserve(5000);
    for (int i = 0; i < 1000; ++i) s.append(u"word ", 5);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(appendReserved_vessa)->Name("Append1000Reserved/vessa");
BENCHMARK(appendReserved_std)->Name("Append1000Reserved/std");

// --- search ------------------------------------------------------------------

void find_vessa(benchmark::State& st) {
  std::u16string text = sampleWide(64 * 1024) + u"needle!";
  UNISTR_* h;
  UniStr_InitWide(&h, text.data(), (int32_t)text.size());
  for (auto _ : st) benchmark::DoNotOptimize(UniStr_FindText(&h, u"needle!", 7));
  UniStr_Release(&h);
}
void find_std(benchmark::State& st) {
  std::u16string text = sampleWide(64 * 1024) + u"needle!";
  for (auto _ : st) benchmark::DoNotOptimize(std::u16string_view(text).find(u"needle!"));
}
void find_memmem(benchmark::State& st) {
  std::u16string text = sampleWide(64 * 1024) + u"needle!";
  const char16_t* needle = u"needle!";
  for (auto _ : st) {
    // Byte search may match at an odd offset; keep searching from there.
    const char* p = reinterpret_cast<const char*>(text.data());
    size_t left = text.size() * 2;
    const void* hit;
    while ((hit = memmem(p, left, needle, 14)) && ((const char*)hit - (const char*)text.data()) % 2) {
      left -= (const char*)hit + 1 - p;
      p = (const char*)hit + 1;
    }
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(find_vessa)->Name("Find64K/vessa");
BENCHMARK(find_std)->Name("Find64K/std");
BENCHMARK(find_memmem)->Name("Find64K/memmem");

void findNoCase_vessa(benchmark::State& st) {
  std::u16string text = sampleWide(64 * 1024) + u"NEEDLE!";
  UNISTR_* h;
  UniStr_InitWide(&h, text.data(), (int32_t)text.size());
  for (auto _ : st) benchmark::DoNotOptimize(UniStr_FindTextNoCase(&h, u"needle!", 7));
  UniStr_Release(&h);
}
void findNoCase_std(benchmark::State& st) {
  std::u16string text = sampleWide(64 * 1024) + u"NEEDLE!";
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  std::u16string_view needle = u"needle!";
  for (auto _ : st) {
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                          [&](char16_t a, char16_t b) { return fold(a) == fold(b); });
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(findNoCase_vessa)->Name("FindNoCase64K/vessa");
BENCHMARK(findNoCase_std)->Name("FindNoCase64K/std");

// --- conversions -------------------------------------------------------------

template <typename Out>
size_t viaIconv(iconv_t cd, const char* in, size_t inBytes, std::vector<Out>& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  char* dst = reinterpret_cast<char*>(out.data());
  size_t dstLeft = out.size() * sizeof(Out);
  iconv(cd, &src, &inBytes, &dst, &dstLeft);
  return out.size() * sizeof(Out) - dstLeft;
}

void utf8ToUni_vessa(benchmark::State& st) {
  std::string text = sampleUtf8(16 * 1024);
  for (auto _ : st) {
    UNISTR_* h;
    UniStr_InitUtf8(&h, text.data(), (int32_t)text.size());
    benchmark::DoNotOptimize(h);
    UniStr_Release(&h);
  }
}
void utf8ToUni_iconv(benchmark::State& st) {
  std::string text = sampleUtf8(16 * 1024);
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : st) {
    std::vector<char16_t> out(text.size() + 2);
    benchmark::DoNotOptimize(viaIconv(cd, text.data(), text.size(), out));
  }
  iconv_close(cd);
}
BENCHMARK(utf8ToUni_vessa)->Name("UniStrFromUtf8_16K/vessa");
BENCHMARK(utf8ToUni_iconv)->Name("UniStrFromUtf8_16K/iconv");

void wideToUtf8_vessa(benchmark::State& st) {
  std::u16string text = sampleWide(16 * 1024);
  for (auto _ : st) {
    UTF8STR_* h;
    Utf8Str_InitWide(&h, text.data(), (int32_t)text.size());
    benchmark::DoNotOptimize(h);
    Utf8Str_Release(&h);
  }
}
void wideToUtf8_iconv(benchmark::State& st) {
  std::u16string text = sampleWide(16 * 1024);
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  for (auto _ : st) {
    std::vector<char> out(text.size() * 3 + 2);
    benchmark::DoNotOptimize(viaIconv(cd, reinterpret_cast<const char*>(text.data()), text.size() * 2, out));
  }
  iconv_close(cd);
}
BENCHMARK(wideToUtf8_vessa)->Name("Utf8StrFromWide_16K/vessa");
BENCHMARK(wideToUtf8_iconv)->Name("Utf8StrFromWide_16K/iconv");

std::string sample949() {
  std::string s;
  while (s.size() < 16 * 1024) s += "label \xB0\xA1\xB3\xAA size ";
  return s;
}
void ansi949ToUni_vessa(benchmark::State& st) {
  std::string text = sample949();
  ANSISTR_* a;
  AnsiStr_InitMb(&a, text.data(), (int32_t)text.size(), 949);
  for (auto _ : st) {
    UNISTR_* h;
    UniStr_InitAnsiStr(&h, &a);
    benchmark::DoNotOptimize(h);
    UniStr_Release(&h);
  }
  AnsiStr_Release(&a);
}
void ansi949ToUni_iconv(benchmark::State& st) {
  std::string text = sample949();
  iconv_t cd = iconv_open("UTF-16LE", "CP949");
  for (auto _ : st) {
    std::vector<char16_t> out(text.size() + 2);
    benchmark::DoNotOptimize(viaIconv(cd, text.data(), text.size(), out));
  }
  iconv_close(cd);
}
BENCHMARK(ansi949ToUni_vessa)->Name("UniStrFromAnsi949_16K/vessa");
BENCHMARK(ansi949ToUni_iconv)->Name("UniStrFromAnsi949_16K/iconv");

// --- numbers -----------------------------------------------------------------

void initInt32_vessa(benchmark::State& st) {
  int32_t v = -123456789;
  for (auto _ : st) {
    UNISTR_* h;
    UniStr_InitInt32(&h, v++);
    benchmark::DoNotOptimize(h);
    UniStr_Release(&h);
  }
}
void initInt32_tochars(benchmark::State& st) {
  int32_t v = -123456789;
  for (auto _ : st) {
    char buf[12];
    auto r = std::to_chars(buf, buf + sizeof buf, v++);
    std::u16string s(buf, r.ptr);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(initInt32_vessa)->Name("InitInt32/vessa");
BENCHMARK(initInt32_tochars)->Name("InitInt32/to_chars");

void initDouble_vessa(benchmark::State& st) {
  double v = 1234.5678;
  for (auto _ : st) {
    UNISTR_* h;
    UniStr_InitDouble(&h, v);
    v += 0.25;
    benchmark::DoNotOptimize(h);
    UniStr_Release(&h);
  }
}
void initDouble_tochars(benchmark::State& st) {
  double v = 1234.5678;
  for (auto _ : st) {
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 5);
    v += 0.25;
    std::u16string s(buf, r.ptr);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(initDouble_vessa)->Name("InitDouble/vessa");
BENCHMARK(initDouble_tochars)->Name("InitDouble/to_chars");

void toInt32_vessa(benchmark::State& st) {
  UNISTR_* h;
  UniStr_InitWide(&h, u"  -123456789", -1);
  for (auto _ : st) benchmark::DoNotOptimize(UniStr_ToInt32(&h));
  UniStr_Release(&h);
}
void toInt32_strtol(benchmark::State& st) {
  std::u16string w = u"  -123456789";
  for (auto _ : st) {
    char buf[32];
    for (size_t i = 0; i <= w.size(); ++i) buf[i] = (char)w.c_str()[i];
    benchmark::DoNotOptimize(std::strtol(buf, nullptr, 10));
  }
}
BENCHMARK(toInt32_vessa)->Name("ToInt32/vessa");
BENCHMARK(toInt32_strtol)->Name("ToInt32/strtol");

void toDouble_vessa(benchmark::State& st) {
  UNISTR_* h;
  UniStr_InitWide(&h, u"  -12345.6789", -1);
  for (auto _ : st) benchmark::DoNotOptimize(UniStr_ToDouble(&h));
  UniStr_Release(&h);
}
void toDouble_strtod(benchmark::State& st) {
  std::u16string w = u"  -12345.6789";
  for (auto _ : st) {
    char buf[32];
    for (size_t i = 0; i <= w.size(); ++i) buf[i] = (char)w.c_str()[i];
    benchmark::DoNotOptimize(std::strtod(buf, nullptr));
  }
}
BENCHMARK(toDouble_vessa)->Name("ToDouble/vessa");
BENCHMARK(toDouble_strtod)->Name("ToDouble/strtod");

// --- replace and split -------------------------------------------------------

void replace_vessa(benchmark::State& st) {
  std::u16string text = sampleWide(16 * 1024);
  UNISTR_* src;
  UniStr_InitWide(&src, text.data(), (int32_t)text.size());
  for (auto _ : st) {
    UNISTR_* h;
    UniStr_InitCopy(&h, &src);
    benchmark::DoNotOptimize(UniStr_ReplaceText(&h, u"queue", u"list", 1));
    UniStr_Release(&h);
  }
  UniStr_Release(&src);
}
void replace_std(benchmark::State& st) {
  std::u16string text = sampleWide(16 * 1024);
  for (auto _ : st) {
    std::u16string out;
    out.reserve(text.size());
    size_t q = 0, f;
    while ((f = text.find(u"queue", q)) != std::u16string::npos) {
      out.append(text, q, f - q);
      out.append(u"list");
      q = f + 5;
    }
    out.append(text, q, std::u16string::npos);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(replace_vessa)->Name("Replace16K/vessa");
BENCHMARK(replace_std)->Name("Replace16K/std");

void* newSlot() { return new UNISTR_*(nullptr); }
void freeSlot(void* e) {
  UniStr_Release(static_cast<UNISTR_**>(e));
  delete static_cast<UNISTR_**>(e);
}
void split_vessa(benchmark::State& st) {
  std::u16string text = sampleWide(16 * 1024);
  for (auto _ : st) {
    ARRAY_ a;
    Array_Init(&a, newSlot, freeSlot);
    benchmark::DoNotOptimize(UniStr_SplitText(text.data(), (int32_t)text.size(), u" ", nullptr, &a, 0));
    Array_Destroy(&a);
  }
}
void split_std(benchmark::State& st) {
  std::u16string text = sampleWide(16 * 1024);
  for (auto _ : st) {
    std::vector<std::u16string> parts;
    size_t q = 0, f;
    while ((f = text.find(u' ', q)) != std::u16string::npos) {
      parts.emplace_back(text, q, f - q);
      q = f + 1;
    }
    parts.emplace_back(text, q, std::u16string::npos);
    benchmark::DoNotOptimize(parts.data());
  }
}
BENCHMARK(split_vessa)->Name("Split16K/vessa");
BENCHMARK(split_std)->Name("Split16K/std");

// --- UTF-8 characters --------------------------------------------------------

void charCount_vessa(benchmark::State& st) {
  std::string text = sampleUtf8(64 * 1024);
  UTF8STR_* h;
  Utf8Str_InitUtf8(&h, text.data(), (int32_t)text.size());
  for (auto _ : st) benchmark::DoNotOptimize(Utf8Str_CharCount(&h));
  Utf8Str_Release(&h);
}
void charCount_loop(benchmark::State& st) {
  std::string text = sampleUtf8(64 * 1024);
  for (auto _ : st) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(charCount_vessa)->Name("Utf8CharCount64K/vessa");
BENCHMARK(charCount_loop)->Name("Utf8CharCount64K/loop");

}  // namespace

VESSA_BENCH_MAIN_WARM_HEAPS()
