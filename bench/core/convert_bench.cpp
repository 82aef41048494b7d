// Text conversions against glibc iconv, the converter a Linux program would
// otherwise call: UTF-8 <-> UTF-16 on four kinds of text, and the 949 and 1252
// code pages. Each side converts the same text into a buffer that fits.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"
#include "vessa/core/convert.h"

#include <iconv.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string repeatTo(const std::string& piece, size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += piece;
  return s;
}

const size_t kSize = 16 * 1024;

const std::string& utf8Text(int kind) {
  static const std::string texts[] = {
      // ASCII-heavy: the settings, paths and protocol text the library moves most.
      repeatTo("Label 0042 printed on Printer-3 at 2024-05-01 12:30:15; copies=2, size 100.0 x 50.0 mm\r\n",
               kSize),
      // Latin: accented letters among ASCII.
      repeatTo("Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e, na\xC3\xAFve fa\xC3\xA7" "ade, "
               "Stra\xC3\x9F" "e \xC3\xBC" "ber M\xC3\xBCnchen. ",
               kSize),
      // Korean: Hangul with spaces and punctuation.
      repeatTo("\xEB\x9D\xBC\xEB\xB2\xA8 \xEC\xB6\x9C\xEB\xA0\xA5\xEC\x9D\x84 \xEC\x8B\x9C\xEC\x9E\x91"
               "\xED\x95\xA9\xEB\x8B\x88\xEB\x8B\xA4. \xED\x94\x84\xEB\xA6\xB0\xED\x84\xB0\xEB\xA5\xBC "
               "\xEC\x84\xA0\xED\x83\x9D\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94. ",
               kSize),
      // Mixed: Korean names in ASCII records.
      repeatTo("C:\\Stikora\\queue\\\xEB\xAC\xB8\xEC\x84\x9C_0042.label \xED\x8E\x98\xEC\x9D\xB4\xEC\xA7\x80 "
               "3, 100.0 x 50.0, \xEB\xB3\xB5\xEC\x82\xAC 2\r\n",
               kSize),
  };
  return texts[kind];
}

const char* kKinds[] = {"ascii", "latin", "korean", "mixed"};

struct Iconv {
  iconv_t cd;
  Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Iconv() { iconv_close(cd); }
  size_t run(const void* in, size_t inBytes, void* out, size_t outBytes) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = static_cast<char*>(const_cast<void*>(in));
    char* op = static_cast<char*>(out);
    size_t il = inBytes, ol = outBytes;
    iconv(cd, &ip, &il, &op, &ol);
    return outBytes - ol;
  }
};

std::u16string wideOf(const std::string& utf8) {
  std::u16string w(utf8.size() + 1, u'\0');
  int32_t n = CText_Utf8ToWide(utf8.data(), (int32_t)utf8.size(), w.data(), (int32_t)w.size());
  w.resize(n);
  return w;
}

std::string mbOf(const std::u16string& w, uint32_t cp) {
  std::string s(w.size() * 2 + 1, '\0');
  int32_t n = WText_ToMb(w.data(), (int32_t)w.size(), cp, s.data(), (int32_t)s.size());
  s.resize(n);
  return s;
}

void Utf8ToWideVessa(benchmark::State& st) {
  const std::string& s = utf8Text((int)st.range(0));
  std::vector<char16_t> out(s.size() + 1);
  for (auto _ : st)
    benchmark::DoNotOptimize(CText_Utf8ToWide(s.data(), (int32_t)s.size(), out.data(), (int32_t)out.size()));
  st.SetBytesProcessed(st.iterations() * s.size());
  st.SetLabel(kKinds[st.range(0)]);
}

void Utf8ToWideIconv(benchmark::State& st) {
  const std::string& s = utf8Text((int)st.range(0));
  std::vector<char16_t> out(s.size() + 1);
  Iconv cv("UTF-16LE", "UTF-8");
  for (auto _ : st) benchmark::DoNotOptimize(cv.run(s.data(), s.size(), out.data(), out.size() * 2));
  st.SetBytesProcessed(st.iterations() * s.size());
  st.SetLabel(kKinds[st.range(0)]);
}

void WideToUtf8Vessa(benchmark::State& st) {
  std::u16string w = wideOf(utf8Text((int)st.range(0)));
  std::vector<char> out(w.size() * 3 + 1);
  for (auto _ : st)
    benchmark::DoNotOptimize(WText_ToUtf8(w.data(), (int32_t)w.size(), out.data(), (int32_t)out.size()));
  st.SetBytesProcessed(st.iterations() * w.size() * 2);
  st.SetLabel(kKinds[st.range(0)]);
}

void WideToUtf8Iconv(benchmark::State& st) {
  std::u16string w = wideOf(utf8Text((int)st.range(0)));
  std::vector<char> out(w.size() * 3 + 1);
  Iconv cv("UTF-8", "UTF-16LE");
  for (auto _ : st) benchmark::DoNotOptimize(cv.run(w.data(), w.size() * 2, out.data(), out.size()));
  st.SetBytesProcessed(st.iterations() * w.size() * 2);
  st.SetLabel(kKinds[st.range(0)]);
}

// Code pages: 949 on the Korean text, 1252 on the Latin text.
uint32_t pageOf(int64_t arg) { return arg == 0 ? 949 : 1252; }
const char* iconvNameOf(int64_t arg) { return arg == 0 ? "CP949" : "WINDOWS-1252"; }
std::u16string pageText(int64_t arg) { return wideOf(utf8Text(arg == 0 ? 2 : 1)); }

void PageToWideVessa(benchmark::State& st) {
  std::string mb = mbOf(pageText(st.range(0)), pageOf(st.range(0)));
  std::vector<char16_t> out(mb.size() + 1);
  uint32_t cp = pageOf(st.range(0));
  for (auto _ : st)
    benchmark::DoNotOptimize(CText_MbToWide(cp, mb.data(), (int32_t)mb.size(), out.data(), (int32_t)out.size()));
  st.SetBytesProcessed(st.iterations() * mb.size());
  st.SetLabel(iconvNameOf(st.range(0)));
}

void PageToWideIconv(benchmark::State& st) {
  std::string mb = mbOf(pageText(st.range(0)), pageOf(st.range(0)));
  std::vector<char16_t> out(mb.size() + 1);
  Iconv cv("UTF-16LE", iconvNameOf(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(cv.run(mb.data(), mb.size(), out.data(), out.size() * 2));
  st.SetBytesProcessed(st.iterations() * mb.size());
  st.SetLabel(iconvNameOf(st.range(0)));
}

void WideToPageVessa(benchmark::State& st) {
  std::u16string w = pageText(st.range(0));
  std::vector<char> out(w.size() * 2 + 1);
  uint32_t cp = pageOf(st.range(0));
  for (auto _ : st)
    benchmark::DoNotOptimize(WText_ToMb(w.data(), (int32_t)w.size(), cp, out.data(), (int32_t)out.size()));
  st.SetBytesProcessed(st.iterations() * w.size() * 2);
  st.SetLabel(iconvNameOf(st.range(0)));
}

void WideToPageIconv(benchmark::State& st) {
  std::u16string w = pageText(st.range(0));
  std::vector<char> out(w.size() * 2 + 1);
  Iconv cv(iconvNameOf(st.range(0)), "UTF-16LE");
  for (auto _ : st) benchmark::DoNotOptimize(cv.run(w.data(), w.size() * 2, out.data(), out.size()));
  st.SetBytesProcessed(st.iterations() * w.size() * 2);
  st.SetLabel(iconvNameOf(st.range(0)));
}

}  // namespace

BENCHMARK(Utf8ToWideVessa)->Name("utf8_to_utf16/vessa")->DenseRange(0, 3);
BENCHMARK(Utf8ToWideIconv)->Name("utf8_to_utf16/iconv")->DenseRange(0, 3);
BENCHMARK(WideToUtf8Vessa)->Name("utf16_to_utf8/vessa")->DenseRange(0, 3);
BENCHMARK(WideToUtf8Iconv)->Name("utf16_to_utf8/iconv")->DenseRange(0, 3);
BENCHMARK(PageToWideVessa)->Name("cp949_1252_to_utf16/vessa")->DenseRange(0, 1);
BENCHMARK(PageToWideIconv)->Name("cp949_1252_to_utf16/iconv")->DenseRange(0, 1);
BENCHMARK(WideToPageVessa)->Name("utf16_to_cp949_1252/vessa")->DenseRange(0, 1);
BENCHMARK(WideToPageIconv)->Name("utf16_to_cp949_1252/iconv")->DenseRange(0, 1);

int main(int argc, char** argv) {
  vessa_bench::WarmPeerHeaps();
  setenv("VESSA_ACP", "1252", 1);
  return vessa_bench::Main(argc, argv);
}
